// The two logs that arrive every epoch, decoded from a message already built: the satellite signals log of 60
// satellites with 3 signals each and the position solution log of 4 systems and 2 stations (both receiver
// layouts). Beside each, building the NBFMessage of the same frame (copy and header read), the step that
// comes before every decode. Time per iteration is time per log.

#include <benchmark/benchmark.h>

#include "codecs/novatel/NovAtelSampleLogs.h"

namespace {

using Halvorn::NovAtel::NBFMessage;
using namespace NovAtelTest;

Bytes satelliteSignalsFrame() {
    std::vector<Samples::TrackedFields> satellites;
    const std::uint32_t systems[] = {0, 1, 5, 6};
    for (std::uint32_t i = 0; i < 60; ++i) {
        satellites.push_back({systems[i % 4],
                              1 + i / 4,
                              3,
                              10.0f + static_cast<float>(i),
                              5.0f + static_cast<float>(i),
                              {{0, 45.0f}, {5, 40.5f}, {14, 38.25f}}});
    }
    return logMessage(Halvorn::NovAtel::satelliteSignalsMessageId, Samples::satelliteSignals(satellites).bytes())
        .getBytes();
}

Bytes solutionFrame(bool withValue24) {
    Samples::SolutionFields fields;
    fields.systems = {{0, 0, 0xFFFF0F0F}, {1, 0, 0x00FF00FF}, {5, 0x7, 0x3F00FF00}, {6, 0x1, 0xF0F0F0F0}};
    fields.stations = {"0012", std::string("AB\0\0", 4)};
    return logMessage(Halvorn::NovAtel::positionSolutionMessageId, Samples::solution(fields, withValue24).bytes())
        .getBytes();
}

void buildMessage(benchmark::State& state, const Bytes& frame) {
    for (auto _ : state) {
        NBFMessage message(frame);
        benchmark::DoNotOptimize(message);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["frameBytes"] = static_cast<double>(frame.size());
}

void BM_BuildMessage_SatelliteSignals(benchmark::State& state) { buildMessage(state, satelliteSignalsFrame()); }
BENCHMARK(BM_BuildMessage_SatelliteSignals);

void BM_DecodeSatelliteSignals(benchmark::State& state) {
    NBFMessage message(satelliteSignalsFrame());
    for (auto _ : state) {
        auto log = Halvorn::NovAtel::decodeSatelliteSignals(message);
        benchmark::DoNotOptimize(log);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeSatelliteSignals);

void BM_BuildMessage_Solution(benchmark::State& state) { buildMessage(state, solutionFrame(false)); }
BENCHMARK(BM_BuildMessage_Solution);

void BM_DecodeSolution(benchmark::State& state) {
    const std::uint32_t kind = static_cast<std::uint32_t>(state.range(0));
    NBFMessage message(solutionFrame(kind == Halvorn::NovAtel::receiverKindWithValue24));
    for (auto _ : state) {
        auto log = Halvorn::NovAtel::decodeSolution(message, kind);
        benchmark::DoNotOptimize(log);
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["usedSatellites"] =
        static_cast<double>(Halvorn::NovAtel::decodeSolution(message, kind).usedSatellites.size());
}
BENCHMARK(BM_DecodeSolution)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
