// The fake KR760's actions on 127.0.0.52: restart, factory reset, spoofing calibration, lever-arm calibration and
// the firmware states it reports in turn.

#include "fake-kr760/FakeKR760.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tools/kr760/HttpExchange.h"
#include "tools/kr760/HubFollower.h"

namespace FakeKR760ActionsTestFile {

using namespace Halvorn::TestPeers;
using Halvorn::String::JSON;
using ToolsTest::exchange;
using ToolsTest::request;

namespace {

using namespace std::chrono_literals;

// The receiver and every client in this file meet on this one loopback address, with HTTP on port
// 80, so each test builds its own receiver and lets it go at the end of its scope before the next
// one starts.
const std::string address = "127.0.0.52";
const std::string jsonHeader = "Content-Type: application/json";
// SignalR's JSON protocol ends each record with this byte. The expected texts carry it because
// they are compared with a follower's text exactly.
const std::string separator = "\x1e";

// Splices the argument in unquoted, so it must already be JSON text without extra spaces:
// {"StartupStatus":true} gives
// {"type":1,"target":"Notification","arguments":[{"StartupStatus":true}]} and the separator.
std::string notification(const std::string& argument) {
    return R"({"type":1,"target":"Notification","arguments":[)" + argument + "]}" + separator;
}

// The search resumes one character after the start of the last hit, so overlapping hits count too:
// "aa" occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A follower of the notify hub, as the engine's REST client has one.
class NotifyFollower : public ToolsTest::HubFollower {
public:
    // Returns once the receiver counts the link, so that nothing a test triggers afterwards is
    // sent before the follower can hear it. A constructor cannot use ASSERT, hence the result is
    // kept in linked for the test to assert.
    explicit NotifyFollower(FakeKR760& receiver) : HubFollower(address, "/api/notify") {
        linked = receiver.hub("/api/notify").waitForLinks(1, 10s);
    }
    bool linked = false;
};

// Takes the text of a JSON object, braces included, and sets only the "times" member of the
// scenario.
KR760Scenario withTimes(const std::string& times) {
    return KR760Scenario::fromJSON(JSON::parse(R"({"times": )" + times + "}"));
}

// Gives the body alone, so it suits only moments when the receiver is listening; a refused
// connection shows as status 0, which is dropped here.
std::string readiness() { return exchange(address, 80, request("GET", "/api/system/ready", address)).body; }

// Follows one restart through its phases in order: links cut and ports closed, ports open but not
// complete, then the notification and complete.
TEST(FakeKR760ActionsTest, RestartCutsEveryLinkRefusesConnectionsThenReportsReady) {
    // The reboot and start-up times only have to outlast the few requests made in them.
    FakeKR760 receiver(address, withTimes(R"({"rebootMs": 1500, "startupMs": 1500})"));
    NotifyFollower follower(receiver);
    ASSERT_TRUE(follower.linked);
    ToolsTest::RawLink command(address, FakeKR760::commandPort);

    // Without the JSON content type the request is refused with 415 and must not restart anything;
    // the single notification checked at the end confirms it.
    EXPECT_EQ(exchange(address, 80, request("POST", "/api/system/restart", address, {})).status, 415);
    EXPECT_EQ(exchange(address, 80, request("POST", "/api/system/restart", address, {jsonHeader})).status, 200);
    // The closed state has to be awaited first. The ports are still open just after the 200, so
    // waiting for true at once could succeed before the reboot began.
    ASSERT_TRUE(receiver.waitForListening(false, 10s));
    EXPECT_EQ(exchange(address, 80, request("GET", "/api/system/ready", address)).status, 0) << "refused";
    EXPECT_THROW(ToolsTest::RawLink(address, FakeKR760::gnssDataPort), std::runtime_error);
    // This link was opened before the restart, so its end shows that existing links are cut, not
    // just that new ones are refused.
    EXPECT_TRUE(command.waitForEnd()) << "the command link was cut";

    ASSERT_TRUE(receiver.waitForListening(true, 10s));
    // Read inside the 1500 ms start-up time, between the ports opening and the notification; a
    // much shorter time could let the state turn complete first.
    EXPECT_EQ(readiness(), R"({"Complete":false})");
    ASSERT_TRUE(follower.waitFor(notification(R"({"StartupStatus":true})")));
    EXPECT_EQ(readiness(), R"({"Complete":true})");
    EXPECT_TRUE(receiver.waitForRestarts(1, 10s));
    EXPECT_EQ(follower.text(), notification(R"({"StartupStatus":true})")) << "one notification, after the restart";
    // The count includes links that have ended: one from the constructor and one made after the
    // restart.
    EXPECT_EQ(receiver.hub("/api/notify").linkCount(), 2U) << "the follower linked again";
}

// Elevation is changed from the scenario's 10 to 15 first, so that finding 10 again can only come
// from the reset.
TEST(FakeKR760ActionsTest, FactoryResetRestoresTheScenarioThenRestarts) {
    FakeKR760 receiver(address, withTimes(R"({"factoryMs": 50, "rebootMs": 50, "startupMs": 50})"));
    ASSERT_EQ(exchange(address, 80, request("POST", "/api/gnss/elevation", address, {jsonHeader}, "15")).status, 200);
    EXPECT_EQ(exchange(address, 80, request("POST", "/api/system/factory", address, {jsonHeader})).status, 200);
    // Asked of the receiver directly, because the ports close for the reboot shortly after and an
    // HTTP read could be refused.
    EXPECT_EQ(receiver.resource("/api/gnss/elevation").toString(), "10");
    EXPECT_FALSE(receiver.isReady()) << "ready before the reboot of the reset began";
    ASSERT_TRUE(receiver.waitForRestarts(1, 10s));
    EXPECT_TRUE(receiver.isReady());
    EXPECT_EQ(exchange(address, 80, request("GET", "/api/gnss/elevation", address)).body, "10");
}

// The status is read straight after the POST is answered, so the scripted one must be in place by
// then. The notification travels on another link and is therefore waited for.
TEST(FakeKR760ActionsTest, SpoofingCalibrationAnswersThenReportsTheScriptedStatus) {
    auto scenario = withTimes(R"({"calibrationMs": 50})");
    scenario.calibratedSpoofingStatus = JSON::parse(
        R"({"DetectStatus":1,"CalibrationStatus":0,"CalibrationRequired":0,"LastSuccessCalibration":"2025-03-01T10:00:00"})");
    FakeKR760 receiver(address, scenario);
    NotifyFollower follower(receiver);
    ASSERT_TRUE(follower.linked);
    EXPECT_EQ(exchange(address, 80, request("POST", "/api/gnss/spoofing/calibration", address, {jsonHeader})).status,
              200);
    EXPECT_EQ(exchange(address, 80, request("GET", "/api/gnss/spoofing/status", address)).body,
              scenario.calibratedSpoofingStatus.toString());
    EXPECT_TRUE(follower.waitFor(notification(R"({"SpoofingStatus":true})")));
}

// The scripted 201 replaces the answer to a valid request only; a body with an unknown trigger
// still gets 400.
TEST(FakeKR760ActionsTest, LeverArmCalibrationAnswers201OnRequest) {
    FakeKR760 receiver(address, KR760Scenario::fromJSON(JSON::parse(R"({"leverArmCalibrationStatus": 201})")));
    const auto calibrate = [](const std::string& body) {
        return exchange(address, 80, request("POST", "/api/ins/leverarm/calibration", address, {jsonHeader}, body));
    };
    EXPECT_EQ(calibrate(R"({"Offset":0,"Trigger":1})").status, 201);
    EXPECT_EQ(calibrate(R"({"Offset":0,"Trigger":2})").status, 400) << "there is no trigger 2";
}

// Reads are counted from one: "atRead": 2 sends the notice with the second read, the one that
// returns firmware[1]. A fourth read finds the list of three used up and gets firmware[2] again,
// without a second notice.
TEST(FakeKR760ActionsTest, FirmwareReadsGiveTheScriptedStatesInTurn) {
    const auto scenario = KR760Scenario::fromJSON(JSON::parse(R"({
        "firmware": [{"Complete": false, "Success": false, "Message": "", "Progress": 10},
                     {"Complete": false, "Success": false, "Message": "", "Progress": 60},
                     {"Complete": true, "Success": true, "Message": "", "Progress": 100}],
        "firmwareNotice": {"atRead": 2, "value": {"Complete": true, "Message": "", "Progress": 100}}})"));
    FakeKR760 receiver(address, scenario);
    NotifyFollower follower(receiver);
    ASSERT_TRUE(follower.linked);
    const auto read = [] { return exchange(address, 80, request("GET", "/api/system/firmware", address)).body; };
    EXPECT_EQ(read(), scenario.firmware[0].toString());
    EXPECT_EQ(follower.text(), "") << "no notice before the chosen read";
    EXPECT_EQ(read(), scenario.firmware[1].toString());
    EXPECT_TRUE(
        follower.waitFor(notification(R"({"FirmwareUpdateStatus":{"Complete":true,"Message":"","Progress":100}})")));
    EXPECT_EQ(read(), scenario.firmware[2].toString());
    EXPECT_EQ(read(), scenario.firmware[2].toString()) << "the last state repeats";
    EXPECT_EQ(occurrences(follower.text(), "FirmwareUpdateStatus"), 1U);
}

// Once past its unit check, a unit answers as its mode says: the check's reads always at once; a quiet one nothing else
// (REST, hub negotiation, command port), a slow one everything late, one whose hubs are cut no hub request while its
// links end and the REST resources answer. What is refused is still refused.
TEST(FakeKR760ActionsTest, AnswerModesHoldEverythingButTheUnitCheck) {
    using Mode = KR760Answers::Mode;
    // An answer mode and what it should leave working. The three Answered fields mean an answer
    // within 2 s, so the 600 ms of the late row still counts as answered.
    struct Row {
        const char* name;
        KR760Answers answers;
        bool resourceAnswered;
        bool hubAnswered;
        bool commandAnswered;
        bool linkCut;
    };
    const Row rows[] = {
        {"normally", {}, true, true, true, false},
        {"never", {Mode::Never}, false, false, false, false},
        {"late", {Mode::Late, 600ms}, true, true, true, false},
        {"hubsCut", {Mode::HubsCut}, true, false, true, true},
    };
    // Each call opens a link of its own and waits for the blank line that ends the HTTP headers.
    // It does not look at the status, so a refusal counts as an answer.
    const auto answeredWithin = [](const std::string& text, std::chrono::milliseconds limit) {
        ToolsTest::RawLink link(address, 80);
        link.send(text);
        return link.readUntil([](const std::string& bytes) { return bytes.find("\r\n\r\n") != std::string::npos; },
                              limit);
    };
    const auto tookAtLeast = [](auto&& action, std::chrono::milliseconds least) {
        const auto begun = std::chrono::steady_clock::now();
        action();
        return std::chrono::steady_clock::now() - begun >= least;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeKR760 receiver(address);
        // The follower and the command link are set up while the unit still answers normally;
        // under some of the modes the negotiation would never complete.
        NotifyFollower follower(receiver);
        ASSERT_TRUE(follower.linked);
        ToolsTest::RawLink command(address, FakeKR760::commandPort);
        receiver.setAnswers(row.answers);
        const bool late = row.answers.mode == Mode::Late;
        // A follower whose link ends negotiates again.
        const auto negotiations = [&] {
            std::size_t count = 0;
            for (const auto& logged : receiver.http().requests()) count += logged.path == "/api/notify/negotiate";
            return count;
        };
        // Long enough for a follower whose link was cut to negotiate once more, and for an
        // unwanted extra negotiation to show in the other modes.
        std::this_thread::sleep_for(300ms);
        // Has to be counted before the negotiate request sent further down, which would be logged
        // under the same path.
        EXPECT_EQ(negotiations(), row.linkCut ? 2U : 1U);

        // The unit check's reads, at once.
        EXPECT_FALSE(tookAtLeast(
            [&] { EXPECT_EQ(exchange(address, 80, request("GET", "/api/position/rtk", address)).status, 200); },
            300ms));
        EXPECT_EQ(answeredWithin(request("GET", "/api/gnss/elevation", address), 2s), row.resourceAnswered);
        EXPECT_EQ(answeredWithin(request("POST", "/api/notify/negotiate", address, {}, ""), 2s), row.hubAnswered);
        if (late) {
            // Only the lower bound is checked here: a request with no answer would take the full 2
            // s and pass too, which is why the check above first establishes that an answer comes.
            EXPECT_TRUE(
                tookAtLeast([&] { answeredWithin(request("GET", "/api/gnss/elevation", address), 2s); }, 600ms));
            // Still refused, only late: a change without its JSON header.
            EXPECT_EQ(exchange(address, 80, request("POST", "/api/gnss/elevation", address, {}, "15")).status, 415);
        }
        command.send("LOG USB2 RAWALMB\r\n");
        EXPECT_EQ(
            command.readUntil([](const std::string& bytes) { return bytes.find("<OK") != std::string::npos; }, 2s),
            row.commandAnswered);
    }
}

}  // namespace

}  // namespace FakeKR760ActionsTestFile
