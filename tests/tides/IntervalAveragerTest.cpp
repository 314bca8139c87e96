/*
 * Checks how an averager gathers solution samples into an interval, closes it into an entry with
 * statistics and a position, and holds hourly entries for the tide filter. Two helpers build the
 * averager: configured() has a 600 s interval set by configureInterval, and hourly() goes through
 * loadHourlyMeans, which also makes it one that forceClose can close. addSample returns true when
 * a sample closes the interval, which happens for a sample exactly on the interval end;
 * closeInterval and forceClose are the other ways to an entry. The tests therefore place their
 * samples by an offset in seconds from the end, which must be set before the first sample.
 */
#include "tides/IntervalAverager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "tides/TidesTestSupport.h"

namespace IntervalAveragerTestFile {

namespace {

using Halvorn::Core::DateTime;
using Halvorn::Core::GeodeticVector;
using Trelmar::Tides::IntervalAverager;
using namespace Trelmar::Tides::Testing;

// The common time reference: sample times are second offsets from it, and loaded hourly means are
// hour offsets.
const DateTime intervalEnd(2024, 1, 31, 10, 0, 0);

// An averager over a 600 s interval that ends at intervalEnd.
IntervalAverager configured() {
    IntervalAverager averager;
    averager.configureInterval(600);
    averager.setIntervalEnd(intervalEnd);
    return averager;
}

// An hourly averager with its end at intervalEnd.
IntervalAverager hourly(const std::vector<IntervalAverager::HourlyMean>& rows = {}) {
    IntervalAverager averager;
    // Called even with no rows, because loading is what makes the averager keep its solution. An
    // averager set up with configureInterval(600) is left alone by forceClose.
    averager.loadHourlyMeans(3600, rows);
    averager.setIntervalEnd(intervalEnd);
    return averager;
}

// The heights are those of the solutions; mean, minimum and maximum are what remains after the
// separation is subtracted. For 41, 42, 43 with separation 40 that is 2, 1 and 3. The sample
// standard deviation is 1, so heightSD95 is 1.96 * 1, and meanSolutionHeightSD is the plain mean
// of heightSDs, 0.2.
struct StatisticsCase {
    std::string name;
    friend void PrintTo(const StatisticsCase& c, std::ostream* out) { *out << c.name; }
    std::vector<double> heights;
    std::vector<double> heightSDs;
    double separation;
    double mean;
    double minimum;
    double maximum;
    double heightSD95;
    double meanSolutionHeightSD;
};

class IntervalStatisticsTest : public testing::TestWithParam<StatisticsCase> {};

// The samples lead up to the interval end, the last one on it.
TEST_P(IntervalStatisticsTest, ClosesWithTheStatisticsOfItsSamples) {
    const StatisticsCase& c = GetParam();
    IntervalAverager averager = configured();
    // Signed, because the offset i + 1 - count is zero or negative: three samples fall at -2, -1
    // and 0 s. An unsigned count would wrap around.
    const auto count = static_cast<std::int64_t>(c.heights.size());
    for (std::int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<std::size_t>(i);
        // The 2.5 is the reference height, the argument after it the separation. The return value
        // is checked for each sample, so an interval that closes early fails here as well as one
        // that stays open.
        const bool closed = averager.addSample(
            solutionAt(shifted(intervalEnd, i + 1 - count), 51.5, -1.25, c.heights[index], c.heightSDs[index]), 2.5,
            c.separation);
        EXPECT_EQ(closed, i + 1 == count);
    }
    // An assertion that stops the test, since the getters below read the entry just closed and
    // back() needs one to exist.
    ASSERT_EQ(averager.getEntryCount(), 1u);
    EXPECT_EQ(averager.getLastEndTime(), intervalEnd);
    // Sums of many samples carry rounding; the 95 % figure below is exact.
    EXPECT_NEAR(averager.getMeanHeight(), c.mean, 1e-9);
    EXPECT_EQ(averager.getMinHeight(), c.minimum);
    EXPECT_EQ(averager.getMaxHeight(), c.maximum);
    // Checked apart from the value so that a NaN is reported as such. It could come from the root
    // of a negative variance, or from 0 / 0 with a single sample, where the divisor n * (n - 1) is
    // 0; both cases expect 0.
    EXPECT_FALSE(std::isnan(averager.getHeightSD95()));
    EXPECT_EQ(averager.getHeightSD95(), c.heightSD95);
    EXPECT_NEAR(averager.getMeanSolutionHeightSD(), c.meanSolutionHeightSD, 1e-12);
    // The semi-major axis is not part of the case: 0.03 is what solutionAt gives its samples.
    EXPECT_NEAR(averager.getEntries().back().meanSemiMajor, 0.03, 1e-12);
    // The geoid tide is the mean height less the reference height, so the three heights give 2 -
    // 2.5 = -0.5.
    EXPECT_NEAR(averager.getGeoidTide(), c.mean - 2.5, 1e-9);
    EXPECT_EQ(averager.getReferenceHeight(), 2.5);
    EXPECT_EQ(averager.getGeoidSeparation(), c.separation);
}

INSTANTIATE_TEST_SUITE_P(
    Samples, IntervalStatisticsTest,
    testing::Values(StatisticsCase{"ThreeHeights", {41, 42, 43}, {0.1, 0.2, 0.3}, 40, 2, 1, 3, 1.96, 0.2},
                    StatisticsCase{"OneSample", {41.5}, {0.1}, 40, 1.5, 1.5, 1.5, 0, 0.1},
                    // Equal heights leave a variance a rounding error below 0, whose root would be NaN.
                    StatisticsCase{"SixHundredEqualHeights", std::vector<double>(600, 45.1234),
                                   std::vector<double>(600, 0.05), 0, 45.1234, 45.1234, 45.1234, 0, 0.05}),
    [](const auto& info) { return info.param.name; });

TEST(IntervalAveragerTest, EqualHeightsGiveANegativeVarianceBeforeTheClamp) {
    // The figure the clamp guards against, so the case above keeps testing something.
    double sum = 0.0;
    // Both sums are built by repeated addition, because the rounding gathered over 600 steps is
    // what pushes the difference below 0. In exact arithmetic 600 * squares equals sum * sum, and
    // a product in place of the loop would lose the effect.
    double squares = 0.0;
    for (int i = 0; i < 600; ++i) {
        sum += 45.1234;
        squares += 45.1234 * 45.1234;
    }
    EXPECT_LT((600 * squares - sum * sum) / (600.0 * 599.0), 0.0);
}

// The first sample before the end leaves two marks: its position, and the GPS time of the interval
// end, not its own time. Later samples before the end are counted but must not move either mark.
TEST(IntervalAveragerTest, SamplesBeforeTheEndMarkTheEndOnceFromTheFirst) {
    IntervalAverager averager = configured();
    EXPECT_FALSE(averager.addSample(solutionAt(shifted(intervalEnd, -1), 51.5, -1.25), 0, 0));
    EXPECT_EQ(averager.getEndFromFirstSample(), gpsTimeOf(intervalEnd));
    EXPECT_DOUBLE_EQ(averager.getFirstPosition().getSecond(), -1.25 * degree);
    EXPECT_FALSE(averager.getLastSampleTime().valid);

    DateTime halfSecondBefore = intervalEnd;
    // 09:59:59.5 still lies before the end. Were it rounded to a whole second it could pass for
    // the end, and close the interval half a second early.
    halfSecondBefore.subtractMicroseconds(500'000);
    EXPECT_FALSE(averager.addSample(solutionAt(halfSecondBefore, 51.5, -1.20), 0, 0));
    EXPECT_EQ(averager.getEndFromFirstSample(), gpsTimeOf(intervalEnd));
    EXPECT_DOUBLE_EQ(averager.getFirstPosition().getSecond(), -1.25 * degree);
    EXPECT_FALSE(averager.getLastSampleTime().valid);
    EXPECT_EQ(averager.getSampleCount(), 2u);
}

// Samples past the end do not close the interval; they set the last position and time. They arrive
// here as +2, +1, +3 s, so the one at +1 must be ignored and the one at +3 must replace +2.
TEST(IntervalAveragerTest, SamplesAfterTheEndKeepTheLatest) {
    IntervalAverager averager = configured();
    EXPECT_FALSE(averager.addSample(solutionAt(shifted(intervalEnd, 2), 51.5, -1.22), 0, 0));
    EXPECT_FALSE(averager.addSample(solutionAt(shifted(intervalEnd, 1), 51.5, -1.21), 0, 0));
    EXPECT_EQ(averager.getLastSampleTime(), gpsTimeOf(shifted(intervalEnd, 2)));
    EXPECT_DOUBLE_EQ(averager.getLastPosition().getSecond(), -1.22 * degree);
    EXPECT_FALSE(averager.addSample(solutionAt(shifted(intervalEnd, 3), 51.5, -1.23), 0, 0));
    EXPECT_EQ(averager.getLastSampleTime(), gpsTimeOf(shifted(intervalEnd, 3)));
    EXPECT_DOUBLE_EQ(averager.getLastPosition().getSecond(), -1.23 * degree);
    // The first mark is left by samples before the end, of which there are none here.
    EXPECT_FALSE(averager.getEndFromFirstSample().valid);
    EXPECT_EQ(averager.getEntryCount(), 0u);
}

// sampleAtEnd selects how the interval closes: by a sample on the end, which gives a second
// position, or by closeInterval, which leaves the first position alone.
struct PositionCase {
    std::string name;
    friend void PrintTo(const PositionCase& c, std::ostream* out) { *out << c.name; }
    DateTime end;
    bool sampleAtEnd;
};

class RepresentativePositionTest : public testing::TestWithParam<PositionCase> {};

// First position 1 s before the end, last one on it: both marks are the end's GPS time, so the position is the
// midpoint of the ECEF chord (GeographicLib CartConvert: 51.5000001, -1.2450000, 44.9906).
TEST_P(RepresentativePositionTest, IsTheMidpointOfTheChordOrTheFirstPosition) {
    const PositionCase& c = GetParam();
    IntervalAverager averager;
    averager.configureInterval(600);
    averager.setIntervalEnd(c.end);
    averager.addSample(solutionAt(shifted(c.end, -1), 51.5, -1.25, 45.0), 0, 0);
    if (c.sampleAtEnd) {
        EXPECT_TRUE(averager.addSample(solutionAt(c.end, 51.5, -1.24, 45.0), 0, 0));
    } else {
        // No sample has reached the end, so the interval is closed by hand. With no last position
        // to combine, the first one is returned unchanged, which is why the checks below can be
        // exact.
        EXPECT_TRUE(averager.closeInterval(0));
    }
    const GeodeticVector position = averager.getIntervalPosition();
    ASSERT_TRUE(position.isValid());
    if (c.sampleAtEnd) {
        // The two positions are 0.01 degrees of longitude apart, about 694 m. The middle of a
        // straight chord of that length lies about 694 * 694 / (8 * 6370000) = 0.0094 m below the
        // curved surface, which takes the height from 45 to 44.9906.
        EXPECT_NEAR(position.getFirst() / degree, 51.5000001, 1e-7);
        EXPECT_NEAR(position.getSecond() / degree, -1.2450000, 1e-7);
        EXPECT_NEAR(position.getThird(), 44.9906, 0.01);
    } else {
        EXPECT_DOUBLE_EQ(position.getFirst(), 51.5 * degree);
        EXPECT_DOUBLE_EQ(position.getSecond(), -1.25 * degree);
        EXPECT_EQ(position.getThird(), 45.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Marks, RepresentativePositionTest,
                         testing::Values(PositionCase{"Midpoint", intervalEnd, true},
                                         // Both marks at GPS midnight (23:59:42 UTC) would divide 0 by 0.
                                         PositionCase{"MidpointAtGPSMidnight", DateTime(2024, 1, 31, 23, 59, 42), true},
                                         PositionCase{"OnlySamplesBeforeTheEnd", intervalEnd, false}),
                         [](const auto& info) { return info.param.name; });

// An interval without samples has no mean, so closing it must report false and leave no entry
// behind.
TEST(IntervalAveragerTest, NothingToCloseWithoutSamples) {
    IntervalAverager averager = configured();
    EXPECT_FALSE(averager.closeInterval(40));
    EXPECT_EQ(averager.getEntryCount(), 0u);
}

TEST(IntervalAveragerTest, ASampleWithoutUTCTimeThrowsAndCountsNothing) {
    IntervalAverager averager = configured();
    // Built directly instead of with solutionAt, which sets a UTC time. The position is valid, so
    // the missing time is the sole reason for the exception.
    Trelmar::GNSSData::SolutionInformation solution(1);
    solution.setPosition(GeodeticVector(0.9, -0.02, 45.0));
    try {
        averager.addSample(solution, 0, 0);
        // Reached when addSample returns normally. It records a failure without throwing, so the
        // catch below handles just the averager's exception, whose text is checked too.
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Time out of range");
    }
    // The time has to be checked before anything is added up; otherwise a rejected sample would
    // still weigh in the mean.
    EXPECT_EQ(averager.getSampleCount(), 0u);
}

TEST(IntervalAveragerTest, ClosingDropsEntriesMoreThanAWeekOlder) {
    // A week is 168 hours, so the offsets test both sides of the limit: -169 is dropped when the
    // interval closes, while -168, exactly a week older than the new entry, stays.
    IntervalAverager averager = hourly(hourlyMeans(intervalEnd, {-169, -168, -1}, [](int) { return 5.0; }));
    EXPECT_TRUE(averager.addSample(solutionAt(intervalEnd), 0, 0));
    std::vector<DateTime> ends;
    for (const auto& entry : averager.getEntries()) ends.push_back(entry.endTime);
    EXPECT_EQ(ends, (std::vector<DateTime>{hoursAfter(intervalEnd, -168), hoursAfter(intervalEnd, -1), intervalEnd}));
}

// Loading appends and does not sort by time: hours -5 and -4 land behind the entry that ends at
// intervalEnd. The last entry is therefore not necessarily the latest in time.
TEST(IntervalAveragerTest, LoadedMeansFollowTheEntriesHeld) {
    IntervalAverager averager = hourly(hourlyMeans(intervalEnd, {-2}, [](int) { return 5.0; }));
    averager.addSample(solutionAt(intervalEnd, 51.5, -1.25, 47.0), 0, 0);
    // The mean is computed from the offset, 6.0 - 5 = 1.0 and 6.0 - 4 = 2.0, so the comparison
    // below shows that each height stayed with its hour.
    averager.loadHourlyMeans(3600, hourlyMeans(intervalEnd, {-5, -4}, [](int hour) { return 6.0 + hour; }));
    std::vector<IntervalAverager::HourlyMean> held;
    for (const auto& entry : averager.getEntries()) held.emplace_back(entry.endTime, entry.meanHeight);
    EXPECT_EQ(held, (std::vector<IntervalAverager::HourlyMean>{{hoursAfter(intervalEnd, -2), 5.0},
                                                               {intervalEnd, 47.0},
                                                               {hoursAfter(intervalEnd, -5), 1.0},
                                                               {hoursAfter(intervalEnd, -4), 2.0}}));
    // Loaded rows bring an end time and a mean but no position, so after a load there is no
    // interval position to give.
    EXPECT_FALSE(averager.getIntervalPosition().isValid());
    EXPECT_TRUE(averager.isKeepingSolution());
    EXPECT_EQ(averager.getSampleCount(), 0u);
}

// The type is the solution type of the sample: 1 and 2 allow a forced close, 0 does not. The last
// two cases each remove one other condition, the sample or the hourly averager, and keep type 1.
struct ForceCloseCase {
    std::string name;
    friend void PrintTo(const ForceCloseCase& c, std::ostream* out) { *out << c.name; }
    bool hourlyAverager;
    Trelmar::GNSSData::SolutionType type;
    bool withSample;
    bool closes;
};

class ForceCloseTest : public testing::TestWithParam<ForceCloseCase> {};

TEST_P(ForceCloseTest, ClosesOnlyAHourOfVrelOrKastoSamples) {
    const ForceCloseCase& c = GetParam();
    IntervalAverager averager = c.hourlyAverager ? hourly() : configured();
    if (c.withSample) {
        // The sample lies 10 s before the end, so it does not close the interval itself and leaves
        // that to forceClose.
        averager.addSample(solutionAt(shifted(intervalEnd, -10), 51.5, -1.25, 45.0, 0.05, c.type), 0, 40.0);
    }
    averager.forceClose();
    // Stops the test on a mismatch, because getLastHourlyMean also answers without an entry, with
    // the current time and 0.
    ASSERT_EQ(averager.getEntryCount(), c.closes ? 1u : 0u);
    if (c.closes) {
        // The entry carries the interval's end, 10:00:00, and not the sample's 09:59:50. Its mean
        // is 45.0 - 40.0 = 5.0, with the separation taken from the sample, as forceClose is given
        // none.
        EXPECT_EQ(averager.getLastHourlyMean(), (IntervalAverager::HourlyMean{intervalEnd, 5.0}));
        EXPECT_EQ(averager.getGeoidSeparation(), 40.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Solutions, ForceCloseTest,
                         testing::Values(ForceCloseCase{"Vrel", true, 1, true, true},
                                         ForceCloseCase{"Kasto", true, 2, true, true},
                                         ForceCloseCase{"RTK", true, 0, true, false},
                                         ForceCloseCase{"NoSamples", true, 1, false, false},
                                         ForceCloseCase{"ConfiguredInterval", false, 1, true, false}),
                         [](const auto& info) { return info.param.name; });

TEST(IntervalAveragerTest, ClearForgetsEntriesAndTheRunningInterval) {
    IntervalAverager averager = hourly(hourlyMeans(intervalEnd, {-1}, [](int) { return 5.0; }));
    averager.addSample(solutionAt(shifted(intervalEnd, -10)), 0, 0);
    averager.clear();
    EXPECT_EQ(averager.getEntryCount(), 0u);
    EXPECT_EQ(averager.getSampleCount(), 0u);
    EXPECT_FALSE(averager.getEndFromFirstSample().valid);
    // With the running samples forgotten, a forced close has nothing to turn into an entry.
    averager.forceClose();
    EXPECT_EQ(averager.getEntryCount(), 0u);
}

TEST(IntervalAveragerTest, WithoutEntriesTheNewestIsNowAndZero) {
    IntervalAverager averager;
    // The time returned for an empty averager is read from the clock during the call, so it is
    // bracketed between two readings instead of compared with a fixed value.
    const DateTime before = DateTime::now();
    const auto [end, mean] = averager.getLastHourlyMean();
    EXPECT_LE(before, end);
    EXPECT_LE(end, DateTime::now());
    // A mean of 0 can thus stand for no entry; the entry count tells the two apart.
    EXPECT_EQ(mean, 0.0);
    EXPECT_FALSE(averager.getIntervalPosition().isValid());
    EXPECT_EQ(averager.getMeanHeight(), 0.0);
    EXPECT_EQ(averager.getGeoidTide(), 0.0);
    EXPECT_FALSE(averager.hasFilterInput());
}

struct ValidHoursCase {
    std::string name;
    friend void PrintTo(const ValidHoursCase& c, std::ostream* out) { *out << c.name; }
    std::vector<int> hours;  // before the newest end at 10:00:00
    DateTime now;
    std::uint32_t expected;
};

// The cases end their list with offset 0, which makes intervalEnd the newest end, and now is
// measured against it.
class ValidHoursTest : public testing::TestWithParam<ValidHoursCase> {};

TEST_P(ValidHoursTest, CountsDistinctRecentHours) {
    const ValidHoursCase& c = GetParam();
    const IntervalAverager averager = hourly(hourlyMeans(intervalEnd, c.hours, [](int) { return 5.0; }));
    EXPECT_EQ(averager.validHours(c.now), c.expected);
}

// The limit on age is exact: at 04:59:59 the next day the newest hour is 18:59:59 old and all
// three count, and one second later, at 19 hours, none do. A now before the newest end gives 0 as
// well. Repeated offsets count once, so five rows give 3, and the 50 hours from -49 to 0 are
// capped at 39, the length of the filter's window.
INSTANTIATE_TEST_SUITE_P(
    Hours, ValidHoursTest,
    testing::Values(ValidHoursCase{"EighteenHoursOld", {-2, -1, 0}, DateTime(2024, 2, 1, 4, 59, 59), 3},
                    ValidHoursCase{"NineteenHoursOld", {-2, -1, 0}, DateTime(2024, 2, 1, 5, 0, 0), 0},
                    ValidHoursCase{"NowBeforeTheNewest", {-2, -1, 0}, DateTime(2024, 1, 31, 9, 59, 59), 0},
                    ValidHoursCase{"AtTheNewest", {-1, 0}, intervalEnd, 2},
                    ValidHoursCase{"RepeatedHoursCountOnce", {-2, -1, -2, -1, 0}, intervalEnd, 3},
                    ValidHoursCase{"NeverAboveThirtyNine", hourRange(-49, 0), intervalEnd, 39},
                    ValidHoursCase{"NoEntries", {}, intervalEnd, 0}),
    [](const auto& info) { return info.param.name; });

}  // namespace

}  // namespace IntervalAveragerTestFile
