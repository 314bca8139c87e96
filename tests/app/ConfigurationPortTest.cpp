// The configuration port against hostile, broken and vanished peers: slow and silent peers cannot keep the
// configuration program out, a vanished client gives its place back, text that is not UTF-8 is neither
// stored nor sent, and the first client after start-up already finds the saved configurations.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/ws-client/RawWebSocketClient.h"
#include "app/ConfigurationManager.h"
#include "app/EngineProcess.h"
#include "app/RuntimeDirectory.h"
#include "core/JSON.h"
#include "socketcomms/ServerTestSupport.h"
#include "socketcomms/SocketServer.h"
#include "support/NetworkNamespace.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using EngineTest::configurationPort;
using EngineTest::EngineProcess;
using Halvorn::SocketComms::SocketServer;
using Halvorn::SocketComms::SocketServerSettings;
using Halvorn::SocketComms::Testing::ChildProcess;
using Halvorn::String::JSON;
using testing::HasSubstr;
using TestSupport::NetworkNamespace;
using Trelmar::Configuration::ConfigurationManager;
using TrelmarTools::RawFrame;
using TrelmarTools::RawWebSocketClient;

constexpr std::string_view switching = "HTTP/1.1 101 Switching Protocols";

std::string document(std::string_view name) {
    return R"({"Configuration":{"Pelidor":{"Name":")" + std::string(name) + R"(","IP":"10.0.0.1","Receiver":"KR3"}}})";
}

// The names in a state message's list of saved configurations.
std::vector<std::string> listedNames(const JSON& message) {
    std::vector<std::string> names;
    for (const JSON& entry : message.at("List").asArray()) names.push_back(entry.asArray()[0].get<std::string>());
    return names;
}

// The first message a client is sent, as the configuration program sees it: a peer that is refused (every
// worker busy, or another client being current) tries again until the time is up.
std::optional<JSON> greetingOfTheCurrentClient(std::uint16_t port, std::chrono::steady_clock::time_point giveUp,
                                               std::unique_ptr<RawWebSocketClient>* keep = nullptr) {
    while (std::chrono::steady_clock::now() < giveUp) {
        try {
            auto client = std::make_unique<RawWebSocketClient>(port);
            if (client->handshake() == switching) {
                std::optional<RawFrame> first = client->readFrame();
                if (first && first->opcode == 0x1) {
                    JSON greeting = JSON::parse(first->payload);
                    // A client that is not the current one is sent a summary without the list, then closed.
                    if (greeting.contains("List")) {
                        if (keep != nullptr) *keep = std::move(client);
                        return greeting;
                    }
                }
            }
        } catch (const std::runtime_error&) {
            // Refused before or during the upgrade.
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

TEST(ConfigurationPort, SilentAndTricklingPeersCannotKeepTheConfigurationProgramOut) {
    EngineProcess engine;
    engine.writeFile("Configurations/0.kjc", document("Alpha"));
    engine.start();
    ASSERT_TRUE(engine.waitForPort());

    // Twenty peers that say nothing and twenty that send one byte of a request (and the next only 20 s later):
    // sixteen of them hold every worker until the upgrade deadline passes, the others are refused at once.
    const auto attack = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<RawWebSocketClient>> hostile;
    for (int i = 0; i < 40; ++i) {
        hostile.push_back(std::make_unique<RawWebSocketClient>(configurationPort));
        if (i >= 20) hostile.back()->sendRaw("G");
    }
    const auto limit = Halvorn::SocketComms::upgradeRequestDeadline + 1s;
    std::optional<JSON> greeting = greetingOfTheCurrentClient(configurationPort, attack + limit + 30s);
    const auto waited = std::chrono::steady_clock::now() - attack;
    ASSERT_TRUE(greeting) << "the configuration program never got in";
    EXPECT_LE(waited, limit) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    EXPECT_EQ(listedNames(*greeting), std::vector<std::string>{"Alpha"});
    // Every hostile peer has been closed, refused or cut off at its deadline.
    for (auto& peer : hostile) EXPECT_TRUE(peer->readsToEnd());
}

class ConfigurationPortEngine : public testing::Test {
protected:
    void startEngine() {
        engine.start();
        ASSERT_TRUE(engine.waitForPort());
    }
    std::string greetWithStrictClient() {
        ChildProcess client(ChildProcess::webSocketClient({"greet", std::to_string(configurationPort)}));
        std::optional<std::string> line = client.readLine();
        EXPECT_EQ(client.exitCode(), 0);
        return line.value_or("<nothing>");
    }

    EngineProcess engine;
};

TEST_F(ConfigurationPortEngine, TextFrameThatIsNotUTF8ClosesWith1007AndChangesNoSlot) {
    engine.writeFile("Configurations/0.kjc", document("Alpha"));
    startEngine();
    const std::string alpha = engine.readFile("Configurations/0.kjc");

    RawWebSocketClient raw(configurationPort);
    ASSERT_EQ(raw.handshake(), switching);
    ASSERT_TRUE(raw.readFrame());
    raw.sendFrame(0x1, "{\"Save\":" + document("Evil\xFF") + "}");
    // The start-up state may still reach a client that connected as the port opened; the close follows it.
    std::optional<RawFrame> closing = raw.readFrame();
    while (closing && closing->opcode == 0x1) closing = raw.readFrame();
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->opcode, 0x8);
    EXPECT_EQ(closing->payload, std::string("\x03\xEF", 2));
    EXPECT_TRUE(raw.readsToEnd());
    EXPECT_EQ(engine.readFile("Configurations/0.kjc"), alpha);
    EXPECT_EQ(engine.readFile("Configurations/1.kjc"), "");

    // A name with a line feed is well-formed text, and refused as an invalid configuration.
    std::unique_ptr<RawWebSocketClient> client;
    ASSERT_TRUE(greetingOfTheCurrentClient(configurationPort, std::chrono::steady_clock::now() + 20s, &client));
    client->sendFrame(0x1, R"({"Save":)" + document(R"(Evil\nForged line)") + "}");
    std::optional<RawFrame> reply = client->readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(JSON::parse(reply->payload).at("Errors").toString(), R"(["Invalid configuration file"])");
    EXPECT_EQ(engine.readFile("Configurations/1.kjc"), "");
    client.reset();

    EXPECT_EQ(greetWithStrictClient(), R"(list [["Alpha", "Tessaryn", false]])");
}

TEST_F(ConfigurationPortEngine, SlotsWithNamesThatAreNotPrintableUTF8NeverLockOutStrictClients) {
    // As an older build could have stored them from raw frames.
    engine.writeFile("Configurations/0.kjc", document("Evil\xFF"));
    const std::string forged = document(R"(Line\nFeed)");
    engine.writeFile("Configurations/1.kjc", forged);
    startEngine();
    EXPECT_EQ(greetWithStrictClient(), "list [[\"Evil\xEF\xBF\xBD\", \"Tessaryn\", false]]");
    // The slot holding a control character is left as it is on disk; it is simply not a configuration.
    EXPECT_EQ(engine.readFile("Configurations/1.kjc"), forged);
}

TEST(ConfigurationPort, ClientAtTheFirstMomentOfThePortFindsTheSavedConfigurations) {
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        EngineProcess engine;
        const std::vector<std::string> names = {"Alpha", "Bravo", "Charlie", "Delta"};
        for (int slot = 0; slot < 4; ++slot) {
            engine.writeFile("Configurations/" + std::to_string(slot) + ".kjc", document(names[slot]));
        }
        // What a save killed half-way leaves behind.
        engine.writeFile("Configurations/.2.kjc.Ab12Cd", "{\"Configuration\":");
        engine.start();
        std::unique_ptr<RawWebSocketClient> client;
        while (!client) {
            try {
                client = std::make_unique<RawWebSocketClient>(configurationPort);
            } catch (const std::runtime_error&) {
                ASSERT_TRUE(engine.running()) << engine.output();
            }
        }
        ASSERT_EQ(client->handshake(), switching);
        std::optional<RawFrame> greeting = client->readFrame();
        ASSERT_TRUE(greeting);
        EXPECT_EQ(listedNames(JSON::parse(greeting->payload)), names);
        client->sendFrame(0x1, R"({"Get":"Charlie"})");
        std::optional<RawFrame> reply = client->readFrame();
        ASSERT_TRUE(reply);
        EXPECT_THAT(reply->payload, HasSubstr(R"("Name":"Charlie")"));
        EXPECT_FALSE(fs::exists(engine.path("Configurations/.2.kjc.Ab12Cd")));
    }
}

// The configuration server as the engine builds it, in this process, with the shortest keep-alive the system
// offers: a vanished client is found out about two seconds after it fell silent.
TEST(ConfigurationPortKeepAlive, VanishedClientGivesBackTheCurrentClientsPlaceWhileALiveIdleOneStaysServed) {
    std::string whyNot;
    std::unique_ptr<NetworkNamespace> space = NetworkNamespace::create(whyNot);
    if (!space) GTEST_SKIP() << whyNot;
    SocketServerSettings settings;
    settings.keepAliveIdle = 1s;
    settings.keepAliveInterval = 1s;
    settings.keepAliveProbes = 1;
    const auto span = settings.keepAliveIdle + settings.keepAliveProbes * settings.keepAliveInterval;

    RuntimeDirectory runtime;
    runtime.writeFile("Configurations/0.kjc", document("Alpha"));
    ConfigurationManager manager(runtime.settings);
    manager.loadSavedConfigurations();
    SocketServer server(manager, 0, settings);
    server.startWebSocket();
    ASSERT_TRUE(manager.start());
    manager.completeStartup();

    // A laptop on the network takes the channel, then drops off without closing.
    RawWebSocketClient laptop(RawWebSocketClient::Adopt{}, space->connect(server.getPort()));
    ASSERT_EQ(laptop.handshake(), switching);
    std::optional<RawFrame> first = laptop.readFrame();
    ASSERT_TRUE(first);
    ASSERT_TRUE(JSON::parse(first->payload).contains("List"));
    const auto vanished = std::chrono::steady_clock::now();
    space->cutOff();

    // Until keep-alive finds it gone, others are told the channel is taken; then the next one gets it.
    std::unique_ptr<RawWebSocketClient> next;
    std::optional<JSON> greeting = greetingOfTheCurrentClient(server.getPort(), vanished + 3 * span, &next);
    ASSERT_TRUE(greeting) << "the vanished client still holds the channel";
    EXPECT_EQ(listedNames(*greeting), std::vector<std::string>{"Alpha"});

    // Idle through three times the span that found the vanished one out, through the probes, and still served.
    std::this_thread::sleep_for(3 * span);
    next->sendFrame(0x1, R"({"Export":"Nobody"})");
    std::optional<RawFrame> reply = next->readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, R"({"Export":["Nobody.kjc",""]})");
}

}  // namespace
