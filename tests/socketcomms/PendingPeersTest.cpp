#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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

struct Arrival {
    int descriptor;
    std::uint32_t source;
    std::chrono::milliseconds at;
};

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
    };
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PendingPeers peers(limits);
        std::vector<int> crowdedOut;
        for (const Arrival& arrival : c.arrivals) {
            for (const int descriptor : peers.add(arrival.descriptor, arrival.source, start + arrival.at)) {
                crowdedOut.push_back(descriptor);
            }
        }
        EXPECT_EQ(crowdedOut, c.crowdedOut);
        EXPECT_EQ(heldOf(peers, static_cast<int>(c.arrivals.size())), c.held);
        EXPECT_EQ(peers.size(), c.held.size());
    }
}

TEST(PendingPeers, PeersExpireInTheOrderOfTheirDeadlines) {
    PendingPeers peers(limits);
    peers.add(1, hostA, start);
    peers.add(2, hostB, start + 500ms);
    peers.add(3, hostA, start + 600ms);
    EXPECT_EQ(peers.remove(3)->deadline, start + 1600ms);
    EXPECT_EQ(peers.nextDeadline(), start + 1s);
    EXPECT_EQ(peers.expire(start + 999ms), std::vector<int>{});
    EXPECT_EQ(peers.expire(start + 1s), std::vector<int>{1});
    EXPECT_EQ(peers.nextDeadline(), start + 1500ms);
    EXPECT_EQ(peers.expire(start + 2s), std::vector<int>{2});
    EXPECT_FALSE(peers.nextDeadline());
    EXPECT_FALSE(peers.remove(2));
}

TEST(PendingPeers, RoomIsMadeAtTheExpenseOfTheBusiestAddress) {
    PendingPeers peers(limits);
    EXPECT_FALSE(peers.makeRoom());
    peers.add(1, hostA, start);
    peers.add(2, hostB, start);
    peers.add(3, hostB, start);
    EXPECT_EQ(peers.makeRoom()->descriptor, 2);
    EXPECT_EQ(peers.removeAll(), (std::vector<int>{1, 3}));
    EXPECT_EQ(peers.size(), 0U);
}

}  // namespace
}  // namespace Halvorn::SocketComms::PendingPeersTestFile
