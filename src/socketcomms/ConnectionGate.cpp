#include "socketcomms/ConnectionGate.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace Halvorn::SocketComms {

namespace {

constexpr std::string_view busyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Answers a peer that no worker can take and ends its stream. What it has sent so far is read first, so that
// closing does not reset the connection before the answer is read. Never blocks.
void refuse(int descriptor) {
    std::array<char, 4096> scratch{};
    for (int round = 0; round < 16; ++round) {
        if (::recv(descriptor, scratch.data(), scratch.size(), MSG_DONTWAIT) <= 0) break;
    }
    ::send(descriptor, busyAnswer.data(), busyAnswer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(descriptor, SHUT_WR);
}

}  // namespace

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

ConnectionGate::Pending::Pending(const Poco::Net::StreamSocket& socket, std::chrono::steady_clock::time_point deadline)
    : descriptor(socket.impl()->sockfd()),
      watched(::fcntl(descriptor, F_DUPFD_CLOEXEC, 0)),
      deadline(deadline),
      socket(socket) {}

ConnectionGate::Pending::Pending(Pending&& other) noexcept
    : descriptor(other.descriptor),
      watched(std::exchange(other.watched, -1)),
      deadline(other.deadline),
      socket(other.socket) {}

ConnectionGate::Pending& ConnectionGate::Pending::operator=(Pending&& other) noexcept {
    if (this != &other) {
        if (watched >= 0) ::close(watched);
        descriptor = other.descriptor;
        watched = std::exchange(other.watched, -1);
        deadline = other.deadline;
        socket = other.socket;
    }
    return *this;
}

ConnectionGate::Pending::~Pending() {
    if (watched >= 0) ::close(watched);
}

ConnectionGate::ConnectionGate(const SocketServerSettings& settings) : settings(settings) {}

ConnectionGate::ConnectionGate(const SocketServerSettings& settings, std::size_t workers)
    : settings(settings), workerLimit(workers) {
    watcher = std::jthread([this](std::stop_token stop) { watchDeadlines(std::move(stop)); });
}

ConnectionGate::~ConnectionGate() { stop(); }

bool ConnectionGate::accept(const Poco::Net::StreamSocket& socket) {
    const int descriptor = socket.impl()->sockfd();
    enableKeepAlive(descriptor, settings);
    if (!workerLimit) {
        return true;
    }
    std::lock_guard lock(mutex);
    if (admitted >= *workerLimit) {
        ++refused;
        refuse(descriptor);
        return false;
    }
    ++admitted;
    pending.emplace_back(socket, std::chrono::steady_clock::now() + settings.upgradeDeadline);
    pendingAdded.notify_all();
    return true;
}

void ConnectionGate::upgraded(const Poco::Net::Socket& socket) {
    std::lock_guard lock(mutex);
    forget(socket);
}

void ConnectionGate::released(const Poco::Net::Socket& socket) {
    if (!workerLimit) {
        return;
    }
    std::lock_guard lock(mutex);
    forget(socket);
    if (admitted > 0) {
        --admitted;
    }
}

void ConnectionGate::stop() {
    if (watcher.joinable()) {
        watcher.request_stop();
        watcher.join();
    }
    std::lock_guard lock(mutex);
    pending.clear();
}

std::size_t ConnectionGate::refusedCount() const {
    std::lock_guard lock(mutex);
    return refused;
}

std::size_t ConnectionGate::lateCount() const {
    std::lock_guard lock(mutex);
    return late;
}

void ConnectionGate::forget(const Poco::Net::Socket& socket) {
    // The connection's own socket object is known even after the library closed its descriptor. An upgraded
    // peer comes as another object on the same, still open descriptor, whose number is then this peer's alone.
    const int descriptor = socket.impl()->sockfd();
    std::erase_if(pending, [&](const Pending& entry) {
        return entry.socket.impl() == socket.impl() || (descriptor >= 0 && entry.descriptor == descriptor);
    });
}

void ConnectionGate::watchDeadlines(std::stop_token stop) {
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(pending, [&](const Pending& entry) {
            if (entry.deadline > now) return false;
            // Ends the worker's wait for the rest of the request; the library then ends the connection.
            if (entry.watched >= 0) ::shutdown(entry.watched, SHUT_RDWR);
            ++late;
            return true;
        });
        if (pending.empty()) {
            pendingAdded.wait(lock, stop, [&] { return !pending.empty(); });
        } else {
            // Later peers always have later deadlines, so the earliest one now is the next to pass.
            const auto earliest = std::ranges::min_element(pending, {}, &Pending::deadline)->deadline;
            pendingAdded.wait_until(lock, stop, earliest, [] { return false; });
        }
    }
}

}  // namespace Halvorn::SocketComms
