/*
 * Keeps a bounded set of waiting peers and decides which must go when a source or the whole set is
 * full or a deadline passes. The peers list holds arrival order, while bySource, byDescriptor and
 * standings index the same entries and must change together with it. Descriptors are only handed
 * back, not closed here.
 */
#include "socketcomms/PendingPeers.h"

#include <algorithm>

namespace Halvorn::SocketComms {

// Limits of zero are raised to one; with a total of zero, add would ask an empty set to make room
// and dereference nothing.
PendingPeers::PendingPeers(const Limits& limits)
    : limits{std::max<std::size_t>(limits.perSource, 1), std::max<std::size_t>(limits.total, 1), limits.grace,
             limits.span} {}

std::vector<int> PendingPeers::add(int descriptor, std::uint32_t source, Clock::time_point now) {
    std::vector<int> crowdedOut;
    // The source is looked up again on each round because erase removes its map entry along with
    // its last peer.
    for (auto own = bySource.find(source); own != bySource.end() && own->second.size() >= limits.perSource;
         own = bySource.find(source)) {
        const Entry oldest = own->second.front();
        // The oldest is still within its grace, so the younger ones are too; the source may then
        // exceed its limit.
        if (now - oldest->peer.arrival < limits.grace) {
            break;
        }
        crowdedOut.push_back(oldest->peer.descriptor);
        erase(oldest);
    }
    if (peers.size() >= limits.total) {
        crowdedOut.push_back(makeRoom()->descriptor);
    }
    // Taken only after makeRoom, which may have removed this source's entry.
    std::list<Entry>& own = bySource[source];
    // A standing is keyed by count and oldest arrival, so it must be removed before the list
    // changes and entered anew afterwards.
    leaveStandings(source, own);
    const Entry entry =
        peers.insert(peers.end(), Held{Peer{descriptor, source, now, now + limits.span}, arrivals++, {}});
    entry->ofSource = own.insert(own.end(), entry);
    byDescriptor[descriptor] = entry;
    enterStandings(source, own);
    return crowdedOut;
}

bool PendingPeers::holds(int descriptor) const { return byDescriptor.contains(descriptor); }

std::optional<PendingPeers::Peer> PendingPeers::remove(int descriptor) {
    const auto found = byDescriptor.find(descriptor);
    if (found == byDescriptor.end()) {
        return std::nullopt;
    }
    const Peer peer = found->second->peer;
    erase(found->second);
    return peer;
}

std::optional<PendingPeers::Peer> PendingPeers::makeRoom() {
    if (standings.empty()) {
        return std::nullopt;
    }
    // The front exists because sources without peers are kept in neither bySource nor standings.
    const Entry oldest = bySource.at(standings.begin()->source).front();
    const Peer peer = oldest->peer;
    erase(oldest);
    return peer;
}

std::vector<int> PendingPeers::expire(Clock::time_point now) {
    std::vector<int> expired;
    // Every peer gets the same span, so with a clock that never runs back the deadlines ascend and
    // checking the front suffices.
    while (!peers.empty() && peers.front().peer.deadline <= now) {
        expired.push_back(peers.front().peer.descriptor);
        erase(peers.begin());
    }
    return expired;
}

std::vector<int> PendingPeers::removeAll() {
    std::vector<int> all;
    for (const Held& held : peers) all.push_back(held.peer.descriptor);
    peers.clear();
    byDescriptor.clear();
    bySource.clear();
    standings.clear();
    return all;
}

std::optional<PendingPeers::Clock::time_point> PendingPeers::nextDeadline() const {
    if (peers.empty()) {
        return std::nullopt;
    }
    return peers.front().peer.deadline;
}

void PendingPeers::leaveStandings(std::uint32_t source, const std::list<Entry>& own) {
    if (!own.empty()) {
        standings.erase(Standing{own.size(), own.front()->arrival, source});
    }
}

void PendingPeers::enterStandings(std::uint32_t source, const std::list<Entry>& own) {
    if (!own.empty()) {
        standings.insert(Standing{own.size(), own.front()->arrival, source});
    }
}

// The entry is read until the end, so it leaves the peers list last, after its place in each index
// is gone.
void PendingPeers::erase(Entry entry) {
    const std::uint32_t source = entry->peer.source;
    const auto own = bySource.find(source);
    leaveStandings(source, own->second);
    own->second.erase(entry->ofSource);
    if (own->second.empty()) {
        bySource.erase(own);
    } else {
        enterStandings(source, own->second);
    }
    byDescriptor.erase(entry->peer.descriptor);
    peers.erase(entry);
}

}  // namespace Halvorn::SocketComms
