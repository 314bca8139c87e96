#pragma once

// The server side of one WebSocket link, for tests: raw frames of any shape out, client frames in (a client
// frame without a mask is refused as a real server refuses it: close 1002). Safe to send from any thread.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace Halvorn::TestPeers {

class WebSocketPeer {
public:
    struct Frame {
        std::uint8_t firstByte = 0;
        std::string payload;
        std::uint8_t opcode() const { return firstByte & 0x0F; }
    };

    // fd: the connected socket after the 101 answer; leftover: bytes already read past the upgrade request.
    WebSocketPeer(int fd, std::string leftover);

    void sendFrame(std::uint8_t firstByte, std::string_view payload);
    void sendText(std::string_view payload) { sendFrame(0x81, payload); }
    // Bytes straight onto the socket (half frames, garbage).
    void sendRaw(std::string_view bytes);
    void sendClose(std::uint16_t status);

    // The next client frame; empty on timeout, on a closed link or after a protocol error.
    std::optional<Frame> receive(std::chrono::milliseconds timeout);
    bool isClosed() const;
    // Ends the TCP connection at once, without a close frame.
    void cut();

private:
    bool fill(std::chrono::steady_clock::time_point deadline);

    int fd;
    std::string input;
    mutable std::mutex sendMutex;
    bool closed = false;
};

}  // namespace Halvorn::TestPeers
