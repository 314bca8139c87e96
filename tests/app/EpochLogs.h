#pragma once

// The logs of one solution epoch as a KR3 writes them on its data port, for the end-to-end tests that feed the
// engine epochs: nine GPS satellites, then a primary solution at 51.5 N, 1.25 W, 40 m above the geoid.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "novatel-logs/NovAtelDataLogBodies.h"

namespace EngineTest {

// The header of the epoch `second` seconds into the GPS week.
inline Halvorn::TestPeers::LogHeader epochHeader(std::uint16_t week, std::uint32_t second) {
    Halvorn::TestPeers::LogHeader header;
    header.week = week;
    header.milliseconds = second * 1000U;
    header.sequence = 0;
    return header;
}

// A primary solution of the raw type given at the fixed position, that used the GPS PRNs listed.
inline Halvorn::TestPeers::PositionSolutionBody solutionAtSea(std::uint32_t solutionType, float undulation,
                                                              float heightSigma,
                                                              std::initializer_list<std::uint32_t> usedGPS) {
    Halvorn::TestPeers::PositionSolutionBody solution{.solutionType = solutionType,
                                                      .latitudeDegrees = 51.5,
                                                      .longitudeDegrees = -1.25,
                                                      .height = 40.0,
                                                      .undulation = undulation,
                                                      .heightSigma = heightSigma,
                                                      .pdop = 1.5F,
                                                      .hdop = 0.9F,
                                                      .vdop = 1.2F,
                                                      .utcOffset = 18,
                                                      .flags = 0x1};
    solution.systems = {Halvorn::TestPeers::usedPRNs(0, usedGPS)};
    return solution;
}

// GPS PRNs 1-9 tracked at 45 degrees elevation, 40 degrees apart in azimuth, 45 dB-Hz on L1; then the solution.
inline std::vector<Halvorn::TestPeers::Bytes> epochLogs(const Halvorn::TestPeers::LogHeader& header,
                                                        const Halvorn::TestPeers::PositionSolutionBody& solution) {
    using namespace Halvorn::TestPeers;
    SatelliteSignalsBody signals;
    for (std::uint32_t prn = 1; prn <= 9; ++prn) {
        signals.satellites.push_back({.system = 0,
                                      .satelliteId = prn,
                                      .status = 3,
                                      .azimuthDegrees = 40.0F * static_cast<float>(prn - 1),
                                      .elevationDegrees = 45.0F,
                                      .signals = {{33, 45.0F}}});
    }
    return {logFrame(signals, header), logFrame(solution, header)};
}

}  // namespace EngineTest
