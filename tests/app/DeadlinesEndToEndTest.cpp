// The deadlines that docs/configuration-protocol.md states for a receiver that answers slowly or not at all, end to
// end: the real engine against the fake KR3 (127.0.0.69) and the fake KR760 (127.0.0.68) that pass their check and
// then answer nothing, or answer everything late, and against receivers that never answer a query (127.0.0.65 and
// 127.0.0.67) or never come back from a reboot (127.0.0.66). Each row measures how long its command takes to be
// answered, and the client's Get sent meanwhile is answered right after it, in the frame order.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "app/EngineProcess.h"
#include "app/SilentKR760.h"
#include "core/JSON.h"
#include "fake-kr3/FakeKR3.h"
#include "fake-kr760/FakeKR760.h"
#include "output/OutputTestSupport.h"

namespace DeadlinesEndToEndTestFile {

namespace {

using namespace std::chrono_literals;
using EngineTest::ClientConnection;
using EngineTest::EngineProcess;
using Halvorn::String::JSON;
using Halvorn::TestPeers::CommandRule;
using Halvorn::TestPeers::FakeKR3;
using Halvorn::TestPeers::FakeKR760;
using Halvorn::TestPeers::KR3CommandAnswers;
using Halvorn::TestPeers::KR3Scenario;
using Halvorn::TestPeers::KR760Answers;
using Halvorn::TestPeers::KR760Scenario;

constexpr const char* silentKR3Address = "127.0.0.65";
constexpr const char* rebootingAddress = "127.0.0.66";
constexpr const char* silentKR760Address = "127.0.0.67";
constexpr const char* kr760Address = "127.0.0.68";
constexpr const char* kr3Address = "127.0.0.69";

double seconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

std::string document(std::string_view name, std::string_view address, std::string_view model) {
    return EngineTest::monitoredConfiguration(name, address, model, OutputTesting::freePort());
}

// Sends the frame, then a Get of the configuration Name, and measures how long the frame's answer (the first message
// with the member) and the Get's take; the Get must come after the answer. The engine then ends within 2 s.
void measure(EngineProcess& engine, ClientConnection& client, const std::string& frame, std::string_view member,
             std::chrono::seconds bound, std::string_view row, std::string_view name) {
    const auto sent = std::chrono::steady_clock::now();
    client.sendText(frame);
    client.sendText(R"({"Get":")" + std::string(name) + R"("})");
    std::optional<std::chrono::steady_clock::duration> answered;
    std::optional<std::chrono::steady_clock::duration> got;
    while (!got) {
        const auto text = client.receiveText(std::chrono::milliseconds(bound + 30s));
        if (!text) break;
        const JSON message = JSON::parse(*text);
        if (!answered && message.contains(member)) answered = std::chrono::steady_clock::now() - sent;
        if (message.contains("Get")) {
            got = std::chrono::steady_clock::now() - sent;
            EXPECT_TRUE(answered) << "the Get was answered before the command";
        }
    }
    ASSERT_TRUE(answered) << row << ": not answered\n" << engine.output();
    ASSERT_TRUE(got) << row << ": the Get was not answered\n" << engine.output();
    std::cout << row << ": answered after " << seconds(*answered) << " s, the Get after " << seconds(*got) << " s\n";
    EXPECT_LT(*answered, bound) << row;
    EXPECT_LT(*got - *answered, 5s) << row;

    const auto asked = std::chrono::steady_clock::now();
    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait(10s), std::optional<int>(0)) << engine.errors();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 2s);
}

::testing::AssertionResult startEngine(EngineProcess& engine, ClientConnection*& client,
                                       std::optional<ClientConnection>& holder) {
    engine.start();
    if (!engine.waitForPort()) return ::testing::AssertionFailure() << engine.output() << engine.errors();
    holder.emplace();
    client = &*holder;
    if (!EngineTest::greet(engine, *client)) return ::testing::AssertionFailure() << engine.output();
    return ::testing::AssertionSuccess();
}

// A Start of the configuration of the receiver at the address, measured.
void measureStart(std::string_view model, std::string_view address, std::string_view member,
                  std::chrono::seconds bound, std::string_view row) {
    EngineProcess engine;
    engine.writeFile("Configurations/0.kjc", document("Target", address, model));
    std::optional<ClientConnection> holder;
    ClientConnection* client = nullptr;
    ASSERT_TRUE(startEngine(engine, client, holder));
    measure(engine, *client, R"({"Start":["Target",""]})", member, bound, row, "Target");
}

// A Start whose KR3 passes its check and then answers no command: every command is awaited 5 s, sent again and
// awaited 5 s more. It runs, the commands it did not answer named under "Configuration"/"Receiver"/"Errors".
TEST(DeadlinesEndToEnd, AStartOfAKR3ThatAnswersNothingAfterItsCheck) {
    KR3Scenario scenario;
    scenario.commandAnswers = KR3CommandAnswers{KR3CommandAnswers::Mode::Never};
    FakeKR3 receiver{kr3Address, scenario};
    measureStart("KR3", kr3Address, "Mode", 360s, "KR3 that answers nothing");
}

// A Start whose KR3 answers every command 2 s late.
TEST(DeadlinesEndToEnd, AStartOfAKR3ThatAnswersEachCommandLate) {
    KR3Scenario scenario;
    scenario.commandAnswers = KR3CommandAnswers{KR3CommandAnswers::Mode::Late, 2000ms};
    FakeKR3 receiver{kr3Address, scenario};
    measureStart("KR3", kr3Address, "Mode", 180s, "KR3 2 s late");
}

// A Start whose KR760 passes its check and then falls quiet: it fails.
TEST(DeadlinesEndToEnd, AStartOfAKR760ThatFallsQuietAfterItsCheck) {
    KR760Scenario scenario = KR760Scenario::defaults();
    scenario.answers = KR760Answers{KR760Answers::Mode::Never, {}};
    FakeKR760 receiver{kr760Address, scenario};
    measureStart("KR760", kr760Address, "Errors", 120s, "KR760 that falls quiet");
}

// A Start whose KR760 answers everything 3 s late.
TEST(DeadlinesEndToEnd, AStartOfAKR760ThatAnswersLate) {
    KR760Scenario scenario = KR760Scenario::defaults();
    scenario.answers = KR760Answers{KR760Answers::Mode::Late, 3000ms};
    FakeKR760 receiver{kr760Address, scenario};
    measureStart("KR760", kr760Address, "Mode", 240s, "KR760 3 s late");
}

// A Query of a receiver that never answers its check, KR3 and KR760.
TEST(DeadlinesEndToEnd, AQueryOfAReceiverThatNeverAnswers) {
    KR3Scenario silentCheck;
    silentCheck.rules = {CommandRule::silent("LOG VERSIONB ONCE"), CommandRule::silent("LOG HALVORNINFOB ONCE")};
    FakeKR3 silentKR3{silentKR3Address, silentCheck};
    EngineTest::SilentKR760 silentKR760{silentKR760Address};
    for (const auto& [model, address] : {std::pair{"KR3", silentKR3Address}, std::pair{"KR760", silentKR760Address}}) {
        EngineProcess engine;
        engine.writeFile("Configurations/0.kjc", document("Spare", rebootingAddress, "KR3"));
        std::optional<ClientConnection> holder;
        ClientConnection* client = nullptr;
        ASSERT_TRUE(startEngine(engine, client, holder));
        measure(engine, *client, R"({"Query":[")" + std::string(address) + R"(",")" + model + R"("]})", "Errors", 30s,
                std::string("Query of a silent ") + model, "Spare");
    }
}

// A ReceiverReboot whose receiver never reports its start again.
TEST(DeadlinesEndToEnd, AReceiverRebootWhoseReceiverNeverComesBack) {
    KR3Scenario neverBack;
    neverBack.rules = {CommandRule::ok("FRESET COLDSTART")};
    FakeKR3 receiver{rebootingAddress, neverBack};
    EngineProcess engine;
    engine.writeFile("Configurations/0.kjc", document("Reboot", rebootingAddress, "KR3"));
    engine.writeFile("Resources/autostart.kif", "Reboot");
    std::optional<ClientConnection> holder;
    ClientConnection* client = nullptr;
    ASSERT_TRUE(startEngine(engine, client, holder));
    measure(engine, *client, R"({"Action":["ReceiverReboot"]})", "ReceiverReboot", 120s, "ReceiverReboot never back",
            "Reboot");
}

}  // namespace

}  // namespace DeadlinesEndToEndTestFile
