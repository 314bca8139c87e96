/*
 * Converts times between satellite navigation time frames, with GPS time as the common reference.
 * Each frame has an offset, the seconds to add to its reading to get GPS time, and the shift
 * between two frames is the difference of their offsets. MJDTime applies the shift once when
 * built, keeps day and seconds in GPS time, and shifts again only when read in another frame. UTC
 * and GLONASS depend on the leap second count, so converting between them and the other frames
 * needs the overloads that take leapSeconds.
 */
#include "core/GNSSTime.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Halvorn::Core {

namespace {

bool isLeaping(TimeFrame frame) { return frame == TimeFrame::UTC || frame == TimeFrame::GLONASS; }

[[noreturn]] void frameNotImplemented() { throw std::logic_error("Time-frame not implemented"); }

// x reduced into [0, 86400), and the whole days taken out of it.
double secondsIntoDay(double x) { return x - secondsPerDay * std::floor(x / secondsPerDay); }

std::int32_t wholeDays(double x) { return static_cast<std::int32_t>(std::floor(x / secondsPerDay)); }

}  // namespace

double timeFrameOffset(double leapSeconds, TimeFrame frame) {
    switch (frame) {
        case TimeFrame::UTC:
        case TimeFrame::GLONASS:
            return leapSeconds;
        case TimeFrame::GPS:
        case TimeFrame::TAI:
        case TimeFrame::Galileo:
        case TimeFrame::BeiDou:
        case TimeFrame::TT:
            return staticTimeFrameOffset(frame);
    }
    frameNotImplemented();
}

double staticTimeFrameOffset(TimeFrame frame) {
    switch (frame) {
        case TimeFrame::GPS:
        case TimeFrame::Galileo:
            return 0.0;
        case TimeFrame::TAI:
            return -19.0;
        case TimeFrame::BeiDou:
            return 14.0;
        case TimeFrame::TT:
            return -51.184;
        case TimeFrame::UTC:
        case TimeFrame::GLONASS:
            break;
    }
    frameNotImplemented();
}

double getSecondsBetween(double leapSeconds, TimeFrame from, TimeFrame to) {
    return timeFrameOffset(leapSeconds, from) - timeFrameOffset(leapSeconds, to);
}

// Two leaping frames share the same leap second count, which cancels to 0. For fixed frames the
// offsets subtract: BeiDou to TAI gives 14 - (-19) = 33 seconds.
double getSecondsBetweenStatic(TimeFrame from, TimeFrame to) {
    const bool fromLeaping = isLeaping(from);
    const bool toLeaping = isLeaping(to);
    if (fromLeaping != toLeaping)
        throw std::runtime_error(
            "getSecondsBetweenStatic must only be used with both or neither time-frames "
            "leaping - use getSecondsBetween");
    if (fromLeaping) return 0.0;
    return staticTimeFrameOffset(from) - staticTimeFrameOffset(to);
}

// valid must be true before the call, because normalise() gives up at once on an invalid time.
GPSTime::GPSTime(std::int32_t week_, double seconds_) : week(week_), seconds(seconds_), valid(true) {
    valid = normalise();
}

bool GPSTime::normalise() {
    if (!valid) return false;
    // NaN fails both range tests below, so it is passed through and the time stays valid.
    if (std::isnan(seconds)) return true;
    if (seconds >= secondsPerWeek) {
        const double weeks = std::floor(seconds / secondsPerWeek);
        // Checked as a double before the cast, since converting a value outside the int32 range is
        // undefined; infinite seconds end here too.
        if (weeks > static_cast<double>(std::numeric_limits<std::int32_t>::max() - week)) return false;
        week += static_cast<std::int32_t>(weeks);
        seconds -= weeks * secondsPerWeek;
    }
    if (seconds < 0) {
        // Rounding up borrows enough weeks to reach zero or more: week 10 with -1 s becomes week 9
        // with 604799 s.
        const double weeks = std::ceil(-seconds / secondsPerWeek);
        if (weeks > static_cast<double>(week)) {
            // Borrowing stops at week 0 and leaves the seconds negative.
            seconds += week * secondsPerWeek;
            week = 0;
            return false;
        }
        week -= static_cast<std::int32_t>(weeks);
        seconds += weeks * secondsPerWeek;
    }
    return true;
}

double GPSTime::secondsSince(const GPSTime& a, const GPSTime& b) {
    return (static_cast<double>(a.week) - static_cast<double>(b.week)) * secondsPerWeek + a.seconds - b.seconds;
}

// Weeks compare as unsigned, so a negative week orders after every non-negative one. When week and
// seconds tie, an invalid time comes before a valid one.
bool operator<(const GPSTime& a, const GPSTime& b) {
    const auto weekA = static_cast<std::uint32_t>(a.week);
    const auto weekB = static_cast<std::uint32_t>(b.week);
    if (weekA != weekB) return weekA < weekB;
    if (a.seconds < b.seconds) return true;
    if (b.seconds < a.seconds) return false;
    return a.valid < b.valid;
}

bool operator==(const GPSTime& a, const GPSTime& b) {
    return a.week == b.week && a.seconds == b.seconds && a.valid == b.valid;
}

// Throws for UTC and GLONASS, whose shift to GPS needs the leap seconds. The shift can cross
// midnight: 10 s in TAI becomes -9 s, which normalise() turns into 86391 s of the day before.
MJDTime::MJDTime(std::int32_t day_, double secondsOfDay_, TimeFrame frame)
    : day(day_), secondsOfDay(secondsOfDay_ + getSecondsBetweenStatic(frame, TimeFrame::GPS)) {
    normalise();
}

MJDTime::MJDTime(std::int32_t day_, double secondsOfDay_, TimeFrame frame, double leapSeconds)
    : day(day_), secondsOfDay(secondsOfDay_ + getSecondsBetween(leapSeconds, frame, TimeFrame::GPS)) {
    normalise();
}

MJDTime::MJDTime(const GPSTime& time) : day(7 * time.week + gpsEpochMJD), secondsOfDay(time.seconds) { normalise(); }

// Interval and day both count from 1, so day 1 of interval 1 lands on glonassEpochMJD. Taking off
// the Moscow shift may leave negative seconds, which normalise() borrows from the day.
MJDTime::MJDTime(const GLONASSTime& time, double leapSeconds)
    : day(time.dayInInterval + daysPerFourYearInterval * time.fourYearInterval +
          (glonassEpochMJD - daysPerFourYearInterval - 1)),
      secondsOfDay(leapSeconds + (time.secondsOfDay - moscowTimeShift)) {
    normalise();
}

// Rounding down brings negative seconds into the day before. A quotient that is not finite or too
// large for the cast leaves day and seconds as they were.
void MJDTime::normalise() {
    const double days = std::floor(secondsOfDay / secondsPerDay);
    if (!std::isfinite(days) || std::fabs(days) > std::numeric_limits<std::int32_t>::max()) return;
    day += static_cast<std::int32_t>(days);
    secondsOfDay -= secondsPerDay * days;
}

std::int32_t MJDTime::getDay(TimeFrame frame) const {
    return day + wholeDays(secondsOfDay + getSecondsBetweenStatic(TimeFrame::GPS, frame));
}

// Use the same frame and leapSeconds here and in getSecondsOfDay(), or the pair may not match: 5 s
// into day 60000 with 18 leap seconds is 86387 s into day 59999 in UTC.
std::int32_t MJDTime::getDay(TimeFrame frame, double leapSeconds) const {
    return day + wholeDays(secondsOfDay + getSecondsBetween(leapSeconds, TimeFrame::GPS, frame));
}

double MJDTime::getSecondsOfDay(TimeFrame frame) const {
    return secondsIntoDay(secondsOfDay + getSecondsBetweenStatic(TimeFrame::GPS, frame));
}

double MJDTime::getSecondsOfDay(TimeFrame frame, double leapSeconds) const {
    return secondsIntoDay(secondsOfDay + getSecondsBetween(leapSeconds, TimeFrame::GPS, frame));
}

GPSTime MJDTime::toGPSTime() const {
    const std::int32_t gpsDay = getDay(TimeFrame::GPS);
    if (gpsDay <= gpsEpochMJD) return {};
    GPSTime result;
    // The difference is positive here, so the division rounds down. Ten days after the epoch give
    // week 1, and the other 3 days add 259200 s to the seconds.
    result.week = (gpsDay - gpsEpochMJD) / 7;
    result.seconds = getSecondsOfDay(TimeFrame::GPS) + secondsPerDay * (gpsDay - gpsEpochMJD - 7 * result.week);
    result.valid = true;
    return result;
}

MJDTime& MJDTime::operator+=(double seconds) {
    secondsOfDay += seconds;
    normalise();
    return *this;
}

MJDTime& MJDTime::operator-=(double seconds) {
    secondsOfDay -= seconds;
    normalise();
    return *this;
}

}  // namespace Halvorn::Core
