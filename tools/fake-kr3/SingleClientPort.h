#pragma once

// One TCP port of a simulated receiver: it serves one client at a time. A further connection while a client is
// held is accepted and closed at once, as a receiver port that is already in use does.
//
// Usage:
//   SingleClientPort port("ICOM7", 3007, {.connected = [] { ... }, .received = [](std::string_view bytes) { ... }});
//   port.listen("127.0.0.20");        // std::system_error when the address cannot be bound
//   port.send(bytes);                 // to the current client; false when there is none
//   port.closeClient();               // the client reads EOF
//   port.stopListening();             // closes the client too; new connections are refused
// The callbacks run on the port's own thread, one at a time, never with a lock of the port held.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace Halvorn::TestPeers {

class SingleClientPort {
public:
    struct Callbacks {
        std::function<void()> connected;                 // a new client is being served
        std::function<void(std::string_view)> received;  // bytes from the current client
    };

    SingleClientPort(std::string name, std::uint16_t port, Callbacks callbacks);
    ~SingleClientPort();
    SingleClientPort(const SingleClientPort&) = delete;
    SingleClientPort& operator=(const SingleClientPort&) = delete;

    // Listens on address:port instead of wherever it listened before (its client is closed).
    void listen(const std::string& address);
    void stopListening();
    void closeClient();

    bool send(std::span<const std::byte> bytes);
    bool send(std::string_view text);

    const std::string& name() const { return portName; }
    std::uint16_t port() const { return tcpPort; }
    bool isListening() const;
    bool hasClient() const;
    std::size_t clientsServed() const;
    std::size_t clientsTurnedAway() const;

private:
    void loop();
    void wake();
    void closeClientLocked();
    void closeListenerLocked();

    const std::string portName;
    const std::uint16_t tcpPort;
    const Callbacks callbacks;
    mutable std::mutex mutex;
    int listener = -1;
    int client = -1;
    int wakeDescriptor = -1;
    bool stopping = false;
    std::size_t served = 0;
    std::size_t turnedAway = 0;
    // Last: it stops before the members it uses go.
    std::thread thread;
};

}  // namespace Halvorn::TestPeers
