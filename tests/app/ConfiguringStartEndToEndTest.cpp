// A start whose receiver passes its check and then answers none of the commands that configure it, end to end: the
// real engine, Harbour's fake KR3 on 127.0.0.185 answering as ever, and the fake KR3 on 127.0.0.186 that answers the
// check's two requests and nothing after them (each command then waits 5 s for its answer, is sent again and waits
// 5 s more), or answers each of them 3 s late. On every road that starts a configuration (the auto-start, --config, a
// client's Start, the restart inside an Update, an Update's receiver part that moves the receiver there) the
// configuration port serves meanwhile, CancelAutoStart ends the start at once, and the end of the engine ends it at
// once with exit status 0. What runs afterwards is the same in every view: the start's answer, the state message, Get,
// the auto-start file, the monitoring ports. And a Start that fails after what ran was taken down (its monitoring
// output on the configuration port itself) leaves what ran running again, the views agreeing.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/EngineProcess.h"
#include "core/JSON.h"
#include "fake-kr3/FakeKR3.h"
#include "output/OutputTestSupport.h"

namespace ConfiguringStartEndToEndTestFile {

namespace {

using namespace std::chrono_literals;
using EngineTest::ClientConnection;
using EngineTest::EngineProcess;
using EngineTest::nextMessageWith;
using EngineTest::nextStateMessage;
using Halvorn::String::JSON;
using Halvorn::TestPeers::CommandRule;
using Halvorn::TestPeers::FakeKR3;
using Halvorn::TestPeers::KR3CommandAnswers;
using Halvorn::TestPeers::KR3Scenario;
using testing::HasSubstr;
using testing::Not;

// Harbour's receiver, which answers as a receiver does.
constexpr const char* harbourAddress = "127.0.0.185";
// The receiver that answers the check and nothing after it.
constexpr const char* hangingAddress = "127.0.0.186";
// The receiver of a configuration that cannot start (its monitoring output on the configuration port).
constexpr const char* clashAddress = "127.0.0.187";
// Only a guard: every read ends as soon as its message has come.
constexpr std::chrono::seconds patience{60};
constexpr std::chrono::milliseconds withinASecond{1000};
constexpr std::string_view cancelled = "Auto-Start sequence cancelled.";

std::string document(std::string_view name, std::string_view address, std::uint16_t monitoringPort) {
    return EngineTest::monitoredConfiguration(name, address, "KR3", monitoringPort);
}

KR3Scenario scenarioAnswering(KR3CommandAnswers answers) {
    KR3Scenario scenario;
    scenario.commandAnswers = answers;
    return scenario;
}

constexpr KR3CommandAnswers hangs{KR3CommandAnswers::Mode::Never};
// Each command answered 3 s late: a start would take minutes.
constexpr KR3CommandAnswers slow{KR3CommandAnswers::Mode::Late, std::chrono::milliseconds(3000)};

// Waits until the receiver has been sent a command that configures it: a line other than the check's two requests.
bool configurationBegun(const FakeKR3& receiver) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& command : receiver.commandLog()) {
            if (command.line != "LOG VERSIONB ONCE" && command.line != "LOG HALVORNINFOB ONCE") return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The state a message tells: {"Name": ..., "ReceiverIP": ...} of its "State".
std::string namedIn(const JSON& message) {
    const JSON& state = message.at("State");
    return JSON(JSON::Object{{"Name", state.at("Name")}, {"ReceiverIP", state.at("ReceiverIP")}}).toString();
}

std::string naming(std::optional<std::string_view> name, std::optional<std::string_view> address) {
    return JSON(JSON::Object{{"Name", name ? JSON(*name) : JSON()}, {"ReceiverIP", address ? JSON(*address) : JSON()}})
        .toString();
}

double milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

// An engine whose start-up ran Harbour, with the client that holds the channel greeted once it runs; the greeting's
// state message is kept.
struct HarbourRuns {
    // The receiver of the configuration that is configured while the test watches answers so.
    explicit HarbourRuns(KR3CommandAnswers answers = hangs) : hanging{hangingAddress, scenarioAnswering(answers)} {}

    std::uint16_t harbourPort = OutputTesting::freePort();
    std::uint16_t hangingPort = OutputTesting::freePort();
    FakeKR3 harbour{harbourAddress};
    FakeKR3 hanging;
    EngineProcess engine;
    std::optional<ClientConnection> client;
    std::optional<JSON> greeting;

    // With auto-start, Harbour is started by the auto-start file; Hanging, a configuration of the hanging receiver, is
    // saved beside it.
    void start(bool autoStart = true) {
        engine.writeFile("Configurations/0.kjc", document("Harbour", harbourAddress, harbourPort));
        engine.writeFile("Configurations/1.kjc", document("Hanging", hangingAddress, hangingPort));
        if (autoStart) engine.writeFile("Resources/autostart.kif", "Harbour");
    }
    ::testing::AssertionResult run() {
        start();
        engine.start();
        if (!engine.waitForPort()) return ::testing::AssertionFailure() << engine.output() << engine.errors();
        client.emplace();
        greeting = EngineTest::greet(engine, *client);
        if (!greeting || greeting->at("Mode").get<std::string>() != "Tessaryn") {
            return ::testing::AssertionFailure() << "Harbour did not start\n" << engine.output();
        }
        return ::testing::AssertionSuccess();
    }
};

// Harbour's receiver section as its driver read it: the LAN of the greeting, static at the address.
std::string lanAt(const JSON& greeting, std::string_view address) {
    JSON lan = greeting.at("Configuration").at("Receiver").at("IP");
    lan["Mode"] = JSON("Static");
    lan["Address"] = JSON(address);
    return lan.toString();
}

// The roads that lead to a start that configures the hanging receiver, with Harbour running before each that a client
// takes; what each leaves running once cancelled.
struct Road {
    std::string name;
    // What the engine starts with: Harbour auto-started (and its client greeted), or what the row sets up.
    bool harbourFirst = true;
    std::function<void(HarbourRuns&)> setUp;
    // The frame that begins the start; none when the engine's own start-up does.
    std::function<std::string(const HarbourRuns&)> frame;
    // After a cancel: the configuration that runs (none: nothing), the auto-start file, and the name whose Get shows
    // the slot the road started (what runs, or its file), with the address that shows.
    std::optional<std::string> runsAfterCancel;
    std::string autoStartAfterCancel;
    std::string gotName;
    std::string gotAddress;
    // The start's own reply to the client, by its "Errors": none for the auto-start, which replies nothing.
    bool replies = true;
    // How the receiver that the start configures answers.
    KR3CommandAnswers answers = hangs;
};

std::vector<Road> roads() {
    const auto startHanging = [](const HarbourRuns&) { return std::string(R"({"Start":["Hanging",""]})"); };
    return {
        {"a client's Start", true, nullptr, startHanging, "Harbour", "Harbour", "Harbour", harbourAddress},
        {"a client's Start of a receiver that answers late", true, nullptr, startHanging, "Harbour", "Harbour",
         "Harbour", harbourAddress, true, slow},
        {"the restart inside an Update", true, nullptr,
         [](const HarbourRuns&) { return std::string(R"({"Update":{"Pelidor":{"IP":")") + hangingAddress + R"("}}})"; },
         std::nullopt, "", "Harbour", hangingAddress},
        // Harbour's receiver moves to the hanging receiver's address, where it cannot listen: the restart reaches the
        // hanging receiver there.
        {"an Update's receiver part", true, nullptr,
         [](const HarbourRuns& runs) {
             return R"({"Update":{"Receiver":{"IP":)" + lanAt(*runs.greeting, hangingAddress) + "}}}";
         },
         std::nullopt, "Harbour", "Harbour", hangingAddress},
        {"the auto-start", false,
         [](HarbourRuns& runs) {
             runs.start(false);
             runs.engine.writeFile("Resources/autostart.kif", "Hanging");
         },
         nullptr, std::nullopt, "Hanging", "Hanging", hangingAddress, false},
    };
}

// Until the road's start configures the hanging receiver: the engine started, its client connected (and greeted when
// Harbour ran first), the start begun. The moment the client sent its frame (or connected) is kept.
::testing::AssertionResult beginStart(const Road& road, HarbourRuns& runs,
                                      std::chrono::steady_clock::time_point& begun) {
    if (road.harbourFirst) {
        if (::testing::AssertionResult ran = runs.run(); !ran) return ran;
        begun = std::chrono::steady_clock::now();
        runs.client->sendText(road.frame(runs));
    } else {
        road.setUp(runs);
        runs.engine.start();
        if (!runs.engine.waitForPort()) return ::testing::AssertionFailure() << runs.engine.output();
        begun = std::chrono::steady_clock::now();
        runs.client.emplace();
    }
    if (!configurationBegun(runs.hanging)) {
        return ::testing::AssertionFailure() << "the hanging receiver was never configured\n" << runs.engine.output();
    }
    return ::testing::AssertionSuccess();
}

// The answer to a CancelAutoStart and how long it took; the messages that came before it are kept in order.
struct CancelAnswer {
    std::optional<std::string> answer;
    std::chrono::steady_clock::duration after{};
    std::vector<JSON> before;
};

CancelAnswer cancelStart(ClientConnection& client) {
    CancelAnswer outcome;
    const auto asked = std::chrono::steady_clock::now();
    client.sendText(R"({"CancelAutoStart":true})");
    while (const auto text = client.receiveText(3000ms)) {
        JSON message = JSON::parse(*text);
        if (message.contains("CancelAutoStart")) {
            outcome.answer = message.toString();
            outcome.after = std::chrono::steady_clock::now() - asked;
            break;
        }
        outcome.before.push_back(std::move(message));
    }
    return outcome;
}

// The messages up to the first that has the member, that one last; empty when it did not come.
std::vector<JSON> messagesUntil(ClientConnection& client, std::string_view member) {
    std::vector<JSON> messages;
    while (const auto text = client.receiveText(std::chrono::milliseconds(patience))) {
        messages.push_back(JSON::parse(*text));
        if (messages.back().contains(member)) return messages;
    }
    return {};
}

bool anyHas(const std::vector<JSON>& messages, std::string_view member) {
    return std::ranges::any_of(messages, [member](const JSON& message) { return message.contains(member); });
}

void serveAndCancel(const Road& road) {
    HarbourRuns runs(road.answers);
    std::chrono::steady_clock::time_point begun;
    ASSERT_TRUE(beginStart(road, runs, begun));

    // Another client is answered within a second: by the summary and the close, or, during the auto-start, by the
    // greeting of the client that takes the channel.
    {
        const auto connecting = std::chrono::steady_clock::now();
        ClientConnection second;
        const auto answer = second.receiveText(withinASecond);
        const auto took = std::chrono::steady_clock::now() - connecting;
        std::cout << road.name << ": another client answered after " << milliseconds(took) << " ms\n";
        EXPECT_TRUE(answer) << "another client was not answered within a second";
        if (!answer) return;
        if (!road.harbourFirst) {
            // The newest client holds the channel during an auto-start: the first one is a bystander from now on.
            runs.client.emplace();
            ASSERT_TRUE(runs.client->receiveText(withinASecond)) << "no greeting during the start";
        }
    }

    // Its keepalive is answered, once its first 5 s are past.
    std::this_thread::sleep_until(begun + 5s);
    const auto pinged = std::chrono::steady_clock::now();
    EXPECT_TRUE(runs.client->ping(withinASecond)) << "no pong within a second";
    std::cout << road.name << ": pong after " << milliseconds(std::chrono::steady_clock::now() - pinged) << " ms\n";

    // A command the client sends meanwhile is answered after the start's reply, as it would be had the start ended
    // sooner; CancelAutoStart ends the start, answered within a second.
    if (road.replies) runs.client->sendText(R"({"Export":"Harbour"})");
    const CancelAnswer answered = cancelStart(*runs.client);
    ASSERT_TRUE(answered.answer) << "CancelAutoStart was not answered\n" << runs.engine.output();
    std::cout << road.name << ": CancelAutoStart answered after " << milliseconds(answered.after) << " ms\n";
    EXPECT_EQ(*answered.answer, R"({"CancelAutoStart":true})");
    EXPECT_LT(answered.after, withinASecond);
    EXPECT_FALSE(anyHas(answered.before, "Export")) << "answered before the start's reply";

    // The start's answer says what runs. The auto-start, which has none, tells the client that it was cancelled, then
    // the state its start-up ends in.
    if (!road.replies) {
        std::optional<JSON> status;
        do {
            status = nextMessageWith(*runs.client, "AutoStartConnection", patience);
        } while (status && status->at("AutoStartConnection").at("State").get<std::string>() != "Cancelled");
        ASSERT_TRUE(status) << "no Cancelled status\n" << runs.engine.output();
        ASSERT_TRUE(nextStateMessage(*runs.client, patience)) << runs.engine.output();
    } else {
        const std::vector<JSON> replied = messagesUntil(*runs.client, "Errors");
        ASSERT_FALSE(replied.empty()) << "the start was not answered\n" << runs.engine.output();
        EXPECT_FALSE(anyHas(replied, "Export")) << "answered before the start's reply";
        EXPECT_TRUE(nextMessageWith(*runs.client, "Export", patience)) << "the Export sent meanwhile was not answered";
        const JSON& reply = replied.back();
        EXPECT_THAT(reply.at("Errors").toString(), HasSubstr(cancelled));
        EXPECT_EQ(reply.at("Mode").get<std::string>(), road.runsAfterCancel ? "Tessaryn" : "Configuration");
        EXPECT_EQ(namedIn(reply), road.runsAfterCancel ? naming(*road.runsAfterCancel, harbourAddress)
                                                       : naming(std::nullopt, std::nullopt));
    }
    // So do the state message, Get, the auto-start file and the monitoring ports.
    runs.client->sendText(R"({"Delete":"Nobody"})");
    const auto state = nextStateMessage(*runs.client, patience);
    ASSERT_TRUE(state) << runs.engine.output();
    EXPECT_EQ(state->at("Mode").get<std::string>(), road.runsAfterCancel ? "Tessaryn" : "Configuration");
    EXPECT_EQ(namedIn(*state), road.runsAfterCancel ? naming(*road.runsAfterCancel, harbourAddress)
                                                    : naming(std::nullopt, std::nullopt));
    runs.client->sendText(R"({"Get":")" + road.gotName + R"("})");
    const auto got = nextMessageWith(*runs.client, "Get", patience);
    ASSERT_TRUE(got) << runs.engine.output();
    EXPECT_EQ(got->at("Get").at("Configuration").at("Pelidor").at("IP").get<std::string>(), road.gotAddress);
    EXPECT_EQ(runs.engine.readFile("Resources/autostart.kif"), road.autoStartAfterCancel);
    EXPECT_EQ(EngineTest::portAccepts(runs.harbourPort), road.runsAfterCancel.has_value());
    EXPECT_FALSE(EngineTest::portAccepts(runs.hangingPort));
    EXPECT_FALSE(runs.hanging.hasClient("ICOM6"));
    EXPECT_FALSE(runs.hanging.hasClient("ICOM7"));
    EXPECT_EQ(runs.harbour.hasClient("ICOM7"), road.runsAfterCancel.has_value());

    runs.engine.signal(SIGTERM);
    EXPECT_EQ(runs.engine.wait(), std::optional<int>(0)) << runs.engine.errors();
}

TEST(ConfiguringStartEndToEnd, WhileAReceiverIsConfiguredThePortServesAndACancelEndsTheStart) {
    for (const Road& road : roads()) {
        SCOPED_TRACE(road.name);
        serveAndCancel(road);
    }
}

// The commands of a frame after a Start that configures its receiver for more than 5 s meet that start's window, and
// their answers come after the Start's reply, in the frame's order: none before, even once the frame's later commands
// have been carried out.
TEST(ConfiguringStartEndToEnd, TheCommandsAfterAStartInItsFrameAreAnsweredAfterItsReply) {
    HarbourRuns runs;
    ASSERT_TRUE(runs.run());
    ClientConnection& client = *runs.client;
    const auto begun = std::chrono::steady_clock::now();
    client.sendText(R"({"Start":["Hanging",""],"Delete":"Harbour"})");
    ASSERT_TRUE(configurationBegun(runs.hanging)) << runs.engine.output();
    // Past the first 5 s, after which the Delete is carried out while the start goes on.
    std::this_thread::sleep_until(begun + 6s);

    const CancelAnswer answered = cancelStart(client);
    ASSERT_TRUE(answered.answer) << "CancelAutoStart was not answered\n" << runs.engine.output();
    EXPECT_EQ(*answered.answer, R"({"CancelAutoStart":true})");
    for (const JSON& message : answered.before) ADD_FAILURE() << "before the start's reply: " << message.toString();

    const std::vector<JSON> replied = messagesUntil(client, "Errors");
    ASSERT_FALSE(replied.empty()) << "the start was not answered\n" << runs.engine.output();
    EXPECT_THAT(replied.back().at("Errors").toString(), HasSubstr(cancelled));
    const std::vector<JSON> refused = messagesUntil(client, "Errors");
    ASSERT_FALSE(refused.empty()) << "the Delete was not answered\n" << runs.engine.output();
    EXPECT_THAT(refused.back().at("Errors").toString(),
                HasSubstr("The engine is still starting the configuration 'Hanging'"));
    client.sendText(R"({"Get":"Harbour"})");
    const auto got = nextMessageWith(client, "Get", patience);
    ASSERT_TRUE(got) << runs.engine.output();
    EXPECT_EQ(got->at("Get").at("Configuration").at("Pelidor").at("Name").get<std::string>(), "Harbour");

    runs.engine.signal(SIGTERM);
    EXPECT_EQ(runs.engine.wait(), std::optional<int>(0)) << runs.engine.errors();
}

// The end of the engine during the commands that configure a receiver ends it within 2 s with exit status 0, though
// each of those commands would wait 5 s for its answer; the trace says the start was cancelled as the engine ends,
// not that it failed. The same for a receiver that reboots and does not come back.
TEST(ConfiguringStartEndToEnd, TheEndOfTheEngineEndsTheStartAtOnceOnEveryRoad) {
    struct Row {
        std::string name;
        std::function<::testing::AssertionResult(HarbourRuns&)> begin;
        KR3CommandAnswers answers = hangs;
    };
    const auto byRoad = [](const Road& road) {
        return [road](HarbourRuns& runs) {
            std::chrono::steady_clock::time_point begun;
            return beginStart(road, runs, begun);
        };
    };
    std::vector<Row> rows;
    for (const Road& road : roads()) rows.push_back({road.name, byRoad(road), road.answers});
    rows.push_back({"--config", [](HarbourRuns& runs) {
                        runs.start(false);
                        runs.engine.start({"--config", "Hanging"});
                        if (!configurationBegun(runs.hanging)) {
                            return ::testing::AssertionFailure() << "never configured\n" << runs.engine.output();
                        }
                        return ::testing::AssertionSuccess();
                    }});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HarbourRuns runs(row.answers);
        ASSERT_TRUE(row.begin(runs));
        const auto asked = std::chrono::steady_clock::now();
        runs.engine.signal(SIGTERM);
        const std::optional<int> status = runs.engine.wait(5s);
        const auto took = std::chrono::steady_clock::now() - asked;
        std::cout << row.name << ": ended " << milliseconds(took) << " ms after the request\n";
        EXPECT_EQ(status, std::optional<int>(0)) << runs.engine.errors();
        EXPECT_LT(took, 2s);
        const std::string trace = runs.engine.traceLog("Configuration");
        EXPECT_THAT(trace, HasSubstr("The start was cancelled: the engine is ending."));
        EXPECT_THAT(trace, Not(HasSubstr("Failure: The start was cancelled")));
        EXPECT_THAT(trace, Not(HasSubstr("Failed to switch: The start was cancelled")));
    }
}

// A receiver that is asked to reboot and never reports its start again: the end of the engine does not wait for it.
TEST(ConfiguringStartEndToEnd, TheEndOfTheEngineDoesNotWaitForARebootingReceiver) {
    const std::uint16_t monitoringPort = OutputTesting::freePort();
    KR3Scenario scenario;
    // Taken, and never carried out: no start-up report follows.
    scenario.rules = {CommandRule::ok("FRESET COLDSTART")};
    FakeKR3 receiver{clashAddress, scenario};
    EngineProcess engine;
    engine.writeFile("Configurations/0.kjc", document("Reboot", clashAddress, monitoringPort));
    engine.writeFile("Resources/autostart.kif", "Reboot");
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    ClientConnection client;
    ASSERT_TRUE(EngineTest::greet(engine, client)) << engine.output();
    client.sendText(R"({"Action":["ReceiverReboot"]})");
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto log = receiver.commandLog();
        if (!log.empty() && log.back().line == "FRESET COLDSTART") break;
        std::this_thread::sleep_for(10ms);
    }
    // Past the pause after the reboot command: the engine waits for the receiver's start-up report.
    std::this_thread::sleep_for(1500ms);
    const auto asked = std::chrono::steady_clock::now();
    engine.signal(SIGTERM);
    const std::optional<int> status = engine.wait(5s);
    const auto took = std::chrono::steady_clock::now() - asked;
    std::cout << "Ended " << milliseconds(took) << " ms after the request\n";
    EXPECT_EQ(status, std::optional<int>(0)) << engine.errors();
    EXPECT_LT(took, 2s);
}

// Harbour runs, and its receiver falls silent: it takes every command and answers none. While an Update of the
// receiver's own settings waits for the answers (5 s, the command sent again, 5 s more), the port serves: another
// client is sent the summary within a second, the client's keepalive is answered once its first 5 s are past, a
// CancelAutoStart is answered false at once (there is no start to cancel), and the commands the client sends meanwhile
// are answered after the Update's reply, in their order: a Stop refused while the update talks to the receiver, a Get
// of what runs. Nor does the end of the engine wait for those answers: SIGTERM during a second such Update ends it
// within 2 s, status 0.
TEST(ConfiguringStartEndToEnd, AReceiverThatFallsSilentHoldsNeitherThePortNorTheEnd) {
    HarbourRuns runs;
    ASSERT_TRUE(runs.run());
    ClientConnection& client = *runs.client;
    runs.harbour.setCommandAnswers(hangs);
    JSON gnss = runs.greeting->at("Configuration").at("Receiver").at("GNSS");
    gnss["ElevationMask"] = JSON(12);
    const std::string update = R"({"Update":{"Receiver":{"GNSS":)" + gnss.toString() + "}}}";
    std::size_t sent = runs.harbour.commandLog().size();
    const auto begun = std::chrono::steady_clock::now();
    client.sendText(update);
    ASSERT_TRUE(runs.harbour.waitForCommands(sent + 1, patience)) << "nothing was sent to the receiver";

    {
        const auto connecting = std::chrono::steady_clock::now();
        ClientConnection second;
        const auto summary = second.receiveText(withinASecond);
        std::cout << "Another client answered after " << milliseconds(std::chrono::steady_clock::now() - connecting)
                  << " ms\n";
        ASSERT_TRUE(summary) << "another client was not answered within a second";
        EXPECT_EQ(JSON::parse(*summary).at("Data").get<int>(), runs.harbourPort) << *summary;
    }
    std::this_thread::sleep_until(begun + 5s);
    const auto pinged = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.ping(withinASecond)) << "no pong within a second";
    std::cout << "Pong after " << milliseconds(std::chrono::steady_clock::now() - pinged) << " ms\n";
    client.sendText(R"({"Stop":true})");
    client.sendText(R"({"Get":"Harbour"})");
    const CancelAnswer answered = cancelStart(client);
    ASSERT_TRUE(answered.answer) << "CancelAutoStart was not answered\n" << runs.engine.output();
    EXPECT_EQ(*answered.answer, R"({"CancelAutoStart":false})");
    EXPECT_LT(answered.after, withinASecond);
    EXPECT_TRUE(answered.before.empty()) << answered.before.front().toString();

    // The Update's reply names what the receiver did not answer; then the Stop's refusal and the Get, in their order.
    const auto reply = nextMessageWith(client, "Configuration/Receiver/Errors", patience);
    ASSERT_TRUE(reply) << runs.engine.output();
    EXPECT_FALSE(reply->contains("Errors"));
    const auto refusal = client.receiveText(std::chrono::milliseconds(patience));
    ASSERT_TRUE(refusal);
    EXPECT_THAT(*refusal, HasSubstr("The engine is updating the receiver of the configuration 'Harbour' - please wait "
                                    "until it has finished"));
    EXPECT_EQ(JSON::parse(*refusal).at("Mode").get<std::string>(), "Tessaryn");
    const auto got = client.receiveText(std::chrono::milliseconds(patience));
    ASSERT_TRUE(got);
    EXPECT_EQ(JSON::parse(*got).at("Get").at("Configuration").at("Pelidor").at("Name").get<std::string>(), "Harbour");
    EXPECT_TRUE(EngineTest::portAccepts(runs.harbourPort));

    sent = runs.harbour.commandLog().size();
    client.sendText(update);
    ASSERT_TRUE(runs.harbour.waitForCommands(sent + 1, patience)) << "nothing was sent to the receiver";
    // Into the wait for the command's answer.
    std::this_thread::sleep_for(500ms);
    const auto asked = std::chrono::steady_clock::now();
    runs.engine.signal(SIGTERM);
    const std::optional<int> status = runs.engine.wait(5s);
    const auto took = std::chrono::steady_clock::now() - asked;
    std::cout << "Ended " << milliseconds(took) << " ms after the request\n";
    EXPECT_EQ(status, std::optional<int>(0)) << runs.engine.errors();
    EXPECT_LT(took, 2s);
}

// A Start whose receiver passes its check, after which what ran is taken down, and whose start then fails (its
// monitoring output on the configuration port, which the engine holds): what ran runs again, and the answer, the state
// message, Get, the auto-start file and the ports all say so. The same whether the new configuration has a receiver of
// its own or Harbour's.
TEST(ConfiguringStartEndToEnd, AStartThatFailsAfterWhatRanWasTakenDownLeavesWhatRanRunning) {
    for (const char* address : {clashAddress, harbourAddress}) {
        SCOPED_TRACE(address);
        FakeKR3 clashing{clashAddress};
        HarbourRuns runs;
        runs.engine.writeFile("Configurations/2.kjc", document("Clash", address, EngineTest::configurationPort));
        ASSERT_TRUE(runs.run());
        ClientConnection& client = *runs.client;
        const std::string clashFile = runs.engine.readFile("Configurations/2.kjc");
        client.sendText(R"({"Start":["Clash",""]})");
        const auto reply = nextMessageWith(client, "Errors", patience);
        ASSERT_TRUE(reply) << runs.engine.output();
        EXPECT_THAT(reply->at("Errors").toString(), HasSubstr("Panic!"));
        EXPECT_THAT(reply->at("Errors").toString(), HasSubstr("Address already in use"));
        EXPECT_EQ(reply->at("Mode").get<std::string>(), "Tessaryn") << reply->toString();
        EXPECT_EQ(namedIn(*reply), naming("Harbour", harbourAddress));
        EXPECT_EQ(reply->at("Data").get<int>(), runs.harbourPort);

        client.sendText(R"({"Delete":"Nobody"})");
        const auto state = nextStateMessage(client, patience);
        ASSERT_TRUE(state) << runs.engine.output();
        EXPECT_EQ(state->at("Mode").get<std::string>(), "Tessaryn");
        EXPECT_EQ(namedIn(*state), naming("Harbour", harbourAddress));
        client.sendText(R"({"Get":"Harbour"})");
        const auto got = nextMessageWith(client, "Get", patience);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->at("Get").at("Configuration").at("Pelidor").at("Outputs").toString(),
                  JSON::parse(document("Harbour", harbourAddress, runs.harbourPort))
                      .at("Configuration")
                      .at("Pelidor")
                      .at("Outputs")
                      .toString());
        EXPECT_EQ(runs.engine.readFile("Resources/autostart.kif"), "Harbour");
        EXPECT_EQ(runs.engine.readFile("Configurations/2.kjc"), clashFile);
        EXPECT_TRUE(EngineTest::portAccepts(runs.harbourPort));
        EXPECT_TRUE(runs.harbour.hasClient("ICOM6"));
        EXPECT_TRUE(runs.harbour.hasClient("ICOM7"));
        EXPECT_TRUE(runs.engine.running());

        runs.engine.signal(SIGTERM);
        EXPECT_EQ(runs.engine.wait(), std::optional<int>(0)) << runs.engine.errors();
    }
}

}  // namespace

}  // namespace ConfiguringStartEndToEndTestFile
