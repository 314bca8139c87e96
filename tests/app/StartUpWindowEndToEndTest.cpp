// The start-up window end to end: the real engine auto-starts Alpha, whose fake KR3 (127.0.0.234) is not there
// yet, and a client asks for a Start meanwhile, of Alpha itself or of Beta, whose fake KR3 (127.0.0.235) answers.
// Then Alpha's receiver comes up. The engine must live on with Alpha alone running, and the state message, the
// receiver links, the monitoring ports and the auto-start file must all say so.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/EngineProcess.h"
#include "core/JSON.h"
#include "fake-kr3/FakeKR3.h"
#include "output/OutputTestSupport.h"

namespace StartUpWindowEndToEndTestFile {

namespace {

using namespace std::chrono_literals;
using EngineTest::ClientConnection;
using EngineTest::EngineProcess;
using EngineTest::nextMessageWith;
using EngineTest::nextStateMessage;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR3;
using testing::HasSubstr;

constexpr const char* alphaAddress = "127.0.0.234";
constexpr const char* betaAddress = "127.0.0.235";
// The auto-start tries its receiver again every 30 s.
constexpr std::chrono::seconds patience{120};

std::string document(std::string_view name, std::string_view address, std::uint16_t monitoringPort) {
    return R"({"Configuration":{"Pelidor":{"Name":")" + std::string(name) + R"(","IP":")" + std::string(address) +
           R"(","Receiver":"KR3","Outputs":[{"Type":"VMS","OutputMethod":"WebSocket","Port":)" +
           std::to_string(monitoringPort) + "}]}}}";
}

// The next auto-start status message with that state.
bool autoStartState(ClientConnection& client, std::string_view state) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto message = nextMessageWith(client, "AutoStartConnection", patience);
        if (!message) return false;
        if (message->at("AutoStartConnection").at("State").get<std::string>() == state) return true;
    }
    return false;
}

TEST(StartUpWindowEndToEnd, AStartDuringTheAutoStartsWaitIsRefusedAndAlphaAloneRuns) {
    for (const std::string started : {"Alpha", "Beta"}) {
        SCOPED_TRACE("Start of " + started);
        const std::uint16_t alphaPort = OutputTesting::freePort();
        const std::uint16_t betaPort = OutputTesting::freePort();
        FakeKR3 beta{betaAddress};
        EngineProcess engine;
        engine.writeFile("Configurations/0.kjc", document("Alpha", alphaAddress, alphaPort));
        engine.writeFile("Configurations/1.kjc", document("Beta", betaAddress, betaPort));
        engine.writeFile("Resources/autostart.kif", "Alpha");
        engine.start();
        ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();

        ClientConnection first;
        ASSERT_TRUE(nextStateMessage(first)) << "no state message on connecting";
        ASSERT_TRUE(autoStartState(first, "Retrying")) << engine.output();
        first.sendText(R"({"Start":[")" + started + R"(",""]})");
        // Checked without ending the test: what follows shows what a Start carried out would do.
        const auto refused = nextMessageWith(first, "Errors", 30s);
        EXPECT_TRUE(refused) << "no refusal of the Start\n" << engine.output();
        if (refused) {
            EXPECT_THAT(refused->at("Errors").toString(),
                        HasSubstr("The engine is still starting its auto-start configuration 'Alpha'"));
            EXPECT_THAT(refused->at("Errors").toString(), HasSubstr("CancelAutoStart"));
        }

        // A client that connects meanwhile is served at once: nothing holds the channel.
        const auto connecting = std::chrono::steady_clock::now();
        ClientConnection second;
        const auto greeting = nextStateMessage(second, 30s);
        EXPECT_TRUE(greeting) << "no state message for a client connecting during the wait";
        std::cout << "State message during the wait after "
                  << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - connecting).count()
                  << " ms\n";
        if (greeting) {
            EXPECT_EQ(greeting->at("State").at("Name").get<std::string>(), "Alpha");
        }

        // Alpha's receiver comes up: the auto-start completes, and the newest client hears of it.
        FakeKR3 alpha{alphaAddress};
        const auto running = nextMessageWith(second, "Permissions", patience);
        ASSERT_TRUE(running) << engine.output() << engine.errors();
        EXPECT_EQ(running->at("Mode").get<std::string>(), "Tessaryn");
        EXPECT_EQ(running->at("State").at("Name").get<std::string>(), "Alpha");
        EXPECT_EQ(running->at("State").at("ReceiverIP").get<std::string>(), alphaAddress);
        EXPECT_EQ(running->at("Data").get<int>(), alphaPort);

        // One story: one engine, Alpha's links and monitoring port, none of Beta's, the auto-start on Alpha.
        second.sendText(R"({"Delete":"Nobody"})");
        const auto after = nextStateMessage(second, 30s);
        ASSERT_TRUE(after) << engine.output() << engine.errors();
        EXPECT_TRUE(engine.running());
        EXPECT_EQ(after->at("State").at("Name").get<std::string>(), "Alpha");
        EXPECT_TRUE(alpha.hasClient("ICOM6"));
        EXPECT_TRUE(alpha.hasClient("ICOM7"));
        EXPECT_EQ(beta.clientsServed("ICOM6"), 0U);
        EXPECT_EQ(beta.clientsServed("ICOM7"), 0U);
        EXPECT_TRUE(EngineTest::portAccepts(alphaPort));
        EXPECT_FALSE(EngineTest::portAccepts(betaPort));
        EXPECT_EQ(engine.readFile("Resources/autostart.kif"), "Alpha");
        engine.signal(SIGTERM);
        EXPECT_EQ(engine.wait(), std::optional<int>(0)) << engine.errors();
    }
}

}  // namespace

}  // namespace StartUpWindowEndToEndTestFile
