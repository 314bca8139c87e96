// The DOP outage prediction that runs on the receiver data thread under the output manager's lock: a fresh
// 24-hour scan (289 epochs) over 110 almanacs of GPS, GLONASS, Galileo and BeiDou, and the steady-state update
// 300 s later (the previous window end and one new epoch). Beside them, one propagation of a full store of 166
// almanacs, the work each epoch of a scan cannot avoid, as the baseline of the same run. Goals: the fresh scan
// under 50 ms, the steady-state update under 1 ms.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <numbers>
#include <set>

#include "BenchAlmanacs.h"
#include "coordinates/Geodetic.h"
#include "core/LeapSecondManager.h"
#include "gnssdata/AlmanacStore.h"
#include "gnssdata/VisibilityPredictor.h"

namespace {

using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;
using Halvorn::Core::LeapSecondManager;
using Trelmar::GNSSData::AlmanacStore;
using Trelmar::GNSSData::VisibilityPredictor;

constexpr double degree = std::numbers::pi / 180.0;
const GPSTime now = TrelmarBench::almanacTime;
const std::set<std::int32_t> fourConstellations{1, 2, 3, 4};
const double mask = 5.0 * degree;

GeodeticVector vessel() {
    return Halvorn::Coordinates::toGeocentric(
        Halvorn::Coordinates::makePosition(51.15 * degree, -114.03 * degree, 0.0));
}

struct Fixture {
    Fixture() {
        leapSeconds.add(57754, 0.0, Halvorn::Core::TimeFrame::UTC, 18.0);  // 18 s since 2017
    }
    LeapSecondManager leapSeconds;
    AlmanacStore store{leapSeconds};
};

void BM_FreshScan(benchmark::State& state) {
    Fixture f;
    TrelmarBench::fillAlmanacs(f.store, 32, 24, 24, 30, 0);
    const GeodeticVector position = vessel();
    for (auto _ : state) {
        VisibilityPredictor predictor(f.store, f.leapSeconds);
        predictor.update(now, position, fourConstellations, mask);
        if (!predictor.isValid()) {
            state.SkipWithError("the scan was not valid");
            break;
        }
        benchmark::DoNotOptimize(predictor.getOutages().data());
    }
}
BENCHMARK(BM_FreshScan)->Unit(benchmark::kMillisecond);

// Each call 300 s after the one before, as with one solution every 300 s or a faster stream of them.
void BM_SteadyStateUpdate(benchmark::State& state) {
    Fixture f;
    TrelmarBench::fillAlmanacs(f.store, 32, 24, 24, 30, 0);
    const GeodeticVector position = vessel();
    VisibilityPredictor predictor(f.store, f.leapSeconds);
    GPSTime time = now;
    predictor.update(time, position, fourConstellations, mask);
    for (auto _ : state) {
        time = GPSTime(time.week, time.seconds + 300.0);
        predictor.update(time, position, fourConstellations, mask);
        if (!predictor.isValid()) {
            state.SkipWithError("the prediction was lost");
            break;
        }
    }
}
BENCHMARK(BM_SteadyStateUpdate)->Unit(benchmark::kMicrosecond);

void BM_PropagateAll166(benchmark::State& state) {
    Fixture f;
    TrelmarBench::fillAlmanacs(f.store, 32, 24, 36, 64, 10);
    double seconds = now.seconds;
    for (auto _ : state) {
        seconds += 1.0;
        f.store.propagateAll(GPSTime(now.week, seconds));
    }
}
BENCHMARK(BM_PropagateAll166)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
