/*
 * Builds a fully populated engine status, together with the reference time and the configuration
 * document that go with it. makeFullStatus fills the tracking data first, because the solutions
 * reuse the same satellite list, then the L-band card, the solutions and the remaining inputs.
 * GNSS times are offsets from fixtureTime and calendar times are literals around the same day, so
 * nothing depends on the system clock and repeated calls give the same content. The functions are
 * inline so that several sources can include the header.
 */
#pragma once

// A busy engine status for status-message tests and benchmarks: 8 solutions over 60 satellites of four
// constellations, every member of the status message filled.

#include <array>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "core/DateTime.h"
#include "core/GNSSTime.h"
#include "core/GeodeticVector.h"
#include "core/JSON.h"
#include "encoders/EngineStatus.h"
#include "encoders/GNSSInformation.h"
#include "gnssdata/LBandInformation.h"
#include "gnssdata/LinkInformation.h"
#include "gnssdata/SVIdentifier.h"
#include "gnssdata/SatelliteList.h"
#include "gnssdata/SignalTable.h"
#include "gnssdata/SolutionInformation.h"

namespace EncoderTesting {

// GPS week 2350, 302400 s: 2025-01-22 12:00:00 GPS, 11:59:42 UTC.
inline Halvorn::Core::GPSTime fixtureTime(double offsetSeconds = 0.0) {
    // 302400 s is half of the 604800 s week, hence Wednesday noon. A negative offset gives a
    // moment before the reference, which is how the ages below are made.
    return Halvorn::Core::GPSTime(2350, 302400.0 + offsetSeconds);
}

// A configuration document as the monitoring encoder reads it: an INS model and a secure port.
inline Halvorn::String::JSON fullConfigurationDocument(const char* insModel = "SPAN-IMU") {
    // The model is inserted between the quotes as it stands, without escaping, so it must not
    // contain a quote or a backslash. The first piece is wrapped in std::string because two
    // character pointers cannot be joined with +.
    return Halvorn::String::JSON::parse(std::string(R"({"Configuration":{"Receiver":{"IO":{"INS":{"Model":")") +
                                        insModel + R"("},"COM2":{"Type":"SECURE"}}}}})");
}

// Each call builds an independent status and hands its ownership to the caller, who may change it
// without affecting other users.
inline std::unique_ptr<Halvorn::Encoders::EngineStatus> makeFullStatus() {
    using Halvorn::Constellations::Constellation;
    using Halvorn::Constellations::SVIdentifier;
    using Halvorn::Core::DateTime;
    using Halvorn::Core::GeodeticVector;
    using namespace Halvorn::Encoders;
    using namespace Trelmar::GNSSData;
    constexpr double pi = std::numbers::pi;
    constexpr std::array<Constellation, 4> constellations{Constellation::GPS, Constellation::GLONASS,
                                                          Constellation::BeiDou, Constellation::Galileo};
    constexpr std::size_t satellitesPerConstellation = 15;
    constexpr std::int32_t solutionCount = 8;

    // Maps a service id to the constellation codes it corrects. Further down, id 0 is used as a
    // PPP service and id 2 as a station service, so both have to stay in this map.
    const CorrectionLink::ServiceConstellations services{{0, {1, 2, 3, 4}}, {1, {1, 2}}, {2, {1, 2}}};
    auto status =
        std::make_unique<EngineStatus>(GNSSInformation({1, 2, 3, 4}), LBandInformation(services, true, {1, 2}, 1));
    const Halvorn::Core::GPSTime now = fixtureTime();

    // Tracking: 60 satellites, two signals each, every third with scintillation values.
    SatelliteList tracked;
    SignalTable levels;
    SignalTable scintillation;
    for (std::size_t row = 0; row < constellations.size(); ++row) {
        for (std::uint32_t i = 0; i < satellitesPerConstellation; ++i) {
            const SVIdentifier satellite{SVIdentifier::first(constellations[row]).getPRN() + i, constellations[row]};
            // Spreads the satellites 6 degrees apart around the full circle: row 1, i 0 gives 2 *
            // pi * 15 / 60, or 90 degrees. The 60.0 is the number of constellations times
            // satellitesPerConstellation and has to follow if either changes.
            const double azimuth = 2 * pi * (row * satellitesPerConstellation + i) / 60.0;
            // Elevations run from 0.1 to 1.36 rad, below the zenith at about 1.57. Entries 6 and
            // 13 of each constellation are unhealthy, which leaves 13 healthy ones per
            // constellation and 52 in total.
            tracked.add({satellite, azimuth, 0.1 + 0.09 * i, i % 7 != 6});
            levels[satellite] = {{"L1", 38.5 + i}, {"L2", 30.25 + i}};
            // Picks i = 0, 3, 6, 9 and 12, so 20 of the 60 satellites have a scintillation value,
            // from 0.0 up to 0.6.
            if (i % 3 == 0) scintillation[satellite] = {{"L1", 0.05 * i}};
        }
    }
    GNSSInformation& gnss = status->gnssInformation;
    gnss.updateSatellites(tracked, levels);
    gnss.setSignalValues(tracked, scintillation);
    for (auto& constellation : gnss.getConstellations()) {
        constellation.setSignalTracked("L1", true);
        constellation.setSignalTracked("L2", true);
        // Keeps one signal listed but switched off beside the two that are on.
        constellation.setSignalTracked("L5", false);
    }
    gnss.setScintillation(0.12, "Good");
    // 10 degrees in radians, the same mask as the solutions get below and not the 7 degree
    // default.
    gnss.setElevationMask(0.17453292519943295);

    // The L-band card: tracking and locked, PPP service 0 in use with current corrections.
    LBandInformation& lband = status->lbandInformation;
    lband.setDefaultTimeouts();
    lband.setStatus(0x0101);
    lband.setActiveService(0);
    // Each of the two cards gets one decoding beam and one that is not decoding.
    lband.setBeamEntries(1, {{"AORE", true, 45.5}, {"POR", false, 38.0}});
    lband.setBeamEntries(2, {{"IOR", true, 44.0}, {"AORW", false, 40.5}});
    // The satellites are tied to the beam entries by name. POR has a negative elevation and is
    // below the horizon, and AORW has no satellite here at all.
    lband.setBeamSatellites(
        {{"AORE", -0.27, 2.6, 0.4, 0.0, true}, {"IOR", 1.1, 2.1, 0.2, 0.0, true}, {"POR", 3.1, 0.0, -0.3, 0.0, true}});
    std::vector<SVIdentifier> gpsSatellites;
    for (std::uint32_t prn = 1; prn <= 15; ++prn) gpsSatellites.emplace_back(prn, Constellation::GPS);
    // Orbit corrections are 20 s old and clock corrections 2 s old at the reference time, so the
    // two ages cannot be mixed up unnoticed.
    lband.getPPPService(0).updateCorrections(PPPService::orbitCorrections, gpsSatellites, fixtureTime(-20), 0, false);
    lband.getPPPService(0).updateCorrections(PPPService::clockCorrections, gpsSatellites, fixtureTime(-2), 0, false);
    StationService& stations = lband.getStationService(2);
    const GeodeticVector vessel(3800000.0, -100000.0, 5000000.0);
    for (std::int32_t id = 100; id < 110; ++id) {
        // Station 100 stands at the vessel's position and each further one 10 km away along the
        // first axis, up to 90 km for station 109. Their corrections age in step, from 0 to 45 s.
        stations.updateStationPosition(id, 1, GeodeticVector(3800000.0 + 10000.0 * (id - 100), -100000.0, 5000000.0));
        stations.updateStationTime(id, 1, fixtureTime(-5.0 * (id - 100)));
        stations.getOrCreateStation(id).setName(id % 2 == 0 ? "Station" : "");
    }
    // Comes after the loop, so that the ten stations have their positions when the range from the
    // vessel is judged.
    stations.setStationsInRange(vessel);

    // Eight solutions of the epoch, each using 40 of the 60 satellites.
    SatelliteList used;
    for (const auto& entry : tracked) {
        // The 52 healthy satellites are more than the 40 wanted, so the limit is reached and the
        // used list holls healthy entries only.
        if (used.size() < 40 && entry.healthy) used.add(entry);
    }
    for (std::int32_t id = 1; id <= solutionCount; ++id) {
        // Ids start at 1 and types at 0, so solution 1 has type 0 and solution 8 has type 7.
        SolutionInformation solution(static_cast<SolutionType>(id - 1));
        solution.setSolutionId(id);
        solution.setGood();
        solution.setSolutionTime(now);
        solution.setCorrectionTime(fixtureTime(-1.5));
        // The 18 s between GPS time and UTC, matching 12:00:00 GPS and 11:59:42 UTC at the
        // reference time.
        solution.setUTCOffset(18.0, 0);
        // Moves each solution a little, by 1e-7 rad (about 0.6 m on the ground) and 1 cm in height
        // per id, so that no two positions are equal.
        solution.setPosition(GeodeticVector(0.9 + 1e-7 * id, -0.05, 45.25 + 0.01 * id));
        solution.setStandardDeviations(0.03, 0.04, 0.06);
        solution.setVerticalSD(0.06);
        solution.setErrorEllipse(0.05, 0.03, 0.7);
        solution.setIntegrity(0.4, true, true);
        solution.setElevationMask(0.17453292519943295);
        solution.setTrackedSatellites(tracked);
        solution.setUsedSatellites(used, false);
        solution.setDOP(0.8, 1.4, 1.1);
        solution.setSolutionConstellations({1, 2, 3, 4});
        solution.setTotalStations(10);
        solution.setUsedStations({100, 101, 102, 103, 104, 105});
        std::map<std::int32_t, Halvorn::Coordinates::NorthEastUp> deltas;
        for (std::int32_t other = 1; other <= solutionCount; ++other) {
            // A solution has no delta to itself, which leaves seven entries keyed by the other
            // solution's id. Under key 2, for example, stand 0.02, -0.04 and 0.06.
            if (other != id) deltas[other] = {0.01 * other, -0.02 * other, 0.03 * other};
        }
        solution.setDeltas(deltas);
        status->solutions.push_back(solution);
    }
    // Refers to a solution type and not to an id: type 2 belongs to the solution with id 3.
    status->selectedSolutionType = 2;

    // Other links, radios and inputs.
    LinkInformation link({{0, {1, 2}}, {2, {1}}}, true, "NTRIP", 2);
    link.setDefaultTimeouts();
    link.updateTime(fixtureTime(-1), false);
    link.updateTime(fixtureTime(-1), true);
    link.getStationService(2).updateStationTime(7, 1, fixtureTime(-3));
    status->correctionLinks.push_back(link);
    // A second link without services, so that the empty case is present next to the NTRIP link.
    status->correctionLinks.push_back(LinkInformation({}, false, "Radio", 3));
    status->secondarySolution = SecondarySolution{6, 0.9, 1.25, 18, "Good", {"GPS", "Galileo"}};
    status->speedOverGround = 6.2;
    status->courseOverGround = 1.2;
    status->receiverHeading = 1.15;
    // The flag is false in a new status, so it has to be set along with the value. The same goes
    // for headingSDValid and sbasValid below.
    status->receiverHeadingValid = true;
    status->headingSD = 0.002;
    status->headingSDValid = true;
    status->insRecord =
        INSRecord{3, 1.15, 0.003, 0.01, -0.02, "INS_SOLUTION_GOOD", {1, 0.1, 0.2, 1.3, 0.01, 0.01, 0.02}, 0.15, 47.5};
    status->ntripInformation = NTRIPInformation{1, 0, "Connected"};
    status->mfStatus = MFStatus{812, 55.5, 0.01, 18.5};
    status->mfEnabled = true;
    status->uhfStatus = UHFStatus{-85.5, 457.5, 2, true};
    status->uhfEnabled = true;
    status->sbasCorrection = SBASCorrection{131, 42.3};
    status->sbasValid = true;
    status->spoofingCalibrationState = 2;
    status->spoofingState = 1;
    status->lastCalibration = DateTime(2025, 1, 20, 8, 30, 0);
    RFSpectrum spectrum{1, 0, 1565.42, 0.25, {}};
    // A repeating ramp of 17 steps from -98.0 to -96.0 over 80 values, starting again at i = 17.
    // Steps of 0.125 are exact in binary, so the values carry no rounding error.
    for (int i = 0; i < 80; ++i) spectrum.power.push_back(-98.0 + 0.125 * (i % 17));
    status->rfSpectrum = spectrum;
    status->interference.addDetection(InterferenceDetection(0, 1575.42, 3));
    status->interference.addDetection(InterferenceDetection(2, 1176.45, 1));
    // Seen from the reference time, the first window has ended, the second is running and the
    // third is still ahead.
    status->prediction =
        std::vector<PredictionWindow>{{DateTime(2025, 1, 22, 10, 0, 0), DateTime(2025, 1, 22, 10, 20, 0)},
                                      {DateTime(2025, 1, 22, 11, 50, 0), DateTime(2025, 1, 22, 12, 10, 0)},
                                      {DateTime(2025, 1, 22, 15, 0, 0), DateTime(2025, 1, 22, 15, 30, 0)}};
    TideInformation tide;
    tide.setGeoidModelName("EGM2008");
    tide.setIntervalStatistics(GeodeticVector(0.9, -0.05, 45.3), 1.234, 0.02, 0.05, 1.1, 1.4, 0.012, 2.5, 47.123);
    tide.setIntervalTime(DateTime(2025, 1, 22, 11, 50, 0));
    tide.setDoodsonHeight(1.2, 5.5);
    tide.setStatus("Complete");
    tide.setDoodsonHours(30);
    status->tideInformation = tide;
    status->targetRanges = std::vector<TargetRange>{{1, 1520.5, 0.8, 1, 1}, {2, 310.25, 2.9, 0, 1}};
    status->ptpStatus = "Good";
    status->ptpSource = "Receiver";
    return status;
}

}  // namespace EncoderTesting
