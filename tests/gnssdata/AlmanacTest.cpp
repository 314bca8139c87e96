/*
 * Checks how the GPS, QZSS, Galileo, BeiDou and GLONASS almanacs turn a received record into a
 * Keplerian orbit, a reference time in GPS time and a health flag. Helpers fill a record with
 * fixed values, a test changes what it is about, and the almanac built from it is compared with
 * numbers worked out by hand. Propagation comes after construction and updates the position that
 * getPosition() returns. GLONASS also needs a four-year interval and a leap-second table, because
 * its records give only a day and a Moscow time of day.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>

#include "core/DateTime.h"
#include "core/LeapSecondManager.h"
#include "gnssdata/BeiDouAlmanac.h"
#include "gnssdata/GLONASSAlmanac.h"
#include "gnssdata/GPSAlmanac.h"
#include "gnssdata/GalileoAlmanac.h"
#include "gnssdata/QZSSAlmanac.h"

namespace AlmanacTestFile {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::DateTime;
using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;
using Halvorn::Core::LeapSecondManager;
using Halvorn::Core::TimeFrame;
using namespace Trelmar::GNSSData;

namespace {

// Pi with the 13 decimals that GPS prescribes. It differs from the double nearest to pi by about
// 7e-15, more than EXPECT_DOUBLE_EQ tolerates, so the tests notice if an almanac uses the wrong
// one.
constexpr double gpsPi = 3.1415926535898;

GPSAlmanacData gpsRecord() {
    GPSAlmanacData d;
    d.receivedTime = GPSTime(2300, 1000.0);
    d.satellite = SVIdentifier(7, Constellation::GPS);
    d.eccentricity = 0.01;
    d.toaTime = GPSTime(2300, 61440.0);
    d.deltaInclination = 0.02;
    // The almanac multiplies this rate by pi, whereas deltaInclination is added to the nominal
    // inclination as it stands.
    d.rateOfRightAscension = -2.5e-9;
    d.sqrtA = 5153.6;
    d.longitudeOfAscendingNode = 1.0;
    d.argumentOfPerigee = 0.5;
    d.meanAnomaly = 2.0;
    d.af0 = 1e-4;
    d.af1 = 1e-12;
    return d;
}

GalileoAlmanacData galileoRecord() {
    GalileoAlmanacData d;
    d.receivedTime = GPSTime(2300, 1000.0);
    d.satellite = SVIdentifier(11, Constellation::Galileo);
    d.fnavReceived = true;
    d.inavReceived = true;
    d.reference = {1200, 0.0, true};
    d.eccentricity = 0.0002;
    d.deltaSqrtA = 0.03;
    d.deltaInclination = 0.001;
    return d;
}

// The toa is five seconds before the end of the week, so the 14 s between BeiDou time and GPS time
// carry it into the next one.
BeiDouAlmanacData beidouRecord(std::uint32_t prn) {
    BeiDouAlmanacData d;
    d.receivedTime = GPSTime(2300, 1000.0);
    d.satellite = SVIdentifier(prn, Constellation::BeiDou);
    d.reference = {800, 604795.0, true};
    d.sqrtA = 6493.3;
    d.deltaInclination = 0.03;
    return d;
}

// Unlike the other records, this one gives the semi-major axis itself instead of its root, the
// full inclination instead of an offset, and a reference already in GPS time.
QZSSAlmanacData qzssRecord(std::uint32_t health) {
    QZSSAlmanacData d;
    d.receivedTime = GPSTime(2300, 1000.0);
    d.satellite = SVIdentifier(193, Constellation::QZSS);
    d.reference = GPSTime(2300, 4096.0);
    d.semiMajorAxis = 42164000.0;
    d.eccentricity = 0.075;
    d.inclination = 0.7;
    d.health = health;
    return d;
}

TEST(AlmanacTest, GPSAlmanacTakesItsPageAndScalesTheRate) {
    const GPSAlmanacData d = gpsRecord();
    const GPSAlmanac almanac(d);
    EXPECT_EQ(almanac.getSatellite(), d.satellite);
    EXPECT_EQ(almanac.getReceivedTime(), d.receivedTime);
    EXPECT_EQ(almanac.getReferenceTime(), GPSTime(2300, 61440.0));
    EXPECT_TRUE(almanac.isHealthy());
    const KeplerianOrbit& orbit = almanac.getOrbit();
    EXPECT_DOUBLE_EQ(orbit.semiMajorAxis, 5153.6 * 5153.6);
    EXPECT_DOUBLE_EQ(orbit.sqrtSemiMajorAxis, 5153.6);
    EXPECT_DOUBLE_EQ(orbit.rateOfRightAscension, -2.5e-9 * gpsPi);
    // The nominal inclination is 0.3 times the GPS pi, or 54 degrees, and the record's offset is
    // added to it.
    EXPECT_DOUBLE_EQ(orbit.inclination, 0.02 + 0.94247779607694);
    EXPECT_DOUBLE_EQ(orbit.gravitationalConstant, 3.986005e14);
    EXPECT_DOUBLE_EQ(orbit.earthRotationRate, 7.2921151467e-5);
    EXPECT_DOUBLE_EQ(orbit.pi, gpsPi);
    // The Earth's rotation since the start of the week, so it uses the toa's seconds of week and
    // not the week number.
    EXPECT_DOUBLE_EQ(orbit.earthRotationAtReference, 7.2921151467e-5 * 61440.0);
    // A constant with ten digits that goes with the GPS gravitational constant. Galileo and BeiDou
    // are checked against a slightly different value below.
    EXPECT_DOUBLE_EQ(orbit.relativisticConstant, -4.442807633e-10);
    EXPECT_EQ(orbit.clockReferenceTime, orbit.referenceTime);
    EXPECT_DOUBLE_EQ(orbit.af0, 1e-4);
    EXPECT_DOUBLE_EQ(orbit.af1, 1e-12);

    GPSAlmanacData sick = d;
    sick.health = 0x3F;
    EXPECT_FALSE(GPSAlmanac(sick).isHealthy());
}

// Each row serves two independent checks: qzssHealth with qzssHealthy, and the remaining fields
// for Galileo.
struct HealthCase {
    const char* name;
    std::uint32_t qzssHealth;
    bool qzssHealthy;
    bool fnav;
    bool inav;
    std::int32_t e1b;
    std::int32_t e5a;
    std::int32_t e5b;
    bool healthy;
};

// For QZSS, only bits 1 to 7 matter: 1 and 0x100 are healthy, while 2, 0x80 and 0x1FE are not. A
// Galileo record with F/NAV alone depends on e5a and ignores the other two; one with I/NAV alone
// ignores e5a and fails when e5b is set. With neither received it is unhealthy, even with all
// values zero.
const HealthCase healthCases[] = {
    {"AllZero", 0, true, true, true, 0, 0, 0, true},
    {"QZSSBitZeroIgnoredFNavHealthy", 1, true, true, false, 1, 0, 1, true},
    {"QZSSTwoINavOnlyE5bBad", 2, false, false, true, 0, 1, 1, false},
    {"QZSSHighBitsAboveTheByteINavHealthy", 0x100, true, false, true, 0, 1, 0, true},
    {"NeitherReceived", 0x80, false, false, false, 0, 0, 0, false},
    {"FNavE5aBad", 0x1FE, false, true, false, 0, 1, 0, false},
};

class AlmanacHealth : public ::testing::TestWithParam<HealthCase> {};

TEST_P(AlmanacHealth, FollowsEachConstellationsRule) {
    const HealthCase& c = GetParam();
    EXPECT_EQ(QZSSAlmanac(qzssRecord(c.qzssHealth)).isHealthy(), c.qzssHealthy);
    GalileoAlmanacData g = galileoRecord();
    g.fnavReceived = c.fnav;
    g.inavReceived = c.inav;
    g.e1bHealth = c.e1b;
    g.e5aHealth = c.e5a;
    g.e5bHealth = c.e5b;
    EXPECT_EQ(GalileoAlmanac(g).isHealthy(), c.healthy);
}

INSTANTIATE_TEST_SUITE_P(Table, AlmanacHealth, ::testing::ValuesIn(healthCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AlmanacTest, QZSSAlmanacTakesItsSemiMajorAxisAndInclination) {
    const QZSSAlmanac almanac(qzssRecord(0));
    const KeplerianOrbit& orbit = almanac.getOrbit();
    EXPECT_EQ(almanac.getReferenceTime(), GPSTime(2300, 4096.0));
    EXPECT_DOUBLE_EQ(orbit.semiMajorAxis, 42164000.0);
    EXPECT_DOUBLE_EQ(orbit.sqrtSemiMajorAxis, std::sqrt(42164000.0));
    EXPECT_DOUBLE_EQ(orbit.inclination, 0.7);
    EXPECT_DOUBLE_EQ(orbit.earthRotationAtReference, 7.2921151467e-5 * 4096.0);
    // The mean motion follows from the semi-major axis and comes to about 7.292e-5 rad/s, close to
    // the Earth's rotation rate, as expected for an orbit of one sidereal day.
    EXPECT_DOUBLE_EQ(orbit.correctedMeanMotion, std::sqrt(3.986005e14 / std::pow(42164000.0, 3)));
}

// Galileo weeks start at GPS week 1024, so 1200 becomes 2224. The record holds only differences
// from a nominal orbit: 5440.588203494177 is the square root of 29600000 m, and 0.9773843811168246
// is 56 degrees in radians.
TEST(AlmanacTest, GalileoAlmanacMovesItsWeekAndUsesTheNominalOrbit) {
    const GalileoAlmanac almanac(galileoRecord());
    EXPECT_EQ(almanac.getReferenceTime(), GPSTime(2224, 0.0));
    const KeplerianOrbit& orbit = almanac.getOrbit();
    EXPECT_DOUBLE_EQ(orbit.sqrtSemiMajorAxis, 5440.588203494177 + 0.03);
    EXPECT_DOUBLE_EQ(orbit.semiMajorAxis, std::pow(5440.588203494177 + 0.03, 2));
    EXPECT_DOUBLE_EQ(orbit.inclination, 0.001 + 0.9773843811168246);
    EXPECT_DOUBLE_EQ(orbit.gravitationalConstant, 3.986004418e14);
    EXPECT_DOUBLE_EQ(orbit.earthRotationRate, 7.2921151467e-5);
    // The tolerance is absolute because the value is so small: 1e-24 is about 19 steps of the last
    // binary digit, where EXPECT_DOUBLE_EQ would allow 4.
    EXPECT_NEAR(orbit.relativisticConstant, -4.4428073090439775e-10, 1e-24);
}

TEST(AlmanacTest, BeiDouAlmanacMovesItsTimeOntoGPSTime) {
    const BeiDouAlmanac almanac(beidouRecord(6));
    // BeiDou week 800 is GPS week 800 + 1356 = 2156. Adding 14 s to 604795 gives 604809, which is
    // 9 s into week 2157.
    EXPECT_EQ(almanac.getReferenceTime(), GPSTime(2157, 9.0));
    const KeplerianOrbit& orbit = almanac.getOrbit();
    // The Earth rotation term keeps the BeiDou seconds.
    EXPECT_DOUBLE_EQ(orbit.earthRotationAtReference, 7.292115e-5 * 604795.0);
    EXPECT_DOUBLE_EQ(orbit.gravitationalConstant, 3.986004418e14);
    EXPECT_NEAR(orbit.relativisticConstant, -4.4428073090439775e-10, 1e-24);
}

struct BeiDouInclinationCase {
    std::uint32_t prn;
    bool geostationary;
};

class BeiDouInclination : public ::testing::TestWithParam<BeiDouInclinationCase> {};

// For PRNs 1 to 5 and 59 to 63 the record's value is the whole inclination; the others add it to
// 0.3 pi. Using the wrong base would tilt an orbit by 54 degrees.
TEST_P(BeiDouInclination, GeostationarySatellitesCountFromTheEquator) {
    const auto [prn, geostationary] = GetParam();
    const double expected = geostationary ? 0.03 : 0.03 + 0.3 * gpsPi;
    EXPECT_DOUBLE_EQ(BeiDouAlmanac(beidouRecord(prn)).getOrbit().inclination, expected) << prn;
}

// Covers both sides of the limits 5/6, 58/59 and 63/64.
INSTANTIATE_TEST_SUITE_P(Table, BeiDouInclination,
                         ::testing::Values(BeiDouInclinationCase{1, true}, BeiDouInclinationCase{3, true},
                                           BeiDouInclinationCase{5, true}, BeiDouInclinationCase{6, false},
                                           BeiDouInclinationCase{58, false}, BeiDouInclinationCase{59, true},
                                           BeiDouInclinationCase{60, true}, BeiDouInclinationCase{63, true},
                                           BeiDouInclinationCase{64, false}),
                         [](const auto& info) { return "PRN" + std::to_string(info.param.prn); });

// The last two fields are compared only when valid is true.
struct ReferenceCase {
    const char* name;
    std::int32_t week;
    double toa;
    bool beidou;
    bool valid;
    std::int32_t gpsWeek;
    double gpsSeconds;
};

// Surplus seconds move into the week: 700000 - 604800 = 95200 in week 2225. BeiDou week -2000
// would be GPS week -644, and adding 1024 to 2147483647 does not fit 32 bits. Both must give an
// invalid time, not a wrapped week.
const ReferenceCase referenceCases[] = {
    {"BeiDouCarriesIntoTheNextWeek", 800, 604795.0, true, true, 2157, 9.0},
    {"GalileoWeek1200", 1200, 0.0, false, true, 2224, 0.0},
    {"GalileoToaOverAWeek", 1200, 700000.0, false, true, 2225, 95200.0},
    {"BeiDouNegativeWeekBelowGPSWeekZero", -2000, 0.0, true, false, 0, 0.0},
    {"GalileoWeekBeyondAnyGPSWeek", 2147483647, 0.0, false, false, 0, 0.0},
};

class AlmanacReferenceTime : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(AlmanacReferenceTime, IsMovedOntoGPSWeeksAndNormalised) {
    const ReferenceCase& c = GetParam();
    GPSTime reference;
    if (c.beidou) {
        BeiDouAlmanacData d = beidouRecord(10);
        d.reference = {c.week, c.toa, true};
        reference = BeiDouAlmanac(d).getReferenceTime();
    } else {
        GalileoAlmanacData d = galileoRecord();
        d.reference = {c.week, c.toa, true};
        reference = GalileoAlmanac(d).getReferenceTime();
    }
    // An unusable week does not make the constructor throw, so callers have to look at valid
    // before using the reference time.
    EXPECT_EQ(reference.valid, c.valid);
    if (c.valid) {
        EXPECT_EQ(reference.week, c.gpsWeek);
        EXPECT_DOUBLE_EQ(reference.seconds, c.gpsSeconds);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, AlmanacReferenceTime, ::testing::ValuesIn(referenceCases),
                         [](const auto& info) { return std::string(info.param.name); });

// isValid() does not tell whether propagate() has run: a new almanac reports (0, 0, 0) as valid.
// Code that needs a real position has to propagate first.
TEST(AlmanacTest, PositionIsMarkedValidBeforeAndAfterPropagation) {
    GPSAlmanac almanac(gpsRecord());
    const GeodeticVector before = almanac.getPosition();
    EXPECT_TRUE(before.isValid());
    EXPECT_EQ(before.getFirst(), 0.0);
    EXPECT_EQ(before.getSecond(), 0.0);
    EXPECT_EQ(before.getThird(), 0.0);

    ASSERT_TRUE(almanac.propagate(GPSTime(2300, 70000.0)));
    // The almanac must pass on the orbit's result unchanged, so the coordinates are compared
    // exactly.
    const GeodeticVector expected = almanac.getOrbit().propagate(GPSTime(2300, 70000.0), 0.0);
    const GeodeticVector after = almanac.getPosition();
    EXPECT_TRUE(after.isValid());
    EXPECT_EQ(after.getFirst(), expected.getFirst());
    EXPECT_EQ(after.getSecond(), expected.getSecond());
    EXPECT_EQ(after.getThird(), expected.getThird());

    // An orbit without a position leaves (0, 0, 0), still flagged valid.
    GPSAlmanacData none = gpsRecord();
    // Makes the semi-major axis zero. propagate() still returns true, so its result does not show
    // that a position was found.
    none.sqrtA = 0.0;
    GPSAlmanac empty(none);
    EXPECT_TRUE(empty.propagate(GPSTime(2300, 70000.0)));
    EXPECT_TRUE(empty.getPosition().isValid());
    EXPECT_EQ(empty.getPosition().getFirst(), 0.0);
}

TEST(AlmanacTest, AlmanacsAreHeldThroughTheirBase) {
    const std::shared_ptr<Almanac> almanac = std::make_shared<GalileoAlmanac>(galileoRecord());
    EXPECT_EQ(almanac->getSatellite(), SVIdentifier(11, Constellation::Galileo));
    EXPECT_EQ(almanac->getReferenceTime(), GPSTime(2224, 0.0));
    EXPECT_TRUE(almanac->propagate(GPSTime(2224, 3600.0)));
    // With an inclination of about 56 degrees, the distance from the Earth's axis stays above
    // 16000 km anywhere on the orbit, so the bound holds whatever the anomaly.
    EXPECT_GT(std::hypot(almanac->getPosition().getFirst(), almanac->getPosition().getSecond()), 1e6);
}

// ---- GLONASS ----

class GLONASSAlmanacTest : public ::testing::Test {
protected:
    void SetUp() override {
        // 18 s since 1 January 2017.
        leapSeconds.add(57754, 0.0, TimeFrame::UTC, 18.0);
    }

    // Day 60 of interval 8. The node time ends in 13/32 s, which a double holds exactly, so the
    // fraction can show where the almanac rounds and where it does not.
    static GLONASSAlmanacData record() {
        GLONASSAlmanacData d;
        d.receivedTime = GPSTime(2300, 1000.0);
        d.satellite = SVIdentifier(5, Constellation::GLONASS);
        d.eccentricity = 0.0012;
        d.deltaInclination = 0.03;
        d.nodeLongitude = -0.8;
        d.nodeTime = 33000.40625;
        d.argumentOfPerigee = 1.1;
        d.periodCorrection = -2655.5;
        d.almanacUsable = 1;
        d.glonassTime = {0.0, 60, 8, true};
        return d;
    }

    LeapSecondManager leapSeconds;
};

TEST_F(GLONASSAlmanacTest, ReferenceIsTheNodePassageOnGPSTime) {
    const GLONASSAlmanac almanac(record(), 8, leapSeconds);
    // Day 60 of interval 8 is 29 February 2024; the node passage at 33000.40625 s Moscow time.
    const GPSTime reference = almanac.getReferenceTime();
    ASSERT_TRUE(reference.valid);
    EXPECT_EQ(DateTime::fromGPSTime(reference, 18.0, false).toString(0), "2024-02-29 06:10:00");
    // Moscow time is three hours ahead of UTC, and GPS time 18 s ahead: 33000.40625 - 10800 + 18 =
    // 22218.40625 s into the day.
    EXPECT_DOUBLE_EQ(std::fmod(reference.seconds, 86400.0), 33000.40625 - 10800.0 + 18.0);
    const KeplerianOrbit& orbit = almanac.getOrbit();
    // Uses whole seconds, although the reference keeps its fraction. 29 February 2024 is a
    // Thursday, so the time is 4 * 86400 + 22218.40625 = 367818.40625 s, and 367818 is what
    // counts.
    EXPECT_DOUBLE_EQ(orbit.earthRotationAtReference, 7.292115e-5 * std::round(reference.seconds));
    // The record corrects a nominal period of 43200 s, here to 40544.5 s, and the mean motion is
    // one turn in that time. This uses the full double value of pi, not the GPS one.
    EXPECT_DOUBLE_EQ(orbit.correctedMeanMotion, 2.0 * 3.141592653589793 / (43200.0 - 2655.5));
    // The nominal inclination is 63 degrees in radians.
    EXPECT_DOUBLE_EQ(orbit.inclination, 1.0995574287564276 + 0.03);
    EXPECT_TRUE(almanac.isHealthy());
    EXPECT_EQ(almanac.getReceivedTime(), GPSTime(2300, 1000.0));
}

// The node passage defines the reference, so the satellite must then be on the equator at the
// node's longitude. As the perigee lies 1.1 rad past the node, the almanac has to choose the mean
// anomaly to match. The tolerance of 1e-9 rad is about 2.5 cm on this orbit.
TEST_F(GLONASSAlmanacTest, SitsAtItsAscendingNodeAtTheReferenceTime) {
    GLONASSAlmanac almanac(record(), 8, leapSeconds);
    const GPSTime reference = almanac.getReferenceTime();
    ASSERT_TRUE(almanac.propagate(reference));
    const GeodeticVector at = almanac.getPosition();
    const double r = std::hypot(at.getFirst(), at.getSecond(), at.getThird());
    EXPECT_NEAR(std::asin(at.getThird() / r), 0.0, 1e-9);
    EXPECT_NEAR(std::atan2(at.getSecond(), at.getFirst()), -0.8, 1e-9);
    GPSTime later = reference;
    later.seconds += 1.0;
    almanac.propagate(later);
    // Moving north after one second tells the ascending node from the descending one, which is on
    // the equator as well.
    EXPECT_GT(almanac.getPosition().getThird(), 0.0);
}

// The sense is the reverse of the GPS and QZSS health words: here 1 means healthy and 0 does not.
TEST_F(GLONASSAlmanacTest, HealthIsTheUsableBit) {
    GLONASSAlmanacData d = record();
    d.almanacUsable = 0;
    EXPECT_FALSE(GLONASSAlmanac(d, 8, leapSeconds).isHealthy());
}

TEST_F(GLONASSAlmanacTest, DayZeroRefersToTheDayBeforeTheInterval) {
    GLONASSAlmanacData d = record();
    d.glonassTime = {};  // a log without a fifth string 5
    // 03:00 Moscow time is midnight UTC, so the expected text shows the bare date. Day 1 of
    // interval 8 is 2024-01-01, which makes day 0 the last day of 2023.
    d.nodeTime = 10800.0;
    const GPSTime reference = GLONASSAlmanac(d, 8, leapSeconds).getReferenceTime();
    ASSERT_TRUE(reference.valid);
    EXPECT_EQ(DateTime::fromGPSTime(reference, 18.0, false).toString(0), "2023-12-31 00:00:00");
}

// The record itself still says interval 8, so the invalid result shows that the constructor's
// argument decides.
TEST_F(GLONASSAlmanacTest, IntervalOutsideTheTableGivesAnInvalidReference) {
    for (const std::int32_t interval : {31, 0, -4}) {
        const GLONASSAlmanac almanac(record(), interval, leapSeconds);
        EXPECT_FALSE(almanac.getReferenceTime().valid) << interval;
    }
    // Nothing to look up either: an empty table is not asked.
    const LeapSecondManager empty;
    EXPECT_FALSE(GLONASSAlmanac(record(), 31, empty).getReferenceTime().valid);
}

// An interval in range does need the table, and a failed lookup is thrown from the constructor
// instead of leaving an invalid reference. An empty table and one that starts too late give
// different exception types. Interval 5 puts day 60 in February 2012.
TEST_F(GLONASSAlmanacTest, LeapSecondLookupFailuresReachTheCaller) {
    const LeapSecondManager empty;
    EXPECT_THROW(GLONASSAlmanac(record(), 8, empty), std::runtime_error);
    LeapSecondManager later;
    later.add(60000, 0.0, TimeFrame::UTC, 19.0);  // 2023-02-25: nothing before interval 5
    EXPECT_THROW(GLONASSAlmanac(record(), 5, later), std::out_of_range);
}

}  // namespace

}  // namespace AlmanacTestFile
