#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/StreamSocket.h>
#include <Poco/RefCountedObject.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "socketcomms/PendingPeers.h"
#include "socketcomms/SocketServerSettings.h"

namespace Halvorn::SocketComms {

// Accepts the peers of a WebSocket server and admits them to its workers.
//
// A peer gets a worker only once its upgrade request has arrived whole. Until then it is pending: one thread of
// the gate's own accepts every peer and reads all pending ones without blocking, so a pending peer costs no
// thread and no worker, only its descriptor and a few dozen bytes. Pending peers are bounded per source
// address and in all (see PendingPeers), they leave the process's last descriptors to the rest of it (a
// newcomer that gets one of them crowds out a pending peer), and one that has not completed its request within
// the upgrade deadline from its accept is closed, whether it sent nothing or a byte now and then.
//
// A peer whose request has arrived goes to a worker when one is free and is otherwise refused at once with
// "503 Service Unavailable": the worker limit counts upgraded clients and peers whose request is complete, never
// sockets that are still sending. The deadline holds on the worker until the peer has upgraded (a request that
// was no upgrade leaves an HTTP connection open for the next one).
//
// Every peer gets TCP keep-alive (see enableKeepAlive). Every descriptor the gate opens is close-on-exec.
class ConnectionGate : public Poco::RefCountedObject {
public:
    using Ptr = Poco::AutoPtr<ConnectionGate>;
    // Gives an admitted peer to a worker; false when no thread can take it yet, and the peer is refused as one
    // that finds every worker busy. Called on the gate's thread.
    using HandOver = std::function<bool(const Poco::Net::StreamSocket&)>;

    ConnectionGate(const SocketServerSettings& settings, std::size_t workers);
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    // Starts the gate's thread on the listening socket, which the gate keeps. Once only.
    void start(const Poco::Net::ServerSocket& socket, HandOver handOver);
    // The peer on this socket has completed its upgrade: the deadline no longer applies to it.
    void upgraded(const Poco::Net::Socket& socket);
    // The connection of the peer on this socket has ended: its worker is free for the next peer.
    void released(const Poco::Net::Socket& socket);
    // Ends the gate's thread, closes the listening socket and every pending peer; no peer is handed over from
    // now on. The peers on workers are the server's to end.
    void stop();

    // Peers refused because every worker was busy, and peers closed because they missed the deadline.
    std::size_t refusedCount() const;
    std::size_t lateCount() const;

protected:
    ~ConnectionGate() override;

private:
    using Clock = PendingPeers::Clock;

    // A peer on a worker that has not upgraded yet. The gate watches it through a descriptor of its own for the
    // same socket: the library closes its descriptor when the connection ends, possibly before the gate hears
    // of it, and that number may then belong to any other socket of the process.
    struct OnWorker {
        OnWorker(const Poco::Net::StreamSocket& socket, int watched, Clock::time_point deadline);
        OnWorker(OnWorker&& other) noexcept;
        OnWorker& operator=(OnWorker&& other) noexcept;
        OnWorker(const OnWorker&) = delete;
        OnWorker& operator=(const OnWorker&) = delete;
        ~OnWorker();

        int descriptor;  // the library's, as handed over
        int watched = -1;
        Clock::time_point deadline;
        // Keeps the library's socket object alive, so that its address names this peer while it is watched.
        Poco::Net::StreamSocket socket;
    };

    void run(std::stop_token stop);
    void acceptPeers();
    void examine(int descriptor, std::uint32_t events);
    void admit(int descriptor, Clock::time_point deadline);
    int descriptorToWatch(int descriptor);
    // Closes a pending peer to free a descriptor; false when none is pending.
    bool closeOnePendingForRoom();
    void closeLate(Clock::time_point now);
    std::optional<Clock::time_point> nextWake();
    void pauseAccepting(bool paused);
    void forget(const Poco::Net::Socket& socket);

    const SocketServerSettings settings;
    const std::size_t workerLimit;

    // The pending peers and what watches them. Their one owner is the gate's thread: `start` sets them up
    // before the thread begins and `stop` takes them back after it has ended, and nothing else touches them.
    PendingPeers pending;
    Poco::Net::ServerSocket listening;
    HandOver handOver;
    int poller = -1;
    int wakeUp = -1;
    std::optional<Clock::time_point> acceptingPausedUntil;
    std::vector<char> peeked;

    // The workers' side, shared with the workers' threads and kept under `mutex`: how many workers are taken
    // (`admit` takes one, `released` gives it back), the peers on them that have not upgraded, and the counts.
    mutable std::mutex mutex;
    std::size_t admitted = 0;
    std::size_t refused = 0;
    std::size_t late = 0;
    std::vector<OnWorker> onWorkers;
    // Last: it stops before the members it uses go.
    std::jthread thread;
};

}  // namespace Halvorn::SocketComms
