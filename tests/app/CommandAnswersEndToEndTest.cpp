// The configuration channel's answers end to end: the real engine, the fake KR3 of the configuration that runs
// (Harbour, 127.0.0.16) and a receiver that is away (Wreck, 127.0.0.224, where nothing listens). Every command the
// channel takes is answered, or refused with its reason, whatever the engine is doing, and none ends the client's
// connection.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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

// Harbour runs against its fake KR3, which has given no time yet: it sends no epoch until the test asks it to.
TEST(CommandAnswersEndToEnd, ClearNotificationsBeforeTheReceiversFirstTimeIsRefusedAndTheClearTimeStays) {
    FakeKR3 receiver{harbourAddress};
    EngineProcess engine;
    engine.writeFile("Configurations/0.kjc", document("Harbour", harbourAddress));
    engine.writeFile("Resources/autostart.kif", "Harbour");
    const std::string clearTime = "01/03/2024 10:00:00.000\n";
    engine.writeFile("Resources/clearNotificationTime.kif", clearTime);
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    ClientConnection client;
    const auto greeting = EngineTest::greet(engine, client);
    ASSERT_TRUE(greeting) << engine.output();
    ASSERT_EQ(greeting->at("Mode").get<std::string>(), "Tessaryn");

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

}  // namespace

}  // namespace CommandAnswersEndToEndTestFile
