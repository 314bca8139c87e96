#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>

#include "../../tools/net/LoopbackSocket.h"
#include "core/Clock.h"
#include "socketcomms/ServerTestSupport.h"
#include "socketcomms/SocketServer.h"

namespace Halvorn::SocketComms::TcpSocketServerTestFile {
namespace {

using namespace Testing;

// A plain TCP peer on 127.0.0.1 with a receive time-out, so a broken server fails a test instead of hanging it.
class TcpPeer {
public:
    explicit TcpPeer(std::uint16_t port, int receiveBufferSize = 0) {
        descriptor = TrelmarTools::connectLoopback(port, {receiveBufferSize, 10, false});
    }
    ~TcpPeer() { ::close(descriptor); }

    void write(std::string_view bytes) { ASSERT_EQ(::send(descriptor, bytes.data(), bytes.size(), 0), bytes.size()); }
    // Up to `size` bytes; empty at the end of the stream or after the time-out.
    std::string read(std::size_t size = 65536) {
        std::string bytes(size, '\0');
        const ssize_t n = ::recv(descriptor, bytes.data(), size, 0);
        bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return bytes;
    }
    // Leaves with a reset instead of an orderly end.
    void abort() {
        linger hard{1, 0};
        ::setsockopt(descriptor, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        ::close(descriptor);
        descriptor = -1;
    }

private:
    int descriptor = -1;
};

struct TcpSocketServerTest : testing::Test {
    RecordingEncoder encoder;
    std::unique_ptr<SocketServer> server;

    void start(SocketServerSettings settings = {}) {
        server = std::make_unique<SocketServer>(encoder, 0, settings);
        server->startTCP();
    }
    std::unique_ptr<TcpPeer> connect(int receiveBufferSize = 0) {
        const int before = encoder.connectCount();
        auto peer = std::make_unique<TcpPeer>(server->getPort(), receiveBufferSize);
        EXPECT_TRUE(encoder.waitFor([&](auto& e) { return e.connects > before; }));
        return peer;
    }
};

TEST_F(TcpSocketServerTest, InputReachesTheEncoderInReadsOfAtMost256Bytes) {
    start();
    auto peer = connect();
    const std::string sent = patternText(600);
    peer->write(sent);
    ASSERT_TRUE(encoder.waitFor([](auto& e) {
        std::size_t total = 0;
        for (const auto& chunk : e.received) total += chunk.size();
        return total == 600;
    }));
    const auto chunks = encoder.receivedChunks();
    std::vector<std::size_t> sizes;
    std::string joined;
    for (const auto& chunk : chunks) {
        sizes.push_back(chunk.size());
        joined += chunk;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{256, 256, 88}));
    EXPECT_EQ(joined, sent);
}

TEST_F(TcpSocketServerTest, BroadcastReachesClientsAndADepartedClientIsDroppedOnce) {
    start();
    auto first = connect();
    auto second = connect();
    // The server reads from a client only once it has registered it.
    second->write("registered?");
    ASSERT_TRUE(encoder.waitFor([](auto& e) { return !e.received.empty(); }));
    encoder.sendAll("hello\n", DataType::Binary);
    EXPECT_EQ(first->read(), "hello\n");
    EXPECT_EQ(second->read(), "hello\n");
    first.reset();
    ASSERT_TRUE(encoder.waitFor([](auto& e) { return e.disconnects == 1; }));
    EXPECT_EQ(server->getConnectionCount(), 1U);
    encoder.sendAll("again\n", DataType::Text);
    EXPECT_EQ(second->read(), "again\n");
}

TEST_F(TcpSocketServerTest, ResetPeerNeverThrowsIntoTheBroadcast) {
    start();
    auto gone = connect();
    auto staying = connect();
    gone->abort();
    // Until the connection notices the reset, each broadcast meets the dead socket first.
    for (int i = 0; i < 20; ++i) {
        EXPECT_NO_THROW(encoder.sendAll("message " + std::to_string(i) + "\n", DataType::Binary));
    }
    EXPECT_TRUE(encoder.waitFor([](auto& e) { return e.disconnects == 1; }));
    std::string all;
    while (all.find("message 19\n") == std::string::npos) {
        const std::string more = staying->read();
        ASSERT_FALSE(more.empty());
        all += more;
    }
    EXPECT_TRUE(all.starts_with("message 0\nmessage 1\n")) << all;
}

TEST_F(TcpSocketServerTest, ClientThatStopsReadingReceivesOnlyWholeMessages) {
    start();
    auto slow = connect(4096);
    // Lines "<n> <pattern of n>": enough to fill every buffer on the way many times over.
    auto message = [](int n) { return std::to_string(n) + " " + patternText(16000 + n % 97) + "\n"; };
    constexpr int stalledMessages = 400;
    for (int n = 0; n < stalledMessages; ++n) {
        encoder.sendAll(message(n), DataType::Binary);
    }
    // Now the client reads again; broadcasts go on until it has seen one of the later ones.
    std::atomic<bool> sawLater = false;
    std::string received;
    std::thread reader([&] {
        while (!sawLater) {
            const std::string more = slow->read();
            if (more.empty()) return;
            received += more;
            // The number of the last whole line tells whether a message sent after the stall came through.
            const std::size_t end = received.rfind('\n');
            if (end == std::string::npos) continue;
            const std::size_t before = received.rfind('\n', end - 1);
            const std::size_t start = before == std::string::npos ? 0 : before + 1;
            sawLater = std::stoi(received.substr(start, end - start)) >= stalledMessages;
        }
    });
    for (int n = stalledMessages; n < stalledMessages + 2000 && !sawLater; ++n) {
        encoder.sendAll(message(n), DataType::Binary);
        std::this_thread::yield();
    }
    reader.join();
    ASSERT_TRUE(sawLater);
    int previous = -1;
    int whole = 0;
    std::size_t start = 0;
    for (std::size_t end = received.find('\n'); end != std::string::npos; end = received.find('\n', start)) {
        const std::string line = received.substr(start, end - start + 1);
        start = end + 1;
        const int n = std::stoi(line);
        EXPECT_EQ(line, message(n)) << "torn message " << n;
        EXPECT_GT(n, previous);
        previous = n;
        ++whole;
    }
    // Some messages were dropped while the client did not read, or the test did not test the stall.
    EXPECT_LT(whole, previous + 1);
    EXPECT_EQ(encoder.disconnectCount(), 0);
}

TEST_F(TcpSocketServerTest, ClientThatTakesNothingForTheStallLimitIsClosed) {
    std::atomic<Core::Clock::SteadyTime> now{Core::Clock::SteadyTime{} + std::chrono::hours(1)};
    Core::ScopedClock clock({}, [&] { return now.load(); });
    start();
    auto stuck = connect(4096);
    const std::string message = patternText(64 * 1024);
    // Fill every buffer: the first send that times out starts the stall clock at the current time.
    for (int i = 0; i < 200; ++i) {
        encoder.sendAll(message, DataType::Binary);
    }
    now = now.load() + std::chrono::seconds(59);
    encoder.sendAll(message, DataType::Binary);
    EXPECT_EQ(encoder.disconnectCount(), 0);
    now = now.load() + std::chrono::seconds(1);
    encoder.sendAll(message, DataType::Binary);
    EXPECT_EQ(encoder.disconnectCount(), 1);
    EXPECT_EQ(server->getConnectionCount(), 0U);
    EXPECT_TRUE(encoder.hasNoClients());
}

TEST_F(TcpSocketServerTest, DestroyingTheServerClosesEveryClientAndEndsTheirThreads) {
    ThreadEndProbe workers;
    encoder.setConnectHook([&](ISocketConnection&) { workers.markCurrentThread(); });
    start();
    auto first = connect();
    auto second = connect();
    server.reset();
    EXPECT_EQ(encoder.disconnectCount(), 2);
    EXPECT_EQ(workers.markedThreads(), 2);
    EXPECT_EQ(workers.endedThreads(), 2) << "a thread that served a client outlived the server";
    EXPECT_EQ(first->read(), "");
    EXPECT_EQ(second->read(), "");
}

TEST_F(TcpSocketServerTest, EncoderThatRefusesAClientClosesIt) {
    struct Refusing : RecordingEncoder {
        bool acceptClient(ISocketConnection&) override { return false; }
    };
    Refusing refusing;
    SocketServer refusingServer(refusing, 0);
    refusingServer.startTCP();
    TcpPeer peer(refusingServer.getPort());
    ASSERT_TRUE(refusing.waitFor([](auto& e) { return e.disconnects == 1; }));
    EXPECT_EQ(peer.read(), "");
    EXPECT_EQ(refusingServer.getConnectionCount(), 0U);
    EXPECT_TRUE(refusing.hasNoClients());
}

}  // namespace
}  // namespace Halvorn::SocketComms::TcpSocketServerTestFile
