#pragma once

#include <chrono>

namespace Halvorn::SocketComms {

// The time limits of a socket server's connections. The defaults are the production values; tests shorten
// them so that the long waits take milliseconds.
struct SocketServerSettings {
    // WebSocket: one frame must leave within this time, or the client is closed.
    std::chrono::microseconds webSocketSendTimeout{500'000};
    // WebSocket: a receive that waits this long starts again, so an idle client is never dropped for silence.
    std::chrono::microseconds webSocketReceiveTimeout{60'000'000};
    // TCP: how long one send may block; what did not leave by then waits for the next send.
    std::chrono::microseconds tcpSendTimeout{1'000};
    // TCP: a client that has completed no message for this long is closed at the next send that times out.
    std::chrono::nanoseconds tcpStallLimit{60'000'000'000};
    // TCP: how long the connection waits for input before it looks again whether it was closed.
    std::chrono::milliseconds tcpPollInterval{50};
};

}  // namespace Halvorn::SocketComms
