/*
 * Checks PPP services, which keep clock and orbit times for single satellites, and station
 * services, which keep a time per constellation as well as times and positions per reference
 * station. Corrections are taken only for enabled constellations, so the tests enable first, set
 * time-outs, feed corrections and then ask for ages, masks or flags at a chosen now. GPS times are
 * in seconds, but ages and time-outs are in milliseconds, and an age of -1.0 stands for no
 * correction. Disabling a constellation discards its times.
 */
#include "gnssdata/PPPService.h"
#include "gnssdata/StationService.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>
#include "gnssdata/GNSSDataTestSupport.h"

namespace Trelmar::GNSSData::CorrectionServicesTestFile {
namespace {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;
using Testing::expectMissingKey;
using Testing::gps;

constexpr std::int32_t gpsCode = 1;
constexpr std::int32_t glonassCode = 2;
constexpr std::int32_t galileoCode = 4;
constexpr std::int32_t qzssCode = 5;
constexpr std::int32_t week = 2300;

// Times in one fixed week, so a test can speak in plain seconds. Cases that cross a week boundary
// build their GPSTime directly.
GPSTime at(double seconds) { return GPSTime(week, seconds); }
SVIdentifier galileo(std::uint32_t prn) { return SVIdentifier{prn, Constellation::Galileo}; }

// Gives a service that is ready to take corrections. The time-outs are 360 s for clocks and 480 s
// for orbits; they differ so that a test can tell which of the two was applied.
PPPService enabledService(const std::set<std::int32_t>& codes) {
    PPPService service(0, codes, false);
    for (const std::int32_t code : codes) {
        service.setConstellationEnabled(code, true);
        service.setClockTimeout(code, 360000.0);
        service.setOrbitTimeout(code, 480000.0);
    }
    return service;
}

TEST(PPPServiceTest, NothingBeforeCorrections) {
    const PPPService service(1, {gpsCode, glonassCode}, false);
    EXPECT_EQ(service.getOrder(), 1);
    EXPECT_EQ(service.getSourceId(), -1);
    EXPECT_EQ(service.getNumberOfConstellations(), 2U);
    EXPECT_EQ(service.getNumberOfEnabledConstellations(), 0U);
    EXPECT_EQ(std::vector<std::int32_t>(service.begin(), service.end()), (std::vector<std::int32_t>{1, 2}));
    // Both constellations are configured but still disabled. Asking about them gives -1.0 or an
    // empty mask, not a lookup failure.
    for (const std::int32_t code : {gpsCode, glonassCode}) {
        EXPECT_EQ(service.getClockAge(code, at(100)), -1.0);
        EXPECT_EQ(service.getOrbitAge(code, at(100)), -1.0);
        EXPECT_EQ(service.getClockSatelliteMask(code, at(100)), 0U);
        EXPECT_EQ(service.getOrbitSatelliteMask(code, at(100)), 0U);
        EXPECT_EQ(service.getClockTimeout(code), 0.0);
    }
    // Without clock corrections there is nothing that could be stale, so the service is not timed
    // out.
    EXPECT_FALSE(service.isTimedOut(at(100)));
    EXPECT_TRUE(PPPService(0, {gpsCode}, true).isConstellationEnabled(gpsCode));
}

TEST(PPPServiceTest, EnablingFollowsTheConfiguration) {
    PPPService service = enabledService({gpsCode});
    // Galileo is not configured here. Enabling it is silently ignored, whereas reading or setting
    // its time-out is a lookup failure.
    service.setConstellationEnabled(galileoCode, true);
    EXPECT_FALSE(service.isConstellationEnabled(galileoCode));
    expectMissingKey([&] { service.getClockTimeout(galileoCode); });
    expectMissingKey([&] { service.setOrbitTimeout(galileoCode, 1.0); });

    // Disabling forgets the corrections: enabled again, the constellation has none until new ones arrive.
    service.updateCorrections(PPPService::clockCorrections, {gps(1)}, at(100), 7, false);
    service.updateCorrections(PPPService::orbitCorrections, {gps(1)}, at(100), 7, false);
    // From 100 s to 101 s is 1 s, given as 1000 ms.
    EXPECT_EQ(service.getClockAge(gpsCode, at(101)), 1000.0);
    service.setConstellationEnabled(gpsCode, false);
    service.setConstellationEnabled(gpsCode, true);
    EXPECT_EQ(service.getClockAge(gpsCode, at(101)), -1.0);
    EXPECT_EQ(service.getOrbitAge(gpsCode, at(101)), -1.0);

    // A disabled constellation takes no corrections.
    service.clearEnabledConstellations();
    service.updateCorrections(PPPService::clockCorrections, {gps(1)}, at(200), 8, false);
    // Still 7 and not 8: a message whose satellites are all refused does not change the source
    // either.
    EXPECT_EQ(service.getSourceId(), 7);
    service.setConstellationEnabled(gpsCode, true);
    EXPECT_EQ(service.getClockAge(gpsCode, at(201)), -1.0);
}

TEST(PPPServiceTest, ClearFirstDropsSatellitesTheClockMessageDoesNotName) {
    PPPService service = enabledService({gpsCode, galileoCode});
    service.updateCorrections(PPPService::clockCorrections, {gps(1), gps(2), gps(3)}, at(100), 1, true);
    // With clearFirst set, this message names only PRN 2, so PRNs 1 and 3 are dropped and just bit
    // 1 is left in the mask.
    service.updateCorrections(PPPService::clockCorrections, {gps(2)}, at(101), 1, true);
    EXPECT_EQ(service.getClockSatelliteMask(gpsCode, at(102)), 0b010U);

    service.updateCorrections(PPPService::clockCorrections, {galileo(1), galileo(2)}, at(100), 2, false);
    // Without clearFirst the messages add up: PRNs 1 and 2 from the first and PRN 3 from this one
    // give 0b111.
    service.updateCorrections(PPPService::clockCorrections, {galileo(3)}, at(101), 2, false);
    EXPECT_EQ(service.getClockSatelliteMask(galileoCode, at(102)), 0b111U);
    EXPECT_EQ(service.getSourceId(), 2);

    // clearFirst never touches orbits.
    service.updateCorrections(PPPService::orbitCorrections, {gps(1), gps(2)}, at(100), 1, false);
    service.updateCorrections(PPPService::orbitCorrections, {gps(3)}, at(101), 1, true);
    EXPECT_EQ(service.getOrbitSatelliteMask(gpsCode, at(102)), 0b111U);
}

TEST(PPPServiceTest, TimesOnlyMoveForward) {
    PPPService service = enabledService({gpsCode});
    service.updateCorrections(PPPService::clockCorrections, {gps(1)}, at(100), 1, false);
    service.updateCorrections(PPPService::clockCorrections, {gps(1)}, at(50), 1, false);
    // An invalid time must not replace the 100 s already held for PRN 1.
    service.updateCorrections(PPPService::clockCorrections, {gps(1)},
                              GPSTime(week, std::numeric_limits<double>::quiet_NaN()), 1, false);
    // PRN 3 has no time yet, and an invalid one must not create an entry; the mask below therefore
    // shows bit 0 alone.
    service.updateCorrections(PPPService::clockCorrections, {gps(3)},
                              GPSTime(week, std::numeric_limits<double>::quiet_NaN()), 1, false);
    // 110 s less 100 s is 10000 ms. Had the older time of 50 s been taken, the age would be 60000
    // ms.
    EXPECT_EQ(service.getClockAge(gpsCode, at(110)), 10000.0);
    EXPECT_EQ(service.getClockSatelliteMask(gpsCode, at(110)), 1U);
    // The newest correction counts, and one at or after now is 0 ms old.
    service.updateCorrections(PPPService::clockCorrections, {gps(2)}, at(105), 1, false);
    // PRN 1 is 10 s old and PRN 2 is 5 s old; the constellation's age is that of the newest.
    EXPECT_EQ(service.getClockAge(gpsCode, at(110)), 5000.0);
    EXPECT_EQ(service.getClockAge(gpsCode, at(105)), 0.0);
    EXPECT_EQ(service.getClockAge(gpsCode, at(90)), 0.0);
    // Across a week boundary.
    service.updateCorrections(PPPService::clockCorrections, {gps(2)}, GPSTime(week, 604799.5), 1, false);
    // Half a second is left of the old week and one second has passed of the new one, which makes
    // 1500 ms.
    EXPECT_EQ(service.getClockAge(gpsCode, GPSTime(week + 1, 1.0)), 1500.0);
}

// Kind 2 is neither clock nor orbit, so it leaves source 9 behind but no times. A clock message
// without satellites does not even store its source, and 10 is ignored.
TEST(PPPServiceTest, OtherKindsStoreOnlyTheSource) {
    PPPService service = enabledService({gpsCode});
    service.updateCorrections(2, {gps(1)}, at(100), 9, false);
    service.updateCorrections(PPPService::clockCorrections, {}, at(100), 10, false);
    EXPECT_EQ(service.getSourceId(), 9);
    EXPECT_EQ(service.getClockAge(gpsCode, at(101)), -1.0);
    EXPECT_EQ(service.getOrbitAge(gpsCode, at(101)), -1.0);
}

TEST(PPPServiceTest, MaskHoldsCorrectionsYoungerThanTheTimeOut) {
    PPPService service = enabledService({gpsCode});
    service.updateCorrections(PPPService::clockCorrections, {gps(1), gps(32)}, at(100), 1, false);
    service.updateCorrections(PPPService::orbitCorrections, {gps(1)}, at(100), 1, false);
    // PRN 1 is bit 0 and PRN 32 is bit 31. The limit is strict: clocks from 100 s with a 360 s
    // time-out are still in the mask at 459.999 and gone at exactly 460.
    EXPECT_EQ(service.getClockSatelliteMask(gpsCode, at(459.999)), (1ULL << 31) | 1ULL);
    EXPECT_EQ(service.getClockSatelliteMask(gpsCode, at(460)), 0U);
    // Orbits have their own longer time-out, so the same satellite stays in the orbit mask until
    // just before 100 + 480 = 580 s.
    EXPECT_EQ(service.getOrbitSatelliteMask(gpsCode, at(579.999)), 1U);
    EXPECT_EQ(service.getOrbitSatelliteMask(gpsCode, at(580)), 0U);
}

// Bits count from the first PRN of the constellation, not from PRN 1. QZSS begins at 193, so PRN
// 202 is bit 202 - 193 = 9. BeiDou PRN 64 takes bit 63, the last one in a 64-bit mask.
TEST(PPPServiceTest, BitZeroIsTheFirstPRNOfEachConstellation) {
    struct Case {
        std::int32_t code;
        SVIdentifier satellite;
        std::uint64_t mask;
    };
    for (const Case& c : std::vector<Case>{{gpsCode, gps(1), 1ULL},
                                           {qzssCode, SVIdentifier{193, Constellation::QZSS}, 1ULL},
                                           {qzssCode, SVIdentifier{202, Constellation::QZSS}, 1ULL << 9},
                                           {3, SVIdentifier{64, Constellation::BeiDou}, 1ULL << 63},
                                           {glonassCode, SVIdentifier{24, Constellation::GLONASS}, 1ULL << 23}}) {
        PPPService service = enabledService({c.code});
        service.updateCorrections(PPPService::clockCorrections, {c.satellite}, at(100), 1, false);
        EXPECT_EQ(service.getClockSatelliteMask(c.code, at(101)), c.mask) << c.code;
    }
}

// GPS clocks from 100 s with a 360 s time-out go stale after 460 s, GLONASS clocks from 430 s with
// 60 s after 490 s. Unlike in the mask, an age equal to the time-out is not yet too old. Galileo
// is enabled but has no clocks, so it does not keep the service from timing out.
TEST(PPPServiceTest, TimedOutOnlyWhenEveryConstellationWithClocksIsStale) {
    PPPService service = enabledService({gpsCode, glonassCode, galileoCode});
    service.setClockTimeout(glonassCode, 60000.0);
    service.updateCorrections(PPPService::clockCorrections, {gps(1)}, at(100), 1, false);
    service.updateCorrections(PPPService::clockCorrections, {SVIdentifier{3, Constellation::GLONASS}}, at(430), 1,
                              false);
    // Orbit ages play no part.
    service.updateCorrections(PPPService::orbitCorrections, {galileo(1)}, at(0), 1, false);

    struct Case {
        double now;
        bool timedOut;
    };
    for (const Case& c : std::vector<Case>{{460.0, false},      // GPS exactly at its time-out
                                           {460.001, false},    // GPS stale, GLONASS fresh
                                           {490.0, false},      // GLONASS exactly at its time-out
                                           {490.001, true}}) {  // both stale
        EXPECT_EQ(service.isTimedOut(at(c.now)), c.timedOut) << c.now;
    }
}

TEST(StationServiceTest, NothingBeforeCorrections) {
    StationService service(2, {gpsCode, glonassCode}, false);
    EXPECT_EQ(service.getOrder(), 2);
    EXPECT_EQ(service.getNumberOfEnabledConstellations(), 0U);
    EXPECT_EQ(service.getServiceAge(gpsCode, at(100)), -1.0);
    EXPECT_EQ(service.getServiceTimeout(gpsCode), 0.0);
    EXPECT_FALSE(service.isTimedOut(at(100)));
    // Galileo is not configured, so even reading its time-out is a lookup failure.
    expectMissingKey([&] { service.getServiceTimeout(galileoCode); });

    // Enabled but without corrections: still no age.
    service.setConstellationEnabled(gpsCode, true);
    EXPECT_EQ(service.getServiceAge(gpsCode, at(100)), -1.0);
    EXPECT_EQ(StationService(0, {gpsCode}, true).getNumberOfEnabledConstellations(), 1U);
}

TEST(StationServiceTest, StationCorrectionsNeedAnEnabledConstellationAndAValidTime) {
    StationService service(2, {gpsCode, glonassCode}, false);
    // GPS is configured but not yet enabled, so the correction is refused before a station is
    // created.
    service.updateStationTime(12, gpsCode, at(100));
    EXPECT_EQ(service.getNumberOfStations(), 0U);
    service.setConstellationEnabled(gpsCode, true);
    // An invalid time creates no station either, even though the constellation is now enabled.
    service.updateStationTime(12, gpsCode, GPSTime{});
    EXPECT_EQ(service.getNumberOfStations(), 0U);
    EXPECT_EQ(service.getServiceAge(gpsCode, at(100)), -1.0);

    service.updateStationTime(12, gpsCode, at(100));
    service.updateStationTime(81, gpsCode, at(90));  // older: the service keeps 100, the station takes 90
    EXPECT_EQ(service.getServiceAge(gpsCode, at(101)), 1000.0);
    // Unlike the clock age of a PPP service, this age is not held at zero: a now one second before
    // the correction gives -1000 ms.
    EXPECT_EQ(service.getServiceAge(gpsCode, at(99)), -1000.0);
    // The station keeps its own time of 90 s, hence 11000 ms, while the service age above is
    // counted from 100 s.
    EXPECT_EQ(service.getOrCreateStation(81).getCorrectionAge(gpsCode, at(101)), 11000.0);
    EXPECT_EQ(service.getOrCreateStation(12).getFlags(), ReferenceStation::currentGPSCorrections);

    service.setConstellationEnabled(glonassCode, true);
    service.updateStationTime(12, glonassCode, at(100));
    service.updateStationPosition(12, glonassCode, GeodeticVector(1.0, 2.0, 3.0));
    // A position is enough to create a station; 99 has no correction time and carries only the
    // position flag.
    service.updateStationPosition(99, gpsCode, GeodeticVector(1.0, 2.0, 3.0));
    // The flags are bits: 1 and 2 for GPS corrections and position, 4 and 8 for the GLONASS pair.
    // Bit 2 is absent because station 12 received no GPS position.
    EXPECT_EQ(service.getOrCreateStation(12).getFlags(), 1 | 4 | 8);
    EXPECT_EQ(service.getOrCreateStation(99).getFlags(), ReferenceStation::gpsPositionReceived);
    EXPECT_EQ(service.getNumberOfStations(), 3U);

    // Disabling forgets the service time.
    service.setConstellationEnabled(gpsCode, false);
    service.setConstellationEnabled(gpsCode, true);
    EXPECT_EQ(service.getServiceAge(gpsCode, at(101)), -1.0);
}

TEST(StationServiceTest, TimedOutOnlyWhenEveryConstellationWithCorrectionsIsStale) {
    StationService service(2, {gpsCode, glonassCode}, false);
    for (const std::int32_t code : {gpsCode, glonassCode}) {
        service.setConstellationEnabled(code, true);
        service.setServiceTimeout(code, 120000.0);
    }
    service.updateStationTime(12, gpsCode, at(100));
    // An age of exactly 120 s is not yet stale. GLONASS is enabled but has no corrections, so it
    // does not delay the time-out that follows one millisecond later.
    EXPECT_FALSE(service.isTimedOut(at(220)));
    EXPECT_TRUE(service.isTimedOut(at(220.001)));
    // Fresh until 320 s, so GLONASS now keeps the service alive although GPS has been stale since
    // 220 s.
    service.updateStationTime(12, glonassCode, at(200));
    EXPECT_FALSE(service.isTimedOut(at(220.001)));
    EXPECT_TRUE(service.isTimedOut(at(320.001)));
}

TEST(StationServiceTest, StaleCorrectionsClearOnlyTheirFlag) {
    StationService service(2, {gpsCode, glonassCode}, false);
    service.setConstellationEnabled(gpsCode, true);
    service.setServiceTimeout(gpsCode, 120000.0);
    service.updateStationTime(12, gpsCode, at(100));
    service.updateStationPosition(12, gpsCode, GeodeticVector(1.0, 2.0, 3.0));
    ASSERT_EQ(service.getOrCreateStation(12).getFlags(), 1 | 2);

    service.updateStationValidity(at(220));
    EXPECT_EQ(service.getOrCreateStation(12).getFlags(), 1 | 2);
    // One millisecond past the 120 s time-out clears bit 1. The position flag 2 stays, and so does
    // the stored correction time, which is why hasCorrection() still holds.
    service.updateStationValidity(at(220.001));
    EXPECT_EQ(service.getOrCreateStation(12).getFlags(), 2);
    EXPECT_TRUE(service.getOrCreateStation(12).hasCorrection(gpsCode));
}

// For a code that is not configured these two setters end the process, whereas the matching
// time-out getter reports a lookup failure that can be caught.
TEST(StationServiceDeathTest, UnconfiguredCodeEndsTheProgram) {
    // The threadsafe style runs the test binary anew for the child process, so the death does not
    // depend on threads that may exist in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    StationService service(2, {gpsCode, glonassCode}, false);
    EXPECT_DEATH(service.setConstellationEnabled(galileoCode, true), "");
    EXPECT_DEATH(service.setServiceTimeout(galileoCode, 1000.0), "");
}

TEST(ReferenceStationTest, PositionAndCorrectionTimes) {
    // The position is Earth-centred, in metres. With x at the equatorial radius and y and z at
    // zero, the point lies on the equator at height zero, so the first and third geodetic
    // components come out near zero; the tolerances allow for rounding.
    ReferenceStation station(7, GeodeticVector(6378137.0, 0.0, 0.0), 2);
    EXPECT_EQ(station.getId(), 7);
    EXPECT_TRUE(station.getName().empty());
    EXPECT_EQ(station.getFlags(), 2);
    EXPECT_FALSE(station.isInRange());
    EXPECT_NEAR(station.getGeodeticPosition().getFirst(), 0.0, 1e-12);
    EXPECT_NEAR(station.getGeodeticPosition().getThird(), 0.0, 1e-6);
    EXPECT_TRUE(station.getGeodeticPosition().isValid());

    // An invalid position replaces the earlier one, so no stale geodetic position is left behind.
    station.setPosition(GeodeticVector());
    EXPECT_FALSE(station.getGeodeticPosition().isValid());

    EXPECT_FALSE(station.hasCorrection(gpsCode));
    expectMissingKey([&] { station.getCorrectionAge(gpsCode, at(1)); });
    // An invalid time is not stored, so the constellation still counts as having no correction.
    station.setCorrectionTime(gpsCode, GPSTime{});
    EXPECT_FALSE(station.hasCorrection(gpsCode));
    station.setCorrectionTime(gpsCode, GPSTime(week - 1, 604000.0));
    EXPECT_TRUE(station.hasCorrection(gpsCode));
    // 800 s remain of the earlier week and 200 s have passed of this one: 1000 s, or 1000000 ms.
    EXPECT_EQ(station.getCorrectionAge(gpsCode, at(200)), 1000000.0);
}

}  // namespace
}  // namespace Trelmar::GNSSData::CorrectionServicesTestFile
