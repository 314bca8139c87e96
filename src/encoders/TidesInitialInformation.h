#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Halvorn::Encoders {

// One row of the stored tides history, as monitoring clients are greeted with it.
struct TidesInitialInformation {
    std::string date;  // "31/01/2024"
    std::string time;  // "12:30:00"
    std::uint32_t avgInterval = 0;
    double minHeight = 0.0;
    double maxHeight = 0.0;
    double meanHeight = 0.0;
    double geoidTide = 0.0;
    // Absent while the Doodson filter has no value for the row.
    std::optional<double> mssTide;

    friend bool operator==(const TidesInitialInformation&, const TidesInitialInformation&) = default;
};

}  // namespace Halvorn::Encoders
