#pragma once

// Plain loopback sockets for test peers, tests and benchmarks. Header-only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace TrelmarTools {

// The address of a dotted IPv4 text such as "127.0.0.23"; nothing for any other text (a name, an IPv6 address, an
// octet above 255), which a peer must refuse rather than take for 0.0.0.0, every interface.
inline std::optional<in_addr> dottedIPv4(const std::string& text) {
    in_addr address{};
    if (::inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    return address;
}

// The address of a dotted IPv4 text; std::invalid_argument for any other text.
inline in_addr requireDottedIPv4(const std::string& text) {
    const std::optional<in_addr> address = dottedIPv4(text);
    if (!address) throw std::invalid_argument("not a dotted IPv4 address: '" + text + "'");
    return *address;
}

struct LoopbackOptions {
    int receiveBufferSize = 0;  // above 0: SO_RCVBUF, set before the connect
    int timeoutSeconds = 0;     // above 0: SO_RCVTIMEO
    bool noDelay = false;       // TCP_NODELAY
};

// A connected descriptor to address:port (an IPv4 address text), from the local address `source` when one is
// given (a simulated host of its own); std::runtime_error "connect failed" otherwise.
inline int connectTo(const std::string& address, std::uint16_t port, const LoopbackOptions& options = {},
                     const std::string& source = {}) {
    const in_addr target = requireDottedIPv4(address);
    const in_addr local = source.empty() ? in_addr{} : requireDottedIPv4(source);
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) throw std::runtime_error("socket failed");
    if (options.receiveBufferSize > 0) {
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &options.receiveBufferSize, sizeof options.receiveBufferSize);
    }
    if (options.timeoutSeconds > 0) {
        timeval timeout{options.timeoutSeconds, 0};
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    if (options.noDelay) {
        const int one = 1;
        ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    if (!source.empty()) {
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr = local;
        if (::bind(descriptor, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(descriptor);
            throw std::runtime_error("bind to " + source + " failed");
        }
    }
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    socketAddress.sin_addr = target;
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) != 0) {
        ::close(descriptor);
        throw std::runtime_error("connect failed");
    }
    return descriptor;
}

// A connected descriptor to 127.0.0.1:port; std::runtime_error "connect failed" otherwise.
inline int connectLoopback(std::uint16_t port, const LoopbackOptions& options = {}) {
    return connectTo("127.0.0.1", port, options);
}

// A listening descriptor on address:port (port 0: any free one), with SO_REUSEADDR; std::invalid_argument for an
// address that is no dotted IPv4 address, std::system_error "listen on <address>" with the system's error otherwise.
inline int listenOn(const std::string& address, std::uint16_t port, int backlog) {
    const in_addr listening = requireDottedIPv4(address);
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) throw std::system_error(errno, std::generic_category(), "socket");
    const int one = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in socketAddress{};
    socketAddress.sin_family = AF_INET;
    socketAddress.sin_port = htons(port);
    socketAddress.sin_addr = listening;
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&socketAddress), sizeof socketAddress) != 0 ||
        ::listen(descriptor, backlog) != 0) {
        const int error = errno;
        ::close(descriptor);
        throw std::system_error(error, std::generic_category(), "listen on " + address);
    }
    return descriptor;
}

// The port a bound descriptor has.
inline std::uint16_t boundPort(int descriptor) {
    sockaddr_in socketAddress{};
    socklen_t length = sizeof socketAddress;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&socketAddress), &length);
    return ntohs(socketAddress.sin_port);
}

// A port another program listens on, on every interface as the engine's servers do, until released.
class HeldPort {
public:
    explicit HeldPort(std::uint16_t port) : descriptor(listenOn("0.0.0.0", port, 1)) {}
    ~HeldPort() { release(); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    void release() {
        if (descriptor >= 0) ::close(descriptor);
        descriptor = -1;
    }

private:
    int descriptor;
};

}  // namespace TrelmarTools
