// The configured system end to end: the real engine saves and starts a KR3 configuration against the fake KR3 on
// 127.0.0.43, serves its monitoring output, stops it, starts it again from the auto-start file after a restart,
// and refuses to delete it while it runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/EngineProcess.h"
#include "core/JSON.h"
#include "fake-kr3/FakeKR3.h"

namespace ConfiguredSystemTestFile {

namespace {

using namespace std::chrono_literals;
using Halvorn::String::JSON;
using Halvorn::TestPeers::CommandRule;
using Halvorn::TestPeers::FakeKR3;
using Halvorn::TestPeers::KR3Scenario;
using testing::Optional;

constexpr const char* receiverAddress = "127.0.0.43";
constexpr std::uint16_t vmsPort = 9987;

std::string document() {
    return R"({"Configuration":{"Pelidor":{"Name":"Harbour","IP":")" + std::string(receiverAddress) +
           R"(","Receiver":"KR3","Outputs":[{"Type":"VMS","OutputMethod":"WebSocket","Port":)" +
           std::to_string(vmsPort) + "}]}}}";
}

// The unit's identity answer comes late, so that a start takes long enough to be watched.
KR3Scenario slowScenario() {
    KR3Scenario scenario;
    scenario.rules = {CommandRule::delayed("LOG HALVORNINFOB ONCE", 1500ms)};
    return scenario;
}

class ConfiguredSystemTest : public testing::Test {
protected:
    void startEngine() {
        engine.start();
        ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    }
    JSON receive(EngineTest::ClientConnection& client, std::chrono::milliseconds limit = 60s) {
        const std::optional<std::string> text = client.receiveText(limit);
        if (!text) {
            ADD_FAILURE() << "no message";
            return JSON();
        }
        return JSON::parse(*text);
    }
    bool waitUntilClosed(std::uint16_t port, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!EngineTest::portAccepts(port)) return true;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    FakeKR3 receiver{receiverAddress, slowScenario()};
    EngineTest::EngineProcess engine;
};

TEST_F(ConfiguredSystemTest, SavedStartedStoppedAndStartedAgainAfterARestart) {
    startEngine();
    // The port serves clients before the start-up has run, and a client of that moment is also sent how it ended
    // (the auto-start's status, then the state). Connected after it, every message past the greeting is a reply.
    ASSERT_TRUE(engine.waitForTrace("General", "Trelmar Version ")) << engine.output();
    std::optional<EngineTest::ClientConnection> client;
    client.emplace();
    receive(*client);

    client->sendText(R"({"Save":)" + document() + R"(,"Start":["Harbour",""]})");
    EXPECT_EQ(receive(*client).at("Mode").get<std::string>(), "Configuration");
    const JSON state = receive(*client);
    EXPECT_EQ(state.at("Mode").get<std::string>(), "Tessaryn");
    EXPECT_EQ(state.at("Data").get<int>(), vmsPort);
    EXPECT_EQ(state.at("State").toString(), R"({"AutoStart":true,"Name":"Harbour","LBand":3000001,)"
                                            R"("ReceiverIP":"127.0.0.43","AdminPinSet":false})");
    EXPECT_TRUE(state.at("Configuration").contains("Pelidor", JSON::Type::Object));
    EXPECT_TRUE(state.at("Configuration").contains("Receiver", JSON::Type::Object));
    EXPECT_TRUE(state.contains("Permissions", JSON::Type::Object));
    EXPECT_EQ(state.at("Parameters").at("Pelidor").at("Tides").at("ReferencePoint").toString(), R"(["Antenna"])");
    EXPECT_EQ(engine.readFile("Resources/autostart.kif"), "Harbour");

    // The running configuration's slot cannot be freed.
    const std::string slot = engine.readFile("Configurations/0.kjc");
    client->sendText(R"({"Delete":"Harbour"})");
    receive(*client);
    EXPECT_EQ(engine.readFile("Configurations/0.kjc"), slot);

    client->sendText(R"({"Stop":true})");
    const JSON stopped = receive(*client);
    EXPECT_EQ(stopped.at("Mode").get<std::string>(), "Configuration");
    EXPECT_EQ(stopped.at("Data").get<int>(), 0);
    EXPECT_EQ(engine.readFile("Resources/autostart.kif"), "");
    EXPECT_TRUE(waitUntilClosed(vmsPort, 1s));

    // Started once more, then the engine restarts and brings it up from the auto-start file.
    client->sendText(R"({"Start":["Harbour",""]})");
    EXPECT_EQ(receive(*client).at("Mode").get<std::string>(), "Tessaryn");
    client.reset();
    engine.signal(SIGTERM);
    ASSERT_THAT(engine.wait(), Optional(0));

    startEngine();
    // Connected inside the start-up window, which opens only after the port: a client before it is greeted as
    // outside it, with no configuration named.
    ASSERT_TRUE(engine.waitForTrace("Configuration", "Attempting to auto-start configuration 'Harbour'"))
        << engine.output();
    EngineTest::ClientConnection watcher;
    const JSON first = receive(watcher);
    ASSERT_EQ(first.at("Mode").get<std::string>(), "Configuration") << "connected after the start-up window";
    EXPECT_EQ(first.at("State").at("Name").get<std::string>(), "Harbour");
    std::vector<std::string> states;
    for (;;) {
        const JSON message = receive(watcher);
        if (!message.contains("AutoStartConnection")) {
            EXPECT_EQ(message.at("Mode").get<std::string>(), "Tessaryn");
            break;
        }
        states.push_back(message.at("AutoStartConnection").at("State").get<std::string>());
    }
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), "Connected");
}

}  // namespace

}  // namespace ConfiguredSystemTestFile
