/*
 * Feeds incoming bytes one at a time to the decoder, then parses each completed record and passes
 * it on, or drops it and reports it through the error callback.
 */
#include "socketcomms/SignalRMessageManager.h"

#include <string_view>
#include <utility>

namespace Halvorn::SocketComms {

using Halvorn::String::JSON;

SignalRMessageManager::SignalRMessageManager(std::size_t maxMessageSize) : decoder(maxMessageSize) {
    decoder.setStartSequence("{");
    // The explicit length is needed: `recordSeparator` is a single char with no terminating null.
    decoder.setTerminatorSequence(std::string_view(&recordSeparator, 1));
}

void SignalRMessageManager::setOnParseError(std::function<void()> callback) { onParseError = std::move(callback); }

void SignalRMessageManager::onData(std::span<const std::byte> bytes) {
    for (std::byte b : bytes) {
        auto record = decoder.feed(static_cast<char>(b));
        if (!record) {
            continue;
        }
        record->pop_back();  // the record separator
        JSON value;
        try {
            value = JSON::parse(*record);
        } catch (const Halvorn::String::JSONException&) {
            // Gives malformed text the same path as a literal null below.
            value = JSON();
        }
        if (value.isType(JSON::Type::Null)) {
            if (onParseError) {
                onParseError();
            }
            // Skips this record only; the remaining bytes are still decoded.
            continue;
        }
        messageReceived(value);
    }
}

void SignalRMessageManager::resetFraming() { decoder.reset(); }

}  // namespace Halvorn::SocketComms
