#pragma once

// Helpers for tests of the outgoing links: a manager that records every byte it is given, a raw loopback
// listener that can be closed and opened again, and a condition wait.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "../../tools/net/LoopbackSocket.h"
#include "socketcomms/MessageManager.h"

namespace Halvorn::SocketComms::Testing {

using namespace std::chrono_literals;

// Long enough never to fail a sound run on a loaded machine.
constexpr auto clientPatience = 20s;

// Records received bytes, counts framing resets, queues outbound text.
class RecordingManager : public MessageManager<std::string, std::string> {
public:
    void onData(std::span<const std::byte> bytes) override {
        {
            std::lock_guard lock(mutex);
            received.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            ++chunks;
        }
        changed.notify_all();
    }
    void resetFraming() override {
        std::lock_guard lock(mutex);
        ++resets;
    }
    std::string text() {
        std::lock_guard lock(mutex);
        return received;
    }
    int resetCount() {
        std::lock_guard lock(mutex);
        return resets;
    }
    template <typename Predicate>
    bool waitFor(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, clientPatience, [&] { return predicate(received); });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::string received;
    int chunks = 0;
    int resets = 0;
};

// Counts events and waits for a count.
class EventCounter {
public:
    void operator()() {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        changed.notify_all();
    }
    int value() {
        std::lock_guard lock(mutex);
        return count;
    }
    bool waitFor(int atLeast, std::chrono::milliseconds timeout = clientPatience) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return count >= atLeast; });
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
};

// A listening socket on one loopback address; accept() takes the next connection.
class LoopbackListener {
public:
    LoopbackListener(const std::string& address, std::uint16_t port, int backlog = 16)
        : fd(TrelmarTools::listenOn(address, port, backlog)) {}
    ~LoopbackListener() { ::close(fd); }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    // A connected socket, or -1 after the timeout.
    int accept(std::chrono::milliseconds timeout = clientPatience) const {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return -1;
        return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd = -1;
};

// Reads from a connected socket until the text holds `wanted` bytes or the peer closes; "" on timeout.
inline std::string readSome(int fd, std::size_t wanted, std::chrono::milliseconds timeout = clientPatience) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text.size() < wanted) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[4096];
        ssize_t count = ::recv(fd, buffer, std::min(sizeof buffer, wanted - text.size()), 0);
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

inline void writeText(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

}  // namespace Halvorn::SocketComms::Testing
