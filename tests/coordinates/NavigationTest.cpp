/*
 * Checks rhumb-line and great-circle navigation on a sphere with the WGS-84 semi-major axis as
 * radius, partly against RhumbSolve and GeodSolve and partly against cases worked by hand. The
 * tool-based tests turn a shared table of routes into text, run the tool once for the whole table
 * and pair output line i with route i, so the order of the table must carry through. The calculate
 * functions take the destination first and the start second, while the tools read the start first.
 * Angles are radians in the library and degrees in the tools' text.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "coordinates/GeographicLibTool.h"
#include "coordinates/GreatCircle.h"
#include "coordinates/RhumbLine.h"
#include "coordinates/WGS84.h"

namespace NavigationTestFile {

using namespace Halvorn::Coordinates;

namespace {

constexpr double pi = std::numbers::pi;
// Radius for the expected distances, where one degree of arc is about 111,319.49 m; it has to
// equal the radius given to the tools.
constexpr double a = WGS84::semiMajorAxis;
// GeographicLib's tools on a sphere of the WGS-84 semi-major axis.
const std::string sphere = " -e 6378137 0 -p 9";

GeodeticVector degrees(double latitude, double longitude, double height = 0.0) {
    return GeodeticVector(latitude * degreesToRadians, longitude * degreesToRadians, height);
}

// Flat approximation, good only for positions close together. The remainder wraps the longitude
// difference, so 179.9999 and -179.9999 degrees differ by 0.0002 degrees and not by 359.9998.
double separation(const GeodeticVector& p, const GeodeticVector& q) {
    const double north = (p.getFirst() - q.getFirst()) * a;
    const double east = std::remainder(p.getSecond() - q.getSecond(), 2 * pi) * std::cos(q.getFirst()) * a;
    return std::hypot(north, east);
}

// Difference of two bearings in radians, taken the short way round.
double angleBetween(double x, double y) { return std::abs(std::remainder(x - y, 2 * pi)); }

// How far apart the ends of a route would lie if flown on the two bearings, metres; on a short hop the
// Mercator difference loses digits, so the bearing is judged by where it leads.
double sideways(double bearing, double referenceBearing, double distance) {
    // Small-angle arc length. With a limit of 1e-3 m, a 10,000 km route must match to 1e-10 rad,
    // while the hop of about 0.016 m in the table may be off by some 0.06 rad.
    return angleBetween(bearing, referenceBearing) * distance;
}

struct Route {
    double fromLatitude, fromLongitude, toLatitude, toLongitude;
};

// Every quadrant, the 180 degree meridian both ways, high latitudes, a parallel and a very short hop.
const std::vector<Route> routes{
    {10.0, 20.0, -30.0, -170.0}, {51.15, -114.03, 40.7, -74.0},    {-33.9, 18.4, -37.8, 144.9},
    {35.7, 139.7, 37.6, -122.4}, {-80.0, 170.0, -75.0, -170.0},    {60.0, 5.0, 60.0, -5.0},
    {0.0, 10.0, 0.0, -20.0},     {1.0, 1.0, 1.0000001, 1.0000001}, {-45.0, -60.0, 70.0, 100.0},
    {89.0, 0.0, -89.0, 179.0},   {-12.0, 179.5, 14.0, -179.5},
};

// Latitude comes before longitude, as the tools expect. With 17 significant digits the tool starts
// from the same double as the library.
std::string fromText(const Route& r) {
    return GeographicLibTool::number(r.fromLatitude) + " " + GeographicLibTool::number(r.fromLongitude);
}

std::string toText(const Route& r) {
    return GeographicLibTool::number(r.toLatitude) + " " + GeographicLibTool::number(r.toLongitude);
}

}  // namespace

// Two tool runs check the two directions of the calculation. The inverse run judges
// calculateRhumbLine; the direct run is fed the library's own bearing and distance, so
// applyRhumbLine is judged on exactly the line it is given.
TEST(NavigationTest, RhumbLinesAgreeWithRhumbSolve) {
    std::vector<std::string> inverse;
    std::vector<std::string> direct;
    std::vector<RhumbLine> lines;
    // The three vectors are filled in step, so one index stands for the same route in each of them
    // and in both tool outputs.
    for (const Route& r : routes) {
        inverse.push_back(fromText(r) + " " + toText(r));
        lines.push_back(
            calculateRhumbLine(degrees(r.toLatitude, r.toLongitude), degrees(r.fromLatitude, r.fromLongitude)));
        direct.push_back(fromText(r) + " " + GeographicLibTool::number(lines.back().getBearing() * radiansToDegrees) +
                         " " + GeographicLibTool::number(lines.back().getDistance()));
    }
    const auto inverseOutput = GeographicLibTool::run("RhumbSolve -i" + sphere, inverse);
    const auto directOutput = GeographicLibTool::run("RhumbSolve" + sphere, direct);
    for (std::size_t i = 0; i < routes.size(); ++i) {
        const auto f = GeographicLibTool::fields(inverseOutput[i]);
        EXPECT_NEAR(lines[i].getDistance(), std::stod(f[1]), 1e-3) << inverse[i];
        // RhumbSolve may print a westward bearing as a negative angle, such as -90 where the
        // library gives 270 degrees; sideways wraps the difference, so the two count as equal.
        EXPECT_LT(sideways(lines[i].getBearing(), std::stod(f[0]) * degreesToRadians, lines[i].getDistance()), 1e-3)
            << inverse[i];
        EXPECT_GE(lines[i].getBearing(), 0.0);
        EXPECT_LT(lines[i].getBearing(), 2 * pi);

        const Route& r = routes[i];
        // The height of 12.5 is there to show that moving along the line leaves the third
        // component untouched.
        const GeodeticVector moved = applyRhumbLine(degrees(r.fromLatitude, r.fromLongitude, 12.5), lines[i]);
        const auto d = GeographicLibTool::fields(directOutput[i]);
        EXPECT_LT(separation(moved, degrees(std::stod(d[0]), std::stod(d[1]))), 1e-3) << direct[i];
        EXPECT_LT(separation(moved, degrees(r.toLatitude, r.toLongitude)), 1e-3) << direct[i];
        EXPECT_EQ(moved.getThird(), 12.5);
        EXPECT_TRUE(moved.isValid());

        // And back again: the same distance the opposite way.
        const RhumbLine back = calculateRhumbLine(degrees(r.fromLatitude, r.fromLongitude), moved);
        EXPECT_NEAR(back.getDistance(), lines[i].getDistance(), 1e-3) << inverse[i];
        // Adding pi may take the expected bearing past a full turn, which does no harm because the
        // comparison wraps.
        EXPECT_LT(sideways(back.getBearing(), lines[i].getBearing() + pi, lines[i].getDistance()), 1e-3) << inverse[i];
    }
}

TEST(NavigationTest, RhumbLineCases) {
    const RhumbLine east = calculateRhumbLine(degrees(0.0, 30.0), degrees(0.0, 10.0));
    EXPECT_NEAR(east.getDistance(), a * 20.0 * degreesToRadians, 1e-6);
    EXPECT_NEAR(east.getBearing(), pi / 2, 1e-15);
    const RhumbLine west = calculateRhumbLine(degrees(0.0, 10.0), degrees(0.0, 30.0));
    // West is 3 pi / 2 and not -pi / 2, since bearings are kept in the range from 0 up to but not
    // including 2 pi.
    EXPECT_NEAR(west.getBearing(), 3 * pi / 2, 1e-15);

    // Across 180 degrees the short way: 2 degrees of equator, heading east.
    const RhumbLine across = calculateRhumbLine(degrees(0.0, -179.0), degrees(0.0, 179.0));
    // The plain longitude difference is -179 - 179 = -358 degrees; wrapped it is +2, about 222,639
    // m eastward.
    EXPECT_NEAR(across.getDistance(), a * 2.0 * degreesToRadians, 1e-6);
    EXPECT_NEAR(across.getBearing(), pi / 2, 1e-15);

    // Coinciding positions have no direction, so the bearing is pinned to exactly 0.
    const RhumbLine none = calculateRhumbLine(degrees(50.0, 8.0), degrees(50.0, 8.0));
    EXPECT_EQ(none.getDistance(), 0.0);
    EXPECT_EQ(none.getBearing(), 0.0);

    // A negative distance becomes positive and the bearing turns by pi, then the bearing is
    // wrapped. For -100 and 4.0 that is 4.0 + pi = 7.14, less 2 pi = 0.86, which equals 4.0 - pi.
    const RhumbLine reversed(-100.0, 0.5);
    EXPECT_EQ(reversed.getDistance(), 100.0);
    EXPECT_DOUBLE_EQ(reversed.getBearing(), 0.5 + pi);
    EXPECT_DOUBLE_EQ(RhumbLine(100.0, -0.5).getBearing(), 2 * pi - 0.5);
    EXPECT_DOUBLE_EQ(RhumbLine(-100.0, 4.0).getBearing(), 4.0 - pi);
}

// A route that would run over a pole has no position to give, however far it runs: the result is invalid.
TEST(NavigationTest, ApplyingARhumbLineOverAPoleGivesAnInvalidPosition) {
    struct Case {
        const char* name;
        double latitude, longitude, distance, bearing;
        bool valid;
    };
    // Latitudes and longitudes are degrees, distances metres, bearings radians. 30,000 km is about
    // 269.5 degrees of arc, so from 50N the latitude reaches 319.5, which would wrap to a
    // believable -40.5; the case catches an implementation that wraps before looking for the pole.
    // Along the equator any length is allowed, and 1e9 m is nearly 25 turns.
    const std::vector<Case> cases = {
        {"north over the pole by 1 degree", 89.0, 20.0, a * 2.0 * degreesToRadians, 0.0, false},
        {"south over the pole by half a degree", -89.5, -40.0, a * 1.0 * degreesToRadians, pi, false},
        {"30000 km north from 50N", 50.0, 1.0, 30.0e6, 0.0, false},
        {"1e9 m north from 50N", 50.0, 1.0, 1.0e9, 0.0, false},
        {"1e9 m north-east from 50N", 50.0, 1.0, 1.0e9, pi / 4, false},
        {"1e9 m south-west from 50S", -50.0, 1.0, 1.0e9, 5 * pi / 4, false},
        {"an endless route east", 50.0, 1.0, std::numeric_limits<double>::infinity(), pi / 2, false},
        {"north short of the pole", 89.0, 20.0, a * 0.9 * degreesToRadians, 0.0, true},
        {"1e9 m along the equator", 0.0, 1.0, 1.0e9, pi / 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GeodeticVector moved = applyRhumbLine(degrees(c.latitude, c.longitude), RhumbLine(c.distance, c.bearing));
        EXPECT_EQ(moved.isValid(), c.valid);
        if (c.valid) {
            // A valid result must also be normalised: after about 8983 degrees eastward from 1E
            // the longitude has to come back as roughly -15.8 degrees.
            EXPECT_LE(std::abs(moved.getFirst()), pi / 2);
            EXPECT_LE(std::abs(moved.getSecond()), pi);
        }
    }

    // Leaving the south pole itself, the bearing names the meridian taken.
    const GeodeticVector fromPole =
        applyRhumbLine(GeodeticVector(-pi / 2, 0.0, 0.0), RhumbLine(a * 10.0 * degreesToRadians, 0.5));
    EXPECT_NEAR(fromPole.getSecond(), 0.5, 1e-15);
    EXPECT_TRUE(fromPole.isValid());
}

TEST(NavigationTest, ThePositionMovesInPlaceAsItsMovedCopyDoes) {
    GeodeticVector position = degrees(51.5, -1.25, 45.5);
    const RhumbLine line(1000.0, 0.5);
    // The copy is taken before the position moves, so both forms start from the same values and
    // can be compared for exact equality.
    const GeodeticVector copy = applyRhumbLine(position, line);
    position.applyRhumbLine(line);
    EXPECT_EQ(position.getFirst(), copy.getFirst());
    EXPECT_EQ(position.getSecond(), copy.getSecond());
    EXPECT_EQ(position.getThird(), 45.5);
    EXPECT_TRUE(position.isValid());

    GeodeticVector polar = degrees(89.0, 20.0);
    // Running over the pole does not throw; the object itself turns invalid, just as the returned
    // copy does.
    polar.applyRhumbLine(RhumbLine(a * 2.0 * degreesToRadians, 0.0));
    EXPECT_FALSE(polar.isValid());

    GeodeticVector invalid;
    // The message is compared as well as the type, hence the explicit try block; ADD_FAILURE
    // reports a call that returns normally.
    try {
        invalid.applyRhumbLine(line);
        ADD_FAILURE() << "an invalid position was moved";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Cannot apply RhumbLine to an invalid GeodeticVector");
    }
}

TEST(NavigationTest, GreatCirclesAgreeWithGeodSolve) {
    std::vector<std::string> input;
    for (const Route& r : routes) {
        input.push_back(fromText(r) + " " + toText(r));
    }
    const auto output = GeographicLibTool::run("GeodSolve -i" + sphere, input);
    for (std::size_t i = 0; i < routes.size(); ++i) {
        const Route& r = routes[i];
        const GreatCircle route =
            calculateGreatCircle(degrees(r.toLatitude, r.toLongitude), degrees(r.fromLatitude, r.fromLongitude));
        const auto f = GeographicLibTool::fields(output[i]);
        // GeodSolve prints the bearing at the start, the bearing at the end and then the distance,
        // so the distance is field 2 here but field 1 for RhumbSolve.
        EXPECT_NEAR(route.distance, std::stod(f[2]), 1e-3) << input[i];
        EXPECT_LT(sideways(route.initialBearing, std::stod(f[0]) * degreesToRadians, route.distance), 1e-3) << input[i];
        EXPECT_LT(sideways(route.finalBearing, std::stod(f[1]) * degreesToRadians, route.distance), 1e-3) << input[i];
        for (double bearing : {route.initialBearing, route.finalBearing}) {
            EXPECT_GE(bearing, 0.0);
            EXPECT_LT(bearing, 2 * pi);
        }
    }
}

TEST(NavigationTest, GreatCircleCases) {
    const GreatCircle same = calculateGreatCircle(degrees(-33.0, 151.0), degrees(-33.0, 151.0));
    EXPECT_EQ(same.distance, 0.0);
    EXPECT_EQ(same.initialBearing, 0.0);
    // For coinciding positions the final bearing is pinned to pi, not to the 0 of the initial
    // bearing.
    EXPECT_EQ(same.finalBearing, pi);

    const GreatCircle quarter = calculateGreatCircle(degrees(90.0, 0.0), degrees(0.0, 0.0));
    // From the equator to the pole is a quarter of the circumference, about 10,018,754 m.
    EXPECT_NEAR(quarter.distance, a * pi / 2, 1e-6);
}

TEST(NavigationTest, InvalidPositionsAreRefused) {
    const GeodeticVector valid = degrees(10.0, 10.0);
    const GeodeticVector invalid;
    // Returns the text of the exception, or an empty string if the call went through, so a missing
    // refusal shows up as a mismatch against the expected message.
    const auto message = [](auto&& call) -> std::string {
        try {
            call();
        } catch (const std::logic_error& e) {
            return e.what();
        }
        return "";
    };
    // Each argument in turn is the invalid one, so checking only the destination or only the start
    // would fail.
    for (const auto& [to, from] : {std::pair{invalid, valid}, std::pair{valid, invalid}}) {
        EXPECT_EQ(message([&] { calculateRhumbLine(to, from); }),
                  "Cannot calculate Rhumb Line with an invalid GeodeticVector");
        EXPECT_EQ(message([&] { calculateGreatCircle(to, from); }),
                  "Cannot calculate Great Circle Distance with an invalid GeodeticVector");
    }
    EXPECT_EQ(message([&] { applyRhumbLine(invalid, RhumbLine(1.0, 0.0)); }),
              "Cannot apply RhumbLine to an invalid GeodeticVector");
}

}  // namespace NavigationTestFile
