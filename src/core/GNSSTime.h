#pragma once

#include <cstdint>

namespace Halvorn::Core {

// The time scales the system knows. Offsets are GPS time minus the scale's time, in seconds.
enum class TimeFrame : std::int32_t {
    GPS = 0,
    UTC = 1,  // offset = leap-second count
    TAI = 2,
    GLONASS = 3,  // handled as UTC here; the Moscow shift belongs to GLONASSTime
    Galileo = 4,
    BeiDou = 5,
    TT = 6,
};

inline constexpr std::int32_t gpsEpochMJD = 44244;      // 1980-01-06
inline constexpr std::int32_t glonassEpochMJD = 50083;  // 1996-01-01, first day of four-year interval 1
inline constexpr double secondsPerDay = 86400.0;
inline constexpr double secondsPerWeek = 604800.0;
inline constexpr std::int32_t daysPerFourYearInterval = 1461;
inline constexpr double moscowTimeShift = 10800.0;

// Offset of a scale from GPS time, with leapSeconds (GPS - UTC) used for UTC and GLONASS.
// std::logic_error "Time-frame not implemented" for an unknown code.
double timeFrameOffset(double leapSeconds, TimeFrame frame);
// The same for the non-leaping scales; UTC, GLONASS and unknown codes throw the same logic_error.
double staticTimeFrameOffset(TimeFrame frame);
// Seconds to add to a reading in `from` to get the reading of the same instant in `to`.
double getSecondsBetween(double leapSeconds, TimeFrame from, TimeFrame to);
// Without a leap-second count: both or neither scale may be leaping, else std::runtime_error.
double getSecondsBetweenStatic(TimeFrame from, TimeFrame to);

// GPS week and seconds of week.
struct GPSTime {
    std::int32_t week = 0;
    double seconds = 0.0;
    bool valid = false;

    GPSTime() = default;
    // A valid time, normalised into the week; invalid when it lies before week 0.
    GPSTime(std::int32_t week, double seconds);

    // Carries whole weeks out of the seconds and borrows them for negative seconds; false for an
    // invalid time or one before week 0. Callers store the result into `valid`.
    bool normalise();

    // (a.week - b.week) * 604800 + a.seconds - b.seconds.
    static double secondsSince(const GPSTime& a, const GPSTime& b);

    // Week (as unsigned), then seconds (NaN orders neither way), then valid (invalid first).
    friend bool operator<(const GPSTime& a, const GPSTime& b);
    friend bool operator==(const GPSTime& a, const GPSTime& b);
};

// GLONASS navigation-message time (Moscow time of day).
struct GLONASSTime {
    double secondsOfDay = 0.0;
    std::int32_t dayInInterval = 0;     // N_T, counted from 1
    std::int32_t fourYearInterval = 0;  // N_4, counted from 1 for 1996-1999
    bool valid = false;
};

// Modified Julian Day and seconds of day, always held in the GPS time scale; the scale of a reading is
// chosen when a value is built or read out. Ordered, so usable as a map key.
struct MJDTime {
    std::int32_t day = 0;
    double secondsOfDay = 0.0;

    MJDTime() = default;
    // A GPS-scale (or other non-leaping) reading; a leaping frame throws the getSecondsBetweenStatic error.
    MJDTime(std::int32_t day, double secondsOfDay, TimeFrame frame = TimeFrame::GPS);
    // A reading in any scale, with the leap-second count for UTC and GLONASS.
    MJDTime(std::int32_t day, double secondsOfDay, TimeFrame frame, double leapSeconds);
    explicit MJDTime(const GPSTime& time);
    MJDTime(const GLONASSTime& time, double leapSeconds);

    std::int32_t getDay(TimeFrame frame) const;
    std::int32_t getDay(TimeFrame frame, double leapSeconds) const;
    double getSecondsOfDay(TimeFrame frame) const;
    double getSecondsOfDay(TimeFrame frame, double leapSeconds) const;

    // Invalid for a time on or before the GPS epoch day.
    GPSTime toGPSTime() const;

    MJDTime& operator+=(double seconds);
    MJDTime& operator-=(double seconds);
    friend MJDTime operator+(MJDTime time, double seconds) { return time += seconds; }
    friend MJDTime operator-(MJDTime time, double seconds) { return time -= seconds; }

    friend bool operator==(const MJDTime& a, const MJDTime& b) {
        return a.day == b.day && a.secondsOfDay == b.secondsOfDay;
    }
    friend bool operator<(const MJDTime& a, const MJDTime& b) {
        return a.day < b.day || (a.day == b.day && a.secondsOfDay < b.secondsOfDay);
    }
    friend bool operator>(const MJDTime& a, const MJDTime& b) { return b < a; }

private:
    void normalise();
};

}  // namespace Halvorn::Core
