/*
 * Tests the prediction of times with poor satellite geometry over the day ahead. The predictor
 * asks a visibility source for the sky at steps of 300 s, computes the PDOP of the healthy
 * satellites and joins poor steps into outages, which it gives in UTC. Most tests replace the
 * source by a scripted sky that records the times asked for, so they can check both the outages
 * and how much was scanned. Later calls to update extend the window, do nothing or start afresh,
 * depending on the time passed and the settings. The last tests use a real almanac store.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "coordinates/Geodetic.h"
#include "core/Clock.h"
#include "core/DateTime.h"
#include "core/LeapSecondManager.h"
#include "gnssdata/AlmanacStore.h"
#include "gnssdata/DilutionOfPrecision.h"
#include "gnssdata/GNSSDataTestSupport.h"
#include "gnssdata/VisibilityPredictor.h"

namespace VisibilityPredictorTestFile {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::DateTime;
using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;
using Halvorn::Core::LeapSecondManager;
using Halvorn::Core::TimeFrame;
using namespace Trelmar::GNSSData;
using namespace std::chrono_literals;

namespace {

constexpr double degree = 3.141592653589793 / 180.0;
constexpr double day = 86400.0;
// Far enough from the end of the week for the usual windows: a day later is second 186,400 of
// 604,800. The test of the week change uses times of its own.
const GPSTime now(2300, 100000.0);
const GeodeticVector vessel =
    Halvorn::Coordinates::toGeocentric(Halvorn::Coordinates::makePosition(51.15 * degree, -114.03 * degree, 0.0));
const double mask = 5.0 * degree;

// Adds to the seconds and keeps the week number, so at(day + 600.0) is second 187,000 of week
// 2300.
GPSTime at(double secondsAfterNow) { return GPSTime(now.week, now.seconds + secondsAfterNow); }

// Expected outage times use a fixed offset of 18 s and no leap second, matching the table that
// SetUp fills. The leap second test compares text instead.
DateTime utc(const GPSTime& time) { return DateTime::fromGPSTime(time, 18.0, false); }

// A satellite at the zenith and three more at one elevation, 120 degrees apart: on the horizon PDOP is 1.633, at
// 40 degrees about 3.57, at 60 degrees about 8.9.
SatelliteList sky(double elevationDegrees, bool healthy = true) {
    SatelliteList list;
    list.add(SatelliteListEntry(SVIdentifier(1, Constellation::GPS), 0.0, 90.0 * degree, true));
    for (std::uint32_t k = 0; k < 3; ++k) {
        // With healthy false only the satellite for k = 0 is marked unhealthy. All four stay in
        // the list, but just three are left for a DOP.
        list.add(SatelliteListEntry(SVIdentifier(2 + k, Constellation::GPS), k * 120.0 * degree,
                                    elevationDegrees * degree, healthy || k != 0));
    }
    return list;
}
// The three skies lie on different sides of the PDOP limits: good is below both, between is too
// high only when several constellations are used, and poor is too high even for one.
const SatelliteList good = sky(0.0);
const SatelliteList between = sky(40.0);
const SatelliteList poor = sky(60.0);

// Answers with a scripted sky and records the times it was asked about.
class ScriptedSky : public IVisibilitySource {
public:
    // Current unless a test lists the constellation in notCurrent; the time asked about plays no
    // part.
    bool isAlmanacCurrent(std::int32_t constellation, const GPSTime&) const override {
        return !notCurrent.contains(constellation);
    }
    SatelliteList getVisibleSatellites(const GPSTime& time, const GeodeticVector&, const std::set<std::int32_t>&,
                                       double) override {
        // Each scan step leaves one entry here, so the size of the list is the number of steps
        // evaluated and its ends show the window scanned.
        asked.push_back(time);
        return script(time);
    }

    std::function<SatelliteList(const GPSTime&)> script = [](const GPSTime&) { return good; };
    std::set<std::int32_t> notCurrent;
    std::vector<GPSTime> asked;
};

// Poor geometry at the given steps after now, good elsewhere.
std::function<SatelliteList(const GPSTime&)> poorAt(std::set<double> secondsAfterNow) {
    return [steps = std::move(secondsAfterNow)](const GPSTime& time) {
        // Looks up an exact double, which works because the steps and the start are whole seconds.
        // A time that is not a step of the scan never matches and leaves the sky good.
        return steps.contains(GPSTime::secondsSince(time, now)) ? poor : good;
    };
}

class VisibilityPredictorTest : public ::testing::Test {
protected:
    // The predictor needs an offset to turn outage times into UTC. With an empty table update
    // throws, as a later test shows.
    void SetUp() override { leapSeconds.add(57754, 0.0, TimeFrame::UTC, 18.0); }

    // Members are built in the order of their declaration, so the table and the sky must stand
    // before the predictor that is given them. The predictor sees later changes to both, which is
    // what lets tests swap the script between calls.
    LeapSecondManager leapSeconds;
    ScriptedSky almanacs;
    VisibilityPredictor predictor{almanacs, leapSeconds};
};

// Checks the helper skies themselves. If their PDOP moved across a limit, the outage tests would
// fail, or pass, for the wrong reason.
TEST(VisibilityPredictorGeometry, ScriptedSkiesHaveTheirPDOP) {
    EXPECT_NEAR(computeDOP(good).getPDOP(), 1.633, 1e-3);
    EXPECT_GT(computeDOP(between).getPDOP(), 3.0);
    EXPECT_LT(computeDOP(between).getPDOP(), 4.0);
    EXPECT_GT(computeDOP(poor).getPDOP(), 4.0);
}

// One row of the threshold table: the sky shown at all steps, the constellations asked for and
// whether that makes an outage.
struct ThresholdCase {
    const char* name;
    const SatelliteList* geometry;
    std::set<std::int32_t> constellations;
    bool outage;
};

class VisibilityPredictorThreshold : public VisibilityPredictorTest,
                                     public ::testing::WithParamInterface<ThresholdCase> {};

// The same sky of PDOP about 3.57 is good enough for one constellation but an outage for two, so
// the limit gets stricter when more constellations are in use. The satellites in the list are the
// same; only the set passed to update differs.
TEST_P(VisibilityPredictorThreshold, DependsOnTheNumberOfConstellations) {
    const auto& c = GetParam();
    almanacs.script = [&c](const GPSTime&) { return *c.geometry; };
    predictor.update(now, vessel, c.constellations, mask);
    EXPECT_TRUE(predictor.isValid());
    // A day of 86,400 s in steps of 300 s has 288 intervals and so 289 steps, as both ends are
    // evaluated.
    ASSERT_EQ(almanacs.asked.size(), 289U);
    EXPECT_EQ(almanacs.asked.front(), now);
    EXPECT_EQ(almanacs.asked.back(), at(day));
    if (c.outage) {
        // With all steps poor there is one outage, which is closed at the end of the window.
        EXPECT_EQ(predictor.getOutages(), (std::vector<PredictedOutage>{{utc(now), utc(at(day))}}));
    } else {
        EXPECT_TRUE(predictor.getOutages().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, VisibilityPredictorThreshold,
                         ::testing::Values(ThresholdCase{"BetweenOneConstellation", &between, {1}, false},
                                           ThresholdCase{"BetweenTwoConstellations", &between, {1, 2}, true},
                                           ThresholdCase{"PoorOneConstellation", &poor, {3}, true},
                                           ThresholdCase{"GoodFourConstellations", &good, {1, 2, 3, 4}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The poor steps 3000, 3300 and 3600 form one outage. Its end is 3900, the first good step, and
// not 3600, the last poor one.
TEST_F(VisibilityPredictorTest, OutageEndsAtTheFirstGoodStep) {
    almanacs.script = poorAt({3000.0, 3300.0, 3600.0});
    predictor.update(now, vessel, {1}, mask);
    ASSERT_TRUE(predictor.isValid());
    EXPECT_EQ(predictor.getOutages(), (std::vector<PredictedOutage>{{utc(at(3000.0)), utc(at(3900.0))}}));
}

TEST_F(VisibilityPredictorTest, ScanReportsItsIntervalsAndEnd) {
    almanacs.script = poorAt({0.0, 600.0, 1200.0});
    // The requested end of 1201 s is not a step, so the scan stops at 1200 s and reports that as
    // its end. Steps 300 and 900 are good and split the three poor steps into three intervals.
    const OutagePrediction scan = predictor.predictDOPOutages(now, at(1201.0), 300.0, vessel, {1}, mask);
    ASSERT_TRUE(scan.valid);
    EXPECT_EQ(scan.end, at(1200.0));
    ASSERT_EQ(scan.intervals.size(), 3U);
    EXPECT_EQ(scan.intervals[0].start, now);
    EXPECT_EQ(scan.intervals[0].end, at(300.0));
    EXPECT_EQ(scan.intervals[1].start, at(600.0));
    EXPECT_EQ(scan.intervals[1].end, at(900.0));
    // Still open at the last step: closed there.
    EXPECT_EQ(scan.intervals[2].start, at(1200.0));
    EXPECT_EQ(scan.intervals[2].end, at(1200.0));
    // A step of zero would never move the scan forward, so it is refused with an exception.
    EXPECT_THROW(predictor.predictDOPOutages(now, at(1.0), 0.0, vessel, {1}, mask), std::invalid_argument);
}

// The outage is still open at the end of the first window and was closed there only for want of
// later steps. The next update must lengthen that same outage by 300 s and not add a second one
// that begins at the old end.
TEST_F(VisibilityPredictorTest, OutageOverTheEndOfAWindowContinuesInTheNext) {
    almanacs.script = [](const GPSTime& time) { return GPSTime::secondsSince(time, now) >= day - 300.0 ? poor : good; };
    predictor.update(now, vessel, {1}, mask);
    EXPECT_EQ(predictor.getOutages(), (std::vector<PredictedOutage>{{utc(at(day - 300.0)), utc(at(day))}}));

    // Clearing the recorded times makes the next check see the steps of the second update alone.
    almanacs.asked.clear();
    predictor.update(at(300.0), vessel, {1}, mask);
    // Only the previous end and the one new step are evaluated.
    EXPECT_EQ(almanacs.asked, (std::vector<GPSTime>{at(day), at(day + 300.0)}));
    EXPECT_EQ(predictor.getOutages(), (std::vector<PredictedOutage>{{utc(at(day - 300.0)), utc(at(day + 300.0))}}));
}

// The second call scans from the end of the old window to day + 900 s and finds the poor step at
// day + 600 s. The outage from 600 s to 900 s is over by the time of that call but stays in the
// list, ahead of the new one.
TEST_F(VisibilityPredictorTest, WindowsGrowAndKeepPastOutages) {
    almanacs.script = poorAt({600.0, day + 600.0});
    predictor.update(now, vessel, {1}, mask);
    predictor.update(at(900.0), vessel, {1}, mask);
    EXPECT_EQ(predictor.getOutages(), (std::vector<PredictedOutage>{{utc(at(600.0)), utc(at(900.0))},
                                                                    {utc(at(day + 600.0)), utc(at(day + 900.0))}}));
}

// Less than 300 s after the last prediction, update returns without asking for a sky. The script
// is made poor in between, so a scan made by mistake would show in the outages too.
TEST_F(VisibilityPredictorTest, CallWithinTheRecomputationIntervalChangesNothing) {
    almanacs.script = poorAt({3000.0});
    predictor.update(now, vessel, {1}, mask);
    const std::vector<PredictedOutage> before = predictor.getOutages();
    almanacs.asked.clear();
    almanacs.script = [](const GPSTime&) { return poor; };
    predictor.update(at(200.0), vessel, {1}, mask);
    predictor.update(at(299.9), vessel, {1}, mask);
    EXPECT_TRUE(almanacs.asked.empty());
    EXPECT_EQ(predictor.getOutages(), before);
}

// Settings for the second update; the first one uses constellation 1 and the common mask.
struct RestartCase {
    const char* name;
    std::set<std::int32_t> constellations;
    double mask;
};

class VisibilityPredictorRestart : public VisibilityPredictorTest, public ::testing::WithParamInterface<RestartCase> {};

// A change of mask or constellations makes the earlier prediction useless, so update drops it and
// scans the full day even though only 10 s have passed. The new window starts at the time of the
// call, not at the old start.
TEST_P(VisibilityPredictorRestart, ClearsAndScansTheWholeWindow) {
    const auto& c = GetParam();
    almanacs.script = [](const GPSTime&) { return poor; };
    predictor.update(now, vessel, {1}, mask);
    ASSERT_EQ(predictor.getOutages().size(), 1U);

    almanacs.script = [](const GPSTime&) { return good; };
    almanacs.asked.clear();
    predictor.update(at(10.0), vessel, c.constellations, c.mask);
    EXPECT_TRUE(predictor.isValid());
    EXPECT_TRUE(predictor.getOutages().empty());
    ASSERT_EQ(almanacs.asked.size(), 289U);
    EXPECT_EQ(almanacs.asked.front(), at(10.0));
}

// The smallest possible step up from the mask already counts as a change, so masks are compared
// exactly and without tolerance.
INSTANTIATE_TEST_SUITE_P(Table, VisibilityPredictorRestart,
                         ::testing::Values(RestartCase{"SmallestMaskChange", {1}, std::nextafter(mask, 1.0)},
                                           RestartCase{"OtherConstellation", {2}, mask},
                                           RestartCase{"ConstellationAdded", {1, 2}, mask}),
                         [](const auto& info) { return std::string(info.param.name); });

// Lists the constellations used, those whose almanacs are out of date, and whether a prediction is
// still expected.
struct NotValidCase {
    const char* name;
    std::set<std::int32_t> constellations;
    std::set<std::int32_t> notCurrent;
    bool valid;
};

class VisibilityPredictorCurrency : public VisibilityPredictorTest,
                                    public ::testing::WithParamInterface<NotValidCase> {};

// Constellation code 5, QZSS, may be out of date without stopping the prediction, and so may a
// constellation that is not in use. Any other one that is used and not current stops it.
TEST_P(VisibilityPredictorCurrency, EveryConstellationButQZSSNeedsCurrentAlmanacs) {
    const auto& c = GetParam();
    almanacs.notCurrent = c.notCurrent;
    predictor.update(now, vessel, c.constellations, mask);
    EXPECT_EQ(predictor.isValid(), c.valid);
    // The almanacs are checked before the scan, so without a valid prediction no sky is asked for
    // at all.
    EXPECT_EQ(almanacs.asked.empty(), !c.valid);
}

INSTANTIATE_TEST_SUITE_P(Table, VisibilityPredictorCurrency,
                         ::testing::Values(NotValidCase{"AllCurrent", {1, 2, 5}, {}, true},
                                           NotValidCase{"GPSNotCurrent", {1}, {1}, false},
                                           NotValidCase{"GLONASSNotCurrent", {1, 2}, {2}, false},
                                           NotValidCase{"QZSSExempt", {1, 5}, {5}, true},
                                           NotValidCase{"UnusedConstellationIgnored", {1}, {3}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VisibilityPredictorTest, FewerThanFourHealthySatellitesAtOneStepFailTheScan) {
    // One of the four is unhealthy at one step: too few for a DOP.
    almanacs.script = [](const GPSTime& time) { return time == at(6000.0) ? sky(0.0, false) : poor; };
    // The steps before 6000 s are poor, but the failed scan leaves no partial outage behind, and
    // it stops at the failing step.
    predictor.update(now, vessel, {1}, mask);
    EXPECT_FALSE(predictor.isValid());
    EXPECT_TRUE(predictor.getOutages().empty());
    EXPECT_EQ(almanacs.asked.back(), at(6000.0));

    // After a prediction, a failed extension keeps what was predicted.
    almanacs.script = [](const GPSTime&) { return poor; };
    // The same time as the failed call: with no prediction to keep, update scans again at once and
    // does not wait 300 s.
    predictor.update(now, vessel, {1}, mask);
    ASSERT_TRUE(predictor.isValid());
    const std::vector<PredictedOutage> before = predictor.getOutages();
    almanacs.script = [](const GPSTime&) { return SatelliteList{}; };
    // An empty sky has no DOP, so the extension fails at its first step. The prediction stays
    // valid and the window keeps its old end.
    predictor.update(at(600.0), vessel, {1}, mask);
    EXPECT_TRUE(predictor.isValid());
    EXPECT_EQ(predictor.getOutages(), before);
    // The next extension starts again where the last good window ended.
    almanacs.script = [](const GPSTime&) { return good; };
    almanacs.asked.clear();
    // The failed call did not count as an update, or this one with the same time would be skipped.
    // The sky at the old end is now good, so the outage ends right there and the list stays as it
    // was.
    predictor.update(at(600.0), vessel, {1}, mask);
    EXPECT_EQ(almanacs.asked, (std::vector<GPSTime>{at(day), at(day + 300.0), at(day + 600.0)}));
    EXPECT_EQ(predictor.getOutages(), before);
}

// The window starts 3600 s before the end of week 2300. Its steps must carry into week 2301
// instead of counting seconds beyond 604,800, or the script's comparison with nextWeek would not
// match.
TEST_F(VisibilityPredictorTest, WindowOverTheEndOfAWeekCarriesIntoTheNext) {
    const GPSTime lateInWeek(2300, 604800.0 - 3600.0);
    const GPSTime nextWeek(2301, 1800.0);  // a step of the window: 3600 s + 1800 s after
    almanacs.script = [nextWeek](const GPSTime& time) { return time == nextWeek ? poor : good; };
    predictor.update(lateInWeek, vessel, {1}, mask);
    ASSERT_TRUE(predictor.isValid());
    // A day after second 601,200 is second 687,600, which less 604,800 is second 82,800 of the
    // next week, the same as day - 3600.
    EXPECT_EQ(almanacs.asked.back(), GPSTime(2301, day - 3600.0));
    for (const GPSTime& time : almanacs.asked) {
        ASSERT_TRUE(time.valid);
        ASSERT_LT(time.seconds, 604800.0);
    }
    EXPECT_EQ(predictor.getOutages(), (std::vector<PredictedOutage>{{utc(nextWeek), utc(GPSTime(2301, 2100.0))}}));
    // Second 1800 of the week is 00:30:00 GPS time; less 18 s it reads 00:29:42 UTC.
    EXPECT_EQ(predictor.getOutages().front().start.toString(0), "2024-02-11 00:29:42");
}

TEST_F(VisibilityPredictorTest, OutageEndingOnALeapSecondReadsSecondSixty) {
    // 2016-12-31 23:59:60 UTC: the inserted second before 18 s took effect.
    const GPSTime leap(1930, 17.0);  // 2017-01-01 00:00:00 GPS + 18 s - 1 s
    // Adds the older 17 s entry beside the 18 s one from SetUp. The change from 17 to 18 is what
    // makes the chosen instant a leap second, which the next line confirms before it is relied on.
    leapSeconds.add(57204, 0.0, TimeFrame::UTC, 17.0);
    ASSERT_TRUE(leapSeconds.isLeapSecondAt(leap));
    almanacs.script = [](const GPSTime&) { return poor; };
    // The start is chosen so that the last step, a day later, is second 604,817 of week 1929,
    // which is second 17 of week 1930. All steps are poor, so the outage is closed exactly on the
    // leap second.
    predictor.update(GPSTime(1929, 604817.0 - day), vessel, {1}, mask);
    ASSERT_EQ(predictor.getOutages().size(), 1U);
    EXPECT_EQ(predictor.getOutages().front().end.toString(0), "2016-12-31 23:59:60");
}

// The scan itself works without leap seconds; only the conversion to UTC fails. As a whole scan is
// lost each time, update waits 60 s on the steady clock after a failure before it tries again.
TEST_F(VisibilityPredictorTest, EmptyLeapSecondTableChangesNothingAndIsTriedAgainOnceAMinuteUntilItIsLoaded) {
    Halvorn::Core::Clock::SteadyTime steady{};
    // The clock reads the variable by reference, so assigning to steady moves the time without any
    // real waiting.
    const Halvorn::Core::ScopedClock clock({}, [&steady] { return steady; });
    // A table of its own, as the one in the fixture is already filled by SetUp.
    LeapSecondManager table;
    VisibilityPredictor later(almanacs, table);
    almanacs.script = poorAt({3000.0});
    EXPECT_THROW(later.update(now, vessel, {1}, mask), std::runtime_error);
    EXPECT_FALSE(later.isValid());
    EXPECT_TRUE(later.getOutages().empty());
    // All 289 steps were evaluated before the exception, and still neither the valid flag nor the
    // outages changed.
    EXPECT_EQ(almanacs.asked.size(), 289U);

    // Within the minute after the failure no call scans, even once the table is loaded; the minute's end does.
    struct Call {
        std::chrono::seconds after;
        bool loaded;
        std::size_t scanned;
        bool valid;
    };
    // The wait counts from the latest failure. The first one at 0 s allows a scan at 60 s; that
    // one fails too and moves the next to 120 s. The table is filled at 61 s, which does not
    // shorten the wait.
    for (const Call& call : {Call{1s, false, 0, false}, Call{59s, false, 0, false}, Call{60s, false, 289, false},
                             Call{61s, true, 0, false}, Call{119s, true, 0, false}, Call{120s, true, 289, true}}) {
        SCOPED_TRACE(call.after.count());
        steady = Halvorn::Core::Clock::SteadyTime{} + call.after;
        if (call.loaded && table.isEmpty()) table.add(57754, 0.0, TimeFrame::UTC, 18.0);
        almanacs.asked.clear();
        // A call throws only if it scans while the table is still empty. Calls within the wait
        // return quietly with no prediction.
        if (call.scanned != 0 && !call.valid) {
            EXPECT_THROW(later.update(now, vessel, {1}, mask), std::runtime_error);
        } else {
            EXPECT_NO_THROW(later.update(now, vessel, {1}, mask));
        }
        EXPECT_EQ(almanacs.asked.size(), call.scanned);
        EXPECT_EQ(later.isValid(), call.valid);
    }
    EXPECT_EQ(later.getOutages(), (std::vector<PredictedOutage>{{utc(at(3000.0)), utc(at(3300.0))}}));
}

// ---- with a real almanac store ----

struct StoreCase {
    // The time of the almanacs is given in seconds relative to now, so a negative value means they
    // are older than the start of the prediction.
    const char* name;
    std::size_t almanacs;
    double toaAfterNow;
    bool valid;
};

class VisibilityPredictorWithStore : public ::testing::TestWithParam<StoreCase> {};

// Runs the predictor on visibility computed from almanac records instead of a script. No outage is
// expected in any row: either the full constellation is good all day or there is no valid
// prediction.
TEST_P(VisibilityPredictorWithStore, PredictsFromTheAlmanacs) {
    const auto& c = GetParam();
    LeapSecondManager leapSeconds;
    leapSeconds.add(57754, 0.0, TimeFrame::UTC, 18.0);
    AlmanacStore store(leapSeconds);
    std::vector<GPSAlmanacData> records = Testing::gpsConstellation(at(c.toaAfterNow));
    // Cuts the constellation down to the number of records in the row. Three satellites are fewer
    // than the four a DOP needs, so that row can't give a prediction.
    records.resize(c.almanacs);
    for (const GPSAlmanacData& record : records) {
        ASSERT_TRUE(store.addGPSAlmanac(record));
    }
    VisibilityPredictor predictor(store, leapSeconds);
    predictor.update(now, vessel, {1}, mask);
    EXPECT_EQ(predictor.isValid(), c.valid);
    EXPECT_TRUE(predictor.getOutages().empty());
    if (c.valid) {
        // Makes sure that the empty outage list comes from a sky with plenty of satellites.
        EXPECT_GE(store.getVisibleSatellites(now, vessel, {1}, mask).size(), 7U);
        // The step that would fall on the requested end, day + 300 s, is not part of the scan, so
        // the reported end is the step before it, at one day.
        const OutagePrediction scan = predictor.predictDOPOutages(now, at(day + 300.0), 300.0, vessel, {1}, mask);
        EXPECT_TRUE(scan.valid);
        EXPECT_EQ(scan.end, at(day));
        EXPECT_TRUE(scan.intervals.empty());
    }
}

// Almanacs a week older than the start are still accepted, while those dated 181 days after it are
// not.
INSTANTIATE_TEST_SUITE_P(Table, VisibilityPredictorWithStore,
                         ::testing::Values(StoreCase{"FullConstellation", 24, 0.0, true},
                                           StoreCase{"ToaAWeekEarlier", 24, -7.0 * day, true},
                                           StoreCase{"ThreeAlmanacs", 3, 0.0, false},
                                           StoreCase{"NewestMoreThan180DaysAfterNow", 24, 181.0 * day, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace VisibilityPredictorTestFile
