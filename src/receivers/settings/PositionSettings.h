#pragma once

#include <optional>
#include <string>

namespace Trelmar::Configuration {

struct PositionSettings {
    std::string pppMode;          // PPP service mode of the primary card
    std::optional<bool> heading;  // present only when the receiver supports heading
    double headingOffset = 0.0;   // radians
    bool raimMode = false;
    std::string secondaryPPPMode;  // PPP service mode of the secondary card

    // The secondary card's mode takes no part: an update applies it separately, and only on receivers with
    // secondary positioning.
    bool operator==(const PositionSettings& other) const;
};

}  // namespace Trelmar::Configuration
