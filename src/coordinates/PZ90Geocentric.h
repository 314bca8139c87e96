#pragma once

#include "coordinates/LocalGeocentric.h"

namespace Halvorn::Coordinates {

// A position in the PZ-90 frame of the GLONASS ephemerides.
class PZ90Geocentric : public LocalGeocentric {
public:
    PZ90Geocentric() = default;
    PZ90Geocentric(double x, double y, double z) : LocalGeocentric(x, y, z) {}

    // Translation (0, 0, 1.5 m), rotation -0.076 arc seconds about z, scale 0.
    FrameParameters getFrameParameters() const override;
};

}  // namespace Halvorn::Coordinates
