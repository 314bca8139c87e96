#include "socketcomms/ConnectionGate.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "socketcomms/CloseOnExecSockets.h"
#include "socketcomms/KeepAliveFilter.h"
#include "socketcomms/SocketCommsTrace.h"

namespace Halvorn::SocketComms {

namespace {

constexpr std::string_view busyAnswer =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// A request head that has not ended within this many bytes goes to a worker as it is, and the library's own
// limits decide about it. An upgrade request takes a few hundred bytes.
constexpr std::size_t requestHeadLimit = 16 * 1024;
// Peers accepted in one go before the pending ones are read again.
constexpr int acceptBatch = 64;
// How long accepting pauses when the process has no descriptor left and no pending peer to close for one.
constexpr auto acceptingPause = std::chrono::milliseconds(100);
// Descriptors that pending peers leave to the rest of the process (its files, databases, serial ports and
// clients), however many of them come.
constexpr rlim_t descriptorReserve = 64;

// Whether a descriptor just opened is one of the process's last `descriptorReserve`. The system gives the
// lowest free number, so every number below it is taken.
bool withinReserve(int descriptor) {
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
           static_cast<rlim_t>(descriptor) + descriptorReserve >= limit.rlim_cur;
}

// Reads what the peer has sent so far, without waiting, so that closing does not reset the connection.
void discardInput(int descriptor) {
    std::array<char, 4096> scratch{};
    for (int round = 0; round < 16; ++round) {
        if (::recv(descriptor, scratch.data(), scratch.size(), MSG_DONTWAIT) <= 0) break;
    }
}

// Ends the stream of a peer that gets no answer: what it sent is read first, so that it sees the end of the
// stream rather than a reset.
void closePeer(int descriptor) {
    discardInput(descriptor);
    ::close(descriptor);
}

// Answers a peer that no worker can take and ends its stream (the descriptor stays open). Never blocks.
void refuse(int descriptor) {
    discardInput(descriptor);
    ::send(descriptor, busyAnswer.data(), busyAnswer.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(descriptor, SHUT_WR);
}

// Whether the bytes hold a whole request head: something other than white space (the library skips white
// space before the request line), then an empty line, its line ends CR LF or a bare LF as the library takes
// them. A head it takes for whole too early merely holds its worker until the deadline, like any request that
// is no upgrade.
bool holdsRequestHead(std::string_view received) {
    const std::size_t start = received.find_first_not_of(" \t\r\n\f\v");
    if (start == std::string_view::npos) {
        return false;
    }
    const std::string_view rest = received.substr(start);
    return rest.find("\n\n") != std::string_view::npos || rest.find("\n\r\n") != std::string_view::npos;
}

void watch(int poller, int descriptor, std::uint32_t events) {
    epoll_event interest{};
    interest.events = events;
    interest.data.fd = descriptor;
    if (::epoll_ctl(poller, EPOLL_CTL_ADD, descriptor, &interest) != 0) {
        throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    }
}

}  // namespace

ConnectionGate::OnWorker::OnWorker(const Poco::Net::StreamSocket& socket, int watched, Clock::time_point deadline)
    : descriptor(socket.impl()->sockfd()), watched(watched), deadline(deadline), socket(socket) {}

ConnectionGate::OnWorker::OnWorker(OnWorker&& other) noexcept
    : descriptor(other.descriptor),
      watched(std::exchange(other.watched, -1)),
      deadline(other.deadline),
      socket(other.socket) {}

ConnectionGate::OnWorker& ConnectionGate::OnWorker::operator=(OnWorker&& other) noexcept {
    if (this != &other) {
        if (watched >= 0) ::close(watched);
        descriptor = other.descriptor;
        watched = std::exchange(other.watched, -1);
        deadline = other.deadline;
        socket = other.socket;
    }
    return *this;
}

ConnectionGate::OnWorker::~OnWorker() {
    if (watched >= 0) ::close(watched);
}

ConnectionGate::ConnectionGate(const SocketServerSettings& settings, std::size_t workers)
    : settings(settings),
      workerLimit(workers),
      pending({settings.maxPendingPerSource, settings.maxPendingPeers, settings.pendingGrace, settings.upgradeDeadline}),
      peeked(requestHeadLimit) {}

ConnectionGate::~ConnectionGate() { stop(); }

void ConnectionGate::start(const Poco::Net::ServerSocket& socket, HandOver handOverPeer) {
    if (thread.joinable()) {
        return;
    }
    listening = socket;
    listening.setBlocking(false);
    handOver = std::move(handOverPeer);
    poller = ::epoll_create1(EPOLL_CLOEXEC);
    wakeUp = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (poller < 0 || wakeUp < 0) {
        throw std::system_error(errno, std::generic_category(), "WebSocket server gate");
    }
    watch(poller, wakeUp, EPOLLIN);
    watch(poller, listening.impl()->sockfd(), EPOLLIN);
    thread = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

void ConnectionGate::upgraded(const Poco::Net::Socket& socket) {
    std::lock_guard lock(mutex);
    forget(socket);
}

void ConnectionGate::released(const Poco::Net::Socket& socket) {
    std::lock_guard lock(mutex);
    forget(socket);
    if (admitted > 0) {
        --admitted;
    }
}

void ConnectionGate::stop() {
    if (thread.joinable()) {
        thread.request_stop();
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wakeUp, &one, sizeof one);
        thread.join();
    }
    // The thread has ended: what it owned is this caller's now.
    for (const int descriptor : pending.removeAll()) closePeer(descriptor);
    for (int* descriptor : {&poller, &wakeUp}) {
        if (*descriptor >= 0) ::close(std::exchange(*descriptor, -1));
    }
    if (listening.impl()->initialized()) {
        listening.close();
    }
    handOver = nullptr;
    std::lock_guard lock(mutex);
    onWorkers.clear();
}

std::size_t ConnectionGate::refusedCount() const {
    std::lock_guard lock(mutex);
    return refused;
}

std::size_t ConnectionGate::lateCount() const {
    std::lock_guard lock(mutex);
    return late;
}

void ConnectionGate::run(std::stop_token stop) {
    std::array<epoll_event, 64> events{};
    while (!stop.stop_requested()) {
        try {
            int timeout = -1;
            if (const std::optional<Clock::time_point> wake = nextWake()) {
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(*wake - Clock::now());
                timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
            }
            const int count = ::epoll_wait(poller, events.data(), static_cast<int>(events.size()), timeout);
            for (int i = 0; i < count && !stop.stop_requested(); ++i) {
                const int descriptor = events[i].data.fd;
                if (descriptor == listening.impl()->sockfd()) {
                    acceptPeers();
                } else if (descriptor != wakeUp) {
                    examine(descriptor, events[i].events);
                }
            }
            const Clock::time_point now = Clock::now();
            closeLate(now);
            if (acceptingPausedUntil && *acceptingPausedUntil <= now) {
                pauseAccepting(false);
            }
        } catch (const std::exception& e) {
            traceSocketComms(std::string("WebSocket server gate: ") + e.what());
        } catch (...) {
            traceSocketComms("WebSocket server gate: unknown exception");
        }
    }
}

void ConnectionGate::acceptPeers() {
    for (int round = 0; round < acceptBatch; ++round) {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        const int descriptor = ::accept4(listening.impl()->sockfd(), reinterpret_cast<sockaddr*>(&address), &size,
                                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) {
                continue;
            }
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors: a pending peer makes room, or, with none, accepting rests a moment instead
                // of spinning on a listening socket that stays readable.
                if (closeOnePendingForRoom()) {
                    continue;
                }
                pauseAccepting(true);
            }
            return;
        }
        enableKeepAlive(descriptor, settings);
        const int on = 1;
        ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        try {
            // Edge-triggered: each arrival of bytes is reported once, and `examine` only peeks, so a peer
            // whose request is still incomplete is not reported again until more of it arrives.
            watch(poller, descriptor, EPOLLIN | EPOLLRDHUP | EPOLLET);
        } catch (const std::system_error&) {
            ::close(descriptor);
            continue;
        }
        // The newcomer is not pending yet, so it is never the one that goes.
        if (withinReserve(descriptor)) {
            closeOnePendingForRoom();
        }
        for (const int crowdedOut : pending.add(descriptor, address.sin_addr.s_addr, Clock::now())) {
            closePeer(crowdedOut);
        }
    }
}

void ConnectionGate::examine(int descriptor, std::uint32_t events) {
    // An event that was reported before its peer went (the same round may even have given its number to a
    // newly accepted peer, which then is merely looked at early).
    if (!pending.holds(descriptor)) {
        return;
    }
    // The bytes stay in the socket, for the library to read once a worker has the peer.
    const ssize_t received = ::recv(descriptor, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        return;
    }
    if (received <= 0) {
        // Left (or failed) before sending a request.
        pending.remove(descriptor);
        closePeer(descriptor);
        return;
    }
    const auto size = static_cast<std::size_t>(received);
    // A peer that has half-closed sends nothing more: what it sent is all the library will get.
    const bool ended = (events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
    if (!ended && size < peeked.size() && !holdsRequestHead(std::string_view(peeked.data(), size))) {
        return;
    }
    const std::optional<PendingPeers::Peer> peer = pending.remove(descriptor);
    ::epoll_ctl(poller, EPOLL_CTL_DEL, descriptor, nullptr);
    admit(descriptor, peer->deadline);
}

void ConnectionGate::admit(int descriptor, Clock::time_point deadline) {
    // Blocking again, as the library's connection expects it. The socket object owns the descriptor from here;
    // the library's own kind would open a descriptor without close-on-exec for each wait of the worker.
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    std::optional<Poco::Net::StreamSocket> socket(std::in_place, adoptCloseOnExecStreamSocket(descriptor));
    {
        std::lock_guard lock(mutex);
        if (admitted >= workerLimit) {
            ++refused;
            refuse(descriptor);
            return;
        }
        ++admitted;
    }
    // Nothing can release the peer before it is handed over.
    const int watched = descriptorToWatch(descriptor);
    {
        std::lock_guard lock(mutex);
        onWorkers.emplace_back(*socket, watched, deadline);
    }
    bool taken = false;
    try {
        taken = handOver(*socket);
    } catch (...) {
        // Never reached a worker: the socket object closes the peer as it goes.
        released(*socket);
        throw;
    }
    if (!taken) {
        // The worker limit had room, but no thread is free yet to serve it.
        released(*socket);
        std::lock_guard lock(mutex);
        ++refused;
        refuse(descriptor);
        socket.reset();
        return;
    }
    // The worker may be done with the peer already, which leaves the gate's copy the last one: it goes under the
    // mutex, which the worker's release took after its last look at the socket. The library's reference count orders
    // the two as well, but the library is built without ThreadSanitizer, which would take the free for a race.
    std::lock_guard lock(mutex);
    socket.reset();
}

int ConnectionGate::descriptorToWatch(int descriptor) {
    int watched = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (watched < 0 && (errno == EMFILE || errno == ENFILE)) {
        // Out of descriptors: a pending peer makes room, as for an accept.
        if (closeOnePendingForRoom()) {
            watched = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
        }
    }
    return watched;
}

bool ConnectionGate::closeOnePendingForRoom() {
    // The same peer that an arrival beyond the bound in all would crowd out: PendingPeers keeps that rule.
    const std::optional<PendingPeers::Peer> crowdedOut = pending.makeRoom();
    if (!crowdedOut) {
        return false;
    }
    closePeer(crowdedOut->descriptor);
    return true;
}

void ConnectionGate::closeLate(Clock::time_point now) {
    const std::vector<int> expired = pending.expire(now);
    std::lock_guard lock(mutex);
    // Counted before the peers see their end.
    late += expired.size();
    for (const int descriptor : expired) closePeer(descriptor);
    std::erase_if(onWorkers, [&](const OnWorker& entry) {
        if (entry.deadline > now) return false;
        // Ends the worker's wait for the next request; the library then ends the connection.
        if (entry.watched >= 0) ::shutdown(entry.watched, SHUT_RDWR);
        ++late;
        return true;
    });
}

std::optional<ConnectionGate::Clock::time_point> ConnectionGate::nextWake() {
    std::optional<Clock::time_point> wake = pending.nextDeadline();
    const auto earlier = [&](Clock::time_point candidate) {
        if (!wake || candidate < *wake) wake = candidate;
    };
    if (acceptingPausedUntil) earlier(*acceptingPausedUntil);
    std::lock_guard lock(mutex);
    for (const OnWorker& entry : onWorkers) earlier(entry.deadline);
    return wake;
}

void ConnectionGate::pauseAccepting(bool paused) {
    epoll_event interest{};
    interest.events = paused ? 0U : static_cast<std::uint32_t>(EPOLLIN);
    interest.data.fd = listening.impl()->sockfd();
    ::epoll_ctl(poller, EPOLL_CTL_MOD, interest.data.fd, &interest);
    if (paused) {
        acceptingPausedUntil = Clock::now() + acceptingPause;
    } else {
        acceptingPausedUntil.reset();
    }
}

void ConnectionGate::forget(const Poco::Net::Socket& socket) {
    // The connection's own socket object is known even after the library closed its descriptor. An upgraded
    // peer comes as another object on the same, still open descriptor, whose number is then this peer's alone.
    const int descriptor = socket.impl()->sockfd();
    std::erase_if(onWorkers, [&](const OnWorker& entry) {
        return entry.socket.impl() == socket.impl() || (descriptor >= 0 && entry.descriptor == descriptor);
    });
}

}  // namespace Halvorn::SocketComms
