#pragma once

#include <cstdint>
#include <map>

namespace Halvorn::Encoders {

// The limits a monitoring client colours its displays by. Ages are seconds.
struct VMSThresholds {
    // Constellation code -> signal-to-noise threshold.
    std::map<std::int32_t, double> constellationSNR;
    double lbandSNR = 0.0;
    // L-band service id -> correction age threshold.
    std::map<std::int32_t, double> lbandServiceAges;
    double hdop = 0.0;
    double pdop = 0.0;
    double vdop = 0.0;
    // Service id of the other correction links -> correction age threshold.
    std::map<std::int32_t, double> externalServiceAges;

    friend bool operator==(const VMSThresholds&, const VMSThresholds&) = default;
};

}  // namespace Halvorn::Encoders
