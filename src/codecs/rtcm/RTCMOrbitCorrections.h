#pragma once

#include "codecs/rtcm/RTCMMessage.h"
#include "core/GeodeticVector.h"
#include "gnssdata/SVIdentifier.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace Halvorn::RTCM {

struct OrbitSubBlock {
    Constellations::SVIdentifier satellite;
    std::int32_t issueOfData = 0;
    std::array<double, 3> correction{};
    Core::GeodeticVector rate;  // three plain components
    std::int32_t scaleFlag = 0;
};

// Satellite orbit corrections of types 38 and 48 (GLONASS), 50 (GPS) and 56 (one constellation of five): the
// source id and one sub-block per satellite of the mask, in mask order. Another type is a programming error.
// Short or malformed messages throw Halvorn::Core::Exceptions::InvalidMessage; nothing partial is returned.
std::pair<std::int32_t, std::vector<OrbitSubBlock>> decodeOrbitCorrections(const RTCMMessage& message);

}  // namespace Halvorn::RTCM
