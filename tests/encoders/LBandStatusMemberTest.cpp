/*
 * Checks the JSON of the L-band section: services with their time-outs, correction ages, card
 * status, beam satellites and correction health. Two tests share the state made by busyCard, and
 * the others build a smaller card for a single rule. The evaluation time is passed to the builder
 * and corrections are dated relative to it, so the ages are exact. Service data is entered in
 * seconds and reported in milliseconds.
 */
#include "encoders/LBandStatusMember.h"

#include <gtest/gtest.h>

#include <numbers>
#include <string>
#include <vector>

#include "core/GeodeticVector.h"

namespace LBandStatusMemberTestFile {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;
using Halvorn::Encoders::buildLBandSection;
using Halvorn::Encoders::LBandInformation;
using Trelmar::GNSSData::PPPService;
using Trelmar::GNSSData::StationService;

namespace {

constexpr double pi = std::numbers::pi;

// The fixed evaluation time. Corrections use a negative offset, so now(-1.5) is 1.5 s old when the
// section is built for now().
GPSTime now(double offsetSeconds = 0.0) { return GPSTime(2350, 302400.0 + offsetSeconds); }

// Used both to place the stations and to judge their range, so the distances chosen in addStation
// hold.
const GeodeticVector vessel(3800000.0, -100000.0, 5000000.0);

// A station of the service near the vessel (or 2000 km away), with a GPS correction `age` seconds old.
void addStation(StationService& service, std::int32_t id, double ageSeconds, bool near = true) {
    // Only the first coordinate is shifted, by 1 km or 2000 km, so the distance to the vessel is
    // exactly that shift.
    service.updateStationPosition(
        id, 1, GeodeticVector(vessel.getFirst() + (near ? 1000.0 : 2000000.0), -100000.0, 5000000.0));
    service.updateStationTime(id, 1, now(-ageSeconds));
}

// PPP services 0 and 1 (the second PRO and in use), station service 2 and an id 4 that is neither kind. PPP 0 has
// its GLONASS orbit time-out switched off; GPS orbits are 1.5 s old for PRN 32 only, GLONASS orbits 25000 s old.
// Station 100 is exactly as old as the time-out, station 101 one millisecond older.
LBandInformation busyCard() {
    // Ids 0, 1 and 2 each appear in the expected text, while id 4 is expected to leave no trace in
    // it.
    LBandInformation lband({{0, {1, 2}}, {1, {1}}, {2, {1, 2}}, {4, {1}}}, true, {1, 2}, 0);
    lband.setDefaultTimeouts();
    lband.setStatus(0x0101);
    lband.setActiveService(1);
    lband.getPPPService(1).setPro(1);
    PPPService& ppp = lband.getPPPService(0);
    // Overrides the default set above. With a time-out of zero GLONASS vanishes from the service's
    // list in ServiceInfo, yet stays in ServiceUpdate and Health.
    ppp.setOrbitTimeout(2, 0.0);
    ppp.updateCorrections(PPPService::orbitCorrections, {SVIdentifier{32, Constellation::GPS}}, now(-1.5), 0, false);
    // 25000 s would be 25000000 ms, but the expected age is 20000000.0, so this correction shows
    // the upper limit of a reported age.
    ppp.updateCorrections(PPPService::orbitCorrections, {SVIdentifier{3, Constellation::GLONASS}}, now(-25000.0), 0,
                          false);
    StationService& stations = lband.getStationService(2);
    addStation(stations, 100, 120.0);
    // One millisecond past the 120 s time-out is enough to drop the station from Health, so its
    // name, set below, is not in the expected text. Station 100, at exactly 120 s, stays and is
    // listed under its id because it has no name.
    addStation(stations, 101, 120.001);
    stations.getOrCreateStation(101).setName("North");
    stations.setStationsInRange(vessel);
    lband.setBeamEntries(1, {{"AORE", true, 45.5}, {"POR", false, 45.5}});
    // The third and fourth values are azimuth and elevation in radians: pi / 2 and pi / 6 appear
    // as 90.00 and 30.00. POR is below the horizon and is left out of Satellites.
    lband.setBeamSatellites({{"AORE", -0.27, pi / 2, pi / 6, 0.0, true}, {"POR", 3.1, 0.0, -0.1, 0.0, true}});
    return lband;
}

TEST(LBandSectionTest, ReportsServicesInLinkOrderWithTheirAgesChannelsSatellitesAndHealth) {
    // An age of -1.0 stands for no correction received. For the station service the age is that of
    // the youngest station, 120000.0 and not 120001.0. PRN 32 sets bit 31 of the orbit mask, which
    // reads as -2147483648 in a signed 32-bit number.
    EXPECT_EQ(
        buildLBandSection(busyCard(), now()).toString(),
        R"({"ServiceInfo":[)"
        R"({"Order":0,"Name":"Vrel","Active":false,)"
        R"("Cons":[{"Name":"GPS","Enabled":true,"TimeoutClock":360000.0,"TimeoutOrbit":480000.0}]},)"
        R"({"Order":1,"Name":"Kasto PRO","Active":true,)"
        R"("Cons":[{"Name":"GPS","Enabled":true,"TimeoutClock":360000.0,"TimeoutOrbit":360000.0}]},)"
        R"({"Order":2,"Name":"Tolvaret","Active":false,"Cons":[{"Name":"GPS","Enabled":true,"TimeoutService":120000.0},)"
        R"({"Name":"GLONASS","Enabled":true,"TimeoutService":120000.0}]}],)"
        R"("ServiceUpdate":[)"
        R"({"SerID":0,"Cons":[{"Name":"GPS","AgeClock":-1.0,"AgeOrbit":1500.0},)"
        R"({"Name":"GLONASS","AgeClock":-1.0,"AgeOrbit":20000000.0}]},)"
        R"({"SerID":1,"Cons":[{"Name":"GPS","AgeClock":-1.0,"AgeOrbit":-1.0}]},)"
        R"({"SerID":2,"Cons":[{"Name":"GPS","AgeService":120000.0},{"Name":"GLONASS","AgeService":-1.0}]}],)"
        R"("Status":[{"Enabled":true,"Locked":true,"Mode":"MANUAL",)"
        R"("Beams":[{"Name":"AORE","Decoding":true,"SNR":45.5},{"Name":"POR","Decoding":false,"SNR":45.5}],)"
        R"("Best":"AORE","Card":"Primary"},)"
        R"({"Enabled":true,"Locked":true,"Mode":"MANUAL","Beams":[],"Best":null,"Card":"Secondary"}],)"
        R"("Satellites":[{"Name":"AORE","Az":90.00,"El":30.00}],)"
        R"("Health":[)"
        R"({"SerID":0,"Cons":[{"Name":"GPS","Count":32,"Offset":1,"Orbit":-2147483648,"Orbit2":0,"Clock":0,"Clock2":0},)"
        R"({"Name":"GLONASS","Count":24,"Offset":1,"Orbit":0,"Orbit2":0,"Clock":0,"Clock2":0}]},)"
        R"({"SerID":1,"Cons":[{"Name":"GPS","Count":32,"Offset":1,"Orbit":0,"Orbit2":0,"Clock":0,"Clock2":0}]},)"
        R"({"SerID":2,"Stations":[{"Station":100,"Name":"100","Flags":3}]}]})");
}

TEST(LBandSectionTest, AStateByteOfZeroDisablesEveryConstellationButKeepsTheTimeouts) {
    LBandInformation lband = busyCard();
    // Clears the low byte and leaves the high byte as busyCard set it. Enabled turns false for the
    // constellations and the card, while Locked remains true.
    lband.setStatus(0x0100);
    const auto section = buildLBandSection(lband, now());
    EXPECT_EQ(section.at("ServiceInfo").toString(),
              R"([{"Order":0,"Name":"Vrel","Active":false,)"
              R"("Cons":[{"Name":"GPS","Enabled":false,"TimeoutClock":360000.0,"TimeoutOrbit":480000.0}]},)"
              R"({"Order":1,"Name":"Kasto PRO","Active":true,)"
              R"("Cons":[{"Name":"GPS","Enabled":false,"TimeoutClock":360000.0,"TimeoutOrbit":360000.0}]},)"
              R"({"Order":2,"Name":"Tolvaret","Active":false,)"
              R"("Cons":[{"Name":"GPS","Enabled":false,"TimeoutService":120000.0},)"
              R"({"Name":"GLONASS","Enabled":false,"TimeoutService":120000.0}]}])");
    EXPECT_EQ(section.at("Status").asArray().front().toString(),
              R"({"Enabled":false,"Locked":true,"Mode":"MANUAL","Beams":[{"Name":"AORE","Decoding":true,"SNR":45.5},)"
              R"({"Name":"POR","Decoding":false,"SNR":45.5}],"Best":"AORE","Card":"Primary"})");
}

// Slot 31 is the top bit of the low half, slot 32 the bottom bit of the high half.
TEST(LBandSectionTest, SatelliteMasksSplitIntoSignedHalves) {
    LBandInformation lband({{0, {1, 4}}}, true, {1}, 0);
    PPPService& ppp = lband.getPPPService(0);
    // The default time-outs are not loaded here, so both kinds are set by hand, far above the 1 s
    // age of the corrections below.
    for (const std::int32_t code : {1, 4}) {
        ppp.setClockTimeout(code, 360000.0);
        ppp.setOrbitTimeout(code, 360000.0);
    }
    ppp.updateCorrections(PPPService::orbitCorrections, {SVIdentifier{32, Constellation::GPS}}, now(-1.0), 0, false);
    ppp.updateCorrections(PPPService::clockCorrections, {SVIdentifier{1, Constellation::GPS}}, now(-1.0), 0, false);
    // PRN 33 is slot 32 when counted from PRN 1, so it sets bit 0 of the second half: Orbit2 is 1
    // and Orbit stays 0.
    ppp.updateCorrections(PPPService::orbitCorrections, {SVIdentifier{33, Constellation::Galileo}}, now(-1.0), 0,
                          false);
    EXPECT_EQ(buildLBandSection(lband, now()).at("Health").toString(),
              R"([{"SerID":0,"Cons":[)"
              R"({"Name":"GPS","Count":32,"Offset":1,"Orbit":-2147483648,"Orbit2":0,"Clock":1,"Clock2":0},)"
              R"({"Name":"Galileo","Count":36,"Offset":1,"Orbit":0,"Orbit2":1,"Clock":0,"Clock2":0}]}])");
}

TEST(LBandSectionTest, StationServiceWithoutStationsInRangeHasEmptyHealthAndOneWithoutStationsNone) {
    LBandInformation lband({{0, {1}}, {2, {1}}, {3, {1}}}, true, {1}, 0);
    // The service keeps its Health entry, but with an empty constellation list.
    lband.getPPPService(0).clearEnabledConstellations();
    StationService& far = lband.getStationService(2);
    far.setServiceTimeout(1, 120000.0);
    // The correction is 1 s old against a time-out of 120 s, so only the distance of 2000 km can
    // exclude this station.
    addStation(far, 7, 1.0, false);
    far.setStationsInRange(vessel);
    // SerID is the position in the list of services and not the service id: service 2 comes second
    // and is reported as 1. Service 3 has no stations and gets no entry.
    EXPECT_EQ(buildLBandSection(lband, now()).at("Health").toString(),
              R"([{"SerID":0,"Cons":[]},{"SerID":1,"Stations":[]}])");
}

}  // namespace

}  // namespace LBandStatusMemberTestFile
