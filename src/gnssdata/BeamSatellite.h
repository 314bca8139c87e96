#pragma once

#include <string>

namespace Trelmar::GNSSData {

// A geostationary correction satellite known to the L-band card, with its look angles from the vessel
// (radians; the third value is always 0) once the vessel position is known.
struct BeamSatellite {
    std::string name;
    double longitude = 0.0;
    double azimuth = 0.0;
    double elevation = 0.0;
    double range = 0.0;
    bool geometryValid = false;
};

}  // namespace Trelmar::GNSSData
