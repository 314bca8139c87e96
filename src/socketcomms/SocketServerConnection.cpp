#include "socketcomms/SocketServerConnection.h"

#include <Poco/Net/NetException.h>
#include <Poco/Timespan.h>

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <exception>

#include "socketcomms/SocketCommsTrace.h"
#include "socketcomms/SocketServer.h"

namespace Halvorn::SocketComms {

SocketServerConnection::SocketServerConnection(const Poco::Net::StreamSocket& socket, IEncoder& encoder,
                                               SocketServer& server)
    : TCPServerConnection(socket), encoder(encoder), server(server) {}

SocketServerConnection::~SocketServerConnection() {
    close();
    waitUntilClosed();
    server.connectionEnded(*this);
}

void SocketServerConnection::run() {
    Poco::Net::StreamSocket reader;
    {
        std::lock_guard lock(mutex);
        socket = TCPServerConnection::socket();
        socket->setSendTimeout(Poco::Timespan(server.getSettings().tcpSendTimeout.count()));
        reader = *socket;
    }
    // An exception of the encoder here ends the connection; the destructor closes it.
    encoder.onClientConnect(*this);
    {
        std::lock_guard lock(mutex);
        if (closeStarted) {
            return;  // the encoder refused the client
        }
    }
    if (!server.registerConnection(*this)) {
        close();  // the server is being destroyed
        return;
    }
    {
        // A close that ran between the check above and the registration has unregistered too early.
        std::lock_guard lock(mutex);
        if (closeStarted) {
            server.unregisterConnection(*this);
            return;
        }
    }

    // The reads need no lock: `close` only shuts the socket down, which ends a wait at once, and `reader`
    // keeps the descriptor open until this loop is done with it. Sends therefore never wait for a read.
    const Poco::Timespan pollInterval(std::chrono::microseconds(server.getSettings().tcpPollInterval).count());
    std::array<char, readSize> buffer{};
    try {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (!socket) {
                    return;
                }
            }
            if (!reader.poll(pollInterval, Poco::Net::Socket::SELECT_READ)) {
                continue;
            }
            const int received = reader.receiveBytes(buffer.data(), static_cast<int>(buffer.size()));
            if (received <= 0) {
                return;
            }
            encoder.onClientReceived(std::string_view(buffer.data(), static_cast<std::size_t>(received)), *this);
        }
    } catch (...) {
        // A receive error or a failing encoder ends the connection quietly.
    }
}

SocketServerConnection::Outcome SocketServerConnection::sendSome(std::string_view data, std::size_t& sent) {
    sent = 0;
    const int descriptor = socket->impl()->sockfd();
    while (sent < data.size()) {
        const ssize_t n = ::send(descriptor, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Outcome::TimedOut;
        }
        if (n < 0 && errno == ECONNRESET) {
            return Outcome::Reset;
        }
        return Outcome::Failed;
    }
    return Outcome::Completed;
}

void SocketServerConnection::send(std::string_view data, DataType) {
    std::unique_lock lock(mutex);
    if (!socket || data.empty()) {
        return;
    }
    bool completedMessage = false;
    Outcome outcome = Outcome::Completed;
    std::size_t sent = 0;
    if (!pendingTail.empty()) {
        outcome = sendSome(pendingTail, sent);
        pendingTail.erase(0, sent);
        completedMessage = outcome == Outcome::Completed;
    }
    // While an earlier message is still unfinished this one is dropped: starting it would tear that one.
    if (outcome == Outcome::Completed) {
        outcome = sendSome(data, sent);
        if (outcome == Outcome::Completed) {
            completedMessage = true;
        } else if (outcome == Outcome::TimedOut && sent > 0) {
            pendingTail.assign(data.substr(sent));
        }
    }

    switch (outcome) {
        case Outcome::Completed:
            stallStart.reset();
            return;
        case Outcome::TimedOut:
            if (completedMessage) {
                stallStart.reset();
                return;
            }
            if (!stalledTooLong()) {
                return;
            }
            break;
        case Outcome::Reset:
            // The peer is gone; the read loop notices and ends the connection.
            return;
        case Outcome::Failed:
            break;
    }
    lock.unlock();
    close();
}

bool SocketServerConnection::stalledTooLong() {
    if (!stallStart) {
        stallStart.emplace();
        stallStart->start();
        return false;
    }
    return stallStart->elapsed() >= server.getSettings().tcpStallLimit;
}

void SocketServerConnection::close() {
    {
        std::lock_guard lock(mutex);
        if (!socket || closeStarted) {
            return;
        }
        closeStarted = true;
    }
    server.unregisterConnection(*this);
    try {
        encoder.onClientDisconnect(*this);
    } catch (const std::exception& e) {
        traceSocketComms(std::string("Exception from an encoder's onClientDisconnect: ") + e.what());
    } catch (...) {
        traceSocketComms("Unknown exception from an encoder's onClientDisconnect");
    }
    std::lock_guard lock(mutex);
    try {
        socket->shutdown();
    } catch (...) {
    }
    socket.reset();
    pendingTail.clear();
    closed = true;
    closedChanged.notify_all();
}

void SocketServerConnection::waitUntilClosed() {
    std::unique_lock lock(mutex);
    closedChanged.wait(lock, [this] { return closed || !closeStarted; });
}

bool SocketServerConnection::isLocal() const {
    std::string peer;
    {
        std::lock_guard lock(mutex);
        if (!socket) {
            return false;
        }
        peer = peerAddressText(*socket);
    }
    return !peer.empty() && isLocalAddress(peer);
}

}  // namespace Halvorn::SocketComms
