#pragma once

#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/WebSocket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "socketcomms/IEncoder.h"
#include "socketcomms/ISocketConnection.h"

namespace Halvorn::SocketComms {

class SocketServer;

// One WebSocket client of a `SocketServer`. The library runs `handleRequest` on a worker thread for the
// whole life of the client and deletes the handler when it returns.
//
// Text frames from the client go to the encoder's `onClientReceived`, one frame per call; a PING is answered
// with a PONG of the same payload; a frame longer than `maxFramePayload` ends the connection with CLOSE 1009,
// a text frame that is not UTF-8 with CLOSE 1007 (neither reaches the encoder); a plain HTTP request gets a
// 403 page. Diagnostics go to stdout as lines "WebSocketConnection,<text>".
class WebSocketConnection : public Poco::Net::HTTPRequestHandler, public ISocketConnection {
public:
    static constexpr int maxFramePayload = 10240;
    static constexpr std::size_t maxSendFrame = 65535;

    WebSocketConnection(SocketServer& server, IEncoder& encoder);
    WebSocketConnection(const WebSocketConnection&) = delete;
    WebSocketConnection& operator=(const WebSocketConnection&) = delete;
    ~WebSocketConnection() override;

    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) override;

    // Sends the data as one message in frames of at most 65535 bytes: TEXT for `DataType::Text`, BINARY
    // otherwise. A frame that cannot leave within the send time-out closes the connection.
    void send(std::string_view data, DataType type) override;
    // Closing handshake (CLOSE 1000), socket shut, encoder told, removed from the server. Returns at once when
    // another thread is closing the connection already.
    void close() override;
    bool isLocal() const override;

private:
    bool upgrade(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);
    // Returns the status to close with when the peer sent a frame that is refused (too big, or text that is
    // not UTF-8); empty when the loop ended otherwise.
    std::optional<std::uint16_t> receiveLoop(std::unique_lock<std::mutex>& handlerLock);
    void closeWithStatus(std::uint16_t status, bool drainInput);
    void discardInput();
    void waitUntilClosed();

    std::atomic<bool> closing{false};
    std::mutex handlerMutex;
    mutable std::mutex sendMutex;
    SocketServer& server;
    IEncoder& encoder;
    std::unique_ptr<Poco::Net::WebSocket> socket;
    // Under sendMutex: a send failed part-way, so the stream carries half a frame and no CLOSE may follow.
    bool streamBroken = false;

    std::mutex closedMutex;
    std::condition_variable closedChanged;
    bool closed = false;
};

}  // namespace Halvorn::SocketComms
