// The per-epoch processing of the output manager with eight solutions of sixty satellites from four
// constellations and 0, 1 or 12 monitoring clients on a loopback WebSocket server: the duration of the call,
// which is the time it holds the manager's lock, and the wait of a thread that sets the heading 100 times a
// second meanwhile. Beside it, the first epoch of a manager with almanacs loaded, which makes a fresh 24-hour
// visibility prediction under the lock, and a monitoring client with a small receive buffer that stops reading:
// one send waits out the WebSocket send time-out (0.5 s), then the client is closed and the engine neither blocks
// again nor grows. Percentiles are reported as counters in microseconds.

#include <benchmark/benchmark.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/WebSocket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../../tests/core/TemporaryDirectory.h"
#include "../../tools/net/FreePort.h"
#include "../../tools/ws-client/RawWebSocketClient.h"
#include "../gnssdata/BenchAlmanacs.h"
#include "core/LeapSecondManager.h"
#include "encoders/TransportConfiguration.h"
#include "encoders/VMSConfiguration.h"
#include "events/EventLogger.h"
#include "gnssdata/AlmanacStore.h"
#include "output/OutputManager.h"

namespace {

using Clock = std::chrono::steady_clock;
using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::GPSTime;
using Trelmar::GNSSData::SolutionInformation;

const GPSTime start(2350, 302400.0);

// A monitoring client that reads everything the server sends until it is closed.
class ReadingClient {
public:
    explicit ReadingClient(std::uint16_t port) : session("127.0.0.1", port) {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPRequest::HTTP_1_1);
        Poco::Net::HTTPResponse response;
        socket = std::make_unique<Poco::Net::WebSocket>(session, request, response);
        socket->setReceiveTimeout(Poco::Timespan(0, 200000));
        reader = std::thread([this] {
            std::vector<char> buffer(1 << 20);
            while (!stopping) {
                int flags = 0;
                try {
                    if (socket->receiveFrame(buffer.data(), static_cast<int>(buffer.size()), flags) <= 0 &&
                        (flags & Poco::Net::WebSocket::FRAME_OP_BITMASK) == Poco::Net::WebSocket::FRAME_OP_CLOSE) {
                        return;
                    }
                } catch (const Poco::TimeoutException&) {
                } catch (const std::exception&) {
                    return;
                }
            }
        });
    }
    ~ReadingClient() {
        stopping = true;
        reader.join();
    }

private:
    Poco::Net::HTTPClientSession session;
    std::unique_ptr<Poco::Net::WebSocket> socket;
    std::atomic<bool> stopping{false};
    std::thread reader;
};

std::vector<SolutionInformation> makeSolutions(const GPSTime& time) {
    Trelmar::GNSSData::SatelliteList used;
    for (const Constellation constellation :
         {Constellation::GPS, Constellation::GLONASS, Constellation::BeiDou, Constellation::Galileo}) {
        for (std::uint32_t prn = 1; prn <= 15; ++prn) {
            used.add({SVIdentifier(prn, constellation), 0.1 * prn, 0.05 * prn, true});
        }
    }
    std::vector<SolutionInformation> solutions;
    for (std::uint32_t type = 0; type < 8; ++type) {
        SolutionInformation solution(type);
        solution.setGood();
        solution.setPosition({1.0 + 1e-7 * type, 0.1, 20.0});
        solution.setSolutionTime(time);
        solution.setUTCOffset(18.0, 0);
        solution.setUsedSatellites(used, true);
        solutions.push_back(std::move(solution));
    }
    return solutions;
}

double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

// Configures the manager for four constellations and three beams, adds a monitoring output on a WebSocket server on
// a free port and starts it; returns the port.
std::uint16_t startWithWebSocketOutput(Trelmar::Output::OutputManager& manager) {
    manager.setConfiguration({1, 2, 3, 4}, {0, 1, 2});
    const std::uint16_t port = TrelmarTools::freePort();
    Halvorn::Encoders::VMSConfiguration configuration;
    configuration.setSource("Trelmar Engine");
    configuration.setVersion("10.0.0.24");
    Halvorn::Encoders::TransportConfiguration transport;
    transport.setWebSocket(port);
    manager.addEncoder(configuration, transport);
    manager.start();
    return port;
}

// An event logger of its own on a temporary Events.db.
struct TemporaryEvents {
    TemporaryEvents() { logger.open(directory.path() / "Events.db", 0, 0, 0); }
    TemporaryDirectory directory;
    Halvorn::Events::EventLogger logger;
};

// A started manager with events and almanacs of its own and a monitoring output on a WebSocket server.
struct MonitoredManager : TemporaryEvents {
    Trelmar::GNSSData::AlmanacStore almanacs;
    Trelmar::Output::OutputManager manager{logger, almanacs};
    const std::uint16_t port = startWithWebSocketOutput(manager);
};

void BM_ProcessEpoch(benchmark::State& state) {
    MonitoredManager monitored;
    auto& manager = monitored.manager;
    const std::uint16_t port = monitored.port;
    std::vector<std::unique_ptr<ReadingClient>> clients;
    for (int index = 0; index < state.range(0); ++index) clients.push_back(std::make_unique<ReadingClient>(port));

    std::atomic<bool> stopping{false};
    std::mutex waitsMutex;
    std::vector<double> waits;
    std::thread heading([&] {
        auto next = Clock::now();
        while (!stopping) {
            const auto before = Clock::now();
            manager.setHeading(1.0, true);
            const double waited = std::chrono::duration<double, std::micro>(Clock::now() - before).count();
            {
                std::lock_guard lock(waitsMutex);
                waits.push_back(waited);
            }
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
    });

    std::vector<double> calls;
    double seconds = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        const GPSTime time(start.week, start.seconds + seconds);
        auto solutions = makeSolutions(time);
        manager.updateTime(time, 18.0, false);
        seconds += 1.0;
        state.ResumeTiming();
        const auto before = Clock::now();
        manager.processEpoch(std::move(solutions), 1, false, std::nullopt);
        calls.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    }
    stopping = true;
    heading.join();
    clients.clear();
    manager.stop();
    state.counters["call_p50_us"] = percentile(calls, 0.5);
    state.counters["call_p99_us"] = percentile(calls, 0.99);
    std::lock_guard lock(waitsMutex);
    state.counters["setHeading_wait_p50_us"] = percentile(waits, 0.5);
    state.counters["setHeading_wait_p99_us"] = percentile(waits, 0.99);
}

BENCHMARK(BM_ProcessEpoch)->Arg(0)->Arg(1)->Arg(12)->Iterations(300)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The epoch that makes a fresh prediction: the first one of a manager whose store holds almanacs of the four
// constellations used, with a monitoring output but no client. The iteration time is that call alone; the epoch after
// it (the prediction only kept) is reported beside it.
void BM_ProcessEpochFreshPrediction(benchmark::State& state) {
    // The manager's predictor dates its windows with the process-wide leap-second table: 18 s since 2017.
    [[maybe_unused]] static const bool leapSecondsLoaded = [] {
        Halvorn::Core::LeapSecondManager::getInstance().add(57754, 0.0, Halvorn::Core::TimeFrame::UTC, 18.0);
        return true;
    }();
    TemporaryEvents events;
    Trelmar::GNSSData::AlmanacStore almanacs;
    TrelmarBench::fillAlmanacs(almanacs, 32, 24, 24, 30, 0);
    const GPSTime first = TrelmarBench::almanacTime;
    const GPSTime second(first.week, first.seconds + 1.0);

    std::vector<double> fresh;
    std::vector<double> next;
    for (auto _ : state) {
        Trelmar::Output::OutputManager manager(events.logger, almanacs);
        startWithWebSocketOutput(manager);
        manager.updateTime(first, 18.0, false);
        auto solutions = makeSolutions(first);
        const auto before = Clock::now();
        manager.processEpoch(std::move(solutions), 1, false, std::nullopt);
        const std::chrono::duration<double> call = Clock::now() - before;
        if (!manager.getEngineStatus().prediction) {
            state.SkipWithError("no prediction was made");
            break;
        }
        state.SetIterationTime(call.count());
        fresh.push_back(call.count() * 1e6);
        manager.updateTime(second, 18.0, false);
        solutions = makeSolutions(second);
        const auto again = Clock::now();
        manager.processEpoch(std::move(solutions), 1, false, std::nullopt);
        next.push_back(std::chrono::duration<double, std::micro>(Clock::now() - again).count());
    }
    state.counters["call_p50_us"] = percentile(fresh, 0.5);
    state.counters["call_p99_us"] = percentile(fresh, 0.99);
    state.counters["next_call_p50_us"] = percentile(next, 0.5);
}

BENCHMARK(BM_ProcessEpochFreshPrediction)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Resident memory of the process in KiB.
double residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6));
    }
    return 0.0;
}

// A monitoring client with a 4 KiB receive buffer that reads nothing after the handshake, over 3000 epochs: the
// longest call (a send that ran into the time-out), how many calls held the lock over 100 ms, the epoch after which
// the server had dropped the client, the p99 of the calls after the longest, the growth of resident memory over the
// last 2000 epochs, and whether the client's stream then ends (1: it was closed).
void BM_ProcessEpochStalledClient(benchmark::State& state) {
    MonitoredManager monitored;
    auto& manager = monitored.manager;
    const std::uint16_t port = monitored.port;
    TrelmarTools::RawWebSocketClient client(port, 4096, 5);
    client.handshake();

    // The server registers the client on its own thread: closed means gone after it was seen.
    const auto hasNoClients = [&] {
        Halvorn::Encoders::TransportConfiguration transport;
        transport.setWebSocket(port);
        std::lock_guard lock(manager.getMutex());
        return manager.findTransport(transport).encoder->hasNoClients();
    };
    bool connected = false;
    std::size_t closedAt = 0;
    std::vector<double> calls;
    calls.reserve(static_cast<std::size_t>(state.max_iterations));
    const std::size_t residentFrom = 1000;  // well after the client is closed
    double residentBefore = 0.0;
    double seconds = 0.0;
    for (auto _ : state) {
        const GPSTime time(start.week, start.seconds + seconds);
        auto solutions = makeSolutions(time);
        manager.updateTime(time, 18.0, false);
        seconds += 1.0;
        const auto before = Clock::now();
        manager.processEpoch(std::move(solutions), 1, false, std::nullopt);
        const std::chrono::duration<double, std::micro> call = Clock::now() - before;
        state.SetIterationTime(call.count() * 1e-6);
        calls.push_back(call.count());
        if (calls.size() == residentFrom) residentBefore = residentKiB();
        const bool noClients = hasNoClients();
        if (connected && noClients && closedAt == 0) closedAt = calls.size();
        connected = connected || !noClients;
    }
    const double residentGrowth = residentKiB() - residentBefore;
    const auto longest = std::max_element(calls.begin(), calls.end());
    state.counters["longest_call_ms"] = *longest / 1000.0;
    state.counters["calls_over_100ms"] =
        static_cast<double>(std::count_if(calls.begin(), calls.end(), [](double call) { return call > 100000.0; }));
    state.counters["closed_after_epoch"] = static_cast<double>(closedAt);
    state.counters["after_p99_us"] = percentile({longest + 1, calls.end()}, 0.99);
    state.counters["resident_growth_KiB"] = residentGrowth;
    state.counters["client_closed"] = client.readsToEnd() ? 1.0 : 0.0;
    manager.stop();
}

BENCHMARK(BM_ProcessEpochStalledClient)->Iterations(3000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
