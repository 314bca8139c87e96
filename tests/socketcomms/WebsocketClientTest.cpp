/*
 * Runs a WebsocketClient against scripted servers on loopback, each test with an address of its
 * own. Tests build the server before the client, so the client is destroyed first, and then start
 * the link. Server handlers play a script and collect incoming frames, while the client side
 * records received text and counts connects and disconnects. Because this happens concurrently,
 * tests wait on frames, requests, text or counters before they assert.
 */
#include "socketcomms/WebsocketClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "ClientTestSupport.h"
#include "http-server/ScriptedHttpServer.h"

namespace Halvorn::SocketComms::WebsocketClientTestFile {
namespace {

using namespace std::chrono_literals;
using Halvorn::TestPeers::RecordedRequest;
using Halvorn::TestPeers::ScriptedHttpServer;
using Halvorn::TestPeers::ScriptedResponse;
using Halvorn::TestPeers::WebSocketPeer;
using Testing::EventCounter;
using Testing::RecordingManager;

constexpr WebsocketClient::Timing fast{50ms, 5000ms};

// A raw WebSocket server: each link runs the test's script; the frames the client sends are collected.
class RawServer {
public:
    using Script = std::function<void(WebSocketPeer&, int link)>;

    RawServer(const std::string& address, Script script) : server(address, 80), script(std::move(script)) {
        server.webSocket("/ws", [this](WebSocketPeer& peer, const RecordedRequest&) { serve(peer); });
    }
    // `server` is the first member and so is destroyed last. Stopping it here ends the serve loops
    // while the script, mutex and frame list they use still exist.
    ~RawServer() { server.stop(); }

    // Returns a copy made under the lock, so a test can index it while serve() keeps appending.
    std::vector<WebSocketPeer::Frame> frames() {
        std::lock_guard lock(mutex);
        return received;
    }
    // Frames that arrived before the call count too. False means the patience ran out first.
    bool waitForFrames(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, Testing::clientPatience, [&] { return received.size() >= count; });
    }
    ScriptedHttpServer& http() { return server; }

private:
    void serve(WebSocketPeer& peer) {
        // Links are numbered from 0 in order of arrival, which lets a script treat the first
        // connection differently from a reconnect.
        int link = links++;
        script(peer, link);
        // Collecting starts only once the script has returned. The short receive timeout makes the
        // loop recheck for a closed peer or a stopping server even when no frames come.
        while (!peer.isClosed() && !server.isStopping()) {
            auto frame = peer.receive(50ms);
            if (!frame) continue;
            {
                std::lock_guard lock(mutex);
                received.push_back(*frame);
            }
            changed.notify_all();
        }
    }

    ScriptedHttpServer server;
    Script script;
    std::atomic<int> links{0};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<WebSocketPeer::Frame> received;
};

// The link holds a pointer to the manager and references to the counters, so it is declared last:
// built after them and destroyed before them.
struct Client {
    RecordingManager manager;
    EventCounter connected;
    EventCounter disconnected;
    WebsocketClient link;

    explicit Client(const std::string& address)
        : link(SocketConfiguration(address, 80), &manager, DataType::Text, "/ws?id=abc", fast) {
        link.connected.connect(std::ref(connected));
        link.disconnected.connect(std::ref(disconnected));
    }
};

TEST(WebsocketClientTest, QueuedMessagesGoOutMaskedAsTextFramesInOrderAfterTheHandshake) {
    RawServer server("127.0.0.150", [](WebSocketPeer&, int) {});
    Client client("127.0.0.150");
    client.manager.send("first");
    client.manager.send("second");
    client.link.start();
    ASSERT_TRUE(server.waitForFrames(2));
    auto frames = server.frames();
    // 0x81 is the final-fragment bit 0x80 plus opcode 0x1, text.
    EXPECT_EQ(frames[0].firstByte, 0x81);
    EXPECT_EQ(frames[0].payload, "first");
    EXPECT_EQ(frames[1].payload, "second");
    // The peer refuses unmasked client frames, so arriving here shows they were masked.
    auto upgrade = server.http().requests().front();
    EXPECT_EQ(upgrade.target, "/ws?id=abc");
    // Port 80 is the default for ws, so the header carries no port suffix.
    EXPECT_EQ(upgrade.header("Host"), "127.0.0.150");
}

TEST(WebsocketClientTest, PayloadLimitSkipsTheOversizedFrameAndKeepsTheLink) {
    // The two sizes sit on either side of the limit: exactly maxPayload must be delivered, one
    // byte more must be dropped.
    const std::string whole(WebsocketClient::maxPayload, 'w');
    const std::string over(WebsocketClient::maxPayload + 1, 'o');
    RawServer server("127.0.0.151", [&](WebSocketPeer& peer, int) {
        peer.sendText(whole);
        peer.sendText(over);
        peer.sendText("after");
    });
    Client client("127.0.0.151");
    testing::internal::CaptureStdout();
    client.link.start();
    // The 5 is the length of "after", the frame that follows the oversized one.
    bool arrived = client.manager.waitFor([&](const std::string& text) { return text.size() >= whole.size() + 5; });
    // The capture ends before the first assertion, so a failed wait does not leave stdout
    // redirected.
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(client.manager.text(), whole + "after");
    EXPECT_EQ(printed, "WebsocketClient: Payload too big\n");
    EXPECT_EQ(client.disconnected.value(), 0);
    EXPECT_EQ(server.http().connectionCount(), 1u);
}

TEST(WebsocketClientTest, FrameOverOneMebibyteClosesWith1009AndTheClientComesBack) {
    RawServer server("127.0.0.152", [](WebSocketPeer& peer, int link) {
        // Only the first link gets the oversized frame, so the reconnected one stays up and the
        // disconnect count settles at 1.
        if (link == 0) peer.sendText(std::string(WebsocketClient::maxSkippablePayload + 1, 'x'));
    });
    Client client("127.0.0.152");
    client.link.start();
    ASSERT_TRUE(server.waitForFrames(1));
    auto close = server.frames().front();
    EXPECT_EQ(close.opcode(), 0x8);
    // A close payload starts with the status code in network byte order: 0x03F1 is 3 * 256 + 241 =
    // 1009.
    EXPECT_EQ(close.payload, std::string("\x03\xF1", 2));
    ASSERT_TRUE(client.connected.waitFor(2));
    EXPECT_EQ(client.disconnected.value(), 1);
    EXPECT_EQ(server.http().requests().back().target, "/ws?id=abc");
}

TEST(WebsocketClientTest, PingIsAnsweredWithAPongAndTheLinkStays) {
    RawServer server("127.0.0.153", [](WebSocketPeer& peer, int) {
        // 0x89 is a final ping frame. The answer must be 0x8A, a final pong, with the same
        // payload.
        peer.sendFrame(0x89, "are you there");
        peer.sendText("still here");
    });
    Client client("127.0.0.153");
    client.link.start();
    ASSERT_TRUE(server.waitForFrames(1));
    EXPECT_EQ(server.frames()[0].firstByte, 0x8A);
    EXPECT_EQ(server.frames()[0].payload, "are you there");
    ASSERT_TRUE(client.manager.waitFor([](const std::string& text) { return text == "still here"; }));
    EXPECT_EQ(client.disconnected.value(), 0);
}

TEST(WebsocketClientTest, PongsAndBinaryFramesAreIgnoredByATextClientAndContinuationsDelivered) {
    RawServer server("127.0.0.154", [](WebSocketPeer& peer, int) {
        peer.sendFrame(0x8A, "pong");
        peer.sendFrame(0x82, "binary");
        // 0x01 is text without the final bit, and 0x80 is the final continuation. Together they
        // give 9 + 3 = 12 characters, the size awaited below.
        peer.sendFrame(0x01, "fragment ");
        peer.sendFrame(0x80, "end");
    });
    Client client("127.0.0.154");
    client.link.start();
    ASSERT_TRUE(client.manager.waitFor([](const std::string& text) { return text.size() >= 12; }));
    EXPECT_EQ(client.manager.text(), "fragment end");
}

TEST(WebsocketClientTest, CloseFrameEndsTheLinkWhichComesBackWithTheSameTarget) {
    RawServer server("127.0.0.155", [](WebSocketPeer& peer, int link) {
        peer.sendText("link " + std::to_string(link) + ";");
        if (link == 0) peer.sendClose(1000);
    });
    Client client("127.0.0.155");
    client.link.start();
    ASSERT_TRUE(client.connected.waitFor(2));
    ASSERT_TRUE(client.manager.waitFor([](const std::string& text) { return text == "link 0;link 1;"; }));
    EXPECT_EQ(client.disconnected.value(), 1);
    // One reset for each of the two links, yet the text awaited above spans both, so a reset does
    // not clear what the manager recorded.
    EXPECT_EQ(client.manager.resetCount(), 2);
    auto requests = server.http().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, requests[0].target);
}

TEST(WebsocketClientTest, RefusedHandshakeIsRetriedWithoutSignals) {
    ScriptedHttpServer server("127.0.0.156", 80);
    server.route("GET", "/ws", ScriptedResponse::sized(404, "Not Found", {}, ""));
    Client client("127.0.0.156");
    client.link.start();
    // Three requests prove that the client tried again after a 404, more than once.
    ASSERT_TRUE(server.waitForRequests(3, 5s));
    client.link.stop();
    EXPECT_EQ(client.connected.value(), 0);
    EXPECT_EQ(client.disconnected.value(), 0);
}

TEST(WebsocketClientTest, StopEndsAHandshakeTheServerNeverAnswers) {
    ScriptedHttpServer server("127.0.0.157", 80);
    server.route("GET", "/ws", ScriptedResponse::hanging());
    Client client("127.0.0.157");
    client.link.start();
    // Waiting for the request makes sure stop() is called with the handshake already under way.
    // The test can only finish if stop() returns without a response.
    ASSERT_TRUE(server.waitForRequests(1, 5s));
    client.link.stop();
    EXPECT_EQ(client.connected.value(), 0);
}

}  // namespace
}  // namespace Halvorn::SocketComms::WebsocketClientTestFile
