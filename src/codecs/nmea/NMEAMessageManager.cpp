/*
 * Passes bytes singly to a decoder that outlives each call, so a sentence may span blocks until
 * framing is reset.
 */
#include "codecs/nmea/NMEAMessageManager.h"

namespace Halvorn::NMEA {

void NMEAMessageManager::onData(std::span<const std::byte> bytes) {
    for (std::byte byte : bytes) {
        if (auto message = decoder.addByte(static_cast<std::uint8_t>(byte))) {
            messageReceived(*message);
        }
    }
}

void NMEAMessageManager::resetFraming() { decoder.clear(); }

}  // namespace Halvorn::NMEA
