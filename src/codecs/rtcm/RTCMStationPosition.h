#pragma once

#include "codecs/rtcm/RTCMMessage.h"
#include "core/GNSSTime.h"
#include "core/GeodeticVector.h"
#include "gnssdata/SVIdentifier.h"

#include <array>
#include <cstdint>
#include <vector>

namespace Halvorn::RTCM {

struct StationPosition {
    Core::GeodeticVector position;  // Earth-centred Earth-fixed x, y, z in metres
    std::int32_t kind = 0;          // 0 for type 3, 1 for type 32
};

struct Type44SubBlock {
    Constellations::SVIdentifier satellite;  // GPS
    std::int32_t issueOfData = 0;
    std::array<double, 3> orbitCorrection{};
    double clockCorrection = 0.0;
};

// The reference station coordinates of a type 3 or 32 message (another type is a programming error). Fewer
// than 96 data bits throw InvalidMessage "Not enough bits to process Type <type> message".
StationPosition decodeStationPosition(const RTCMMessage& message);

// The 60-bit records of a type 44 message, floor(24 x length / 60) of them, in order (another type is a
// programming error). Data words too short for them throw InvalidMessage "Not enough bits to process Type 44
// message".
std::vector<Type44SubBlock> decodeType44(const RTCMMessage& message);

// The latest time not after the reference whose position within the hour is the modified Z-count (seconds).
// An invalid reference, or a result before week 0, gives an invalid time.
Core::GPSTime zCountToTime(double zCount, Core::GPSTime reference);

}  // namespace Halvorn::RTCM
