/*
 * Hands received blocks to the frame decoder, whose callback raises messageReceived before
 * addBytes moves on.
 */
#include "codecs/novatel/NovAtelMessageManager.h"

namespace Halvorn::NovAtel {

void NovAtelMessageManager::onData(std::span<const std::byte> bytes) {
    framer.addBytes(bytes, [this](const NBFMessage& message) { messageReceived(message); });
}

void NovAtelMessageManager::resetFraming() { framer.reset(); }

}  // namespace Halvorn::NovAtel
