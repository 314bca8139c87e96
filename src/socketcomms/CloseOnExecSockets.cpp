/*
 * Supplies the network library with socket implementations that override how descriptors are
 * created, accepted and waited on. One template adds the creation flag and the poll(2) wait to
 * both the stream and the server kind, and the server kind hands out stream sockets of the same
 * template. The public functions only wrap these implementations in the library's own socket
 * classes, so callers use them like any other.
 */
#include "socketcomms/CloseOnExecSockets.h"

#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocketImpl.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocketImpl.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>

namespace Halvorn::SocketComms {

namespace {

// Waits as the library's poll does (true: ready, or an error or hang-up to report), without its epoll descriptor.
// Returns the errno of a failure as a negative number.
int waitFor(poco_socket_t descriptor, const Poco::Timespan& timeout, int mode) {
    if (descriptor == POCO_INVALID_SOCKET) throw Poco::Net::InvalidSocketException();
    pollfd entry{descriptor, 0, 0};
    if ((mode & Poco::Net::Socket::SELECT_READ) != 0) entry.events |= POLLIN;
    if ((mode & Poco::Net::Socket::SELECT_WRITE) != 0) entry.events |= POLLOUT;
    // Fixed once, so that interrupted waits do not add up to more than the timeout.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(timeout.totalMicroseconds());
    for (;;) {
        // Rounded up so that the wait does not end early: 1500 microseconds become 2 ms, not 1.
        // The clamp matters because poll takes a negative timeout as endless.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int milliseconds = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX));
        const int ready = ::poll(&entry, 1, milliseconds);
        if (ready >= 0) return ready;
        if (errno != EINTR) return -errno;
    }
}

// A socket of the library's kind Base, created close-on-exec, that waits without an extra descriptor.
template <typename Base>
class CloseOnExec : public Base {
public:
    using Base::Base;

    bool poll(const Poco::Timespan& timeout, int mode) override {
        const int ready = waitFor(this->sockfd(), timeout, mode);
        // Throws the library's exception for that errno, so only 0 or a positive count reaches the
        // return.
        if (ready < 0) Base::error(-ready);
        return ready > 0;
    }

protected:
    // Setting the flag in the socket call itself leaves no moment in which another thread could
    // start a program that inherits the descriptor.
    void init(int addressFamily) override { this->initSocket(addressFamily, SOCK_STREAM | SOCK_CLOEXEC); }
};

using CloseOnExecStreamSocketImpl = CloseOnExec<Poco::Net::StreamSocketImpl>;

class CloseOnExecServerSocketImpl : public CloseOnExec<Poco::Net::ServerSocketImpl> {
public:
    // The library's accept, with the flag given by accept4 at once.
    Poco::Net::SocketImpl* acceptConnection(Poco::Net::SocketAddress& clientAddress) override {
        if (sockfd() == POCO_INVALID_SOCKET) throw Poco::Net::InvalidSocketException();
        sockaddr_storage address{};
        socklen_t length = 0;
        int descriptor = -1;
        do {
            // accept4 overwrites length with the size of the address, so each try sets it again.
            length = sizeof address;
            descriptor = ::accept4(sockfd(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        } while (descriptor < 0 && errno == EINTR);
        // Throws, so the lines below see only a valid descriptor.
        if (descriptor < 0) error();
        clientAddress = Poco::Net::SocketAddress(reinterpret_cast<const sockaddr*>(&address), length);
        // The new object owns the descriptor, and the caller takes over the object.
        return new CloseOnExecStreamSocketImpl(descriptor);
    }
};

}  // namespace

// The bool only selects the library's constructor that takes a ready implementation.
CloseOnExecServerSocket::CloseOnExecServerSocket() : ServerSocket(new CloseOnExecServerSocketImpl, true) {}

Poco::Net::StreamSocket makeCloseOnExecStreamSocket() {
    // No descriptor exists yet; init opens it once the address family is known.
    return Poco::Net::StreamSocket(new CloseOnExecStreamSocketImpl);
}

Poco::Net::StreamSocket adoptCloseOnExecStreamSocket(int descriptor) {
    return Poco::Net::StreamSocket(new CloseOnExecStreamSocketImpl(descriptor));
}

}  // namespace Halvorn::SocketComms
