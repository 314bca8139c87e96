/*
 * Checks the exact JSON text of the link and system sections of the status message, from
 * third-party links and SBAS to tides, RF spectrum and system health. A test fills the input
 * records by hand, passes them to a build function and compares toString() with the expected text,
 * so member order, number formatting and nulls are all part of what is checked. The SBAS and
 * spectrum sections run as parameterized cases that share one body. Times are fixed, through now()
 * for the links and a replaced steady clock for the uptime, so ages and durations do not depend on
 * when the tests run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/GeodeticVector.h"
#include "encoders/LinkStatusSections.h"
#include "encoders/SystemStatusSections.h"

namespace LinkAndSystemSectionsTestFile {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::DateTime;
using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;
using namespace Halvorn::Encoders;
using Trelmar::GNSSData::LinkInformation;
using Trelmar::GNSSData::PPPService;
using Trelmar::GNSSData::SolutionInformation;

namespace {

// Second 302400 is the middle of the GPS week (3.5 × 86400), so the offsets used here, down to -6
// hours, stay within week 2350.
GPSTime now(double offsetSeconds = 0.0) { return GPSTime(2350, 302400.0 + offsetSeconds); }

// "Order" is the position in the list handed to the builder, not the last constructor argument:
// links built with 2, 3, 4 and 5 come out as 0 to 3. Services are numbered by position too, so
// service 2 of the first link has Order 1.
TEST(ThirdPartyLinksTest, EveryLinkWithTheServicesThatCarrySomething) {
    // Current data; PPP 0 with GLONASS switched off and a 6-hour-old GPS orbit, station 2 with one station.
    LinkInformation ntrip({{0, {1, 2}}, {2, {1}}}, true, "NTRIP", 2);
    ntrip.setDefaultTimeouts();
    // The flag separates data of any kind (false) from decoded corrections (true). With both 1 s
    // old, the link is Active and Decoding.
    ntrip.updateTime(now(-1), false);
    ntrip.updateTime(now(-1), true);
    // Leaves GPS as the one constellation listed for this service, although the link was built
    // with 1 and 2.
    ntrip.getPPPService(0).setConstellationEnabled(2, false);
    // Only orbit corrections are recorded, so the clock age stays at -1.0. Six hours are 21600000
    // ms while the expected AgeOrbit is 20000000.0, so an age this large is not written to the
    // millisecond.
    ntrip.getPPPService(0).updateCorrections(PPPService::orbitCorrections, {SVIdentifier{5, Constellation::GPS}},
                                             now(-6 * 3600.0), 0, false);
    // Station 7 was heard for constellation 1 three seconds ago, which gives GPS an AgeService of
    // 3000.0 ms.
    ntrip.getStationService(2).updateStationTime(7, 1, now(-3));
    // Data but no decoded corrections for 40 s; services 1 and 3, the latter with one station.
    LinkInformation stale({{1, {1}}, {3, {1}}}, true, "Radio", 3);
    stale.setDefaultTimeouts();
    stale.updateTime(now(-10), false);
    // Decoded corrections 40 s old no longer count, while data 10 s old still does: Active is true
    // and Decoding false.
    stale.updateTime(now(-40), true);
    stale.getStationService(3).updateStationTime(9, 1, now(-2));
    // Services without constellations or stations.
    const LinkInformation empty({{1, {}}, {2, {1}}}, true, "Spare", 4);
    // "Spare" was never updated, so it is inactive, and both its services are left out: service 1
    // has no constellations and service 2 has heard no station. A link built without any services
    // still gets its entry.
    EXPECT_EQ(buildThirdPartyLinks({ntrip, stale, empty, LinkInformation({}, false, "None", 5)}, now()).toString(),
              R"([{"Order":0,"Name":"NTRIP","Active":true,"Decoding":true,"Services":[)"
              R"({"Order":0,"Name":"Vrel","Cons":[)"
              R"({"Name":"GPS","TimeoutOrbit":480000,"AgeOrbit":20000000.0,"TimeoutClock":360000,"AgeClock":-1.0}]},)"
              R"({"Order":1,"Name":"Tolvaret","Cons":[{"Name":"GPS","TimeoutService":120000,"AgeService":3000.0}]}]},)"
              R"({"Order":1,"Name":"Radio","Active":true,"Decoding":false,"Services":[)"
              R"({"Order":0,"Name":"Kasto","Cons":[)"
              R"({"Name":"GPS","TimeoutOrbit":360000,"AgeOrbit":-1.0,"TimeoutClock":360000,"AgeClock":-1.0}]},)"
              R"({"Order":1,"Name":"3rd Party","Cons":[{"Name":"GPS","TimeoutService":0,"AgeService":2000.0}]}]},)"
              R"({"Order":2,"Name":"Spare","Active":false,"Decoding":false,"Services":[]},)"
              R"({"Order":3,"Name":"None","Active":false,"Decoding":false,"Services":[]}])");
}

struct SBASCase {
    std::string name;
    std::optional<SBASCorrection> record;
    std::string expected;
};

class SBASSection : public testing::TestWithParam<SBASCase> {};

// Being tracked takes both a nonzero PRN and a nonzero signal. If either is missing, both values
// become null: PRN 131 with signal 0.0 is reported with PRN null.
TEST_P(SBASSection, TrackedNeedsAPRNAndASignal) {
    EXPECT_EQ(buildSBASSection(GetParam().record).toString(), GetParam().expected);
}

// Shared by the three untracked cases, which must not be distinguishable in the output.
const std::string untracked = R"({"Tracked":false,"PRN":null,"SignalStrength":null})";

// The lambda turns the case name into the test name, so names must be unique and free of spaces
// and punctuation, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Cases, SBASSection,
                         testing::Values(SBASCase{"Tracked", SBASCorrection{131, 42.3},
                                                  R"({"Tracked":true,"PRN":131,"SignalStrength":42.3})"},
                                         SBASCase{"NoRecord", std::nullopt, untracked},
                                         SBASCase{"PRNZero", SBASCorrection{0, 42.3}, untracked},
                                         SBASCase{"NoSignal", SBASCorrection{131, 0.0}, untracked}),
                         [](const auto& info) { return info.param.name; });

TEST(RadioSectionsTest, UHFAndPTP) {
    EXPECT_EQ(buildUHFSection(std::nullopt).toString(), "null");
    // The record starts with the signal, then frequency, link and status; the JSON has its own
    // order, with the frequency first.
    EXPECT_EQ(buildUHFSection(UHFStatus{-85.5, 457.5, 2, true}).toString(),
              R"({"Frequency":457.5,"Link":2,"Signal":-85.5,"Status":true})");
    EXPECT_EQ(buildPTPSection("", "").toString(), R"({"Status":"","Source":""})");
    EXPECT_EQ(buildPTPSection("Good", "Receiver").toString(), R"({"Status":"Good","Source":"Receiver"})");
}

// Has neither braces nor a trailing comma, so the test adds the opening brace in front and the
// comma before "Status".
const std::string noTideValues =
    R"("MinHeight":null,"MaxHeight":null,"MeanHeight":null,"HeightSD":null,"Undulation":null,"GeoidModel":null,)"
    R"("WaterlineHeight":null,"Draft":null,"LatestDoodsonHeight":null,"LatestMSSTide":null,"LatestGeoidTide":null,)"
    R"("LatestGeoidTideTime":null)";

// A processor that knows its geoid and waterline but has not closed an interval, so the height
// statistics and tides are still unset.
TideInformation settlingTide() {
    TideInformation tide;
    tide.setGeoidModelName("EGM2008");
    tide.setGeoidSeparation(47.126);
    tide.setReferenceHeight(2.5);
    tide.setStatus("Waiting PPP");
    tide.setHoldOffRemaining(120);
    return tide;
}

TEST(TideSectionTest, FillsInStepsAsTheTidesProcessorLearns) {
    // Without tide information the section is still an object with its full set of members, not
    // null.
    EXPECT_EQ(buildTideSection(std::nullopt).toString(),
              "{" + noTideValues +
                  R"(,"Status":{"HoldOff":null,"RemainingHoldOff":null,"SampleCount":null,)"
                  R"("SampleCountPercentage":null,"DoodsonCount":null}})");

    TideInformation tide = settlingTide();
    // The separation 47.126 is rounded to 47.13. SampleCount is a flag rather than a number, and
    // the percentage is a string with its sign.
    EXPECT_EQ(buildTideSection(tide).toString(),
              R"({"MinHeight":null,"MaxHeight":null,"MeanHeight":null,"HeightSD":null,"Undulation":47.13,)"
              R"("GeoidModel":"EGM2008","WaterlineHeight":2.5,"Draft":null,"LatestDoodsonHeight":null,)"
              R"("LatestMSSTide":null,"LatestGeoidTide":null,"LatestGeoidTideTime":null,)"
              R"("Status":{"HoldOff":"Waiting PPP","RemainingHoldOff":120,"SampleCount":false,)"
              R"("SampleCountPercentage":"0%","DoodsonCount":0}})");

    // A closed interval, no Doodson value yet.
    tide.setIntervalStatistics(GeodeticVector(0.9, -0.05, 45.3), 1.234, 0.02, 0.05, 1.1, 1.4, 0.0126, 2.5, 47.126);
    tide.setIntervalTime(DateTime(2025, 1, 22, 11, 50, 0));
    const auto interval = buildTideSection(tide);
    // The interval's mean of 1.234 is written with two decimals, whereas the geoid tide below gets
    // three: 0.0126 becomes 0.013.
    EXPECT_EQ(interval.at("MeanHeight").toString(), "1.23");
    EXPECT_EQ(interval.at("LatestGeoidTide").toString(), "0.013");
    EXPECT_EQ(interval.at("LatestGeoidTideTime").toString(),
              std::string("\"").append(DateTime(2025, 1, 22, 11, 50, 0).toString()).append("\""));
    // Draft and the MSS tide depend on a Doodson height, so a closed interval alone leaves them
    // null.
    EXPECT_EQ(interval.at("Draft").toString(), "null");
    EXPECT_EQ(interval.at("LatestMSSTide").toString(), "null");
    EXPECT_EQ(interval.at("Status").at("SampleCount").toString(), "true");

    // The first value is the Doodson height, the second the draft. The expected MSS tide of 0.234
    // matches the unrounded mean less the Doodson height, 1.234 - 1.0; the rounded mean would give
    // 0.230.
    tide.setDoodsonHeight(1.0, 5.5);
    tide.setDoodsonHours(30);
    const auto doodson = buildTideSection(tide);
    // The test sets no sample count, so the expected percentage is read from the tide object. The
    // time must be the one seen before the Doodson values were set.
    EXPECT_EQ(doodson.toString(),
              R"({"MinHeight":1.10,"MaxHeight":1.40,"MeanHeight":1.23,"HeightSD":0.05,"Undulation":47.13,)"
              R"("GeoidModel":"EGM2008","WaterlineHeight":2.5,"Draft":5.500,"LatestDoodsonHeight":1,)"
              R"("LatestMSSTide":0.234,"LatestGeoidTide":0.013,"LatestGeoidTideTime":)" +
                  interval.at("LatestGeoidTideTime").toString() +
                  R"(,"Status":{"HoldOff":"Waiting PPP","RemainingHoldOff":120,"SampleCount":true,)"
                  R"("SampleCountPercentage":")" +
                  std::to_string(tide.getSampleCountPercent()) + R"(%","DoodsonCount":30}})");
}

TEST(TargetsSectionTest, NullWithoutRangesAndBearingsInDegrees) {
    EXPECT_EQ(buildTargetsSection(std::nullopt).toString(), "null");
    EXPECT_EQ(buildTargetsSection(std::vector<TargetRange>{}).toString(), "[]");
    EXPECT_EQ(buildTargetsSection(std::vector<TargetRange>{{3, 1520.5, -0.5, 2, 1}}).toString(),
              R"([{"ID":3,"Range":1520.5,"Bearing":-28.6478897565412,"Ring":2,"Ref":1}])");
}

TEST(SpoofingSectionTest, StateTextsAndTheLastCalibration) {
    // The calibration time is written as Unix milliseconds: midnight on 1 January 2024 is
    // 1704067200 s.
    EXPECT_EQ(buildSpoofingSection(2, 1, DateTime(2024, 1, 1, 0, 0, 0)).toString(),
              R"({"Calibration":"Passed","Detection":"Undetected","LastCalibration":1704067200000})");
    // States outside the known texts become "Unknown", and a default DateTime becomes null. The
    // check with -1 covers a state below the range as well as above it.
    EXPECT_EQ(buildSpoofingSection(7, 3, DateTime()).toString(),
              R"({"Calibration":"Unknown","Detection":"Unknown","LastCalibration":null})");
    EXPECT_EQ(buildSpoofingSection(-1, 0, DateTime()).at("Calibration").toString(), R"("Unknown")");
}

struct SpectrumCase {
    std::string name;
    RFSpectrum spectrum;
    std::string expected;
};

class RFSpectrumSection : public testing::TestWithParam<SpectrumCase> {};

// Start and step are rounded to three decimals without trailing zeros (1575.4199999 becomes
// 1575.42, 0.0626 becomes 0.063), while power values keep three digits, as in -98.000.
TEST_P(RFSpectrumSection, NamesTheBandAndSignalAndRoundsTheAxis) {
    EXPECT_EQ(buildRFSpectrumSection(GetParam().spectrum).toString(), GetParam().expected);
}

// The first two numbers are band and signal. Signal 19 is known but belongs to no constellation,
// hence null; 25 and -1 are not known, hence "Unknown" with a null signal. An unlisted band such
// as 9 falls back to "Off".
INSTANTIATE_TEST_SUITE_P(
    Cases, RFSpectrumSection,
    testing::Values(
        SpectrumCase{"GalileoE5A", RFSpectrum{2, 7, 1575.4199999, 0.0626, {-98.0, -97.1234}},
                     R"({"BandType":"PassBand","Constellation":"Galileo","Signal":"E5A","Start":1575.42,)"
                     R"("Step":0.063,"Power":[-98.000,-97.123]})"},
        SpectrumCase{"LBand", RFSpectrum{0, 19, 1545.0, 0.25, {}},
                     R"({"BandType":"Off","Constellation":null,"Signal":"LBand","Start":1545,"Step":0.25,"Power":[]})"},
        SpectrumCase{"UnknownSignal", RFSpectrum{3, 25, 1.0, 1.0, {}},
                     R"({"BandType":"PostFilterBand","Constellation":"Unknown","Signal":null,"Start":1,"Step":1,)"
                     R"("Power":[]})"},
        SpectrumCase{"NegativeSignalAndBand", RFSpectrum{9, -1, 1.0, 1.0, {}},
                     R"({"BandType":"Off","Constellation":"Unknown","Signal":null,"Start":1,"Step":1,"Power":[]})"}),
    [](const auto& info) { return info.param.name; });

TEST(RFSpectrumSectionTest, NullWithoutASpectrum) {
    EXPECT_EQ(buildRFSpectrumSection(std::nullopt).toString(), "null");
}

TEST(SystemSectionTest, HealthFallsWithTheCurrentSolutionsPlaceAndUptimeCountsFromTheStart) {
    using namespace std::chrono_literals;
    // The clock's lambda reads this variable by reference, so adding to it moves time forward. It
    // is declared before the ScopedClock and therefore outlives it.
    Halvorn::Core::Clock::SteadyTime steady{};
    const Halvorn::Core::ScopedClock clock({}, [&] { return steady; });
    Halvorn::Core::Timestamp start;
    start.start();
    // Must follow start.start(), or the uptime would be zero. 2345678999 ns is 2345.678999 ms, and
    // the expected 2345 shows that it is cut off, not rounded.
    steady += 2345678999ns;
    std::vector<SolutionInformation> solutions(4);
    for (auto& solution : solutions) solution.setGood();
    // Health is the share of solutions from the current one to the end of the list. With four,
    // index 0 gives 100, index 1 gives 3/4 or 75, and index 3 gives 25.
    EXPECT_EQ(buildSystemSection(solutions, 0, start).toString(), R"({"Health":100,"Uptime":2345})");
    EXPECT_EQ(buildSystemSection(solutions, 1, start).toString(), R"({"Health":75,"Uptime":2345})");
    EXPECT_EQ(buildSystemSection(solutions, 3, start).at("Health").toString(), "25");
    // A current solution that is not good brings health to 0 whatever its place; below, settling
    // at index 0 does the same.
    solutions[1].setBad();
    EXPECT_EQ(buildSystemSection(solutions, 1, start).at("Health").toString(), "0");
    solutions[0].setSettling();
    EXPECT_EQ(buildSystemSection(solutions, 0, start).at("Health").toString(), "0");
}

}  // namespace

}  // namespace LinkAndSystemSectionsTestFile
