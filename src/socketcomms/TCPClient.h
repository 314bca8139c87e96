#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include <boost/signals2/signal.hpp>

#include "socketcomms/ClientSocket.h"
#include "socketcomms/IMessageManager.h"
#include "socketcomms/ReconnectLoop.h"
#include "socketcomms/SocketConfiguration.h"

namespace Halvorn::SocketComms {

// The outgoing TCP link: connects to one endpoint, feeds every received chunk to one message manager on its
// own thread, writes the manager's queued messages, and reconnects after a pause for as long as it runs.
// Optionally writes the keep-alive byte 0x05 after a stretch of silence (never to a loopback endpoint).
class TCPClient {
public:
    static constexpr std::chrono::milliseconds defaultReconnectPause{1000};
    static constexpr std::chrono::milliseconds pollCycle{50};
    static constexpr std::byte keepAliveByte{0x05};

    // The manager is not owned and must outlive the client. Nothing connects until start().
    TCPClient(SocketConfiguration endpoint, IMessageManager* manager,
              std::chrono::milliseconds reconnectPause = defaultReconnectPause);
    ~TCPClient();
    TCPClient(const TCPClient&) = delete;
    TCPClient& operator=(const TCPClient&) = delete;

    // Only while stopped. An interval below 50 ms throws std::invalid_argument; one while running
    // std::logic_error. The keep-alive byte is due after interval / 50 ms silent poll cycles.
    void setKeepAlive(std::int64_t intervalMicroseconds);

    void start();
    // Joins the connection thread unless called on it (from a slot), in which case the thread ends at its next
    // poll cycle. An open connection is shut down and closed within about one poll cycle.
    void stop();

    std::string_view getAddress() const { return endpoint.address; }
    std::uint16_t getPort() const { return endpoint.port; }

    // All emitted on the connection thread. connected: after each connect, before the first read.
    // disconnected: when a connection that had been made has ended (after the pause when the end was an error).
    boost::signals2::signal<void()> connected;
    boost::signals2::signal<void()> disconnected;
    // The first data after a keep-alive byte.
    boost::signals2::signal<void()> keepAliveAnswered;
    // The peer closed the connection; emitted before the pause, so that a stream delimited by the close can be
    // completed at once.
    boost::signals2::signal<void()> endOfStream;

private:
    void connectAndServe();
    bool read(ClientSocket& socket);

    SocketConfiguration endpoint;
    IMessageManager* manager;
    bool keepAliveSent = false;
    std::uint32_t idleCycles = 0;
    std::uint32_t keepAliveLimit = 0;
    // Last: joined before the members it uses go.
    ReconnectLoop loop;
};

}  // namespace Halvorn::SocketComms
