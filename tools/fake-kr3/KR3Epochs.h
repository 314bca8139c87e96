#pragma once

// The logs of one solution epoch as a KR3 writes them on its data port: the satellites it tracks, then its primary
// solution at the vessel's position, with the vessel's heading when it has one. Enough for the engine to make a
// monitoring status of each epoch.
//
// Usage:
//   LogHeader header; std::tie(header.week, header.milliseconds) = gpsTimeNow();
//   receiver.queueFrames(epochFrames(header, solutionAt(KR3Position{})));

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "novatel-logs/NovAtelDataLogBodies.h"

namespace Halvorn::TestPeers {

struct KR3Position {
    double latitude = 51.5;                // degrees north
    double longitude = -1.25;              // degrees east
    double height = 40.0;                  // metres above the geoid
    float undulation = 47.0F;              // metres, the geoid above the ellipsoid
    std::optional<float> heading = 90.0F;  // degrees from true north; none: the solution carries no heading
};

// The GPS week and the milliseconds of the week of now (18 leap seconds).
std::pair<std::uint16_t, std::uint32_t> gpsTimeNow();

// An uncorrected primary solution at the position that used the GPS PRNs listed (DOPs 1.5, 0.9, 1.2).
PositionSolutionBody solutionAt(const KR3Position& position,
                                std::initializer_list<std::uint32_t> usedGPS = {1, 2, 3, 4, 5, 6, 7, 8, 9});

// GPS PRNs 1-9 tracked at 45 degrees elevation, 40 degrees apart in azimuth, 45 dB-Hz on L1; then the solution.
// Both logs carry the header.
std::vector<Bytes> epochFrames(const LogHeader& header, const PositionSolutionBody& solution);

}  // namespace Halvorn::TestPeers
