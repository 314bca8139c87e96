#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <span>
#include <stdexcept>

#include "socketcomms/SocketConfiguration.h"

namespace Halvorn::SocketComms {

// The peer closed the link or the socket reported an error condition.
class ConnectionReset : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An outgoing stream socket that never blocks its owner for long: connecting and writing wait in short poll
// steps that give up as soon as the owner's running flag is cleared, so a stop is honoured within one step
// even while an unplugged peer would keep a blocking connect busy for minutes.
class ClientSocket {
public:
    // The longest single wait of connect and sendAll before running is checked again.
    static constexpr std::chrono::milliseconds step{50};

    struct Readiness {
        bool readable = false;
        bool writable = false;
        bool error = false;
        bool any() const { return readable || writable || error; }
    };

    ClientSocket() = default;
    ~ClientSocket();
    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // Throws std::system_error when the connect fails, std::runtime_error when the endpoint is unusable or
    // running was cleared before the link was made.
    void connect(const SocketConfiguration& endpoint, const std::atomic<bool>& running);

    // Waits up to the timeout for readability (always), writability (when asked) and error conditions.
    Readiness poll(bool wantWrite, std::chrono::milliseconds timeout) const;

    // Takes what is available, up to the buffer's size. 0 means nothing was available; a closed peer throws
    // ConnectionReset, any other failure std::system_error.
    std::size_t receive(std::span<std::byte> buffer);

    // Returns when every byte was handed to the socket; throws std::runtime_error when running was cleared first.
    void sendAll(std::span<const std::byte> bytes, const std::atomic<bool>& running);

    // Ends the sending direction, then closes. Harmless when not connected.
    void shutdownAndClose();

private:
    int fd = -1;
};

}  // namespace Halvorn::SocketComms
