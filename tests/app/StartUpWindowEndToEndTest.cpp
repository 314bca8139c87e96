// The start-up window end to end: the real engine auto-starts Alpha, whose fake KR3 (127.0.0.234) is not there
// yet, and a client asks for a Start meanwhile, of Alpha itself or of Beta, whose fake KR3 (127.0.0.235) answers.
// Then Alpha's receiver comes up. The engine must live on with Alpha alone running, and the state message, the
// receiver links, the monitoring ports and the auto-start file must all say so. And a start-up, by the auto-start
// file or by the command line, that waits for a KR760 which never answers (127.0.0.12) is ended by CancelAutoStart, as
// is one whose KR760 (127.0.0.168) said it was ready and then leaves the unit check unanswered.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/EngineProcess.h"
#include "app/SilentKR760.h"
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
using testing::Not;

constexpr const char* alphaAddress = "127.0.0.234";
constexpr const char* betaAddress = "127.0.0.235";
// The auto-start tries its receiver again every 30 s.
constexpr std::chrono::seconds patience{120};

std::string document(std::string_view name, std::string_view address, std::uint16_t monitoringPort) {
    return EngineTest::monitoredConfiguration(name, address, "KR3", monitoringPort);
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
            // The refusal tells the story of the greeting: Alpha is being started.
            EXPECT_EQ(refused->at("State").toString(),
                      R"({"AutoStart":false,"Name":"Alpha","ReceiverIP":")" + std::string(alphaAddress) + R"("})");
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

// Gamma starts, by the auto-start file or named on the command line, and its KR760 takes the unit check's requests
// without ever answering. The greeting and the refusal of a Start name Gamma; the refusal's advice works: a
// CancelAutoStart is answered true and ends the start at once, the receiver is asked nothing more, and the engine
// serves on with nothing running until it is asked to end, which it does with exit status 0.
TEST(StartUpWindowEndToEnd, CancelAutoStartEndsTheStartOfEitherRoadAtOnceAndTheEngineServesOn) {
    constexpr const char* gammaAddress = "127.0.0.12";
    for (const bool commandLine : {false, true}) {
        SCOPED_TRACE(commandLine ? "--config" : "auto-start file");
        EngineTest::SilentKR760 receiver{gammaAddress};
        EngineProcess engine;
        engine.writeFile("Configurations/0.kjc", R"({"Configuration":{"Pelidor":{"Name":"Gamma","IP":")" +
                                                     std::string(gammaAddress) + R"(","Receiver":"KR760"}}})");
        if (!commandLine) engine.writeFile("Resources/autostart.kif", "Gamma");
        engine.start(commandLine ? std::vector<std::string>{"--config", "Gamma"} : std::vector<std::string>{});
        // The unit check is under way: its first request waits for an answer.
        ASSERT_TRUE(receiver.waitForMoreThan(0, patience)) << engine.output() << engine.errors();

        ClientConnection client;
        const auto greeting = nextStateMessage(client, 30s);
        ASSERT_TRUE(greeting);
        const std::string starting =
            R"({"AutoStart":false,"Name":"Gamma","ReceiverIP":")" + std::string(gammaAddress) + R"("})";
        EXPECT_EQ(greeting->at("State").toString(), starting);
        client.sendText(R"({"Start":["Gamma",""]})");
        const auto refused = nextMessageWith(client, "Errors", 30s);
        ASSERT_TRUE(refused) << engine.output();
        EXPECT_THAT(refused->at("Errors").toString(), HasSubstr("or cancel it with CancelAutoStart"));
        EXPECT_EQ(refused->at("State").toString(), starting);

        const std::size_t asked = receiver.requests();
        client.sendText(R"({"CancelAutoStart":true})");
        const auto cancelled = nextMessageWith(client, "CancelAutoStart", 30s);
        ASSERT_TRUE(cancelled);
        EXPECT_EQ(cancelled->toString(), R"({"CancelAutoStart":true})");
        ASSERT_TRUE(engine.waitForOutput("Failure: Auto-Start sequence cancelled.")) << engine.output();
        ASSERT_TRUE(engine.waitForTrace("General", "Trelmar Version ")) << engine.output();
        EXPECT_EQ(receiver.requests(), asked) << "the unit check went on asking after the cancel";
        // The start-up has ended: the client is told that nothing runs, and is served on.
        const auto after = nextStateMessage(client, 30s);
        ASSERT_TRUE(after) << engine.output();
        EXPECT_EQ(after->at("Mode").get<std::string>(), "Configuration");
        EXPECT_EQ(after->at("State").toString(), R"({"AutoStart":false,"Name":null,"ReceiverIP":null})");
        client.sendText(R"({"Get":"Gamma"})");
        EXPECT_TRUE(nextMessageWith(client, "Get", 30s));
        EXPECT_TRUE(engine.running());

        engine.signal(SIGTERM);
        EXPECT_EQ(engine.wait(), std::optional<int>(0)) << engine.errors();
        EXPECT_EQ(engine.readFile("Resources/autostart.kif"), commandLine ? "" : "Gamma");
    }
}

// Delta auto-starts, and its KR760 (127.0.0.168) takes the unit check's requests without answering, says it is ready
// when asked, and leaves the unit check that follows unanswered as well. A CancelAutoStart at that moment is answered
// true and ends the start as cancelled: the cancel's own trace line and no failed connection, the client told
// "Cancelled" once, the receiver asked nothing more, and the engine serves on with nothing running.
TEST(StartUpWindowEndToEnd, CancelAutoStartInTheUnitCheckAfterTheReceiverSaidItWasReadyEndsAsCancelled) {
    constexpr const char* deltaAddress = "127.0.0.168";
    EngineTest::SilentKR760 receiver{deltaAddress, EngineTest::SilentKR760::Readiness::Ready};
    EngineProcess engine;
    engine.writeFile("Configurations/0.kjc", R"({"Configuration":{"Pelidor":{"Name":"Delta","IP":")" +
                                                 std::string(deltaAddress) + R"(","Receiver":"KR760"}}})");
    engine.writeFile("Resources/autostart.kif", "Delta");
    engine.start();
    ASSERT_TRUE(receiver.waitForUnitCheckAfterReadiness(patience)) << engine.output() << engine.errors();

    ClientConnection client;
    ASSERT_TRUE(nextStateMessage(client, 30s));
    const std::size_t asked = receiver.requests();
    client.sendText(R"({"CancelAutoStart":true})");
    // The answer and the start-up's statuses come from two threads, in either order; the state message that tells
    // the end of the start-up comes last.
    std::optional<std::string> answer;
    std::vector<std::string> states;
    std::optional<JSON> after;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!(answer && after) && std::chrono::steady_clock::now() < deadline) {
        const auto text = client.receiveText(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!text) break;
        JSON message = JSON::parse(*text);
        if (message.find("CancelAutoStart") != nullptr) {
            answer = message.toString();
        } else if (const JSON* status = message.find("AutoStartConnection")) {
            states.push_back(status->at("State").get<std::string>());
        } else if (message.find("Mode") != nullptr) {
            after = std::move(message);
        }
    }
    EXPECT_EQ(answer, std::optional<std::string>(R"({"CancelAutoStart":true})"));
    EXPECT_EQ(std::count(states.begin(), states.end(), "Cancelled"), 1) << testing::PrintToString(states);
    EXPECT_FALSE(states.empty() || states.back() != "Cancelled") << testing::PrintToString(states);
    ASSERT_TRUE(engine.waitForOutput("Failure: Auto-Start sequence cancelled.", 30s)) << engine.output();
    EXPECT_THAT(engine.output(), Not(HasSubstr("Failure: Could not connect"))) << engine.output();
    EXPECT_EQ(receiver.requests(), asked) << "the unit check went on asking after the cancel";
    ASSERT_TRUE(after) << engine.output();
    EXPECT_EQ(after->at("Mode").get<std::string>(), "Configuration");
    EXPECT_EQ(after->at("State").toString(), R"({"AutoStart":false,"Name":null,"ReceiverIP":null})");
    EXPECT_TRUE(engine.running());

    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait(), std::optional<int>(0)) << engine.errors();
    EXPECT_EQ(engine.readFile("Resources/autostart.kif"), "Delta");
}

}  // namespace

}  // namespace StartUpWindowEndToEndTestFile
