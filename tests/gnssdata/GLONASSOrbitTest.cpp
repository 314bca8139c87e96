#include "gnssdata/GLONASSOrbit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iostream>
#include <memory>

#include "core/DateTime.h"
#include "core/LeapSecondManager.h"
#include "gnssdata/GLONASSAlmanac.h"
#include "gnssdata/KeplerianOrbit.h"

namespace GLONASSOrbitTestFile {

using Halvorn::Core::DateTime;
using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GLONASSTime;
using Halvorn::Core::GPSTime;
using Halvorn::Core::LeapSecondManager;
using Halvorn::Core::TimeFrame;
using Trelmar::GNSSData::GLONASSAlmanac;
using Trelmar::GNSSData::GLONASSAlmanacData;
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
    // The second zonal harmonic makes the osculating period at the node longer than the draconic one.
    EXPECT_NEAR(orbit.semiMajorAxis, 25509689.56, 0.01);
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
        EXPECT_NEAR(std::atan2(at.getSecond(), at.getFirst()), 1.2, 1e-9) << seconds;
        GPSTime later = p.referenceTime;
        later.seconds += 1.0;
        EXPECT_GT(orbit.propagate(later, 0.0).getThird(), 0.0) << seconds;
    }
}

// ---- against an integrated orbit ----

// A broadcast almanac: the one the GLONASS interface control document (edition 5.1) works through, of day 1452 of
// the four-year interval that began in 2004 (22 December 2007, 14 leap seconds), in its own units: semicircles,
// seconds of the Moscow day. Every value is a whole number of its broadcast step.
struct BroadcastAlmanac {
    double nodeLongitude = -0.293967247009277;
    double nodeTime = 33571.625;
    double deltaInclination = 0.00987052917480469;  // from 63 degrees
    double periodCorrection = -2655.98046875;
    double eccentricity = 0.000432968139648438;
    double argumentOfPerigee = 0.57867431640625;
    std::int32_t day = 1452;
    std::int32_t fourYearInterval = 3;
};

// Where the document puts that satellite on the next day at 51300 s Moscow time (m, Earth-fixed), from its full
// almanac algorithm with the periodic terms this engine leaves out.
constexpr std::array<double, 3> documentPosition{10697116.424527978, 21058292.414091822, -9635679.4316575106};
constexpr double documentElapsed = 51300.0 + 86400.0 - 33571.625;  // s after the node passage

// The reference: the document's equations of motion (central field and second zonal harmonic with the PZ-90
// constants) integrated by classical fourth-order Runge-Kutta steps in a frame that does not turn, whose axes are
// the Earth-fixed ones at the node passage. It shares nothing with the engine's conversion but the constants.
class IntegratedOrbit {
public:
    using State = std::array<double, 6>;
    static constexpr double mu = 3.9860044e14;
    static constexpr double earthRadius = 6378136.0;
    static constexpr double j2 = 1.0826257e-3;
    static constexpr double earthRotation = 7.292115e-5;
    static constexpr double step = 10.0;  // s

    // Starts at the ascending node from the osculating elements there.
    IntegratedOrbit(double semiMajorAxis, double e, double omega, double inclination, double node) {
        const double p = semiMajorAxis * (1.0 - e * e);
        const double trueAnomaly = -omega;
        const double r = p / (1.0 + e * std::cos(trueAnomaly));
        const double radialSpeed = std::sqrt(mu / p) * e * std::sin(trueAnomaly);
        const double transverseSpeed = std::sqrt(mu / p) * (1.0 + e * std::cos(trueAnomaly));
        const std::array<double, 3> towardsNode{std::cos(node), std::sin(node), 0.0};
        const std::array<double, 3> alongTrack{-std::sin(node) * std::cos(inclination),
                                               std::cos(node) * std::cos(inclination), std::sin(inclination)};
        for (int i = 0; i < 3; ++i) {
            state[i] = r * towardsNode[i];
            state[i + 3] = radialSpeed * towardsNode[i] + transverseSpeed * alongTrack[i];
        }
    }

    // Moves on to `until` seconds after the start.
    void advanceTo(double until) {
        while (elapsed < until) {
            const double h = std::min(step, until - elapsed);
            state = stepped(state, h);
            elapsed += h;
        }
    }

    // The time of the next ascending node after `after` seconds (s after the start).
    double nextAscendingNode(double after) {
        advanceTo(after);
        for (;;) {
            const State next = stepped(state, step);
            if (state[2] < 0.0 && next[2] >= 0.0) {
                double low = 0.0;
                double high = step;
                for (int i = 0; i < 60; ++i) {
                    const double middle = (low + high) / 2.0;
                    (stepped(state, middle)[2] < 0.0 ? low : high) = middle;
                }
                return elapsed + low;
            }
            state = next;
            elapsed += step;
        }
    }

    // The position in the Earth-fixed frame of the moment.
    std::array<double, 3> earthFixed() const {
        const double turn = earthRotation * elapsed;
        return {std::cos(turn) * state[0] + std::sin(turn) * state[1],
                -std::sin(turn) * state[0] + std::cos(turn) * state[1], state[2]};
    }

private:
    static State rates(const State& s) {
        const double r2 = s[0] * s[0] + s[1] * s[1] + s[2] * s[2];
        const double r = std::sqrt(r2);
        const double central = -mu / (r2 * r);
        const double zonal = -1.5 * j2 * mu * earthRadius * earthRadius / (r2 * r2 * r);
        const double z2 = 5.0 * s[2] * s[2] / r2;
        return {s[3],
                s[4],
                s[5],
                central * s[0] + zonal * s[0] * (1.0 - z2),
                central * s[1] + zonal * s[1] * (1.0 - z2),
                central * s[2] + zonal * s[2] * (3.0 - z2)};
    }
    static State plus(const State& s, const State& d, double h) {
        State out;
        for (std::size_t i = 0; i < s.size(); ++i) out[i] = s[i] + h * d[i];
        return out;
    }
    static State stepped(const State& s, double h) {
        const State k1 = rates(s);
        const State k2 = rates(plus(s, k1, h / 2.0));
        const State k3 = rates(plus(s, k2, h / 2.0));
        const State k4 = rates(plus(s, k3, h));
        State out;
        for (std::size_t i = 0; i < s.size(); ++i)
            out[i] = s[i] + h / 6.0 * (k1[i] + 2.0 * k2[i] + 2.0 * k3[i] + k4[i]);
        return out;
    }

    State state{};
    double elapsed = 0.0;
};

double distance(const std::array<double, 3>& a, const GeodeticVector& b) {
    return std::hypot(a[0] - b.getFirst(), a[1] - b.getSecond(), a[2] - b.getThird());
}

class GLONASSAlmanacAgainstIntegratedOrbit : public ::testing::Test {
protected:
    void SetUp() override {
        leapSeconds.add(53736, 0.0, TimeFrame::UTC, 14.0);  // 14 s since 1 January 2006
        GLONASSAlmanacData d;
        d.satellite = Halvorn::Constellations::SVIdentifier(1, Halvorn::Constellations::Constellation::GLONASS);
        d.nodeLongitude = broadcast.nodeLongitude * pi;
        d.nodeTime = broadcast.nodeTime;
        d.deltaInclination = broadcast.deltaInclination * pi;
        d.periodCorrection = broadcast.periodCorrection;
        d.eccentricity = broadcast.eccentricity;
        d.argumentOfPerigee = broadcast.argumentOfPerigee * pi;
        d.almanacUsable = 1;
        d.glonassTime = {0.0, broadcast.day, broadcast.fourYearInterval, true};
        almanac = std::make_unique<GLONASSAlmanac>(d, broadcast.fourYearInterval, leapSeconds);
    }

    double draconicPeriod() const { return 43200.0 + broadcast.periodCorrection; }
    double inclination() const { return (0.35 + broadcast.deltaInclination) * pi; }
    IntegratedOrbit startAtTheNode(double semiMajorAxis) const {
        return IntegratedOrbit(semiMajorAxis, broadcast.eccentricity, broadcast.argumentOfPerigee * pi, inclination(),
                               broadcast.nodeLongitude * pi);
    }
    // The osculating semi-major axis at the node whose integrated orbit comes back to the node after the draconic
    // period: secant steps from the Keplerian axis of that period.
    double shootSemiMajorAxis() const {
        const double period = draconicPeriod();
        double a0 = std::cbrt(IntegratedOrbit::mu * std::pow(period / (2.0 * pi), 2));
        double a1 = a0 + 1000.0;
        double p0 = startAtTheNode(a0).nextAscendingNode(period / 2.0);
        double p1 = startAtTheNode(a1).nextAscendingNode(period / 2.0);
        for (int i = 0; i < 10 && std::fabs(p1 - period) > 1e-6; ++i) {
            const double a2 = a1 + (period - p1) * (a1 - a0) / (p1 - p0);
            a0 = a1;
            p0 = p1;
            a1 = a2;
            p1 = startAtTheNode(a1).nextAscendingNode(period / 2.0);
        }
        return a1;
    }
    GeodeticVector engineAt(double secondsAfterTheNode) {
        GPSTime t = almanac->getReferenceTime();
        t.seconds += secondsAfterTheNode;
        t.valid = t.normalise();
        EXPECT_TRUE(almanac->propagate(t));
        return almanac->getPosition();
    }

    BroadcastAlmanac broadcast;
    LeapSecondManager leapSeconds;
    std::unique_ptr<GLONASSAlmanac> almanac;
};

TEST_F(GLONASSAlmanacAgainstIntegratedOrbit, ReferenceReproducesTheDocumentsWorkedExample) {
    IntegratedOrbit reference = startAtTheNode(shootSemiMajorAxis());
    reference.advanceTo(documentElapsed);
    const std::array<double, 3> at = reference.earthFixed();
    const double apart =
        std::hypot(at[0] - documentPosition[0], at[1] - documentPosition[1], at[2] - documentPosition[2]);
    std::cout << "[ figure   ] integrated orbit to the document's worked example " << std::fixed << apart << " m\n";
    EXPECT_LT(apart, 10.0);
}

TEST_F(GLONASSAlmanacAgainstIntegratedOrbit, SemiMajorAxisIsTheOneWhoseOrbitKeepsTheDraconicPeriod) {
    const double shot = shootSemiMajorAxis();
    std::cout << "[ figure   ] semi-major axis " << std::fixed << almanac->getOrbit().semiMajorAxis << " m, integrated "
              << shot << " m\n";
    EXPECT_NEAR(almanac->getOrbit().semiMajorAxis, shot, 2.0);
}

// Between the node passages the integrated orbit moves up to about 3.3 km away from the almanac model: the periodic
// terms of the second zonal harmonic, which the model leaves out. The almanac's elements are the osculating ones at
// the node, so at each node passage those terms are back where they started and what is left is the model's error.
TEST_F(GLONASSAlmanacAgainstIntegratedOrbit, PositionsAtEveryNodePassageOverFourDaysStayWithinMetres) {
    IntegratedOrbit reference = startAtTheNode(shootSemiMajorAxis());
    const GeodeticVector atStart = engineAt(0.0);
    EXPECT_LT(distance(reference.earthFixed(), atStart), 0.5);
    double worst = 0.0;
    for (int revolution = 1; revolution * draconicPeriod() <= 4 * 86400.0; ++revolution) {
        const double t = revolution * draconicPeriod();
        reference.advanceTo(t);
        const double apart = distance(reference.earthFixed(), engineAt(t));
        worst = std::max(worst, apart);
        EXPECT_LT(apart, 25.0) << "revolution " << revolution;
    }
    std::cout << "[ figure   ] largest distance at a node passage over 4 days " << std::fixed << worst << " m\n";
}

}  // namespace

}  // namespace GLONASSOrbitTestFile
