/*
 * Checks conversions between GNSS time scales, and the time types built on them, against values
 * that can be worked out by hand. Scale offsets come first, then days with seconds of the day,
 * then GPS weeks with seconds of the week, and last the calendar text made from a GPS time.
 * MJDTime holds its instant on the GPS scale, so other scales enter through its constructor and
 * are read back through getDay and getSecondsOfDay. The caller supplies the leap seconds as the
 * GPS minus UTC count.
 */
#include "core/GNSSTime.h"

#include "core/DateTime.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace GNSSTimeTestFile {

using namespace Halvorn::Core;

namespace {

// Sets the fields directly because the GPSTime constructor normalises: GPSTime(5, -1) is already
// week 4 once built. Only this way do out-of-range seconds and a chosen valid flag reach the
// tested functions unchanged.
GPSTime rawGPSTime(std::int32_t week, double seconds, bool valid = true) {
    GPSTime t;
    t.week = week;
    t.seconds = seconds;
    t.valid = valid;
    return t;
}

// Joins the text down to whole seconds with what follows the first nine characters of format 4,
// which leaves the six decimals seen in the expected texts.
std::string full(const DateTime& t) { return t.toString(0) + "." + t.toString(4).substr(9); }

const std::string leapingMix =
    "getSecondsBetweenStatic must only be used with both or neither time-frames leaping - use getSecondsBetween";

}  // namespace

TEST(GNSSTimeTest, TimeFrameOffsets) {
    struct Case {
        TimeFrame from, to;
        double seconds;
    };
    // Each value is what must be added to a reading in the first scale to get the second. With a
    // count of 18, UTC to TAI is 18 + 19 = 37, while GPS to TT is 19 + 32.184 = 51.184 and does
    // not depend on the count.
    const std::vector<Case> withCount{
        {TimeFrame::UTC, TimeFrame::GPS, 18},    {TimeFrame::GPS, TimeFrame::UTC, -18},
        {TimeFrame::GPS, TimeFrame::TT, 51.184}, {TimeFrame::UTC, TimeFrame::GLONASS, 0},
        {TimeFrame::UTC, TimeFrame::TAI, 37},    {TimeFrame::GPS, TimeFrame::BeiDou, -14},
        {TimeFrame::Galileo, TimeFrame::GPS, 0}, {TimeFrame::TAI, TimeFrame::TT, 32.184},
    };
    for (const auto& c : withCount)
        EXPECT_NEAR(getSecondsBetween(18, c.from, c.to), c.seconds, 1e-12)
            << static_cast<int>(c.from) << "->" << static_cast<int>(c.to);

    // UTC and GLONASS both leap, so the count cancels out; BeiDou to TAI is 14 + 19 = 33. A
    // leaping and a fixed scale cannot be related without the count, so that mix must throw
    // whichever comes first.
    EXPECT_EQ(getSecondsBetweenStatic(TimeFrame::UTC, TimeFrame::GLONASS), 0.0);
    EXPECT_EQ(getSecondsBetweenStatic(TimeFrame::BeiDou, TimeFrame::TAI), 33.0);
    EXPECT_THAT([] { getSecondsBetweenStatic(TimeFrame::GPS, TimeFrame::UTC); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq(leapingMix)));
    EXPECT_THAT([] { getSecondsBetweenStatic(TimeFrame::GLONASS, TimeFrame::TT); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq(leapingMix)));

    for (const int code : {7, -1, 100})
        EXPECT_THAT([&] { timeFrameOffset(18, static_cast<TimeFrame>(code)); },
                    testing::ThrowsMessage<std::logic_error>(testing::StrEq("Time-frame not implemented")));
    for (const int code : {1, 3, 7})
        EXPECT_THAT([&] { staticTimeFrameOffset(static_cast<TimeFrame>(code)); },
                    testing::ThrowsMessage<std::logic_error>(testing::StrEq("Time-frame not implemented")));
    // A bad code must also throw when it is only one side of the pair.
    EXPECT_THAT([] { getSecondsBetween(18, TimeFrame::GPS, static_cast<TimeFrame>(7)); },
                testing::ThrowsMessage<std::logic_error>(testing::StrEq("Time-frame not implemented")));
}

TEST(GNSSTimeTest, MJDTimeNormalisesIntoTheDay) {
    // GPS week 0 starts on day 44244, so 604799.5 s is six whole days plus 86399.5 s. One more
    // second makes 86400.5, which must carry into day 44251 and leave 0.5.
    MJDTime t(GPSTime(0, 604799.5));
    EXPECT_EQ(t.day, 44250);
    EXPECT_EQ(t.secondsOfDay, 86399.5);
    t += 1.0;
    EXPECT_EQ(t.day, 44251);
    EXPECT_EQ(t.secondsOfDay, 0.5);

    const MJDTime back = MJDTime(44251, 0.25) - 1.0;
    EXPECT_EQ(back.day, 44250);
    EXPECT_EQ(back.secondsOfDay, 86399.25);

    const MJDTime forward = MJDTime(44251, 0.25) + 3 * 86400.0;
    EXPECT_EQ(forward.day, 44254);
    EXPECT_EQ(forward.secondsOfDay, 0.25);

    // Two days have to be borrowed: -86400.5 + 2 * 86400 = 86399.5, hence day 98.
    const MJDTime negative(100, -86400.5);
    EXPECT_EQ(negative.day, 98);
    EXPECT_EQ(negative.secondsOfDay, 86399.5);

    // A UTC midnight becomes the GPS-scale instant L seconds later.
    const MJDTime midnight(57754, 0, TimeFrame::UTC, 18);
    EXPECT_EQ(midnight, MJDTime(57754, 18));
    // TAI runs 19 s ahead of GPS, so TAI midnight falls at 86400 - 19 = 86381 s of the previous
    // GPS day.
    EXPECT_EQ(MJDTime(57754, 0, TimeFrame::TAI), MJDTime(57753, 86381));
    EXPECT_THAT([] { MJDTime(57754, 0, TimeFrame::UTC); },
                testing::ThrowsMessage<std::runtime_error>(testing::StrEq(leapingMix)));

    // The day decides before the seconds do, and equal times are not less than each other.
    EXPECT_LT(MJDTime(1, 86399.9), MJDTime(2, 0));
    EXPECT_LT(MJDTime(2, 0.1), MJDTime(2, 0.2));
    EXPECT_GT(MJDTime(2, 0.2), MJDTime(2, 0.1));
    EXPECT_FALSE(MJDTime(2, 0.2) < MJDTime(2, 0.2));
}

TEST(GNSSTimeTest, WorkedExampleAcrossScales) {
    const GPSTime gps(1930, 18.0);
    const MJDTime t(gps);
    // Week 1930 starts on day 44244 + 7 * 1930 = 57754.
    EXPECT_EQ(t.day, 57754);
    EXPECT_EQ(t.secondsOfDay, 18.0);
    EXPECT_EQ(t.getDay(TimeFrame::UTC, 18), 57754);
    EXPECT_EQ(t.getSecondsOfDay(TimeFrame::UTC, 18), 0.0);
    EXPECT_EQ(t.getSecondsOfDay(TimeFrame::TAI), 37.0);
    // 18 + 51.184 = 69.184; a tolerance is used because these decimals have no exact binary form.
    EXPECT_NEAR(t.getSecondsOfDay(TimeFrame::TT), 69.184, 1e-9);
    EXPECT_EQ(t.getDay(TimeFrame::GPS), 57754);
    // One second earlier in UTC with a larger count crosses back into the previous day.
    EXPECT_EQ(t.getDay(TimeFrame::UTC, 19), 57753);
    EXPECT_EQ(t.getSecondsOfDay(TimeFrame::UTC, 19), 86399.0);

    const GPSTime back = t.toGPSTime();
    EXPECT_EQ(back, gps);
    EXPECT_EQ(DateTime::fromGPSTime(gps).toString(0), "2017-01-01 00:00:18");
    EXPECT_EQ(DateTime::fromGPSTime(gps, 18, false).toString(0), "2017-01-01 00:00:00");
}

TEST(GNSSTimeTest, ToGPSTimeNeedsADayAfterTheEpochDay) {
    // The epoch day 44244 itself converts to a default GPSTime. The first day accepted here is
    // 44245, which is 86400 s into week 0.
    EXPECT_EQ(MJDTime(44244, 500).toGPSTime(), GPSTime{});
    EXPECT_FALSE(MJDTime(44000, 0).toGPSTime().valid);
    EXPECT_EQ(MJDTime(44245, 0).toGPSTime(), GPSTime(0, 86400));
    EXPECT_EQ(MJDTime(44251, 1.5).toGPSTime(), GPSTime(1, 1.5));
    EXPECT_EQ(MJDTime(57760, 86399.5).toGPSTime(), GPSTime(1930, 6 * 86400 + 86399.5));
}

TEST(GNSSTimeTest, NormaliseCarriesAndBorrowsWeeks) {
    struct Case {
        const char* name;
        GPSTime time;
        bool result;
        std::int32_t week;
        double seconds;
    };
    // A week has 604800 s. Borrowing three weeks turns -1209601 into 604799 and week 3 into week
    // 0. From week 1, -604801 gets only as far as -1 in week 0, where borrowing stops and the
    // result is false.
    const std::vector<Case> cases{
        {"borrow below week 0", rawGPSTime(0, -1), false, 0, -1},
        {"borrow one week", rawGPSTime(5, -1), true, 4, 604799},
        {"carry two weeks", rawGPSTime(2, 1209600), true, 4, 0},
        {"in range", rawGPSTime(7, 604799.75), true, 7, 604799.75},
        {"borrow three weeks", rawGPSTime(3, -1209601), true, 0, 604799},
        {"stops at week 0", rawGPSTime(1, -604801), false, 0, -1},
        {"invalid stays as it is", rawGPSTime(2, 1209600, false), false, 2, 1209600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GPSTime t = c.time;
        EXPECT_EQ(t.normalise(), c.result);
        EXPECT_EQ(t.week, c.week);
        EXPECT_EQ(t.seconds, c.seconds);
    }

    // The constructor runs the same borrowing, and a time that stays below week 0 comes out
    // invalid.
    const GPSTime built(5, -1);
    EXPECT_TRUE(built.valid);
    EXPECT_EQ(built.week, 4);
    EXPECT_FALSE(GPSTime(0, -0.5).valid);

    // One week plus 10 - 604790 gives 20. The next check shows that the difference ignores the
    // valid flag and may be negative.
    EXPECT_EQ(GPSTime::secondsSince(GPSTime(1931, 10), GPSTime(1930, 604790)), 20.0);
    EXPECT_EQ(GPSTime::secondsSince(rawGPSTime(0, 0, false), rawGPSTime(4000, 0)), -4000 * 604800.0);
}

TEST(GNSSTimeTest, GPSTimeOrderAndEquality) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_LT(GPSTime(1, 604799), GPSTime(2, 0));
    EXPECT_LT(GPSTime(2, 1), GPSTime(2, 1.5));
    EXPECT_FALSE(GPSTime(2, 1.5) < GPSTime(2, 1));
    // At equal week and seconds, an invalid time sorts before a valid one.
    EXPECT_LT(rawGPSTime(2, 1, false), rawGPSTime(2, 1, true));
    EXPECT_FALSE(rawGPSTime(2, 1, true) < rawGPSTime(2, 1, false));
    // Weeks compare as unsigned numbers.
    EXPECT_LT(rawGPSTime(5, 0), rawGPSTime(-1, 0));
    // NaN seconds order neither way; the valid flags then decide.
    EXPECT_FALSE(rawGPSTime(2, nan) < rawGPSTime(2, 1));
    EXPECT_FALSE(rawGPSTime(2, 1) < rawGPSTime(2, nan));
    EXPECT_LT(rawGPSTime(2, nan, false), rawGPSTime(2, 1, true));

    EXPECT_EQ(GPSTime(2, 1), rawGPSTime(2, 1));
    EXPECT_NE(rawGPSTime(2, 1, false), rawGPSTime(2, 1, true));
    EXPECT_NE(GPSTime(2, 1), GPSTime(2, 1.000001));
    // NaN differs from itself, so even identical fields compare unequal.
    EXPECT_NE(rawGPSTime(2, nan), rawGPSTime(2, nan));
}

TEST(GNSSTimeTest, GLONASSTimeToMJD) {
    struct Case {
        GLONASSTime time;
        double leapSeconds;
        std::int32_t day;
        double seconds;
    };
    // Moscow time is three hours (10800 s) ahead of UTC, so 0 s on day 1 falls at 75600 s of the
    // day before. Intervals span 1461 days: 50083 + 5 * 1461 + 366 = 57754. The leap count is then
    // added to reach the GPS scale.
    const std::vector<Case> cases{
        {{10800, 1, 1, false}, 0, 50083, 0},
        {{10800, 1, 1, true}, 11, 50083, 11},
        {{0, 1, 1, false}, 0, 50082, 75600},
        // 2017-01-01 03:00:00 Moscow time is UTC midnight: day 367 of interval 6.
        {{10800, 367, 6, false}, 18, 57754, 18},
        {{10799.5, 367, 6, false}, 18, 57754, 17.5},
    };
    for (const auto& c : cases) {
        const MJDTime t(c.time, c.leapSeconds);
        EXPECT_EQ(t.day, c.day);
        EXPECT_EQ(t.secondsOfDay, c.seconds);
    }
}

TEST(GNSSTimeTest, FromGPSTimeShowsTheLeapSecond) {
    struct Case {
        GPSTime time;
        double leapSeconds;
        bool leapSecondNow;
        const char* expected;
    };
    // The flag changes only the first second after UTC midnight, which is shown as 23:59:60 of the
    // day before. With a count of 17, 17.25 s is 0.25 s past midnight and becomes 60.25, while
    // 16.0 s is still an ordinary 59.
    const std::vector<Case> cases{
        {GPSTime(1930, 17.0), 17, true, "2016-12-31 23:59:60.000000"},
        {GPSTime(1930, 17.0), 17, false, "2017-01-01 00:00:00.000000"},
        {GPSTime(1930, 17.25), 17, true, "2016-12-31 23:59:60.250000"},
        {GPSTime(1930, 16.0), 17, true, "2016-12-31 23:59:59.000000"},
        {GPSTime(1930, 18.0), 18, true, "2016-12-31 23:59:60.000000"},
        {GPSTime(1930, 19.0), 18, true, "2017-01-01 00:00:01.000000"},
        // A fractional count is taken as whole seconds; the seconds are truncated to microseconds.
        {GPSTime(1930, 18.0000019), 18.9, false, "2017-01-01 00:00:00.000001"},
        {GPSTime(0, 0.0), 0, false, "1980-01-06 00:00:00.000000"},
        {GPSTime(2295, 345600.5), 18, false, "2024-01-03 23:59:42.500000"},
    };
    for (const auto& c : cases) {
        const DateTime t = DateTime::fromGPSTime(c.time, c.leapSeconds, c.leapSecondNow);
        EXPECT_TRUE(t.valid);
        EXPECT_EQ(full(t), c.expected) << c.time.week << " " << c.time.seconds;
    }
    // With no count given nothing is subtracted, so the text stays on the GPS scale, 18 s ahead of
    // the last case above.
    EXPECT_EQ(full(DateTime::fromGPSTime(GPSTime(2295, 345600.5))), "2024-01-04 00:00:00.500000");
}

}  // namespace GNSSTimeTestFile
