#pragma once

#include "codecs/rtcm/RTCMClockCorrections.h"
#include "codecs/rtcm/RTCMMessage.h"
#include "codecs/rtcm/RTCMOrbitCorrections.h"
#include "codecs/rtcm/RTCMStationPosition.h"
#include "core/Exceptions.h"

#include <cstdlib>

namespace Halvorn::RTCM::FuzzSupport {

// Hands a message to the decoder of its type. Decoders may refuse a message only with InvalidMessage, and a
// list they return never holds more sub-blocks than the data bits can carry.
inline void decode(const RTCMMessage& message) {
    const std::size_t dataBits = 24 * message.getDataWords().size();
    try {
        switch (message.getType()) {
            case 3:
            case 32:
                (void)decodeStationPosition(message);
                break;
            case 44:
                if (decodeType44(message).size() * 60 > dataBits) {
                    std::abort();
                }
                break;
            case 39:
            case 49:
            case 51:
            case 57:
                if (decodeClockCorrections(message).second.size() * 16 > dataBits) {
                    std::abort();
                }
                break;
            case 38:
            case 48:
            case 50:
            case 56:
                if (decodeOrbitCorrections(message).second.size() * 60 > dataBits) {
                    std::abort();
                }
                break;
            default:
                break;
        }
    } catch (const Core::Exceptions::InvalidMessage&) {
    }
}

}  // namespace Halvorn::RTCM::FuzzSupport
