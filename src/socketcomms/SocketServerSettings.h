#pragma once

#include <chrono>
#include <cstddef>

namespace Halvorn::SocketComms {

// WebSocket: how long after its accept a peer has to complete its upgrade request.
inline constexpr std::chrono::milliseconds upgradeRequestDeadline{5000};
// WebSocket: how many peers whose upgrade request has not arrived whole yet a server holds from one source
// address, and in all, and how long such a peer has to send its request before a newer one from its address
// may crowd it out. A real client sends its request at once, so its peer waits for a round trip at most.
inline constexpr std::size_t pendingPeersPerSource{8};
inline constexpr std::size_t pendingPeersInAll{1024};
inline constexpr std::chrono::milliseconds pendingPeerGrace{1000};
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
    // is closed. Counted once, not restarted by each byte, so a peer that trickles bytes goes as surely as a
    // silent one. A peer whose request arrived but was no upgrade is closed by the same deadline.
    std::chrono::milliseconds upgradeDeadline = upgradeRequestDeadline;
    // WebSocket: the bounds of the peers that wait for their upgrade request (see PendingPeers): beyond the
    // first, the oldest peer of the same address that has waited at least the grace is closed to make room,
    // beyond the second the oldest peer of the addresses that hold the most.
    std::size_t maxPendingPerSource = pendingPeersPerSource;
    std::size_t maxPendingPeers = pendingPeersInAll;
    std::chrono::milliseconds pendingGrace = pendingPeerGrace;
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
