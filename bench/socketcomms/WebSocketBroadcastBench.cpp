// One 2 KB status message broadcast to 1, 4 and 12 clients on loopback: messages per second, and the time
// from `sendAll` until the last client has the whole message (median and 99th percentile, in microseconds).
// The plain TCP flavour of the same server runs beside it as the baseline of the framing cost.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../../tools/ws-client/RawWebSocketClient.h"
#include "socketcomms/BaseEncoder.h"
#include "socketcomms/SocketServer.h"

namespace {

using namespace Halvorn::SocketComms;
using Clock = std::chrono::steady_clock;

constexpr std::size_t messageSize = 2048;

class CountingEncoder : public BaseEncoder {
public:
    // The base handler runs before the count goes up, so a thread that sees the new count knows
    // the base has finished with that connection.
    void onClientConnect(ISocketConnection& connection) override {
        BaseEncoder::onClientConnect(connection);
        connects.fetch_add(1);
        connects.notify_all();
    }
    using BaseEncoder::sendAll;
    std::atomic<int> connects{0};
};

void waitAtLeast(std::atomic<long>& counter, long target) {
    // `wait(seen)` blocks only while the counter still equals `seen`. If the fourth arrival lands
    // between loading 3 and waiting, the wait returns at once and no wake-up is lost.
    for (long seen = counter.load(); seen < target; seen = counter.load()) counter.wait(seen);
}

// Every client counts whole messages received and notes when it got the latest one.
struct Receipts {
    explicit Receipts(std::size_t clients) : lastReceipt(clients) {}
    void note(std::size_t client) {
        // The stamp is stored before the count goes up, so whoever sees the arrival counted also
        // sees its time.
        lastReceipt[client].store(Clock::now().time_since_epoch().count());
        arrivals.fetch_add(1);
        arrivals.notify_all();
    }
    // One slot per client, written by that client's reader alone, in raw clock ticks. The size is
    // fixed at construction because atomics cannot be moved.
    std::vector<std::atomic<Clock::rep>> lastReceipt;
    std::atomic<long> arrivals{0};
};

void runBroadcast(benchmark::State& state, bool webSocket) {
    const auto clients = static_cast<std::size_t>(state.range(0));
    CountingEncoder encoder;
    auto server = std::make_unique<SocketServer>(encoder, 0);
    webSocket ? server->startWebSocket() : server->startTCP();

    Receipts receipts(clients);
    std::vector<std::unique_ptr<TrelmarTools::RawWebSocketClient>> webClients;
    std::vector<int> tcpClients;
    std::vector<std::thread> readers;
    for (std::size_t i = 0; i < clients; ++i) {
        if (webSocket) {
            webClients.push_back(std::make_unique<TrelmarTools::RawWebSocketClient>(server->getPort(), 0, 30));
            webClients.back()->handshake();
            // `i` and the raw pointer are captured by value: `i` changes with the loop and
            // `webClients` may reallocate, while the client itself stays where it is.
            readers.emplace_back([&, i, client = webClients.back().get()] {
                while (client->readFrame()) receipts.note(i);
            });
        } else {
            tcpClients.push_back(TrelmarTools::connectLoopback(server->getPort(), {.noDelay = true}));
            readers.emplace_back([&, i, descriptor = tcpClients.back()] {
                std::vector<char> buffer(64 * 1024);
                std::size_t pending = 0;
                for (;;) {
                    const ssize_t n = ::recv(descriptor, buffer.data(), buffer.size(), 0);
                    if (n <= 0) return;
                    // TCP keeps no message boundaries, so bytes are counted instead. Reads of 3000
                    // and then 1096 bytes give one message with 952 left over, then a second with
                    // 0 left.
                    for (pending += static_cast<std::size_t>(n); pending >= messageSize; pending -= messageSize) {
                        receipts.note(i);
                    }
                }
            });
        }
    }
    // A client's connect can return before the server has handled it. A broadcast sent then could
    // miss that client, and the wait for its receipt would not end.
    for (int seen = encoder.connects.load(); seen < static_cast<int>(clients); seen = encoder.connects.load()) {
        encoder.connects.wait(seen);
    }

    const std::string message(messageSize, 'x');
    std::vector<double> latencies;
    long sent = 0;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        encoder.sendAll(message, DataType::Text);
        ++sent;
        // Arrivals are never reset, so the target is cumulative: the third message to 4 clients
        // waits for 12. Only one message is under way at a time, so every slot then belongs to
        // this one.
        waitAtLeast(receipts.arrivals, sent * static_cast<long>(clients));
        Clock::rep last = 0;
        // Taking the latest reader stamp keeps this thread's own wake-up delay out of the latency.
        for (const auto& receipt : receipts.lastReceipt) last = std::max(last, receipt.load());
        latencies.push_back(
            std::chrono::duration<double, std::micro>(Clock::duration(last) - start.time_since_epoch()).count());
    }
    // An item is one broadcast, however many clients receive it.
    state.SetItemsProcessed(sent);
    std::ranges::sort(latencies);
    if (!latencies.empty()) {
        state.counters["median_us"] = latencies[latencies.size() / 2];
        // With 1000 timings this is index 990; with 10 it is index 9, the slowest.
        state.counters["p99_us"] = latencies[std::min(latencies.size() - 1, latencies.size() * 99 / 100)];
    }

    server.reset();  // closes every client, which ends the readers
    // Wakes any reader still blocked in `recv`. The descriptors are closed only after the joins,
    // so no reader can use a number that has been reused.
    for (int descriptor : tcpClients) ::shutdown(descriptor, SHUT_RDWR);
    for (std::thread& reader : readers) reader.join();
    for (int descriptor : tcpClients) ::close(descriptor);
}

void BM_WebSocketBroadcast(benchmark::State& state) { runBroadcast(state, true); }
void BM_TcpBroadcastBaseline(benchmark::State& state) { runBroadcast(state, false); }

}  // namespace

// Wall time sets the rate, because this thread mostly sleeps while other threads do the work.
BENCHMARK(BM_WebSocketBroadcast)->Arg(1)->Arg(4)->Arg(12)->UseRealTime();
BENCHMARK(BM_TcpBroadcastBaseline)->Arg(1)->Arg(4)->Arg(12)->UseRealTime();

BENCHMARK_MAIN();
