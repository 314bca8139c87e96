#pragma once

#include <cstdint>
#include <vector>

#include "core/GeodeticVector.h"

namespace Trelmar::Output {

// A point of the vessel whose position is reported: the solution's own position (atSolution), or the offset
// (metres; forward, starboard, up in the vessel frame) from it.
struct VesselReference {
    std::uint64_t id = 0;
    bool atSolution = false;
    double offsetX = 0.0;
    double offsetY = 0.0;
    double offsetZ = 0.0;
};

// A charted point whose range and bearing from every vessel reference are reported, with its ring radii
// (metres, ascending).
struct Target {
    std::uint64_t id = 0;
    Halvorn::Core::GeodeticVector position;
    std::vector<double> ringRadii;
};

}  // namespace Trelmar::Output
