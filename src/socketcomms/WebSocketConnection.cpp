#include "socketcomms/WebSocketConnection.h"

#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timespan.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <string>
#include <vector>

#include "core/StringUtils.h"
#include "socketcomms/ScopeExit.h"
#include "socketcomms/SocketServer.h"

namespace Halvorn::SocketComms {

namespace {

using Poco::Net::WebSocket;

constexpr std::string_view forbiddenPage = "<h1>Error 403: Forbidden</h1>";
// How long a connection that refused a frame keeps reading (and discarding) before it drops the socket, so
// that its CLOSE frame reaches the peer instead of being overtaken by a reset.
constexpr int discardRounds = 10;
constexpr long discardRoundMicroseconds = 100'000;
constexpr std::size_t discardLimit = 1 << 20;

void logLine(std::string_view text) {
    static std::mutex consoleMutex;
    std::string line = "WebSocketConnection,";
    line += text;
    line += '\n';
    std::lock_guard lock(consoleMutex);
    std::cout << line << std::flush;
}

}  // namespace

WebSocketConnection::WebSocketConnection(SocketServer& server, IEncoder& encoder) : server(server), encoder(encoder) {}

WebSocketConnection::~WebSocketConnection() {
    close();
    waitUntilClosed();
    socket.reset();
    server.connectionEnded(*this);
}

void WebSocketConnection::handleRequest(Poco::Net::HTTPServerRequest& request,
                                        Poco::Net::HTTPServerResponse& response) {
    std::unique_lock handlerLock(handlerMutex);
    if (!upgrade(request, response)) {
        return;
    }

    handlerLock.unlock();
    try {
        encoder.onClientConnect(*this);
    } catch (const Poco::Exception& e) {
        logLine("Poco exception thrown in encoder.onClientConnect(...): " + e.displayText());
    } catch (const std::exception& e) {
        logLine(std::string("Standard exception thrown in encoder.onClientConnect(...): ") + e.what());
    } catch (...) {
        logLine("Unknown exception thrown in encoder.onClientConnect(...)");
        close();
        return;
    }
    handlerLock.lock();
    // The encoder refused the client, or something else closed it meanwhile.
    if (closing) {
        return;
    }
    // `close` unregisters under handlerMutex, which is held here, so a registration is never left behind.
    if (!server.registerConnection(*this)) {
        // The server is being destroyed: this client goes like the registered ones.
        handlerLock.unlock();
        close();
        return;
    }

    if (const std::optional<std::uint16_t> status = receiveLoop(handlerLock)) {
        if (handlerLock.owns_lock()) {
            handlerLock.unlock();
        }
        closeWithStatus(*status, true);
    }
    // Otherwise the destructor closes the connection once the library deletes the handler.
}

bool WebSocketConnection::upgrade(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
    std::unique_ptr<WebSocket> upgraded;
    try {
        upgraded = std::make_unique<WebSocket>(request, response);
    } catch (const Poco::Net::WebSocketException& e) {
        if (e.code() == WebSocket::WS_ERR_NO_HANDSHAKE) {
            response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_FORBIDDEN, "Forbidden");
            response.setContentType("text/html");
            response.setContentLength(static_cast<std::streamsize>(forbiddenPage.size()));
            response.send() << forbiddenPage;
        } else {
            logLine("Unknown error occurred from HTTP Request");
            // The library leaves a broken handshake unanswered; the client must not wait for a reply.
            if (!response.sent()) {
                response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_BAD_REQUEST);
                response.setContentLength(0);
                response.send();
            }
        }
        return false;
    }
    server.upgradeCompleted(*upgraded);
    const SocketServerSettings& settings = server.getSettings();
    upgraded->setSendTimeout(Poco::Timespan(settings.webSocketSendTimeout.count()));
    upgraded->setReceiveTimeout(Poco::Timespan(settings.webSocketReceiveTimeout.count()));
    upgraded->setMaxPayloadSize(maxFramePayload);
    upgraded->setBlocking(true);
    std::lock_guard sendLock(sendMutex);
    socket = std::move(upgraded);
    return true;
}

std::optional<std::uint16_t> WebSocketConnection::receiveLoop(std::unique_lock<std::mutex>& handlerLock) {
    std::vector<char> buffer(maxFramePayload);
    try {
        for (;;) {
            int flags = 0;
            int length = 0;
            try {
                length = socket->receiveFrame(buffer.data(), static_cast<int>(buffer.size()), flags);
            } catch (const Poco::TimeoutException&) {
                continue;
            }
            const int opcode = flags & WebSocket::FRAME_OP_BITMASK;
            if (opcode == WebSocket::FRAME_OP_PING) {
                std::lock_guard sendLock(sendMutex);
                if (closing) {
                    return std::nullopt;
                }
                socket->sendFrame(buffer.data(), length, int{WebSocket::FRAME_FLAG_FIN} | WebSocket::FRAME_OP_PONG);
                continue;
            }
            if (opcode == WebSocket::FRAME_OP_PONG) {
                continue;
            }
            // Length 0 is also how the library reports the end of the stream, so an empty frame ends the link.
            if (length == 0 || (opcode & 0x8) != 0) {
                return std::nullopt;
            }
            if ((opcode & WebSocket::FRAME_OP_TEXT) != 0) {
                const std::string_view text(buffer.data(), static_cast<std::size_t>(length));
                // A text frame must be UTF-8; the first of a fragmented message may end inside a character.
                if (!String::isValidUTF8(text, (flags & WebSocket::FRAME_FLAG_FIN) == 0)) {
                    logLine("Websocket: Text frame is not valid UTF-8");
                    return WebSocket::WS_MALFORMED_PAYLOAD;
                }
                handlerLock.unlock();
                encoder.onClientReceived(text, *this);
                handlerLock.lock();
                if (closing) {
                    return std::nullopt;
                }
                continue;
            }
            logLine("Received unknown frame with op code " + std::to_string(opcode));
        }
    } catch (const Poco::Net::ConnectionAbortedException&) {
    } catch (const Poco::Net::ConnectionResetException&) {
    } catch (const Poco::Net::WebSocketException& e) {
        if (e.code() == WebSocket::WS_ERR_PAYLOAD_TOO_BIG) {
            // The rest of the frame is still in the stream; reading on would take payload bytes for headers.
            logLine("Websocket: Payload too big");
            return WebSocket::WS_PAYLOAD_TOO_BIG;
        }
    } catch (const std::exception& e) {
        logLine(std::string("Exception in WebSocket Connection: ") + e.what());
    } catch (...) {
        logLine("Unknown exception in WebSocket Connection");
    }
    return std::nullopt;
}

void WebSocketConnection::send(std::string_view data, DataType type) {
    if (closing) {
        return;
    }
    std::unique_lock sendLock(sendMutex);
    if (!socket || data.empty() || closing || streamBroken) {
        return;
    }
    std::string failure;
    try {
        int opcode = type == DataType::Text ? WebSocket::FRAME_OP_TEXT : WebSocket::FRAME_OP_BINARY;
        std::size_t offset = 0;
        do {
            const std::size_t size = std::min(maxSendFrame, data.size() - offset);
            const bool last = offset + size == data.size();
            // Raw flags, or the library would turn a continuation frame without FIN (flags 0) into BINARY.
            const int flags = int{WebSocket::FRAME_OP_SETRAW} | opcode | (last ? int{WebSocket::FRAME_FLAG_FIN} : 0);
            socket->sendFrame(data.data() + offset, static_cast<int>(size), flags);
            offset += size;
            opcode = WebSocket::FRAME_OP_CONT;
        } while (offset < data.size());
        return;
    } catch (const Poco::TimeoutException&) {
    } catch (const Poco::Net::ConnectionResetException&) {
    } catch (const Poco::IOException& e) {
        // The library reports a send that ran into the send time-out as "Operation would block".
        if (e.code() == EAGAIN || e.code() == EWOULDBLOCK) {
            streamBroken = true;
            sendLock.unlock();
            close();
            return;
        }
        std::string bufferSize = "?";
        try {
            bufferSize = std::to_string(socket->getSendBufferSize());
        } catch (...) {
        }
        failure = std::string("Poco::IOException in WebSocketConnection::send - ") + e.what() + "\n" + e.displayText() +
                  "\nSendBufferSize: " + bufferSize + ", Data size:" + std::to_string(data.size());
    } catch (const Poco::Exception& e) {
        failure = std::string("Poco::Exception in WebSocketConnection::send - ") + e.what() + "\n" + e.displayText();
    } catch (const std::exception& e) {
        failure = std::string("std::exception in WebSocketConnection::send - ") + e.what();
    } catch (...) {
        failure = "Unknown exception in WebSocketConnection::send";
    }
    streamBroken = true;
    sendLock.unlock();
    if (!failure.empty()) {
        logLine(failure);
    }
    close();
}

void WebSocketConnection::close() { closeWithStatus(WebSocket::WS_NORMAL_CLOSE, false); }

void WebSocketConnection::closeWithStatus(std::uint16_t status, bool drainInput) {
    if (closing.exchange(true)) {
        return;
    }
    ScopeExit finished([this] {
        std::lock_guard lock(closedMutex);
        closed = true;
        closedChanged.notify_all();
    });
    {
        std::lock_guard sendLock(sendMutex);
        if (!socket) {
            return;  // never upgraded
        }
        if (!streamBroken) {
            try {
                socket->shutdown(status);
            } catch (...) {
            }
        }
    }
    if (drainInput) {
        discardInput();
    }
    {
        std::lock_guard sendLock(sendMutex);
        try {
            // Both directions: this also wakes the handler if it waits in a receive.
            socket->impl()->shutdown();
        } catch (...) {
        }
    }
    std::lock_guard handlerLock(handlerMutex);
    server.unregisterConnection(*this);
    try {
        encoder.onClientDisconnect(*this);
    } catch (...) {
    }
    std::lock_guard sendLock(sendMutex);
    socket.reset();
}

void WebSocketConnection::discardInput() {
    // Only the handler's own thread comes here, after its receive loop, so nothing else reads the socket.
    try {
        socket->impl()->shutdownSend();
        socket->impl()->setReceiveTimeout(Poco::Timespan(0, discardRoundMicroseconds));
    } catch (...) {
        return;
    }
    const int descriptor = socket->impl()->sockfd();
    char scratch[4096];
    std::size_t discarded = 0;
    for (int round = 0; round < discardRounds && discarded < discardLimit;) {
        const ssize_t received = ::recv(descriptor, scratch, sizeof scratch, 0);
        if (received == 0) {
            return;
        }
        if (received > 0) {
            discarded += static_cast<std::size_t>(received);
        }
        if (received < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return;
            }
            ++round;
        }
    }
}

void WebSocketConnection::waitUntilClosed() {
    std::unique_lock lock(closedMutex);
    closedChanged.wait(lock, [this] { return closed; });
}

bool WebSocketConnection::isLocal() const {
    std::string peer;
    {
        std::lock_guard sendLock(sendMutex);
        if (!socket) {
            return false;
        }
        peer = peerAddressText(*socket);
    }
    return !peer.empty() && isLocalAddress(peer);
}

}  // namespace Halvorn::SocketComms
