/*
 * Feeds received bytes one by one to the decoder and publishes each message it completes.
 */
#include "socketcomms/StringMessageManager.h"

namespace Halvorn::SocketComms {

StringMessageManager::StringMessageManager(std::size_t maxMessageSize) : decoder(maxMessageSize) {}

void StringMessageManager::setStartSequence(std::string_view sequence) { decoder.setStartSequence(sequence); }

void StringMessageManager::onData(std::span<const std::byte> bytes) {
    for (std::byte b : bytes) {
        // One chunk may complete several messages or none, so the loop carries on after each.
        if (auto message = decoder.feed(static_cast<char>(b))) {
            messageReceived(*message);
        }
    }
}

void StringMessageManager::resetFraming() { decoder.reset(); }

}  // namespace Halvorn::SocketComms
