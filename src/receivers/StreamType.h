#pragma once

#include <cstdint>

namespace Trelmar::Configuration {

// The kinds of receiver data stream that the recorder can record.
enum class StreamType : std::int32_t {
    GPSReceiver = 0,
    LBandSBF = 1,
    MFInput = 2,
    RTCMInput = 3,
    HeadingInput = 4,
    IPCInput = 5,
    INSInput = 6,
    PositionInput = 7,
    InterferenceInput = 8,
    SecondaryPositionInput = 9,
};

}  // namespace Trelmar::Configuration
