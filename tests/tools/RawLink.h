#pragma once

// A raw TCP client for tests of simulated receivers: bytes out, every byte received kept, waits that end as soon
// as their condition holds, and the NovAtel frames of what arrived, found by the engine's own framer.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/novatel/NBFMessage.h"
#include "codecs/novatel/NovAtelMessageManager.h"
#include "net/LoopbackSocket.h"

namespace ToolsTest {

// A guard against a hung peer only: every wait ends as soon as its condition holds.
constexpr std::chrono::seconds failsafe{10};

inline std::vector<Halvorn::NovAtel::NBFMessage> framesIn(std::string_view bytes) {
    std::vector<Halvorn::NovAtel::NBFMessage> frames;
    Halvorn::NovAtel::NovAtelMessageManager manager;
    manager.messageReceived.connect([&](const Halvorn::NovAtel::NBFMessage& message) { frames.push_back(message); });
    manager.onData(std::span(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()));
    return frames;
}

class RawLink {
public:
    // std::runtime_error "connect failed" when the connection is refused.
    RawLink(const std::string& address, std::uint16_t port)
        : fd(TrelmarTools::connectTo(address, port, {.noDelay = true})) {}
    ~RawLink() { ::close(fd); }
    RawLink(const RawLink&) = delete;
    RawLink& operator=(const RawLink&) = delete;

    void send(std::string_view text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

    // Reads until done(received) holds; false when the link ends or the failsafe passes first.
    bool readUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds timeout = failsafe) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done(input)) {
            if (ended || !readSome(deadline)) return done(input);
        }
        return true;
    }
    bool readUntilContains(std::string_view text) {
        return readUntil([&](const std::string& bytes) { return bytes.find(text) != std::string::npos; });
    }
    bool readFrames(std::size_t count) {
        return readUntil([&](const std::string& bytes) { return framesIn(bytes).size() >= count; });
    }
    // True when the peer ends the link (EOF or reset) before the failsafe passes.
    bool waitForEnd() {
        const auto deadline = std::chrono::steady_clock::now() + failsafe;
        while (!ended && readSome(deadline)) {
        }
        return ended;
    }
    // What arrived so far without waiting.
    const std::string& poll() {
        readSome(std::chrono::steady_clock::now());
        return input;
    }

    const std::string& received() const { return input; }
    void clear() { input.clear(); }
    bool hasEnded() const { return ended; }

private:
    bool readSome(std::chrono::steady_clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched{fd, POLLIN, 0};
        if (::poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) return false;
        char buffer[4096];
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count <= 0) {
            ended = true;
            return false;
        }
        input.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    int fd;
    std::string input;
    bool ended = false;
};

}  // namespace ToolsTest
