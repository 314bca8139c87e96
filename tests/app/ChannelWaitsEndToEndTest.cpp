// No wait on a receiver holds the configuration channel or the end of the engine, end to end: the real engine against
// fake receivers that answer nothing where a command waits for them. A Query of a KR3 (127.0.0.65) or a KR760
// (127.0.0.67) that never answers its check, a ReceiverReboot of a KR3 (127.0.0.66) that never reports its start
// again: meanwhile another client gets its summary and the client its pong within a second, and SIGTERM ends the
// engine within 2 s with status 0. A Start whose KR3 (127.0.0.69) or KR760 (127.0.0.68) hangs at its first command
// that configures it: half a second into that, the pong and CancelAutoStart come within a second. An address that is
// none is refused at once, and the pause after a Query holds no pong. A client that a newer one displaces during the
// auto-start is told why and closed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/EngineProcess.h"
#include "app/SilentKR760.h"
#include "core/JSON.h"
#include "fake-kr3/FakeKR3.h"
#include "fake-kr760/FakeKR760.h"
#include "fake-kr760/KR760Resources.h"
#include "output/OutputTestSupport.h"

namespace ChannelWaitsEndToEndTestFile {

namespace {

using namespace std::chrono_literals;
using EngineTest::ClientConnection;
using EngineTest::EngineProcess;
using EngineTest::nextMessageWith;
using Halvorn::String::JSON;
using Halvorn::TestPeers::CommandRule;
using Halvorn::TestPeers::FakeKR3;
using Halvorn::TestPeers::FakeKR760;
using Halvorn::TestPeers::KR3CommandAnswers;
using Halvorn::TestPeers::KR3Scenario;
using testing::HasSubstr;

constexpr const char* silentKR3Address = "127.0.0.65";
constexpr const char* rebootingAddress = "127.0.0.66";
constexpr const char* silentKR760Address = "127.0.0.67";
constexpr const char* hangingKR760Address = "127.0.0.68";
constexpr const char* hangingKR3Address = "127.0.0.69";
// Never bound: the receiver of the auto-start that waits.
constexpr const char* awayAddress = "127.0.0.8";
constexpr std::chrono::seconds patience{30};
constexpr std::chrono::milliseconds withinASecond{1000};

double milliseconds(std::chrono::steady_clock::duration duration) {
    return std::chrono::duration<double, std::milli>(duration).count();
}

std::string document(std::string_view name, std::string_view address, std::string_view model) {
    return EngineTest::monitoredConfiguration(name, address, model, OutputTesting::freePort());
}

// Waits until the condition holds, for a while at most.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

bool sent(const FakeKR3& receiver, std::string_view line) {
    for (const auto& command : receiver.commandLog()) {
        if (command.line == line) return true;
    }
    return false;
}

// Another client is sent its summary within a second, and the client its pong.
void expectServed(ClientConnection& client, std::string_view row) {
    const auto connecting = std::chrono::steady_clock::now();
    {
        ClientConnection second;
        const auto summary = second.receiveText(withinASecond);
        std::cout << row << ": another client answered after "
                  << milliseconds(std::chrono::steady_clock::now() - connecting) << " ms\n";
        EXPECT_TRUE(summary) << "no summary within a second";
    }
    const auto pinged = std::chrono::steady_clock::now();
    EXPECT_TRUE(client.ping(withinASecond)) << "no pong within a second";
    std::cout << row << ": pong after " << milliseconds(std::chrono::steady_clock::now() - pinged) << " ms\n";
}

void expectEndsAtOnce(EngineProcess& engine, std::string_view row) {
    const auto asked = std::chrono::steady_clock::now();
    engine.signal(SIGTERM);
    const std::optional<int> status = engine.wait(15s);
    const auto took = std::chrono::steady_clock::now() - asked;
    std::cout << row << ": ended " << milliseconds(took) << " ms after SIGTERM\n";
    EXPECT_EQ(status, std::optional<int>(0)) << engine.errors();
    EXPECT_LT(took, 2s);
}

// Each row sets up what the command waits for, and says when the engine waits on it.
struct Row {
    std::string name;
    std::function<void(EngineProcess&)> setUp;
    std::string frame;
    std::function<bool()> waiting;
};

TEST(ChannelWaitsEndToEnd, ACommandThatWaitsOnAReceiverHoldsNeitherTheChannelNorTheEnd) {
    KR3Scenario silentCheck;
    silentCheck.rules = {CommandRule::silent("LOG VERSIONB ONCE"), CommandRule::silent("LOG HALVORNINFOB ONCE")};
    KR3Scenario neverBack;
    // Taken, and never carried out: no start-up report follows.
    neverBack.rules = {CommandRule::ok("FRESET COLDSTART")};
    auto silentKR3 = std::make_shared<FakeKR3>(silentKR3Address, silentCheck);
    auto silentKR760 = std::make_shared<EngineTest::SilentKR760>(silentKR760Address);
    auto rebooting = std::make_shared<FakeKR3>(rebootingAddress, neverBack);
    const std::size_t silentKR760Before = silentKR760->requests();
    const std::vector<Row> rows{
        {"a Query of a KR3 that never answers", nullptr,
         R"({"Query":[")" + std::string(silentKR3Address) + R"(","KR3"]})",
         [silentKR3] { return sent(*silentKR3, "LOG VERSIONB ONCE"); }},
        {"a Query of a KR760 that never answers", nullptr,
         R"({"Query":[")" + std::string(silentKR760Address) + R"(","KR760"]})",
         [silentKR760, silentKR760Before] { return silentKR760->requests() > silentKR760Before; }},
        {"a ReceiverReboot whose receiver never comes back",
         [](EngineProcess& engine) {
             engine.writeFile("Configurations/0.kjc", document("Reboot", rebootingAddress, "KR3"));
             engine.writeFile("Resources/autostart.kif", "Reboot");
         },
         R"({"Action":["ReceiverReboot"]})", [rebooting] { return sent(*rebooting, "FRESET COLDSTART"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EngineProcess engine;
        if (row.setUp) row.setUp(engine);
        engine.start();
        ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
        ClientConnection client;
        ASSERT_TRUE(EngineTest::greet(engine, client)) << engine.output();
        client.sendText(row.frame);
        ASSERT_TRUE(eventually(row.waiting)) << "the receiver was never asked\n" << engine.output();
        // Into the wait for its answer.
        std::this_thread::sleep_for(1500ms);
        expectServed(client, row.name);
        expectEndsAtOnce(engine, row.name);
    }
}

// An address that is none is refused at once, and the pause after a query (the receiver left alone for 2 s) holds
// neither the client's pong nor another client's summary.
TEST(ChannelWaitsEndToEnd, AQueryOfNoAddressIsRefusedAtOnceAndThePauseAfterAQueryHoldsNoPong) {
    FakeKR3 receiver{silentKR3Address};
    EngineProcess engine;
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    ClientConnection client;
    ASSERT_TRUE(EngineTest::greet(engine, client)) << engine.output();

    const auto asked = std::chrono::steady_clock::now();
    client.sendText(R"({"Query":["999.0.0.1","KR3"]})");
    const auto refused = nextMessageWith(client, "Errors", patience);
    const auto took = std::chrono::steady_clock::now() - asked;
    std::cout << "999.0.0.1 refused after " << milliseconds(took) << " ms\n";
    ASSERT_TRUE(refused) << engine.output();
    EXPECT_LT(took, withinASecond);

    client.sendText(R"({"Query":[")" + std::string(silentKR3Address) + R"(","KR3"]})");
    const auto answered = nextMessageWith(client, "State", patience);
    ASSERT_TRUE(answered) << engine.output();
    EXPECT_EQ(answered->at("State").toString(), R"({"LBand":3000001})");
    expectServed(client, "the pause after a query");
    expectEndsAtOnce(engine, "the pause after a query");
}

// Half a second into the configuration of a Start's receiver (its first command that configures it hangs), the
// client's pong and the answer to CancelAutoStart come within a second, for a KR3 and a KR760 alike.
TEST(ChannelWaitsEndToEnd, PongAndCancelComeAtOnceEarlyInAStartsConfiguration) {
    struct Case {
        std::string name;
        std::string model;
        std::string address;
    };
    for (const Case& model : {Case{"KR3", "KR3", hangingKR3Address}, Case{"KR760", "KR760", hangingKR760Address}}) {
        SCOPED_TRACE(model.name);
        KR3Scenario hangs;
        hangs.commandAnswers = KR3CommandAnswers{KR3CommandAnswers::Mode::Never};
        std::optional<FakeKR3> kr3;
        std::optional<FakeKR760> kr760;
        std::function<bool()> configuring;
        if (model.model == "KR3") {
            kr3.emplace(model.address, hangs);
            configuring = [&kr3] {
                for (const auto& command : kr3->commandLog()) {
                    if (command.line != "LOG VERSIONB ONCE" && command.line != "LOG HALVORNINFOB ONCE") return true;
                }
                return false;
            };
        } else {
            kr760.emplace(model.address);
            // Every change of its settings hangs: the start waits at the first one.
            for (const auto& resource : Halvorn::TestPeers::KR760Resources::rows()) {
                if (resource.writer != nullptr) {
                    kr760->http().route("POST", std::string(resource.path),
                                        Halvorn::TestPeers::ScriptedResponse::hanging());
                }
            }
            configuring = [&kr760] {
                for (const auto& request : kr760->http().requests()) {
                    if (request.method == "POST") return true;
                }
                return false;
            };
        }
        EngineProcess engine;
        engine.writeFile("Configurations/0.kjc", document("Hanging", model.address, model.model));
        engine.start();
        ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
        ClientConnection client;
        ASSERT_TRUE(EngineTest::greet(engine, client)) << engine.output();
        client.sendText(R"({"Start":["Hanging",""]})");
        ASSERT_TRUE(eventually(configuring)) << "the receiver was never configured\n" << engine.output();
        std::this_thread::sleep_for(500ms);

        const auto pinged = std::chrono::steady_clock::now();
        EXPECT_TRUE(client.ping(withinASecond)) << "no pong within a second";
        std::cout << model.name << ": pong after " << milliseconds(std::chrono::steady_clock::now() - pinged)
                  << " ms\n";
        const auto asked = std::chrono::steady_clock::now();
        client.sendText(R"({"CancelAutoStart":true})");
        const auto cancel = nextMessageWith(client, "CancelAutoStart", 10s);
        const auto took = std::chrono::steady_clock::now() - asked;
        std::cout << model.name << ": CancelAutoStart answered after " << milliseconds(took) << " ms\n";
        ASSERT_TRUE(cancel) << engine.output();
        EXPECT_EQ(cancel->toString(), R"({"CancelAutoStart":true})");
        EXPECT_LT(took, withinASecond);
        const auto reply = nextMessageWith(client, "Errors", patience);
        ASSERT_TRUE(reply) << "the start was not answered\n" << engine.output();
        EXPECT_THAT(reply->at("Errors").toString(), HasSubstr("Auto-Start sequence cancelled."));

        engine.signal(SIGTERM);
        EXPECT_EQ(engine.wait(15s), std::optional<int>(0)) << engine.errors();
    }
}

// During an auto-start that waits for its receiver, a client that a newer one displaces is told why and closed; the
// newer one is served.
TEST(ChannelWaitsEndToEnd, AClientDisplacedDuringTheAutoStartIsToldWhyAndClosed) {
    EngineProcess engine;
    engine.writeFile("Configurations/0.kjc", document("Away", awayAddress, "KR3"));
    engine.writeFile("Resources/autostart.kif", "Away");
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    ClientConnection first;
    ASSERT_TRUE(nextMessageWith(first, "Mode", patience)) << engine.output();
    ClientConnection newer;
    ASSERT_TRUE(nextMessageWith(newer, "Mode", patience)) << engine.output();

    first.sendText(R"({"Get":"Away"})");
    std::optional<JSON> told;
    while (const auto text = first.receiveText(withinASecond)) {
        JSON message = JSON::parse(*text);
        if (message.contains("Errors")) {
            told = std::move(message);
            break;
        }
    }
    ASSERT_TRUE(told) << "the displaced client was told nothing";
    EXPECT_THAT(told->at("Errors").toString(), HasSubstr("Another client has taken the channel"));
    EXPECT_FALSE(first.receiveText(withinASecond)) << "the displaced client was not closed";

    newer.sendText(R"({"Get":"Away"})");
    const auto got = nextMessageWith(newer, "Get", patience);
    ASSERT_TRUE(got) << engine.output();
    EXPECT_EQ(got->at("Get").at("Configuration").at("Pelidor").at("Name").get<std::string>(), "Away");
    expectEndsAtOnce(engine, "the auto-start");
}

// While a client's Start waits for a receiver that is away, "Autostart" true is answered by the state of the auto-start
// that names what the auto-start file names: the configuration that runs, not the one being started.
TEST(ChannelWaitsEndToEnd, AutostartDuringAStartsWaitNamesWhatTheFileNames) {
    FakeKR3 running{rebootingAddress};
    EngineProcess engine;
    engine.writeFile("Configurations/0.kjc", document("Running", rebootingAddress, "KR3"));
    engine.writeFile("Configurations/1.kjc", document("Away", awayAddress, "KR3"));
    engine.writeFile("Resources/autostart.kif", "Running");
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    ClientConnection client;
    ASSERT_TRUE(EngineTest::greet(engine, client)) << engine.output();
    client.sendText(R"({"Start":["Away",""]})");
    ASSERT_TRUE(nextMessageWith(client, "AutoStartConnection", patience)) << "the start does not wait\n"
                                                                           << engine.output();
    client.sendText(R"({"Autostart":true})");
    std::optional<JSON> answer;
    while (const auto text = client.receiveText(5000ms)) {
        JSON message = JSON::parse(*text);
        if (message.contains("State") && !message.contains("Mode")) {
            answer = std::move(message);
            break;
        }
    }
    ASSERT_TRUE(answer) << engine.output();
    EXPECT_EQ(engine.readFile("Resources/autostart.kif"), "Running");
    EXPECT_EQ(answer->at("State").at("Name").get<std::string>(), "Running") << answer->toString();
    EXPECT_EQ(answer->at("State").at("ReceiverIP").get<std::string>(), rebootingAddress) << answer->toString();
    expectEndsAtOnce(engine, "Autostart during a wait");
}

}  // namespace

}  // namespace ChannelWaitsEndToEndTestFile
