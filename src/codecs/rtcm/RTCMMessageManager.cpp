#include "codecs/rtcm/RTCMMessageManager.h"

namespace Halvorn::RTCM {

void RTCMMessageManager::onData(std::span<const std::byte> bytes) {
    for (std::byte byte : bytes) {
        if (auto message = decoder.addByte(static_cast<std::uint8_t>(byte))) {
            messageReceived(*message);
        }
    }
}

void RTCMMessageManager::resetFraming() { decoder.clear(); }

}  // namespace Halvorn::RTCM
