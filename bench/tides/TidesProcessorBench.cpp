// The tides processor's epoch, which runs under the output manager's lock at up to 20 Hz: an epoch inside an
// averaging interval with a week of hourly means held (169), an interval end that writes its Heights and Tides
// rows, and the merged history of 432 rows in each table. Percentiles are reported as counters in microseconds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/core/TemporaryDirectory.h"
#include "../../tests/tides/TidesTestSupport.h"
#include "events/EventLogger.h"
#include "geoid/GeoidManager.h"
#include "tides/TidesLogger.h"
#include "tides/TidesProcessor.h"

namespace {

using Clock = std::chrono::steady_clock;
using Halvorn::Core::DateTime;
using Trelmar::Tides::TidesProcessor;
using namespace Trelmar::Tides::Testing;

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// A configured processor (600 s, separation 40 m) on its own files that has run long enough to hold a week of
// hourly means: epochs every 30 s (no gap, so no hold-off) close an hour at every whole hour.
struct Running {
    Running() {
        events.open(directory.path() / "Events.db", 0, 0, 0);
        processor = std::make_unique<TidesProcessor>(directory.path() / "Tides.db", events, geoids);
        processor->configure(4, "Antenna", 2.0, 600, 40.0);
        for (; time < DateTime(2024, 1, 8, 1, 0, 1); time.addSeconds(30)) epoch();
    }

    Halvorn::Encoders::TideInformation epoch() {
        events.setTime(time);
        processor->updateTime(time);
        return processor->update(solutionAt(time, 51.5, -1.25, 45.5, 0.05));
    }

    TemporaryDirectory directory;
    Halvorn::Events::EventLogger events;
    Halvorn::GeophysicalModel::GeoidManager geoids;
    std::unique_ptr<TidesProcessor> processor;
    DateTime time{2024, 1, 1, 0, 0, 0};
};

// Times epochs at 1 Hz, those at an interval end or those inside an interval, the others run untimed.
void timeEpochs(benchmark::State& state, bool atEnd) {
    Running running;
    if (running.processor->hourlyMeanCount() != 169) {
        state.SkipWithError("the processor does not hold a week of hourly means");
        return;
    }
    std::vector<double> timings;
    for (auto _ : state) {
        for (;;) {
            running.time.addSeconds(1);
            const bool end = running.time.second == 0 && running.time.minute % 10 == 0;
            if (end == atEnd) break;
            running.epoch();
        }
        const auto started = Clock::now();
        const auto record = running.epoch();
        const std::chrono::duration<double> took = Clock::now() - started;
        benchmark::DoNotOptimize(record);
        state.SetIterationTime(took.count());
        timings.push_back(took.count() * 1e6);
    }
    state.counters["p50_us"] = percentile(timings, 0.5);
    state.counters["p99_us"] = percentile(timings, 0.99);
    state.counters["hourly_means"] = static_cast<double>(running.processor->hourlyMeanCount());
}

void BM_UpdateInsideInterval(benchmark::State& state) { timeEpochs(state, false); }
void BM_UpdateAtIntervalEndWritingTwoRows(benchmark::State& state) { timeEpochs(state, true); }

void BM_GetTidesHistory(benchmark::State& state) {
    TemporaryDirectory directory;
    Halvorn::Events::EventLogger events;
    Halvorn::GeophysicalModel::GeoidManager geoids;
    {
        Trelmar::Tides::TidesLogger logger;
        logger.open(directory.path() / "Tides.db", 0, 744);
        DateTime time(2024, 1, 28, 0, 0, 0);
        for (int row = 0; row < 432; ++row, time.addMinutes(10)) {
            const std::string date = time.format("%d/%m/%Y");
            const std::string clock = time.toString(2);
            logger.insertHeights({date, clock, 600, 5.25, 5.75, 5.5, 0.0, std::nullopt});
            logger.insertTides({date, clock, 600, 0.0, 0.0, 0.0, 3.5, 0.3});
        }
    }
    TidesProcessor processor(directory.path() / "Tides.db", events, geoids);
    std::vector<double> timings;
    for (auto _ : state) {
        const auto started = Clock::now();
        auto history = processor.getTidesHistory();
        const std::chrono::duration<double> took = Clock::now() - started;
        benchmark::DoNotOptimize(history);
        if (history.size() != 432) state.SkipWithError("the history is not 432 merged rows");
        state.SetIterationTime(took.count());
        timings.push_back(took.count() * 1e6);
    }
    state.counters["p50_us"] = percentile(timings, 0.5);
    state.counters["p99_us"] = percentile(timings, 0.99);
}

}  // namespace

BENCHMARK(BM_UpdateInsideInterval)->Iterations(20000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_UpdateAtIntervalEndWritingTwoRows)->Iterations(300)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetTidesHistory)->Iterations(200)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
