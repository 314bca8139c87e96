#pragma once

#include <cstdint>

namespace Trelmar::Configuration {

enum class NMEATalker : std::int32_t { GP = 0, Auto = 1 };
enum class NMEASource : std::int32_t { Antenna = 0, INS = 1 };

struct NMEASettings {
    NMEATalker talker = NMEATalker::GP;
    NMEASource source = NMEASource::Antenna;
    std::int32_t precision = 0;  // decimals of the GGA latitude, longitude, altitude and undulation
    std::int32_t dqi = 0;        // GGA quality indicator of PPP solutions
    std::int32_t sorkelVersion = 0;
    std::int32_t sorkelNavPoint = 0;

    bool operator==(const NMEASettings&) const = default;
};

}  // namespace Trelmar::Configuration
