// The configuration channel's answers end to end: the real engine, the fake KR3 of the configuration that runs
// (Harbour, 127.0.0.16) and a receiver that is away (Wreck, 127.0.0.224, where nothing listens). Every command the
// channel takes is answered, or refused with its reason, whatever the engine is doing, and none ends the client's
// connection.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ConfigurationManager.h"
#include "app/EngineProcess.h"
#include "core/JSON.h"
#include "fake-kr3/FakeKR3.h"

namespace CommandAnswersEndToEndTestFile {

namespace {

using namespace std::chrono_literals;
using EngineTest::ClientConnection;
using EngineTest::EngineProcess;
using EngineTest::nextMessageWith;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR3;
using testing::HasSubstr;
using Trelmar::Configuration::ConfigurationManager;

constexpr const char* harbourAddress = "127.0.0.16";
// Only a guard: every read ends as soon as its message has come.
constexpr std::chrono::seconds patience{20};

std::string document(std::string_view name, std::string_view address) {
    return R"({"Configuration":{"Pelidor":{"Name":")" + std::string(name) + R"(","IP":")" + std::string(address) +
           R"(","Receiver":"KR3"}}})";
}

// Starts the engine with Harbour saved and auto-started, and connects a client once Harbour runs; null, with the
// failure recorded, when it does not run.
std::unique_ptr<ClientConnection> startHarbour(EngineProcess& engine) {
    engine.writeFile("Configurations/0.kjc", document("Harbour", harbourAddress));
    engine.writeFile("Resources/autostart.kif", "Harbour");
    engine.start();
    if (!engine.waitForPort()) {
        ADD_FAILURE() << "the configuration port never opened\n" << engine.output() << engine.errors();
        return nullptr;
    }
    auto client = std::make_unique<ClientConnection>();
    const auto greeting = EngineTest::greet(engine, *client);
    if (!greeting || greeting->at("Mode").get<std::string>() != "Tessaryn") {
        ADD_FAILURE() << "Harbour does not run\n" << engine.output();
        return nullptr;
    }
    return client;
}

// Harbour runs against its fake KR3, which has given no time yet: it sends no epoch until the test asks it to.
TEST(CommandAnswersEndToEnd, ClearNotificationsBeforeTheReceiversFirstTimeIsRefusedAndTheClearTimeStays) {
    FakeKR3 receiver{harbourAddress};
    EngineProcess engine;
    const std::string clearTime = "01/03/2024 10:00:00.000\n";
    engine.writeFile("Resources/clearNotificationTime.kif", clearTime);
    const std::unique_ptr<ClientConnection> connection = startHarbour(engine);
    ASSERT_TRUE(connection);
    ClientConnection& client = *connection;

    // Refused with its reason; the frame's other commands are carried out, and the connection serves on.
    client.sendText(R"({"ClearNotifications":true,"ValidatePIN":"1234"})");
    const auto refused = client.receiveText(patience);
    ASSERT_TRUE(refused) << "no answer; the connection ended\n" << engine.output();
    const JSON refusal = JSON::parse(*refused);
    EXPECT_EQ(refusal.at("Errors").toString(),
              R"(["Notifications cannot be cleared until the receiver has given the time - please try again once it )"
              R"(has"])");
    EXPECT_EQ(refusal.at("Mode").get<std::string>(), "Tessaryn");
    EXPECT_EQ(client.receiveText(patience), std::optional<std::string>(R"({"ValidatePIN":false})"));
    client.sendText(R"({"Get":"Harbour"})");
    EXPECT_TRUE(nextMessageWith(client, "Get", patience)) << engine.output();
    EXPECT_EQ(engine.readFile("Resources/clearNotificationTime.kif"), clearTime);
    EXPECT_THAT(engine.output(), testing::Not(HasSubstr("Exception in WebSocket Connection")));

    // Once the receiver has given its time, the notifications are cleared at that time, which the file keeps.
    receiver.sendEpochs(600, 100ms);
    std::optional<std::string> answer;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline && answer != R"({"ClearNotifications":true})") {
        client.sendText(R"({"ClearNotifications":true})");
        answer = client.receiveText(patience);
        if (!answer) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(answer, std::optional<std::string>(R"({"ClearNotifications":true})")) << engine.output();
    const auto cleared = ConfigurationManager::readClearNotificationTime(engine.path("Resources"));
    ASSERT_TRUE(cleared);
    EXPECT_GT(*cleared, Halvorn::Core::DateTime::parseDMY(clearTime.substr(0, clearTime.size() - 1)));

    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait(), std::optional<int>(0)) << engine.errors();
}

// Each command of a frame is answered as it would be alone: a Stop (or StopConfiguration) beside a Start stops what
// runs, is answered, and the Start follows with its own answer.
TEST(CommandAnswersEndToEnd, AStopBesideAStartInOneFrameIsAnsweredAndTheStartFollows) {
    FakeKR3 receiver{harbourAddress};
    EngineProcess engine;
    const std::unique_ptr<ClientConnection> connection = startHarbour(engine);
    ASSERT_TRUE(connection);
    ClientConnection& client = *connection;

    struct Case {
        std::string frame;
        std::string stopped;  // the stop's answer
    };
    const std::vector<Case> cases = {
        {R"({"Start":["Harbour",""],"Stop":true})", R"("Mode":"Configuration")"},
        {R"({"Start":["Harbour",""],"StopConfiguration":true})", R"({"StopConfiguration":true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const std::size_t served = receiver.clientsServed("ICOM7");
        client.sendText(c.frame);
        const auto stopped = client.receiveText(patience);
        ASSERT_TRUE(stopped);
        EXPECT_THAT(*stopped, HasSubstr(c.stopped));
        const auto started = EngineTest::nextStateMessage(client, patience);
        ASSERT_TRUE(started) << "the Start was not answered\n" << engine.output();
        EXPECT_FALSE(started->contains("Errors")) << started->toString();
        EXPECT_EQ(started->at("Mode").get<std::string>(), "Tessaryn");
        EXPECT_EQ(started->at("State").at("Name").get<std::string>(), "Harbour");
        EXPECT_EQ(engine.readFile("Resources/autostart.kif"), "Harbour");
        EXPECT_GT(receiver.clientsServed("ICOM7"), served) << "the receiver was not linked again";
        EXPECT_TRUE(receiver.hasClient("ICOM7"));
    }

    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait(), std::optional<int>(0)) << engine.errors();
}

}  // namespace

}  // namespace CommandAnswersEndToEndTestFile
