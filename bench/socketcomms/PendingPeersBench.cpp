// The WebSocket gate's cost per arrival once the bound in all is reached (1024 pending peers), where every arrival
// crowds out a pending peer: beside a flood from many hosts (1024 addresses of one peer each, each arrival from
// an address of its own) and, as the baseline, beside one host's siege (128 addresses of eight peers each, where
// each arrival replaces its own address's oldest). Nanoseconds per arrival: the time the gate's one thread
// spends on the bookkeeping of the peer it accepts.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "socketcomms/PendingPeers.h"
#include "socketcomms/SocketServerSettings.h"

namespace {

using namespace Halvorn::SocketComms;
using Clock = PendingPeers::Clock;

void BM_ArrivalAtTheBoundInAll(benchmark::State& state) {
    const auto addresses = static_cast<std::uint32_t>(state.range(0));
    const PendingPeers::Limits limits{pendingPeersPerSource, pendingPeersInAll, pendingPeerGrace,
                                      upgradeRequestDeadline};
    PendingPeers peers(limits);
    // Arrivals a millisecond apart: the oldest peer of an address has waited out the grace when its address comes
    // round again, and none reaches the deadline.
    Clock::time_point now{};
    // Twice as many addresses take turns as hold peers, so that a flood's newcomer comes from an address that
    // holds none.
    const std::uint32_t turns = addresses == pendingPeersInAll ? 2 * addresses : addresses;
    std::uint32_t arrival = 0;
    const auto arrive = [&] {
        now += std::chrono::milliseconds(1);
        const std::uint32_t source = 0x7F0A0000U + arrival % turns;
        const auto crowdedOut = peers.add(static_cast<int>(arrival % 65536), source, now);
        ++arrival;
        return crowdedOut;
    };
    while (peers.size() < pendingPeersInAll) arrive();
    for (auto _ : state) {
        benchmark::DoNotOptimize(arrive());
    }
    if (peers.size() != pendingPeersInAll) state.SkipWithError("the bound in all was not held");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ArrivalAtTheBoundInAll)->ArgName("addresses")->Arg(1024)->Arg(128);

}  // namespace

BENCHMARK_MAIN();
