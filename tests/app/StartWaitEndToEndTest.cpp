// A client's Start whose receiver is not there, end to end: Harbour runs against its fake KR3 (127.0.0.46) and the
// client starts Wreck, a KR760 at 127.0.0.47 where nothing listens, or moves Harbour by an Update to a KR760 at
// 127.0.0.48 where nothing listens either. While the engine waits for that receiver the port serves as it does while
// the start-up configuration is awaited: the client hears how the wait goes and its keepalive is answered, another
// client is answered at once, the commands that would collide are refused, and CancelAutoStart or the end of the
// engine ends the wait at once, leaving what ran before running.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/EngineProcess.h"
#include "app/SilentKR760.h"
#include "core/JSON.h"
#include "fake-kr3/FakeKR3.h"
#include "output/OutputTestSupport.h"

namespace StartWaitEndToEndTestFile {

namespace {

using namespace std::chrono_literals;
using EngineTest::ClientConnection;
using EngineTest::EngineProcess;
using EngineTest::nextMessageWith;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR3;
using testing::ElementsAre;
using testing::HasSubstr;

constexpr const char* harbourAddress = "127.0.0.46";
constexpr const char* wreckAddress = "127.0.0.47";
constexpr const char* movedAddress = "127.0.0.48";
// A KR760 that takes the engine's requests and answers none of them.
constexpr const char* silentAddress = "127.0.0.49";
// Only a guard: every read ends as soon as its message has come.
constexpr std::chrono::seconds patience{20};

std::string harbour(std::uint16_t monitoringPort) {
    return R"({"Configuration":{"Pelidor":{"Name":"Harbour","IP":")" + std::string(harbourAddress) +
           R"(","Receiver":"KR3","Outputs":[{"Type":"VMS","OutputMethod":"WebSocket","Port":)" +
           std::to_string(monitoringPort) + "}]}}}";
}

std::string wreck() {
    return R"({"Configuration":{"Pelidor":{"Name":"Wreck","IP":")" + std::string(wreckAddress) +
           R"(","Receiver":"KR760"}}})";
}

// The start's status messages, in order, up to the first with that state; they end early when nothing more came.
std::vector<std::string> statusesUntil(ClientConnection& client, std::string_view last) {
    std::vector<std::string> states;
    while (states.empty() || states.back() != last) {
        const std::optional<JSON> message = nextMessageWith(client, "AutoStartConnection", patience);
        if (!message) break;
        states.push_back(message->at("AutoStartConnection").at("State").get<std::string>());
    }
    return states;
}

// The state a message tells: {"Name": ..., "ReceiverIP": ...} of its "State".
std::string namedIn(const JSON& message) {
    const JSON& state = message.at("State");
    return JSON(JSON::Object{{"Name", state.at("Name")}, {"ReceiverIP", state.at("ReceiverIP")}}).toString();
}

std::string naming(std::string_view name, std::string_view address) {
    return JSON(JSON::Object{{"Name", JSON(name)}, {"ReceiverIP", JSON(address)}}).toString();
}

// The answer to a CancelAutoStart and the Start's own reply that follows it, in whichever order they come; what has
// not come within the limit stays empty.
struct CancelOutcome {
    std::optional<std::string> answer;
    std::chrono::steady_clock::duration answeredAfter{};
    std::optional<JSON> reply;
};

CancelOutcome cancel(ClientConnection& client) {
    CancelOutcome outcome;
    const auto asked = std::chrono::steady_clock::now();
    client.sendText(R"({"CancelAutoStart":true})");
    const auto deadline = asked + patience;
    while (!(outcome.answer && outcome.reply) && std::chrono::steady_clock::now() < deadline) {
        const auto text = client.receiveText(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!text) break;
        JSON message = JSON::parse(*text);
        if (message.contains("CancelAutoStart")) {
            outcome.answer = message.toString();
            outcome.answeredAfter = std::chrono::steady_clock::now() - asked;
        } else if (message.contains("Errors")) {
            outcome.reply = std::move(message);
        }
    }
    return outcome;
}

TEST(StartWaitEndToEnd, AStartWaitingForItsReceiverLeavesThePortServingAndACancelKeepsWhatRan) {
    const std::uint16_t monitoringPort = OutputTesting::freePort();
    FakeKR3 receiver{harbourAddress};
    EngineProcess engine;
    engine.writeFile("Configurations/0.kjc", harbour(monitoringPort));
    engine.writeFile("Configurations/1.kjc", wreck());
    engine.writeFile("Resources/autostart.kif", "Harbour");
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    ClientConnection client;
    const auto greeting = EngineTest::greet(engine, client);
    ASSERT_TRUE(greeting) << engine.output();
    ASSERT_EQ(namedIn(*greeting), naming("Harbour", harbourAddress));
    const std::string wreckFile = engine.readFile("Configurations/1.kjc");

    client.sendText(R"({"Start":["Wreck",""]})");
    // The client hears how the wait goes, and its keepalive is answered.
    EXPECT_THAT(statusesUntil(client, "Retrying"), ElementsAre("Connecting", "Retrying")) << engine.output();
    EXPECT_TRUE(client.ping(1s)) << "no pong during the wait";

    // Another client is answered at once, by the channel's rule: the summary, which names the configuration being
    // started, and the close.
    {
        const auto connecting = std::chrono::steady_clock::now();
        ClientConnection second;
        const auto summary = second.receiveText(5s);
        EXPECT_TRUE(summary) << "no summary for a second client during the wait";
        if (summary) {
            const auto answered = std::chrono::steady_clock::now();
            std::cout << "Summary during the wait after "
                      << std::chrono::duration<double, std::milli>(answered - connecting).count() << " ms\n";
            const JSON message = JSON::parse(*summary);
            EXPECT_FALSE(message.contains("List")) << *summary;
            EXPECT_EQ(namedIn(message), naming("Wreck", wreckAddress));
            EXPECT_EQ(second.receiveText(5s), std::nullopt);
            EXPECT_LT(std::chrono::steady_clock::now() - answered, 5s) << "the second client was not closed";
        }
    }

    // The commands that would start, stop or change what runs are refused, and say how to cancel the start; every
    // state message names the configuration being started. The others are served.
    JSON overWreck = JSON::parse(wreck());
    overWreck["OldName"] = JSON("Wreck");
    const std::vector<std::string> refused = {
        R"({"Start":["Wreck",""]})",
        R"({"Start":["Harbour",""]})",
        R"({"Stop":true})",
        R"({"StopConfiguration":true})",
        R"({"Delete":"Wreck"})",
        R"({"Update":{"Pelidor":{"Vessel":null}}})",
        R"({"Action":["ReceiverReboot"]})",
        R"({"AlertAck":true})",
        R"({"Query":"Harbour"})",
        JSON(JSON::Object{{"Save", overWreck}}).toString(),
    };
    for (const std::string& frame : refused) {
        client.sendText(frame);
        const auto reply = nextMessageWith(client, "Errors", 2s);
        EXPECT_TRUE(reply) << frame;
        if (!reply) continue;
        EXPECT_THAT(reply->at("Errors").toString(),
                    HasSubstr("The engine is still starting the configuration 'Wreck' - please wait until it has "
                              "started, or cancel it with CancelAutoStart"))
            << frame;
        EXPECT_EQ(namedIn(*reply), naming("Wreck", wreckAddress)) << frame;
    }
    client.sendText(R"({"Get":"Wreck"})");
    const auto got = nextMessageWith(client, "Get", 2s);
    EXPECT_TRUE(got);
    if (got) {
        EXPECT_EQ(got->at("Get").toString(), JSON::parse(wreck()).toString());
    }

    // CancelAutoStart ends the wait at once; the reply of the Start says that Harbour runs on.
    const CancelOutcome cancelled = cancel(client);
    EXPECT_EQ(cancelled.answer, std::optional<std::string>(R"({"CancelAutoStart":true})"));
    std::cout << "CancelAutoStart answered after "
              << std::chrono::duration<double, std::milli>(cancelled.answeredAfter).count() << " ms\n";
    EXPECT_LT(cancelled.answeredAfter, 1s);
    ASSERT_TRUE(cancelled.reply) << engine.output();
    EXPECT_EQ(cancelled.reply->at("Errors").toString(), R"(["Auto-Start sequence cancelled."])");
    EXPECT_EQ(cancelled.reply->at("Mode").get<std::string>(), "Tessaryn");
    EXPECT_EQ(namedIn(*cancelled.reply), naming("Harbour", harbourAddress));
    EXPECT_THAT(engine.traceLog("Configuration"), HasSubstr("Failed to switch: Auto-Start sequence cancelled."));

    // Harbour runs on, its links and monitoring port up; the auto-start file and Wreck's file are as they were.
    client.sendText(R"({"Delete":"Nobody"})");
    const auto after = EngineTest::nextStateMessage(client, patience);
    ASSERT_TRUE(after);
    EXPECT_EQ(namedIn(*after), naming("Harbour", harbourAddress));
    EXPECT_TRUE(receiver.hasClient("ICOM6"));
    EXPECT_TRUE(receiver.hasClient("ICOM7"));
    EXPECT_TRUE(EngineTest::portAccepts(monitoringPort));
    EXPECT_EQ(engine.readFile("Resources/autostart.kif"), "Harbour");
    EXPECT_EQ(engine.readFile("Configurations/1.kjc"), wreckFile);

    // The next run starts what ran.
    engine.signal(SIGTERM);
    ASSERT_EQ(engine.wait(), std::optional<int>(0)) << engine.errors();
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    ClientConnection next;
    const auto restarted = EngineTest::greet(engine, next);
    ASSERT_TRUE(restarted) << engine.output();
    EXPECT_EQ(restarted->at("Mode").get<std::string>(), "Tessaryn");
    EXPECT_EQ(namedIn(*restarted), naming("Harbour", harbourAddress));
    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait(), std::optional<int>(0)) << engine.errors();
}

// Connects until the engine greets the connection as the client that holds the channel (its state message lists the
// saved configurations): one that comes before the engine has seen the last client go is sent the summary and closed.
std::unique_ptr<ClientConnection> takeTheChannel(std::optional<JSON>& greeting) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        auto client = std::make_unique<ClientConnection>();
        if (const auto text = client->receiveText(5s)) {
            JSON message = JSON::parse(*text);
            if (message.contains("List")) {
                greeting = std::move(message);
                return client;
            }
        }
        std::this_thread::sleep_for(20ms);
    }
    return nullptr;
}

// An Update that moves Harbour to a KR760 where nothing listens restarts it, and the restart waits as a Start does:
// the port serves, and the Update's receiver part meets the wait's refusal. The client leaves; the next one takes the
// channel, is told which configuration is being started, and cancels the start.
TEST(StartWaitEndToEnd, ARestartByAnUpdateWaitsAsAStartDoesAndTheNextClientTakesTheChannelAndCancelsIt) {
    const std::uint16_t monitoringPort = OutputTesting::freePort();
    FakeKR3 receiver{harbourAddress};
    EngineProcess engine;
    engine.writeFile("Configurations/0.kjc", harbour(monitoringPort));
    engine.writeFile("Resources/autostart.kif", "Harbour");
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    {
        ClientConnection first;
        ASSERT_TRUE(EngineTest::greet(engine, first)) << engine.output();
        first.sendText(R"({"Update":{"Pelidor":{"Receiver":"KR760","IP":")" + std::string(movedAddress) +
                       R"("},"Receiver":{}}})");
        const auto stopped = EngineTest::nextStateMessage(first, patience);
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->at("Mode").get<std::string>(), "Configuration");
        const auto refused = nextMessageWith(first, "Errors", patience);
        ASSERT_TRUE(refused) << "the Update's receiver part was not answered during the wait";
        EXPECT_THAT(refused->at("Errors").toString(), HasSubstr("still starting the configuration 'Harbour'"));
        EXPECT_EQ(namedIn(*refused), naming("Harbour", movedAddress));
        EXPECT_TRUE(first.ping(1s)) << "no pong during the wait";
        first.close();
    }

    std::optional<JSON> greeting;
    const std::unique_ptr<ClientConnection> next = takeTheChannel(greeting);
    ASSERT_TRUE(next) << "the next client never took the channel";
    EXPECT_EQ(namedIn(*greeting), naming("Harbour", movedAddress));

    const CancelOutcome cancelled = cancel(*next);
    EXPECT_EQ(cancelled.answer, std::optional<std::string>(R"({"CancelAutoStart":true})"));
    EXPECT_LT(cancelled.answeredAfter, 1s);
    ASSERT_TRUE(cancelled.reply) << engine.output();
    EXPECT_EQ(cancelled.reply->at("Errors").toString(), R"(["Auto-Start sequence cancelled."])");
    EXPECT_EQ(cancelled.reply->at("State").toString(), R"({"AutoStart":false,"Name":null,"ReceiverIP":null})");
    // The update is saved as before, and the restart's stop emptied the auto-start file.
    EXPECT_THAT(engine.readFile("Configurations/0.kjc"), HasSubstr(movedAddress));
    EXPECT_EQ(engine.readFile("Resources/autostart.kif"), "");
    EXPECT_FALSE(EngineTest::portAccepts(monitoringPort));

    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait(), std::optional<int>(0)) << engine.errors();
}

// A receiver that answers nothing: the engine reads the client's commands again after 5 s, and from then on the client
// hears how the wait goes, "Connecting" first, while the receiver's first check still waits for its answer.
TEST(StartWaitEndToEnd, AClientHearsTheWaitFromTheMomentItsCommandsAreReadAgain) {
    EngineTest::SilentKR760 silent{silentAddress};
    EngineProcess engine;
    engine.writeFile("Configurations/0.kjc", R"({"Configuration":{"Pelidor":{"Name":"Silent","IP":")" +
                                                 std::string(silentAddress) + R"(","Receiver":"KR760"}}})");
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    ClientConnection client;
    ASSERT_TRUE(EngineTest::greet(engine, client)) << engine.output();
    client.sendText(R"({"Start":["Silent",""]})");
    ASSERT_TRUE(silent.waitForRequestOf(EngineTest::SilentKR760::unitCheckPath, patience));

    const auto status = nextMessageWith(client, "AutoStartConnection", patience);
    ASSERT_TRUE(status) << engine.output();
    EXPECT_EQ(status->at("AutoStartConnection").at("State").get<std::string>(), "Connecting");
    EXPECT_FALSE(silent.waitForRequestOf(EngineTest::SilentKR760::readinessPath, std::chrono::milliseconds(0)))
        << "the client heard of the wait only once the receiver's first check had failed";

    const CancelOutcome cancelled = cancel(client);
    EXPECT_EQ(cancelled.answer, std::optional<std::string>(R"({"CancelAutoStart":true})"));
    ASSERT_TRUE(cancelled.reply) << engine.output();
    EXPECT_EQ(cancelled.reply->at("Errors").toString(), R"(["Auto-Start sequence cancelled."])");
    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait(), std::optional<int>(0)) << engine.errors();
}

// A termination request ends a client's Start that waits for its receiver at once, as a cancelled start.
TEST(StartWaitEndToEnd, TerminationEndsAStartsWaitAtOnceWithExitStatus0) {
    EngineProcess engine;
    engine.writeFile("Configurations/0.kjc", wreck());
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    ClientConnection client;
    ASSERT_TRUE(EngineTest::greet(engine, client)) << engine.output();
    client.sendText(R"({"Start":["Wreck",""]})");
    // Answered once the engine has given the connection back while it waits.
    ASSERT_TRUE(client.ping(patience)) << "no pong during the wait";

    const auto asked = std::chrono::steady_clock::now();
    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait(), std::optional<int>(0)) << engine.errors();
    const auto took = std::chrono::steady_clock::now() - asked;
    std::cout << "Ended " << std::chrono::duration<double, std::milli>(took).count() << " ms after the request\n";
    EXPECT_LT(took, 2s);
    EXPECT_THAT(engine.traceLog("Configuration"), HasSubstr("The start was cancelled: the engine is ending."));
    EXPECT_THAT(engine.traceLog("Configuration"), testing::Not(HasSubstr("Failed to switch: The start was cancelled")));
    EXPECT_FALSE(std::filesystem::exists(engine.path("Resources/autostart.kif")));
}

}  // namespace

}  // namespace StartWaitEndToEndTestFile
