/*
 * Keeps one listening TCP socket and at most one client connection, both served by a thread that
 * waits in poll, while other threads send, close or listen anew. A method that changes the sockets
 * does so under the mutex and then writes to an eventfd, which ends the poll so that the thread
 * builds its set afresh. Received bytes are gathered under the mutex and handed to the callback
 * after its release, so a callback can itself send or close.
 */
#include "fake-kr3/SingleClientPort.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "net/LoopbackSocket.h"

namespace Halvorn::TestPeers {

namespace {

// A client that stops reading must not hold the port up for ever.
constexpr timeval sendTimeout{2, 0};

}  // namespace

// The thread starts last, once the eventfd it polls exists. No client is served until listen() is
// called.
SingleClientPort::SingleClientPort(std::string name, std::uint16_t port, Callbacks callbacks)
    : portName(std::move(name)), tcpPort(port), callbacks(std::move(callbacks)) {
    wakeDescriptor = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeDescriptor < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    thread = std::thread(&SingleClientPort::loop, this);
}

// The flag is set under the lock but the join is made without it, because the loop needs the lock
// to see the flag. A callback must not destroy the port: the thread cannot join itself.
SingleClientPort::~SingleClientPort() {
    {
        std::lock_guard lock(mutex);
        stopping = true;
    }
    wake();
    thread.join();
    std::lock_guard lock(mutex);
    closeClientLocked();
    closeListenerLocked();
    ::close(wakeDescriptor);
}

// Adds 1 to the eventfd's counter. Wakes can pile up: three before the thread looks leave 3, and
// one read clears them.
void SingleClientPort::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeDescriptor, &one, sizeof one);
}

void SingleClientPort::listen(const std::string& address) {
    // Opened before the old sockets are closed: if this throws, the present listener and client
    // stay as they were.
    const int descriptor = TrelmarTools::listenOn(address, tcpPort, 8);
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    {
        std::lock_guard lock(mutex);
        closeClientLocked();
        closeListenerLocked();
        listener = descriptor;
    }
    wake();
}

void SingleClientPort::stopListening() {
    {
        std::lock_guard lock(mutex);
        // The listener first: a client that reads EOF finds the port refusing connections.
        closeListenerLocked();
        closeClientLocked();
    }
    wake();
}

void SingleClientPort::closeClient() {
    {
        std::lock_guard lock(mutex);
        closeClientLocked();
    }
    wake();
}

// The caller holds the mutex. -1 stands for no socket, so a second call does nothing.
void SingleClientPort::closeListenerLocked() {
    if (listener < 0) return;
    // The port's own thread may hold the socket in poll, which keeps it listening after a close alone.
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    listener = -1;
}

void SingleClientPort::closeClientLocked() {
    if (client < 0) return;
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
    client = -1;
}

// The mutex is held until the last byte is written, so messages from two threads do not mix and
// the socket cannot be closed midway.
bool SingleClientPort::send(std::span<const std::byte> bytes) {
    std::lock_guard lock(mutex);
    if (client < 0) return false;
    const auto* data = reinterpret_cast<const char*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::send(client, data, left, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR) continue;
        // A client that takes nothing until the send timeout ends up here too, and is dropped.
        // Part of the bytes may have gone out by then.
        if (written <= 0) {
            closeClientLocked();
            wake();
            return false;
        }
        // The kernel may take only a part: of 10000 bytes with 4096 written, 5904 are left for the
        // next turn.
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

bool SingleClientPort::send(std::string_view text) {
    return send(std::span(reinterpret_cast<const std::byte*>(text.data()), text.size()));
}

bool SingleClientPort::isListening() const {
    std::lock_guard lock(mutex);
    return listener >= 0;
}

bool SingleClientPort::hasClient() const {
    std::lock_guard lock(mutex);
    return client >= 0;
}

std::size_t SingleClientPort::clientsServed() const {
    std::lock_guard lock(mutex);
    return served;
}

std::size_t SingleClientPort::clientsTurnedAway() const {
    std::lock_guard lock(mutex);
    return turnedAway;
}

void SingleClientPort::loop() {
    std::vector<pollfd> watched;
    for (;;) {
        int polledListener = -1;
        int polledClient = -1;
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            polledListener = listener;
            polledClient = client;
        }
        watched.assign({pollfd{wakeDescriptor, POLLIN, 0}});
        // The client first: a client that left and came back at once is served, not turned away.
        if (polledClient >= 0) watched.push_back(pollfd{polledClient, POLLIN, 0});
        if (polledListener >= 0) watched.push_back(pollfd{polledListener, POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) return;

        std::uint64_t drained = 0;
        // Sets the counter back to zero, or the next poll would return at once. When a socket
        // ended the poll instead, the non-blocking read just fails.
        [[maybe_unused]] auto read = ::read(wakeDescriptor, &drained, sizeof drained);
        bool connected = false;
        std::string received;
        {
            std::lock_guard lock(mutex);
            if (stopping) return;
            // Descriptors may have been closed or replaced meanwhile: act only on the current ones, and only
            // with calls that cannot block.
            for (const auto& entry : watched) {
                if (entry.revents == 0) continue;
                if (entry.fd == listener && listener >= 0) {
                    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                    if (accepted < 0) continue;
                    if (client >= 0) {
                        ::close(accepted);
                        ++turnedAway;
                        continue;
                    }
                    ::setsockopt(accepted, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
                    // A reply and the log after it go out at once, as a receiver writes them.
                    const int one = 1;
                    ::setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    client = accepted;
                    ++served;
                    connected = true;
                } else if (entry.fd == client && client >= 0 && entry.fd == polledClient) {
                    char buffer[4096];
                    // One read a pass: 5000 waiting bytes can reach the callback as 4096 and then
                    // 904, so a line may be split between calls.
                    const ssize_t count = ::recv(client, buffer, sizeof buffer, MSG_DONTWAIT);
                    if (count > 0) {
                        received.assign(buffer, static_cast<std::size_t>(count));
                    } else if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                        closeClientLocked();
                    }
                }
            }
        }
        if (connected && callbacks.connected) callbacks.connected();
        if (!received.empty() && callbacks.received) callbacks.received(received);
    }
}

}  // namespace Halvorn::TestPeers
