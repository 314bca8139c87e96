// The "Action" command on a running KR760: a manager in the test process runs a KR760 configuration with the
// engine's own driver (its waits shortened) against the fake KR760 on 127.0.0.140; replies go to a recording
// connection. The tests of this folder never run side by side, so they share the one address.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ConfigurationManager.h"
#include "app/RecordingConnection.h"
#include "app/RuntimeDirectory.h"
#include "drivers/KR760Receiver.h"
#include "events/EventLogger.h"
#include "fake-kr760/FakeKR760.h"
#include "output/OutputManager.h"

namespace KR760OperatorActionsTestFile {

namespace {

using namespace std::chrono_literals;
using AppTest::RecordingConnection;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using Halvorn::TestPeers::KR760Scenario;
using Halvorn::TestPeers::ScriptedResponse;
using testing::ElementsAre;
using testing::IsEmpty;
using Trelmar::Configuration::ConfigurationManager;
using Trelmar::Configuration::KR760Receiver;

const std::string address = "127.0.0.140";

// A receiver that reboots and starts up quickly, so that a factory reset ends within the readiness queries.
KR760Scenario quickScenario() {
    KR760Scenario scenario = KR760Scenario::defaults();
    scenario.timings.reboot = 50ms;
    scenario.timings.startup = 100ms;
    return scenario;
}

class KR760OperatorActionsTest : public testing::Test {
protected:
    void SetUp() override {
        Trelmar::Configuration::setReceiverFactory(
            [](Trelmar::Output::OutputManager& output, std::string_view ip, Trelmar::Configuration::ReceiverType) {
                KR760Receiver::Timings timings;
                timings.rest.rowPause = 1ms;
                timings.rest.notifyLink.negotiationRetryPause = 20ms;
                timings.rest.readinessPause = 100ms;
                timings.rest.firmwarePoll = 20ms;
                timings.commands.pause = 5ms;
                return std::make_unique<KR760Receiver>(&output, std::string(ip), timings);
            });
        Halvorn::Events::EventLogger::getInstance().open(runtime.path("Events.db"), 0, 0, 0);
        runtime.writeFile("Configurations/0.kjc", R"({"Configuration":{"Pelidor":{"Name":"Alpha","IP":")" + address +
                                                      R"(","Receiver":"KR760"}}})");
    }
    void TearDown() override {
        client.reset();
        manager.reset();
        receiver.reset();
        Trelmar::Configuration::setReceiverFactory({});
        Halvorn::Events::EventLogger::getInstance().shutdown();
    }

    // A manager running "Alpha" against a fake of the scenario, with a client connected and its start-up messages
    // taken.
    void startRunning(const KR760Scenario& scenario = quickScenario()) {
        receiver.emplace(address, scenario);
        // The start of an earlier manager of the test is not auto-started again.
        std::filesystem::remove(runtime.path("Resources/autostart.kif"));
        manager = std::make_unique<ConfigurationManager>(runtime.settings);
        client = AppTest::startAndConnect(*manager, "Alpha");
        ASSERT_NE(manager->getActiveConfiguration(), nullptr) << runtime.traceLog("Configuration");
    }
    void send(std::string_view frame) { manager->onClientReceived(frame, *client); }
    // The requests of port 80 from the mark on, as "METHOD path", hub traffic and readiness queries left out.
    std::vector<std::string> requestsFrom(std::size_t mark) {
        std::vector<std::string> seen;
        const auto requests = receiver->http().requests();
        for (std::size_t at = mark; at < requests.size(); ++at) {
            const auto& request = requests[at];
            if (request.path.starts_with("/api/notify") || request.path.starts_with("/api/status/") ||
                request.path == "/api/system/ready") {
                continue;
            }
            seen.push_back(request.method + " " + request.path);
        }
        return seen;
    }
    std::size_t mark() { return receiver->http().requests().size(); }
    static bool contains(const std::vector<std::string>& requests, std::string_view request) {
        return std::find(requests.begin(), requests.end(), request) != requests.end();
    }
    // The reply's member names in order.
    static std::vector<std::string> members(const JSON& reply) {
        std::vector<std::string> names;
        for (const auto& [key, value] : reply.asObject()) names.push_back(key);
        return names;
    }

    RuntimeDirectory runtime;
    std::optional<FakeKR760> receiver;
    std::unique_ptr<ConfigurationManager> manager;
    std::unique_ptr<RecordingConnection> client;
};

struct CardRow {
    const char* name;
    const char* card;
    // The fake's answer instead of its own; none: the fake answers.
    std::optional<ScriptedResponse> answer;
    // The restart request; empty: none is sent.
    const char* request;
    bool result;
};

TEST_F(KR760OperatorActionsTest, CardRebootRestartsTheNamedEngineAndCarriesItsResult) {
    const CardRow rows[] = {
        {"second card", "GNSS2", std::nullopt, "POST /api/system/restart/gnss2", true},
        {"L-band card by its identifier", "OEM7600_2", std::nullopt, "POST /api/system/restart/lband", true},
        {"refused by the receiver", "GNSS1", ScriptedResponse::sized(500, "Internal Server Error", {}, "busy"),
         "POST /api/system/restart/gnss1", false},
        {"no such card", "GNSS9", std::nullopt, "", false},
    };
    startRunning();
    for (const CardRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.answer) receiver->http().answerOnce("POST", "/api/system/restart/gnss1", *row.answer);
        const std::size_t before = mark();
        send(R"({"Action":["CardReboot",")" + std::string(row.card) + R"("]})");
        const std::vector<std::string> replies = client->take();
        ASSERT_EQ(replies.size(), 1U);
        const JSON reply = JSON::parse(replies[0]);
        EXPECT_THAT(members(reply), ElementsAre("CardReboot", "Configuration"));
        EXPECT_EQ(reply.at("CardReboot").toString(), row.result ? "true" : "false");
        EXPECT_TRUE(reply.at("Configuration").contains("Receiver", JSON::Type::Object));
        const std::vector<std::string> requests = requestsFrom(before);
        if (*row.request != '\0') {
            EXPECT_THAT(requests, ElementsAre(row.request));
        } else {
            EXPECT_THAT(requests, IsEmpty());
        }
    }
}

TEST_F(KR760OperatorActionsTest, FactoryResetRepliesWithTheSettingsTheResetReceiverReports) {
    startRunning();
    // The receiver's mask changed since the start, and the engine reads it again on the receiver's notice.
    receiver->setResource("/api/gnss/elevation", JSON(25));
    std::size_t before = mark();
    receiver->notify("ElevationMask");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The read's answer is taken in after the fake has sent it: the driver's record tells when it was.
    const auto maskInDegrees = [this] {
        const double radians = manager->getActiveConfiguration()->getReceiver()->getKR760Settings().gnss.elevationMask;
        return std::lround(radians * 180.0 / std::numbers::pi);
    };
    while (!contains(requestsFrom(before), "GET /api/gnss/elevation") || maskInDegrees() != 25) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the notice was not followed by a read";
        std::this_thread::sleep_for(5ms);
    }

    // Refused: false, and the settings as they were.
    receiver->http().answerOnce("POST", "/api/system/factory",
                                ScriptedResponse::sized(503, "Service Unavailable", {}, "busy"));
    before = mark();
    send(R"({"Action":["ReceiverFactoryReset"]})");
    JSON reply = client->takeOne();
    EXPECT_THAT(members(reply), ElementsAre("ReceiverFactoryReset", "Configuration"));
    EXPECT_EQ(reply.at("ReceiverFactoryReset").toString(), "false");
    EXPECT_EQ(reply.find("Configuration/Receiver/GNSS/ElevationMask")->toString(), "25");
    EXPECT_THAT(requestsFrom(before), ElementsAre("POST /api/system/factory"));

    // Accepted: the receiver restarts with its factory settings, which the reply carries.
    before = mark();
    send(R"({"Action":["ReceiverFactoryReset"]})");
    reply = client->takeOne();
    EXPECT_THAT(members(reply), ElementsAre("ReceiverFactoryReset", "Configuration"));
    EXPECT_EQ(reply.at("ReceiverFactoryReset").toString(), "true");
    EXPECT_EQ(reply.find("Configuration/Receiver/GNSS/ElevationMask")->toString(), "10");
    EXPECT_TRUE(receiver->waitForRestarts(1, 5s));
    const std::vector<std::string> requests = requestsFrom(before);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front(), "POST /api/system/factory");
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /api/system/factory"), 1);
    EXPECT_FALSE(client->closed);
}

struct LeverArmRow {
    const char* name;
    // The status with which the fake accepts a calibration request: 200, or 201 (not a success).
    int acceptedStatus;
    const char* mode;
    // The body the fake is sent.
    const char* body;
    const char* reply;
};

TEST_F(KR760OperatorActionsTest, LeverArmCalibrationCarriesTheSettingsOnlyWhenAResultWasApplied) {
    const LeverArmRow rows[] = {
        {"result applied", 200, "ApplyResult", R"({"Offset":0,"Trigger":0})", ""},
        {"calibration begun", 200, "Commence", R"({"Offset":0,"Trigger":1})", R"({"LeverArmCalibrated":true})"},
        {"result not applied", 201, "ApplyResult", R"({"Offset":0,"Trigger":0})", R"({"LeverArmCalibrated":false})"},
    };
    int runningWith = 0;
    for (const LeverArmRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.acceptedStatus != runningWith) {
            client.reset();
            manager.reset();
            KR760Scenario scenario = quickScenario();
            scenario.leverArmCalibrationStatus = row.acceptedStatus;
            startRunning(scenario);
            runningWith = row.acceptedStatus;
        }
        const std::size_t before = mark();
        send(R"({"Action":["AutomaticLeverArmsCalibration",")" + std::string(row.mode) + R"("]})");
        const std::vector<std::string> replies = client->take();
        ASSERT_EQ(replies.size(), 1U);
        if (*row.reply != '\0') {
            EXPECT_EQ(replies[0], row.reply);
        } else {
            const JSON reply = JSON::parse(replies[0]);
            EXPECT_THAT(members(reply), ElementsAre("LeverArmCalibrated", "Configuration"));
            EXPECT_EQ(reply.at("LeverArmCalibrated").toString(), "true");
            EXPECT_TRUE(reply.at("Configuration").contains("Receiver", JSON::Type::Object));
        }
        const auto requests = receiver->http().requests();
        std::vector<std::string> calibrations;
        for (std::size_t at = before; at < requests.size(); ++at) {
            if (requests[at].path == "/api/ins/leverarm/calibration") {
                calibrations.push_back(requests[at].method + " " + requests[at].body);
            }
        }
        EXPECT_THAT(calibrations, ElementsAre("POST " + std::string(row.body)));
    }
}

TEST_F(KR760OperatorActionsTest, UpgradeWithoutFilesSendsTheMonitorsStatusTextsInOrder) {
    KR760Scenario scenario = quickScenario();
    scenario.firmware = {JSON::parse(R"({"Complete":false,"Success":false,"Message":"","Progress":20})"),
                         JSON::parse(R"({"Complete":false,"Success":false,"Message":"","Progress":70})"),
                         JSON::parse(R"({"Complete":true,"Success":true,"Message":"","Progress":100})")};
    startRunning(scenario);
    send(R"({"Action":["ReceiverRemoteUpgrade",true]})");
    EXPECT_THAT(client->take(),
                ElementsAre(R"({"KR760UpgradeStatus":"InProgress"})", R"({"KR760UpgradeStatus":"InProgress"})",
                            R"({"KR760UpgradeStatus":"Complete"})"));

    // A failed upgrade ends with the receiver's own text; the channel serves on.
    receiver->http().answerOnce(
        "GET", "/api/system/firmware",
        ScriptedResponse::sized(200, "OK", {"Content-Type: application/json"},
                                R"({"Complete":true,"Success":false,"Message":"Image rejected","Progress":100})"));
    send(R"({"Action":["ReceiverRemoteUpgrade",["ignored.bin"]]})");
    EXPECT_THAT(client->take(), ElementsAre(R"({"KR760UpgradeStatus":"Image rejected"})"));
    send(R"({"ValidatePIN":"1"})");
    EXPECT_THAT(client->take(), ElementsAre(R"({"ValidatePIN":false})"));
}

}  // namespace

}  // namespace KR760OperatorActionsTestFile
