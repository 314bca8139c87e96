/*
 * Speaks the server end of a WebSocket connection over a socket that is already upgraded. Every
 * send ends in sendRaw under sendMutex, which also guards the closed flag, while receive parses
 * frames out of one input buffer and has fill top it up until a whole frame is there. That buffer
 * has no lock, so only one thread at a time may receive.
 */
#include "http-server/WebSocketPeer.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "socketcomms/WebSocketFraming.h"

namespace Halvorn::TestPeers {

namespace Framing = Halvorn::SocketComms::WebSocketFraming;

WebSocketPeer::WebSocketPeer(int fd, std::string leftover) : fd(fd), input(std::move(leftover)) {}

void WebSocketPeer::sendRaw(std::string_view bytes) {
    // Held for the whole loop, so that a frame the socket takes in several parts is not mixed with
    // one sent from another thread.
    std::lock_guard lock(sendMutex);
    while (!bytes.empty() && !closed) {
        ssize_t count = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

void WebSocketPeer::sendFrame(std::uint8_t firstByte, std::string_view payload) {
    auto frame = Framing::encodeFrame(firstByte, payload, std::nullopt);
    sendRaw(std::string_view(reinterpret_cast<const char*>(frame.data()), frame.size()));
}

void WebSocketPeer::sendClose(std::uint16_t status) {
    // High byte first: 1002 is 0x03EA and goes out as 03 EA.
    std::string payload{static_cast<char>(status >> 8), static_cast<char>(status & 0xFF)};
    sendFrame(0x88, payload);
}

bool WebSocketPeer::isClosed() const {
    std::lock_guard lock(sendMutex);
    return closed;
}

void WebSocketPeer::cut() {
    std::lock_guard lock(sendMutex);
    // The shutdown wakes a receive that waits in poll; the descriptor itself stays open here.
    if (!closed) ::shutdown(fd, SHUT_RDWR);
    closed = true;
}

bool WebSocketPeer::fill(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A deadline already past still polls once, so bytes that have arrived are read even with a
    // timeout of 0.
    if (left.count() < 0) left = std::chrono::milliseconds(0);
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[16384];
    ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count <= 0) {
        std::lock_guard lock(sendMutex);
        closed = true;
        return false;
    }
    input.append(buffer, static_cast<std::size_t>(count));
    return true;
}

std::optional<WebSocketPeer::Frame> WebSocketPeer::receive(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (isClosed()) return std::nullopt;
        auto bytes = std::as_bytes(std::span(input.data(), input.size()));
        auto header = Framing::parseHeader(bytes);
        // A masked frame with the payload "Hi" needs 6 + 2 bytes; with 7 buffered the loop goes on
        // to fill.
        if (header && input.size() >= header->headerLength + header->payloadLength) {
            if (!header->masked) {
                sendClose(1002);
                cut();
                return std::nullopt;
            }
            Frame frame;
            frame.firstByte = header->firstByte;
            frame.payload = input.substr(header->headerLength, header->payloadLength);
            Framing::applyMask(std::as_writable_bytes(std::span(frame.payload.data(), frame.payload.size())),
                               header->mask);
            input.erase(0, header->headerLength + header->payloadLength);
            return frame;
        }
        if (!fill(deadline)) return std::nullopt;
    }
}

}  // namespace Halvorn::TestPeers
