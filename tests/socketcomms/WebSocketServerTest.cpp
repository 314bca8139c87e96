#include <gtest/gtest.h>

#include <Poco/Net/NetException.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/ws-client/RawWebSocketClient.h"
#include "socketcomms/ServerTestSupport.h"
#include "socketcomms/SocketServer.h"
#include "socketcomms/WebSocketConnection.h"
#include "support/OpenDescriptors.h"

namespace Halvorn::SocketComms::WebSocketServerTestFile {
namespace {

using namespace Testing;
using TrelmarTools::RawFrame;
using TrelmarTools::RawWebSocketClient;

constexpr std::string_view switching = "HTTP/1.1 101 Switching Protocols";
// Two more hosts beside 127.0.0.1, whose peers the server counts apart.
const std::string firstHost = "127.0.0.250";
const std::string secondHost = "127.0.0.252";

struct WebSocketServerTest : testing::Test {
    RecordingEncoder encoder;
    std::unique_ptr<SocketServer> server;

    void start(SocketServerSettings settings = {}) {
        server = std::make_unique<SocketServer>(encoder, 0, settings);
        server->startWebSocket();
    }
    std::string port() const { return std::to_string(server->getPort()); }
    // A raw peer that connects from another host.
    std::unique_ptr<RawWebSocketClient> connectFrom(const std::string& host) const {
        TrelmarTools::LoopbackOptions options;
        options.timeoutSeconds = 10;
        options.noDelay = true;
        return std::make_unique<RawWebSocketClient>(RawWebSocketClient::Adopt{},
                                                    TrelmarTools::connectTo("127.0.0.1", server->getPort(), options, host));
    }
    // The raw client is registered once the encoder has heard of it and the server lists it.
    std::unique_ptr<RawWebSocketClient> connectRaw(int receiveBufferSize = 0) {
        const int before = encoder.connectCount();
        auto client = std::make_unique<RawWebSocketClient>(server->getPort(), receiveBufferSize);
        EXPECT_EQ(client->handshake(), switching);
        EXPECT_TRUE(encoder.waitFor([&](auto& e) { return e.connects > before; }));
        return client;
    }
    // Connects new peers until one is upgraded: while the last worker is still being released a peer is refused
    // or dropped. Null when none was upgraded within the patience.
    std::unique_ptr<RawWebSocketClient> connectOnceAWorkerIsFree() const {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            auto candidate = std::make_unique<RawWebSocketClient>(server->getPort());
            try {
                if (candidate->handshake() == switching) return candidate;
            } catch (const std::runtime_error&) {
                // Dropped while the worker was still being released: try again.
            }
        }
        return nullptr;
    }
    // A client held inside the encoder's connect (upgraded, not yet registered) until `heldRelease` is set;
    // returns once it is held there.
    std::unique_ptr<RawWebSocketClient> connectHeldInItsSetUp() {
        encoder.setConnectHook([this](ISocketConnection&) {
            heldEntered.set_value();
            heldReleased.wait();
        });
        auto client = std::make_unique<RawWebSocketClient>(server->getPort());
        EXPECT_EQ(client->handshake(), switching);
        heldEntered.get_future().wait();
        return client;
    }
    std::promise<void> heldEntered;
    std::promise<void> heldRelease;
    std::shared_future<void> heldReleased = heldRelease.get_future().share();
};

TEST_F(WebSocketServerTest, PlainHttpRequestGetsTheForbiddenPage) {
    start();
    ChildProcess curl({"/usr/bin/curl", "-s", "-w", "%{http_code}", "http://127.0.0.1:" + port() + "/"});
    EXPECT_EQ(curl.readAll(), "<h1>Error 403: Forbidden</h1>403\n");
    EXPECT_EQ(curl.exitCode(), 0);
    EXPECT_EQ(encoder.connectCount(), 0);
}

TEST_F(WebSocketServerTest, BrokenHandshakeIsAnsweredAndLogged) {
    start();
    testing::internal::CaptureStdout();
    RawWebSocketClient client(server->getPort());
    client.sendRaw("GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n");
    EXPECT_EQ(client.readHead(), "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WebSocketConnection,Unknown error occurred from HTTP Request\n");
    EXPECT_EQ(encoder.connectCount(), 0);
}

struct FrameCase {
    const char* name;
    std::size_t size;
    DataType type;
    std::vector<std::tuple<int, bool, std::size_t>> frames;  // opcode, FIN, payload size
};

TEST_F(WebSocketServerTest, MessagesAreCutIntoFramesOfAtMost65535Bytes) {
    const std::vector<FrameCase> cases = {
        {"long text", 70000, DataType::Text, {{0x1, false, 65535}, {0x0, true, 4465}}},
        {"exactly one frame", 65535, DataType::Text, {{0x1, true, 65535}}},
        {"binary", 70000, DataType::Binary, {{0x2, false, 65535}, {0x0, true, 4465}}},
        {"three frames", 65535 * 2 + 1, DataType::Text, {{0x1, false, 65535}, {0x0, false, 65535}, {0x0, true, 1}}},
        {"empty sends nothing", 0, DataType::Text, {}},
    };
    start();
    std::atomic<std::size_t> replySize = 0;
    std::atomic<DataType> replyType = DataType::Text;
    encoder.setReceiveHook([&](std::string_view, ISocketConnection& connection) {
        connection.send(patternText(replySize), replyType);
        connection.send("end", DataType::Text);
    });
    auto client = connectRaw();
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        replySize = c.size;
        replyType = c.type;
        client->sendFrame(0x1, "go");
        std::string joined;
        for (const auto& [opcode, fin, size] : c.frames) {
            std::optional<RawFrame> frame = client->readFrame();
            ASSERT_TRUE(frame);
            EXPECT_EQ(frame->opcode, opcode);
            EXPECT_EQ(frame->fin, fin);
            EXPECT_EQ(frame->payload.size(), size);
            joined += frame->payload;
        }
        EXPECT_EQ(joined, patternText(c.size));
        std::optional<RawFrame> end = client->readFrame();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->payload, "end");
    }
}

TEST_F(WebSocketServerTest, StrictClientReassemblesALongMessage) {
    start();
    encoder.setReceiveHook([](std::string_view text, ISocketConnection& connection) {
        if (text == "long") connection.send(patternText(70000), DataType::Text);
    });
    ChildProcess client(ChildProcess::webSocketClient({"exchange", port(), "long"}));
    EXPECT_EQ(client.readLine(), "message 70000 pattern");
    EXPECT_EQ(client.exitCode(), 0);
    EXPECT_EQ(encoder.receivedChunks(), std::vector<std::string>{"long"});
}

TEST_F(WebSocketServerTest, PingIsAnsweredWithTheSamePayloadAndTheLinkStays) {
    start();
    encoder.setReceiveHook(
        [](std::string_view text, ISocketConnection& connection) { connection.send(text, DataType::Text); });
    ChildProcess client(ChildProcess::webSocketClient({"ping", port(), "payload-42"}));
    EXPECT_EQ(client.readLine(), "pong");
    EXPECT_EQ(client.readLine(), "reply after-ping");
    EXPECT_EQ(client.exitCode(), 0);
}

TEST_F(WebSocketServerTest, BinaryFrameIsLoggedAndIgnored) {
    start();
    testing::internal::CaptureStdout();
    ChildProcess client(ChildProcess::webSocketClient({"binary", port()}));
    // The pong proves the frame before it was read and the link survived it.
    EXPECT_EQ(client.readLine(), "alive");
    EXPECT_EQ(client.exitCode(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "WebSocketConnection,Received unknown frame with op code 2\n");
    EXPECT_TRUE(encoder.receivedChunks().empty());
}

TEST_F(WebSocketServerTest, FrameSizeDecidesBetweenDeliveryAndClose) {
    struct Case {
        std::size_t size;
        const char* clientSees;
        bool reachesEncoder;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {10240, "message 10240", true, ""},
        {10241, "closed 1009", false, "WebSocketConnection,Websocket: Payload too big\n"},
        {11000, "closed 1009", false, "WebSocketConnection,Websocket: Payload too big\n"},
        // An empty text frame reads like the end of the stream: the server closes normally.
        {0, "closed 1000", false, ""},
    };
    start();
    encoder.setReceiveHook([](std::string_view text, ISocketConnection& connection) {
        connection.send(std::to_string(text.size()), DataType::Text);
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const auto receivedBefore = encoder.receivedChunks().size();
        const int disconnectsBefore = encoder.disconnectCount();
        testing::internal::CaptureStdout();
        ChildProcess client(ChildProcess::webSocketClient({"send", port(), std::to_string(c.size)}));
        EXPECT_EQ(client.readLine(), c.clientSees);
        EXPECT_EQ(client.exitCode(), 0);
        EXPECT_TRUE(encoder.waitFor([&](auto& e) { return e.disconnects == disconnectsBefore + 1; }));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.logged);
        EXPECT_EQ(encoder.receivedChunks().size(), receivedBefore + (c.reachesEncoder ? 1 : 0));
    }
    EXPECT_EQ(server->getConnectionCount(), 0U);
}

TEST_F(WebSocketServerTest, OfAFragmentedMessageOnlyTheFirstFrameReachesTheEncoder) {
    start();
    auto client = connectRaw();
    testing::internal::CaptureStdout();
    client->sendFrame(0x1, "first", false);
    client->sendFrame(0x0, "second", true);
    client->sendFrame(0x9, "sync");
    std::optional<RawFrame> pong = client->readFrame();
    const std::string logged = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, 0xA);
    EXPECT_EQ(pong->payload, "sync");
    EXPECT_EQ(logged, "WebSocketConnection,Received unknown frame with op code 0\n");
    EXPECT_EQ(encoder.receivedChunks(), std::vector<std::string>{"first"});
}

TEST_F(WebSocketServerTest, TextFramesMustBeUTF8) {
    struct Case {
        const char* name;
        std::string payload;
        bool fin;
        bool delivered;
    };
    const std::vector<Case> cases = {
        {"letters beyond ASCII", "M\xC3\xA5l\xC3\xB8y \xE2\x82\xAC", true, true},
        {"first fragment ending inside a character", "part \xE2\x82", false, true},
        {"byte FF", "{\"Save\":{\"Name\":\"Evil\xFF\"}}", true, false},
        {"final frame ending inside a character", "end \xE2\x82", true, false},
        {"overlong form", "\xC0\xAF", true, false},
        {"surrogate", "\xED\xA0\x80", true, false},
        {"fragment with a bad byte", "\xFF part", false, false},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = connectRaw();
        const auto receivedBefore = encoder.receivedChunks().size();
        testing::internal::CaptureStdout();
        client->sendFrame(0x1, c.payload, c.fin);
        // A ping behind the frame: its pong proves the frame was read and the link stayed.
        client->sendFrame(0x9, "after");
        std::optional<RawFrame> reply = client->readFrame();
        const std::string logged = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(reply);
        if (c.delivered) {
            EXPECT_EQ(reply->opcode, 0xA);
            EXPECT_EQ(logged, "");
            EXPECT_TRUE(encoder.waitFor([&](auto& e) { return e.received.size() == receivedBefore + 1; }));
            EXPECT_EQ(encoder.receivedChunks().back(), c.payload);
        } else {
            EXPECT_EQ(reply->opcode, 0x8);
            EXPECT_EQ(reply->payload, std::string("\x03\xEF", 2));  // 1007: invalid frame payload data
            EXPECT_TRUE(client->readsToEnd());
            EXPECT_EQ(logged, "WebSocketConnection,Websocket: Text frame is not valid UTF-8\n");
            EXPECT_EQ(encoder.receivedChunks().size(), receivedBefore);
        }
    }
}

TEST_F(WebSocketServerTest, IdleClientOutlivesReceiveTimeoutsAndTheUpgradeDeadline) {
    SocketServerSettings settings;
    settings.webSocketReceiveTimeout = std::chrono::milliseconds(20);
    // Long enough for the handshake itself on a busy machine; the idle time below is well past it.
    settings.upgradeDeadline = std::chrono::milliseconds(200);
    start(settings);
    auto client = connectRaw();
    // Many receive time-outs and two upgrade deadlines pass while the client says nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    client->sendFrame(0x9, "still here");
    std::optional<RawFrame> pong = client->readFrame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->payload, "still here");
    EXPECT_EQ(encoder.disconnectCount(), 0);
}

TEST_F(WebSocketServerTest, EncoderClosingInsideItsCallbackEndsTheConnectionOnce) {
    start();
    encoder.setReceiveHook([](std::string_view, ISocketConnection& connection) {
        connection.close();
        connection.send("after close", DataType::Text);
        connection.close();
    });
    auto client = connectRaw();
    client->sendFrame(0x1, "bye");
    std::optional<RawFrame> closing = client->readFrame();
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->opcode, 0x8);
    EXPECT_EQ(closing->payload, std::string("\x03\xE8", 2));  // 1000
    EXPECT_TRUE(client->readsToEnd());
    EXPECT_TRUE(encoder.waitFor([](auto& e) { return e.disconnects == 1; }));
    EXPECT_EQ(server->getConnectionCount(), 0U);
    EXPECT_TRUE(encoder.hasNoClients());
}

TEST_F(WebSocketServerTest, EncoderThatRefusesAClientClosesItNormally) {
    struct Refusing : RecordingEncoder {
        bool acceptClient(ISocketConnection&) override { return false; }
    };
    Refusing refusing;
    SocketServer refusingServer(refusing, 0);
    refusingServer.startWebSocket();
    RawWebSocketClient client(refusingServer.getPort());
    EXPECT_EQ(client.handshake(), switching);
    std::optional<RawFrame> closing = client.readFrame();
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->opcode, 0x8);
    EXPECT_EQ(closing->payload, std::string("\x03\xE8", 2));
    EXPECT_TRUE(client.readsToEnd());
    EXPECT_TRUE(refusing.waitFor([](auto& e) { return e.disconnects == 1; }));
    EXPECT_EQ(refusingServer.getConnectionCount(), 0U);
    EXPECT_TRUE(refusing.hasNoClients());
}

TEST_F(WebSocketServerTest, DestroyingTheServerClosesEveryClientNormallyAndEndsTheirThreads) {
    ThreadEndProbe workers;
    encoder.setConnectHook([&](ISocketConnection&) { workers.markCurrentThread(); });
    start();
    ChildProcess clients(ChildProcess::webSocketClient({"clients", port(), "2", "0"}));
    ASSERT_TRUE(encoder.waitFor([](auto& e) { return e.connects == 2; }));
    ASSERT_TRUE(clients.readLine());
    ASSERT_TRUE(clients.readLine());
    server.reset();
    EXPECT_EQ(encoder.disconnectCount(), 2);
    // The library works on after a handler is deleted; the process may end as soon as the server is gone.
    EXPECT_EQ(workers.markedThreads(), 2);
    EXPECT_EQ(workers.endedThreads(), 2) << "a thread that served a client outlived the server";
    std::vector<std::string> closed{*clients.readLine(), *clients.readLine()};
    std::ranges::sort(closed);
    EXPECT_EQ(closed, (std::vector<std::string>{"closed 0 1000", "closed 1 1000"}));
    EXPECT_EQ(clients.exitCode(), 0);
}

TEST_F(WebSocketServerTest, EveryClientReceivesEveryBroadcastWhileAStalledOneIsDropped) {
    SocketServerSettings settings;
    settings.webSocketSendTimeout = std::chrono::milliseconds(100);
    start(settings);
    constexpr int readers = 12;
    constexpr int messages = 40;
    // Connected first, so every broadcast tries it before the readers.
    auto stalled = connectRaw(4096);
    ChildProcess clients(
        ChildProcess::webSocketClient({"clients", port(), std::to_string(readers), std::to_string(messages)}));
    ASSERT_TRUE(encoder.waitFor([](auto& e) { return e.connects == readers + 1; }));
    const std::string message = patternText(32 * 1024);
    for (int i = 0; i < messages; ++i) {
        encoder.sendAll(message, DataType::Text);
    }
    int received = 0;
    for (int i = 0; i < readers * 2 && received < readers; ++i) {
        auto line = clients.readLine();
        ASSERT_TRUE(line);
        if (line->starts_with("received ")) {
            EXPECT_TRUE(line->ends_with(" " + std::to_string(messages)));
            ++received;
        }
    }
    EXPECT_EQ(received, readers);
    // The client that never reads is closed by a send that times out, sooner or later.
    for (int i = 0; i < 1000 && encoder.disconnectCount() == 0; ++i) {
        encoder.sendAll(message, DataType::Text);
    }
    EXPECT_EQ(encoder.disconnectCount(), 1);
    EXPECT_EQ(server->getConnectionCount(), static_cast<std::size_t>(readers));
}

TEST_F(WebSocketServerTest, ConnectionBeyondSixteenIsRefusedAtOnceUntilOneLeaves) {
    start();
    ChildProcess clients(ChildProcess::webSocketClient({"clients", port(), "16", "0"}));
    for (int i = 0; i < 16; ++i) {
        auto line = clients.readLine();
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->starts_with("connected "));
    }
    ASSERT_TRUE(encoder.waitFor([](auto& e) { return e.connects == 16; }));
    // Every worker serves a client: the seventeenth peer is told so instead of waiting unanswered.
    RawWebSocketClient refused(server->getPort());
    refused.sendRaw(RawWebSocketClient::handshakeRequest());
    EXPECT_EQ(refused.readHead(), "HTTP/1.1 503 Service Unavailable");
    EXPECT_TRUE(refused.readsToEnd());
    EXPECT_EQ(server->getRefusedPeerCount(), 1U);
    EXPECT_EQ(encoder.connectCount(), 16);

    encoder.liveConnection(0)->close();
    auto line = clients.readLine();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->starts_with("closed ")) << *line;
    // The worker is free once the library has finished with the closed connection.
    auto next = connectOnceAWorkerIsFree();
    ASSERT_TRUE(next);
    EXPECT_TRUE(encoder.waitFor([](auto& e) { return e.connects == 17; }));
}

TEST_F(WebSocketServerTest, EveryWorkerOfAClientTheServerClosedServesTheNextPeer) {
    start();
    std::vector<std::unique_ptr<RawWebSocketClient>> clients;
    for (int i = 0; i < 16; ++i) clients.push_back(connectRaw());
    // Each round frees one worker while the other fifteen serve clients, and a new peer knocks while it is
    // released: a worker that leaves the library's hands a moment late must not strand the peer handed to it.
    constexpr int rounds = 40;
    for (int round = 1; round <= rounds; ++round) {
        SCOPED_TRACE(round);
        ISocketConnection* oldest = encoder.liveConnection(0);
        ASSERT_NE(oldest, nullptr);
        oldest->close();
        auto next = connectOnceAWorkerIsFree();
        ASSERT_TRUE(next);
        ASSERT_TRUE(encoder.waitFor([&](auto& e) { return e.connects == 16 + round; }));
        clients.push_back(std::move(next));
    }
}

TEST_F(WebSocketServerTest, PeerThatHasNotUpgradedByTheDeadlineIsClosed) {
    SocketServerSettings settings;
    settings.upgradeDeadline = std::chrono::milliseconds(300);
    start(settings);
    // Silent, and trickling: one byte of a complete request at a time, each well inside the deadline, so
    // that a deadline restarted by every byte would never pass. The whole request would take ten deadlines.
    const std::string request = RawWebSocketClient::handshakeRequest();
    const auto pause = settings.upgradeDeadline * 10 / static_cast<int>(request.size());
    RawWebSocketClient silent(server->getPort());
    RawWebSocketClient trickling(server->getPort());
    std::size_t sent = 0;
    bool closed = false;
    while (!closed && sent < request.size()) {
        trickling.sendRaw(request.substr(sent++, 1));
        pollfd watch{trickling.fd(), POLLIN, 0};
        closed = ::poll(&watch, 1, static_cast<int>(pause.count())) == 1;
    }
    EXPECT_TRUE(closed) << "the whole request went through";
    EXPECT_LT(sent, request.size());
    EXPECT_TRUE(trickling.readsToEnd());
    EXPECT_TRUE(silent.readsToEnd());
    EXPECT_EQ(server->getLatePeerCount(), 2U);
    EXPECT_EQ(encoder.connectCount(), 0);
    auto client = connectRaw();
    EXPECT_EQ(encoder.connectCount(), 1);
}

TEST_F(WebSocketServerTest, PeersWhoseRequestHasNotArrivedHoldNoWorkerAndNoThread) {
    SocketServerSettings settings;
    // Far beyond the test, so that every pending peer stays.
    settings.upgradeDeadline = std::chrono::minutes(2);
    start(settings);
    auto first = connectRaw();
    const int threadsBefore = threadCountOfThisProcess();
    // Twenty that say nothing and twenty that have sent the start of a request, from two hosts.
    std::vector<std::unique_ptr<RawWebSocketClient>> pending;
    for (int i = 0; i < 20; ++i) {
        pending.push_back(connectFrom(firstHost));
        pending.push_back(connectFrom(secondHost));
        pending.back()->sendRaw("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    }
    // Served after them: the server has taken them all in.
    auto second = connectRaw();
    EXPECT_LE(threadCountOfThisProcess(), threadsBefore + 1) << "the pending peers took threads";
    // The other fourteen workers serve clients, and the next peer finds every one busy.
    ChildProcess clients(ChildProcess::webSocketClient({"clients", port(), "14", "0"}));
    for (int i = 0; i < 14; ++i) {
        auto line = clients.readLine();
        ASSERT_TRUE(line);
        EXPECT_TRUE(line->starts_with("connected ")) << *line;
    }
    RawWebSocketClient refused(server->getPort());
    refused.sendRaw(RawWebSocketClient::handshakeRequest());
    EXPECT_EQ(refused.readHead(), "HTTP/1.1 503 Service Unavailable");
    for (const auto& peer : pending) {
        pollfd watch{peer->fd(), POLLIN, 0};
        EXPECT_EQ(::poll(&watch, 1, 0), 0) << "a pending peer was answered or closed";
    }
}

TEST_F(WebSocketServerTest, NewerPeersOfAHostCrowdOutItsOldestWhileOtherHostsKeepTheirs) {
    SocketServerSettings settings;
    settings.upgradeDeadline = std::chrono::minutes(2);
    settings.maxPendingPerSource = 3;
    settings.pendingGrace = std::chrono::milliseconds(100);
    start(settings);
    std::vector<std::unique_ptr<RawWebSocketClient>> crowd;
    std::vector<std::unique_ptr<RawWebSocketClient>> others;
    for (int i = 0; i < 3; ++i) {
        crowd.push_back(connectFrom(firstHost));
        others.push_back(connectFrom(secondHost));
    }
    // Once the oldest have had their time to send a request, the next from their host replaces the oldest.
    std::this_thread::sleep_for(settings.pendingGrace * 2);
    crowd.push_back(connectFrom(firstHost));
    EXPECT_TRUE(crowd.front()->readsToEnd());
    for (const auto& peer : {crowd[1].get(), crowd[2].get(), crowd[3].get(), others[0].get(), others[1].get(),
                             others[2].get()}) {
        pollfd watch{peer->fd(), POLLIN, 0};
        EXPECT_EQ(::poll(&watch, 1, 0), 0) << "a peer that was not the oldest of its host was closed";
    }
    // A client of that host is served all the same, in the place of the next oldest.
    auto client = connectFrom(firstHost);
    EXPECT_EQ(client->handshake(), switching);
    EXPECT_TRUE(crowd[1]->readsToEnd());
    EXPECT_EQ(server->getLatePeerCount(), 0U);
}

TEST_F(WebSocketServerTest, RequestIsTakenHoweverItsBytesArrive) {
    struct Case {
        const char* name;
        std::string request;
        std::size_t piece;  // bytes per send, 0: all at once
        const char* answer;
    };
    const std::string upgrade = RawWebSocketClient::handshakeRequest();
    std::string lineFeeds;
    for (const char c : upgrade) {
        if (c != '\r') lineFeeds += c;
    }
    const std::vector<Case> cases = {
        {"whole", upgrade, 0, "HTTP/1.1 101 Switching Protocols"},
        {"in pieces", upgrade, 50, "HTTP/1.1 101 Switching Protocols"},
        {"byte by byte", upgrade, 1, "HTTP/1.1 101 Switching Protocols"},
        {"bare line feeds", lineFeeds, 7, "HTTP/1.1 101 Switching Protocols"},
        {"no upgrade, in pieces", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 3, "HTTP/1.1 403 Forbidden"},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawWebSocketClient client(server->getPort());
        const std::size_t piece = c.piece == 0 ? c.request.size() : c.piece;
        for (std::size_t at = 0; at < c.request.size(); at += piece) {
            client.sendRaw(std::string_view(c.request).substr(at, piece));
            // Apart, so that the pieces arrive one by one.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(client.readHead(), c.answer);
    }
}

TEST_F(WebSocketServerTest, PeerThatLeftBeforeItsDeadlineLeavesTheNextOwnerOfItsDescriptorAlone) {
    SocketServerSettings settings;
    settings.upgradeDeadline = std::chrono::milliseconds(300);
    start(settings);
    {
        // Leaves without a request: the server ends the connection and its descriptor number is free again.
        RawWebSocketClient leaving(server->getPort());
        ::shutdown(leaving.fd(), SHUT_WR);
        ASSERT_TRUE(leaving.readsToEnd());
    }
    // New listening sockets of this process take the lowest free numbers, the one just freed among them.
    std::vector<int> listeners;
    for (int i = 0; i < 4; ++i) listeners.push_back(TrelmarTools::listenOn("127.0.0.1", 0, 4));
    // Well past the deadline the peer would have had.
    std::this_thread::sleep_for(settings.upgradeDeadline * 3);
    for (const int listener : listeners) {
        int listening = 0;
        socklen_t size = sizeof listening;
        ASSERT_EQ(::getsockopt(listener, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size), 0);
        EXPECT_EQ(listening, 1) << "descriptor " << listener << " was shut down";
        ::close(listener);
    }
    EXPECT_EQ(server->getLatePeerCount(), 0U);
}

TEST_F(WebSocketServerTest, HttpPeerBetweenRequestsIsDroppedWithTheServer) {
    start();
    RawWebSocketClient client(server->getPort());
    // A finished request keeps the HTTP connection on a worker, waiting up to 15 s for the next one.
    client.sendRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.readHead(), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(client.readBytes(29), "<h1>Error 403: Forbidden</h1>");
    server.reset();
    EXPECT_TRUE(client.readsToEnd());
}

// A program the process starts inherits nothing of the server: its listening socket, the gate's own descriptors,
// the peers, nor what a worker opens while it waits for a peer's next request.
TEST_F(WebSocketServerTest, NoDescriptorOfTheServerPassesToAProgramTheProcessStarts) {
    const pid_t self = ::getpid();
    const std::vector<TestSupport::OpenDescriptor> before = TestSupport::openDescriptors(self);
    start();
    RawWebSocketClient client(server->getPort());
    client.sendRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(client.readHead(), "HTTP/1.1 403 Forbidden");
    // The worker now waits for the next request; a series of looks back to back catches what it holds meanwhile.
    std::vector<std::string> inherited;
    for (int look = 0; look < 200 && inherited.empty(); ++look) {
        for (const TestSupport::OpenDescriptor& descriptor : TestSupport::openDescriptors(self)) {
            const bool old = std::ranges::any_of(before, [&](const TestSupport::OpenDescriptor& earlier) {
                return earlier.number == descriptor.number && earlier.target == descriptor.target;
            });
            if (!old && descriptor.number != client.fd() && !descriptor.closeOnExec) {
                inherited.push_back(std::to_string(descriptor.number) + " " + descriptor.target);
            }
        }
    }
    EXPECT_EQ(inherited, std::vector<std::string>{});
}

TEST_F(WebSocketServerTest, RequestArrivingWhileTheServerGoesIsRefusedAndTouchesNothingOfIt) {
    start();
    auto registered = connectRaw();
    RawWebSocketClient http(server->getPort());
    http.sendRaw("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(http.readHead(), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(http.readBytes(29), "<h1>Error 403: Forbidden</h1>");
    // A client held in its set-up keeps the destructor waiting after it has closed the registered one.
    auto settingUp = connectHeldInItsSetUp();
    auto destroyed = std::async(std::launch::async, [&] { server.reset(); });
    ASSERT_TRUE(encoder.waitFor([](auto& e) { return e.disconnects == 1; }));

    http.sendRaw(RawWebSocketClient::handshakeRequest());
    EXPECT_EQ(http.readHead(), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(encoder.connectCount(), 1);

    heldRelease.set_value();
    destroyed.get();
    EXPECT_TRUE(http.readsToEnd());
    EXPECT_EQ(encoder.connectCount(), 2);
    EXPECT_TRUE(encoder.hasNoClients());
}

TEST_F(WebSocketServerTest, ClientInItsUpgradeWhenTheServerGoesNeverRegisters) {
    start();
    auto client = connectHeldInItsSetUp();
    auto destroyed = std::async(std::launch::async, [&] { server.reset(); });
    // The destructor must wait for the connection that is still being set up.
    EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    heldRelease.set_value();
    destroyed.get();
    std::optional<RawFrame> closing = client->readFrame();
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->opcode, 0x8);
    EXPECT_EQ(closing->payload, std::string("\x03\xE8", 2));
    EXPECT_EQ(encoder.connectCount(), 1);
    EXPECT_EQ(encoder.disconnectCount(), 1);
    EXPECT_TRUE(encoder.hasNoClients());
}

TEST_F(WebSocketServerTest, PortThatIsTakenFailsTheStart) {
    start();
    RecordingEncoder other;
    SocketServer second(other, server->getPort());
    EXPECT_THROW(second.startWebSocket(), Poco::Net::NetException);
    EXPECT_THROW(second.startTCP(), Poco::Net::NetException);
    // The first server still serves.
    auto client = connectRaw();
    EXPECT_EQ(other.connectCount(), 0);
}

// The queue of connections the system has completed for a listening socket before the server takes them, as
// the system reports it ("ss": the send queue of a listening socket is its backlog).
std::optional<int> listenBacklogOf(std::uint16_t port) {
    ChildProcess ss({"/usr/bin/ss", "-Hltn", "sport = :" + std::to_string(port)});
    const std::optional<std::string> line = ss.readLine();
    if (!line) return std::nullopt;
    std::istringstream columns(*line);
    std::string state;
    int received = -1;
    int backlog = -1;
    columns >> state >> received >> backlog;
    return backlog;
}

// A burst of peers waits in the system's queue, not in refused connections, until the server takes them: the
// queue is as long as the system allows.
TEST(SocketServerListening, BothFlavoursTakeTheLongestQueueTheSystemAllows) {
    int allowed = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> allowed;
    ASSERT_GT(allowed, 0);
    for (const bool webSocket : {true, false}) {
        SCOPED_TRACE(webSocket ? "WebSocket" : "TCP");
        RecordingEncoder encoder;
        SocketServer server(encoder, 0);
        if (webSocket) {
            server.startWebSocket();
        } else {
            server.startTCP();
        }
        EXPECT_EQ(listenBacklogOf(server.getPort()), std::min(SOMAXCONN, allowed));
    }
}

TEST_F(WebSocketServerTest, LoopbackPeerIsLocal) {
    start();
    auto client = connectRaw();
    ASSERT_NE(encoder.liveConnection(0), nullptr);
    EXPECT_TRUE(encoder.liveConnection(0)->isLocal());
    EXPECT_EQ(getLocalAddresses().front(), "127.0.0.1");
}

}  // namespace
}  // namespace Halvorn::SocketComms::WebSocketServerTestFile
