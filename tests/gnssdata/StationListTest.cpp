/*
 * Tests how a station service reads its comma-separated station list and how it picks the stations
 * near a vessel. The loading tests write a small file into a temporary directory, load it and
 * compare the service's stations with an expected map of id to name and coordinates. The table of
 * line rules settles which lines count and how their fields are read; the tests after it cover
 * line ends, reloading and paths that can't be read. The range test uses no file and sets the
 * positions directly.
 */
#include "gnssdata/StationService.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/TemporaryDirectory.h"

namespace Trelmar::GNSSData::StationListTestFile {
namespace {

using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;

// What a loaded station must hold; its id is the key of the map it is stored in.
struct Station {
    std::string name;
    double x;
    double y;
    double z;
};

using Stations = std::map<std::int32_t, Station>;

// Writes the lines as a station list file with CR LF line ends, as the file comes from its Windows tools.
std::filesystem::path writeStations(const TemporaryDirectory& directory, const std::vector<std::string>& lines) {
    const std::filesystem::path path = directory.path() / "stations.dat";
    // Binary mode keeps the stream from translating line ends, so the file holds exactly one CR
    // and one LF after each line on any platform.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    for (const std::string& line : lines) {
        file << line << "\r\n";
    }
    return path;
}

void expectStations(StationService& service, const Stations& expected, const char* name) {
    // The count has to be checked before the loop, because getOrCreateStation adds an id it does
    // not find and would hide a missing station. The assertion only leaves this helper; the
    // calling test goes on.
    ASSERT_EQ(service.getNumberOfStations(), expected.size()) << name;
    for (const auto& [id, station] : expected) {
        const ReferenceStation& loaded = service.getOrCreateStation(id);
        EXPECT_EQ(loaded.getName(), station.name) << name;
        EXPECT_TRUE(loaded.getPosition().isValid()) << name;
        // Compared exactly, without tolerance: the text in the file must be read as the same
        // double that the compiler makes of the literal.
        EXPECT_EQ(loaded.getPosition().getFirst(), station.x) << name;
        EXPECT_EQ(loaded.getPosition().getSecond(), station.y) << name;
        EXPECT_EQ(loaded.getPosition().getThird(), station.z) << name;
    }
}

// The shortest line that is accepted, with eight fields: id, name, the markers 2 and 1, a field
// whose content is not checked, and three coordinates. The case names count fields from zero, so
// field 2 is the first marker.
const std::string northPoint = "120,North Point,2,1,x,1,2,3";

// The markers must match to the letter, so " 1" is refused. Numbers are read more loosely: blanks
// before them and characters after them are ignored, so "42abc" is 42 and a tab followed by "2x"
// is 2. The id must fit into 32 bits, which 2147483648 misses by one, and a coordinate must be
// finite. Fields after the eighth are ignored.
TEST(StationListTest, LineRules) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        Stations expected;
    };
    const Stations northPointOnly{{120, {"North Point", 1, 2, 3}}};
    const std::vector<Case> cases{
        {"Used", {northPoint}, northPointOnly},
        {"Example",
         {"120,North Point,2,1,x,3456789.012,-123456.789,5234567.89"},
         {{120, {"North Point", 3456789.012, -123456.789, 5234567.89}}}},
        {"SpaceInField3", {"120,North Point,2, 1,x,1,2,3"}, {}},
        {"ThreeInField2", {"120,North Point,3,1,x,1,2,3"}, {}},
        {"SevenFields", {"120,North Point,2,1,x,1,2"}, {}},
        {"TenFields", {"120,North Point,2,1,x,1,2,3,9,9"}, northPointOnly},
        {"Comment", {";" + northPoint}, {}},
        {"EmptyLines", {"", northPoint, ""}, northPointOnly},
        {"PaddedId", {" 0042 ,Dock,2,1,x,1,2,3"}, {{42, {"Dock", 1, 2, 3}}}},
        {"TrailingCharactersAfterId", {"42abc,Dock,2,1,x,1,2,3"}, {{42, {"Dock", 1, 2, 3}}}},
        {"NegativeId", {"-5,Dock,2,1,x,1,2,3"}, {{-5, {"Dock", 1, 2, 3}}}},
        {"NameKeptAsWritten", {"7, Dock ,2,1,,1,2,3"}, {{7, {" Dock ", 1, 2, 3}}}},
        {"EmptyName", {"7,,2,1,,1,2,3"}, {{7, {"", 1, 2, 3}}}},
        {"ExponentNotation", {"7,Dock,2,1,x,1.5e3,-2.5E-1,4500000.0"}, {{7, {"Dock", 1500, -0.25, 4500000}}}},
        {"PaddedCoordinates", {"7,Dock,2,1,x, 1 ,\t2x,3 "}, {{7, {"Dock", 1, 2, 3}}}},
        {"LaterLineWins", {"5,A,2,1,x,1,2,3", "5,B,2,1,x,4,5,6"}, {{5, {"B", 4, 5, 6}}}},
        // A line whose id or a coordinate cannot be read is skipped; the station before it stays as it was.
        {"UnreadableId", {northPoint, "abc,Dock,2,1,x,1,2,3"}, northPointOnly},
        {"IdOutOfRange", {"2147483648,Dock,2,1,x,1,2,3"}, {}},
        {"UnreadableCoordinate", {northPoint, "121,Dock,2,1,x,1,y,3"}, northPointOnly},
        {"EmptyCoordinate", {northPoint, "121,Dock,2,1,x,1,2,"}, northPointOnly},
        {"InfiniteCoordinate", {"121,Dock,2,1,x,1,inf,3"}, {}},
        {"NotANumberCoordinate", {"121,Dock,2,1,x,1,2,nan"}, {}},
        {"CoordinateOutOfRange", {"121,Dock,2,1,x,1,1e999,3"}, {}},
    };
    // Each case gets a new directory and service, so that stations of an earlier case can't count
    // in a later one.
    for (const Case& c : cases) {
        TemporaryDirectory directory;
        StationService service(2, {1, 2}, false);
        service.loadStations(writeStations(directory, c.lines));
        expectStations(service, c.expected, c.name);
    }
}

// The last line ends with the file and must still be loaded, and its final coordinate must keep
// all its digits.
TEST(StationListTest, LastLineWithoutLineEndAndLineFeedOnlyEndings) {
    TemporaryDirectory directory;
    const std::filesystem::path path = directory.path() / "stations.dat";
    std::ofstream(path, std::ios::binary) << "1,A,2,1,x,1,2,3\n2,B,2,1,x,4,5,4500000.0";
    StationService service(2, {1, 2}, false);
    service.loadStations(path);
    expectStations(service, {{1, {"A", 1, 2, 3}}, {2, {"B", 4, 5, 4500000}}}, "LF");
}

// Station 120 exists before the file is loaded. Loading replaces its name and its position of 9,
// 9, 9 but must keep its flags and correction time, and a second load must not add stations.
TEST(StationListTest, ReloadingKeepsOneStationPerIdWithItsFlagsAndTimes) {
    TemporaryDirectory directory;
    StationService service(2, {1, 2}, false);
    service.setConstellationEnabled(1, true);
    service.updateStationTime(120, 1, GPSTime(2300, 100.0));
    service.updateStationPosition(120, 1, GeodeticVector(9, 9, 9));

    const std::filesystem::path path = writeStations(directory, {northPoint, "121,South Point,2,1,x,4,5,6"});
    service.loadStations(path);
    service.loadStations(path);
    expectStations(service, {{120, {"North Point", 1, 2, 3}}, {121, {"South Point", 4, 5, 6}}}, "Reload");
    EXPECT_EQ(service.getOrCreateStation(120).getFlags(), 1 | 2);
    EXPECT_TRUE(service.getOrCreateStation(120).hasCorrection(1));
}

TEST(StationListTest, MissingFileLoadsNothing) {
    TemporaryDirectory directory;
    StationService service(2, {1, 2}, false);
    service.loadStations(directory.path() / "stations.dat");
    // The path of a directory exists but can't be read as a file. Neither call may throw, since an
    // exception would fail the test.
    service.loadStations(directory.path());
    EXPECT_EQ(service.getNumberOfStations(), 0U);
}

// All stations but number 5 share the vessel's x, so distances are easy to follow. Station 4 is
// exactly 1,500,000 m away and is out, station 3 is 1 mm closer and is in. The stations are
// created in the order 4, 3, 1, 2, 5 but come back by ascending id.
TEST(StationListTest, StationsInRangeOfTheVessel) {
    StationService service(2, {1, 2}, false);
    const double x = 6378137.0;
    service.getOrCreateStation(4).setPosition(GeodeticVector(x, 1500000.0, 0.0));
    service.getOrCreateStation(3).setPosition(GeodeticVector(x, 1499999.999, 0.0));
    service.getOrCreateStation(1).setPosition(GeodeticVector(x, 0.0, -1000.0));
    GeodeticVector unflagged(x, 10.0, 0.0);
    // The range check uses the coordinates of a station even if its position is marked invalid, so
    // station 2, 10 m away, is expected in the result.
    unflagged.setValid(false);
    service.getOrCreateStation(2).setPosition(unflagged);
    service.getOrCreateStation(5);  // no position yet: the Earth's centre, far from the vessel

    GeodeticVector vessel(x, 0.0, 0.0);
    service.setStationsInRange(vessel);
    std::vector<std::int32_t> ids;
    for (const ReferenceStation& station : service.getStationsInRange()) {
        ids.push_back(station.getId());
    }
    EXPECT_EQ(ids, (std::vector<std::int32_t>{1, 2, 3}));

    // The raw coordinates count, whatever the vessel vector's flag says; the flags are recomputed each time.
    vessel = GeodeticVector(x, 2000000.0, 0.0);
    vessel.setValid(false);
    service.setStationsInRange(vessel);
    // From y = 2,000,000 m, stations 3 and 4 are about 500 km away, while 1 and 2 are now beyond
    // the limit. A flag left over from the first call would make the list longer than two.
    ASSERT_EQ(service.getStationsInRange().size(), 2U);
    EXPECT_EQ(service.getStationsInRange()[0].get().getId(), 3);
    EXPECT_EQ(service.getStationsInRange()[1].get().getId(), 4);
}

}  // namespace
}  // namespace Trelmar::GNSSData::StationListTestFile
