#include "socketcomms/KeepAliveFilter.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>

namespace Halvorn::SocketComms {

void enableKeepAlive(int descriptor, const SocketServerSettings& settings) {
    const int on = 1;
    const int idle = static_cast<int>(settings.keepAliveIdle.count());
    const int interval = static_cast<int>(settings.keepAliveInterval.count());
    const int probes = settings.keepAliveProbes;
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(settings.keepAliveIdle +
                                                                            probes * settings.keepAliveInterval);
    const auto userTimeout = static_cast<unsigned int>(span.count());
    ::setsockopt(descriptor, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    // Keep-alive probes only go out while nothing is unacknowledged; data sent to a vanished peer would
    // otherwise be retransmitted for a quarter of an hour before the connection is given up.
    ::setsockopt(descriptor, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
}

bool KeepAliveFilter::accept(const Poco::Net::StreamSocket& socket) {
    enableKeepAlive(socket.impl()->sockfd(), settings);
    return true;
}

}  // namespace Halvorn::SocketComms
