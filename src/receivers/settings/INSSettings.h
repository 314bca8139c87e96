#pragma once

#include <cstdint>
#include <string>

#include "core/GeodeticVector.h"

namespace Trelmar::Configuration {

// IMU models; any other code means no INS model.
enum class INSModel : std::int32_t { None = -1, ISA100c = 26, uIMU = 52 };

// The high-end receiver's INS settings. The offsets use the three components of the vector as X, Y, Z; its
// valid flag is carried along.
struct INSSettings {
    std::string port;  // the serial port whose usage is input "INS"
    INSModel model = INSModel{0};
    Halvorn::Core::GeodeticVector leverArmTranslation;  // IMU to antenna, metres
    Halvorn::Core::GeodeticVector leverArmRotation;     // degrees
    // Held and copied with the record, never compared and never written to the configuration document.
    std::int32_t auxiliaryValue = 0;
    Halvorn::Core::GeodeticVector urpTranslation;  // user reference point, metres
    std::int32_t heaveFilterPeriod = 0;

    // The model, the port, the components of the three offsets exactly, and the heave filter period; the
    // valid flags and auxiliaryValue take no part.
    bool operator==(const INSSettings& other) const;
};

}  // namespace Trelmar::Configuration
