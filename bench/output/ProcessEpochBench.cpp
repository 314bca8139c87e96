// The per-epoch processing of the output manager with eight solutions of sixty satellites from four
// constellations and 0, 1 or 12 monitoring clients on a loopback WebSocket server: the duration of the call,
// which is the time it holds the manager's lock, and the wait of a thread that sets the heading 100 times a
// second meanwhile. Percentiles are reported as counters in microseconds.

#include <benchmark/benchmark.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/WebSocket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "../../tests/core/TemporaryDirectory.h"
#include "../../tools/net/LoopbackSocket.h"
#include "encoders/TransportConfiguration.h"
#include "encoders/VMSConfiguration.h"
#include "events/EventLogger.h"
#include "gnssdata/AlmanacStore.h"
#include "output/OutputManager.h"

namespace {

using Clock = std::chrono::steady_clock;
using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Trelmar::GNSSData::SolutionInformation;

constexpr std::int32_t week = 2350;
constexpr double start = 302400.0;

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

std::vector<SolutionInformation> makeSolutions(double seconds) {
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
        solution.setSolutionTime({week, start + seconds});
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

void BM_ProcessEpoch(benchmark::State& state) {
    TemporaryDirectory directory;
    Halvorn::Events::EventLogger logger;
    logger.open(directory.path() / "Events.db", 0, 0, 0);
    Trelmar::GNSSData::AlmanacStore almanacs;
    Trelmar::Output::OutputManager manager(logger, almanacs);
    manager.setConfiguration({1, 2, 3, 4}, {0, 1, 2});
    const int listener = TrelmarTools::listenOn("127.0.0.1", 0, 1);
    const std::uint16_t port = TrelmarTools::boundPort(listener);
    ::close(listener);
    Halvorn::Encoders::VMSConfiguration configuration;
    configuration.setSource("Trelmar Engine");
    configuration.setVersion("10.0.0.24");
    Halvorn::Encoders::TransportConfiguration transport;
    transport.setWebSocket(port);
    manager.addEncoder(configuration, transport);
    manager.start();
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
        auto solutions = makeSolutions(seconds);
        manager.updateTime({week, start + seconds}, 18.0, false);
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

}  // namespace

BENCHMARK_MAIN();
