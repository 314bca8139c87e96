// Peers that vanish without closing (their host switched off or gone from the network) are found out by TCP
// keep-alive and closed, on both flavours of the socket server; a live peer that stays silent is not.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "../../tools/ws-client/RawWebSocketClient.h"
#include "socketcomms/ServerTestSupport.h"
#include "socketcomms/SocketServer.h"
#include "support/NetworkNamespace.h"

namespace Halvorn::SocketComms::KeepAliveTestFile {
namespace {

using namespace Testing;
using TestSupport::NetworkNamespace;
using TrelmarTools::RawWebSocketClient;

// The shortest keep-alive the system offers: a vanished peer is closed about two seconds after it fell silent.
SocketServerSettings quickKeepAlive() {
    SocketServerSettings settings;
    settings.keepAliveIdle = std::chrono::seconds(1);
    settings.keepAliveInterval = std::chrono::seconds(1);
    settings.keepAliveProbes = 1;
    settings.webSocketReceiveTimeout = std::chrono::milliseconds(200);
    return settings;
}

// How long a vanished peer may take to be closed: the keep-alive span, with room for a loaded machine.
std::chrono::milliseconds closingBound(const SocketServerSettings& settings) {
    return 3 * (settings.keepAliveIdle + settings.keepAliveProbes * settings.keepAliveInterval);
}

enum class Flavour { WebSocket, TCP };

class KeepAliveTest : public testing::TestWithParam<Flavour> {
protected:
    void SetUp() override {
        std::string whyNot;
        space = NetworkNamespace::create(whyNot);
        if (!space) GTEST_SKIP() << whyNot;
        server = std::make_unique<SocketServer>(encoder, 0, settings);
        if (GetParam() == Flavour::WebSocket) {
            server->startWebSocket();
        } else {
            server->startTCP();
        }
    }

    // A peer on the descriptor that makeConnection returns, once it is set up and known to the encoder.
    template <typename MakeConnection>
    std::unique_ptr<RawWebSocketClient> connect(MakeConnection makeConnection) {
        const int before = encoder.connectCount();
        auto peer = std::make_unique<RawWebSocketClient>(RawWebSocketClient::Adopt{}, makeConnection());
        if (GetParam() == Flavour::WebSocket) {
            EXPECT_EQ(peer->handshake(), "HTTP/1.1 101 Switching Protocols");
        }
        EXPECT_TRUE(encoder.waitFor([&](auto& e) { return e.connects > before; }));
        return peer;
    }

    SocketServerSettings settings = quickKeepAlive();
    RecordingEncoder encoder;
    std::unique_ptr<NetworkNamespace> space;
    std::unique_ptr<SocketServer> server;
};

TEST_P(KeepAliveTest, VanishedPeerIsClosedWhileASilentLiveOneStays) {
    const std::uint16_t port = server->getPort();
    auto live = connect([&] { return TrelmarTools::connectLoopback(port); });
    auto vanishing = connect([&] { return space->connect(port); });

    const auto cut = std::chrono::steady_clock::now();
    space->cutOff();
    ASSERT_TRUE(encoder.waitFor([](auto& e) { return e.disconnects == 1; }))
        << "the vanished peer still holds its connection";
    EXPECT_LT(std::chrono::steady_clock::now() - cut, closingBound(settings));
    EXPECT_EQ(server->getConnectionCount(), 1U);

    // The live peer has been as silent as the vanished one, through the same probes, and is still served.
    if (GetParam() == Flavour::WebSocket) {
        live->sendFrame(0x9, "still here");
        auto pong = live->readFrame();
        ASSERT_TRUE(pong);
        EXPECT_EQ(pong->payload, "still here");
    } else {
        live->sendRaw("still here");
        EXPECT_TRUE(encoder.waitFor([](auto& e) { return !e.received.empty(); }));
    }
    EXPECT_EQ(encoder.disconnectCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Flavours, KeepAliveTest, testing::Values(Flavour::WebSocket, Flavour::TCP),
                         [](const auto& info) { return info.param == Flavour::WebSocket ? "WebSocket" : "TCP"; });

}  // namespace
}  // namespace Halvorn::SocketComms::KeepAliveTestFile
