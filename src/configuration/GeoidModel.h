#pragma once

#include <cstdint>

namespace Trelmar::Configuration {

// Geoid model codes as the "Tides" section names them; 3 ("None") is never configured.
enum class GeoidModel : std::int32_t { EGM96 = 0, EGM08 = 1, NATO = 2, None = 3, USER = 4 };

}  // namespace Trelmar::Configuration
