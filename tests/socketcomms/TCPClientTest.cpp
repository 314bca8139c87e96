/*
 * Runs TCPClient against listeners on loopback addresses and checks reconnecting, keep-alive bytes
 * and stopping. The test plays the server by hand: it accepts a connection, reads and writes on
 * the descriptor and closes it, while counters follow the client's signals and a RecordingManager
 * holds the text in both directions. Signals are connected and the keep-alive is set before
 * start(), since the first connection may come at once and setKeepAlive() throws on a running
 * client.
 */
#include "socketcomms/TCPClient.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "ClientTestSupport.h"

namespace Halvorn::SocketComms::TCPClientTestFile {
namespace {

using namespace std::chrono_literals;
using Testing::EventCounter;
using Testing::LoopbackListener;
using Testing::readSome;
using Testing::RecordingManager;
using Testing::writeText;

struct Observed {
    EventCounter connected;
    EventCounter disconnected;
    EventCounter keepAliveAnswered;

    // Connects by reference, so the signals count in these members and not in copies. It is called
    // before start(), or the first connection could be missed.
    void watch(TCPClient& client) {
        client.connected.connect(std::ref(connected));
        client.disconnected.connect(std::ref(disconnected));
        client.keepAliveAnswered.connect(std::ref(keepAliveAnswered));
    }
};

TEST(TCPClientTest, ComesBackAfterEachOfTwentyServerRestartsWithoutLosingBytes) {
    const std::string address = "127.0.0.81";
    constexpr std::uint16_t port = 3006;
    constexpr auto pause = 100ms;
    RecordingManager manager;
    // Queued while no connection exists; it must go out once, ahead of the first message of round
    // 0.
    manager.send("queued before start\n");
    TCPClient client(SocketConfiguration(address, port), &manager, pause);
    Observed observed;
    observed.watch(client);

    auto listener = std::make_unique<LoopbackListener>(address, port);
    client.start();
    std::string fromServer;
    std::chrono::steady_clock::time_point closedAt;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        int fd = listener->accept();
        ASSERT_GE(fd, 0);
        if (round > 0) {
            // From the second round on, the client must have waited out its pause of 100 ms before
            // it connected again.
            EXPECT_GE(std::chrono::steady_clock::now() - closedAt, pause);
        }
        ASSERT_TRUE(observed.connected.waitFor(round + 1));

        std::string expected = round == 0 ? "queued before start\n" : "";
        std::string message = "to server " + std::to_string(round) + "\n";
        manager.send(message);
        expected += message;
        EXPECT_EQ(readSome(fd, expected.size()), expected);

        std::string reply = "from server " + std::to_string(round) + "\n";
        writeText(fd, reply);
        fromServer += reply;
        ::close(fd);
        // The listener goes too, so the client finds nothing to connect to until the new one is
        // made at the end of the round.
        listener.reset();
        closedAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(observed.disconnected.waitFor(round + 1));
        // Everything the server wrote before closing was delivered before the link was reported lost.
        EXPECT_EQ(manager.text(), fromServer);
        listener = std::make_unique<LoopbackListener>(address, port);
    }
    client.stop();
    // The framing is reset once per connection. The count is compared with the connected signals
    // and not with 20, because the client may reach the last listener before stop().
    EXPECT_EQ(manager.resetCount(), observed.connected.value());
}

TEST(TCPClientTest, DefaultPauseBeforeReconnectingIsOneSecond) {
    const std::string address = "127.0.0.84";
    RecordingManager manager;
    // No pause is given here, so the default applies.
    TCPClient client(SocketConfiguration(address, 3006), &manager);
    LoopbackListener listener(address, 3006);
    client.start();
    int first = listener.accept();
    ASSERT_GE(first, 0);
    ::close(first);
    auto closedAt = std::chrono::steady_clock::now();
    int second = listener.accept();
    ASSERT_GE(second, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - closedAt, 1s);
    ::close(second);
}

TEST(TCPClientTest, RefusedEndpointIsRetriedWithoutSignalsUntilItListens) {
    const std::string address = "127.0.0.83";
    RecordingManager manager;
    TCPClient client(SocketConfiguration(address, 3006), &manager, 50ms);
    Observed observed;
    observed.watch(client);
    client.start();
    std::this_thread::sleep_for(200ms);  // several refused attempts
    // Refused attempts must raise neither signal; the check of disconnected below covers the other
    // one.
    EXPECT_EQ(observed.connected.value(), 0);
    LoopbackListener listener(address, 3006);
    int fd = listener.accept();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(observed.connected.waitFor(1));
    EXPECT_EQ(observed.disconnected.value(), 0);
    client.stop();
    // The connection that had been made is reported once when the client stops.
    EXPECT_EQ(observed.disconnected.value(), 1);
    ::close(fd);
}

TEST(TCPClientTest, KeepAliveByteGoesToPeersOutside127_0_0OnlyAndIsAnsweredOnce) {
    // 127.0.1.x is loopback on Linux but not a loopback text by the address rules, so it is treated as remote.
    LoopbackListener remote("127.0.1.82", 3007);
    LoopbackListener local("127.0.0.82", 3007);
    RecordingManager remoteManager;
    RecordingManager localManager;
    TCPClient remoteClient(SocketConfiguration("127.0.1.82", 3007), &remoteManager);
    TCPClient localClient(SocketConfiguration("127.0.0.82", 3007), &localManager);
    Observed observed;
    observed.watch(remoteClient);
    // The interval is in microseconds, so this is 100 ms; the next test shows that 49999 is
    // refused as less than 50 ms.
    remoteClient.setKeepAlive(100000);
    localClient.setKeepAlive(100000);
    // The local client starts first, so by the time three bytes have come from the remote one, it
    // has had at least as long to send its own.
    localClient.start();
    int localFd = local.accept();
    remoteClient.start();
    int remoteFd = remote.accept();
    ASSERT_GE(localFd, 0);
    ASSERT_GE(remoteFd, 0);

    EXPECT_EQ(readSome(remoteFd, 3), "\x05\x05\x05");
    char byte;
    // The call does not wait, and -1 means that nothing has arrived.
    EXPECT_EQ(::recv(localFd, &byte, 1, MSG_DONTWAIT), -1) << "keep-alive sent to a 127.0.0.x peer";
    EXPECT_EQ(observed.keepAliveAnswered.value(), 0);

    writeText(remoteFd, "a");
    ASSERT_TRUE(remoteManager.waitFor([](const std::string& text) { return text == "a"; }));
    // Three keep-alives went out before this one answer, and it counts once. The value is read
    // without waiting, so the signal must come before the manager gets the data.
    EXPECT_EQ(observed.keepAliveAnswered.value(), 1);
    ::close(remoteFd);
    ::close(localFd);
}

TEST(TCPClientTest, KeepAliveIntervalBelow50MillisecondsOrWhileRunningIsRefused) {
    RecordingManager manager;
    TCPClient client(SocketConfiguration("127.0.0.85", 3006), &manager);
    EXPECT_THROW(client.setKeepAlive(49999), std::invalid_argument);
    EXPECT_NO_THROW(client.setKeepAlive(50000));
    client.start();
    // The interval itself is valid, so the refusal is due to the running client.
    EXPECT_THROW(client.setKeepAlive(1000000), std::logic_error);
}

TEST(TCPClientTest, StopReturnsPromptlyWhileAConnectIsStillPending) {
    // A listener whose accept queue is full drops further connection requests, as an unplugged peer does.
    const std::string address = "127.0.0.86";
    LoopbackListener listener(address, 3006, 0);
    RecordingManager manager;
    std::vector<std::unique_ptr<TCPClient>> fillers;
    // Nothing here calls accept(), so these clients take up the places in the queue and the one
    // under test stays in its connect.
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(std::make_unique<TCPClient>(SocketConfiguration(address, 3006), &manager));
        fillers.back()->start();
    }
    TCPClient client(SocketConfiguration(address, 3006), &manager);
    client.start();
    std::this_thread::sleep_for(100ms);
    // Runs in another thread so that the wait can be limited to two seconds. A stop() that never
    // returned would fail the check, but the future's destructor would still wait for it.
    auto stopped = std::async(std::launch::async, [&] { client.stop(); });
    EXPECT_EQ(stopped.wait_for(2s), std::future_status::ready);
}

TEST(TCPClientTest, StopFromAConnectedSlotEndsTheThreadWithoutDeadlock) {
    const std::string address = "127.0.0.87";
    LoopbackListener listener(address, 3006);
    RecordingManager manager;
    auto client = std::make_unique<TCPClient>(SocketConfiguration(address, 3006), &manager);
    EventCounter disconnected;
    client->disconnected.connect(std::ref(disconnected));
    // The slot runs on the client's own thread, which cannot join itself, so stop() must return
    // here and let the thread end afterwards.
    client->connected.connect([&] { client->stop(); });
    client->start();
    int fd = listener.accept();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(disconnected.waitFor(1));
    // Destroys the client after it stopped itself; this must neither hang nor report the
    // disconnection a second time.
    client.reset();
    EXPECT_EQ(disconnected.value(), 1);
    ::close(fd);
}

}  // namespace
}  // namespace Halvorn::SocketComms::TCPClientTestFile
