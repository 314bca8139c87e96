#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace Halvorn::SocketComms {

// The peers of a server whose upgrade request has not arrived whole yet, and the one place where the rule that
// bounds them is kept:
// - a peer arriving from an address that already has `perSource` peers crowds out the oldest of them, as far
//   as they have waited at least `grace` (one that has just arrived has had no time to send its request, so a
//   client that opens several connections at once loses none of them);
// - a peer arriving when `total` are held crowds out the peer that has waited longest among those of the
//   addresses that hold the most: a host that keeps opening sockets only ever replaces its own, and where every
//   address holds as many (a crowd of hosts with one socket each) the oldest peer goes, so a client that has
//   just connected has the time of all the others to send its request;
// - every peer must complete its request within `span` of its arrival.
// Making room for a descriptor (`makeRoom`) takes the peer that the next arrival beyond the total would take.
// Each arrival, departure and crowding-out costs O(log n) in the peers held.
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
    struct Held;
    using Entry = std::list<Held>::iterator;
    // A peer with its place in the order of arrival and among the peers of its address.
    struct Held {
        Peer peer;
        // Strictly increasing with each arrival: peers that arrive at the same instant keep their order.
        std::uint64_t arrival;
        std::list<Entry>::iterator ofSource;
    };
    // How an address stands when room must be made: the one that holds the most comes first, among those the
    // one whose oldest peer arrived first.
    struct Standing {
        std::size_t count;
        std::uint64_t oldestArrival;
        std::uint32_t source;
        auto operator<=>(const Standing& other) const {
            if (count != other.count) return other.count <=> count;
            if (oldestArrival != other.oldestArrival) return oldestArrival <=> other.oldestArrival;
            return source <=> other.source;
        }
        bool operator==(const Standing&) const = default;
    };

    // Takes the address's standing out before its peers change and puts it back after.
    void leaveStandings(std::uint32_t source, const std::list<Entry>& own);
    void enterStandings(std::uint32_t source, const std::list<Entry>& own);
    void erase(Entry entry);

    const Limits limits;
    std::uint64_t arrivals = 0;
    // In order of arrival. Every peer has the same span, so the oldest is also the next to reach its deadline.
    std::list<Held> peers;
    std::unordered_map<int, Entry> byDescriptor;
    // Every address that holds a peer, with its peers oldest first, and the addresses in the order in which
    // they give up a peer to make room.
    std::unordered_map<std::uint32_t, std::list<Entry>> bySource;
    std::set<Standing> standings;
};

}  // namespace Halvorn::SocketComms
