// The monitoring greeting of a new client with 100 events in the event database: the time it takes, which is the
// time the client list stays locked (a broadcast to the other clients waits that long), beside its parts: the
// event query alone and the greeting of an engine without event history.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../../tests/core/TemporaryDirectory.h"
#include "core/DateTime.h"
#include "encoders/EngineStatus.h"
#include "encoders/VMSEncoder.h"
#include "events/EventLogger.h"

namespace {

using Halvorn::Core::DateTime;
using Halvorn::Events::EventLogger;

constexpr int storedEvents = 100;

// Takes what is sent and keeps only its size.
class NullConnection : public Halvorn::SocketComms::ISocketConnection {
public:
    void send(std::string_view data, Halvorn::SocketComms::DataType) override { bytes += data.size(); }
    void close() override {}
    bool isLocal() const override { return true; }
    std::size_t bytes = 0;
};

// A logger whose database holds 100 resolved events, five of them still active.
void fill(EventLogger& logger, const std::filesystem::path& directory) {
    logger.open(directory / "Events.db", 0, 0, 0);
    for (int i = 0; i < storedEvents - 5; ++i) {
        logger.setTime(DateTime(2024, 2, 1, 0, 0, 0).addSeconds(i));
        logger.setEventState(i % 2 == 0 ? 107 : 157, true);
    }
    logger.setTime(DateTime(2024, 3, 1, 12, 0, 0));
    for (const int id : {202, 292, 501, 503, 602}) logger.setEventState(id, true);
}

Halvorn::Encoders::VMSEncoder makeEncoder(EventLogger& logger) {
    const std::set<std::int32_t> constellations{1, 2, 3, 4};
    const Halvorn::Encoders::EngineStatus status(
        Halvorn::Encoders::GNSSInformation(constellations),
        Halvorn::Encoders::LBandInformation({{0, constellations}, {1, {1, 2}}, {2, {1, 2}}}, false, {1, 2}, 0));
    Halvorn::Encoders::VMSConfiguration configuration;
    configuration.setVersion("10.0.0.24");
    configuration.setSource("Trelmar Engine");
    return Halvorn::Encoders::VMSEncoder(configuration, status.lbandInformation, status.gnssInformation, {}, logger,
                                         {});
}

void BM_GreetingWith100Events(benchmark::State& state) {
    TemporaryDirectory directory;
    EventLogger logger;
    fill(logger, directory.path());
    auto encoder = makeEncoder(logger);
    NullConnection client;
    for (auto _ : state) encoder.acceptClient(client);
    state.counters["bytes"] = static_cast<double>(client.bytes) / static_cast<double>(state.iterations());
}

void BM_EventQueryAlone(benchmark::State& state) {
    TemporaryDirectory directory;
    EventLogger logger;
    fill(logger, directory.path());
    for (auto _ : state) benchmark::DoNotOptimize(logger.getEvents(storedEvents, false));
}

void BM_GreetingWithoutEventHistory(benchmark::State& state) {
    EventLogger logger;
    auto encoder = makeEncoder(logger);
    NullConnection client;
    for (auto _ : state) encoder.acceptClient(client);
    state.counters["bytes"] = static_cast<double>(client.bytes) / static_cast<double>(state.iterations());
}

}  // namespace

BENCHMARK(BM_GreetingWith100Events)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventQueryAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GreetingWithoutEventHistory)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
