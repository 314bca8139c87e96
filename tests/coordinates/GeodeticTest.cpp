/*
 * Checks the conversions between geodetic and Earth-centred coordinates, and the local-frame,
 * look-angle and motion functions built around them. Expected values come from GeographicLib's
 * CartConvert, from identities between the constants, or from geometry with a known answer.
 * GeodeticVector carries either latitude, longitude and height or x, y and z, so what its three
 * values mean depends on the function that made it. Angles are in radians and lengths in metres,
 * and the degrees helper turns readable test positions into that form.
 */
#include "coordinates/Geodetic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "coordinates/GeographicLibTool.h"
#include "coordinates/PZ90Geocentric.h"
#include "coordinates/WGS84.h"

namespace GeodeticTestFile {

using namespace Halvorn::Coordinates;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

GeodeticVector degrees(double latitude, double longitude, double height = 0.0) {
    return GeodeticVector(latitude * degreesToRadians, longitude * degreesToRadians, height);
}

// Horizontal and vertical separation of two positions, metres.
double separation(const GeodeticVector& a, const GeodeticVector& b) {
    // One radius serves both directions. The true radii of curvature differ from it by less than 1
    // %, which hardly matters when the result is a error of millimetres or less.
    const double r = WGS84::semiMajorAxis + std::abs(b.getThird());
    // Wraps the difference into [-pi, pi]: -180 against 180 degrees is 360 apart as plain numbers,
    // but 0 here.
    double dLongitude = std::remainder(a.getSecond() - b.getSecond(), 2.0 * pi);
    const double north = (a.getFirst() - b.getFirst()) * r;
    // The cosine shrinks to almost nothing at the poles, so an arbitrary longitude there adds no
    // error.
    const double east = dLongitude * std::cos(b.getFirst()) * r;
    const double up = a.getThird() - b.getThird();
    return std::sqrt(north * north + east * east + up * up);
}

// Straight-line distance for x, y, z vectors. For latitudes and longitudes use separation, as this
// would mix radians with metres.
double distance(const GeodeticVector& a, const GeodeticVector& b) { return vectorLength(vectorDifference(a, b)); }

}  // namespace

TEST(GeodeticTest, DerivedConstantsFollowFromTheEllipsoid) {
    // a, b and e2 are taken as stored; e2 is itself checked against the flattening in the first
    // case.
    const double a = WGS84::semiMajorAxis;
    const double b = WGS84::semiMinorAxis;
    const double e2 = WGS84::eccentricitySquared;
    const double flattening = 1.0 / 298.257223563;
    struct Case {
        const char* name;
        double value;
        double derived;
    };
    const Case cases[] = {
        {"e2 from the flattening", e2, flattening * (2.0 - flattening)},
        {"e'2 from e2", WGS84::secondEccentricitySquared, e2 / (1.0 - e2)},
        {"1 - e2", WGS84::oneMinusEccentricitySquared, 1.0 - e2},
        {"a (1 - e2)", WGS84::semiLatusRectum, a * (1.0 - e2)},
        {"e2 a", WGS84::eccentricitySquaredTimesA, e2 * a},
        {"e'2 b", WGS84::secondEccentricitySquaredTimesB, WGS84::secondEccentricitySquared * b},
        {"e2 b / (1 - e2)", WGS84::bowringCorrection, e2 * b / (1.0 - e2)},
        {"degrees to radians", degreesToRadians, pi / 180.0},
        {"radians to degrees", radiansToDegrees, 180.0 / pi},
    };
    // The values run from about 0.007 to millions, so the ratio is compared, which makes 1e-12 a
    // relative bound for each.
    for (const auto& c : cases) {
        EXPECT_NEAR(c.value / c.derived, 1.0, 1e-12) << c.name;
    }
}

TEST(GeodeticTest, ConversionsAgreeWithCartConvert) {
    std::vector<GeodeticVector> positions;
    std::vector<std::string> lines;
    for (int latitude = -90; latitude <= 90; latitude += 5) {
        // Stops short of 180, which would repeat the -180 meridian. The grid has 37 latitudes, 24
        // longitudes and 4 heights, 3552 points in all.
        for (int longitude = -180; longitude < 180; longitude += 15) {
            for (double height : {-500.0, 0.0, 2500.0, 10000.0}) {
                positions.push_back(degrees(latitude, longitude, height));
                lines.push_back(std::to_string(latitude) + " " + std::to_string(longitude) + " " +
                                GeographicLibTool::number(height));
            }
        }
    }
    // One run converts the whole grid. Output line i answers input line i, and the loop below
    // depends on that order.
    const auto output = GeographicLibTool::run("CartConvert -p 9", lines);

    double worstGeocentric = 0.0;
    double worstBowring = 0.0;
    double worstBowringAtPoles = 0.0;
    double worstPrecise = 0.0;
    for (std::size_t i = 0; i < positions.size(); ++i) {
        const auto f = GeographicLibTool::fields(output[i]);
        ASSERT_EQ(f.size(), 3u) << output[i];
        // The tool's x, y and z in metres, despite the type's name.
        const GeodeticVector reference(std::stod(f[0]), std::stod(f[1]), std::stod(f[2]));

        const GeodeticVector ecef = toGeocentric(positions[i]);
        ASSERT_TRUE(ecef.isValid());
        worstGeocentric = std::max(worstGeocentric, distance(ecef, reference));

        // Both inverse forms start from the tool's coordinates and not from ecef, so an error in
        // toGeocentric can't cancel itself out on the way back.
        const GeodeticVector bowring = toGeodetic(reference);
        const GeodeticVector precise = toGeodeticPrecise(reference);
        ASSERT_TRUE(bowring.isValid()) << lines[i];
        ASSERT_TRUE(precise.isValid()) << lines[i];
        const double bowringError = separation(bowring, positions[i]);
        const double preciseError = separation(precise, positions[i]);
        // The reference puts the poles exactly on the axis, where the height is |z| - b with b rounded to 0.1 mm.
        EXPECT_LT(bowringError, std::abs(positions[i].getFirst()) == pi / 2 ? 50e-6 : 2e-6) << lines[i];
        EXPECT_LT(preciseError, 7e-3) << lines[i];
        // Poles are tallied apart, since their larger error from the rounded b would hide the
        // worst value elsewhere. The comparison with pi / 2 is exact and works only if 90 degrees
        // converts to that very double.
        double& worst = std::abs(positions[i].getFirst()) == pi / 2 ? worstBowringAtPoles : worstBowring;
        worst = std::max(worst, bowringError);
        worstPrecise = std::max(worstPrecise, preciseError);
    }
    // Only the forward conversion is bounded here; both inverse forms were checked point by point
    // in the loop.
    EXPECT_LT(worstGeocentric, 1e-6);
    RecordProperty("worstGeocentricMetres", std::to_string(worstGeocentric));
    RecordProperty("worstToGeodeticMetres", std::to_string(worstBowring));
    RecordProperty("worstToGeodeticAtPolesMetres", std::to_string(worstBowringAtPoles));
    RecordProperty("worstToGeodeticPreciseMetres", std::to_string(worstPrecise));
    std::printf(
        "worst differences to CartConvert: toGeocentric %.3g m, toGeodetic %.3g m (%.3g m at the "
        "poles), toGeodeticPrecise %.3g m\n",
        worstGeocentric, worstBowring, worstBowringAtPoles, worstPrecise);
}

TEST(GeodeticTest, PointsOnThePolarAxis) {
    // Exactly on the axis the height is |z| - b with b rounded to 0.1 mm, 45 micrometres from the exact value.
    const std::vector<double> zs{6356752.3142, -6356752.3142, 6366752.0, -6357252.5};
    std::vector<std::string> lines;
    for (double z : zs) {
        lines.push_back("0 0 " + GeographicLibTool::number(z));
    }
    // With -r the tool goes from x, y, z to latitude, longitude and height, so the height is field
    // 2.
    const auto output = GeographicLibTool::run("CartConvert -r -p 9", lines);
    for (std::size_t i = 0; i < zs.size(); ++i) {
        const auto f = GeographicLibTool::fields(output[i]);
        const double latitude = zs[i] < 0.0 ? -pi / 2.0 : pi / 2.0;
        for (const GeodeticVector& p :
             {toGeodetic(GeodeticVector(0, 0, zs[i])), toGeodeticPrecise(GeodeticVector(0, 0, zs[i]))}) {
            EXPECT_TRUE(p.isValid());
            // Compared exactly: on the axis the latitude must be the pole itself, and the
            // longitude, which has no meaning there, reads 0.
            EXPECT_EQ(p.getFirst(), latitude);
            EXPECT_EQ(p.getSecond(), 0.0);
            EXPECT_NEAR(p.getThird(), std::stod(f[2]), 50e-6) << lines[i];
        }
    }
    const GeodeticVector north = toGeodetic(GeodeticVector(0, 0, 6356752.3142));
    // Exactly 0, because |z| - b subtracts two equal doubles.
    EXPECT_EQ(north.getThird(), 0.0);
    const GeodeticVector south = toGeodetic(GeodeticVector(0, 0, -6357000.0));
    // The height uses |z|, so a point beyond the south pole is 247.6858 m up and not far below the
    // surface.
    EXPECT_DOUBLE_EQ(south.getThird(), 6357000.0 - 6356752.3142);
}

TEST(GeodeticTest, PreciseFormSpecialCases) {
    // The Earth's centre follows the rule for the axis: z = 0 counts as north, and the height is 0
    // - b.
    const GeodeticVector centre = toGeodeticPrecise(GeodeticVector(0, 0, 0));
    EXPECT_TRUE(centre.isValid());
    EXPECT_EQ(centre.getFirst(), pi / 2.0);
    EXPECT_EQ(centre.getSecond(), 0.0);
    EXPECT_EQ(centre.getThird(), -6356752.3142);

    // With x = 0 the ratio y / x has no value, yet the longitude must still come out as exactly a
    // quarter turn, with the sign of y.
    EXPECT_EQ(toGeodeticPrecise(GeodeticVector(0, 6378137.0, 0)).getSecond(), pi / 2.0);
    EXPECT_EQ(toGeodeticPrecise(GeodeticVector(0, -6378137.0, 0)).getSecond(), -pi / 2.0);
    EXPECT_NEAR(toGeodeticPrecise(GeodeticVector(0, -6378137.0, 0)).getThird(), 0.0, 1e-3);
}

TEST(GeodeticTest, NotANumberGivesAnInvalidPosition) {
    // NaN in x, in z away from the axis, and in z on the axis, so that the special case for the
    // axis is covered as well as the general one.
    for (const GeodeticVector& ecef : {GeodeticVector(notANumber, 0, 6356752.0),
                                       GeodeticVector(6378137.0, 0, notANumber), GeodeticVector(0, 0, notANumber)}) {
        EXPECT_FALSE(toGeodetic(ecef).isValid());
        EXPECT_FALSE(toGeodeticPrecise(ecef).isValid());
    }
    // A default vector is invalid, and the conversion passes that on.
    EXPECT_FALSE(toGeocentric(GeodeticVector()).isValid());
    EXPECT_EQ(distance(toGeocentric(GeodeticVector()), GeodeticVector(0, 0, 0)), 0.0);
}

TEST(GeodeticTest, AntimeridianFromEitherSideIsValid) {
    // x < 0 with y = -0 or a hair below 0 makes atan2 return -pi, which names the same meridian as pi.
    for (double y : {-0.0, -1e-10, 0.0}) {
        const GeodeticVector ecef(-6378137.0, y, 0.0);
        for (const GeodeticVector& p : {toGeodetic(ecef), toGeodeticPrecise(ecef)}) {
            EXPECT_TRUE(p.isValid()) << y;
            // All three inputs must give the same double, so the meridian has one name, +pi.
            EXPECT_EQ(p.getSecond(), pi) << y;
        }
    }
}

TEST(GeodeticTest, GeodeticDifferenceAgreesWithLocalCartesianOffsets) {
    // Small offsets, where north/east/up on the radii of curvature matches GeographicLib's local east/north/up
    // to well under a millimetre; the last two straddle 180 degrees.
    struct Case {
        double baseLatitude, baseLongitude, baseHeight, latitude, longitude, height;
    };
    // Offsets of one to three arc seconds, at most about 100 m. In the fourth case the point lies
    // 0.00002 degrees east of its base, about 2.2 m, though the plain difference of the longitudes
    // is nearly -360 degrees.
    const Case cases[] = {
        {60.0, 5.0, 100.0, 60.0 + 1.0 / 3600, 5.0 + 1.0 / 3600, 110.0},
        {-33.9, 18.4, 20.0, -33.9 - 2.0 / 3600, 18.4 - 3.0 / 3600, 5.0},
        {0.0, -75.0, 0.0, 1.0 / 3600, -75.0 + 1.0 / 3600, 0.0},
        {12.0, 179.99999, 0.0, 12.0, -179.99999, 3.0},
        {-45.0, -179.999995, 50.0, -45.0 + 1.0 / 3600, 179.99999, 50.0},
    };
    for (const Case& c : cases) {
        // -l makes the base position the origin of the tool's local frame, so the base goes into
        // the command and the point into the input line.
        const std::string tool = "CartConvert -p 9 -l " + GeographicLibTool::number(c.baseLatitude) + " " +
                                 GeographicLibTool::number(c.baseLongitude) + " " +
                                 GeographicLibTool::number(c.baseHeight);
        const auto output = GeographicLibTool::run(
            tool, {GeographicLibTool::number(c.latitude) + " " + GeographicLibTool::number(c.longitude) + " " +
                   GeographicLibTool::number(c.height)});
        const auto f = GeographicLibTool::fields(output[0]);
        const NorthEastUp d = GeodeticDifference(degrees(c.latitude, c.longitude, c.height),
                                                 degrees(c.baseLatitude, c.baseLongitude, c.baseHeight));
        // The tool prints east before north, so its fields are matched by meaning and not in the
        // order of NorthEastUp.
        EXPECT_NEAR(d.east, std::stod(f[0]), 1e-3) << tool;
        EXPECT_NEAR(d.north, std::stod(f[1]), 1e-3) << tool;
        // Up is the plain difference in height. The tool measures up from a flat tangent plane,
        // which the curved Earth drops away from by about 0.8 mm at 100 m, far more than 1e-12, so
        // its third field isn't used.
        EXPECT_NEAR(d.up, c.height - c.baseHeight, 1e-12) << tool;
    }
}

TEST(GeodeticTest, GeodeticDifferenceRefusesInvalidPositions) {
    const GeodeticVector base = degrees(60.0, 5.0, 100.0);
    // Same coordinates as base, so only the cleared flag can cause the refusal. The loop tries it
    // in each argument position.
    GeodeticVector invalid = base;
    invalid.setValid(false);
    for (const auto& [a, b] : {std::pair{invalid, base}, std::pair{base, invalid}}) {
        try {
            GeodeticDifference(a, b);
            // Without this a call that throws nothing would pass unnoticed.
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Cannot calculate GeodeticDifference with an invalid GeodeticVector");
        }
    }
}

TEST(GeodeticTest, LocalFrameRows) {
    // At 0N 0E north is +z, east is +y and up is +x.
    const FrameMatrix m = localFrameMatrix(degrees(0, 0), {LocalAxis::North, LocalAxis::East, LocalAxis::Up});
    // Rows follow the order of the axes asked for, and columns are x, y and z.
    const FrameMatrix expected{{{0, 0, 1}, {0, 1, 0}, {1, 0, 0}}};
    // Asking for the opposite axes must negate each row.
    const FrameMatrix opposite = localFrameMatrix(degrees(0, 0), {LocalAxis::South, LocalAxis::West, LocalAxis::Down});
    for (std::size_t r = 0; r < 3; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(m[r][c], expected[r][c], 1e-15);
            EXPECT_NEAR(opposite[r][c], -expected[r][c], 1e-15);
        }
    }
}

TEST(GeodeticTest, AzimuthAndDistanceOfAnOffset) {
    const GeodeticVector position = degrees(45.0, 30.0);
    const FrameMatrix neu = localFrameMatrix(position, {LocalAxis::North, LocalAxis::East, LocalAxis::Up});
    // Turns a local offset into x, y, z by summing the rows weighted by north, east and up. That
    // multiplies by the transpose, which for a rotation is the inverse.
    const auto offset = [&](double north, double east, double up) {
        return GeodeticVector(north * neu[0][0] + east * neu[1][0] + up * neu[2][0],
                              north * neu[0][1] + east * neu[1][1] + up * neu[2][1],
                              north * neu[0][2] + east * neu[1][2] + up * neu[2][2]);
    };
    struct Case {
        double north, east, up, azimuth, distance;
    };
    // Azimuth runs clockwise from north without going negative, so due west is 3 pi / 2. The
    // distance is horizontal only: 3 east and 50 up gives 3, while 3 north and 3 east gives the
    // square root of 18.
    for (const Case& c : {Case{10, 0, 0, 0.0, 10}, Case{0, -10, 0, 3 * pi / 2, 10}, Case{0, 3, 50, pi / 2, 3},
                          Case{-4, 0, 0, pi, 4}, Case{3, 3, 0, pi / 4, std::sqrt(18.0)}}) {
        const AzimuthDistance result = toAzimuthDistance(position, offset(c.north, c.east, c.up));
        EXPECT_NEAR(result.azimuth, c.azimuth, 1e-12) << c.north << " " << c.east;
        EXPECT_NEAR(result.distance, c.distance, 1e-9) << c.north << " " << c.east;
    }
}

TEST(GeodeticTest, LookAnglesToASatellite) {
    const GeodeticVector observerPosition = degrees(52.0, 4.0, 10.0);
    const GeodeticVector observer = toGeocentric(observerPosition);
    const FrameMatrix neu = localFrameMatrix(observerPosition, {LocalAxis::North, LocalAxis::East, LocalAxis::Up});
    // The reverse of the function under test: angles and range become north, east and up, are
    // rotated into x, y, z and added to the observer.
    const auto target = [&](double azimuth, double elevation, double range) {
        const double n = range * std::cos(elevation) * std::cos(azimuth);
        const double e = range * std::cos(elevation) * std::sin(azimuth);
        const double u = range * std::sin(elevation);
        return GeodeticVector(observer.getFirst() + n * neu[0][0] + e * neu[1][0] + u * neu[2][0],
                              observer.getSecond() + n * neu[0][1] + e * neu[1][1] + u * neu[2][1],
                              observer.getThird() + n * neu[0][2] + e * neu[1][2] + u * neu[2][2]);
    };
    // Above the horizon the angles come back; below it the elevation reads 0 with the true azimuth.
    struct Case {
        double azimuth, elevation, expectedElevation;
    };
    // The case at -0.2 rad stays valid and keeps its full range; only its elevation is raised to
    // 0.
    for (const Case& c : {Case{0.3, 0.7, 0.7}, Case{4.0, 0.05, 0.05}, Case{2.5, -0.2, 0.0}, Case{5.9, 1.5, 1.5}}) {
        const AzimuthElevation result = toAzimuthElevation(observer, target(c.azimuth, c.elevation, 2.2e7));
        EXPECT_TRUE(result.valid);
        EXPECT_NEAR(result.azimuth, c.azimuth, 1e-9);
        EXPECT_NEAR(result.elevation, c.expectedElevation, 1e-9);
        EXPECT_NEAR(result.range, 2.2e7, 1e-6);
    }

    // The observer's own position, a point 0.99 m away and a NaN give no direction: the result is
    // invalid and its values are 0.
    for (const GeodeticVector& near : {observer, target(1.0, 0.5, 0.99), GeodeticVector(notANumber, 0, 0)}) {
        const AzimuthElevation result = toAzimuthElevation(observer, near);
        EXPECT_FALSE(result.valid);
        EXPECT_EQ(result.azimuth, 0.0);
        EXPECT_EQ(result.elevation, 0.0);
        EXPECT_EQ(result.range, 0.0);
    }
    // Together with the 0.99 m case this places the cut-off at about one metre.
    EXPECT_TRUE(toAzimuthElevation(observer, target(1.0, 0.5, 1.01)).valid);
}

TEST(GeodeticTest, LookAnglesToAGeostationarySatellite) {
    // Due south of a northern observer on its meridian, due north of a southern one.
    const AzimuthElevation south = toGeostationaryAzimuthElevation(degrees(51.0, 10.0), 10.0 * degreesToRadians);
    EXPECT_NEAR(south.azimuth, pi, 1e-12);
    // On a sphere with the orbit at about 6.61 Earth radii, the tangent of the elevation is (cos
    // 51 - 0.1513) / sin 51 = 0.615, which is 31.60 degrees.
    EXPECT_NEAR(south.elevation * radiansToDegrees, 31.60, 0.01);
    EXPECT_TRUE(south.valid);
    // This form returns angles only and leaves the range at 0 even when valid.
    EXPECT_EQ(south.range, 0.0);
    // Overhead on the equator.
    EXPECT_NEAR(toGeostationaryAzimuthElevation(degrees(0, 25.0), 25.0 * degreesToRadians).elevation, pi / 2, 1e-12);
    // Below the horizon: both angles 0.
    for (const GeodeticVector& position : {degrees(85.0, 0.0), degrees(10.0, 0.0)}) {
        // The threshold is in radians and picks the satellite: 85 degrees north is 1.48, so it
        // faces longitude 0; 10 degrees is 0.17, so it faces longitude 100. Both lie beyond the
        // roughly 81 degrees of arc at which the satellite sets.
        const AzimuthElevation below =
            toGeostationaryAzimuthElevation(position, position.getFirst() > 1.0 ? 0.0 : 100.0 * degreesToRadians);
        // The azimuth is cleared too, unlike in toAzimuthElevation, which keeps it below the
        // horizon.
        EXPECT_EQ(below.azimuth, 0.0);
        EXPECT_EQ(below.elevation, 0.0);
    }
}

struct GeostationaryQuadrantCase {
    const char* name;
    double latitude, longitude, satelliteLongitude;  // degrees
    // The upper end is excluded, so a window of [0, 1e-9) accepts 0 but neither 360 nor a tiny
    // negative angle.
    double lowest, highest;                          // degrees: the azimuth lies in [lowest, highest)
};

class GeostationaryAzimuth : public testing::TestWithParam<GeostationaryQuadrantCase> {};

// Azimuths lie in [0, 360) degrees: a southern observer on the satellite's meridian looks due north, 0 and not 360.
TEST_P(GeostationaryAzimuth, LiesInItsQuadrantWithinZeroToTwoPi) {
    const GeostationaryQuadrantCase& c = GetParam();
    const AzimuthElevation look =
        toGeostationaryAzimuthElevation(degrees(c.latitude, c.longitude), c.satelliteLongitude * degreesToRadians);
    // Checked first, because below the horizon the azimuth reads 0 and would pass the due-north
    // cases without being computed.
    ASSERT_GT(look.elevation, 0.0);
    EXPECT_GE(look.azimuth, c.lowest * degreesToRadians);
    EXPECT_LT(look.azimuth, c.highest * degreesToRadians);
    EXPECT_GE(look.azimuth, 0.0);
    EXPECT_LT(look.azimuth, 2 * pi);
}

// In the date line case 180 and -180 are the same meridian, so a longitude difference of 360
// degrees must act as none. Due south gets a window on both sides of 180, where rounding may fall
// either way.
INSTANTIATE_TEST_SUITE_P(
    Cases, GeostationaryAzimuth,
    testing::Values(
        GeostationaryQuadrantCase{"SouthOnTheMeridianLooksNorth", -30.0, 10.0, 10.0, 0.0, 1e-9},
        GeostationaryQuadrantCase{"SouthOnTheMeridianAcrossTheDateLine", -45.0, 180.0, -180.0, 0.0, 1e-9},
        GeostationaryQuadrantCase{"SouthWithTheSatelliteEastLooksNorthEast", -30.0, 10.0, 40.0, 0.0, 90.0},
        GeostationaryQuadrantCase{"SouthWithTheSatelliteWestLooksNorthWest", -30.0, 10.0, -20.0, 270.0, 360.0},
        GeostationaryQuadrantCase{"NorthOnTheMeridianLooksSouth", 51.0, 10.0, 10.0, 180.0 - 1e-9, 180.0 + 1e-9},
        GeostationaryQuadrantCase{"NorthWithTheSatelliteEastLooksSouthEast", 51.0, 10.0, 40.0, 90.0, 180.0},
        GeostationaryQuadrantCase{"NorthWithTheSatelliteWestLooksSouthWest", 51.0, 10.0, -20.0, 180.0, 270.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GeodeticTest, SurgeAndSway) {
    struct Case {
        double course, heading, surge, sway;
    };
    // Speed 5 is split by the angle from heading to course: surge takes the cosine and sway the
    // sine. Course pi / 2 with heading 0 is pure sway of +5, so positive sway is to the right of
    // the heading; swapping the two gives -5.
    for (const Case& c : {Case{1.0, 1.0, 5.0, 0.0}, Case{pi / 2, 0.0, 0.0, 5.0}, Case{0.0, pi / 2, 0.0, -5.0},
                          Case{pi, 0.0, -5.0, 0.0}}) {
        const SurgeSway s = toSurgeSway(c.course, 5.0, c.heading);
        EXPECT_NEAR(s.surge, c.surge, 1e-12);
        EXPECT_NEAR(s.sway, c.sway, 1e-12);
    }
}

TEST(GeodeticTest, PZ90FrameParameters) {
    const PZ90Geocentric position(1.0, 2.0, 3.0);
    EXPECT_TRUE(position.isValid());
    EXPECT_FALSE(PZ90Geocentric().isValid());
    // The parameters are read through the base type, so this also covers callers that know only
    // LocalGeocentric.
    const LocalGeocentric& frame = position;
    const FrameParameters p = frame.getFrameParameters();
    EXPECT_EQ(p.translation.getThird(), 1.5);
    EXPECT_EQ(p.translation.getFirst(), 0.0);
    // -0.076 arc seconds about z.
    EXPECT_NEAR(p.rotation.getThird(), -0.076 / 3600 * degreesToRadians, 1e-20);
    EXPECT_EQ(p.rotation.getFirst(), 0.0);
    EXPECT_EQ(p.scale, 0.0);
}

}  // namespace GeodeticTestFile
