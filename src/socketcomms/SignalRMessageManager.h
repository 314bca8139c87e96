#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "core/JSON.h"
#include "socketcomms/BasicMessageDecoder.h"
#include "socketcomms/MessageManager.h"

namespace Halvorn::SocketComms {

// Frames the records of the SignalR JSON protocol ("{" ... 0x1E) and publishes each as a parsed JSON value.
// Outbound records are queued complete, with their 0x1E, by their senders.
class SignalRMessageManager : public MessageManager<std::string, Halvorn::String::JSON> {
public:
    static constexpr char recordSeparator = '\x1e';

    explicit SignalRMessageManager(std::size_t maxMessageSize = BasicMessageDecoder::defaultMaxMessageSize);

    // Called for a record that is not JSON (or is JSON null); the record is dropped either way.
    void setOnParseError(std::function<void()> callback);

    void onData(std::span<const std::byte> bytes) override;
    void resetFraming() override;

    std::size_t getDroppedCount() const { return decoder.getDroppedCount(); }

private:
    BasicMessageDecoder decoder;
    std::function<void()> onParseError;
};

}  // namespace Halvorn::SocketComms
