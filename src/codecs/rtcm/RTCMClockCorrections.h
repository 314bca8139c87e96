#pragma once

#include "codecs/rtcm/RTCMMessage.h"
#include "gnssdata/SVIdentifier.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace Halvorn::RTCM {

struct ClockSubBlock {
    Constellations::SVIdentifier satellite;
    std::optional<std::int32_t> issueOfData;  // type 49 only
    double correction = 0.0;
};

// Satellite clock corrections of types 51 (GPS), 49 and 39 (GLONASS) and 57 (one constellation of five): the
// source id and one sub-block per satellite of the mask, in mask order. Another type is a programming error.
// Short or malformed messages throw Halvorn::Core::Exceptions::InvalidMessage; nothing partial is returned.
std::pair<std::int32_t, std::vector<ClockSubBlock>> decodeClockCorrections(const RTCMMessage& message);

}  // namespace Halvorn::RTCM
