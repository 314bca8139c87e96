/*
 * Feeds received blocks to one framer, whose partial frame carries over between calls until
 * resetFraming drops it.
 */
#include "codecs/rtcm/RTCMMessageManager.h"

namespace Halvorn::RTCM {

void RTCMMessageManager::onData(std::span<const std::byte> bytes) {
    decoder.addBytes(bytes, [this](const RTCMMessage& message) { messageReceived(message); });
}

void RTCMMessageManager::resetFraming() { decoder.clear(); }

}  // namespace Halvorn::RTCM
