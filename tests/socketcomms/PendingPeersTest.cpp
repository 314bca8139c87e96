/*
 * Checks which waiting peers are let go, and in what order, when newcomers arrive, deadlines pass
 * or room is needed. Times are passed in as arguments, so ages are exact and nothing sleeps.
 * Tables of arrivals cover the separate rules: the bound per address with its grace, the total,
 * and the order of room-making. A long pseudo-random run then drives PendingPeers and a plain
 * vector model side by side and compares what they give up after each event.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "socketcomms/PendingPeers.h"

namespace Halvorn::SocketComms::PendingPeersTestFile {
namespace {

using namespace std::chrono_literals;
using Clock = PendingPeers::Clock;

constexpr std::uint32_t hostA = 0x0A000001;
constexpr std::uint32_t hostB = 0x0A000002;
constexpr std::uint32_t hostC = 0x0A000003;
// At most 3 from one address and 6 in all; a peer may be crowded out for its address after 100 ms.
constexpr PendingPeers::Limits limits{3, 6, 100ms, 1s};
const Clock::time_point start = Clock::time_point{} + 1h;

// An arrival at `at` after `start`; the tables list them so that time never runs backwards.
struct Arrival {
    int descriptor;
    std::uint32_t source;
    std::chrono::milliseconds at;
};

// One peer from each of `count` addresses, one millisecond apart: descriptor i from address i.
std::vector<Arrival> oneEachFrom(int count) {
    std::vector<Arrival> arrivals;
    for (int i = 1; i <= count; ++i) {
        arrivals.push_back({i, 0x0B000000U + static_cast<std::uint32_t>(i), std::chrono::milliseconds(i)});
    }
    return arrivals;
}

// Both ends are included: 3 to 1026 gives 1024 descriptors.
std::vector<int> descriptorsFrom(int first, int last) {
    std::vector<int> descriptors;
    for (int descriptor = first; descriptor <= last; ++descriptor) descriptors.push_back(descriptor);
    return descriptors;
}

// Asks for each descriptor from 1 to `highest`, so the result is in ascending order. The tables
// number their peers from 1 without gaps, which lets the number of arrivals serve as `highest`.
std::vector<int> heldOf(const PendingPeers& peers, int highest) {
    std::vector<int> held;
    for (int descriptor = 1; descriptor <= highest; ++descriptor) {
        if (peers.holds(descriptor)) held.push_back(descriptor);
    }
    return held;
}

TEST(PendingPeers, NewcomersCrowdOutTheOldestPeersOfTheirAddressAndBeyondTheTotalThoseOfTheBusiestOne) {
    struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
        std::vector<int> crowdedOut;
        std::vector<int> held;
        // The qualified name is needed because this member hides the constant of the same name. A
        // case that gives no limits gets the shared ones; the case with 1024 addresses brings its
        // own.
        PendingPeers::Limits limits = PendingPeersTestFile::limits;
    };
    // With a bound of 3 and a grace of 100 ms, the third case runs so: at 150 ms the address holds
    // 1 to 4, so 1 and 2 go before 5 is added; at 200 ms it holds 3, 4 and 5, so 3 goes before 6
    // is added. A peer exactly 100 ms old counts as aged, while at 99 ms it does not, which is why
    // five peers of one address can stand together in the burst case.
    const std::vector<Case> cases = {
        {"one beyond the bound of its address, once the oldest has waited the grace",
         {{1, hostA, 0ms}, {2, hostA, 0ms}, {3, hostA, 0ms}, {4, hostA, 100ms}},
         {1},
         {2, 3, 4}},
        {"a burst within the grace loses none",
         {{1, hostA, 0ms}, {2, hostA, 10ms}, {3, hostA, 20ms}, {4, hostA, 30ms}, {5, hostA, 99ms}},
         {},
         {1, 2, 3, 4, 5}},
        {"after a burst, the next one crowds out every aged peer beyond the bound",
         {{1, hostA, 0ms}, {2, hostA, 0ms}, {3, hostA, 0ms}, {4, hostA, 0ms}, {5, hostA, 150ms}, {6, hostA, 200ms}},
         {1, 2, 3},
         {4, 5, 6}},
        {"other addresses keep their peers",
         {{1, hostA, 0ms}, {2, hostA, 0ms}, {3, hostA, 0ms}, {4, hostB, 200ms}, {5, hostC, 200ms}, {6, hostA, 200ms}},
         {1},
         {2, 3, 4, 5, 6}},
        {"beyond the total, the oldest of the address that holds the most",
         {{1, hostA, 0ms}, {2, hostB, 0ms}, {3, hostB, 0ms}, {4, hostC, 0ms}, {5, hostB, 0ms}, {6, hostA, 0ms},
          {7, hostC, 0ms}},
         {2},
         {1, 3, 4, 5, 6, 7}},
        {"beyond the total, the address that holds the most loses its oldest however young it is",
         {{1, hostA, 0ms}, {2, hostB, 10ms}, {3, hostC, 20ms}, {4, 0x0A000004, 30ms}, {5, 0x0A000005, 40ms},
          {6, 0x0A000005, 50ms}, {7, 0x0A000006, 60ms}},
         {5},
         {1, 2, 3, 4, 6, 7}},
        {"beyond the total, of the addresses that tie for the most, the one whose oldest peer came first",
         {{1, hostA, 0ms}, {2, hostB, 0ms}, {3, hostC, 0ms}, {4, hostC, 0ms}, {5, hostB, 0ms}, {6, hostA, 0ms},
          {7, hostA, 0ms}, {8, hostB, 0ms}},
         {1, 2},
         {3, 4, 5, 6, 7, 8}},
        {"1024 addresses of one peer each, then a newcomer and one more: the oldest goes each time, never the "
         "newcomer",
         oneEachFrom(1026),
         {1, 2},
         descriptorsFrom(3, 1026),
         {8, 1024, 1s, 5s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PendingPeers peers(c.limits);
        std::vector<int> crowdedOut;
        // Gathers what each add gives up in one list, so the comparison covers the order in which
        // peers go as well as which ones.
        for (const Arrival& arrival : c.arrivals) {
            for (const int descriptor : peers.add(arrival.descriptor, arrival.source, start + arrival.at)) {
                crowdedOut.push_back(descriptor);
            }
        }
        EXPECT_EQ(crowdedOut, c.crowdedOut);
        EXPECT_EQ(heldOf(peers, static_cast<int>(c.arrivals.size())), c.held);
        // Compares the count separately, since holds cannot show a size that has drifted from the
        // peers really held.
        EXPECT_EQ(peers.size(), c.held.size());
    }
}

TEST(PendingPeers, PeersExpireInTheOrderOfTheirDeadlines) {
    PendingPeers peers(limits);
    peers.add(1, hostA, start);
    peers.add(2, hostB, start + 500ms);
    peers.add(3, hostA, start + 600ms);
    // A deadline is the arrival plus the span of one second, here 600 ms + 1 s. Taking this peer
    // out also means that it must not turn up in the expiries below.
    EXPECT_EQ(peers.remove(3)->deadline, start + 1600ms);
    EXPECT_EQ(peers.nextDeadline(), start + 1s);
    // One millisecond before the deadline nothing expires; at the deadline itself the peer does.
    EXPECT_EQ(peers.expire(start + 999ms), std::vector<int>{});
    EXPECT_EQ(peers.expire(start + 1s), std::vector<int>{1});
    EXPECT_EQ(peers.nextDeadline(), start + 1500ms);
    EXPECT_EQ(peers.expire(start + 2s), std::vector<int>{2});
    EXPECT_FALSE(peers.nextDeadline());
    // Peer 2 has already expired, so removing it again yields an empty result.
    EXPECT_FALSE(peers.remove(2));
}

// The room a descriptor needs (the process's last ones are left to the rest of it) is made by the rule that
// makes room beyond the total.
TEST(PendingPeers, RoomIsMadeAtTheExpenseOfTheOldestPeerOfTheBusiestAddresses) {
    struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
        std::vector<int> left;  // peers that leave before room is made
        std::vector<int> madeRoom;
    };
    // In the second case hostB holds two, so 2 goes first; then 1 and 3 tie at one peer each and
    // the earlier arrival goes. In the last case, if the departed 1 and 4 still counted, hostC
    // would seem busier than hostB and 5 would go before 3.
    const std::vector<Case> cases = {
        {"none held", {}, {}, {}},
        {"the oldest of the address that holds the most",
         {{1, hostA, 0ms}, {2, hostB, 0ms}, {3, hostB, 0ms}},
         {},
         {2, 1, 3}},
        {"every address holds one: the oldest first, the newcomer last",
         {{1, hostA, 0ms}, {2, hostB, 10ms}, {3, hostC, 20ms}},
         {},
         {1, 2, 3}},
        {"a peer that left no longer counts for its address",
         {{1, hostA, 0ms}, {2, hostA, 0ms}, {3, hostB, 0ms}, {4, hostC, 0ms}, {5, hostC, 0ms}},
         {1, 4},
         {2, 3, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PendingPeers peers(limits);
        for (const Arrival& arrival : c.arrivals) peers.add(arrival.descriptor, arrival.source, start + arrival.at);
        for (const int descriptor : c.left) peers.remove(descriptor);
        // Room is made until makeRoom returns nothing, so the list shows the complete order of
        // departure and the set ends empty.
        std::vector<int> madeRoom;
        while (const std::optional<PendingPeers::Peer> peer = peers.makeRoom()) madeRoom.push_back(peer->descriptor);
        EXPECT_EQ(madeRoom, c.madeRoom);
        EXPECT_EQ(peers.size(), 0U);
    }
}

// The three share one arrival time, so the order of the add calls decides.
TEST(PendingPeers, RemoveAllTakesEveryPeerInTheOrderOfArrival) {
    PendingPeers peers(limits);
    peers.add(1, hostA, start);
    peers.add(2, hostB, start);
    peers.add(3, hostB, start);
    EXPECT_EQ(peers.removeAll(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(peers.size(), 0U);
    EXPECT_FALSE(peers.makeRoom());
}

// A long run of arrivals, departures, expiries and room-making against the rule as plainly as it can be put:
// whatever the order of events, the bookkeeping of who goes next stays true.
TEST(PendingPeers, LongRunKeepsTheRuleWhateverTheOrderOfEvents) {
    struct Held {
        int descriptor;
        std::uint32_t source;
        Clock::time_point arrival;
    };
    // In order of arrival.
    std::vector<Held> model;
    const auto countOf = [&](std::uint32_t source) { return std::ranges::count(model, source, &Held::source); };
    // The oldest peer of the addresses that hold the most.
    const auto nextToGo = [&] {
        // The vector is in order of arrival, so the first match from the front is the oldest peer
        // among the busiest addresses. On an empty model this returns the end iterator, so callers
        // must know that a peer is held.
        std::ptrdiff_t most = 0;
        for (const Held& held : model) most = std::max(most, countOf(held.source));
        return std::ranges::find_if(model, [&](const Held& held) { return countOf(held.source) == most; });
    };
    // Six addresses with three peers each would make 18, more than the total of 12, so the run can
    // meet both bounds.
    const PendingPeers::Limits small{3, 12, 100ms, 1s};
    PendingPeers peers(small);
    // The fixed seed gives the same sequence on each run, so a step number from a failure can be
    // reached again.
    std::mt19937 random(79);
    Clock::time_point now = start;
    int nextDescriptor = 1;
    for (int step = 0; step < 20000; ++step) {
        // Moves on by 0 to 19 ms a step, so peers pass the grace after roughly ten steps and their
        // deadline after roughly a hundred.
        now += std::chrono::milliseconds(random() % 20);
        const unsigned what = random() % 10;
        // Of ten values, six add a peer, two remove one, one expires and one makes room. A removal
        // drawn while nothing is held falls through to the expiry branch.
        if (what < 6) {
            const std::uint32_t source = hostA + random() % 6;
            const int descriptor = nextDescriptor++;
            std::vector<int> expected;
            // The count is tested before `own` is dereferenced, which matters when the address
            // holds no peer and `own` is the end iterator. The search is repeated after each erase
            // because erasing invalidates the iterator.
            for (auto own = std::ranges::find(model, source, &Held::source);
                 countOf(source) >= static_cast<std::ptrdiff_t>(small.perSource) && now - own->arrival >= small.grace;
                 own = std::ranges::find(model, source, &Held::source)) {
                expected.push_back(own->descriptor);
                model.erase(own);
            }
            // Comes after the address's own aged peers have gone, which may already have made
            // enough room, and before the newcomer joins, so the newcomer is never the one chosen.
            // One removal is enough because a step adds one peer at most.
            if (model.size() >= small.total) {
                const auto going = nextToGo();
                expected.push_back(going->descriptor);
                model.erase(going);
            }
            model.push_back({descriptor, source, now});
            ASSERT_EQ(peers.add(descriptor, source, now), expected) << "step " << step;
        } else if (what < 8 && !model.empty()) {
            const auto leaving = model.begin() + static_cast<std::ptrdiff_t>(random() % model.size());
            ASSERT_EQ(peers.remove(leaving->descriptor)->descriptor, leaving->descriptor) << "step " << step;
            model.erase(leaving);
        } else if (what < 9) {
            std::vector<int> expected;
            // Peers share one span, so the order of arrival is also the order of deadlines and
            // looking at the front is enough.
            while (!model.empty() && model.front().arrival + small.span <= now) {
                expected.push_back(model.front().descriptor);
                model.erase(model.begin());
            }
            ASSERT_EQ(peers.expire(now), expected) << "step " << step;
        } else {
            const std::optional<PendingPeers::Peer> made = peers.makeRoom();
            // Settled before nextToGo is called, whose result could not be dereferenced on an
            // empty model.
            if (model.empty()) {
                ASSERT_FALSE(made) << "step " << step;
                continue;
            }
            const auto going = nextToGo();
            ASSERT_TRUE(made) << "step " << step;
            ASSERT_EQ(made->descriptor, going->descriptor) << "step " << step;
            model.erase(going);
        }
        ASSERT_EQ(peers.size(), model.size()) << "step " << step;
    }
}

}  // namespace
}  // namespace Halvorn::SocketComms::PendingPeersTestFile
