/*
 * Checks how DateTime is built, shifted, printed, parsed and compared, and how Timestamp measures
 * elapsed time. Most tests are tables: at() builds a start value, one operation or pattern is
 * applied, and the result is compared as text, often through full(). Tick counts, 10,000,000 to
 * the second from 1970, give a second view of the same values that does not depend on formatting.
 * Where the current time matters, a ScopedClock supplies it.
 */
#include "core/DateTime.h"

#include "core/Clock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace DateTimeTestFile {

using Halvorn::Core::Clock;
using Halvorn::Core::DateTime;
using Halvorn::Core::ScopedClock;
using Halvorn::Core::Timestamp;

namespace {

// Date and time of day down to the microsecond, for comparing results of arithmetic.
std::string full(const DateTime& t) { return t.toString(0) + "." + t.toString(4).substr(9); }

// The constructor takes nothing finer than seconds, so the fractions are written straight into the
// fields afterwards. They are not checked, and valid stays as the constructor left it.
DateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0, int us = 0) {
    DateTime t(y, mo, d, h, mi, s);
    t.millisecond = ms;
    t.microsecond = us;
    return t;
}

}  // namespace

TEST(DateTimeTest, ConstructorAcceptsOnlyRealCalendarTimes) {
    struct Case {
        int y, mo, d, h, mi, s;
        bool valid;
    };
    // Years 0 to 9999 are accepted. Century years are leap years only when 400 divides them, so 29
    // February exists in 2000 but not in 1900. Second 60 passes as a leap second on whatever date
    // it is given, as 2024-02-29 shows, while 61 does not.
    const std::vector<Case> cases{
        {2023, 2, 29, 0, 0, 0, false}, {2024, 2, 29, 23, 59, 60, true},  {10000, 1, 1, 0, 0, 0, false},
        {0, 1, 1, 0, 0, 0, true},      {9999, 12, 31, 23, 59, 59, true}, {-1, 1, 1, 0, 0, 0, false},
        {1900, 2, 29, 0, 0, 0, false}, {2000, 2, 29, 0, 0, 0, true},     {2023, 4, 31, 0, 0, 0, false},
        {2023, 13, 1, 0, 0, 0, false}, {2023, 0, 1, 0, 0, 0, false},     {2023, 1, 0, 0, 0, 0, false},
        {2023, 1, 1, 24, 0, 0, false}, {2023, 1, 1, 0, 60, 0, false},    {2023, 1, 1, 0, 0, 61, false},
        {2023, 1, 1, -1, 0, 0, false},
    };
    for (const auto& c : cases) {
        const DateTime t(c.y, c.mo, c.d, c.h, c.mi, c.s);
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s);
        EXPECT_EQ(t.valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(t.year, c.y);
            EXPECT_EQ(t.second, c.s);
        } else {
            EXPECT_EQ(t, DateTime{});  // all fields zero
        }
        // A rejected time keeps the default style as well, which the equality with DateTime{}
        // above relies on because style takes part in it.
        EXPECT_EQ(t.style, 7);
    }
}

TEST(DateTimeTest, ArithmeticCarriesAndBorrowsThroughTheCalendar) {
    struct Case {
        const char* name;
        DateTime start;
        void (*op)(DateTime&);
        const char* expected;
    };
    // Year steps depend on whether a leap day is crossed. 8785 hours are 366 days and one hour:
    // from 15 January 2024 the leap day lies ahead, so this is exactly a year plus an hour, but
    // from 1 June 2024 a year has only 365 days and the result is 2 June 2025 at 01:00.
    const std::vector<Case> cases{
        {"microsecond into new year", at(2024, 12, 31, 23, 59, 59, 999, 999), [](DateTime& t) { t.addMicroseconds(1); },
         "2025-01-01 00:00:00.000000"},
        {"hour back into leap day", at(2024, 3, 1), [](DateTime& t) { t.subtractHours(1); },
         "2024-02-29 23:00:00.000000"},
        {"second back into old year", at(2024, 1, 1), [](DateTime& t) { t.subtractSeconds(1); },
         "2023-12-31 23:59:59.000000"},
        {"leap second carried by adding zero", at(2024, 2, 28, 23, 59, 60), [](DateTime& t) { t.addSeconds(0); },
         "2024-02-29 00:00:00.000000"},
        {"leap second minus one second", at(2016, 12, 31, 23, 59, 60, 250), [](DateTime& t) { t.subtractSeconds(1); },
         "2016-12-31 23:59:59.250000"},
        {"year step from June lands on the calendar day", at(2024, 6, 1), [](DateTime& t) { t.addHours(8785); },
         "2025-06-02 01:00:00.000000"},
        {"year step from January", at(2024, 1, 15), [](DateTime& t) { t.addHours(8785); },
         "2025-01-15 01:00:00.000000"},
        {"from leap day over a year", at(2024, 2, 29), [](DateTime& t) { t.addHours(8784); },
         "2025-03-01 00:00:00.000000"},
        {"back over a leap year", at(2025, 3, 1), [](DateTime& t) { t.subtractHours(8784); },
         "2024-02-29 00:00:00.000000"},
        {"negative add subtracts", at(2024, 3, 1), [](DateTime& t) { t.addHours(-1); }, "2024-02-29 23:00:00.000000"},
        {"negative subtract adds", at(2024, 2, 29, 23), [](DateTime& t) { t.subtractSeconds(-3600); },
         "2024-03-01 00:00:00.000000"},
        {"minutes", at(2024, 12, 31, 23, 30), [](DateTime& t) { t.addMinutes(90); }, "2025-01-01 01:00:00.000000"},
        {"minutes back", at(2025, 1, 1, 1), [](DateTime& t) { t.subtractMinutes(90); }, "2024-12-31 23:30:00.000000"},
        {"subtract keeps the fraction", at(2024, 1, 1, 0, 0, 0, 123, 456), [](DateTime& t) { t.subtractSeconds(1); },
         "2023-12-31 23:59:59.123456"},
        {"ticks below a microsecond are dropped by subtract", at(2024, 1, 1, 0, 0, 0, 0, 5),
         [](DateTime& t) { t.subtractTicks(19); }, "2024-01-01 00:00:00.000004"},
        {"many years forward", at(1970, 1, 1), [](DateTime& t) { t.addSeconds(4'102'444'800); },
         "2100-01-01 00:00:00.000000"},
        {"many years back", at(2100, 1, 1), [](DateTime& t) { t.subtractSeconds(4'102'444'800); },
         "1970-01-01 00:00:00.000000"},
    };
    // A start at 23:59:60 counts as the midnight that follows. Adding zero seconds therefore
    // carries it into the next day, and taking one second off gives 23:59:59 with the fraction
    // kept.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DateTime t = c.start;
        c.op(t);
        EXPECT_TRUE(t.valid);
        EXPECT_EQ(full(t), c.expected);
        // No operation in the table leaves ticks below a microsecond. Subtracting 19 ticks takes
        // off one whole microsecond and drops the other 9 ticks, so 5 microseconds become 4.
        EXPECT_EQ(t.subMicrosecond, 0);
    }
}

// Measures each shift as a difference of tick counts instead of against dates written by hand, so
// many starts and amounts can be crossed in both directions.
TEST(DateTimeTest, ShiftsMoveTheTickCountByExactlyTheAmount) {
    // The starts sit on or beside leap days, year ends and the 1970 origin, and include 2100,
    // which has no 29 February.
    const std::vector<DateTime> starts{
        at(2024, 1, 1),           at(2024, 2, 29, 12),      at(2024, 3, 1),
        at(2023, 12, 31, 23, 59), at(2100, 2, 28, 6),       at(1999, 7, 15, 1, 2, 3, 4, 5),
        at(1970, 1, 1),           at(1969, 12, 31, 23, 59), at(2000, 2, 29)};
    // Amounts lie at and just past calendar steps: 86,400 is a day, 2,419,200 is 28 days,
    // 31,536,000 and 31,622,400 are years of 365 and 366 days, 126,230,400 is 1461 days, and
    // 12,622,780,800 is the 146,097 days after which the calendar repeats.
    const std::vector<std::int64_t> seconds{
        0,          1,          59,          86'399,      86'400,      2'419'200,      31'536'000,
        31'622'400, 31'622'401, 126'230'400, 126'316'800, 400'000'000, 12'622'780'800, 12'622'780'801};
    for (const auto& start : starts) {
        for (const auto amount : seconds) {
            for (const int sign : {1, -1}) {
                SCOPED_TRACE(full(start) + " by " + std::to_string(sign * amount) + " s");
                DateTime byAdd = start;
                byAdd.addSeconds(sign * amount);
                EXPECT_EQ(byAdd.toTicks() - start.toTicks(), sign * amount * 10'000'000);
                DateTime bySubtract = start;
                bySubtract.subtractSeconds(-sign * amount);
                // Equality covers all compared members, so adding and subtracting the negated
                // amount must agree field by field, not just in ticks.
                EXPECT_EQ(bySubtract, byAdd);
                DateTime byMicroseconds = start;
                // The 7 microseconds are added whatever the sign: one second back becomes -999,993
                // microseconds, or -9,999,930 ticks. This makes the borrow run through the
                // fraction too.
                byMicroseconds.addMicroseconds(sign * amount * 1'000'000 + 7);
                EXPECT_EQ(byMicroseconds.toTicks() - start.toTicks(), sign * amount * 10'000'000 + 70);
            }
        }
        DateTime byHours = start;
        byHours.addHours(100'000);
        EXPECT_EQ(byHours.toTicks() - start.toTicks(), 100'000LL * 36'000'000'000);
    }
}

TEST(DateTimeTest, AddTicksKeepsTheRemainderBelowAMicrosecond) {
    DateTime t(1970, 1, 1, 0, 0, 0);
    // One day is 864,000,000,000 ticks. The 15 left over are one microsecond, at 10 ticks each,
    // and a remainder of 5.
    t.addTicks(864'000'000'015);
    EXPECT_EQ(full(t), "1970-01-02 00:00:00.000001");
    EXPECT_EQ(t.subMicrosecond, 5);
    // The remainder is part of the tick count, so the amount comes back unchanged.
    EXPECT_EQ(t.toTicks(), 864'000'000'015);
    t.addSeconds(1);  // other operations clear the remainder
    EXPECT_EQ(t.subMicrosecond, 0);

    DateTime back(1970, 1, 1, 0, 0, 0);
    back.subtractTicks(-15);  // handed to addTicks
    // All 15 ticks survive here, unlike the subtraction of a positive amount, which drops what is
    // below a microsecond.
    EXPECT_EQ(back.toTicks(), 15);
}

TEST(DateTimeTest, ArithmeticOnAnInvalidValueKeepsItInvalid) {
    DateTime t;
    // The calls chain on the same object, so one invalid start has to pass through all four
    // without becoming valid or throwing.
    t.addHours(30).subtractSeconds(5).addTicks(-7).addMinutes(3);
    EXPECT_FALSE(t.valid);
    EXPECT_EQ(t.toString(7), "00/00/00 00:00:00.000");
}

TEST(DateTimeTest, TicksCountFrom1970) {
    struct Case {
        DateTime time;
        std::int64_t ticks;
    };
    // Times before 1970 are negative: 1969 starts 365 days earlier and 1968, a leap year, 366 days
    // before that, 731 in all. A leap second has the same count as the midnight after it, so ticks
    // alone cannot tell the two apart.
    const std::vector<Case> cases{
        {at(1970, 1, 1), 0},
        {at(1970, 1, 2), 864'000'000'000},
        {at(1969, 1, 1), -315'360'000'000'000},
        {at(1968, 1, 1), -631'584'000'000'000},
        {at(2017, 1, 1), 14'832'288'000'000'000},
        {at(2016, 12, 31, 23, 59, 60), 14'832'288'000'000'000},
        {at(2024, 3, 5, 14, 7, 9, 12, 345), 17'096'476'290'123'450},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(full(c.time));
        EXPECT_EQ(c.time.toTicks(), c.ticks);
        // A millisecond is 10,000 ticks and the division cuts off the rest: 17,096,476,290,123,450
        // ticks give 1,709,647,629,012 milliseconds.
        EXPECT_EQ(c.time.toMilliseconds(), c.ticks / 10'000);
    }
    // An invalid value has no place on the tick scale, so both conversions throw, whereas toString
    // prints a row of zeros.
    EXPECT_THAT([] { (void)DateTime{}.toTicks(); },
                testing::ThrowsMessage<std::out_of_range>(testing::StrEq("Time out of range")));
    EXPECT_THAT([] { (void)DateTime{}.toMilliseconds(); },
                testing::ThrowsMessage<std::out_of_range>(testing::StrEq("Time out of range")));
}

TEST(DateTimeTest, NowReadsTheWallClockSeam) {
    using namespace std::chrono;
    // The 123,456,789 nanoseconds become 1,234,567 ticks of 100 nanoseconds: 123,456 microseconds
    // and 7 ticks. The last 89 nanoseconds are lost.
    const auto fixed = Clock::WallTime{seconds{1'700'000'000} + nanoseconds{123'456'789}};
    ScopedClock clock([&] { return fixed; });
    const DateTime now = DateTime::now();
    EXPECT_EQ(full(now), "2023-11-14 22:13:20.123456");
    EXPECT_EQ(now.subMicrosecond, 7);
    EXPECT_EQ(now.toString(), "14/11/2023 22:13:20.123");
    EXPECT_EQ(now.toTicks(), 17'000'000'001'234'567);
}

TEST(DateTimeTest, CalendarFunctions) {
    using namespace Halvorn::Core;
    EXPECT_EQ(daysInMonth(2, 2024), 29);
    EXPECT_EQ(daysInMonth(2, 2100), 28);
    EXPECT_EQ(daysInMonth(2, 2000), 29);
    EXPECT_EQ(daysInMonth(4, 2023), 30);
    EXPECT_EQ(daysInMonth(12, 2023), 31);
    // A month outside 1 to 12 is answered with -1 and no exception, so callers have to check the
    // result.
    EXPECT_EQ(daysInMonth(13, 2023), -1);
    EXPECT_EQ(daysInMonth(0, 2023), -1);
    EXPECT_EQ(dayOfYear(2024, 1, 1), 1);
    EXPECT_EQ(dayOfYear(2024, 3, 5), 65);
    EXPECT_EQ(dayOfYear(2023, 12, 31), 365);

    struct Case {
        int y, m, d;
        int weekday, weekdaySundaySeven, weekSundayZero, weekSundaySeven;
    };
    // The weeks fit (day of year - weekday + 10) / 7, rounded down. For Sunday 1980-01-06 that is
    // 16 / 7 = 2 with Sunday as 0 and 9 / 7 = 1 with Sunday as 7. A result of 0 turns into the
    // last week of the year before, as on 2021-01-01, but 2024-12-30 stays in week 53 and does not
    // become week 1 of 2025.
    const std::vector<Case> cases{
        {2024, 1, 1, 1, 1, 1, 1},   {2023, 3, 15, 3, 3, 11, 11},  {2023, 1, 1, 0, 7, 1, 52},
        {2021, 1, 1, 5, 5, 53, 53}, {2024, 12, 30, 1, 1, 53, 53}, {2024, 2, 29, 4, 4, 9, 9},
        {2000, 1, 1, 6, 6, 52, 52}, {2100, 3, 1, 1, 1, 9, 9},     {1980, 1, 6, 0, 7, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
        EXPECT_EQ(dayOfWeek(c.y, c.m, c.d, false), c.weekday);
        EXPECT_EQ(dayOfWeek(c.y, c.m, c.d, true), c.weekdaySundaySeven);
        EXPECT_EQ(weekOfYear(c.y, c.m, c.d, false), c.weekSundayZero);
        EXPECT_EQ(weekOfYear(c.y, c.m, c.d, true), c.weekSundaySeven);
    }

    // Every day of four centuries agrees with the day count (1970-01-01 was a Thursday).
    DateTime t(1900, 1, 1, 0, 0, 0);
    while (t.year < 2300) {
        // Integer division rounds toward zero, so a negative count with a remainder needs one day
        // less. At midnight the remainder is zero and the quotient is already right.
        const auto days = t.toTicks() / 864'000'000'000 - (t.toTicks() % 864'000'000'000 < 0 ? 1 : 0);
        // Day 0 is weekday 4, hence the + 4, and the second modulo lifts negative remainders: day
        // -5 gives (-1 + 7) % 7 = 6, a Saturday. The assertion ends the test at the first wrong
        // day, before the same error can repeat for thousands more.
        ASSERT_EQ(dayOfWeek(t.year, t.month, t.day, false), ((days + 4) % 7 + 7) % 7) << full(t);
        t.addHours(24);
    }
}

TEST(DateTimeTest, TextStyles) {
    const DateTime t = at(2024, 1, 31, 12, 34, 56, 789, 12);
    // Style 6 cuts the fraction to two digits without rounding, so 789 milliseconds print as .78.
    // Numbers outside 0 to 8 give empty text.
    const std::vector<std::pair<int, std::string>> cases{
        {0, "2024-01-31 12:34:56"},
        {1, "20240131_12:34:56"},
        {2, "12:34:56"},
        {3, "12:34:56.789"},
        {4, "12:34:56.789012"},
        {5, "240131_123456"},
        {6, "123456.78"},
        {7, "31/01/2024 12:34:56.789"},
        {8, "31/01/2024"},
        {9, ""},
        {-1, ""},
    };
    for (const auto& [style, text] : cases) EXPECT_EQ(t.toString(style), text) << "style " << style;
    EXPECT_EQ(t.toString(), "31/01/2024 12:34:56.789");
    DateTime styled = t;
    // The style field decides what toString() prints when no style is passed; an explicit argument
    // leaves the field out of it.
    styled.style = 0;
    EXPECT_EQ(styled.toString(), "2024-01-31 12:34:56");

    EXPECT_EQ(DateTime{}.toString(7), "00/00/00 00:00:00.000");
    EXPECT_EQ(at(5, 1, 2, 3, 4, 5).toString(0), "0005-01-02 03:04:05");
    EXPECT_EQ(at(2016, 12, 31, 23, 59, 60).toString(0), "2016-12-31 23:59:60");
}

TEST(DateTimeTest, FormatCodes) {
    const DateTime t = at(2024, 3, 5, 14, 7, 9, 12, 345);  // a Tuesday
    // These texts are the rule, even where strftime would print something else. %F has a two-digit
    // year, %U, %V and %W share one week number, and %E and %O are dropped while the letter after
    // them is kept as text. An unknown code loses only its percent sign, and a lone one at the end
    // disappears.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"%d/%m/%Y", "05/03/2024"},
        {"%Y%m%d", "20240305"},
        {"%a %A", "Tue Tuesday"},
        {"%b %h %B", "Mar Mar March"},
        {"%c", "Tue Mar 05 14:07:09 2024"},
        {"%C", "20"},
        {"%D|%x", "03/05/24|03/05/24"},
        {"%e", " 5"},
        {"%Ey%Od", "yd"},
        {"%F", "24-03-05"},
        {"%G %g", "2024 24"},
        {"%H %I %p", "14 02 PM"},
        {"%j", "065"},
        {"%M %S", "07 09"},
        {"a%nb%tc", "a\nb\tc"},
        {"%r", "02:07:09 PM"},
        {"%R", "14:07"},
        {"%s", "1709647629"},
        {"%T %X", "14:07:09 14:07:09"},
        {"%u %w", "2 2"},
        {"%U %V %W", "10 10 10"},
        {"%y", "24"},
        {"%z %Z", "+000 UTC"},
        {"%\"", "012345"},
        {"%'", "012"},
        {"100%% %q", "100% q"},
        {"end%", "end"},
        {"", ""},
    };
    for (const auto& [pattern, text] : cases) EXPECT_EQ(t.format(pattern), text) << pattern;

    struct Case {
        DateTime time;
        std::string pattern, text;
    };
    // On the 12-hour clock midnight stays 00 while noon is 12 and 13 becomes 01. %G follows the
    // week number: 2021-01-01 falls in week 53 of the year before, so it prints 2020.
    const std::vector<Case> more{
        {at(2024, 1, 1, 0), "%I %p %r", "00 AM 00:00:00 AM"},
        {at(2024, 1, 1, 12, 5), "%I %p %r", "12 PM 12:05:00 PM"},
        {at(2024, 1, 1, 11, 59), "%I %p", "11 AM"},
        {at(2024, 1, 1, 13), "%I", "01"},
        {at(2024, 3, 15), "%e", "15"},
        {at(2021, 1, 1), "%G %g %U", "2020 20 53"},
        {at(2023, 1, 1), "%u %w %a", "7 0 Sun"},
        {at(2024, 12, 30), "%G %V", "2024 53"},
        {at(5, 1, 2), "%Y %y %C", "5 05 0"},
    };
    for (const auto& c : more) EXPECT_EQ(c.time.format(c.pattern), c.text) << c.pattern << " at " << full(c.time);

    // %s needs a tick count, so formatting an invalid value with it fails with the same exception
    // as toTicks.
    EXPECT_THAT([] { (void)DateTime{}.format("%s"); },
                testing::ThrowsMessage<std::out_of_range>(testing::StrEq("Time out of range")));
}

TEST(DateTimeTest, ParsesIsoAndDayFirstTexts) {
    struct Case {
        std::string text;
        bool iso;
        bool valid;
        std::string expected;  // full() of the result
    };
    // Digits after the point are a decimal fraction, not a count: .5 is 500,000 microseconds, .25
    // is 250,000, and a seventh digit is cut off. Extra spaces are ignored. With the right number
    // of parts, bad digits or an impossible date give an invalid value and no exception.
    const std::vector<Case> cases{
        {"2024-01-31T12:34:56.5", true, true, "2024-01-31 12:34:56.500000"},
        {"2024-01-31 12:34:56", true, true, "2024-01-31 12:34:56.000000"},
        {"2024-01-31 12:34:56.1234567", true, true, "2024-01-31 12:34:56.123456"},
        {"2024-01-31 12:34:56.000001", true, true, "2024-01-31 12:34:56.000001"},
        {" 2024-01-31  12:34:56 ", true, true, "2024-01-31 12:34:56.000000"},
        {"2016-12-31 23:59:60", true, true, "2016-12-31 23:59:60.000000"},
        {"2024-02-30 00:00:00", true, false, ""},
        {"2024-xx-31 12:34:56", true, false, ""},
        {"2024-01-31 12:34:56.z", true, false, ""},
        {"31/01/2024 12:34:56", false, true, "2024-01-31 12:34:56.000000"},
        {"31/01/2024 12:34:56.25", false, true, "2024-01-31 12:34:56.250000"},
        {"29/02/2023 00:00:00", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const DateTime t = c.iso ? DateTime::parseISO(c.text) : DateTime::parseDMY(c.text);
        EXPECT_EQ(t.valid, c.valid);
        if (c.valid) {
            EXPECT_EQ(full(t), c.expected);
        }
    }
    EXPECT_EQ(DateTime::parseDMY("31/01/2024 12:34:56"), DateTime::parseISO("2024-01-31 12:34:56"));

    // The wrong number of parts throws instead, and that includes one part too many, as with the
    // trailing :07. Slashes do not separate an ISO date, so that text has too few.
    for (const std::string text : {"2024-01-31 12:34", "2024-01-31 12:34:56:07", "", "2024/01/31 12:34:56"})
        EXPECT_THAT([&] { (void)DateTime::parseISO(text); },
                    testing::ThrowsMessage<std::logic_error>(testing::StrEq("Not enough components in split")));
    EXPECT_THAT([] { (void)DateTime::parseDMY("31/01/2024"); },
                testing::ThrowsMessage<std::logic_error>(testing::StrEq("Not enough components in split")));
}

TEST(DateTimeTest, ComparesMemberByMember) {
    // An invalid value sorts before the earliest valid date, so it comes first in an ordered list.
    EXPECT_LT(DateTime{}, at(0, 1, 1));
    EXPECT_LT(at(2024, 1, 31, 23, 59, 59, 999, 999), at(2024, 2, 1));
    EXPECT_LT(at(2016, 12, 31, 23, 59, 59), at(2016, 12, 31, 23, 59, 60));
    // These two have the same tick count, yet the comparison of fields keeps them distinct and in
    // order.
    EXPECT_LT(at(2016, 12, 31, 23, 59, 60), at(2017, 1, 1));
    EXPECT_EQ(at(2024, 1, 1), at(2024, 1, 1));
    DateTime otherStyle = at(2024, 1, 1);
    // Style takes part in the comparison, so equal instants with different styles are unequal.
    otherStyle.style = 0;
    EXPECT_NE(otherStyle, at(2024, 1, 1));
}

TEST(DateTimeTest, TimestampMeasuresOnTheSteadyClockSeam) {
    using namespace std::chrono;
    Timestamp stamp;
    // Without start() there is no origin to measure from, so elapsed throws and does not return a
    // meaningless duration.
    EXPECT_THAT([&] { (void)stamp.elapsed(); },
                testing::ThrowsMessage<std::logic_error>(testing::StrEq("Timestamp not initialised")));

    auto steady = Clock::SteadyTime{seconds{100}};
    // The steady source captures the local variable by reference, so changing it moves the clock
    // and the test needs no real waiting. The wall source comes first in the argument list and
    // only fills its place.
    ScopedClock clock([] { return Clock::WallTime{}; }, [&] { return steady; });
    stamp.start();
    steady += milliseconds{1500};
    EXPECT_EQ(stamp.elapsed(), nanoseconds{1'500'000'000});
}

}  // namespace DateTimeTestFile
