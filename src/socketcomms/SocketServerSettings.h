#pragma once

#include <chrono>

namespace Halvorn::SocketComms {

// WebSocket: how long after its accept a peer has to complete its upgrade request.
inline constexpr std::chrono::milliseconds upgradeRequestDeadline{5000};
// Every server: TCP keep-alive of each accepted connection. A peer that stays silent this long is probed,
// probe after probe at the interval; when the last one goes unanswered the connection is closed, about a
// minute after the peer fell silent.
inline constexpr std::chrono::seconds keepAliveIdleTime{30};
inline constexpr std::chrono::seconds keepAliveProbeInterval{10};
inline constexpr int keepAliveProbeCount{3};

// The time limits of a socket server's connections. The defaults are the production values; tests shorten
// them so that the long waits take milliseconds.
struct SocketServerSettings {
    // WebSocket: one frame must leave within this time, or the client is closed.
    std::chrono::microseconds webSocketSendTimeout{500'000};
    // WebSocket: a receive that waits this long starts again, so an idle client is never dropped for silence.
    std::chrono::microseconds webSocketReceiveTimeout{60'000'000};
    // WebSocket: the whole upgrade request must have arrived within this time after the accept, or the peer
    // is closed. Counted once, not restarted by each byte, so a peer that trickles bytes cannot hold a worker.
    std::chrono::milliseconds upgradeDeadline = upgradeRequestDeadline;
    // Every server: keep-alive of accepted connections (the idle time and interval in whole seconds). The
    // same span also bounds how long sent data may stay unacknowledged, so a peer that vanished while data
    // was on its way is closed as soon as one that vanished in silence.
    std::chrono::seconds keepAliveIdle = keepAliveIdleTime;
    std::chrono::seconds keepAliveInterval = keepAliveProbeInterval;
    int keepAliveProbes = keepAliveProbeCount;
    // TCP: how long one send may block; what did not leave by then waits for the next send.
    std::chrono::microseconds tcpSendTimeout{1'000};
    // TCP: a client that has completed no message for this long is closed at the next send that times out.
    std::chrono::nanoseconds tcpStallLimit{60'000'000'000};
    // TCP: how long the connection waits for input before it looks again whether it was closed.
    std::chrono::milliseconds tcpPollInterval{50};
};

}  // namespace Halvorn::SocketComms
