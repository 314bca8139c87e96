#pragma once

#include "gnssdata/SVIdentifier.h"

namespace Trelmar::GNSSData {

// One satellite of a satellite list: its look angles from the vessel (radians) when known, and its health.
struct SatelliteListEntry {
    Halvorn::Constellations::SVIdentifier satellite;
    double azimuth = 0.0;
    double elevation = 0.0;
    bool geometryValid = false;
    bool healthy = false;

    SatelliteListEntry() = default;
    // Without look angles: azimuth and elevation 0, geometry not valid.
    SatelliteListEntry(Halvorn::Constellations::SVIdentifier satellite, bool healthy)
        : satellite(satellite), healthy(healthy) {}
    SatelliteListEntry(Halvorn::Constellations::SVIdentifier satellite, double azimuth, double elevation, bool healthy)
        : satellite(satellite), azimuth(azimuth), elevation(elevation), geometryValid(true), healthy(healthy) {}

    friend bool operator==(const SatelliteListEntry&, const SatelliteListEntry&) = default;
};

}  // namespace Trelmar::GNSSData
