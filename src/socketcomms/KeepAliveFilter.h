#pragma once

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServer.h>

#include "socketcomms/SocketServerSettings.h"

namespace Halvorn::SocketComms {

// Sets TCP keep-alive on a connected socket as the settings say: probes after the idle time, at the
// interval, the connection closed when the last probe goes unanswered, and unacknowledged data given up
// after the same span. Failures are ignored (the peer may be gone already).
void enableKeepAlive(int descriptor, const SocketServerSettings& settings);

// Gives every peer a TCP server accepts keep-alive: a peer that vanished without closing (a laptop that left
// the network) is found out and closed within about a minute, instead of holding its worker and whatever the
// encoder gave it. Admits every peer.
class KeepAliveFilter : public Poco::Net::TCPServerConnectionFilter {
public:
    explicit KeepAliveFilter(const SocketServerSettings& settings) : settings(settings) {}

    bool accept(const Poco::Net::StreamSocket& socket) override;

private:
    const SocketServerSettings settings;
};

}  // namespace Halvorn::SocketComms
