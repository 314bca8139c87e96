#pragma once

#include "codecs/nmea/NMEAFrameDecoder.h"
#include "codecs/nmea/NMEAMessage.h"
#include "socketcomms/MessageManager.h"

#include <cstddef>
#include <span>
#include <string>

namespace Halvorn::NMEA {

// Sits on an NMEA heading stream: frames the received bytes and publishes every good sentence on
// `messageReceived` before the next byte is taken. An exception of a subscriber leaves `onData`, and the rest
// of that block is not framed.
class NMEAMessageManager : public SocketComms::MessageManager<std::string, NMEAMessage> {
public:
    NMEAMessageManager() = default;

    void onData(std::span<const std::byte> bytes) override;
    void resetFraming() override;

    std::uint64_t getDroppedSentenceCount() const { return decoder.getDroppedSentenceCount(); }

private:
    NMEAFrameDecoder decoder;
};

}  // namespace Halvorn::NMEA
