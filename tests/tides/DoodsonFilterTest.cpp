/*
 * Checks the 39-hour Doodson filter against hourly means whose filtered value is known beforehand,
 * and the bookkeeping around its results. hourlyAverager turns a list of hour offsets into an
 * IntervalAverager, keeping order and repeats, so a list can also describe a gap, a reload or a
 * stray hour. The fixture's filter then reads that averager: filterValue returns the number alone,
 * with 0.0 for no value, while compute also stores a result and reports the not-enough-input
 * event. A nonzero counter computes once until it changes, so tests pass 0 where a repeat must
 * compute again.
 */
#include "tides/DoodsonFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/TemporaryDirectory.h"
#include "tides/TidesTestSupport.h"

namespace DoodsonFilterTestFile {

namespace {

using Halvorn::Core::DateTime;
using Halvorn::Events::EventLogger;
using Trelmar::Tides::DoodsonFilter;
using Trelmar::Tides::IntervalAverager;
using namespace Trelmar::Tides::Testing;

// Hour 0 of every window below.
const DateTime firstHour(2024, 1, 29, 19, 0, 0);

// A straight line passes through symmetric weights unchanged, so the filtered value is the mean at
// the window's centre: slots 0 to 38 give 5.00 + 0.01 * 19 = 5.19.
double linear(int hour) { return 5.00 + 0.01 * hour; }

// The hours are offsets from firstHour and may be negative; mean receives the same offset, so a
// height tells which hour it came from.
IntervalAverager hourlyAverager(const std::vector<int>& hours, double (*mean)(int) = linear) {
    IntervalAverager averager;
    averager.loadHourlyMeans(3600, hourlyMeans(firstHour, hours, mean));
    return averager;
}

class DoodsonFilterTest : public testing::Test {
protected:
    void SetUp() override {
        events.open(directory.path() / "Events.db", 0, 0, 0);
        events.setTime(DateTime(2024, 1, 31, 10, 0, 0));
    }

    // Looks the event up in the logger's active list, so an event that was raised and has since
    // cleared gives false.
    bool raised(int id) {
        const auto active = events.getEvents(0, true);
        return std::any_of(active.begin(), active.end(), [id](const auto& event) { return event.getEventID() == id; });
    }

    // The order of these members matters: filter is constructed from events, and destruction in
    // reverse order ends the filter before the logger it reports to.
    TemporaryDirectory directory;
    EventLogger events;
    DoodsonFilter filter{events};
};

struct WindowCase {
    std::string name;
    friend void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.name; }
    // A plain function pointer, so a case can name a function or give a lambda that captures
    // nothing.
    double (*mean)(int);
    double expected;
};

class FilterWindowTest : public DoodsonFilterTest, public testing::WithParamInterface<WindowCase> {};

// 39 contiguous hourly means at whole hours.
TEST_P(FilterWindowTest, FiltersThirtyNineContiguousHours) {
    const IntervalAverager averager = hourlyAverager(hourRange(0, 38), GetParam().mean);
    EXPECT_NEAR(filter.filterValue(averager), GetParam().expected, 1e-12);
}

// A mean level of 10 with a 12.42-hour wave of amplitude 1.5. The filter damps this wave without
// removing it: about 0.00076 of the 1.5 remains in the expected value.
double tide(int hour) { return 10.0 + 1.5 * std::cos(2 * std::numbers::pi * hour / 12.4206012 + 0.3); }
// Adds a wave of exactly 12 hours; the expected value stays that of tide() alone, to within 1e-12.
double tideWithSolarHalfDay(int hour) { return tide(hour) + 0.5 * std::cos(2 * std::numbers::pi * hour / 12 + 1.0); }

INSTANTIATE_TEST_SUITE_P(Means, FilterWindowTest,
                         testing::Values(WindowCase{"Linear", linear, 5.19},
                                         WindowCase{"LunarHalfDay", tide, 10.000764570479252},
                                         // The 12-hour constituent is removed entirely.
                                         WindowCase{"SolarHalfDayRemoved", tideWithSolarHalfDay, 10.000764570479252},
                                         WindowCase{"Constant", [](int) { return 7.25; }, 7.25}),
                         [](const auto& info) { return info.param.name; });

// Symmetry is what keeps a linear trend centred. Slot i is compared with slot 38 - i, so slot 0
// pairs with 38, and slot 19 with itself.
TEST_F(DoodsonFilterTest, WeightsAreSymmetricAndSumToThirty) {
    int sum = 0;
    for (std::size_t i = 0; i < DoodsonFilter::weights.size(); ++i) {
        EXPECT_EQ(DoodsonFilter::weights[i], DoodsonFilter::weights[38 - i]) << i;
        sum += DoodsonFilter::weights[i];
    }
    // The sum is also the divisor: a constant 7.25 gives a weighted sum of 217.5, and 217.5 / 30
    // is 7.25 again.
    EXPECT_EQ(sum, 30);
    EXPECT_EQ(DoodsonFilter::weights[19], 0);
}

struct GapCase {
    std::string name;
    friend void PrintTo(const GapCase& c, std::ostream* out) { *out << c.name; }
    std::vector<int> hours;
    double expected;  // 0: no value
};

class FilterGapTest : public DoodsonFilterTest, public testing::WithParamInterface<GapCase> {};

// Every weight multiplies the mean of the hour it stands for (means 5.00 + 0.01 i at window slot i).
TEST_P(FilterGapTest, WeightsOnlyTheHourEachSlotStandsFor) {
    const IntervalAverager averager = hourlyAverager(GetParam().hours);
    EXPECT_NEAR(filter.filterValue(averager), GetParam().expected, 1e-12);
    // An expected 0.0 stands for a window without a value, for which compute must return false.
    // Counter 0 keeps the repeat check out of the result.
    EXPECT_EQ(filter.compute(averager, 0), GetParam().expected != 0.0);
}

// Joins the parts in the order given, without sorting or removing repeats, because the cases
// depend on hours that are out of turn or loaded twice.
std::vector<int> concatenated(const std::vector<std::vector<int>>& parts) {
    std::vector<int> hours;
    for (const auto& part : parts) hours.insert(hours.end(), part.begin(), part.end());
    return hours;
}

INSTANTIATE_TEST_SUITE_P(
    Hours, FilterGapTest,
    testing::Values(
        // One hour before the window, then the window without slot 1 (weight 0).
        GapCase{"MissingHourOfWeightZero", concatenated({{-1, 0}, hourRange(2, 38)}), 5.19},
        // Two hours before the window and no slot 2 (weight 1).
        GapCase{"MissingHourOfPositiveWeight", concatenated({hourRange(-2, 1), hourRange(3, 38)}), 0.0},
        // 40 hours loaded twice (a reload), then two new hours: the window is slots -3 ... 38 minus the first three.
        GapCase{"ReloadedHours", concatenated({hourRange(-3, 36), hourRange(-3, 36), {37, 38}}), 5.19},
        GapCase{"FirstHourOfTheWindowMissing", concatenated({{-1}, hourRange(1, 38)}), 0.0},
        // An hour of positive weight held out of turn is passed over, not taken for its neighbour.
        GapCase{"ExtraHourInside", concatenated({hourRange(0, 20), {5}, hourRange(21, 38)}), 5.19}),
    [](const auto& info) { return info.param.name; });

// 38 hours are one short of the window, which is the nearest miss.
TEST_F(DoodsonFilterTest, TooFewHoursRaiseTheEvent) {
    const IntervalAverager averager = hourlyAverager(hourRange(0, 37));
    EXPECT_FALSE(filter.compute(averager, 1));
    EXPECT_TRUE(raised(DoodsonFilter::notEnoughInputEvent));
    EXPECT_FALSE(filter.hasResults());
    EXPECT_EQ(filter.filterValue(averager), 0.0);

    // Enough hours report it clear; a latching event clears after its fifteenth report.
    const IntervalAverager enough = hourlyAverager(hourRange(0, 38));
    // Counter 0 lets all fifteen calls compute; with a repeated nonzero counter the later ones
    // would return false.
    for (int i = 0; i < 15; ++i) EXPECT_EQ(filter.compute(enough, 0), true);
    EXPECT_FALSE(raised(DoodsonFilter::notEnoughInputEvent));
}

// A second call with counter 5 adds nothing, while both calls with 0 add a result, which makes
// three in all.
TEST_F(DoodsonFilterTest, OneStepPerCounterValue) {
    const IntervalAverager averager = hourlyAverager(hourRange(0, 38));
    EXPECT_TRUE(filter.compute(averager, 5));
    EXPECT_FALSE(filter.compute(averager, 5));
    EXPECT_EQ(filter.getResults().size(), 1u);
    EXPECT_TRUE(filter.compute(averager, 0));
    EXPECT_TRUE(filter.compute(averager, 0));
    EXPECT_EQ(filter.getResults().size(), 3u);
}

TEST_F(DoodsonFilterTest, ResultsKeepTheirDraftAndRunningMeans) {
    IntervalAverager averager = hourlyAverager(hourRange(0, 38));
    ASSERT_TRUE(filter.compute(averager, 1));
    EXPECT_NEAR(filter.getValue(), 5.19, 1e-12);
    EXPECT_EQ(filter.getDraft(), 0.0);

    // Hour 39 moves the window to hours 1 to 39 with its centre at hour 20, so the value becomes
    // 5.20 and the draft is the change from 5.19, 0.01. The first result has draft 0, hence a mean
    // draft of (0 + 0.01) / 2 = 0.005.
    averager.loadHourlyMeans(3600, hourlyMeans(firstHour, {39}, linear));
    ASSERT_TRUE(filter.compute(averager, 2));
    EXPECT_NEAR(filter.getValue(), 5.20, 1e-12);
    EXPECT_NEAR(filter.getDraft(), 0.01, 1e-12);
    EXPECT_NEAR(filter.getMeanValue(), 5.195, 1e-12);
    EXPECT_NEAR(filter.getMeanDraft(), 0.005, 1e-12);
    // Centred 19 hours before the newest mean.
    EXPECT_EQ(filter.getResults().back().centreTime, hoursAfter(firstHour, 39 - 19));

    filter.clear();
    EXPECT_FALSE(filter.hasResults());
    EXPECT_EQ(filter.getValue(), 0.0);
    EXPECT_EQ(filter.getMeanValue(), 0.0);
    EXPECT_EQ(filter.getMeanDraft(), 0.0);
    // Counter 2 was the last one used, so this succeeds because clear() forgets the counter as
    // well. The draft is 0 again, as no earlier value is left to subtract.
    ASSERT_TRUE(filter.compute(averager, 2));
    EXPECT_EQ(filter.getDraft(), 0.0);
}

TEST_F(DoodsonFilterTest, AnAveragerThatKeepsNoSolutionGivesNoValue) {
    IntervalAverager averager = hourlyAverager(hourRange(0, 38));
    // The interval length stays 3600 s and the 39 entries stay held, yet configureInterval makes
    // the averager one the filter refuses; having enough entries is not sufficient.
    averager.configureInterval(3600);
    EXPECT_EQ(averager.getEntryCount(), 39u);
    EXPECT_EQ(filter.filterValue(averager), 0.0);
    EXPECT_FALSE(filter.compute(averager, 1));
}

}  // namespace

}  // namespace DoodsonFilterTestFile
