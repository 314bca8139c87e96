/*
 * Runs a TCP client link on a non-blocking descriptor. connect opens it, poll tells the owner when
 * receive has something to read, and sendAll writes by itself, calling poll while the socket is
 * full. Failures come out as exceptions that separate a lost peer, a failed system call and a
 * stop. receive, poll and sendAll leave the descriptor open when they throw; shutdownAndClose, the
 * next connect or the destructor closes it.
 */
#include "socketcomms/ClientSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace Halvorn::SocketComms {

namespace {

[[noreturn]] void throwErrno(int error, const char* what) {
    throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

ClientSocket::~ClientSocket() { shutdownAndClose(); }

// Any earlier link is closed first, so the same object can be connected again after a failure.
void ClientSocket::connect(const SocketConfiguration& endpoint, const std::atomic<bool>& running) {
    shutdownAndClose();
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    if (endpoint.type == AddressType::IPv4) {
        auto* ipv4 = reinterpret_cast<sockaddr_in*>(&address);
        ipv4->sin_family = AF_INET;
        ipv4->sin_port = htons(endpoint.port);
        // inet_pton takes numeric addresses only, so no name lookup can block here.
        if (inet_pton(AF_INET, endpoint.address.c_str(), &ipv4->sin_addr) != 1) {
            throw std::runtime_error("Unusable address: " + endpoint.address);
        }
        addressLength = sizeof(sockaddr_in);
    } else if (endpoint.type == AddressType::IPv6) {
        auto* ipv6 = reinterpret_cast<sockaddr_in6*>(&address);
        ipv6->sin6_family = AF_INET6;
        ipv6->sin6_port = htons(endpoint.port);
        if (inet_pton(AF_INET6, endpoint.address.c_str(), &ipv6->sin6_addr) != 1) {
            throw std::runtime_error("Unusable address: " + endpoint.address);
        }
        addressLength = sizeof(sockaddr_in6);
    } else {
        throw std::runtime_error("Unusable endpoint");
    }

    fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) throwErrno(errno, "socket");
    // Turns off the delay that would hold back small writes until earlier data is acknowledged.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), addressLength) == 0) return;
    // EINPROGRESS is the normal answer of a non-blocking connect and means the result comes later.
    if (errno != EINPROGRESS) {
        // Saved first, because the calls that close the socket may overwrite errno.
        int error = errno;
        shutdownAndClose();
        throwErrno(error, "connect");
    }
    while (running) {
        pollfd entry{fd, POLLOUT, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(step.count()));
        if (ready < 0 && errno != EINTR) throwErrno(errno, "poll");
        // Covers both a step that ran out and an interrupted poll; either way running is checked
        // again.
        if (ready <= 0) continue;
        // Readiness only says that the attempt is over. SO_ERROR tells how it ended, with 0 for
        // success.
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) {
            shutdownAndClose();
            throwErrno(error, "connect");
        }
        return;
    }
    shutdownAndClose();
    throw std::runtime_error("Stopped while connecting");
}

ClientSocket::Readiness ClientSocket::poll(bool wantWrite, std::chrono::milliseconds timeout) const {
    // While fd is -1 the system ignores the entry, so the call waits out the timeout and reports
    // nothing ready.
    pollfd entry{fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
    int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    if (ready < 0) {
        // An interrupted wait looks like a timeout to the caller, which simply polls again.
        if (errno == EINTR) return {};
        throwErrno(errno, "poll");
    }
    Readiness result;
    // A hang-up is reported as readable: the data the peer sent before closing is still read, and the read
    // that finds the end of the stream ends the link.
    result.readable = (entry.revents & (POLLIN | POLLHUP)) != 0;
    result.writable = (entry.revents & POLLOUT) != 0;
    result.error = (entry.revents & (POLLERR | POLLNVAL)) != 0;
    return result;
}

// The buffer must not be empty: recv returns 0 for a zero-length read, which is taken here for the
// end of the stream.
std::size_t ClientSocket::receive(std::span<std::byte> buffer) {
    for (;;) {
        ssize_t count = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (count > 0) return static_cast<std::size_t>(count);
        if (count == 0) throw ConnectionReset("Connection closed by peer");
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (errno == ECONNRESET) throw ConnectionReset("Connection reset by peer");
        throwErrno(errno, "recv");
    }
}

void ClientSocket::sendAll(std::span<const std::byte> bytes, const std::atomic<bool>& running) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed link into EPIPE instead of a SIGPIPE, which would
        // end the process by default.
        ssize_t count = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (count > 0) {
            bytes = bytes.subspan(static_cast<std::size_t>(count));
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            if (errno == ECONNRESET || errno == EPIPE) throw ConnectionReset("Connection reset by peer");
            throwErrno(errno, "send");
        }
        // Reached only when the socket takes no more, so a call that never has to wait finishes
        // even after a stop. When this throws, part of the bytes may already be sent.
        if (!running) throw std::runtime_error("Stopped while sending");
        Readiness ready = poll(true, step);
        if (ready.error) throw ConnectionReset("Socket error while sending");
    }
}

void ClientSocket::shutdownAndClose() {
    if (fd < 0) return;
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
    // Marks the descriptor as gone, so that a second call cannot close a number the system has
    // since given to something else.
    fd = -1;
}

}  // namespace Halvorn::SocketComms
