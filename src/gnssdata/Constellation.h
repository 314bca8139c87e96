#pragma once

#include <cstdint>
#include <string_view>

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

// The display name of a constellation code; "None" for code 0 and for any code outside 1..5.
constexpr std::string_view constellationName(std::int32_t code) {
    switch (code) {
        case 1:
            return "GPS";
        case 2:
            return "GLONASS";
        case 3:
            return "BeiDou";
        case 4:
            return "Galileo";
        case 5:
            return "QZSS";
        default:
            return "None";
    }
}

}  // namespace Halvorn::Constellations
