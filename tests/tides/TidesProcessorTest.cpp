/*
 * Feeds a TidesProcessor one solution per second and checks the record each epoch returns, the
 * events it raises or clears, the rows it writes to the database and the lines it traces. Most
 * tests follow one timeline: the first epoch at 10:00:01 starts a hold-off of 900 s, sampling
 * begins at 10:15:01, and the first interval with samples ends at 10:20:00. With the usual
 * settings a height of 45.5 m less the separation of 40 m gives a mean of 5.5, and less the
 * reference height of 2.0 a geoid tide of 3.5. Short boundary cases are rows of a table, each a
 * function working on a fresh fixture.
 */
#include "tides/TidesProcessor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "geoid/EGMGeoid.h"
#include "geoid/GeoidGridFile.h"
#include "tides/TidesProcessorFixture.h"

namespace TidesProcessorTestFile {

namespace {

using Halvorn::Core::DateTime;
using Halvorn::Core::GPSTime;
using Halvorn::Encoders::TideInformation;
using Halvorn::Encoders::TidesInitialInformation;
using testing::ElementsAre;
using testing::HasSubstr;
using Trelmar::Tides::TidesProcessor;
using namespace Trelmar::Tides::Testing;

using TidesProcessorTest = TidesProcessorFixture;

// Stored means for 2024-01-29 19:00 to 2024-01-31 10:00, hold-off from 10:00:01, the first interval end with
// samples at 10:20:00.
TEST_F(TidesProcessorTest, HoldOffThenTheFirstIntervalWithTidesAndRows) {
    // Has to come before the processor is created and configured, so that the means are in the
    // file when it loads them.
    storeFortyHours();
    createConfigured();

    TideInformation record = at(utc(10, 0, 1));
    EXPECT_EQ(record.getStatus(), "Countdown");
    EXPECT_EQ(record.getHoldOffRemaining(), 900);
    EXPECT_TRUE(active(703));
    EXPECT_FALSE(active(701));

    // This end falls inside the hold-off: it is reported and counted, but with no samples the
    // interval is not valid and no row is written.
    record = run(utc(10, 0, 2), utc(10, 10, 0));
    EXPECT_TRUE(record.isAtIntervalEnd());
    EXPECT_FALSE(record.isIntervalValid());
    EXPECT_EQ(record.getUpdateCounter(), 1u);
    EXPECT_EQ(record.getNextIntervalEnd(), utc(10, 20, 0));
    EXPECT_EQ(count("Heights"), "0\n");
    EXPECT_EQ(count("Tides"), "0\n");

    record = run(utc(10, 10, 1), utc(10, 14, 0));
    // 10:00:01 to 10:14:00 is 839 s, which leaves 61 of the 900.
    EXPECT_EQ(record.getHoldOffRemaining(), 61);
    record = run(utc(10, 14, 1), utc(10, 15, 0));
    EXPECT_EQ(record.getStatus(), "Countdown");
    EXPECT_EQ(record.getSampleCount(), 0u);
    // Exactly 900 s after the first epoch the hold-off is over, and this same epoch is already the
    // first sample.
    record = at(utc(10, 15, 1));
    EXPECT_EQ(record.getStatus(), "Complete");
    EXPECT_EQ(record.getSampleCount(), 1u);

    // A latching event clears at its 15th clear report.
    run(utc(10, 15, 2), utc(10, 15, 14));
    EXPECT_TRUE(active(703));
    // Clear reports run from 10:15:01, one per epoch, so this is the 15th.
    at(utc(10, 15, 15));
    EXPECT_FALSE(active(703));

    record = run(utc(10, 15, 16), utc(10, 20, 0));
    EXPECT_TRUE(record.isAtIntervalEnd());
    // 10:15:01 to 10:20:00, both included, are 300 epochs, 50 percent of the 600 a full interval
    // holds. That is just enough for a valid interval; the table of edge cases has the run with
    // 299.
    EXPECT_EQ(record.getSampleCount(), 300u);
    EXPECT_TRUE(record.isIntervalValid());
    EXPECT_EQ(record.getSampleCountPercent(), 50u);
    EXPECT_DOUBLE_EQ(record.getMeanHeight(), 5.5);
    EXPECT_DOUBLE_EQ(record.getMinHeight(), 5.5);
    EXPECT_DOUBLE_EQ(record.getMaxHeight(), 5.5);
    EXPECT_DOUBLE_EQ(record.getHeightSD95(), 0.0);
    EXPECT_DOUBLE_EQ(record.getGeoidTide(), 3.5);
    EXPECT_DOUBLE_EQ(record.getGeoidSeparation(), 40.0);
    // The newest 39 of the forty stored means are k = 1 to 39. They rise evenly, so their middle
    // is k = 20, which holds 5.20.
    EXPECT_NEAR(record.getDoodsonHeight(), 5.2, 1e-9);
    EXPECT_DOUBLE_EQ(record.getDraft(), 0.0);
    // Mean height less Doodson height: 5.5 - 5.2 = 0.3.
    EXPECT_NEAR(record.getMssTide(), 0.3, 1e-9);
    EXPECT_EQ(record.getUpdateCounter(), 2u);
    EXPECT_EQ(record.getIntervalTime(), utc(10, 20, 0));
    EXPECT_EQ(record.getGeoidModelName(), "USER");

    EXPECT_EQ(query("SELECT Date, Time, AvgInterval, MinHeight, MaxHeight, MeanHeight FROM Heights"),
              "31/01/2024|10:20:00|600|5.5|5.5|5.5\n");
    EXPECT_EQ(query("SELECT Date, Time, AvgInterval, GeoidTide, round(MSSTide, 9) FROM Tides"),
              "31/01/2024|10:20:00|600|3.5|0.3\n");
    // The flag stays up until the history is fetched; getTidesHistory lowers it, as the check
    // after the fetch shows.
    EXPECT_TRUE(processor->hasNewHistory());
    const auto history = processor->getTidesHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].date, "31/01/2024");
    EXPECT_EQ(history[0].time, "10:20:00");
    EXPECT_EQ(history[0].avgInterval, 600u);
    EXPECT_DOUBLE_EQ(history[0].meanHeight, 5.5);
    EXPECT_DOUBLE_EQ(history[0].minHeight, 5.5);
    EXPECT_DOUBLE_EQ(history[0].maxHeight, 5.5);
    EXPECT_DOUBLE_EQ(history[0].geoidTide, 3.5);
    ASSERT_TRUE(history[0].mssTide.has_value());
    EXPECT_NEAR(*history[0].mssTide, 0.3, 1e-9);
    EXPECT_FALSE(processor->hasNewHistory());
    EXPECT_FALSE(active(705));
    EXPECT_FALSE(active(706));
}

// An interval whose end epoch brings no sample does not close: nothing is written for it, neither its own rows nor
// the previous interval's statistics under its time. The next interval is written with its own.
TEST_F(TidesProcessorTest, AnIntervalWhoseClosureWasMissedWritesNoRows) {
    createConfigured();
    run(utc(10, 0, 1), utc(10, 20, 0));
    // One metre higher than the interval before, so statistics carried over from 10:20:00 would
    // show as 5.5 instead of 6.5.
    run(utc(10, 20, 1), utc(10, 29, 59), {.height = 46.5});
    // The epoch arrives on time but its solution is still settling, so it gives no sample. The
    // record reports the interval end all the same, but without a valid interval.
    const TideInformation missed = at(utc(10, 30, 0), {.height = 46.5, .good = false});
    EXPECT_TRUE(missed.isAtIntervalEnd());
    EXPECT_FALSE(missed.isIntervalValid());
    EXPECT_EQ(query("SELECT Time, MeanHeight FROM Heights"), "10:20:00|5.5\n");
    EXPECT_EQ(query("SELECT Time, GeoidTide FROM Tides"), "10:20:00|3.5\n");

    const TideInformation next = run(utc(10, 30, 1), utc(10, 40, 0), {.height = 46.5});
    EXPECT_TRUE(next.isIntervalValid());
    EXPECT_DOUBLE_EQ(next.getMeanHeight(), 6.5);
    EXPECT_EQ(query("SELECT Time, MeanHeight FROM Heights"), "10:20:00|5.5\n10:40:00|6.5\n");
    EXPECT_EQ(query("SELECT Time, GeoidTide FROM Tides"), "10:20:00|3.5\n10:40:00|4.5\n");
    std::vector<std::string> history;
    for (const TidesInitialInformation& row : processor->getTidesHistory()) {
        history.push_back(row.time + " " + std::to_string(row.meanHeight));
    }
    EXPECT_THAT(history, ElementsAre("10:20:00 5.500000", "10:40:00 6.500000"));
}

// Each row runs its own epochs from a fresh processor. From 10:00:01 the hold-off ends at 10:15:01.
struct EdgeCase {
    std::string name;
    friend void PrintTo(const EdgeCase& c, std::ostream* out) { *out << c.name; }
    // Gets the fixture itself and does the whole test on it, creation of the processor included,
    // so that a case can prepare the database first.
    std::function<void(TidesProcessorFixture&)> check;
};

class EdgeCases : public TidesProcessorFixture, public testing::WithParamInterface<EdgeCase> {};

TEST_P(EdgeCases, Hold) { GetParam().check(*this); }

// Stored means whose newest is `age` seconds before the first epoch, and one stored history row.
void firstUpdateWithStoredMeansAged(TidesProcessorFixture& t, std::int64_t age, bool kept) {
    const DateTime first = utc(10, 0, 0);
    // Places hour k = 39, the newest mean, exactly age seconds before the first epoch, and the
    // others at hourly steps before it.
    t.storeHours(hourRange(0, 39), shifted(hoursAfter(first, -39), -age));
    {
        Trelmar::Tides::TidesLogger logger;
        ASSERT_TRUE(logger.open(t.file, 0, 744));
        logger.insertHeights({"30/01/2024", "12:00:00", 600, 5.0, 5.0, 5.0, 0.0, std::nullopt});
    }
    t.createConfigured();
    t.at(first);
    // The means and the history share one fate: when the newest mean is too old, the first update
    // empties Heights as well as Doodson. The limit of 64800 s is 18 hours, and a mean of exactly
    // that age is kept.
    EXPECT_EQ(t.count("Doodson"), kept ? "40\n" : "0\n");
    EXPECT_EQ(t.count("Heights"), kept ? "1\n" : "0\n");
    EXPECT_EQ(t.processor->hourlyMeanCount(), kept ? 40u : 0u);
}

// Through the hold-off from 10:00:01 to "Complete" at 10:15:01, then a gap.
void gapAfterHoldOff(TidesProcessorFixture& t, int gap, bool newHoldOff) {
    t.createConfigured();
    // Runs on past 10:15:15, where event 703 clears, so that finding it active after the gap can
    // only come from a new hold-off.
    t.run(utc(10, 0, 1), utc(10, 15, 30));
    // A gap of 60 s leads to 10:16:30 and sampling goes on; with 61 s, at 10:16:31, the full 900 s
    // start again.
    const TideInformation record = t.at(shifted(utc(10, 15, 30), gap));
    EXPECT_EQ(record.getStatus(), newHoldOff ? "Countdown" : "Complete");
    EXPECT_EQ(t.active(703), newHoldOff);
    EXPECT_EQ(record.getHoldOffRemaining(), newHoldOff ? 900 : 0);
}

void heightSD(TidesProcessorFixture& t, double sd, bool sampled) {
    t.createConfigured();
    // Leaves one sample behind, so the epoch under test makes the count 2 if it is taken and
    // leaves it at 1 if not.
    t.run(utc(10, 0, 1), utc(10, 15, 1));
    const TideInformation record = t.at(utc(10, 15, 2), {.heightSD = sd});
    EXPECT_EQ(record.getSampleCount(), sampled ? 2u : 1u);
    EXPECT_EQ(record.isHeightSDTooHigh(), !sampled);
    EXPECT_EQ(t.active(704), !sampled);
}

// An interval that does not divide the hour examines no hour end after the first: hourly means stop.
void hourlyMeansWithInterval(TidesProcessorFixture& t, std::int64_t interval, const std::string& stored) {
    t.createConfigured(interval);
    // Goes just past 12:00:00 to take in two full hours, 11:00 and 12:00. No means are stored
    // beforehand, so the table holds only what this run produced.
    t.run(utc(10, 0, 1), utc(12, 0, 30));
    EXPECT_EQ(t.query("SELECT CentreTime FROM Doodson ORDER BY CentreTime"), stored);
}

INSTANTIATE_TEST_SUITE_P(
    Processor, EdgeCases,
    testing::Values(
        EdgeCase{"TooFewSamplesRaise705AndGiveNoValidInterval",
                 [](TidesProcessorFixture& t) {
                     t.createConfigured();
                     // Starting one second later than usual moves the first sample to 10:15:02.
                     // That leaves 299 samples at 10:20:00, one short of half the interval; the
                     // percentage is then reported as 0, not as 49.
                     const TideInformation record = t.run(utc(10, 0, 2), utc(10, 20, 0));
                     EXPECT_EQ(record.getSampleCount(), 299u);
                     EXPECT_FALSE(record.isIntervalValid());
                     EXPECT_EQ(record.getSampleCountPercent(), 0u);
                     EXPECT_TRUE(t.active(705));
                 }},
        EdgeCase{"MissedIntervalEndResetsAndTheNextEpochStartsOver",
                 [](TidesProcessorFixture& t) {
                     t.createConfigured();
                     t.run(utc(10, 0, 1), utc(10, 19, 59));
                     // The epoch of 10:20:00 itself never comes. The first one after it drops the
                     // samples and waits; only the next begins a new hold-off, with 10:30:00 as
                     // the interval end.
                     TideInformation record = t.at(utc(10, 20, 1));
                     EXPECT_EQ(record.getStatus(), "Waiting PPP");
                     EXPECT_EQ(record.getSampleCount(), 0u);
                     record = t.at(utc(10, 20, 2));
                     EXPECT_EQ(record.getStatus(), "Countdown");
                     EXPECT_EQ(record.getHoldOffRemaining(), 900);
                     EXPECT_EQ(record.getNextIntervalEnd(), utc(10, 30, 0));
                 }},
        EdgeCase{"FirstUpdateAfterConstructionRaisesNo701",
                 [](TidesProcessorFixture& t) {
                     t.createConfigured();
                     // The unusable first epoch makes the later change to usable solutions part of
                     // a fresh start, which must not be reported as event 701.
                     t.at(utc(10, 0, 1), {.good = false});
                     t.run(utc(10, 0, 2), utc(10, 0, 20));
                     EXPECT_FALSE(t.active(701));
                 }},
        EdgeCase{"FirstUpdateAfterResetRaises701",
                 [](TidesProcessorFixture& t) {
                     t.createConfigured();
                     t.run(utc(10, 0, 1), utc(10, 0, 20));
                     // Unlike a new processor, one that is reset while running reports 701 at its
                     // next update.
                     t.processor->reset();
                     t.at(utc(10, 0, 21));
                     EXPECT_TRUE(t.active(701));
                 }},
        EdgeCase{"StoredMeansExactly64800SecondsOldSurvive",
                 [](TidesProcessorFixture& t) { firstUpdateWithStoredMeansAged(t, 64800, true); }},
        EdgeCase{"StoredMeans64801SecondsOldAreDiscardedWithTheHistory",
                 [](TidesProcessorFixture& t) { firstUpdateWithStoredMeansAged(t, 64801, false); }},
        EdgeCase{"GapOf60SecondsContinues", [](TidesProcessorFixture& t) { gapAfterHoldOff(t, 60, false); }},
        EdgeCase{"GapOf61SecondsStartsANewHoldOff", [](TidesProcessorFixture& t) { gapAfterHoldOff(t, 61, true); }},
        EdgeCase{"HeightSDOfExactlyTheLimitIsSampled", [](TidesProcessorFixture& t) { heightSD(t, 0.2, true); }},
        EdgeCase{"HeightSDAboveTheLimitRaises704AndIsNotSampled",
                 [](TidesProcessorFixture& t) { heightSD(t, 0.2000001, false); }},
        EdgeCase{"RowsAtMostEveryTenMinutes",
                 [](TidesProcessorFixture& t) {
                     t.createConfigured(60);
                     t.run(utc(10, 0, 1), utc(10, 36, 0));
                     // Intervals close every minute, the first with samples at 10:16:00, but a row
                     // is written only when 600 s have passed since the last one.
                     EXPECT_EQ(t.query("SELECT Time FROM Heights"), "10:16:00\n10:26:00\n10:36:00\n");
                     EXPECT_EQ(t.query("SELECT Time FROM Tides"), "10:16:00\n10:26:00\n10:36:00\n");
                 }},
        EdgeCase{"ARowOfMeanZeroIsNotStoredButCountsAsWritten",
                 [](TidesProcessorFixture& t) {
                     t.createConfigured(300);
                     // A height of 40.0 less the separation of 40 gives a mean of exactly 0 at
                     // 10:20:00. That row is left out but still starts the ten minutes, so the
                     // valid interval at 10:25:00 writes nothing and the next row is that of
                     // 10:30:00.
                     t.run(utc(10, 0, 1), utc(10, 20, 0), {.height = 40.0});
                     t.run(utc(10, 20, 1), utc(10, 30, 0));
                     EXPECT_EQ(t.query("SELECT Time FROM Heights"), "10:30:00\n");
                 }},
        EdgeCase{"NoMSSTideUntil39HourlyMeans",
                 [](TidesProcessorFixture& t) {
                     // Hours 2 to 39 are 38 means, one short of what the Doodson height needs.
                     // Tides rows are written meanwhile with a NULL MSSTide.
                     t.storeHours(hourRange(2, 39));
                     t.createConfigured();
                     EXPECT_FALSE(t.run(utc(10, 0, 1), utc(10, 50, 0)).hasDoodsonHeight());
                     // The 11:00 hour is the 39th.
                     EXPECT_TRUE(t.run(utc(10, 50, 1), utc(11, 0, 0)).hasDoodsonHeight());
                     EXPECT_EQ(t.query("SELECT Time, MSSTide IS NULL FROM Tides"),
                               "10:20:00|1\n10:30:00|1\n10:40:00|1\n10:50:00|1\n11:00:00|0\n");
                 }},
        EdgeCase{"CounterRestartsAtOne",
                 [](TidesProcessorFixture&) {
                     EXPECT_EQ(TidesProcessor::nextUpdateCounter(999999998), 999999999u);
                     // The counter has at most nine digits and goes back to 1, so 0 does not come
                     // up again after the wrap.
                     EXPECT_EQ(TidesProcessor::nextUpdateCounter(999999999), 1u);
                 }},
        EdgeCase{"UnchangedSettingsKeepTheRunningInterval",
                 [](TidesProcessorFixture& t) {
                     t.createConfigured();
                     t.run(utc(10, 0, 1), utc(10, 16, 0));
                     t.processor->configure(4, "Antenna", 2.0, 600, 40.0);
                     // 10:15:01 to 10:16:01 are 61 samples; had configure restarted the interval,
                     // the count would be lower.
                     EXPECT_EQ(t.at(utc(10, 16, 1)).getSampleCount(), 61u);
                     t.create();
                     // The same check with no separation given: two absent values must also
                     // compare as unchanged.
                     t.processor->configure(3, "Antenna", 2.0, 600, std::nullopt);
                     t.run(utc(11, 0, 1), utc(11, 16, 0));
                     t.processor->configure(3, "Antenna", 2.0, 600, std::nullopt);
                     EXPECT_EQ(t.at(utc(11, 16, 1)).getSampleCount(), 61u);
                 }},
        EdgeCase{"AnIntervalOf420StopsTheHourlyMeansAfterTheFirstHour",
                 [](TidesProcessorFixture& t) { hourlyMeansWithInterval(t, 420, "2024-01-31 11:00:00\n"); }},
        EdgeCase{"AnIntervalOf600KeepsTheHourlyMeans",
                 [](TidesProcessorFixture& t) {
                     hourlyMeansWithInterval(t, 600, "2024-01-31 11:00:00\n2024-01-31 12:00:00\n");
                 }},
        EdgeCase{"AModelWithoutGridGivesEllipsoidalHeights",
                 [](TidesProcessorFixture& t) {
                     // No grid was added to the manager and no separation is given, so the
                     // separation falls back to 0 and the mean is the solution's own height of
                     // 45.5.
                     t.create();
                     t.processor->configure(1, "Antenna", 2.0, 600, std::nullopt);
                     const TideInformation record = t.run(utc(10, 0, 1), utc(10, 20, 0));
                     EXPECT_DOUBLE_EQ(record.getGeoidSeparation(), 0.0);
                     EXPECT_DOUBLE_EQ(record.getMeanHeight(), 45.5);
                 }}),
    [](const auto& info) { return info.param.name; });

TEST(IntervalEndTime, IsTheNextMultipleOfTheIntervalFromUTCMidnight) {
    // The method takes GPS time and returns UTC; the cases are written in UTC on both sides and
    // converted here.
    const auto end = [](const DateTime& time, std::uint32_t interval, bool leap = false) {
        return TidesProcessor::intervalEndTime(gpsTimeOf(time), interval, leapSeconds, leap);
    };
    // 10:00:01 is 36001 s after midnight, and the next multiple of 600 is 36600, or 10:10:00.
    EXPECT_EQ(end(utc(10, 0, 1), 600), utc(10, 10, 0));
    // A time that lies on a multiple is its own interval end, not the start of a wait for the
    // next.
    EXPECT_EQ(end(utc(10, 10, 0), 600), utc(10, 10, 0));
    EXPECT_EQ(end(utc(10, 0, 1), 3600), utc(11, 0, 0));
    EXPECT_EQ(end(utc(23, 59, 30), 600), DateTime(2024, 2, 1, 0, 0, 0));
    // The end of the GPS week: the seconds of week run over into the next week.
    const DateTime saturday(2024, 2, 3, 23, 59, 30);
    // With GPS 18 s ahead of UTC, the time is second 604788 of the GPS week and the end is 604818,
    // past the 604800 a week has.
    EXPECT_EQ(end(saturday, 600), DateTime(2024, 2, 4, 0, 0, 0));
    // With the leap flag, midnight is the inserted second of the day before.
    DateTime leap(2024, 1, 31, 23, 59, 0);
    leap.second = 60;
    // From 23:55:01 the end would be 24:00:00; on a day with an inserted second that instant is
    // written 23:59:60.
    EXPECT_EQ(end(utc(23, 55, 1), 600, true), leap);
}

// The stored means go into an hourly averager that holds none: a changed setting does not append them again.
// The running interval keeps its end, so the 10:20:00 end closes with the new reference height.
TEST_F(TidesProcessorTest, ChangedSettingsKeepFortyHourlyMeansAndTheRunningInterval) {
    storeFortyHours();
    createConfigured();
    run(utc(10, 0, 1), utc(10, 15, 0));
    // Changes the reference height alone, one second before sampling starts, so all samples of the
    // interval fall under the new setting.
    processor->configure(4, "Antenna", 2.5, 600, 40.0);
    EXPECT_EQ(processor->hourlyMeanCount(), 40u);
    const TideInformation record = run(utc(10, 15, 1), utc(10, 20, 0));
    EXPECT_TRUE(record.isIntervalValid());
    // 5.5 - 2.5 = 3.0. The MSS tide below stays at 0.3 because the reference height does not enter
    // it.
    EXPECT_DOUBLE_EQ(record.getGeoidTide(), 3.0);
    EXPECT_NEAR(record.getMssTide(), 0.3, 1e-9);
}

TEST_F(TidesProcessorTest, AnIntervalOfZeroOrBelowIsRefusedAndTheSettingsStay) {
    createConfigured();
    for (const std::int64_t interval : {0LL, -600LL}) {
        try {
            // All values but the model differ from the running ones, so settings taken over before
            // the refusal would show in the record checked below.
            processor->configure(4, "Bow", 3.0, interval, 41.0);
            ADD_FAILURE() << interval;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), "Invalid averaging interval: " + std::to_string(interval));
        }
    }
    EXPECT_TRUE(processor->isConfigured());
    const TideInformation record = at(utc(10, 0, 1));
    EXPECT_EQ(record.getAveragingInterval(), 600u);
    EXPECT_DOUBLE_EQ(record.getReferenceHeight(), 2.0);
    EXPECT_DOUBLE_EQ(record.getGeoidSeparation(), 40.0);
    EXPECT_EQ(record.getNextIntervalEnd(), utc(10, 10, 0));
}

// Another program's trigger refuses every Heights insert: the epoch goes on, one trace line says why.
TEST_F(TidesProcessorTest, ARefusedInsertIsTracedAndTheEpochsGoOn) {
    createConfigured();
    // Comes after the configuration because SQLite can put a trigger only on a table that exists,
    // and the processor's logger creates Heights.
    query("CREATE TRIGGER refuse BEFORE INSERT ON Heights BEGIN SELECT RAISE(ABORT, 'disk quota'); END;");
    run(utc(10, 0, 1), utc(10, 19, 59));
    TideInformation record;
    EXPECT_NO_THROW(record = at(utc(10, 20, 0)));
    EXPECT_TRUE(record.isIntervalValid());
    EXPECT_EQ(count("Heights"), "0\n");
    // The two tables are written independently: the refused Heights row does not cost the Tides
    // row of the same interval.
    EXPECT_EQ(count("Tides"), "1\n");
    const auto lines = traceLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("disk quota"));
    record = at(utc(10, 20, 1));
    // The interval closed normally in spite of the error, so this epoch is the first sample of the
    // next.
    EXPECT_EQ(record.getSampleCount(), 1u);
    EXPECT_EQ(record.getNextIntervalEnd(), utc(10, 30, 0));
}

TEST_F(TidesProcessorTest, AFileThatIsNoDatabaseLeavesTidesWithoutStorage) {
    const std::string text(100, 'x');
    std::ofstream(file) << text;
    createConfigured();
    // Without a usable database the tides are still computed; only the history stays empty.
    const TideInformation record = run(utc(10, 0, 1), utc(10, 20, 0));
    EXPECT_TRUE(record.isIntervalValid());
    EXPECT_DOUBLE_EQ(record.getGeoidTide(), 3.5);
    EXPECT_TRUE(processor->getTidesHistory().empty());
    std::ifstream in(file);
    // The foreign file must be left byte for byte as it was, neither overwritten nor turned into a
    // database.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    const auto lines = traceLines();
    // One line for the whole run, although it goes through twenty minutes of epochs and an
    // interval end that would have written rows.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("Could not open the tides database"));
}

TEST_F(TidesProcessorTest, ASolutionWithoutValidUTCTimeLeavesTheRecordAsItWas) {
    createConfigured();
    const TideInformation before = run(utc(10, 0, 1), utc(10, 0, 30));
    Trelmar::GNSSData::SolutionInformation solution(1);
    solution.setGood();
    // Sets the GPS time alone, so the solution has a time but no valid UTC time.
    solution.setSolutionTime(gpsTimeOf(utc(10, 0, 31)));
    ASSERT_FALSE(solution.getUTCTime().valid);
    TideInformation after;
    // Calls update directly, since the fixture's helper would supply a solution with UTC.
    ASSERT_NO_THROW(after = processor->update(solution));
    EXPECT_EQ(after.getUTCTime(), before.getUTCTime());
    EXPECT_EQ(after.getHoldOffRemaining(), before.getHoldOffRemaining());
    // The ignored solution has not disturbed the hold-off: 30 s after 10:00:01, 870 of the 900 s
    // remain.
    EXPECT_EQ(at(utc(10, 0, 31)).getHoldOffRemaining(), 870);
}

// Replaying an older recording: the wall clock is far ahead of the solutions' time.
TEST_F(TidesProcessorTest, AWallClockADayAheadHoldsNoRowBack) {
    Halvorn::Core::ScopedClock clock(
        [] { return std::chrono::system_clock::from_time_t(1706781600); });  // 2024-02-01 10:00:00
    // The ten minutes between rows have to be measured on the solutions' time; a comparison with
    // the wall clock, a day ahead here, could suppress the row.
    createConfigured();
    run(utc(10, 0, 1), utc(10, 20, 0));
    EXPECT_EQ(query("SELECT Date, Time FROM Heights"), "31/01/2024|10:20:00\n");
    EXPECT_EQ(query("SELECT Date, Time FROM Tides"), "31/01/2024|10:20:00\n");
}

struct GeoidTraceCase {
    std::string name;
    friend void PrintTo(const GeoidTraceCase& c, std::ostream* out) { *out << c.name; }
    // Empty when the configuration gives no separation; together with gridAdded it decides whether
    // a line is expected, which is the case only when both are missing.
    std::optional<double> separation;
    bool gridAdded;
    bool traced;
};

class GeoidTrace : public TidesProcessorFixture, public testing::WithParamInterface<GeoidTraceCase> {};

TEST_P(GeoidTrace, AMissingGridIsTracedOncePerConfiguration) {
    if (GetParam().gridAdded) {
        // A 2.5' grid over 10-11 N, 20-21 E, its header listed as accepted.
        const GeoidGridFile::Header header{6000, 6600, 12000, 12600, 25, 25, 1};
        const std::vector<std::int16_t> values(25 * 25, 1000);
        // The checksum list has to be in place before the grid is loaded below.
        GeoidGridFile::writeChecksums(directory.path(),
                                      {GeoidGridFile::write(directory.path() / "g.egm08", header, values)});
        auto grid = std::make_unique<Halvorn::GeophysicalModel::EGMGeoid>();
        ASSERT_TRUE(grid->load(directory.path() / "g.egm08", 1));
        geoids.add(std::move(grid));
    }
    // The processor comes after the grid, so the manager already holds it when the model is
    // configured.
    create();
    processor->configure(1, "Antenna", 2.0, 600, GetParam().separation);
    // Thirty epochs with the model missing, yet a single line is expected: the trace belongs to
    // the configuration, not to the epoch.
    run(utc(10, 0, 1), utc(10, 0, 30));
    const auto lines = traceLines();
    if (GetParam().traced) {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], HasSubstr("EGM08"));
        EXPECT_THAT(lines[0], HasSubstr("Resources/geoid.crc"));
    } else {
        EXPECT_TRUE(lines.empty());
    }
    // Event 708 stays inactive in all three cases, also with the grid loaded, although that grid
    // does not cover the position at 51.5 N.
    EXPECT_FALSE(active(708));
}

INSTANTIATE_TEST_SUITE_P(Configurations, GeoidTrace,
                         testing::Values(GeoidTraceCase{"NoGridNoSeparation", std::nullopt, false, true},
                                         GeoidTraceCase{"WithASeparation", 40.0, false, false},
                                         GeoidTraceCase{"WithTheGrid", std::nullopt, true, false}),
                         [](const auto& info) { return info.param.name; });

// Rows of both tables with the same date and time become one; the others keep their place.
TEST_F(TidesProcessorTest, HistoryMergesHeightsAndTidesByCalendarTime) {
    {
        Trelmar::Tides::TidesLogger logger;
        ASSERT_TRUE(logger.open(file, 0, 744));
        logger.insertHeights({"31/01/2024", "10:20:00", 600, 5.0, 6.0, 5.5, 0.0, std::nullopt});
        // The latest row by calendar, though its date as text and its time of day both sort first;
        // it shows that the merge orders by date and time together.
        logger.insertHeights({"01/02/2024", "09:00:00", 600, 4.0, 4.5, 4.25, 0.0, std::nullopt});
        logger.insertTides({"31/01/2024", "09:50:00", 300, 0.0, 0.0, 0.0, 1.5, std::nullopt});
        // Shares its date and time with a Heights row but has another interval, 900 instead of
        // 600. The merged row takes the interval and tides from here and the three heights from
        // Heights.
        logger.insertTides({"31/01/2024", "10:20:00", 900, 0.0, 0.0, 0.0, 3.5, 0.25});
    }
    // No configure follows: the stored history can be read before there are any settings.
    create();
    const auto history = processor->getTidesHistory();
    EXPECT_THAT(history, ElementsAre(TidesInitialInformation{"31/01/2024", "09:50:00", 300, 0, 0, 0, 1.5, {}},
                                     TidesInitialInformation{"31/01/2024", "10:20:00", 900, 5.0, 6.0, 5.5, 3.5, 0.25},
                                     TidesInitialInformation{"01/02/2024", "09:00:00", 600, 4.0, 4.5, 4.25, 0, {}}));
}

}  // namespace

}  // namespace TidesProcessorTestFile
