// The monitoring status message of a busy engine (8 solutions over 60 satellites of four constellations, every
// member filled): building its value and writing its text, per message, beside writing the finished value alone.
// Each reports the median and 99th percentile in microseconds and the text's size in bytes.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "encoders/DocumentHolder.h"
#include "encoders/FullStatusFixture.h"
#include "encoders/StatusMessage.h"

namespace {

using Halvorn::Encoders::StatusContext;
using Halvorn::String::JSON;

// One set of inputs for a status message, prepared once so that build() can be called repeatedly
// on the same data. The default member initialisers run before the constructor body, which then
// only has to supply the configuration document and start the timestamp.
struct Message {
    std::unique_ptr<Halvorn::Encoders::EngineStatus> status = EncoderTesting::makeFullStatus();
    Halvorn::Encoders::VMSConfiguration configuration;
    Halvorn::Core::DateTime predictionReference = Halvorn::Core::DateTime(2025, 1, 22, 10, 0, 0);
    Halvorn::Core::Timestamp start;

    Message() {
        auto holder = std::make_shared<Halvorn::Encoders::DocumentHolder>();
        holder->publish(EncoderTesting::fullConfigurationDocument());
        configuration.setConfiguration(holder);
        start.start();
    }

    JSON build() {
        // The result of selectCurrentSolution is dereferenced unchecked, so the fixture's status
        // has to contain a solution it can select.
        StatusContext context{*status, *Halvorn::Encoders::selectCurrentSolution(*status), configuration,
                              predictionReference, start};
        return Halvorn::Encoders::buildStatusMessage(context);
    }
};

// Sorts the samples in place, so the caller's order is lost. With 200 samples the median is
// element 100 and the 99th percentile element 198. With no samples both percentiles are left out,
// since there is no element to read, and only the size is reported.
void reportPercentiles(benchmark::State& state, std::vector<double>& micros, std::size_t bytes) {
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
        state.counters["p50_us"] = micros[micros.size() / 2];
        state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

// Times each call of work by itself, because percentiles need single samples and the library
// reports only totals over many iterations. The text is destroyed after the second clock reading,
// so freeing it is not in the sample, but temporaries inside work are.
template <typename Work>
void timeEach(benchmark::State& state, Work work) {
    std::vector<double> micros;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        const std::string text = work();
        const auto end = std::chrono::steady_clock::now();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
        micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
    }
    reportPercentiles(state, micros, bytes);
}

// The inputs are made before the loop, so a sample covers building the JSON value, writing it and
// destroying that temporary value.
void BM_BuildAndSerialiseStatusMessage(benchmark::State& state) {
    Message message;
    timeEach(state, [&] { return message.build().toString(); });
}
BENCHMARK(BM_BuildAndSerialiseStatusMessage);

void BM_SerialiseFinishedStatusMessage(benchmark::State& state) {
    Message message;
    const JSON value = message.build();
    timeEach(state, [&] { return value.toString(); });
}
BENCHMARK(BM_SerialiseFinishedStatusMessage);

}  // namespace

BENCHMARK_MAIN();
