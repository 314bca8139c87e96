#include "socketcomms/PendingPeers.h"

#include <algorithm>

namespace Halvorn::SocketComms {

PendingPeers::PendingPeers(const Limits& limits)
    : limits{std::max<std::size_t>(limits.perSource, 1), std::max<std::size_t>(limits.total, 1), limits.grace,
             limits.span} {}

std::vector<int> PendingPeers::add(int descriptor, std::uint32_t source, Clock::time_point now) {
    std::vector<int> crowdedOut;
    while (countBySource[source] >= limits.perSource) {
        const Entry oldest = oldestFrom(source);
        if (now - oldest->arrival < limits.grace) {
            break;
        }
        crowdedOut.push_back(oldest->descriptor);
        erase(oldest);
    }
    if (peers.size() >= limits.total) {
        crowdedOut.push_back(makeRoom()->descriptor);
    }
    peers.push_back(Peer{descriptor, source, now, now + limits.span});
    byDescriptor[descriptor] = std::prev(peers.end());
    ++countBySource[source];
    return crowdedOut;
}

bool PendingPeers::holds(int descriptor) const { return byDescriptor.contains(descriptor); }

std::optional<PendingPeers::Peer> PendingPeers::remove(int descriptor) {
    const auto found = byDescriptor.find(descriptor);
    if (found == byDescriptor.end()) {
        return std::nullopt;
    }
    const Peer peer = *found->second;
    erase(found->second);
    return peer;
}

std::optional<PendingPeers::Peer> PendingPeers::makeRoom() {
    if (peers.empty()) {
        return std::nullopt;
    }
    const auto most = std::ranges::max_element(countBySource, {}, [](const auto& entry) { return entry.second; });
    const Entry oldest = oldestFrom(most->first);
    const Peer peer = *oldest;
    erase(oldest);
    return peer;
}

std::vector<int> PendingPeers::expire(Clock::time_point now) {
    std::vector<int> expired;
    while (!peers.empty() && peers.front().deadline <= now) {
        expired.push_back(peers.front().descriptor);
        erase(peers.begin());
    }
    return expired;
}

std::vector<int> PendingPeers::removeAll() {
    std::vector<int> all;
    for (const Peer& peer : peers) all.push_back(peer.descriptor);
    peers.clear();
    byDescriptor.clear();
    countBySource.clear();
    return all;
}

std::optional<PendingPeers::Clock::time_point> PendingPeers::nextDeadline() const {
    if (peers.empty()) {
        return std::nullopt;
    }
    return peers.front().deadline;
}

PendingPeers::Entry PendingPeers::oldestFrom(std::uint32_t source) {
    return std::ranges::find(peers, source, &Peer::source);
}

void PendingPeers::erase(Entry entry) {
    const auto count = countBySource.find(entry->source);
    if (--count->second == 0) {
        countBySource.erase(count);
    }
    byDescriptor.erase(entry->descriptor);
    peers.erase(entry);
}

}  // namespace Halvorn::SocketComms
