#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Halvorn::SocketComms {

// The peers of a server whose upgrade request has not arrived whole yet, and the one place where the rule that
// bounds them is kept:
// - a peer arriving from an address that already has `perSource` peers crowds out the oldest of them, as far
//   as they have waited at least `grace` (one that has just arrived has had no time to send its request, so a
//   client that opens several connections at once loses none of them);
// - a peer arriving when `total` are held crowds out the oldest peer of the address that holds the most, so a
//   host that keeps opening sockets only ever replaces its own;
// - every peer must complete its request within `span` of its arrival.
//
// It holds descriptors only; the caller reads the peers, closes those it is told to and hands the others on.
// Not thread-safe: one thread owns it (the gate's, see ConnectionGate).
class PendingPeers {
public:
    using Clock = std::chrono::steady_clock;

    struct Limits {
        std::size_t perSource;
        std::size_t total;
        Clock::duration grace;
        Clock::duration span;
    };

    struct Peer {
        int descriptor;
        std::uint32_t source;  // IPv4 address as the system gives it
        Clock::time_point arrival;
        Clock::time_point deadline;
    };

    explicit PendingPeers(const Limits& limits);
    PendingPeers(const PendingPeers&) = delete;
    PendingPeers& operator=(const PendingPeers&) = delete;

    // Holds a peer that arrived now; returns the descriptors of the peers it crowded out, no longer held.
    std::vector<int> add(int descriptor, std::uint32_t source, Clock::time_point now);
    bool holds(int descriptor) const;
    // Takes the peer out (its request arrived, or it left); nothing when it was not held.
    std::optional<Peer> remove(int descriptor);
    // Takes out the peer that the next arrival beyond the total would crowd out, to make room for a descriptor;
    // nothing when none is held.
    std::optional<Peer> makeRoom();
    // Takes out every peer whose deadline has come; returns their descriptors.
    std::vector<int> expire(Clock::time_point now);
    // Takes out every peer; returns their descriptors.
    std::vector<int> removeAll();

    std::optional<Clock::time_point> nextDeadline() const;
    std::size_t size() const { return peers.size(); }

private:
    using Entry = std::list<Peer>::iterator;
    Entry oldestFrom(std::uint32_t source);
    void erase(Entry entry);

    const Limits limits;
    // In order of arrival. Every peer has the same span, so the oldest is also the next to reach its deadline.
    std::list<Peer> peers;
    std::unordered_map<int, Entry> byDescriptor;
    std::unordered_map<std::uint32_t, std::size_t> countBySource;
};

}  // namespace Halvorn::SocketComms
