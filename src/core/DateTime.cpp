/*
 * Keeps a calendar time as separate fields and parses, shifts and prints it. Parsing and the GPS
 * conversions build a time from a start date or from text fields, then move it with the add
 * functions. Those all end in add() or subtract(), which pass negative amounts to each other and
 * treat the calendar by years, months and days instead of converting to one number. A time that
 * fails the constructor's checks is invalid, and arithmetic leaves it so. toTicks() is the way
 * back to a linear count from 1970, and Timestamp measures elapsed time on the steady clock.
 */
#include "core/DateTime.h"

#include "core/Clock.h"
#include "core/GNSSTime.h"
#include "core/StringUtils.h"

#include <gsl/assert>

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <utility>

namespace Halvorn::Core {

namespace {

// A tick is 100 ns, the finest step that the arithmetic takes.
constexpr std::int64_t ticksPerMicrosecond = 10;
constexpr std::int64_t microsecondsPerSecond = 1'000'000;
constexpr std::int64_t microsecondsPerDay = 86'400 * microsecondsPerSecond;
constexpr std::int64_t ticksPerDay = microsecondsPerDay * ticksPerMicrosecond;
// 400 Gregorian years always hold the same number of days and the same leap-year pattern.
constexpr int yearsPerCycle = 400;
// 400 years of 365 days plus 97 leap days: 146,000 + 97.
constexpr std::int64_t daysPerCycle = 146'097;

constexpr std::array<const char*, 7> shortWeekdays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> longWeekdays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> shortMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<const char*, 12> longMonths{"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};

// Writes value as decimal, padded on the left to at least width characters with fill; a zero fill goes
// after the sign, as a "{0:0w}" replacement field does.
void appendNumber(std::string& out, std::int64_t value, int width = 0, char fill = '0') {
    // Large enough for the longest 64-bit value, 19 digits and a sign.
    char digits[24];
    auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), value);
    (void)ec;
    const char* begin = digits;
    const auto length = static_cast<int>(end - begin);
    // The sign counts towards the width: -5 in width 3 becomes "-05" with a zero fill and " -5"
    // with a blank fill.
    const int padding = width > length ? width - length : 0;
    if (fill == '0' && value < 0) {
        out.push_back('-');
        ++begin;
    }
    out.append(static_cast<std::size_t>(padding), fill);
    out.append(begin, static_cast<std::size_t>(end - begin));
}

struct Padded {
    std::int64_t value;
    int width;
};

// The fields zero-padded to their widths and joined by the separator.
void appendJoined(std::string& out, std::string_view separator, std::initializer_list<Padded> fields) {
    bool first = true;
    for (const auto& field : fields) {
        if (!first) out += separator;
        first = false;
        appendNumber(out, field.value, field.width);
    }
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
std::int64_t daysFromCivil(std::int64_t y, int m, int d) {
    // The year is counted from March, so that a leap day is the last day of its year and the month
    // formula below needs no leap-year case. January and February therefore belong to the year
    // before.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the day count from 1 March of year 0 to 1970-01-01. For that date era is 4, yoe
    // 369 and doy 306, so doe is 135080 and 4 * 146097 + 135080 - 719468 gives 0.
    return era * daysPerCycle + doe - 719468;
}

// A field that is no number leaves the time unusable.
bool readInt(std::string_view text, int& value) {
    const auto number = String::toNumber<int>(text);
    if (number) value = *number;
    return number.has_value();
}

// Fields of a date-time text in the order the text carries them.
enum Field { Year, Month, Day, Hour, Minute, Second };

// The first five pieces go to the fields named by order, and the sixth holds the seconds with an
// optional fraction. A wrong number of pieces throws, whereas a piece that is no number gives an
// invalid time, so callers have to handle both outcomes.
DateTime parseFields(std::string_view text, std::string_view separators, const std::array<Field, 5>& order) {
    const auto pieces = String::splitAny(text, true, separators);
    if (pieces.size() != 6) throw std::logic_error("Not enough components in split");

    std::array<int, 6> values{};
    bool readable = true;
    for (std::size_t i = 0; i < order.size(); ++i) readable = readInt(pieces[i], values[order[i]]) && readable;

    const auto secondParts = String::split(pieces[5], true, '.');
    readable = !secondParts.empty() && readInt(secondParts[0], values[Second]) && readable;
    int fraction = 0;
    if (secondParts.size() > 1) {
        // The fraction is brought to exactly six digits to be read as microseconds: "5" becomes
        // 500000, and "1234567" is cut to 123456 without rounding.
        std::string digits(secondParts[1].substr(0, 6));
        digits.resize(6, '0');
        readable = readInt(digits, fraction) && readable;
    }
    // A field that is no number makes the whole time unusable, as an impossible date does.
    if (!readable) return {};

    DateTime result(values[Year], values[Month], values[Day], values[Hour], values[Minute], values[Second]);
    // Has no effect when the constructor rejected the fields, since an invalid time ignores
    // arithmetic.
    if (secondParts.size() > 1) result.addMicroseconds(fraction);
    return result;
}

}  // namespace

int daysInMonth(int month, int year) {
    switch (month) {
        case 1:
        case 3:
        case 5:
        case 7:
        case 8:
        case 10:
        case 12:
            return 31;
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        case 2:
            return isLeapYear(year) ? 29 : 28;
        default:
            // Callers must keep the month within 1 to 12; the constructor tests it before it asks
            // for the length.
            return -1;
    }
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Adds the lengths of the months before this one to the day: 1 March of a leap year is 31 + 29 + 1
// = 61.
int dayOfYear(int year, int month, int day) {
    int result = day;
    for (int m = 1; m < month && m <= 12; ++m) result += daysInMonth(m, year);
    return result;
}

// Sums weekday offsets for the month, the century and the year within it, with Sunday as 0. For
// 2024-03-01 they are 3, 6 and 2, and with day 1 the sum 12 leaves 5, a Friday.
int dayOfWeek(int year, int month, int day, bool sundayIsSeven) {
    Expects(year >= 1 && month >= 1 && month <= 12);
    static constexpr std::array<int, 12> monthKey{0, 3, 3, 6, 1, 4, 6, 2, 5, 0, 3, 5};
    const int yy = year % 100;
    const int c = (yy + yy / 4) % 7;
    const int century = 2 * (3 - ((year / 100) % 4));
    // The year's offset already includes its leap day, which January and February have not reached
    // yet.
    const int leapCorrection = isLeapYear(year) && month <= 2 ? 1 : 0;
    const int result = (monthKey[static_cast<std::size_t>(month - 1)] + century + c + day - leapCorrection) % 7;
    return sundayIsSeven && result == 0 ? 7 : result;
}

int weekOfYear(int year, int month, int day, bool sundayIsSeven) {
    const int week = (dayOfYear(year, month, day) - dayOfWeek(year, month, day, sundayIsSeven) + 10) / 7;
    // A date before the first week of its year belongs to the last week of the year before.
    // 2021-01-01 is a Friday, and (1 - 5 + 10) / 7 is 0, so 2020-12-31 is asked instead and gives
    // (366 - 4 + 10) / 7 = 53. 31 December never gives 0, so this recurses just once.
    if (week == 0) return weekOfYear(year - 1, 12, 31, sundayIsSeven);
    return week;
}

DateTime::DateTime(int year_, int month_, int day_, int hour_, int minute_, int second_) {
    // The month is tested before daysInMonth() is called, so the day is compared with a real month
    // length. Second 60 is accepted for a leap second, in any minute. The limit of year 9999
    // applies here alone: arithmetic may go beyond it.
    if (year_ < 0 || year_ > 9999 || month_ < 1 || month_ > 12 || day_ < 1 || day_ > daysInMonth(month_, year_) ||
        hour_ < 0 || hour_ > 23 || minute_ < 0 || minute_ > 59 || second_ < 0 || second_ > 60)
        return;
    valid = true;
    year = year_;
    month = month_;
    day = day_;
    hour = hour_;
    minute = minute_;
    second = second_;
}

DateTime DateTime::now() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;
    // Rounding down, not towards zero, keeps a moment before 1970 from being moved forward to the
    // next tick.
    const auto ticks = std::chrono::floor<Ticks>(Clock::wallNow().time_since_epoch()).count();
    DateTime result(1970, 1, 1, 0, 0, 0);
    result.addTicks(ticks);
    return result;
}

DateTime DateTime::parseISO(std::string_view text) {
    // Either a blank or a T may stand between date and time, because both are separators.
    return parseFields(text, "-: T", {Year, Month, Day, Hour, Minute});
}

DateTime DateTime::parseDMY(std::string_view text) {
    return parseFields(text, "/: ", {Day, Month, Year, Hour, Minute});
}

// Counts on from the GPS epoch, 1980-01-06, without leap seconds, so the result stays on the GPS
// time scale. Week 1 with 1.5 seconds gives 1980-01-13 00:00:01.5; anything below a microsecond is
// cut off.
DateTime DateTime::fromGPSTime(const GPSTime& time) {
    DateTime result(1980, 1, 6, 0, 0, 0);
    result.addSeconds(std::int64_t{604'800} * time.week);
    result.addMicroseconds(static_cast<std::int64_t>(std::trunc(1'000'000.0 * time.seconds)));
    return result;
}

DateTime DateTime::fromGPSTime(const GPSTime& time, double leapSeconds, bool leapSecondNow) {
    DateTime result(1980, 1, 6, 0, 0, 0);
    result.addSeconds(std::int64_t{604'800} * time.week);
    // Just the whole part of the offset is used. Subtracting it takes the result from GPS time to
    // UTC.
    result.addSeconds(-static_cast<std::int64_t>(std::trunc(leapSeconds)));
    result.addMicroseconds(static_cast<std::int64_t>(std::trunc(1'000'000.0 * time.seconds)));
    if (leapSecondNow && result.hour == 0 && result.minute == 0 && result.second == 0) {
        // The inserted second belongs to the day before: it reads 23:59:60.
        result.subtractSeconds(1);
        // Set directly, because add() would carry a second of 60 into the next minute.
        // Milliseconds and microseconds are kept, so 00:00:00.25 becomes 23:59:60.25.
        result.second = 60;
    }
    return result;
}

// The value of each unit in 100-ns ticks.
enum class DateTime::Unit : std::int64_t {
    Hours = 36'000'000'000,
    Minutes = 600'000'000,
    Seconds = 10'000'000,
    Microseconds = 10,
    Ticks = 1,
};

DateTime& DateTime::addHours(std::int32_t hours) { return add(hours, Unit::Hours); }
DateTime& DateTime::subtractHours(std::int32_t hours) { return subtract(hours, Unit::Hours); }
DateTime& DateTime::addMinutes(std::int32_t minutes) { return add(minutes, Unit::Minutes); }
DateTime& DateTime::subtractMinutes(std::int32_t minutes) { return subtract(minutes, Unit::Minutes); }
DateTime& DateTime::addSeconds(std::int64_t seconds) { return add(seconds, Unit::Seconds); }
DateTime& DateTime::subtractSeconds(std::int64_t seconds) { return subtract(seconds, Unit::Seconds); }
DateTime& DateTime::addMicroseconds(std::int64_t microseconds) { return add(microseconds, Unit::Microseconds); }
DateTime& DateTime::subtractMicroseconds(std::int64_t microseconds) {
    return subtract(microseconds, Unit::Microseconds);
}
DateTime& DateTime::addTicks(std::int64_t ticks) { return add(ticks, Unit::Ticks); }
DateTime& DateTime::subtractTicks(std::int64_t ticks) { return subtract(ticks, Unit::Ticks); }

namespace {

// The size of a negative amount as two non-negative steps: the lowest value has no positive counterpart.
std::pair<std::int64_t, std::int64_t> magnitude(std::int64_t amount) {
    if (amount == std::numeric_limits<std::int64_t>::min()) return {std::numeric_limits<std::int64_t>::max(), 1};
    return {-amount, 0};
}

// Moves year by whole 400-year cycles; false when the year would leave the range of int.
bool shiftCycles(int& year, std::int64_t cycles) {
    // Formed in 64 bits before the range tests. It cannot overflow, because both callers get
    // cycles by dividing a 64-bit amount by the length of a 400-year cycle.
    const std::int64_t shifted = year + cycles * yearsPerCycle;
    if (cycles > std::numeric_limits<int>::max() / yearsPerCycle ||
        cycles < std::numeric_limits<int>::min() / yearsPerCycle || shifted > std::numeric_limits<int>::max() ||
        shifted < std::numeric_limits<int>::min())
        return false;
    year = static_cast<int>(shifted);
    return true;
}

}  // namespace

// Whole years are stepped first, each by the exact number of days up to the same calendar date a year
// later, so that the result lands on the true calendar day whatever the month.
void DateTime::stepYearsForward(std::int64_t& amount, std::int64_t unitsPerDay) {
    const std::int64_t cycle = daysPerCycle * unitsPerDay;
    if (amount > cycle) {
        // Whole cycles are skipped at once, so that the loop below runs at most about 400 times.
        // Subtracting 1 leaves a remainder of 1 to a full cycle, never 0: exactly two cycles skip
        // one and leave the other to the loop.
        const std::int64_t cycles = (amount - 1) / cycle;
        if (!shiftCycles(year, cycles)) {
            *this = DateTime{};
            return;
        }
        amount -= cycles * cycle;
    }
    for (;;) {
        // From a date in January or February the year's own February lies ahead, else next year's.
        const bool spansLeapDay = month <= 2 ? isLeapYear(year) : isLeapYear(year + 1);
        const std::int64_t length = (spansLeapDay ? 366 : 365) * unitsPerDay;
        // An amount of exactly one year is left over too, so the caller may still have up to 366
        // days to add.
        if (amount <= length) return;
        ++year;
        amount -= length;
        // 366 days after 29 February is 1 March of the next year. Without this the date would name
        // a day that does not exist there.
        if (month == 2 && day == 29 && !isLeapYear(year)) {
            month = 3;
            day = 1;
        }
    }
}

// Adds in two stages: whole years first, in the unit given, then the rest as ticks spread over the
// fields and normalised by carry(). Multiplying the full amount into ticks at the start could
// overflow for large counts of hours or seconds.
DateTime& DateTime::add(std::int64_t amount, Unit unit) {
    if (amount < 0) {
        const auto [first, rest] = magnitude(amount);
        subtract(first, unit);
        return rest == 0 ? *this : subtract(rest, unit);
    }
    if (!valid) return *this;

    const auto ticksPerUnit = static_cast<std::int64_t>(unit);
    // The second argument is the number of units in a day, for example 24 for hours.
    stepYearsForward(amount, ticksPerDay / ticksPerUnit);
    if (!valid) return *this;

    // Less than a year and a day remains: it fits in ticks.
    std::int64_t ticks = amount * ticksPerUnit;
    subMicrosecond = ticks % ticksPerMicrosecond;
    ticks /= ticksPerMicrosecond;
    // From here on, each field takes the remainder for its own size and passes the quotient up. 90
    // minutes end as 30 in minute and 1 in hour; the fields may exceed their ranges until carry()
    // runs.
    microsecond += static_cast<int>(ticks % 1000);
    ticks /= 1000;
    millisecond += static_cast<int>(ticks % 1000);
    ticks /= 1000;
    second += static_cast<int>(ticks % 60);
    ticks /= 60;
    minute += static_cast<int>(ticks % 60);
    ticks /= 60;
    hour += static_cast<int>(ticks % 24);
    day += static_cast<int>(ticks / 24);
    carry();
    return *this;
}

// Must go from the smallest field to the largest, since each quotient feeds the next one. It
// expects non-negative fields. A leap second does not survive it: 23:59:60 becomes 00:00:00 of the
// next day.
void DateTime::carry() {
    millisecond += microsecond / 1000;
    microsecond %= 1000;
    second += millisecond / 1000;
    millisecond %= 1000;
    minute += second / 60;
    second %= 60;
    hour += minute / 60;
    minute %= 60;
    day += hour / 24;
    hour %= 24;
    // The day may be several months too large. 31 January plus 30 days arrives as day 61, becomes
    // 30 February and then, in a common year, 2 March.
    while (day > daysInMonth(month, year)) {
        day -= daysInMonth(month, year);
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
}

// Splits the amount into whole days and a rest below one day, takes the rest from the time of day
// and the days from the date. 01:00 less 30 hours is 1 day and 6 hours; the time falls to -5
// hours, so a second day is borrowed and 19:00 remains.
DateTime& DateTime::subtract(std::int64_t amount, Unit unit) {
    if (amount < 0) {
        const auto [first, rest] = magnitude(amount);
        add(first, unit);
        return rest == 0 ? *this : add(rest, unit);
    }
    if (!valid) return *this;

    // Ticks below a microsecond are dropped; the rest is split into whole days and microseconds.
    std::int64_t days = 0;
    std::int64_t microseconds = 0;
    if (unit == Unit::Ticks) {
        days = amount / ticksPerMicrosecond / microsecondsPerDay;
        microseconds = amount / ticksPerMicrosecond % microsecondsPerDay;
    } else {
        const std::int64_t unitsPerDay = ticksPerDay / static_cast<std::int64_t>(unit);
        days = amount / unitsPerDay;
        microseconds = amount % unitsPerDay * (static_cast<std::int64_t>(unit) / ticksPerMicrosecond);
    }

    const std::int64_t timeOfDay =
        ((std::int64_t{hour} * 60 + minute) * 60 + second) * microsecondsPerSecond + millisecond * 1000 + microsecond;
    std::int64_t t = timeOfDay - microseconds;
    // The amount taken off is less than a day, so one borrowed day is enough.
    while (t < 0) {
        t += microsecondsPerDay;
        ++days;
    }
    // The time of day is rebuilt from zero by add(). After a second of 60, t can still be a full
    // day or more; add() then moves the date forward before the days are taken off.
    hour = minute = second = millisecond = microsecond = 0;
    add(t, Unit::Microseconds);
    subMicrosecond = 0;

    // Removing whole cycles first makes the remaining days fit in an int and keeps the month loop
    // short.
    if (days >= daysPerCycle) {
        if (!shiftCycles(year, -(days / daysPerCycle))) {
            *this = DateTime{};
            return *this;
        }
        days %= daysPerCycle;
    }
    day -= static_cast<int>(days);
    // Day 0 is the last day of the month before, so that month's length is added after stepping
    // back: 1 March 2024 less one day goes to day 0 and then to 29 February.
    while (day < 1) {
        if (--month < 1) {
            month = 12;
            --year;
        }
        day += daysInMonth(month, year);
    }
    return *this;
}

// Counts 100-ns ticks from 1970-01-01, negative before it. A second of 60 gives the same count as
// the first second of the next minute, so the two cannot be told apart afterwards.
std::int64_t DateTime::toTicks() const {
    if (!valid) throw std::out_of_range("Time out of range");
    const std::int64_t days = daysFromCivil(year, month, day);
    const std::int64_t seconds = ((days * 24 + hour) * 60 + minute) * 60 + second;
    return (seconds * 1000 + millisecond) * 10'000 + std::int64_t{microsecond} * 10 + subMicrosecond;
}

// The division cuts towards zero, so a time less than a millisecond before 1970 gives 0.
std::int64_t DateTime::toMilliseconds() const { return toTicks() / 10'000; }

// The number picks a fixed layout, and an unknown one gives an empty string. Fractions are cut,
// not rounded: 999 ms prints as 99 in style 6. The validity of the time is not checked.
std::string DateTime::toString(int textStyle) const {
    std::string out;
    out.reserve(24);
    const Padded hh{hour, 2}, mm{minute, 2}, ss{second, 2};
    switch (textStyle) {
        case 0:
            appendJoined(out, "-", {{year, 4}, {month, 2}, {day, 2}});
            out.push_back(' ');
            appendJoined(out, ":", {hh, mm, ss});
            break;
        case 1:
            appendJoined(out, "", {{year, 4}, {month, 2}, {day, 2}});
            out.push_back('_');
            appendJoined(out, ":", {hh, mm, ss});
            break;
        case 2:
            appendJoined(out, ":", {hh, mm, ss});
            break;
        case 3:
            appendJoined(out, ":", {hh, mm, ss});
            out.push_back('.');
            appendNumber(out, millisecond, 3);
            break;
        case 4:
            appendJoined(out, ":", {hh, mm, ss});
            out.push_back('.');
            appendNumber(out, millisecond, 3);
            // Completes the milliseconds to six digits, so 1 ms and 5 µs print as 001005.
            appendNumber(out, microsecond, 3);
            break;
        case 5:
            appendJoined(out, "", {{year % 100, 2}, {month, 2}, {day, 2}});
            out.push_back('_');
            appendJoined(out, "", {hh, mm, ss});
            break;
        case 6:
            appendJoined(out, "", {hh, mm, ss});
            out.push_back('.');
            appendNumber(out, millisecond / 10, 2);
            break;
        case 7:
            appendJoined(out, "/", {{day, 2}, {month, 2}, {year, 2}});
            out.push_back(' ');
            appendJoined(out, ":", {hh, mm, ss});
            out.push_back('.');
            appendNumber(out, millisecond, 3);
            break;
        case 8:
            appendJoined(out, "/", {{day, 2}, {month, 2}, {year, 4}});
            break;
        default:
            break;
    }
    return out;
}

// Copies the pattern and replaces each % and the character after it with a field of the time. The
// specifiers follow strftime in outline but not in every detail, so check the case below before
// relying on one.
std::string DateTime::format(const std::string& pattern) const {
    std::string out;
    out.reserve(pattern.size() + 16);
    // These helpers run only when a specifier asks for them, so the preconditions of dayOfWeek()
    // matter just for patterns that use a weekday or week number.
    auto weekday = [&] { return static_cast<std::size_t>(dayOfWeek(year, month, day, false)); };
    auto monthIndex = [&] { return static_cast<std::size_t>(month - 1); };
    auto hour12 = [&] { return hour < 13 ? hour : hour - 12; };
    auto isoYear = [&] { return weekOfYear(year, month, day, false) == 53 && month == 1 ? year - 1 : year; };
    auto clock = [&](int h) { appendJoined(out, ":", {{h, 2}, {minute, 2}, {second, 2}}); };

    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out.push_back(pattern[i]);
            continue;
        }
        // Steps onto the specifier; a single % at the end of the pattern is dropped.
        if (++i == pattern.size()) break;
        switch (pattern[i]) {
            case 'a':
                out += shortWeekdays[weekday()];
                break;
            case 'A':
                out += longWeekdays[weekday()];
                break;
            case 'b':
            case 'h':
                out += shortMonths.at(monthIndex());
                break;
            case 'B':
                out += longMonths.at(monthIndex());
                break;
            case 'c':
                out += shortWeekdays[weekday()];
                out.push_back(' ');
                out += shortMonths.at(monthIndex());
                out.push_back(' ');
                appendNumber(out, day, 2);
                out.push_back(' ');
                clock(hour);
                out.push_back(' ');
                appendNumber(out, year, 2);
                break;
            case 'C':
                appendNumber(out, year / 100);
                break;
            case 'd':
                appendNumber(out, day, 2);
                break;
            case 'D':
            case 'x':
                appendJoined(out, "/", {{month, 2}, {day, 2}, {year % 100, 2}});
                break;
            case 'e':
                appendNumber(out, day, 2, ' ');
                break;
            case 'E':
            case 'O':
                break;
            case 'F':
                appendJoined(out, "-", {{year % 100, 2}, {month, 2}, {day, 2}});
                break;
            case 'G':
                appendNumber(out, isoYear());
                break;
            case 'g':
                appendNumber(out, isoYear() % 100, 2);
                break;
            case 'H':
                appendNumber(out, hour, 2);
                break;
            case 'I':
                appendNumber(out, hour12(), 2);
                break;
            case 'j':
                appendNumber(out, dayOfYear(year, month, day), 3);
                break;
            case 'm':
                appendNumber(out, month, 2);
                break;
            case 'M':
                appendNumber(out, minute, 2);
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'p':
                out += hour > 11 ? "PM" : "AM";
                break;
            case 'r':
                clock(hour12());
                out += hour < 12 ? " AM" : " PM";
                break;
            case 'R':
                appendJoined(out, ":", {{hour, 2}, {minute, 2}});
                break;
            case 's':
                // Whole seconds since 1970. This throws for an invalid time, because toTicks()
                // does.
                appendNumber(out, toTicks() / 10'000'000);
                break;
            case 'S':
                appendNumber(out, second, 2);
                break;
            case 'T':
            case 'X':
                clock(hour);
                break;
            case 'u':
                appendNumber(out, dayOfWeek(year, month, day, true));
                break;
            case 'w':
                appendNumber(out, dayOfWeek(year, month, day, false));
                break;
            case 'U':
                appendNumber(out, weekOfYear(year, month, day, false));
                break;
            case 'V':
            case 'W':
                appendNumber(out, weekOfYear(year, month, day, true));
                break;
            case 'y':
                appendNumber(out, year % 100, 2);
                break;
            case 'Y':
                appendNumber(out, year);
                break;
            case 'z':
                out += "+000";
                break;
            case 'Z':
                out += "UTC";
                break;
            case '"':
                // Milliseconds and microseconds together as six digits.
                appendNumber(out, std::int64_t{millisecond} * 1000 + microsecond, 6);
                break;
            case '\'':
                appendNumber(out, millisecond, 3);
                break;
            default:
                // An unknown specifier prints its own character without the %, which is also how
                // %% gives a single %.
                out.push_back(pattern[i]);
                break;
        }
    }
    return out;
}

// May be called again to restart the measurement. The steady clock is used so that a change of the
// system time does not distort it.
void Timestamp::start() {
    point = Clock::steadyNow();
    started = true;
}

std::chrono::nanoseconds Timestamp::elapsed() const {
    // Without a start there is no point to measure from, so this is treated as an error of the
    // caller and not as zero elapsed time.
    if (!started) throw std::logic_error("Timestamp not initialised");
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::steadyNow() - point);
}

}  // namespace Halvorn::Core
