#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "socketcomms/BasicMessageDecoder.h"
#include "socketcomms/MessageManager.h"

namespace Halvorn::SocketComms {

// Frames text replies: messages start with "$" (or the sequence set) and end with "\r\n"; each is published
// whole, start and terminator included.
class StringMessageManager : public MessageManager<std::string, std::string> {
public:
    explicit StringMessageManager(std::size_t maxMessageSize = BasicMessageDecoder::defaultMaxMessageSize);

    // Set before the first data arrives, e.g. "\n<" for NovAtel command replies.
    void setStartSequence(std::string_view sequence);

    void onData(std::span<const std::byte> bytes) override;
    void resetFraming() override;

    std::size_t getDroppedCount() const { return decoder.getDroppedCount(); }

private:
    BasicMessageDecoder decoder;
};

}  // namespace Halvorn::SocketComms
