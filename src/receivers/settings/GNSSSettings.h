#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace Trelmar::Configuration {

// Constellation and signal tracking switches. An absent optional switch means that the setting does not apply
// to the receiver, which is not the same as a switch that is off.
struct SignalTrackingSettings {
    bool gps = false;
    bool glonass = false;
    bool glonassL2 = false;
    bool galileo = false;
    bool galileoE5B = false;
    bool beiDou = false;
    bool beiDouB2B = false;
    std::optional<bool> gpsL5AndSBASL5;
    std::optional<bool> glonassL3;
    std::optional<bool> galileoAltBOCAndE5A;
    std::optional<bool> galileoE6;
    std::optional<bool> beiDouB2A;
    std::optional<bool> beiDouB3;

    bool operator==(const SignalTrackingSettings&) const = default;
};

// PPS, antenna power, elevation mask and tracking.
struct GNSSSettings {
    bool ppsEnabled = false;
    bool ppsPolarityPositive = false;
    std::int32_t ppsPulseWidth = 0;  // milliseconds
    double elevationMask = 0.0;      // radians
    bool primaryAntennaVoltage = false;
    bool secondaryAntennaVoltage = false;
    SignalTrackingSettings signalTracking;
    std::string primaryTimingSource;

    // Every field; the mask exactly, so a NaN mask never equals anything.
    bool operator==(const GNSSSettings&) const = default;
};

}  // namespace Trelmar::Configuration
