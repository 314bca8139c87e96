// The per-epoch work on the GNSS state records that runs under the output manager's lock: the DOP of a
// solution's 40 satellites, and one tracking epoch (60 satellites with three signals each) passed to the
// five constellation records. Beside each, copying the same list (and signal table), the least any epoch
// costs, as the baseline of the same run. Goals: DOP under 10 us, the tracking epoch under 50 us.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "gnssdata/ConstellationInformation.h"
#include "gnssdata/DilutionOfPrecision.h"
#include "gnssdata/SatelliteList.h"
#include "gnssdata/SignalTable.h"

namespace {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Trelmar::GNSSData::ConstellationInformation;
using Trelmar::GNSSData::SatelliteList;
using Trelmar::GNSSData::SignalTable;

constexpr double pi = std::numbers::pi;

struct Epoch {
    SatelliteList satellites;
    SignalTable signals;
};

// Satellites spread over the five constellations, in a fixed random sky.
Epoch makeEpoch(std::size_t count) {
    constexpr std::array<Constellation, 5> constellations{
        Constellation::GPS, Constellation::GLONASS, Constellation::BeiDou, Constellation::Galileo, Constellation::QZSS};
    std::mt19937 random(7);
    std::uniform_real_distribution<double> azimuth(0.0, 2 * pi);
    std::uniform_real_distribution<double> elevation(0.05, pi / 2);
    std::uniform_real_distribution<double> level(30.0, 50.0);
    Epoch epoch;
    std::array<std::uint32_t, 5> next{};
    for (std::size_t i = 0; epoch.satellites.size() < count; ++i) {
        const std::size_t row = i % constellations.size();
        const Constellation constellation = constellations[row];
        if (next[row] >= SVIdentifier::getNumberOfSatellites(constellation)) {
            continue;
        }
        const SVIdentifier satellite{SVIdentifier::first(constellation).getPRN() + next[row]++, constellation};
        epoch.satellites.add({satellite, azimuth(random), elevation(random), true});
        epoch.signals[satellite] = {{"L1", level(random)}, {"L2", level(random)}, {"L5", level(random)}};
    }
    return epoch;
}

void BM_ComputeDOP(benchmark::State& state) {
    const Epoch epoch = makeEpoch(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Trelmar::GNSSData::computeDOP(epoch.satellites).getPDOP());
    }
}
BENCHMARK(BM_ComputeDOP)->Arg(40)->Unit(benchmark::kMicrosecond);

void BM_CopySatelliteList(benchmark::State& state) {
    const Epoch epoch = makeEpoch(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        SatelliteList copy = epoch.satellites;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopySatelliteList)->Arg(40)->Unit(benchmark::kMicrosecond);

void BM_UpdateSatellites(benchmark::State& state) {
    const Epoch epoch = makeEpoch(static_cast<std::size_t>(state.range(0)));
    std::vector<ConstellationInformation> records;
    for (std::int32_t code = 1; code <= 5; ++code) {
        records.emplace_back(code);
    }
    for (auto _ : state) {
        for (ConstellationInformation& record : records) {
            record.updateSatellites(epoch.satellites, epoch.signals);
        }
        benchmark::DoNotOptimize(records.data());
    }
}
BENCHMARK(BM_UpdateSatellites)->Arg(60)->Unit(benchmark::kMicrosecond);

void BM_CopySatelliteListAndSignalTable(benchmark::State& state) {
    const Epoch epoch = makeEpoch(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Epoch copy = epoch;
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_CopySatelliteListAndSignalTable)->Arg(60)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
