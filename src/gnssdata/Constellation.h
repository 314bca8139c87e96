#pragma once

#include <cstdint>

namespace Halvorn::Constellations {

// The one set of constellation codes used throughout the engine. Per-constellation arrays are
// indexed by code minus 1 (see SVIdentifier::constellationIndex).
enum class Constellation : std::int32_t {
    None = 0,
    GPS = 1,
    GLONASS = 2,
    BeiDou = 3,
    Galileo = 4,
    QZSS = 5,
};

}  // namespace Halvorn::Constellations
