/*
 * Checks the JSON of the product section: position and motion, statistics per solution, the list
 * of solutions with its tide entry, and the secondary solution. The helper solution() builds one
 * fully filled record, and small modifiers change a copy of it, so a case differs from the others
 * in few respects. Expected texts are put together from shared fragments, which means that a
 * changed value in solution() has to be carried into those fragments. Angles go in as radians and
 * are expected in degrees.
 */
#include "encoders/ProductStatusSection.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/GeodeticVector.h"

namespace ProductStatusSectionTestFile {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;
using namespace Halvorn::Encoders;
using Trelmar::GNSSData::SatelliteList;
using Trelmar::GNSSData::SolutionInformation;

namespace {

// The fixed solution time; a negative offset gives an earlier moment, as for the corrections.
GPSTime now(double offsetSeconds = 0.0) { return GPSTime(2350, 302400.0 + offsetSeconds); }

// A good solution of the type with every statistic set; it uses GPS 1 and GLONASS 3 of the tracked GLONASS 4
// (not used, listed before GLONASS 3), GPS 2 (not used), GLONASS 3 and Galileo 5 (not used). Its service
// constellations are GPS and BeiDou.
SolutionInformation solution(std::uint32_t type, std::int32_t id) {
    SolutionInformation solution(type);
    solution.setSolutionId(id);
    solution.setGood();
    solution.setSolutionTime(now());
    // Corrections 1.5 s older than the solution are what the expected Latency of 1500.0 ms comes
    // from.
    solution.setCorrectionTime(now(-1.5));
    solution.setPosition(GeodeticVector(0.9, -0.05, 45.25));
    solution.setVerticalSD(0.06);
    // The expected axes are about 2.45 times these values (0.1 gives 0.245, 0.04 gives 0.098), and
    // the orientation of 0.7 rad is 40.107 degrees.
    solution.setErrorEllipse(0.1, 0.04, 0.7);
    solution.setIntegrity(0.4, true, false);
    solution.setElevationMask(0.25);
    solution.setDOP(0.8, 1.4, 1.1);
    SatelliteList tracked;
    tracked.add({SVIdentifier{1, Constellation::GPS}, true});
    tracked.add({SVIdentifier{4, Constellation::GLONASS}, true});
    tracked.add({SVIdentifier{2, Constellation::GPS}, true});
    tracked.add({SVIdentifier{3, Constellation::GLONASS}, true});
    tracked.add({SVIdentifier{5, Constellation::Galileo}, true});
    solution.setTrackedSatellites(tracked);
    SatelliteList used;
    used.add({SVIdentifier{1, Constellation::GPS}, true});
    used.add({SVIdentifier{3, Constellation::GLONASS}, true});
    solution.setUsedSatellites(used, false);
    // BeiDou is in this list without a used satellite, so it is still reported, with zero counts.
    // Galileo is tracked but neither used nor listed here, and does not appear.
    solution.setSolutionConstellations({1, 3});
    // Ten stations less the three used give the 7 unused ones. These are set for every type, so a
    // case without the counts shows that the builder left them out.
    solution.setTotalStations(10);
    solution.setUsedStations({100, 101, 102});
    solution.setDeltas({{1, {0.01, -0.02, 0.03}}});
    return solution;
}

// The headings from which surge and sway can be worked out. A default Motion has none of them.
struct Motion {
    std::optional<double> receiverHeading;
    std::optional<double> headingSD;
    std::optional<double> externalHeading;
    // The INS record, if any: a pointer, since GCC's -O3 warns of an optional record in the cases passed as
    // temporaries (-Wmaybe-uninitialized).
    const INSRecord* ins = nullptr;
    bool insAided = false;
};

struct PositionCase {
    std::string name;
    Motion motion;
    std::string expected;
};

class PositionMember : public testing::TestWithParam<PositionCase> {};

// The start shared by the position cases. Latitude and longitude are 0.9 and -0.05 rad in degrees,
// and the vertical SD of 0.06 appears multiplied by 1.96, as 0.1176000.
const std::string fix = R"({"SlnID":3,"Lat":51.5662015617741,"Lon":-2.86478897565412,"Alt":45.2500,)"
                        R"("VerticalSD":0.1176000,)";

// Speed 5.0 is expected as 9.7 (knots, from metres per second) and course -0.5 rad as -28.6. With
// a heading of 0.25 the angle between them is -0.75, so surge is 9.72 × cos(-0.75) = 7.1 and sway
// 9.72 × sin(-0.75) = -6.6.
TEST_P(PositionMember, MotionFromTheBestHeadingAtHand) {
    const Motion& motion = GetParam().motion;
    const std::vector<SolutionInformation> solutions{solution(2, 3)};
    SolutionInformation current = solutions.front();
    // Changes the copy, not the entry in solutions.
    current.setINS(motion.insAided);
    const std::optional<SecondarySolution> secondary;
    const std::optional<TideInformation> tide;
    const std::optional<INSRecord> ins = motion.ins != nullptr ? std::optional(*motion.ins) : std::nullopt;
    const ProductInputs inputs{
        solutions, current, secondary, motion.receiverHeading, motion.headingSD, motion.externalHeading, ins,
        5.0,       -0.5,    tide};
    EXPECT_EQ(buildPositionMember(inputs).toString(), fix + GetParam().expected);
}

// The second value is the heading, 0.25 rad. It lives at namespace scope because the cases keep a
// pointer to it.
const INSRecord insHeading{3, 0.25, 0.0, 0.0, 0.0, "", {}, 0.0, 0.0};

// The receiver's heading goes before the external one: 0.25 gives a surge of 7.1 where 0.3 would
// give 6.8. An INS heading serves for the motion when the solution is INS-aided, but HDG stays
// null and ExternalHDG is left out. Without a usable heading even COG and SOG are null, although
// speed and course are known.
INSTANTIATE_TEST_SUITE_P(
    Cases, PositionMember,
    testing::Values(
        PositionCase{"ReceiverHeading",
                     {0.25, 0.01, 0.3, &insHeading, true},
                     R"("HDG":14.3,"HDGSD":0.6,"Surge":7.1,"Sway":-6.6,"COG":-28.6,"SOG":9.7,"ExternalHDG":17.2})"},
        PositionCase{"ExternalHeadingOnly",
                     {std::nullopt, 0.01, 0.3, nullptr, false},
                     R"("HDG":null,"HDGSD":0.6,"Surge":6.8,"Sway":-7.0,"COG":-28.6,"SOG":9.7,"ExternalHDG":17.2})"},
        PositionCase{"INSHeadingOfAnINSAidedSolution",
                     {std::nullopt, 0.01, std::nullopt, &insHeading, true},
                     R"("HDG":null,"HDGSD":null,"Surge":7.1,"Sway":-6.6,"COG":-28.6,"SOG":9.7})"},
        PositionCase{"INSRecordButSolutionNotAided",
                     {std::nullopt, 0.01, std::nullopt, &insHeading, false},
                     R"("HDG":null,"HDGSD":null,"Surge":null,"Sway":null,"COG":null,"SOG":null,"ExternalHDG":null})"},
        PositionCase{"NoHeading",
                     {},
                     R"("HDG":null,"HDGSD":null,"Surge":null,"Sway":null,"COG":null,"SOG":null,"ExternalHDG":null})"}),
    [](const auto& info) { return info.param.name; });

// The receiver heading is set and valid, so the null position can only come from the bad state.
TEST(ProductSectionTest, ABadCurrentRecordHasNoPosition) {
    EngineStatus status(GNSSInformation({1}), LBandInformation({{0, {1}}}, false, {1}, 0));
    status.solutions = {solution(2, 1)};
    status.solutions.front().setBad();
    status.receiverHeading = 0.2;
    status.receiverHeadingValid = true;
    const auto section = buildProductSection(productInputsOf(status, status.solutions.front()));
    EXPECT_EQ(section.at("Position").toString(), "null");
    EXPECT_EQ(section.at("Secondary").toString(), "null");
}

struct StatsCase {
    std::string name;
    SolutionInformation solution;
    std::string expected;
};

class SolutionStats : public testing::TestWithParam<StatsCase> {};

TEST_P(SolutionStats, StatisticsOfTheSolutionAndItsSatellites) {
    EXPECT_EQ(buildSolutionStats(GetParam().solution).toString(), GetParam().expected);
}

// Covers used satellites and service constellations together. It has no trailing comma, unlike the
// statistics text below, so the cases add one between them.
const std::string satellitesUsed =
    R"("SatUsed":[{"Name":"GPS","Used":1,"IDs":[1],"Unused":1},{"Name":"GLONASS","Used":1,"IDs":[3],"Unused":0},)"
    R"({"Name":"BeiDou","Used":0,"IDs":[],"Unused":0}])";
const std::string statistics = R"("SemiMaj":0.245,"SemiMin":0.098,"Orientation":40.107,"Mask":14.3239448782706,)"
                               R"("FTest":true,"WTest":false,"MDE":0.4,"2DSD":0,"Latency":1500.0,)"
                               R"("Deltas":[{"SlnID":1,"dLat":0.01,"dLong":-0.02,"dAlt":0.03}],)";

// Takes its solution by value, as do the two modifiers below, so the changed record is independent
// of the caller's.
SolutionInformation withDOP(SolutionInformation solution, double hdop) {
    solution.setDOP(hdop, 1.4, 1.1);
    return solution;
}

SolutionInformation bad(SolutionInformation solution) {
    solution.setBad();
    return solution;
}

SolutionInformation settling(SolutionInformation solution) {
    solution.setSettling();
    return solution;
}

// Station counts appear for a good solution of type 3 but not for the settling one of type 4 or
// for types 0 and 1. An HDOP of -1.0 means unknown and nulls PDOP and VDOP too, though they hold
// 1.4 and 1.1. A bad solution loses its statistics and DOPs, while type 0 keeps its RTK timeout
// whether good or bad.
INSTANTIATE_TEST_SUITE_P(
    Cases, SolutionStats,
    testing::Values(
        StatsCase{"GoodStationSolution", solution(3, 4),
                  R"({"SlnID":4,)" + satellitesUsed + "," + statistics +
                      R"("HDOP":0.80,"PDOP":1.40,"VDOP":1.10,"TotalStations":10,"UsedStations":3,"UnusedStations":7})"},
        StatsCase{"SettlingStationSolutionHasNoStationCounts", settling(solution(4, 4)),
                  R"({"SlnID":4,)" + satellitesUsed + "," + statistics + R"("HDOP":0.80,"PDOP":1.40,"VDOP":1.10})"},
        StatsCase{"UnknownHDOPNullsAllThree", withDOP(solution(1, 2), -1.0),
                  R"({"SlnID":2,)" + satellitesUsed + "," + statistics + R"("HDOP":null,"PDOP":null,"VDOP":null})"},
        StatsCase{"BadRTKKeepsItsTimeout", bad(solution(0, 1)),
                  R"({"SlnID":1,)" + satellitesUsed + R"(,"TimeoutRTK":60})"},
        StatsCase{"GoodRTK", solution(0, 1),
                  R"({"SlnID":1,)" + satellitesUsed + "," + statistics +
                      R"("HDOP":0.80,"PDOP":1.40,"VDOP":1.10,"TimeoutRTK":60})"}),
    [](const auto& info) { return info.param.name; });

TEST(SolutionsMemberTest, TheTideEntryFollowsTheLargestId) {
    // The largest id comes first on purpose: the tide entry must get 5 + 1 = 6, not 3 from the
    // last id. With no solutions it gets 1.
    const std::vector<SolutionInformation> solutions{solution(1, 5), bad(solution(2, 2))};
    EXPECT_EQ(buildSolutionsMember(solutions, std::nullopt).toString(),
              R"([{"Order":5,"Name":"Vrel","ConstUsed":["GPS","GLONASS"],"Status":"Good"},)"
              R"({"Order":2,"Name":"Kasto","ConstUsed":["GPS","GLONASS"],"Status":"Bad"}])");
    TideInformation tide;
    tide.setStatus("Complete");
    EXPECT_EQ(buildSolutionsMember(solutions, tide).asArray().back().toString(),
              R"({"Order":6,"Name":"Tide","ConstUsed":[],"Status":"Good"})");
    // The remaining time in the text does not reach the output; the status is reduced to
    // "Settling", as "Complete" was to "Good".
    tide.setStatus("Settling 120 s");
    EXPECT_EQ(buildSolutionsMember(solutions, tide).asArray().back().toString(),
              R"({"Order":6,"Name":"Tide","ConstUsed":[],"Status":"Settling"})");
    EXPECT_EQ(buildSolutionsMember({}, tide).toString(),
              R"([{"Order":1,"Name":"Tide","ConstUsed":[],"Status":"Settling"}])");
}

TEST(SecondaryMemberTest, NullWithoutASecondarySolution) {
    EXPECT_EQ(buildSecondaryMember(std::nullopt).toString(), "null");
    // HDOP comes before the 2D SD in the record but after it in the JSON, so 0.9 and 1.25 change
    // places. Both are written with three decimals, and type 6 is named "Uncorrected".
    EXPECT_EQ(buildSecondaryMember(SecondarySolution{6, 0.9, 1.25, 18, "Good", {"GPS", "Galileo"}}).toString(),
              R"({"Solution":"Uncorrected","2DSD":1.250,"HDOP":0.900,"SatsUsed":18,"Status":"Good",)"
              R"("ConstUsed":["GPS","Galileo"]})");
}

}  // namespace

}  // namespace ProductStatusSectionTestFile
