#pragma once

#include <Poco/Net/StreamSocket.h>
#include <Poco/Net/TCPServer.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "socketcomms/SocketServerSettings.h"

namespace Halvorn::SocketComms {

// Admits the peers a server accepts, on the server's accepting thread.
//
// Every peer gets TCP keep-alive: a peer that vanished without closing (a laptop that left the network) is
// found out and closed within about a minute, instead of holding its worker and whatever the encoder gave it.
//
// With a worker limit (the WebSocket port, whose peers each hold a worker), a peer beyond the limit is
// refused at once with "503 Service Unavailable" instead of waiting unanswered, and an admitted peer must
// complete its upgrade within the upgrade deadline counted from its accept: one that sends nothing, or a
// byte now and then, is closed when the deadline passes, which frees its worker for the next peer.
class ConnectionGate : public Poco::Net::TCPServerConnectionFilter {
public:
    using Ptr = Poco::AutoPtr<ConnectionGate>;

    // Keep-alive only.
    explicit ConnectionGate(const SocketServerSettings& settings);
    // Keep-alive, at most `workers` peers at a time, each with the upgrade deadline.
    ConnectionGate(const SocketServerSettings& settings, std::size_t workers);

    bool accept(const Poco::Net::StreamSocket& socket) override;
    // The peer on this socket has completed its upgrade: the deadline no longer applies to it.
    void upgraded(const Poco::Net::Socket& socket);
    // The connection of the peer on this socket has ended: its worker is free for the next peer.
    void released(const Poco::Net::Socket& socket);
    // Ends the deadline thread. Called by the owning server once its workers have ended.
    void stop();

    // Peers refused because every worker was busy, and peers closed because they missed the deadline.
    std::size_t refusedCount() const;
    std::size_t lateCount() const;

protected:
    ~ConnectionGate() override;

private:
    // A peer that must upgrade by its deadline. The gate watches it through a descriptor of its own for the
    // same socket: the library closes its descriptor when the connection ends, possibly before the gate hears
    // of it, and that number may then belong to any other socket of the process.
    struct Pending {
        Pending(const Poco::Net::StreamSocket& socket, std::chrono::steady_clock::time_point deadline);
        Pending(Pending&& other) noexcept;
        Pending& operator=(Pending&& other) noexcept;
        Pending(const Pending&) = delete;
        Pending& operator=(const Pending&) = delete;
        ~Pending();

        int descriptor;  // the library's, as accepted
        int watched = -1;
        std::chrono::steady_clock::time_point deadline;
        // Keeps the library's socket object alive, so that its address names this peer while it is watched.
        Poco::Net::StreamSocket socket;
    };

    void forget(const Poco::Net::Socket& socket);
    void watchDeadlines(std::stop_token stop);

    const SocketServerSettings settings;
    const std::optional<std::size_t> workerLimit;
    mutable std::mutex mutex;
    std::condition_variable_any pendingAdded;
    std::size_t admitted = 0;
    std::size_t refused = 0;
    std::size_t late = 0;
    std::vector<Pending> pending;
    // Last: it stops before the members it uses go.
    std::jthread watcher;
};

// Sets TCP keep-alive on a connected socket as the settings say: probes after the idle time, at the
// interval, the connection closed when the last probe goes unanswered, and unacknowledged data given up
// after the same span. Failures are ignored (the peer may be gone already).
void enableKeepAlive(int descriptor, const SocketServerSettings& settings);

}  // namespace Halvorn::SocketComms
