/*
 * Checks how AlmanacStore takes in almanac records, keeps one per satellite, finds the GLONASS
 * four-year interval, propagates positions and answers what is current and visible. Apart from the
 * derivation table and the singleton check, the tests use a fixture of an empty leap-second table,
 * a store built on it and a listener on its update signal, so each test decides when GLONASS
 * records can be built. Helpers give GPS and GLONASS records fixed elements at times counted from
 * one reference. Lookups also propagate, and the listener makes one per notification, so the order
 * of calls shapes the positions.
 */
#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "coordinates/Geodetic.h"
#include "core/LeapSecondManager.h"
#include "gnssdata/AlmanacStore.h"

namespace AlmanacStoreTestFile {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;
using Halvorn::Core::LeapSecondManager;
using Halvorn::Core::TimeFrame;
using namespace Trelmar::GNSSData;

namespace {

constexpr double degree = 3.141592653589793 / 180.0;
constexpr double day = 86400.0;
const char* const noIntervalText = "4 Year Interval not available, has4YearInteval() should be called before this";

// 2024-01-21: GLONASS four-year interval 8.
const GPSTime reference(2298, 3600.0);

// The whole offset goes into the seconds: at(200.0 * day) passes week 2298 with 17283600 s, and a
// negative offset can pass negative seconds. The tests rely on GPSTime comparing and subtracting
// such values correctly.
GPSTime at(double secondsAfterReference) { return GPSTime(reference.week, reference.seconds + secondsAfterReference); }

// The toa equals the received time, so a test that must tell the two apart has to set one of them
// afterwards. The elements do not depend on the PRN, which puts any two satellites made here on
// the same orbit.
GPSAlmanacData gpsRecord(std::uint32_t prn, const GPSTime& received) {
    GPSAlmanacData d;
    d.receivedTime = received;
    d.toaTime = received;
    d.satellite = SVIdentifier(prn, Constellation::GPS);
    d.eccentricity = 0.005;
    d.deltaInclination = 1.0 * degree;
    d.sqrtA = 5153.6;
    d.longitudeOfAscendingNode = 0.4;
    d.meanAnomaly = 1.2;
    return d;
}

// Day 21 with four-year interval 0, meaning that the record brings no interval of its own. The
// store then has to derive one from the received time or use one it was given.
GLONASSAlmanacData glonassRecord(std::uint32_t slot, const GPSTime& received) {
    GLONASSAlmanacData d;
    d.receivedTime = received;
    d.satellite = SVIdentifier(slot, Constellation::GLONASS);
    d.eccentricity = 0.001;
    d.nodeLongitude = -0.8;
    d.nodeTime = 33000.0;
    d.almanacUsable = 1;
    d.glonassTime = {0.0, 21, 0, true};
    return d;
}

// Remembers each notification and the received time of the almanac then stored for the satellite.
struct Notifications {
    // The slot captures this, so the object must stay where it was built. Its lookup runs inside
    // the notification, which needs a store that can be queried at that moment, and it propagates
    // the stored almanacs to the reference. A missing almanac is recorded as -1.0, a value no test
    // expects.
    explicit Notifications(AlmanacStore& store)
        : store(store), connection(store.almanacUpdated.connect([this](SVIdentifier satellite) {
              satellites.push_back(satellite);
              const std::shared_ptr<Almanac> almanac = this->store.getAlmanac(reference, satellite);
              receivedSeconds.push_back(almanac ? GPSTime::secondsSince(almanac->getReceivedTime(), reference) : -1.0);
          })) {}

    AlmanacStore& store;
    std::vector<SVIdentifier> satellites;
    std::vector<double> receivedSeconds;
    // Declared last, so the vectors exist before the slot can run, and the slot is disconnected
    // before they are destroyed.
    boost::signals2::scoped_connection connection;
};

// The order of the members matters: the store refers to the table and the listener to the store,
// so each is built after, and destroyed before, what it uses.
class AlmanacStoreTest : public ::testing::Test {
protected:
    // Adds 18 s from MJD 57754 (2017-01-01). The store sees the row although it was built earlier,
    // but records already queued wait until processPendingGLONASS() is called.
    void loadLeapSeconds() { leapSeconds.add(57754, 0.0, TimeFrame::UTC, 18.0); }

    LeapSecondManager leapSeconds;
    AlmanacStore store{leapSeconds};
    Notifications notified{store};
};

// A satellite number that its constellation does not have. GLONASS slot 24, for example, is
// accepted in the queue test below, while 25 is refused here.
struct InvalidSatelliteCase {
    const char* name;
    std::uint32_t prn;
    Constellation constellation;
};

class AlmanacStoreInvalidSatellite : public AlmanacStoreTest,
                                     public ::testing::WithParamInterface<InvalidSatelliteCase> {};

// Each case hands over a record that is usable except for its satellite number, so a refusal can
// only come from that number. The leap seconds are loaded first; otherwise a GLONASS record would
// merely be queued, and the missing notification would prove nothing.
TEST_P(AlmanacStoreInvalidSatellite, IsRefusedWithNothingChanged) {
    const auto& c = GetParam();
    loadLeapSeconds();
    const SVIdentifier satellite(c.prn, c.constellation);
    // Starts as true so that the final check fails unless an add call has really returned false.
    bool added = true;
    switch (c.constellation) {
        case Constellation::GPS: {
            GPSAlmanacData d = gpsRecord(1, reference);
            d.satellite = satellite;
            added = store.addGPSAlmanac(d);
            break;
        }
        case Constellation::GLONASS: {
            GLONASSAlmanacData d = glonassRecord(1, reference);
            d.satellite = satellite;
            // The record carries a valid interval, so the check after the call shows that the
            // satellite number is tested before the interval is taken over.
            d.glonassTime.fourYearInterval = 8;
            added = store.addGLONASSAlmanac(d);
            EXPECT_FALSE(store.has4YearInteval());
            break;
        }
        case Constellation::Galileo: {
            GalileoAlmanacData d;
            d.receivedTime = reference;
            d.satellite = satellite;
            added = store.addGalileoAlmanac(d);
            break;
        }
        case Constellation::BeiDou: {
            BeiDouAlmanacData d;
            d.receivedTime = reference;
            d.satellite = satellite;
            added = store.addBeiDouAlmanac(d);
            break;
        }
        // Reached by the QZSS row only; the other four constellations of the table have their own
        // case.
        default: {
            QZSSAlmanacData d;
            d.receivedTime = reference;
            d.satellite = satellite;
            added = store.addQZSSAlmanac(d);
            break;
        }
    }
    EXPECT_FALSE(added);
    EXPECT_TRUE(notified.satellites.empty());
    // The enumerator's value serves as the store's constellation number. The refused record was
    // received exactly at the reference, so the answer would be true if its time had been counted.
    EXPECT_FALSE(store.isAlmanacCurrent(static_cast<std::int32_t>(c.constellation), reference));
}

// The names become part of the test names, where GoogleTest allows only letters, digits and
// underscores and needs each to be unique.
INSTANTIATE_TEST_SUITE_P(Table, AlmanacStoreInvalidSatellite,
                         ::testing::Values(InvalidSatelliteCase{"GPS33", 33, Constellation::GPS},
                                           InvalidSatelliteCase{"GLONASS25", 25, Constellation::GLONASS},
                                           InvalidSatelliteCase{"Galileo37", 37, Constellation::Galileo},
                                           InvalidSatelliteCase{"BeiDou0", 0, Constellation::BeiDou},
                                           InvalidSatelliteCase{"QZSS203", 203, Constellation::QZSS}),
                         [](const auto& info) { return std::string(info.param.name); });

// The listener looks the almanac up while it is being notified. Reading 10 and then 20 therefore
// shows that the store replaces the almanac first and raises the signal afterwards.
TEST_F(AlmanacStoreTest, SecondAlmanacOfASatelliteReplacesTheFirstAndBothNotify) {
    ASSERT_TRUE(store.addGPSAlmanac(gpsRecord(7, at(10.0))));
    ASSERT_TRUE(store.addGPSAlmanac(gpsRecord(7, at(20.0))));
    const SVIdentifier seven(7, Constellation::GPS);
    EXPECT_EQ(notified.satellites, (std::vector<SVIdentifier>{seven, seven}));
    // Each notification finds the almanac just stored.
    EXPECT_EQ(notified.receivedSeconds, (std::vector<double>{10.0, 20.0}));
    EXPECT_EQ(store.getAlmanac(reference, seven)->getReceivedTime(), at(20.0));
    // A satellite without an almanac and a default identifier both give a null pointer, not an
    // exception.
    EXPECT_EQ(store.getAlmanac(reference, SVIdentifier(8, Constellation::GPS)), nullptr);
    EXPECT_EQ(store.getAlmanac(reference, SVIdentifier{}), nullptr);
}

// QZSS satellites may arrive with a short number counted from 1. The store adds 192, so 1 becomes
// 193, and 194 stays empty.
TEST_F(AlmanacStoreTest, QZSSShortNumberFillsTheSlotOfItsFullPRN) {
    QZSSAlmanacData d;
    d.receivedTime = reference;
    d.satellite = SVIdentifier(1, Constellation::QZSS);
    d.semiMajorAxis = 42164000.0;
    ASSERT_TRUE(store.addQZSSAlmanac(d));
    const std::shared_ptr<Almanac> almanac = store.getAlmanac(reference, SVIdentifier(193, Constellation::QZSS));
    ASSERT_NE(almanac, nullptr);
    // The almanac itself carries the full PRN too, not just the slot it is stored in.
    EXPECT_EQ(almanac->getSatellite().getPRN(), 193U);
    EXPECT_EQ(store.getAlmanac(reference, SVIdentifier(194, Constellation::QZSS)), nullptr);
    EXPECT_TRUE(store.isAlmanacCurrent(5, reference));
}

// Without leap seconds a GLONASS record is accepted but only queued, and the queue holds 50.
// Record n is received n seconds after the reference for slot (n - 1) % 24 + 1, so record 25
// returns to slot 1 and record 51 belongs to slot 3.
TEST_F(AlmanacStoreTest, GLONASSWaitsForLeapSecondsAndKeepsTheNewestFifty) {
    for (int record = 1; record <= 51; ++record) {
        ASSERT_TRUE(store.addGLONASSAlmanac(glonassRecord((record - 1) % 24 + 1, at(record))));
    }
    EXPECT_TRUE(notified.satellites.empty());
    store.processPendingGLONASS();  // still no table: nothing happens
    EXPECT_TRUE(notified.satellites.empty());
    EXPECT_EQ(store.getAlmanac(reference, SVIdentifier(1, Constellation::GLONASS)), nullptr);

    loadLeapSeconds();
    store.processPendingGLONASS();
    std::vector<double> expected;
    // Record 1 was dropped when record 51 arrived. The other 50 are built oldest first, so the
    // received times run from 2 to 51.
    for (int record = 2; record <= 51; ++record) {
        expected.push_back(record);
    }
    EXPECT_EQ(notified.receivedSeconds, expected);
    ASSERT_EQ(notified.satellites.size(), 50U);
    // Record 2, the oldest one kept, belongs to slot 2.
    EXPECT_EQ(notified.satellites.front(), SVIdentifier(2, Constellation::GLONASS));
    EXPECT_EQ(store.get4YearInterval(), 8);

    store.processPendingGLONASS();  // the queue is empty now
    EXPECT_EQ(notified.satellites.size(), 50U);
    // With the table loaded a record is built at once.
    ASSERT_TRUE(store.addGLONASSAlmanac(glonassRecord(3, at(100.0))));
    EXPECT_EQ(notified.receivedSeconds.back(), 100.0);
}

// A record that fails to build leaves the queue before the exception reaches the caller. The first
// call throws for slot 4, the second for slot 5, and the third finds nothing left. If the failed
// record stayed, each call would throw for slot 4 again and later records would never be built.
TEST_F(AlmanacStoreTest, PendingRecordThatCannotBeBuiltDoesNotBlockTheOthers) {
    // Before 1996 no interval can be derived, and none is known yet.
    const GPSTime in1995(800, 0.0);
    ASSERT_TRUE(store.addGLONASSAlmanac(glonassRecord(4, in1995)));
    ASSERT_TRUE(store.addGLONASSAlmanac(glonassRecord(5, in1995)));
    loadLeapSeconds();
    EXPECT_THROW(store.processPendingGLONASS(), std::logic_error);
    EXPECT_THROW(store.processPendingGLONASS(), std::logic_error);
    store.processPendingGLONASS();
    EXPECT_TRUE(notified.satellites.empty());
}

// With the table loaded the record is built inside the add call, so the failure reaches the caller
// directly instead of waiting in the queue.
TEST_F(AlmanacStoreTest, GLONASSWithoutAnyIntervalThrowsAndStoresNothing) {
    loadLeapSeconds();
    const GPSTime in1995(800, 0.0);
    try {
        store.addGLONASSAlmanac(glonassRecord(6, in1995));
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
        // The text is compared because the type alone is not enough: std::out_of_range, which the
        // GLONASS almanac lets through for a time before the first leap-second row, is a
        // std::logic_error as well.
        EXPECT_STREQ(error.what(), noIntervalText);
    }
    EXPECT_FALSE(store.has4YearInteval());
    EXPECT_EQ(store.getAlmanac(in1995, SVIdentifier(6, Constellation::GLONASS)), nullptr);
    EXPECT_TRUE(notified.satellites.empty());
    // The newest GLONASS time was taken before the build failed.
    EXPECT_TRUE(store.isAlmanacCurrent(2, in1995));
    try {
        (void)store.get4YearInterval();
        ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), noIntervalText);
    }
}

// Walks one store through the sources of the interval in order of rank: the record's own value,
// then the last time record, then derivation from the received time. The known interval goes from
// none to 8, 7, 9 and back to 8.
TEST_F(AlmanacStoreTest, FourYearIntervalFromRecordTimeRecordOrReceivedTime) {
    loadLeapSeconds();
    GLONASSTimeData time;
    time.receivedTime = reference;
    // The interval is still 0 here, so the call returns false and leaves the store without one.
    EXPECT_FALSE(store.setGLONASSFourYearInterval(time));
    EXPECT_FALSE(store.has4YearInteval());

    // A record without its own interval derives one from a received time in 2024.
    ASSERT_TRUE(store.addGLONASSAlmanac(glonassRecord(1, reference)));
    EXPECT_TRUE(store.has4YearInteval());
    EXPECT_EQ(store.get4YearInterval(), 8);

    // A time record's interval holds against derivation ...
    time.glonassTime.fourYearInterval = 7;
    EXPECT_TRUE(store.setGLONASSFourYearInterval(time));
    ASSERT_TRUE(store.addGLONASSAlmanac(glonassRecord(2, reference)));
    EXPECT_EQ(store.get4YearInterval(), 7);

    // ... but not against a record's own interval.
    GLONASSAlmanacData own = glonassRecord(3, reference);
    // Interval 9 puts day 21 in January 2028, after the 2017 row, so the leap-second lookup
    // succeeds and the build goes through.
    own.glonassTime.fourYearInterval = 9;
    ASSERT_TRUE(store.addGLONASSAlmanac(own));
    EXPECT_EQ(store.get4YearInterval(), 9);

    // A time record without an interval lets derivation take over again.
    time.glonassTime.fourYearInterval = 0;
    EXPECT_FALSE(store.setGLONASSFourYearInterval(time));
    ASSERT_TRUE(store.addGLONASSAlmanac(glonassRecord(4, reference)));
    // Neither the 9 of the previous record nor the 7 set earlier is kept; the received time in
    // 2024 decides again.
    EXPECT_EQ(store.get4YearInterval(), 8);
}

// When known is false, the interval is not compared, since get4YearInterval() would throw.
struct DerivedIntervalCase {
    const char* name;
    GPSTime received;
    bool known;
    std::int32_t interval;
};

class AlmanacStoreDerivedInterval : public ::testing::TestWithParam<DerivedIntervalCase> {};

// The leap-second table stays empty, so the records only queue and the derivation shows alone.
TEST_P(AlmanacStoreDerivedInterval, CountsFourYearsFrom1996) {
    const auto& c = GetParam();
    const LeapSecondManager empty;
    AlmanacStore store(empty);
    ASSERT_TRUE(store.addGLONASSAlmanac(glonassRecord(1, c.received)));
    // The interval is the number of whole days since 1996-01-01 divided by 1461, plus one.
    // 2000-01-01 is 1461 days on and gives 2; 2024-01-21 is 10247 days on and gives 7 + 1 = 8. The
    // first day of 1996 itself, zero days on, gives none. With no leap seconds at hand, the days
    // change at midnight GPS time.
    EXPECT_EQ(store.has4YearInteval(), c.known);
    if (c.known) {
        EXPECT_EQ(store.get4YearInterval(), c.interval);
    }
}

// MJD 50083 (1996-01-01) is GPS week 834 day 1; MJD 51544 (2000-01-01) is week 1042 day 6.
INSTANTIATE_TEST_SUITE_P(Table, AlmanacStoreDerivedInterval,
                         ::testing::Values(DerivedIntervalCase{"FirstDayOf1996", GPSTime(834, 2 * day - 1.0), false, 0},
                                           DerivedIntervalCase{"SecondDayOf1996", GPSTime(834, 2 * day), true, 1},
                                           DerivedIntervalCase{"LastDayOf1999", GPSTime(1042, 6 * day - 1.0), true, 1},
                                           DerivedIntervalCase{"FirstDayOf2000", GPSTime(1042, 6 * day), true, 2},
                                           DerivedIntervalCase{"In2024", reference, true, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

// The store remembers the time of its last propagation and skips a request less than 0.5 s from
// it, earlier or later. A new store counts from GPS time zero, which is why a request at 0.4 s
// moves nothing.
TEST_F(AlmanacStoreTest, PropagationsCloserThanHalfASecondAreSkipped) {
    notified.connection.disconnect();  // its lookups would propagate too
    const SVIdentifier first(1, Constellation::GPS);
    const SVIdentifier second(2, Constellation::GPS);
    ASSERT_TRUE(store.addGPSAlmanac(gpsRecord(1, reference)));
    // Nothing was propagated yet: the position is still zero.
    EXPECT_EQ(store.getAlmanac(GPSTime(0, 0.4), first)->getPosition().getFirst(), 0.0);

    store.propagateAll(at(100.0));
    const GeodeticVector atFirst = store.getAlmanac(at(100.0), first)->getPosition();
    // The semi-major axis is 5153.6 squared, about 2.656e7 m, and the eccentricity only 0.005, so
    // a propagated satellite is always farther than 2e7 m from the Earth's centre.
    EXPECT_GT(std::hypot(atFirst.getFirst(), atFirst.getSecond(), atFirst.getThird()), 2e7);

    // The same elements under another satellite: an almanac added now joins the others at 100 s.
    ASSERT_TRUE(store.addGPSAlmanac(gpsRecord(2, reference)));
    store.propagateAll(at(100.4));
    // 100.4 s and 99.6 s both lie 0.4 s from the last propagation at 100 s. The position must stay
    // equal to the bit, and the second satellite must match it because it has the same elements.
    EXPECT_EQ(store.getAlmanac(at(100.4), first)->getPosition().getFirst(), atFirst.getFirst());
    EXPECT_EQ(store.getAlmanac(at(99.6), second)->getPosition().getFirst(), atFirst.getFirst());

    // Half a second from the last propagation moves every almanac.
    const double moved = store.getAlmanac(at(100.5), second)->getPosition().getFirst();
    EXPECT_NE(moved, atFirst.getFirst());
    // The lookup of one satellite at 100.5 s has already moved them all, so the first one agrees
    // without being propagated separately.
    EXPECT_EQ(store.getAlmanac(at(100.5), first)->getPosition().getFirst(), moved);
}

// Gives the newest almanac time relative to the time asked about; a positive value lies after it.
struct CurrencyCase {
    const char* name;
    bool withAlmanac;
    double newestAfterTime;  // s
    bool current;
};

class AlmanacStoreCurrency : public AlmanacStoreTest, public ::testing::WithParamInterface<CurrencyCase> {};

// An almanac time counts as current unless it lies 180 days or more after the time asked about.
// There is no limit in the other direction: one from a year before still counts.
TEST_P(AlmanacStoreCurrency, FollowsTheNewestAlmanacTime) {
    const auto& c = GetParam();
    const GPSTime time = at(200.0 * day);
    if (c.withAlmanac) {
        ASSERT_TRUE(store.addGPSAlmanac(gpsRecord(1, at(200.0 * day + c.newestAfterTime))));
    }
    EXPECT_EQ(store.isAlmanacCurrent(1, time), c.current);
    // Constellation 2 has no almanac here, while 0 and 6 are outside the numbers 1 to 5. Both
    // kinds get false, not an exception.
    EXPECT_FALSE(store.isAlmanacCurrent(2, time));
    EXPECT_FALSE(store.isAlmanacCurrent(0, time));
    EXPECT_FALSE(store.isAlmanacCurrent(6, time));
}

INSTANTIATE_TEST_SUITE_P(Table, AlmanacStoreCurrency,
                         ::testing::Values(CurrencyCase{"NoAlmanac", false, 0.0, false},
                                           CurrencyCase{"ReceivedAYearBefore", true, -365.0 * day, true},
                                           CurrencyCase{"AtTheTime", true, 0.0, true},
                                           CurrencyCase{"JustUnder180DaysAfter", true, 180.0 * day - 1.0, true},
                                           CurrencyCase{"180DaysAfter", true, 180.0 * day, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlmanacStoreTest, NewestTimeIsGPSToaAndReceivedTimeForTheOthers) {
    GPSAlmanacData gps = gpsRecord(1, reference);
    // The toa lies 200 days after the reference, over the limit of 180, while the received time
    // equals the reference. The false below therefore shows that the toa is what counts for GPS.
    gps.toaTime = at(200.0 * day);
    ASSERT_TRUE(store.addGPSAlmanac(gps));
    EXPECT_FALSE(store.isAlmanacCurrent(1, reference));
    // An older almanac does not move the newest time back.
    ASSERT_TRUE(store.addGPSAlmanac(gpsRecord(2, reference)));
    EXPECT_FALSE(store.isAlmanacCurrent(1, reference));

    GalileoAlmanacData galileo;
    galileo.satellite = SVIdentifier(3, Constellation::Galileo);
    galileo.receivedTime = reference;
    // Galileo week 1300 is GPS week 2324, 26 weeks or 182 days after week 2298. If this time
    // counted, the almanac would not be current at the reference.
    galileo.reference = {1300, 0.0, true};  // far after the time asked: not what counts
    ASSERT_TRUE(store.addGalileoAlmanac(galileo));
    EXPECT_TRUE(store.isAlmanacCurrent(4, reference));
    EXPECT_FALSE(store.isAlmanacCurrent(4, at(-181.0 * day)));
}

// Both offsets are counted from the newest almanac time, which is the reference in each case.
struct VisibilityCase {
    const char* name;
    double receivedAfterNewest;  // s, of the satellite under test
    double timeAfterNewest;      // s, the time asked about
    bool visible;
};

class AlmanacStoreVisibility : public AlmanacStoreTest, public ::testing::WithParamInterface<VisibilityCase> {};

// Two almanacs of one orbit, the vessel under it: the second is left out when it is stale or too far ahead. The
// notifications' lookups propagate at the reference first, so the almanac added after them shows that it joined.
TEST_P(AlmanacStoreVisibility, LeavesOutOldAndFutureAlmanacs) {
    const auto& c = GetParam();
    // The reference satellite: newest almanac time (its toa) at the reference, received a day before.
    GPSAlmanacData first = gpsRecord(1, reference);
    // The day's difference keeps this satellite listed in the last case: asked 180 days before the
    // reference, it was received only 179 days after that time, while the other reaches the limit.
    first.receivedTime = at(-day);
    ASSERT_TRUE(store.addGPSAlmanac(first));
    GPSAlmanacData other = gpsRecord(2, reference);
    // Only the received time moves. The toa stays at the reference, so even the almanac received
    // six days later does not shift the newest time.
    other.receivedTime = at(c.receivedAfterNewest);
    ASSERT_TRUE(store.addGPSAlmanac(other));

    const GPSTime time = at(c.timeAfterNewest);
    const GeodeticVector overhead = store.getAlmanac(time, SVIdentifier(1, Constellation::GPS))->getPosition();
    // Shortens the position vector to 6.4e6 m, roughly the Earth's radius, which puts the vessel
    // directly below the satellite.
    const double ratio = 6.4e6 / std::hypot(overhead.getFirst(), overhead.getSecond(), overhead.getThird());
    const GeodeticVector vessel = GeodeticVector::scale(overhead, ratio);

    const SatelliteList list = store.getVisibleSatellites(time, vessel, {1, 2}, 5.0 * degree);
    EXPECT_DOUBLE_EQ(list.getElevationMask(), 5.0 * degree);
    // An assertion that stops the test here, because front() below needs a list that is not empty.
    ASSERT_TRUE(list.contains(SVIdentifier(1, Constellation::GPS)));
    const SatelliteListEntry& entry = list.getEntries().front();
    EXPECT_GT(entry.elevation, 89.0 * degree);
    EXPECT_TRUE(entry.geometryValid);
    EXPECT_TRUE(entry.healthy);
    // Both satellites are in the same place overhead, so only the limits on the received time can
    // remove the second. Exactly six days from the newest time is out; one second less is in.
    EXPECT_EQ(list.contains(SVIdentifier(2, Constellation::GPS)), c.visible);
}

INSTANTIATE_TEST_SUITE_P(Table, AlmanacStoreVisibility,
                         ::testing::Values(VisibilityCase{"SameTime", 0.0, 0.0, true},
                                           VisibilityCase{"JustUnderSixDaysOlder", -6.0 * day + 1.0, 0.0, true},
                                           VisibilityCase{"SixDaysOlder", -6.0 * day, 0.0, false},
                                           VisibilityCase{"SixDaysNewer", 6.0 * day, 0.0, false},
                                           VisibilityCase{"JustUnder180DaysAfterTheTime", 0.0, -180.0 * day + 1.0,
                                                          true},
                                           VisibilityCase{"180DaysAfterTheTime", 0.0, -180.0 * day, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// An unhealthy satellite is still listed and only marked as such, so a caller has to check healthy
// itself.
TEST_F(AlmanacStoreTest, VisibilityKeepsToTheConstellationsAndTheMaskStrictly) {
    GPSAlmanacData sick = gpsRecord(1, reference);
    sick.health = 0x3F;
    ASSERT_TRUE(store.addGPSAlmanac(sick));
    const GeodeticVector overhead = store.getAlmanac(reference, SVIdentifier(1, Constellation::GPS))->getPosition();
    const GeodeticVector vessel = GeodeticVector::scale(
        overhead, 6.4e6 / std::hypot(overhead.getFirst(), overhead.getSecond(), overhead.getThird()));

    const SatelliteList all = store.getVisibleSatellites(reference, vessel, {1}, 0.0);
    ASSERT_EQ(all.size(), 1U);
    EXPECT_FALSE(all.getEntries().front().healthy);  // listed, with its health
    EXPECT_TRUE(store.getVisibleSatellites(reference, vessel, {2, 3, 4, 5}, 0.0).empty());
    // Uses the satellite's own elevation as the mask. The time is unchanged, so the same elevation
    // is computed again, and a satellite exactly at the mask is left out.
    EXPECT_TRUE(store.getVisibleSatellites(reference, vessel, {1}, all.getEntries().front().elevation).empty());
}

// Only the address is compared. The other tests build their own stores, so their almanacs do not
// end up in the shared one.
TEST(AlmanacStoreInstance, IsOneProcessWideStore) {
    EXPECT_EQ(&AlmanacStore::getInstance(), &AlmanacStore::getInstance());
}

}  // namespace

}  // namespace AlmanacStoreTestFile
