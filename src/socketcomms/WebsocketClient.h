#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "socketcomms/ClientSocket.h"
#include "socketcomms/DataType.h"
#include "socketcomms/IMessageManager.h"
#include "socketcomms/ReconnectLoop.h"
#include "socketcomms/SocketConfiguration.h"

namespace Halvorn::SocketComms {

// The outgoing WebSocket link: the TCP client's reconnecting loop with the RFC 6455 opening handshake on every
// connect and frames instead of raw bytes. The payload of every data frame of its type goes to one message
// manager; each queued message goes out as one frame. Server pings are answered with a pong.
class WebsocketClient {
public:
    struct Timing {
        std::chrono::milliseconds reconnectPause{1000};
        // How long the server may take to answer the opening handshake before the attempt counts as failed.
        std::chrono::milliseconds handshakeTimeout{60000};
    };

    // The largest payload delivered; larger frames are skipped with a console note.
    static constexpr std::size_t maxPayload = 10240;
    // Larger frames close the link with status 1009 (message too big) instead of being skipped.
    static constexpr std::uint64_t maxSkippablePayload = 1024 * 1024;
    static constexpr std::chrono::milliseconds pollCycle{50};

    // The manager is not owned and must outlive the client. target: the request target (path and query).
    WebsocketClient(SocketConfiguration endpoint, IMessageManager* manager, DataType frameType, std::string target);
    WebsocketClient(SocketConfiguration endpoint, IMessageManager* manager, DataType frameType, std::string target,
                    Timing timing);
    ~WebsocketClient();
    WebsocketClient(const WebsocketClient&) = delete;
    WebsocketClient& operator=(const WebsocketClient&) = delete;

    void start();
    // Joins the connection thread unless called on it.
    void stop();

    const std::string& getTarget() const { return target; }

    // On the connection thread: after each successful handshake; when a link whose handshake had succeeded ended.
    boost::signals2::signal<void()> connected;
    boost::signals2::signal<void()> disconnected;

private:
    void connectAndServe();
    void handshake(ClientSocket& socket);
    void receive(ClientSocket& socket);
    bool handleFrames(ClientSocket& socket);
    void sendFrame(ClientSocket& socket, std::uint8_t firstByte, std::span<const std::byte> payload);

    SocketConfiguration endpoint;
    IMessageManager* manager;
    DataType frameType;
    std::string target;
    Timing timing;
    // Received bytes not yet handled: at most one frame's header and payload.
    std::vector<std::byte> input;
    // Payload bytes of a skipped frame still to be discarded.
    std::uint64_t skipping = 0;
    // Last: joined before the members it uses go.
    ReconnectLoop loop;
};

}  // namespace Halvorn::SocketComms
