#pragma once

#include <cstdint>

#include "coordinates/Geodetic.h"
#include "gnssdata/SignalTable.h"

namespace Trelmar::GNSSData {

// One tracked satellite of a constellation record: look angles (elevation kept within [0, pi/2], the
// third value always 0), per-signal C/N0 of the latest tracking epoch and Z4 scintillation, health and
// rising trend.
struct SatelliteInformation {
    // Satellite states, tested in the order No Position, Unhealthy, Missing, Tracked.
    static constexpr int stateTracked = 0;
    static constexpr int stateMissing = 1;
    static constexpr int stateNoPosition = 2;
    static constexpr int stateUnhealthy = 3;

    // Rising trend.
    static constexpr std::int32_t noTrend = 0;
    static constexpr std::int32_t trendRising = 1;
    static constexpr std::int32_t trendSetting = 2;

    Halvorn::Coordinates::AzimuthElevation lookAngles;
    SignalValues signalStrengths;
    SignalValues scintillation;
    bool healthy = true;
    std::int32_t rising = noTrend;

    // No Position without valid look angles, else Unhealthy, else Missing without signals, else Tracked.
    int getState() const;
    std::int32_t getRising() const { return rising; }
    const Halvorn::Coordinates::AzimuthElevation& getLookAngles() const { return lookAngles; }
    const SignalValues& getScintillation() const { return scintillation; }
};

}  // namespace Trelmar::GNSSData
