#pragma once

// The logs of one solution epoch as a KR3 writes them on its data port, for the end-to-end tests that feed the
// engine epochs: nine GPS satellites, then a primary solution at 51.5 N, 1.25 W, 40 m above the geoid.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <vector>

#include "fake-kr3/KR3Epochs.h"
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
    Halvorn::TestPeers::PositionSolutionBody solution = Halvorn::TestPeers::solutionAt(
        {.latitude = 51.5, .longitude = -1.25, .height = 40.0, .undulation = undulation, .heading = std::nullopt},
        usedGPS);
    solution.solutionType = solutionType;
    solution.heightSigma = heightSigma;
    return solution;
}

// GPS PRNs 1-9 tracked at 45 degrees elevation, 40 degrees apart in azimuth, 45 dB-Hz on L1; then the solution.
inline std::vector<Halvorn::TestPeers::Bytes> epochLogs(const Halvorn::TestPeers::LogHeader& header,
                                                        const Halvorn::TestPeers::PositionSolutionBody& solution) {
    return Halvorn::TestPeers::epochFrames(header, solution);
}

}  // namespace EngineTest
