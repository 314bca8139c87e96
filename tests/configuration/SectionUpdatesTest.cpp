// Vessel reference points and targets of a running configuration, handed to its real output manager.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configuration/Configuration.h"
#include "configuration/RunningConfiguration.h"
#include "core/GNSSTime.h"
#include "gnssdata/SolutionInformation.h"
#include "output/OutputManager.h"

namespace SectionUpdatesTestFile {

namespace {

namespace fs = std::filesystem;
using namespace ActivationTest;
using Halvorn::Core::GeodeticVector;
using Halvorn::String::JSON;
using testing::ElementsAre;
using Trelmar::Configuration::Configuration;

// Radians per degree, pi / 180.
constexpr double degrees = 0.017453292519943295;
// The WGS 84 semi-major axis in metres, used here as the radius of the sphere on which offsets and
// ranges are worked out.
constexpr double semiMajorAxis = 6378137.0;

// Runs a configuration with a real output manager and feeds it solutions by hand. Vessel points
// get their positions when an epoch is processed, so tests that look at them call epoch() after
// applyVessel().
class SectionUpdates : public RunningConfiguration {
public:
    // A configuration with one monitoring output (a file), so that epochs compute the reference positions.
    Configuration& start(std::string_view members = "") {
        // Hides the base class's start() and passes on to it. The comma is added just when further
        // members follow; the base puts its own comma in front of the whole text.
        return RunningConfiguration::start(R"("Outputs":[{"Type":"VMS","OutputMethod":"File","FileName":")" +
                                           statusFile().string() + R"("}])" + (members.empty() ? "" : ",") +
                                           std::string(members));
    }
    fs::path statusFile() const { return root.path() / "vms" / "status.txt"; }

    // One epoch of a good solution at 51.5 N, 1.25 W, 45.5 m with the receiver heading north.
    void epoch() {
        // Time and heading are handed over before processEpoch, which takes the solution itself.
        // With a heading of 0, a point's X offset counts as north and its Y offset as east.
        Trelmar::GNSSData::SolutionInformation solution(static_cast<Trelmar::GNSSData::SolutionType>(1));
        solution.setGood();
        solution.setPosition(antenna);
        solution.setDOP(1.0, 1.5, 1.2);
        solution.setSolutionTime(Halvorn::Core::GPSTime(2350, 302400.0));
        solution.setUTCOffset(18.0, 0);
        outputs().updateTime(solution.getSolutionTime(), 18.0, false);
        outputs().setHeading(0.0, false);
        outputs().processEpoch({solution}, 1, false, std::nullopt);
    }

    const GeodeticVector antenna{51.5 * degrees, -1.25 * degrees, 45.5};
};

// The position `north` and `east` metres from the antenna (small offsets on the sphere of the rhumb lines).
void expectOffset(const GeodeticVector& position, const GeodeticVector& antenna, double north, double east) {
    // Metres become radians: north divided by the radius, east by the radius of the parallel at
    // the antenna's latitude. The tolerance of 1e-10 radians is about 0.6 mm on the ground.
    EXPECT_NEAR(position.getFirst(), antenna.getFirst() + north / semiMajorAxis, 1e-10);
    EXPECT_NEAR(position.getSecond(), antenna.getSecond() + east / (semiMajorAxis * std::cos(antenna.getFirst())),
                1e-10);
}

// The first point is the common reference point and the second is the antenna, whose X and Y are
// measured from the first. The 5 and 5 of the first point have no effect on the result.
const char* const threePoints =
    R"({"Reference":[{"ID":1,"X":5,"Y":5},{"ID":2,"X":2.0,"Y":-1.5},{"ID":3,"X":10,"Y":4}]})";

TEST_F(SectionUpdates, VesselPointsAreTakenFromTheAntennaAndTheCommonPointIsTheOrigin) {
    Configuration& running = start();
    EXPECT_EQ(running.applyVessel(JSON::parse(threePoints)), "");
    epoch();
    // The antenna lies at (2.0, -1.5) from the common point, so the common point lies at (0 - 2.0,
    // 0 + 1.5) from the antenna: 2 m south and 1.5 m east.
    expectOffset(outputs().getTargetPosition(1), antenna, -2.0, 1.5);
    expectOffset(outputs().getTargetPosition(2), antenna, 0.0, 0.0);
    EXPECT_DOUBLE_EQ(outputs().getTargetPosition(2).getThird(), 45.5);
    // (10 - 2.0, 4 + 1.5) gives 8 m north and 5.5 m east.
    expectOffset(outputs().getTargetPosition(3), antenna, 8.0, 5.5);
}

TEST_F(SectionUpdates, AFailingVesselSectionKeepsTheReferencesHeldBefore) {
    Configuration& running = start();
    ASSERT_EQ(running.applyVessel(JSON::parse(threePoints)), "");
    struct Case {
        const char* vessel;
        const char* error;
    };
    // Each section breaks one rule: at least two points, an integer ID (3.0 does not count), both
    // offsets on the second point, both offsets on later points, and an object around the list.
    // Each also contains ID 7, which none of them may bring in.
    const std::vector<Case> cases = {
        {R"({"Reference":[{"ID":7,"X":0,"Y":0}]})", "Vessel Configuration does not have enough reference points"},
        {R"({"Reference":[{"ID":3.0,"X":0,"Y":0},{"ID":7,"X":1,"Y":1}]})", "A vessel reference is missing its ID"},
        {R"({"Reference":[{"ID":6,"X":0,"Y":0},{"ID":7,"X":1}]})", "CRP to GNSS offset not found"},
        {R"({"Reference":[{"ID":6,"X":0,"Y":0},{"ID":7,"X":1,"Y":1},{"ID":3,"Y":1}]})",
         "Vessel reference 3 is missing its offset"},
        {R"([{"ID":6,"X":0,"Y":0},{"ID":7,"X":1,"Y":1}])", "Vessel state must be an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vessel);
        EXPECT_EQ(running.applyVessel(JSON::parse(c.vessel)), c.error);
        // Positions are computed again from the references held, so a half-applied section would
        // show in point 3 or make point 7 known.
        epoch();
        expectOffset(outputs().getTargetPosition(3), antenna, 8.0, 5.5);
        EXPECT_THROW(outputs().getTargetPosition(7), std::out_of_range);
    }
}

// Lists the names in the order the object holds them, so a test can check where new members were
// inserted.
std::vector<std::string> memberNames(const JSON& object) {
    std::vector<std::string> names;
    for (const JSON::Member& member : object.asObject()) names.push_back(member.first);
    return names;
}

void expectUTM(const JSON& utm, std::string_view zone, double easting, double northing) {
    // The assertion leaves just this helper, not the calling test. The text of the value is
    // printed because a position outside the UTM area gives null here.
    ASSERT_TRUE(utm.isType(JSON::Type::Object)) << utm.toString();
    EXPECT_EQ(utm.at("Zone").get<std::string>(), zone);
    EXPECT_NEAR(utm.at("Easting").get<double>(), easting, 1e-3);
    EXPECT_NEAR(utm.at("Northing").get<double>(), northing, 1e-3);
}

TEST_F(SectionUpdates, GeodeticTargetsGainTheirUTMForm) {
    Configuration& running = start();
    // applyTargets completes the list it is given, so the test reads the results from `targets`
    // itself. The second target lies at 85 N, beyond the 84 N limit of the UTM zones.
    JSON targets = JSON::parse(R"([{"ID":1,"Target":true,"Geodetic":{"Lat":50.0,"Long":1.0}},
        {"ID":2,"Target":true,"Geodetic":{"Lat":85,"Long":10}},
        {"ID":3,"Target":false,"Geodetic":{"Lat":-10,"Long":180}}])");
    ASSERT_EQ(running.applyTargets(targets).error, "");
    const JSON::Array& completed = targets.asArray();
    EXPECT_THAT(memberNames(completed[0]), testing::ElementsAre("ID", "Target", "Geodetic", "UTM", "Rings"));
    expectUTM(completed[0].at("UTM"), "31U", 356670.8761, 5540547.3699);
    EXPECT_TRUE(completed[1].at("UTM").isType(JSON::Type::Null));
    EXPECT_EQ(completed[0].at("Rings").toString(), "[]");
    const GeodeticVector held = outputs().getTargetPosition(1);
    EXPECT_NEAR(held.getFirst(), 50.0 * degrees, 1e-12);
    EXPECT_NEAR(held.getSecond(), 1.0 * degrees, 1e-12);
    // The target gives no height, and zero is used.
    EXPECT_EQ(held.getThird(), 0.0);
    // A longitude of exactly 180 is accepted, and an entry with "Target" false gets a position as
    // well.
    EXPECT_TRUE(outputs().getTargetPosition(3).isValid());
}

TEST_F(SectionUpdates, UTMTargetsGainTheirGeodeticFormAndKeepTheirUTM) {
    Configuration& running = start();
    const char* const utm = R"({"Zone":"31U","Easting":356670.8761,"Northing":5540547.3699})";
    JSON targets = JSON::parse(std::string(R"([{"ID":4,"Target":true,"UTM":)") + utm + "}]");
    ASSERT_EQ(running.applyTargets(targets).error, "");
    const JSON& target = targets.asArray()[0];
    // Compared as text: the values supplied stay as they were and are not replaced by ones
    // calculated back from the geodetic form.
    EXPECT_EQ(target.at("UTM").toString(), JSON::parse(utm).toString());
    // 1e-8 degrees of latitude is about 1 mm, in keeping with the 0.1 mm digits of the UTM input.
    EXPECT_NEAR(target.at("Geodetic").at("Lat").get<double>(), 50.0, 1e-8);
    EXPECT_NEAR(target.at("Geodetic").at("Long").get<double>(), 1.0, 1e-8);
    EXPECT_NEAR(outputs().getTargetPosition(4).getFirst(), 50.0 * degrees, 1e-8 * degrees);
}

TEST_F(SectionUpdates, RangeAndBearingTargetsAreStoredByTheirCoordinates) {
    Configuration& running = start();
    // The first target starts from vessel point 2. It needs both the vessel section and an epoch,
    // since the point has no position before that.
    ASSERT_EQ(running.applyVessel(JSON::parse(threePoints)), "");
    epoch();
    JSON targets = JSON::parse(R"([{"ID":7,"Target":true,"RAB":{"Bearing":90,"Range":1000,"From":2}},
        {"ID":8,"Target":true,"Geodetic":{"Lat":50.0,"Long":1.0}},
        {"ID":9,"Target":false,"RAB":{"Bearing":0,"Range":500,"From":8}}])");
    ASSERT_EQ(running.applyTargets(targets).error, "");
    const JSON& target = targets.asArray()[0];
    // Range and bearing are just a way of entering the target: they are replaced by fixed
    // coordinates, so the target does not move with the vessel afterwards.
    EXPECT_EQ(target.find("RAB"), nullptr);
    // Due east the latitude stays the same. The longitude grows by 1000 / (6378137 * cos 51.5°)
    // radians, about 0.01443 degrees, from -1.25 to -1.23557.
    EXPECT_NEAR(target.at("Geodetic").at("Lat").get<double>(), 51.5, 1e-9);
    EXPECT_NEAR(target.at("Geodetic").at("Long").get<double>(), -1.2355695716815343, 1e-9);
    expectUTM(target.at("UTM"), "30U", 622469.6134, 5706905.1649);
    // The height is taken from the starting point.
    EXPECT_DOUBLE_EQ(outputs().getTargetPosition(7).getThird(), 45.5);
    // Placed from a target earlier in the same list, which the output manager does not hold yet.
    const JSON& fromTarget = targets.asArray()[2];
    EXPECT_EQ(fromTarget.find("RAB"), nullptr);
    EXPECT_NEAR(fromTarget.at("Geodetic").at("Lat").get<double>(), 50.0 + 500.0 / semiMajorAxis / degrees, 1e-9);
    EXPECT_NEAR(fromTarget.at("Geodetic").at("Long").get<double>(), 1.0, 1e-9);
}

TEST_F(SectionUpdates, RingsAreDistinctNumbersInAscendingOrder) {
    Configuration& running = start();
    // The repeated 100 is kept once and "x" is dropped because it is not a number, leaving 50 and
    // 100.
    JSON targets = JSON::parse(R"([{"ID":1,"Target":true,"Geodetic":{"Lat":50,"Long":1},"Rings":[100,50,100,"x"]}])");
    ASSERT_EQ(running.applyTargets(targets).error, "");
    const JSON& rings = targets.asArray()[0].at("Rings");
    ASSERT_EQ(rings.asArray().size(), 2U);
    EXPECT_EQ(rings.asArray()[0].get<double>(), 50.0);
    EXPECT_EQ(rings.asArray()[1].get<double>(), 100.0);
}

TEST_F(SectionUpdates, AFailingTargetListReportsItsErrorAndKeepsTheTargetsHeldBefore) {
    Configuration& running = start();
    // Target 21 is held at latitude 50. The failing lists below all offer it at latitude 40, so
    // its latitude shows whether any part of a list got through.
    JSON held = JSON::parse(R"([{"ID":21,"Target":true,"Geodetic":{"Lat":50,"Long":1}}])");
    ASSERT_EQ(running.applyTargets(held).error, "");
    struct Case {
        std::string element;
        std::string error;
    };
    // These are errors of form, which reject the whole list: a zone of a single character, an ID
    // that is not an integer, no "Target" flag, and an element that is not an object.
    const std::vector<Case> cases = {
        {R"({"ID":4,"Target":true,"UTM":{"Zone":"U","Easting":356670,"Northing":5540547}})",
         "Not enough characters in UTM Zone in Target ID 4"},
        {R"({"ID":3.0,"Target":true,"Geodetic":{"Lat":50,"Long":1}})", "A target is missing an ID"},
        {R"({"ID":5,"Geodetic":{"Lat":50,"Long":1}})", "Not sure if target ID 5 is a target or obstruction."},
        {R"([1])", "Individual targets must be objects"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        // A good element first: it must not reach the output manager either.
        JSON targets = JSON::parse(R"([{"ID":21,"Target":true,"Geodetic":{"Lat":40,"Long":2}},)" + c.element + "]");
        const Configuration::TargetsOutcome outcome = running.applyTargets(targets);
        EXPECT_EQ(outcome.error, c.error);
        // A list rejected as a whole names no single refused targets; the two kinds of result stay
        // apart.
        EXPECT_THAT(outcome.refused, testing::IsEmpty());
        EXPECT_NEAR(outputs().getTargetPosition(21).getFirst(), 50.0 * degrees, 1e-12);
    }
    JSON notAList = JSON::parse(R"({"ID":1})");
    EXPECT_EQ(running.applyTargets(notAList).error, "Targets state must be an array");
}

// A target without a valid position is refused with its own text and left out of the list; the others are taken.
// A range and bearing that would run over a pole has no position either.
TEST_F(SectionUpdates, ATargetWithoutAValidPositionIsRefusedAndTheOthersAreTaken) {
    Configuration& running = start();
    ASSERT_EQ(running.applyVessel(JSON::parse(threePoints)), "");
    epoch();
    struct Case {
        std::string element;
        std::string error;
    };
    // These elements are well formed but have no usable position. The text uses the name if there
    // is one, otherwise "Target ID" or "Obstruction ID" according to the "Target" flag. Longitude
    // -180 is refused although 180 is accepted, and the zone number of twenty nines does not fit
    // into 64 bits.
    const std::vector<Case> cases = {
        {R"({"ID":5,"Target":true,"Name":"Buoy","Geodetic":{"Lat":91,"Long":0}})",
         "Invalid position supplied in Buoy."},
        {R"({"ID":5,"Target":true,"Geodetic":{"Lat":10,"Long":-180}})", "Invalid position supplied in Target ID 5."},
        {R"({"ID":4,"Target":true,"UTM":{"Zone":"xxU","Easting":356670,"Northing":5540547}})",
         "Invalid position supplied in Target ID 4."},
        {R"({"ID":4,"Target":true,"UTM":{"Zone":"99999999999999999999U","Easting":356670,"Northing":5540547}})",
         "Invalid position supplied in Target ID 4."},
        {R"({"ID":4,"Target":true,"UTM":{"Zone":"61U","Easting":356670,"Northing":5540547}})",
         "Invalid position supplied in Target ID 4."},
        {R"({"ID":7,"Target":true,"RAB":{"Bearing":90,"Range":1000,"From":9}})",
         "Invalid position supplied in Target ID 7."},
        {R"({"ID":12,"Target":false})", "Invalid position supplied in Obstruction ID 12."},
        // From the antenna at 51.5 N: over the north pole, far beyond it, over the south pole.
        {R"({"ID":6,"Target":true,"RAB":{"Bearing":0,"Range":30000000,"From":2}})",
         "Invalid position supplied in Target ID 6."},
        {R"({"ID":6,"Target":true,"RAB":{"Bearing":0,"Range":1e9,"From":2}})",
         "Invalid position supplied in Target ID 6."},
        {R"({"ID":6,"Target":false,"Name":"Wreck","RAB":{"Bearing":180,"Range":20000000,"From":2}})",
         "Invalid position supplied in Wreck."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        // The bad element stands between two good ones, and target 22 is placed from target 21.
        // This shows that elements after a refused one are still handled and can build on earlier
        // ones.
        JSON targets = JSON::parse(R"([{"ID":21,"Target":true,"Geodetic":{"Lat":40,"Long":2}},)" + c.element +
                                   R"(,{"ID":22,"Target":true,"RAB":{"Bearing":90,"Range":1000,"From":21}}])");
        const Configuration::TargetsOutcome outcome = running.applyTargets(targets);
        EXPECT_EQ(outcome.error, "");
        EXPECT_THAT(outcome.refused, ElementsAre(c.error));
        // The list itself shrinks, so the caller's document keeps just the accepted targets. The
        // size is asserted first because the next lines index into it.
        ASSERT_EQ(targets.asArray().size(), 2U) << targets.toString();
        EXPECT_EQ(targets.asArray()[0].at("ID").get<int>(), 21);
        EXPECT_EQ(targets.asArray()[1].at("ID").get<int>(), 22);
        EXPECT_NEAR(outputs().getTargetPosition(21).getFirst(), 40.0 * degrees, 1e-12);
        EXPECT_TRUE(outputs().getTargetPosition(22).isValid());
        const JSON element = JSON::parse(c.element);
        EXPECT_THROW(outputs().getTargetPosition(element.at("ID").get<std::uint64_t>()), std::out_of_range);
    }

    // A target placed from a refused one of the same list is refused too, whatever the output manager held.
    JSON held = JSON::parse(R"([{"ID":31,"Target":true,"Geodetic":{"Lat":50,"Long":1}}])");
    ASSERT_EQ(running.applyTargets(held).error, "");
    JSON targets = JSON::parse(R"([{"ID":31,"Target":true,"Geodetic":{"Lat":95,"Long":1}},)"
                               R"({"ID":32,"Target":true,"RAB":{"Bearing":0,"Range":10,"From":31}}])");
    EXPECT_THAT(running.applyTargets(targets).refused, ElementsAre("Invalid position supplied in Target ID 31.",
                                                                   "Invalid position supplied in Target ID 32."));
    // Both were refused, so nothing is left of the list.
    EXPECT_EQ(targets.toString(), "[]");
    EXPECT_THROW(outputs().getTargetPosition(32), std::out_of_range);
}

// The status messages of the monitoring output's dated files: their lines that are objects with "Targets".
std::vector<JSON> statusMessages(const fs::path& folder) {
    // Lines of one file keep their order; a directory iterator promises no particular order
    // between files.
    std::vector<JSON> messages;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::ifstream input(entry.path());
        for (std::string line; std::getline(input, line);) {
            // getline removes the line feed but leaves the carriage return of a CRLF line end.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            JSON message = JSON::parse(line);
            if (message.isType(JSON::Type::Object) && message.find("Targets") != nullptr) messages.push_back(message);
        }
    }
    return messages;
}

TEST_F(SectionUpdates, AStartedConfigurationHoldsItsReferencePointsAndTargets) {
    // The sections come with the configuration here instead of through applyVessel and
    // applyTargets, and must end up in the same state.
    start(std::string(R"("Vessel":)") + threePoints +
          R"(,"Targets":[{"ID":8,"Target":true,"Geodetic":{"Lat":51.51,"Long":-1.25},"Rings":[2000,500]}])");
    const JSON& targets = pelidor().at("Targets").asArray()[0];
    // The document of the running configuration holds the completed form: UTM added and the rings
    // sorted.
    EXPECT_EQ(targets.at("UTM").at("Zone").get<std::string>(), "30U");
    EXPECT_EQ(targets.at("Rings").toString(), "[500,2000]");
    epoch();
    epoch();
    expectOffset(outputs().getTargetPosition(3), antenna, 8.0, 5.5);
    const std::vector<JSON> messages = statusMessages(statusFile().parent_path());
    ASSERT_EQ(messages.size(), 2U);
    const JSON& ranges = messages[1].at("Targets");
    ASSERT_TRUE(ranges.isType(JSON::Type::Array)) << ranges.toString();
    // One target seen from three vessel points gives three entries, ordered by reference point.
    ASSERT_EQ(ranges.asArray().size(), 3U) << ranges.toString();
    for (std::size_t index = 0; index < 3; ++index) {
        const JSON& range = ranges.asArray()[index];
        EXPECT_EQ(range.at("ID").get<int>(), 8);
        EXPECT_EQ(range.at("Ref").get<int>(), static_cast<int>(index) + 1);
        // All three distances are near 1.1 km, between the rings of 500 m and 2000 m.
        EXPECT_EQ(range.at("Ring").get<int>(), 1);
    }
    // 0.01 degree north of the antenna.
    EXPECT_NEAR(ranges.asArray()[1].at("Range").get<double>(), 0.01 * degrees * semiMajorAxis, 0.01);
}

// A target saved with a position that is not one (an older engine stored such) is left out at the start; the others
// run.
TEST_F(SectionUpdates, AStartedConfigurationWithABadTargetRunsWithoutIt) {
    start(R"("Targets":[{"ID":8,"Target":true,"Geodetic":{"Lat":-139.5,"Long":0}},)"
          R"({"ID":9,"Target":true,"Geodetic":{"Lat":50,"Long":1}}])");
    EXPECT_TRUE(configuration->isActive());
    EXPECT_THROW(outputs().getTargetPosition(8), std::out_of_range);
    EXPECT_NEAR(outputs().getTargetPosition(9).getFirst(), 50.0 * degrees, 1e-12);
    // The bad target is also gone from the document, not just from the output manager.
    ASSERT_EQ(pelidor().at("Targets").asArray().size(), 1U);
    EXPECT_EQ(pelidor().at("Targets").asArray()[0].at("ID").get<int>(), 9);
    const std::vector<std::string> lines = traceMessages("Configuration");
    // The refusal is traced exactly once at the start; the trace lines are printed if the count
    // differs.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("Invalid position") != std::string::npos; }),
              1)
        << testing::PrintToString(lines);
}

}  // namespace

}  // namespace SectionUpdatesTestFile
