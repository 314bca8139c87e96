// The fake KR760's port 80 on 127.0.0.50 over raw sockets: reads in any letter case, changes and their refusals,
// what a change reads back, and the notification that announces it.

#include "fake-kr760/FakeKR760.h"

#include <gtest/gtest.h>

#include "tools/kr760/HttpExchange.h"
#include "tools/kr760/HubFollower.h"

namespace FakeKR760RestTestFile {

using namespace Halvorn::TestPeers;
using Halvorn::String::JSON;
using ToolsTest::exchange;
using ToolsTest::request;

namespace {

using namespace std::chrono_literals;

// Puts a FakeKR760 on a loopback address within the test process and checks it from both sides:
// over HTTP as a client would see it, and through its own log, resources and hubs. The
// table-driven test sends one request per row to a new receiver and can read a resource back, so
// rows do not affect each other. The tests after it cover what a single exchange cannot show: the
// notification that follows a change, and scripted answers that stand in for a resource once.
const std::string address = "127.0.0.50";
const std::string jsonHeader = "Content-Type: application/json";

struct RestRow {
    // Becomes part of the test's name through the generator at the end of the table, so it must be
    // unique and hold only letters, digits and underscores.
    const char* name;
    std::string method;
    std::string target;
    std::vector<std::string> headers;
    // Sent as it stands. For a POST, request() writes a Content-Length even when this is empty, so
    // the restart rows go out with a length of 0.
    std::string body;
    int status;
    std::string readPath;  // read back afterwards; empty: nothing
    std::string readBack;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages;
// without it, the row would appear as a dump of bytes.
void PrintTo(const RestRow& row, std::ostream* out) { *out << row.name; }

class KR760RestTest : public ::testing::TestWithParam<RestRow> {};

TEST_P(KR760RestTest, AnswersAsTheReceiverDoes) {
    const auto& row = GetParam();
    KR760Scenario scenario = KR760Scenario::defaults();
    // The built-in stream list is empty. Two entries let the streamRemoved row show that removing
    // port 2 leaves port 3 alone.
    scenario.resources["/api/com/stream"] =
        JSON::parse(R"([{"Port":2,"Type":6,"Options":{"Model":52}},{"Port":3,"Type":9,"Options":{"Sentences":[]}}])");
    FakeKR760 receiver(address, scenario);
    const auto answer = exchange(address, 80, request(row.method, row.target, address, row.headers, row.body));
    // A status of 0 here means that exchange() got no complete answer, not that the receiver sent
    // a zero.
    EXPECT_EQ(answer.status, row.status) << answer.head << "\n" << answer.body;
    if (!row.readPath.empty()) {
        const auto read = exchange(address, 80, request("GET", row.readPath, address));
        EXPECT_EQ(read.status, 200);
        // The leading line break ties the match to the start of a header line, and the open end
        // still admits parameters after the media type.
        EXPECT_NE(read.head.find("\r\nContent-Type: application/json"), std::string::npos) << read.head;
        EXPECT_EQ(read.body, row.readBack);
    }
    // Stops the test here if the log is empty, because front() on an empty list is undefined. The
    // row's own request is the first entry; the read-back, if there was one, comes after it.
    ASSERT_FALSE(receiver.http().requests().empty());
    EXPECT_EQ(receiver.http().requests().front().target, row.target) << "the log keeps the target as sent";
}

// What the serialParityText row reads back: only port 2 differs from the others, and the parity
// sent as the text Even is stored as the code 1.
const std::string serialAfterChange =
    R"([{"Port":1,"Baudrate":115200,"Databits":8,"Parity":0,"Stopbits":1,"Protocol":0},)"
    R"({"Port":2,"Baudrate":9600,"Databits":8,"Parity":1,"Stopbits":1,"Protocol":1},)"
    R"({"Port":3,"Baudrate":115200,"Databits":8,"Parity":0,"Stopbits":1,"Protocol":0},)"
    R"({"Port":4,"Baudrate":115200,"Databits":8,"Parity":0,"Stopbits":1,"Protocol":0},)"
    R"({"Port":5,"Baudrate":115200,"Databits":8,"Parity":0,"Stopbits":1,"Protocol":0},)"
    R"({"Port":6,"Baudrate":115200,"Databits":8,"Parity":0,"Stopbits":1,"Protocol":0}])";

// Refused rows with a read path expect the built-in value, so a change that was refused but stored
// anyway fails: elevation stays 10 after the 400, 405 and 415 answers. The three refusals differ
// by cause, namely a body that does not parse, a method the path does not take, and a missing JSON
// header.
INSTANTIATE_TEST_SUITE_P(
    Port80, KR760RestTest,
    ::testing::Values(
        RestRow{"readInAnyCase", "GET", "/api/GNSS/Elevation", {}, "", 200, "/api/gnss/elevation", "10"},
        RestRow{"readTrackingSignalWithCapitalS",
                "GET",
                "/api/gnss/trackingSignal",
                {},
                "",
                200,
                "/api/gnss/trackingsignal",
                R"({"BEIDOU":true,"BEIDOUB2B":true,"BEIDOUB3":true,"BEIDOUB2A":true,"GALILEO":true,"GALE6":true,)"
                R"("GALE5B":true,"GALE5A_GALALTBOC":true,"GLONASS":true,"GLOL2":true,"GLOL3":true,"GPS":true,)"
                R"("GPSL5_SBASL5":true})"},
        RestRow{"change", "POST", "/api/gnss/elevation", {jsonHeader}, "15", 200, "/api/GNSS/elevation", "15"},
        RestRow{"changeWithoutJSONHeader", "POST", "/api/gnss/elevation", {}, "15", 415, "/api/gnss/elevation", "10"},
        RestRow{
            "changeNotJSON", "POST", "/api/gnss/elevation", {jsonHeader}, "fifteen", 400, "/api/gnss/elevation", "10"},
        RestRow{"changeReadOnly", "POST", "/api/system/rxinfo", {jsonHeader}, "{}", 405, "", ""},
        RestRow{"put", "PUT", "/api/gnss/elevation", {jsonHeader}, "15", 405, "/api/gnss/elevation", "10"},
        RestRow{"unknownPath", "GET", "/api/nothing", {}, "", 404, "", ""},
        RestRow{"serialParityText",
                "POST",
                "/api/com/serial",
                {jsonHeader},
                R"({"Port":2,"Baudrate":9600,"Databits":8,"Parity":"Even","Stopbits":1,"Protocol":1})",
                200,
                "/api/com/serial",
                serialAfterChange},
        RestRow{"streamRemoved",
                "POST",
                "/api/com/stream",
                {jsonHeader},
                R"({"Port":2,"Type":-1,"Options":null})",
                200,
                "/api/com/stream",
                R"([{"Port":3,"Type":9,"Options":{"Sentences":[]}}])"},
        RestRow{"unlistedUHFChannel",
                "POST",
                "/api/corrections/uhf/tune",
                {jsonHeader},
                "7",
                400,
                "/api/corrections/uhf/tune",
                "1"},
        RestRow{"engineRestart", "POST", "/api/system/restart/gnss2", {jsonHeader}, "", 200, "", ""},
        RestRow{"unknownEngineRestart", "POST", "/api/system/restart/gnss3", {jsonHeader}, "", 404, "", ""},
        RestRow{"leverArmCalibration",
                "POST",
                "/api/ins/leverarm/calibration",
                {jsonHeader},
                R"({"Offset":0,"Trigger":1})",
                200,
                "",
                ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FakeKR760RestTest, AnAcceptedChangeIsAnnouncedOnTheNotifyHub) {
    FakeKR760 receiver(address);
    ToolsTest::HubFollower follower(address, "/api/notify");
    // The follower connects in the background. A change made before its link is up would be
    // announced to nobody, and the wait below would fail.
    ASSERT_TRUE(receiver.hub("/api/notify").waitForLinks(1, 10s));

    // The refused change goes first, so a notification sent for it by mistake would stand ahead of
    // the expected record in the follower's text.
    EXPECT_EQ(exchange(address, 80, request("POST", "/api/gnss/elevation", address, {jsonHeader}, "fifteen")).status,
              400);
    EXPECT_EQ(exchange(address, 80, request("POST", "/api/gnss/elevation", address, {jsonHeader}, "15")).status, 200);
    // The record separator is a literal of its own because escapes are not read inside a raw
    // string.
    const std::string expected = R"({"type":1,"target":"Notification","arguments":[{"ElevationMask":true}]})"
                                 "\x1e";
    ASSERT_TRUE(follower.waitFor(expected));
    // waitFor() is content once the record appears anywhere in the text, so only this comparison
    // notices an additional record ahead of it.
    EXPECT_EQ(follower.text(), expected) << "one notification, for the accepted change only";
}

TEST(FakeKR760RestTest, TheScenarioCanSilenceTheNotifications) {
    // The switch covers the announcements that follow a change; an explicit notify() is still
    // sent, which the end of this test relies on.
    KR760Scenario scenario = KR760Scenario::fromJSON(JSON::parse(R"({"notifications": false})"));
    FakeKR760 receiver(address, scenario);
    ToolsTest::HubFollower follower(address, "/api/notify");
    ASSERT_TRUE(receiver.hub("/api/notify").waitForLinks(1, 10s));
    EXPECT_EQ(exchange(address, 80, request("POST", "/api/gnss/elevation", address, {jsonHeader}, "15")).status, 200);
    // A notification sent afterwards arrives alone: nothing announced the change before it.
    receiver.notify("RxInfo", JSON(0));
    const std::string expected = R"({"type":1,"target":"Notification","arguments":[{"RxInfo":0}]})"
                                 "\x1e";
    ASSERT_TRUE(follower.waitFor(expected));
    EXPECT_EQ(follower.text(), expected);
}

TEST(FakeKR760RestTest, OneShotAnswersOverrideTheResourceOnce) {
    FakeKR760 receiver(address);
    // Registered in lower case and used up by the request with COM in capitals, so the second GET
    // reaches the resource again and gets 200.
    receiver.http().answerOnce("GET", "/api/com/lan", ScriptedResponse::sized(503, "Busy", {}, ""));
    receiver.http().answerOnce("POST", "/api/gnss/elevation",
                               ScriptedResponse::sized(507, "Insufficient Storage", {}, "Value out of range"));
    EXPECT_EQ(exchange(address, 80, request("GET", "/api/COM/lan", address)).status, 503);
    EXPECT_EQ(exchange(address, 80, request("GET", "/api/com/lan", address)).status, 200);
    const auto refused = exchange(address, 80, request("POST", "/api/gnss/elevation", address, {jsonHeader}, "20"));
    EXPECT_EQ(refused.status, 507);
    EXPECT_EQ(refused.body, "Value out of range");
    // Asks the receiver directly, without another HTTP exchange. Were the 20 stored despite the
    // 507, it would show here.
    EXPECT_EQ(receiver.resource("/api/gnss/elevation").toString(), "10") << "the one-shot answer changed nothing";
}

}  // namespace

}  // namespace FakeKR760RestTestFile
