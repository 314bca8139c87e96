#include "gnssdata/GLONASSOrbit.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/DateTime.h"
#include "gnssdata/KeplerianOrbit.h"

using Halvorn::Core::DateTime;
using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GLONASSTime;
using Halvorn::Core::GPSTime;
using Trelmar::GNSSData::GLONASSOrbitParameters;
using Trelmar::GNSSData::glonassToGPSTime;
using Trelmar::GNSSData::KeplerianOrbit;

namespace {

constexpr double pi = 3.141592653589793;
constexpr double degree = pi / 180.0;

struct EpochCase {
    const char* name;
    GLONASSTime time;
    double offset;
    bool valid;
    std::int32_t week;
    double seconds;
};

const EpochCase epochCases[] = {
    // MJD 50083, 1 January 1996 00:00 UTC.
    {"FirstDayOfFirstInterval", {10800.0, 1, 1, true}, 0.0, true, 834, 86400.0},
    // s = -10782: the day before, at 75618 s.
    {"MoscowMidnightWithLeapSeconds", {0.0, 1, 1, true}, 18.0, true, 834, 75618.0},
    {"LastSecondsOfTheDayCarryOver", {86399.0, 1, 1, true}, 18.0, true, 834, 86400.0 + 75617.0},
    // Interval 8 began on 1 January 2024 (GPS week 2295, Monday): day 1 at 03:00 Moscow time.
    {"Interval8", {10800.0, 1, 8, true}, 18.0, true, 2295, 86418.0},
    {"IntervalZero", {10800.0, 1, 0, true}, 18.0, false, 0, 0.0},
    {"Interval31", {10800.0, 1, 31, true}, 18.0, false, 0, 0.0},
    {"BeforeTheGPSEpoch", {10800.0, 1, 1, true}, -1e9, false, 0, 0.0},
    {"SecondsNotANumber", {std::nan(""), 1, 1, true}, 18.0, false, 0, 0.0},
};

class GLONASSEpochConversion : public ::testing::TestWithParam<EpochCase> {};

TEST_P(GLONASSEpochConversion, MovesMoscowTimeOntoGPSTime) {
    const EpochCase& c = GetParam();
    const GPSTime t = glonassToGPSTime(c.time, c.offset);
    EXPECT_EQ(t.valid, c.valid);
    EXPECT_EQ(t.week, c.week);
    EXPECT_DOUBLE_EQ(t.seconds, c.seconds);
}

INSTANTIATE_TEST_SUITE_P(Table, GLONASSEpochConversion, ::testing::ValuesIn(epochCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GLONASSOrbitTest, DayZeroIsTheLastDayOfThePreviousInterval) {
    const GPSTime t = glonassToGPSTime({10800.0, 0, 8, true}, 18.0);
    ASSERT_TRUE(t.valid);
    const DateTime utc = DateTime::fromGPSTime(t, 18.0, false);
    EXPECT_EQ(utc.toString(0), "2023-12-31 00:00:00");
}

GLONASSOrbitParameters nominal() {
    GLONASSOrbitParameters p;
    p.referenceTime = GPSTime(2300, 200000.0);
    p.roundedReferenceSeconds = 200000.0;
    p.eccentricity = 0.001;
    p.draconicPeriod = 40544.0;
    p.argumentOfPerigee = 0.5;
    p.nodeLongitude = 1.2;
    p.inclination = 64.8 * degree;
    return p;
}

TEST(GLONASSOrbitTest, NominalElementsGiveTheKnownSemiMajorAxis) {
    const KeplerianOrbit orbit = KeplerianOrbit::fromGLONASS(nominal());
    EXPECT_NEAR(orbit.semiMajorAxis, 25506388.53, 0.01);
    EXPECT_DOUBLE_EQ(orbit.correctedMeanMotion, 2.0 * pi / 40544.0);
    EXPECT_DOUBLE_EQ(orbit.eccentricityFactor, std::sqrt(1.0 - 0.001 * 0.001));
    EXPECT_DOUBLE_EQ(orbit.twoPi, 2.0 * pi);
    EXPECT_DOUBLE_EQ(orbit.gravitationalConstant, 3.9860044e14);
    EXPECT_DOUBLE_EQ(orbit.earthRotationRate, 7.292115e-5);
    EXPECT_DOUBLE_EQ(orbit.earthRotationAtReference, 7.292115e-5 * 200000.0);
    EXPECT_DOUBLE_EQ(orbit.inclination, 64.8 * degree);
    EXPECT_EQ(orbit.meanMotionDifference, 0.0);
    EXPECT_EQ(orbit.inclinationRate, 0.0);
    EXPECT_FALSE(orbit.clockReferenceTime.valid);
    EXPECT_EQ(orbit.referenceTime, GPSTime(2300, 200000.0));
}

TEST(GLONASSOrbitTest, NodeRegressesWestward) {
    // The second zonal harmonic turns a GLONASS orbit plane about 0.033 degrees a day to the west.
    const KeplerianOrbit orbit = KeplerianOrbit::fromGLONASS(nominal());
    EXPECT_NEAR(orbit.rateOfRightAscension, -6.70e-9, 0.05e-9);
    GLONASSOrbitParameters retrograde = nominal();
    retrograde.inclination = 116.0 * degree;
    EXPECT_GT(KeplerianOrbit::fromGLONASS(retrograde).rateOfRightAscension, 0.0);
}

TEST(GLONASSOrbitTest, CircularOrbitStartsItsMeanAnomalyAtMinusOmega) {
    for (const double omega : {0.1, 1.0, 2.5, 3.1}) {
        GLONASSOrbitParameters p = nominal();
        p.eccentricity = 0.0;
        p.argumentOfPerigee = omega;
        EXPECT_NEAR(KeplerianOrbit::fromGLONASS(p).meanAnomaly, 2.0 * pi - omega, 1e-12) << omega;
    }
    GLONASSOrbitParameters negative = nominal();
    negative.eccentricity = 0.0;
    negative.argumentOfPerigee = -1.0;
    EXPECT_NEAR(KeplerianOrbit::fromGLONASS(negative).meanAnomaly, 1.0, 1e-12);
}

TEST(GLONASSOrbitTest, PerigeeOfExactlyPiAddsAWholePeriod) {
    GLONASSOrbitParameters p = nominal();
    p.argumentOfPerigee = pi;
    const double m0 = KeplerianOrbit::fromGLONASS(p).meanAnomaly;
    EXPECT_NEAR(m0, pi, 1e-9);
    EXPECT_GE(m0, 0.0);
}

TEST(GLONASSOrbitTest, NodeLongitudeStaysWithinPlusMinusPi) {
    for (double lambda = -pi; lambda <= pi; lambda += 0.25) {
        for (const double seconds : {0.0, 43200.5, 302400.0, 604799.0}) {
            GLONASSOrbitParameters p = nominal();
            p.nodeLongitude = lambda;
            p.referenceTime = GPSTime(2300, seconds);
            p.roundedReferenceSeconds = std::round(seconds);
            const double node = KeplerianOrbit::fromGLONASS(p).longitudeOfAscendingNode;
            EXPECT_GE(node, -pi);
            EXPECT_LE(node, pi);
        }
    }
}

TEST(GLONASSOrbitTest, SatelliteCrossesTheEquatorAtTheNodeLongitudeAtTheReferenceTime) {
    for (const double seconds : {3600.0, 250000.25, 604000.0}) {
        GLONASSOrbitParameters p = nominal();
        p.referenceTime = GPSTime(2300, seconds);
        p.roundedReferenceSeconds = std::round(seconds);
        const KeplerianOrbit orbit = KeplerianOrbit::fromGLONASS(p);
        const GeodeticVector at = orbit.propagate(p.referenceTime, 0.0);
        ASSERT_TRUE(at.isValid());
        const double r = std::hypot(at.getFirst(), at.getSecond(), at.getThird());
        EXPECT_NEAR(std::asin(at.getThird() / r), 0.0, 1e-9) << seconds;
        // Within the Earth's turn in the half second the rounded reference may differ by.
        EXPECT_NEAR(std::atan2(at.getSecond(), at.getFirst()), 1.2, 4e-5) << seconds;
        GPSTime later = p.referenceTime;
        later.seconds += 1.0;
        EXPECT_GT(orbit.propagate(later, 0.0).getThird(), 0.0) << seconds;
    }
}

}  // namespace
