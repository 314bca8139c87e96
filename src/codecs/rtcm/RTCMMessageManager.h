#pragma once

#include "codecs/rtcm/RTCMFrameDecoder.h"
#include "codecs/rtcm/RTCMMessage.h"
#include "socketcomms/MessageManager.h"

#include <cstddef>
#include <span>
#include <string>

namespace Halvorn::RTCM {

// Sits on an RTCM version 2 correction stream: frames the received bytes and publishes every message on
// `messageReceived` before the next byte is taken. An exception of a subscriber leaves `onData`, and the rest
// of that block is not framed. The outbound queue of the base is not used by the correction link.
class RTCMMessageManager : public SocketComms::MessageManager<std::string, RTCMMessage> {
public:
    RTCMMessageManager() = default;

    void onData(std::span<const std::byte> bytes) override;
    void resetFraming() override;

    std::uint64_t getDroppedByteCount() const { return decoder.getDroppedByteCount(); }

private:
    RTCMFrameDecoder decoder;
};

}  // namespace Halvorn::RTCM
