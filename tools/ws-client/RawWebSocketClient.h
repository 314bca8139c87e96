#pragma once

// A WebSocket client on a plain socket, for looking at single frames and for sending frames a well-behaved
// client library would refuse to send. Header-only; used by tests and benchmarks.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "../net/LoopbackSocket.h"

namespace TrelmarTools {

struct RawFrame {
    bool fin = false;
    int opcode = 0;
    std::string payload;
};

class RawWebSocketClient {
public:
    // Connects to 127.0.0.1:port. A receive buffer size above 0 is set before the connect (a small one makes
    // a client that stops reading fill up quickly).
    explicit RawWebSocketClient(std::uint16_t port, int receiveBufferSize = 0, int timeoutSeconds = 10) {
        descriptor = connectLoopback(port, {receiveBufferSize, timeoutSeconds, true});
    }
    // Takes over a descriptor connected elsewhere (another address, another network namespace).
    struct Adopt {};
    RawWebSocketClient(Adopt, int connected) : descriptor(connected) {}
    RawWebSocketClient(const RawWebSocketClient&) = delete;
    RawWebSocketClient& operator=(const RawWebSocketClient&) = delete;
    ~RawWebSocketClient() { ::close(descriptor); }

    int fd() const { return descriptor; }

    // From now on every read ends, as one that timed out, once the moment has passed (nothing: no end but the
    // socket's own receive timeout).
    void readUntil(std::optional<std::chrono::steady_clock::time_point> moment) { deadline = moment; }

    // Sends the upgrade request and reads the answer's head; returns the status line.
    std::string handshake() {
        sendRaw(handshakeRequest());
        return readHead();
    }

    static std::string handshakeRequest() {
        return "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    }

    // Reads up to the blank line that ends an HTTP head; returns the first line.
    std::string readHead() {
        while (buffered.find("\r\n\r\n") == std::string::npos) {
            if (!fill()) throw std::runtime_error("connection ended in the HTTP head");
        }
        const std::size_t end = buffered.find("\r\n\r\n");
        std::string head = buffered.substr(0, end);
        buffered.erase(0, end + 4);
        return head.substr(0, head.find("\r\n"));
    }

    // Exactly `size` bytes (an HTTP body), or fewer when the stream ended.
    std::string readBytes(std::size_t size) {
        need(size);
        std::string bytes = buffered.substr(0, size);
        buffered.erase(0, bytes.size());
        return bytes;
    }

    void sendRaw(std::string_view bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(descriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send failed");
            sent += static_cast<std::size_t>(n);
        }
    }

    // One client frame, masked as a client must.
    void sendFrame(int opcode, std::string_view payload, bool fin = true) {
        std::string frame;
        frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
        const std::size_t size = payload.size();
        if (size < 126) {
            frame += static_cast<char>(0x80 | size);
        } else if (size < 65536) {
            frame += static_cast<char>(0x80 | 126);
            frame += static_cast<char>(size >> 8);
            frame += static_cast<char>(size & 0xFF);
        } else {
            frame += static_cast<char>(0x80 | 127);
            for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xFF);
        }
        const char mask[4] = {0x12, 0x34, 0x56, 0x78};
        frame.append(mask, 4);
        for (std::size_t i = 0; i < size; ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
        sendRaw(frame);
    }

    // The next frame from the server, or nothing when the stream ended (or the receive timed out).
    std::optional<RawFrame> readFrame() {
        if (!need(2)) return std::nullopt;
        RawFrame frame;
        const auto byte0 = static_cast<unsigned char>(buffered[0]);
        const auto byte1 = static_cast<unsigned char>(buffered[1]);
        frame.fin = (byte0 & 0x80) != 0;
        frame.opcode = byte0 & 0x0F;
        if (byte1 & 0x80) throw std::runtime_error("server frame is masked");
        std::size_t headerSize = 2;
        std::uint64_t size = byte1 & 0x7F;
        if (size == 126) {
            headerSize = 4;
            if (!need(headerSize)) return std::nullopt;
            size =
                (std::uint64_t{static_cast<unsigned char>(buffered[2])} << 8) | static_cast<unsigned char>(buffered[3]);
        } else if (size == 127) {
            headerSize = 10;
            if (!need(headerSize)) return std::nullopt;
            size = 0;
            for (int i = 2; i < 10; ++i) size = (size << 8) | static_cast<unsigned char>(buffered[i]);
        }
        if (!need(headerSize + size)) return std::nullopt;
        frame.payload = buffered.substr(headerSize, size);
        buffered.erase(0, headerSize + size);
        return frame;
    }

    // Whether the server ended the TCP stream (reads until end of stream, discarding frames).
    bool readsToEnd() {
        for (;;) {
            buffered.clear();
            char chunk[4096];
            const ssize_t n = ::recv(descriptor, chunk, sizeof chunk, 0);
            if (n == 0) return true;
            if (n < 0) return errno == ECONNRESET;
        }
    }

private:
    bool fill() {
        char chunk[65536];
        for (;;) {
            if (deadline) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
                pollfd readable{descriptor, POLLIN, 0};
                const int ready = left.count() > 0 ? ::poll(&readable, 1, static_cast<int>(left.count())) : 0;
                if (ready < 0 && errno == EINTR) continue;
                if (ready <= 0) return false;
            }
            const ssize_t n = ::recv(descriptor, chunk, sizeof chunk, 0);
            if (n > 0) {
                buffered.append(chunk, static_cast<std::size_t>(n));
                return true;
            }
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
    }
    bool need(std::size_t size) {
        while (buffered.size() < size) {
            if (!fill()) return false;
        }
        return true;
    }

    int descriptor = -1;
    std::string buffered;
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

}  // namespace TrelmarTools
