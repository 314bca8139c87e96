/*
 * Checks the tide record in three respects: the state it starts in and returns to on reset, the
 * whole-number sample percentage, and the tides derived from its heights. One helper defines the
 * cleared state, so a fresh record and a reset one are held to the same list. The times and
 * position stay out of that helper because a reset keeps them, and each test compares them itself.
 * The percentage is a stored value that has to be updated after its inputs are set, while the
 * derived tides are read straight from getters.
 */
#include "encoders/TideInformation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/Clock.h"

namespace TideInformationTestFile {

using Halvorn::Core::DateTime;
using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;
using Halvorn::Core::ScopedClock;
using Halvorn::Encoders::TideInformation;

namespace {

// Every statistic and flag that a reset clears, in the state of a fresh record.
void expectInitialState(const TideInformation& tide) {
    EXPECT_EQ(tide.getStatus(), "Waiting PPP");
    EXPECT_TRUE(tide.isGoodSolution());
    EXPECT_FALSE(tide.isIntervalValid());
    EXPECT_FALSE(tide.hasDoodsonMean());
    EXPECT_FALSE(tide.hasDoodsonHeight());
    EXPECT_FALSE(tide.isHeightSDTooHigh());
    EXPECT_FALSE(tide.isAtIntervalEnd());
    EXPECT_EQ(tide.getSolutionType(), 11u);
    EXPECT_EQ(tide.getGeoidModelName(), "");
    // These zeros are compared exactly because a cleared value involves no arithmetic. The derived
    // heights further down need a tolerance.
    for (const double value :
         {tide.getMeanHeight(), tide.getMeanSolutionHeightSD(), tide.getHeightSD95(), tide.getMinHeight(),
          tide.getMaxHeight(), tide.getDoodsonHeight(), tide.getGeoidTide(), tide.getReferenceHeight(),
          tide.getGeoidSeparation(), tide.getDraft(), tide.getDoodsonMean(), tide.getDoodsonMeanDraft()}) {
        EXPECT_EQ(value, 0.0);
    }
    EXPECT_EQ(tide.getHoldOffRemaining(), 0);
    for (const std::uint32_t value : {tide.getUpdateCounter(), tide.getSampleCount(), tide.getSampleCountPercent(),
                                      tide.getAveragingInterval(), tide.getDoodsonHours()}) {
        EXPECT_EQ(value, 0u);
    }
}

TEST(TideInformationTest, FreshRecordWaitsForPPPWithEveryStatisticZero) {
    const DateTime fixed(2024, 1, 31, 10, 0, 1);
    // The clock has to be replaced before the record is built, because the record's three times
    // are expected to equal the clock's time. 1706695201 is 2024-01-31 10:00:01 UTC, the same
    // instant as fixed.
    ScopedClock clock([] { return std::chrono::system_clock::from_time_t(1706695201); });
    const TideInformation tide;
    expectInitialState(tide);
    EXPECT_EQ(tide.getUTCTime(), fixed);
    EXPECT_EQ(tide.getNextIntervalEnd(), fixed);
    EXPECT_EQ(tide.getIntervalTime(), fixed);
    EXPECT_FALSE(tide.getSolutionTime().valid);
    EXPECT_FALSE(tide.getPosition().isValid());
}

TEST(TideInformationTest, ResetClearsTheStatisticsButKeepsTimesAndPosition) {
    TideInformation tide;
    const DateTime utc(2024, 1, 31, 12, 30, 0);
    const DateTime next(2024, 1, 31, 12, 40, 0);
    const DateTime interval(2024, 1, 31, 12, 30, 0);
    const GPSTime solution(2299, 304218.0);
    const GeodeticVector position(0.9, -0.02, 45.0);
    tide.setUTCTime(utc);
    tide.setSolutionTime(solution);
    tide.setNextIntervalEnd(next);
    tide.setIntervalTime(interval);
    tide.setIntervalStatistics(position, 25.31, 0.05, 0.10, 25.20, 25.45, 5.31, 20.0, 46.5);
    tide.setDoodsonMean(25.1, 0.02);
    tide.setDoodsonHeight(25.1, 0.05);
    tide.setSolutionType(2);
    tide.setGeoidModelName("EGM08");
    tide.setStatus("Complete");
    // The initial state has this flag true and the next one false, so both are set to the opposite
    // here. Otherwise a reset that skipped them would go unnoticed.
    tide.setGoodSolution(false);
    tide.setHeightSDTooHigh(true);
    tide.setHoldOffRemaining(12);
    tide.setUpdateCounter(57);
    tide.setSampleCount(598);
    tide.setAveragingInterval(600);
    // The interval is valid since setIntervalStatistics, so this stores 598 * 100 / 600 = 99 and
    // gives the reset a non-zero percentage to clear.
    tide.updateSampleCountPercent();
    tide.setDoodsonHours(39);
    tide.setAtIntervalEnd(true);

    tide.reset();

    expectInitialState(tide);
    EXPECT_EQ(tide.getUTCTime(), utc);
    EXPECT_EQ(tide.getSolutionTime(), solution);
    EXPECT_EQ(tide.getNextIntervalEnd(), next);
    EXPECT_EQ(tide.getIntervalTime(), interval);
    EXPECT_EQ(tide.getPosition().getFirst(), 0.9);
    EXPECT_TRUE(tide.getPosition().isValid());
}

struct PercentCase {
    std::string name;
    std::uint32_t samples;
    std::uint32_t interval;
    bool valid;
    std::uint32_t percent;
};

class SampleCountPercent : public testing::TestWithParam<PercentCase> {};

TEST_P(SampleCountPercent, IsAWholePercentageOfAValidInterval) {
    const PercentCase& c = GetParam();
    TideInformation tide;
    tide.setSampleCount(c.samples);
    tide.setAveragingInterval(c.interval);
    tide.setIntervalValid(c.valid);
    // The update comes last because it works from the count, interval and validity flag set above.
    tide.updateSampleCountPercent();
    EXPECT_EQ(tide.getSampleCountPercent(), c.percent);
}

// 599 of 600 is 99.83 percent and gives 99, so 100 means a full interval. An invalid or zero
// interval gives 0, which also avoids a division by zero. In the last case 4000000000 * 100 does
// not fit in 32 bits, so the product needs a wider type.
INSTANTIATE_TEST_SUITE_P(Cases, SampleCountPercent,
                         testing::Values(PercentCase{"HalfAndMore", 450, 600, true, 75},
                                         PercentCase{"NotValid", 450, 600, false, 0},
                                         PercentCase{"IntervalZero", 450, 0, true, 0},
                                         PercentCase{"RoundsDown", 599, 600, true, 99},
                                         PercentCase{"FullInterval", 600, 600, true, 100},
                                         PercentCase{"HugeCountDoesNotWrap", 4000000000u, 4000000000u, true, 100}),
                         [](const testing::TestParamInfo<PercentCase>& info) { return info.param.name; });

TEST(TideInformationTest, DerivedTides) {
    TideInformation tide;
    // Storing the statistics also marks the interval valid, as checked below. The values that
    // matter here are the mean height 12.34 and the reference height 20.0.
    tide.setIntervalStatistics(GeodeticVector(), 12.34, 0.0, 0.0, 0.0, 0.0, 0.0, 20.0, 0.0);
    tide.setDoodsonHeight(12.00, 0.05);
    EXPECT_NEAR(tide.getMssTide(), 0.34, 1e-12);
    // The second argument of setDoodsonHeight is added back after the subtraction: 20.0 - 12.0 +
    // 0.05 = 8.05.
    EXPECT_NEAR(tide.getAdjustedReferenceHeight(), 20.0 - 12.0 + 0.05, 1e-12);
    EXPECT_TRUE(tide.isIntervalValid());
    EXPECT_TRUE(tide.hasDoodsonHeight());
    EXPECT_FALSE(tide.hasDoodsonMean());
}

}  // namespace

}  // namespace TideInformationTestFile
