/*
 * Tests the conversion between geodetic positions and UTM in both directions, together with the
 * table of bands and zones and the checks on UTM values. Most tests use small tables with exact
 * edges. A large generated grid of positions feeds two of them: the comparison with GeoConvert
 * measures the error against an independent result, while the round trip shows how closely the
 * inverse undoes the forward conversion. In the comparison the positions, the tool's lines and our
 * results are paired by index, so all of them must stay in the same order.
 */
#include "coordinates/UTM.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "coordinates/GeographicLibTool.h"
#include "coordinates/WGS84.h"

namespace UTMTestFile {

using namespace Halvorn::Coordinates;

namespace {

constexpr double pi = std::numbers::pi;

// The height is fixed at zero, which the round-trip test relies on when it checks the third
// component.
GeodeticVector degrees(double latitude, double longitude) {
    return GeodeticVector(latitude * degreesToRadians, longitude * degreesToRadians, 0.0);
}

// Horizontal separation of two positions, metres.
double separation(const GeodeticVector& a, const GeodeticVector& b) {
    // Scales the angle differences to metres, which holds only for nearby positions. Wrapping the
    // longitude matters on the antimeridian, where 180 and -180 degrees are the same place.
    const double north = (a.getFirst() - b.getFirst()) * WGS84::semiMajorAxis;
    const double east =
        std::remainder(a.getSecond() - b.getSecond(), 2 * pi) * std::cos(b.getFirst()) * WGS84::semiMajorAxis;
    return std::hypot(north, east);
}

// Returns the constructor's message, or an empty string when the values are accepted, so the case
// tables can hold accepted and refused input side by side. An exception of an unrelated type is
// not caught and fails the test.
std::string errorOf(char band, int zone, double easting, double northing) {
    try {
        UTM(band, zone, easting, northing);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

// Does the same for toUTM, which reports both an invalid vector and a latitude out of range as
// std::invalid_argument.
std::string errorOfToUTM(const GeodeticVector& position) {
    try {
        toUTM(position);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "";
}

}  // namespace

// Fixes which error wins when several values are wrong: the band letter first, then a negative
// easting, a negative northing, the zone range and last the zones absent from band X.
TEST(UTMTest, ConstructorChecksInOrder) {
    struct Case {
        char band;
        int zone;
        double easting, northing;
        const char* error;
    };
    // Rows with more than one bad value prove the order: N, zone 0, -1, -1 reports the easting,
    // not the zone. Zero easting and northing are accepted, band letters are case sensitive, and
    // zone 32 is refused in X but accepted in W.
    const Case cases[] = {
        {'C', 1, 0.0, 0.0, ""},
        {'X', 60, 500000.0, 9000000.0, ""},
        {'X', 33, 500000.0, 9000000.0, ""},
        {'I', 31, 500000.0, 0.0, "Band indicator is not correct"},
        {'O', 31, 500000.0, 0.0, "Band indicator is not correct"},
        {'B', 31, 500000.0, 0.0, "Band indicator is not correct"},
        {'Y', 31, 500000.0, 0.0, "Band indicator is not correct"},
        {'n', 31, 500000.0, 0.0, "Band indicator is not correct"},
        {'I', 0, -1.0, -1.0, "Band indicator is not correct"},
        {'N', 0, 500000.0, 0.0, "Zone indicator is out of range"},
        {'N', 61, 500000.0, 0.0, "Zone indicator is out of range"},
        {'N', 31, -0.001, 0.0, "Easting can not be negative"},
        {'N', 31, 500000.0, -0.001, "Northing can not be negative"},
        {'N', 0, -1.0, -1.0, "Easting can not be negative"},
        {'N', 0, 1.0, -1.0, "Northing can not be negative"},
        {'X', 32, 500000.0, 9000000.0, "Band X does not contain that zone"},
        {'X', 34, 500000.0, 9000000.0, "Band X does not contain that zone"},
        {'X', 36, 500000.0, 9000000.0, "Band X does not contain that zone"},
        {'X', 34, 500000.0, -1.0, "Northing can not be negative"},
        {'W', 32, 500000.0, 9000000.0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(errorOf(c.band, c.zone, c.easting, c.northing), c.error)
            << c.band << c.zone << " " << c.easting << " " << c.northing;
    }
}

// Edges are compared exactly, not within a tolerance, because a gap of even one rounding step
// between neighbours could leave a position in no cell, and an overlap could put it in two.
TEST(UTMTest, GridEdgesMeetExactly) {
    const auto& grid = utmGrid();
    ASSERT_EQ(grid.front().letter, 'C');
    EXPECT_EQ(grid.front().southernEdge, -80 * degreesToRadians);
    EXPECT_EQ(grid.back().letter, 'X');
    // The top band is 12 degrees high, from 72 to 84, where the others take 8.
    EXPECT_EQ(grid.back().southernEdge + grid.back().height, 84 * degreesToRadians);
    for (std::size_t i = 0; i + 1 < grid.size(); ++i) {
        EXPECT_EQ(grid[i].southernEdge + grid[i].height, grid[i + 1].southernEdge) << grid[i].letter;
    }
    for (const UTMBand& band : grid) {
        EXPECT_EQ(band.zones.front().westernEdge, -180 * degreesToRadians);
        EXPECT_EQ(band.zones.back().westernEdge + band.zones.back().width, 180 * degreesToRadians);
        for (std::size_t z = 0; z + 1 < band.zones.size(); ++z) {
            EXPECT_EQ(band.zones[z].westernEdge + band.zones[z].width, band.zones[z + 1].westernEdge)
                << band.letter << z + 1;
            // Zones 32, 34 and 36 stay in the list of band X with zero width, so that index + 1 is
            // still the zone number and the edges still join up.
            const bool removed = band.letter == 'X' && (z + 1 == 32 || z + 1 == 34 || z + 1 == 36);
            EXPECT_EQ(band.zones[z].width == 0.0, removed) << band.letter << z + 1;
        }
    }
}

TEST(UTMTest, BandAndZoneOfPositions) {
    struct Case {
        double latitude, longitude;
        char band;
        int zone;
    };
    // Chosen around the irregular cells. At 60N 5E the six-degree rule gives zone 31, but 32V is
    // widened to start at 3E. At 75N 8E the rule gives 32, which band X lacks, so 31 reaches on to
    // 9E. The outer limits 84N and 180E have no cell beyond them and belong to the last band and
    // zone.
    const Case cases[] = {
        {-80.0, 0.0, 'C', 31},    {84.0, 0.0, 'X', 31},      {8.0, 0.0, 'P', 31},     {0.0, 0.0, 'N', 31},
        {-0.0001, 0.0, 'M', 31},  {72.0, 8.0, 'X', 31},      {71.9999, 8.0, 'W', 32}, {60.0, 5.0, 'V', 32},
        {60.0, 2.0, 'V', 31},     {56.0, 3.1, 'V', 32},      {56.0, 3.0, 'V', 32},    {64.0, 3.1, 'W', 31},
        {60.0, 12.0, 'V', 33},    {75.0, 10.0, 'X', 33},     {75.0, 8.0, 'X', 31},    {75.0, 9.0, 'X', 33},
        {75.0, 20.9999, 'X', 33}, {75.0, 21.0, 'X', 35},     {75.0, 33.0, 'X', 37},   {80.0, 41.9999, 'X', 37},
        {80.0, 42.0, 'X', 38},    {0.0, 180.0, 'N', 60},     {0.0, -180.0, 'N', 1},   {10.0, 6.0, 'P', 32},
        {-10.0, -168.0, 'L', 3},  {51.15, -114.03, 'U', 11},
    };
    for (const Case& c : cases) {
        const UTMGridCell cell = UTM::findBandAndZone(degrees(c.latitude, c.longitude));
        EXPECT_EQ(cell.band->letter, c.band) << c.latitude << " " << c.longitude;
        EXPECT_EQ(cell.zone, c.zone) << c.latitude << " " << c.longitude;
    }
    // Every exact zone edge belongs to the zone to its east, every band edge to the band above.
    for (double latitude : {-79.0, -41.0, 0.0, 33.0, 79.0}) {
        // Zone 1 starts at -180 and zone 31 at 0. None of the latitudes lies in band V, and the
        // zone number is not compared in band X, so the widened cells do not disturb the
        // six-degree rule.
        for (int zone = 1; zone <= 60; ++zone) {
            const UTM utm = toUTM(degrees(latitude, (zone - 1) * 6 - 180));
            if (utm.getBand() != 'X') {
                EXPECT_EQ(utm.getZone(), zone) << latitude;
            }
        }
    }
    for (int band = 0; band < 20; ++band) {
        EXPECT_EQ(toUTM(degrees(-80 + 8 * band, 100.0)).getBand(), "CDEFGHJKLMNPQRSTUVWX"[band]);
    }
}

TEST(UTMTest, LatitudeLimitsAndInvalidPositions) {
    // Both limits are inclusive; 0.0001 degrees further, about 11 m, is refused.
    EXPECT_EQ(errorOfToUTM(degrees(-80.0, 10.0)), "");
    EXPECT_EQ(errorOfToUTM(degrees(84.0, 10.0)), "");
    EXPECT_EQ(errorOfToUTM(degrees(-80.0001, 10.0)), "UTM only defined between 80S and 84N");
    EXPECT_EQ(errorOfToUTM(degrees(84.0001, 10.0)), "UTM only defined between 80S and 84N");
    EXPECT_EQ(errorOfToUTM(GeodeticVector()), "Geodetic Vector is not valid");
    EXPECT_TRUE(isUTMDefined(degrees(84.0, 0.0)));
    EXPECT_FALSE(isUTMDefined(degrees(84.0001, 0.0)));
    // Unlike toUTM, the query answers false for an invalid vector and does not throw.
    EXPECT_FALSE(isUTMDefined(GeodeticVector()));
}

TEST(UTMTest, CentralMeridianAndFalseNorthing) {
    const UTM north = toUTM(degrees(45.0, 9.0));
    const UTM south = toUTM(degrees(-45.0, 9.0));
    // 9E is the central meridian of zone 32, so the offset from it must vanish exactly and leave
    // only the false easting of 500,000 m.
    EXPECT_EQ(north.getEasting(), 500000.0);
    EXPECT_EQ(south.getEasting(), 500000.0);
    // Southern northings count from a false origin 10,000,000 m below the equator: 45N gives about
    // 4,982,950 and 45S about 5,017,050.
    EXPECT_DOUBLE_EQ(south.getNorthing(), 10000000.0 - north.getNorthing());
    const UTM equator = toUTM(degrees(0.0, 9.0));
    // The equator belongs to the northern band N, so its northing is 0 and not 10,000,000.
    EXPECT_EQ(equator.getNorthing(), 0.0);
    EXPECT_EQ(equator.getBand(), 'N');
    // The quarter meridian of WGS-84.
    EXPECT_NEAR(meridionalArc(pi / 2), 10001965.7293, 1e-3);
}

namespace {

struct GridPoint {
    double latitude, longitude;
};

// Every continent and ocean in both hemispheres: 2-degree rows from 80S to 82N, plus the top of band X, on
// 1.5-degree columns that hit every zone edge and central meridian; then the Norway and Svalbard corners.
// Exactly 84N and 180 degrees are left out: GeographicLib places them in UPS and zone 1.
std::vector<GridPoint> referenceGrid() {
    std::vector<GridPoint> grid;
    std::vector<double> latitudes;
    for (int latitude = -80; latitude <= 82; latitude += 2) {
        latitudes.push_back(latitude);
    }
    // Rows just below the edges at 56, 64, 72 and 84 degrees, where a rounding slip would choose
    // the wrong band.
    latitudes.insert(latitudes.end(), {-79.999, 83.5, 83.999, 55.999, 63.999, 71.999});
    for (double latitude : latitudes) {
        // The last column is 178.5 degrees, so the meridian at -180 is not repeated as +180. With
        // 88 rows this makes 21,120 points before the corners are added.
        for (int column = 0; column < 240; ++column) {
            grid.push_back({latitude, -180.0 + 1.5 * column});
        }
    }
    const GridPoint corners[] = {{56.0, 3.1},    {72.0, 8.0},     {60.0, 5.0},   {60.0, 2.0},    {75.0, 10.0},
                                 {75.0, 8.0},    {63.999, 11.99}, {56.0, 2.999}, {72.0, 8.999},  {83.9, 20.999},
                                 {83.9, 32.999}, {79.0, 41.999},  {74.0, 0.001}, {58.0, 3.0001}, {60.0, 11.9999}};
    grid.insert(grid.end(), std::begin(corners), std::end(corners));
    return grid;
}

std::string text(const GridPoint& p) {
    return GeographicLibTool::number(p.latitude) + " " + GeographicLibTool::number(p.longitude);
}

}  // namespace

// Needs two forward runs, because the UTM output names only the hemisphere while the MGRS output
// carries the band letter. The tool is started once per batch, not once per point.
TEST(UTMTest, AgreesWithGeoConvert) {
    const auto grid = referenceGrid();
    std::vector<std::string> lines;
    for (const auto& p : grid) {
        lines.push_back(text(p));
    }
    const auto utmOutput = GeographicLibTool::run("GeoConvert -u -p 6", lines);
    const auto mgrsOutput = GeographicLibTool::run("GeoConvert -m -p 0", lines);

    std::vector<UTM> ours;
    std::vector<std::string> inverseLines;
    double worstForward = 0.0;
    GridPoint worstForwardAt{};
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const UTM utm = toUTM(degrees(grid[i].latitude, grid[i].longitude));
        ours.push_back(utm);
        const auto f = GeographicLibTool::fields(utmOutput[i]);
        ASSERT_EQ(f.size(), 3u) << utmOutput[i];
        // The first field looks like 31n: stoi stops at the letter, and the last character gives
        // the hemisphere.
        const int zone = std::stoi(f[0]);
        const char hemisphere = f[0].back();
        EXPECT_EQ(utm.getZone(), zone) << lines[i];
        // Band letters run alphabetically from south to north, so those before N are southern.
        EXPECT_EQ(hemisphere == 's', utm.getBand() < 'N') << lines[i];
        // The MGRS text starts with the zone and the band letter.
        const std::size_t letterAt = mgrsOutput[i].find_first_not_of("0123456789");
        EXPECT_EQ(utm.getBand(), mgrsOutput[i][letterAt]) << lines[i];
        const double error = std::hypot(utm.getEasting() - std::stod(f[1]), utm.getNorthing() - std::stod(f[2]));
        EXPECT_LT(error, 2e-3) << lines[i];
        if (error > worstForward) {
            worstForward = error;
            worstForwardAt = grid[i];
        }
        // The inverse input is our own easting and northing at full precision, not the tool's
        // rounded output, so both inverses start from the same numbers and forward errors do not
        // leak into this comparison. The tool is given the hemisphere letter here, not the band.
        inverseLines.push_back(std::to_string(utm.getZone()) + (utm.getBand() < 'N' ? "s " : "n ") +
                               GeographicLibTool::number(utm.getEasting()) + " " +
                               GeographicLibTool::number(utm.getNorthing()));
    }

    // The inverse of our own grid coordinates, against GeographicLib's inverse of the same coordinates.
    const auto inverseOutput = GeographicLibTool::run("GeoConvert -g -p 9", inverseLines);
    double worstInverse = 0.0;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        const GeodeticVector position = ours[i].toGeodetic();
        ASSERT_TRUE(position.isValid()) << inverseLines[i];
        const auto f = GeographicLibTool::fields(inverseOutput[i]);
        const double error = separation(position, degrees(std::stod(f[0]), std::stod(f[1])));
        EXPECT_LT(error, 2e-3) << inverseLines[i];
        worstInverse = std::max(worstInverse, error);
    }
    RecordProperty("worstForwardMetres", std::to_string(worstForward));
    // to_string keeps six decimals, so an error far below a micrometre is recorded as zero; the
    // printed line uses significant digits and still shows it.
    RecordProperty("worstInverseMetres", std::to_string(worstInverse));
    std::printf("worst differences to GeoConvert: toUTM %.3g m (at %g, %g), UTM::toGeodetic %.3g m\n", worstForward,
                worstForwardAt.latitude, worstForwardAt.longitude, worstInverse);
}

TEST(UTMTest, RoundTripReturnsThePosition) {
    double worstNearMeridian = 0.0;
    double worstWidened = 0.0;
    for (const auto& p : referenceGrid()) {
        const GeodeticVector position = degrees(p.latitude, p.longitude);
        const UTM utm = toUTM(position);
        const GeodeticVector back = utm.toGeodetic();
        ASSERT_TRUE(back.isValid()) << p.latitude << " " << p.longitude;
        EXPECT_EQ(back.getThird(), 0.0);
        const double error = separation(back, position);
        // Beyond 3 degrees of the central meridian only the widened zones 32V and 31X to 37X reach.
        if (std::abs(p.longitude - ((utm.getZone() - 1) * 6 - 177)) <= 3.0) {
            // The central meridian of a zone is (zone - 1) * 6 - 177 degrees, so zone 31 has 3E,
            // and 60N 2E lies 1 degree from it.
            EXPECT_LT(error, 1e-5) << p.latitude << " " << p.longitude;
            worstNearMeridian = std::max(worstNearMeridian, error);
        } else {
            // A point this far out in any other cell would mean that toUTM chose the wrong zone.
            EXPECT_TRUE(utm.getBand() == 'X' || (utm.getBand() == 'V' && utm.getZone() == 32))
                << p.latitude << " " << p.longitude;
            // The widened zones reach up to 6 degrees from their central meridian, as 31X does at
            // 9E, and the limit there is 50 times looser.
            EXPECT_LT(error, 5e-4) << p.latitude << " " << p.longitude;
            worstWidened = std::max(worstWidened, error);
        }
    }
    std::printf("worst round trips: %.3g m within 3 degrees of the central meridian, %.3g m in widened zones\n",
                worstNearMeridian, worstWidened);
}

TEST(UTMTest, HemisphereComesFromTheBandLetter) {
    // The same grid coordinates read north of the equator in band N and south of it in band M.
    const GeodeticVector north = UTM('N', 31, 600000.0, 4000000.0).toGeodetic();
    // In band M the false northing comes off first: 4,000,000 - 10,000,000 puts the point
    // 6,000,000 m south of the equator on the grid.
    const GeodeticVector south = UTM('M', 31, 600000.0, 4000000.0).toGeodetic();
    EXPECT_GT(north.getFirst(), 0.0);
    EXPECT_LT(south.getFirst(), 0.0);
    // Mirrored across the equator.
    const GeodeticVector mirrored = UTM('M', 31, 600000.0, 6000000.0).toGeodetic();
    // 6,000,000 in band M is 4,000,000 m south of the equator, the mirror image of the northern
    // point.
    EXPECT_NEAR(mirrored.getFirst(), -north.getFirst(), 1e-15);
    EXPECT_NEAR(mirrored.getSecond(), north.getSecond(), 1e-15);
}

TEST(UTMTest, TheAntimeridianComesBackValid) {
    // Zone 1 starts and zone 60 ends on the 180 degree meridian; either way the position returns in range.
    for (double latitude = -80.0; latitude <= 84.0; latitude += 1.0) {
        // The values just inside the meridian are about 1 cm from it at the equator, so rounding
        // in the inverse can carry the longitude across.
        for (double longitude : {-180.0, 180.0, -179.9999999, 179.9999999}) {
            const GeodeticVector position = degrees(latitude, longitude);
            const GeodeticVector back = toUTM(position).toGeodetic();
            EXPECT_TRUE(back.isValid()) << latitude << " " << longitude;
            EXPECT_LT(separation(back, position), 1e-5) << latitude << " " << longitude;
        }
    }
    // Zone 1 reaches across the meridian.
    const GeodeticVector west = UTM('N', 1, 100000.0, 0.0).toGeodetic();
    EXPECT_TRUE(west.isValid());
    // An easting of 100,000 is 400,000 m west of the central meridian at -177, about 3.6 degrees.
    // That gives roughly -180.6, which has to wrap to 179.4.
    EXPECT_GT(west.getSecond(), 179.0 * degreesToRadians);
}

TEST(UTMTest, FootpointThatNeverSettlesGivesAnInvalidPosition) {
    // None of these northings is negative, so the constructor lets them through and toGeodetic has
    // to stop by itself. Neighbouring doubles are 0.125 m apart at 1e15 and 128 m apart at 1e18,
    // too coarse for an iteration to close in on a fine result.
    for (double northing :
         {std::numeric_limits<double>::quiet_NaN(), 1e15, 1e18, std::numeric_limits<double>::infinity()}) {
        const GeodeticVector position = UTM('N', 31, 500000.0, northing).toGeodetic();
        EXPECT_FALSE(position.isValid()) << northing;
    }
    // A northing past the pole settles but lies outside the latitude range.
    EXPECT_FALSE(UTM('X', 31, 500000.0, 30000000.0).toGeodetic().isValid());
}

}  // namespace UTMTestFile
