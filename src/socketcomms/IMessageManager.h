#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace Halvorn::SocketComms {

// Serves one byte stream: the transport hands it every received chunk through `onData`, which frames the
// bytes and publishes each complete message on the transport's thread; outbound messages wait in a queue
// that the transport drains one at a time with `getNextMessage`.
class IMessageManager {
public:
    virtual ~IMessageManager() = default;

    // Number of outbound messages waiting.
    virtual std::size_t getQueuedCount() const = 0;
    // Drops every waiting outbound message.
    virtual void clearQueue() = 0;
    // Takes the oldest waiting outbound message; empty when nothing waits. An empty result is never written.
    virtual std::vector<std::byte> getNextMessage() = 0;
    // Frames received bytes and publishes each message they complete. Exceptions of subscribers pass through.
    virtual void onData(std::span<const std::byte> bytes) = 0;
    // Forgets any partly framed message. Transports call it whenever their link is (re)established, so that no
    // message is spliced together from two connections. Managers without framing state keep the default.
    virtual void resetFraming() {}
};

}  // namespace Halvorn::SocketComms
