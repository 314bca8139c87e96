#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace Halvorn::Core {

struct GPSTime;

// Days of the month (28-31), or -1 for a month outside 1-12.
int daysInMonth(int month, int year);
bool isLeapYear(int year);
// 1 January is day 1.
int dayOfYear(int year, int month, int day);
// 0 Sunday ... 6 Saturday; with sundayIsSeven Sunday is 7. Requires year >= 1 and 1 <= month <= 12.
int dayOfWeek(int year, int month, int day, bool sundayIsSeven);
// Week number; a day in the first days of January may belong to the last week of the year before.
int weekOfYear(int year, int month, int day, bool sundayIsSeven);

// Broken-down UTC calendar time with microsecond resolution and a 100-ns remainder. Arithmetic works
// field by field with explicit carries, so a leap second (second 60) can be represented and printed.
// Values compare member by member in declaration order: chronological for valid values, and an
// invalid value orders before every valid one.
class DateTime {
public:
    static constexpr int defaultTextStyle = 7;

    bool valid = false;
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;  // 60 only during an inserted leap second
    int millisecond = 0;
    int microsecond = 0;
    std::int64_t subMicrosecond = 0;  // 100-ns units below one microsecond (0-9)
    int style = defaultTextStyle;     // used by toString()

    // The invalid all-zero value.
    DateTime() = default;
    // Valid only for a real calendar time (second 60 allowed); otherwise the invalid all-zero value.
    DateTime(int year, int month, int day, int hour, int minute, int second);

    // The current UTC time of the wall clock (through the clock seam).
    static DateTime now();
    // "2024-01-31T12:34:56.5" / "2024-01-31 12:34:56"; throws std::logic_error
    // "Not enough components in split" unless there are exactly six fields.
    static DateTime parseISO(std::string_view text);
    // "31/01/2024 12:34:56[.fraction]"; same rules as parseISO.
    static DateTime parseDMY(std::string_view text);
    // 1980-01-06 00:00:00 plus the GPS week and seconds, in the GPS scale.
    static DateTime fromGPSTime(const GPSTime& time);
    // The same in UTC: leapSeconds (GPS - UTC) are taken off as whole seconds. With leapSecondNow set,
    // a result at exactly midnight reads 23:59:60 of the day before.
    static DateTime fromGPSTime(const GPSTime& time, double leapSeconds, bool leapSecondNow);

    // Each operation changes the value in place and returns it; a negative amount moves the other way.
    DateTime& addHours(std::int32_t hours);
    DateTime& subtractHours(std::int32_t hours);
    DateTime& addMinutes(std::int32_t minutes);
    DateTime& subtractMinutes(std::int32_t minutes);
    DateTime& addSeconds(std::int64_t seconds);
    DateTime& subtractSeconds(std::int64_t seconds);
    DateTime& addMicroseconds(std::int64_t microseconds);
    DateTime& subtractMicroseconds(std::int64_t microseconds);
    DateTime& addTicks(std::int64_t ticks);
    DateTime& subtractTicks(std::int64_t ticks);

    // 100-ns ticks since 1970-01-01 00:00:00 (negative before); std::out_of_range "Time out of range"
    // for an invalid value.
    std::int64_t toTicks() const;
    // toTicks() / 10000, truncated.
    std::int64_t toMilliseconds() const;

    // Styles 0-8 (see the implementation); any other style gives the empty text.
    std::string toString(int textStyle) const;
    std::string toString() const { return toString(style); }
    // A strftime-like pattern with this system's own set of codes ("%d/%m/%Y", "%Y%m%d", ...).
    std::string format(const std::string& pattern) const;

    friend bool operator==(const DateTime&, const DateTime&) = default;
    friend auto operator<=>(const DateTime&, const DateTime&) = default;

private:
    enum class Unit : std::int64_t;
    DateTime& add(std::int64_t amount, Unit unit);
    DateTime& subtract(std::int64_t amount, Unit unit);
    void stepYearsForward(std::int64_t& amount, std::int64_t unitsPerDay);
    void carry();
};

// A stopwatch on the steady clock (through the clock seam).
class Timestamp {
public:
    void start();
    // Time since start(); std::logic_error "Timestamp not initialised" before the first start().
    std::chrono::nanoseconds elapsed() const;

private:
    bool started = false;
    std::chrono::steady_clock::time_point point{};
};

}  // namespace Halvorn::Core
