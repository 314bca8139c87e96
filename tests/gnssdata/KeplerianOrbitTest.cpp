#include "gnssdata/KeplerianOrbit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

// Counts the allocations of this test binary, so that a test can show a computation makes none.
namespace {
std::atomic<long> allocations{0};
}  // namespace

// None of these is inlined: where the compiler sees free() take a pointer from operator new, or delete one from
// malloc(), it takes the pair for a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace KeplerianOrbitTestFile {

using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;
using Trelmar::GNSSData::KeplerianOrbit;
using Trelmar::GNSSData::OrbitParameters;

namespace {

constexpr double gpsPi = 3.1415926535898;
constexpr double earthRate = 7.2921151467e-5;
constexpr double mu = 3.986005e14;

// A circular orbit in the equator with the node turning with the Earth: the position angle atan2(y, x) is
// then the reduced mean anomaly and the radius is A.
OrbitParameters equatorialCircle(double meanAnomaly) {
    OrbitParameters p;
    p.referenceTime = GPSTime(2300, 100000.0);
    p.gravitationalConstant = mu;
    p.earthRotationRate = earthRate;
    p.pi = gpsPi;
    p.semiMajorAxis = 26559700.0;
    p.meanAnomaly = meanAnomaly;
    p.rateOfRightAscension = earthRate;
    return p;
}

double positionAngle(const GeodeticVector& v) {
    double angle = std::atan2(v.getSecond(), v.getFirst());
    return angle < 0.0 ? angle + 2.0 * gpsPi : angle;
}

double radius(const GeodeticVector& v) {
    return std::sqrt(v.getFirst() * v.getFirst() + v.getSecond() * v.getSecond() + v.getThird() * v.getThird());
}

TEST(KeplerianOrbitTest, DerivedFieldsFollowTheParameters) {
    OrbitParameters p = equatorialCircle(0.0);
    p.eccentricity = 0.6;
    p.meanMotionDifference = 1e-9;
    p.nativeReferenceSeconds = 1000.0;
    const KeplerianOrbit orbit(p);
    EXPECT_DOUBLE_EQ(orbit.correctedMeanMotion, std::sqrt(mu / std::pow(26559700.0, 3)) + 1e-9);
    EXPECT_DOUBLE_EQ(orbit.eccentricityFactor, 0.8);
    EXPECT_DOUBLE_EQ(orbit.twoPi, 6.2831853071796);
    EXPECT_DOUBLE_EQ(orbit.earthRotationAtReference, earthRate * 1000.0);
    EXPECT_EQ(orbit.referenceTime, p.referenceTime);
}

TEST(KeplerianOrbitTest, SolveKeplerSatisfiesKeplersEquation) {
    for (const double e : {0.0, 0.01, 0.3, 0.7, 0.9, 0.99, 0.999}) {
        OrbitParameters p = equatorialCircle(0.0);
        p.eccentricity = e;
        const KeplerianOrbit orbit(p);
        for (int k = 0; k <= 400; ++k) {
            const double M = 2.0 * gpsPi * k / 400.0;
            const double E = orbit.solveKepler(M);
            // A cap reached before convergence would leave a visible residual.
            ASSERT_NEAR(E - e * std::sin(E), M, 1e-13) << "e " << e << " M " << M;
        }
    }
}

TEST(KeplerianOrbitTest, CircularOrbitHasEccentricAnomalyEqualToMeanAnomaly) {
    const KeplerianOrbit orbit(equatorialCircle(0.0));
    for (const double M : {0.0, 0.5, 3.0, 6.0, 2.0 * gpsPi}) {
        EXPECT_NEAR(orbit.solveKepler(M), M, 1e-15) << M;
    }
    // With e = 0 the true anomaly is E as well, so the position angle is M and the radius A.
    const KeplerianOrbit turning(equatorialCircle(1.25));
    const GeodeticVector at = turning.propagate(turning.referenceTime, 0.0);
    ASSERT_TRUE(at.isValid());
    EXPECT_NEAR(positionAngle(at), 1.25, 1e-12);
    EXPECT_NEAR(radius(at), 26559700.0, 1e-6);
}

TEST(KeplerianOrbitTest, SolveKeplerEndsForAnyInput) {
    OrbitParameters p = equatorialCircle(0.0);
    p.eccentricity = 0.5;
    const KeplerianOrbit orbit(p);
    // Far beyond a turn the residual never drops below 1e-15 in doubles; the cap ends the iteration.
    EXPECT_TRUE(std::isfinite(orbit.solveKepler(1e9)));
    EXPECT_TRUE(std::isnan(orbit.solveKepler(std::nan(""))));
}

struct ReduceCase {
    const char* name;
    double angle;
    double expected;
};

const double twoPi = 2.0 * gpsPi;

const ReduceCase reduceCases[] = {
    {"Inside", 1.0, 1.0},
    {"Zero", 0.0, 0.0},
    {"ExactlyTwoPiStays", twoPi, twoPi},
    {"AboveTwoPi", twoPi + 0.5, 0.5},
    {"Negative", -0.5, twoPi - 0.5},
    {"FourPiComesDownOnce", 2.0 * twoPi, twoPi},
    {"JustBelowMinusFourPi", -2.0 * twoPi + 0.25, 0.25},
    {"FarAboveCutByFmod", 1e6, std::fmod(1e6, twoPi)},
    {"FarBelowCutByFmod", -1e6, std::fmod(-1e6, twoPi) + twoPi},
};

class KeplerianOrbitReduction : public ::testing::TestWithParam<ReduceCase> {};

TEST_P(KeplerianOrbitReduction, BringsAnomaliesIntoOneTurn) {
    const KeplerianOrbit orbit(equatorialCircle(0.0));
    EXPECT_NEAR(orbit.reduceAnomaly(GetParam().angle), GetParam().expected, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Table, KeplerianOrbitReduction, ::testing::ValuesIn(reduceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeplerianOrbitTest, ReductionOfWhatIsNotANumberGivesNaN) {
    const KeplerianOrbit orbit(equatorialCircle(0.0));
    EXPECT_TRUE(std::isnan(orbit.reduceAnomaly(std::nan(""))));
    EXPECT_TRUE(std::isnan(orbit.reduceAnomaly(INFINITY)));
    // A record without a pi (default-built) cannot reduce anything either.
    EXPECT_TRUE(std::isnan(KeplerianOrbit{}.reduceAnomaly(1.0)));
}

struct PropagateCase {
    const char* name;
    GPSTime time;
    double offset;
    bool valid;
    double angle;  // expected position angle when valid
};

// Mean motion of the test orbit, rad/s.
const double n = std::sqrt(mu / std::pow(26559700.0, 3));

const PropagateCase propagateCases[] = {
    {"AtReference", GPSTime(2300, 100000.0), 0.0, true, 1.0},
    {"OffsetOneAccepted", GPSTime(2300, 100001.0), 1.0, true, 1.0},
    {"OffsetMinusOneAccepted", GPSTime(2300, 99999.0), -1.0, true, 1.0},
    {"OffsetAboveOneRejected", GPSTime(2300, 100000.0), 1.5, false, 0.0},
    {"OffsetBelowMinusOneRejected", GPSTime(2300, 100000.0), -1.5, false, 0.0},
    {"OffsetNotANumber", GPSTime(2300, 100000.0), std::nan(""), false, 0.0},
    {"TimeNotANumber", GPSTime(2300, std::nan("")), 0.0, false, 0.0},
    {"HourLater", GPSTime(2300, 103600.0), 0.0, true, std::fmod(1.0 + n * 3600.0, twoPi)},
    {"NextWeekCountsItsSeconds", GPSTime(2301, 0.0), 0.0, true, std::fmod(1.0 + n * 504800.0, twoPi)},
    {"EarlierGoesBack", GPSTime(2300, 99000.0), 0.0, true, 1.0 - n * 1000.0},
};

class KeplerianOrbitPropagation : public ::testing::TestWithParam<PropagateCase> {};

TEST_P(KeplerianOrbitPropagation, PlacesTheSatelliteAtTheTimeLessTheOffset) {
    const PropagateCase& c = GetParam();
    const KeplerianOrbit orbit(equatorialCircle(1.0));
    const GeodeticVector at = orbit.propagate(c.time, c.offset);
    ASSERT_EQ(at.isValid(), c.valid);
    if (c.valid) {
        EXPECT_NEAR(positionAngle(at), c.angle, 1e-9);
        EXPECT_NEAR(radius(at), 26559700.0, 1e-5);
        EXPECT_EQ(at.getThird(), 0.0);
    } else {
        EXPECT_EQ(at.getFirst(), 0.0);
        EXPECT_EQ(at.getSecond(), 0.0);
        EXPECT_EQ(at.getThird(), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, KeplerianOrbitPropagation, ::testing::ValuesIn(propagateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeplerianOrbitTest, ElementsWithoutAnOrbitGiveNoPosition) {
    // A zero semi-major axis makes the mean motion infinite: no position, and no endless reduction.
    OrbitParameters zero = equatorialCircle(1.0);
    zero.semiMajorAxis = 0.0;
    EXPECT_FALSE(KeplerianOrbit(zero).propagate(GPSTime(2300, 200000.0), 0.0).isValid());
    OrbitParameters negative = equatorialCircle(1.0);
    negative.semiMajorAxis = -26559700.0;
    EXPECT_FALSE(KeplerianOrbit(negative).propagate(GPSTime(2300, 200000.0), 0.0).isValid());
    OrbitParameters hyperbolic = equatorialCircle(1.0);
    hyperbolic.eccentricity = 1.2;
    EXPECT_FALSE(KeplerianOrbit(hyperbolic).propagate(GPSTime(2300, 200000.0), 0.0).isValid());
}

TEST(KeplerianOrbitTest, DistantTimesCostOneReduction) {
    // Week 0 against a reference in week 2300: an anomaly of about 2e5 turns still gives a position.
    const KeplerianOrbit orbit(equatorialCircle(1.0));
    const GeodeticVector at = orbit.propagate(GPSTime(), 0.0);
    ASSERT_TRUE(at.isValid());
    EXPECT_NEAR(radius(at), 26559700.0, 1e-3);
}

TEST(KeplerianOrbitTest, NodeTurningWithTheEarthStaysPut) {
    // A polar orbit lies in the plane of its node: the position's longitude is the node's, or opposite it.
    OrbitParameters p = equatorialCircle(0.3);
    p.inclination = gpsPi / 2.0;
    p.longitudeOfAscendingNode = 0.7;
    p.nativeReferenceSeconds = 100000.0;
    const KeplerianOrbit orbit(p);
    const double node = std::fmod(twoPi + 0.7 - earthRate * 100000.0, twoPi);
    for (const double seconds : {100000.0, 150000.0, 400000.0, 700000.0}) {
        const GeodeticVector at = orbit.propagate(GPSTime(2300, seconds), 0.0);
        ASSERT_TRUE(at.isValid());
        const double longitude = std::atan2(at.getSecond(), at.getFirst());
        EXPECT_NEAR(std::sin(longitude - node), 0.0, 1e-12) << seconds;
    }
}

TEST(KeplerianOrbitTest, HarmonicCorrectionsMoveTheSatellite) {
    // At argument of latitude 0: radius A + Crc, latitude from Cic, along-track shift Cuc.
    OrbitParameters p = equatorialCircle(0.0);
    p.crc = 100.0;
    p.cuc = 1e-6;
    p.inclination = 0.5;
    p.cic = 1e-6;
    const GeodeticVector at = KeplerianOrbit(p).propagate(p.referenceTime, 0.0);
    ASSERT_TRUE(at.isValid());
    EXPECT_NEAR(radius(at), 26559700.0 + 100.0, 1e-6);
    EXPECT_NEAR(at.getThird(), 26559800.0 * std::sin(1e-6) * std::sin(0.5 + 1e-6), 1e-6);
}

TEST(KeplerianOrbitTest, PropagationAllocatesNothing) {
    OrbitParameters p = equatorialCircle(0.4);
    p.eccentricity = 0.01;
    p.inclination = 0.96;
    const KeplerianOrbit orbit(p);
    const long before = allocations.load();
    double sum = 0.0;
    for (int step = 0; step < 289; ++step) {
        sum += orbit.propagate(GPSTime(2300, 100000.0 + 300.0 * step), 0.0).getFirst();
    }
    EXPECT_EQ(allocations.load(), before);
    EXPECT_TRUE(std::isfinite(sum));
}

}  // namespace

}  // namespace KeplerianOrbitTestFile
