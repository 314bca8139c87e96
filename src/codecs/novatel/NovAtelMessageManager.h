#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "codecs/novatel/NBFMessage.h"
#include "codecs/novatel/NovAtelFrameDecoder.h"
#include "socketcomms/MessageManager.h"

namespace Halvorn::NovAtel {

// Message manager of a NovAtel byte stream: outbound NovAtel ASCII commands wait in the base's queue;
// inbound bytes go through the binary framer, and every good frame is published on messageReceived, on the
// calling thread, before the next byte is framed. Everything else on the stream (ASCII replies, noise,
// damaged frames) is dropped.
class NovAtelMessageManager : public SocketComms::MessageManager<std::string, NBFMessage> {
public:
    NovAtelMessageManager() = default;

    // An exception from a handler leaves here at once: that message is discarded, the framer is already
    // seeking the next frame, and the rest of the block is not framed.
    void onData(std::span<const std::byte> bytes) override;
    // A new link never completes a frame begun on the old one.
    void resetFraming() override;

    const NovAtelFrameDecoder::Statistics& getStatistics() const { return framer.getStatistics(); }

private:
    NovAtelFrameDecoder framer;
};

}  // namespace Halvorn::NovAtel
