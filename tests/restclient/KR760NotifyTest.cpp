// The notify dispatcher of the KR760 client against the fake KR760's notify hub: which notification re-reads what
// (127.0.0.143), the RTK base station alert reaching a monitoring client of a real output manager (127.0.0.144),
// reconnections and "StartupStatus" (127.0.0.145), a notification during a change (127.0.0.146), and destruction
// during a slow start-up read (127.0.0.147).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "RestClientTestSupport.h"
#include "output/OutputManager.h"
#include "output/OutputTestSupport.h"
#include "support/MonitorClientProcess.h"

namespace KR760NotifyTestFile {

using namespace RestClientTest;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using Halvorn::TestPeers::RecordedRequest;
using Halvorn::TestPeers::ScriptedResponse;
using InputTest::RecordingOutputManager;
using TrelmarTesting::MonitorClientProcess;

namespace {

// Written in the form paths() returns, method, space and target, so it can stand directly in the
// expected lists.
const std::string rxInfo = "GET /api/system/rxinfo";

// Puts the record together as text so that rows can vary type and target freely. The arguments go
// in unquoted and must already be JSON: "[7]" gives
// {"type":1,"target":"Notification","arguments":[7]}.
std::string notification(const std::string& arguments, int type = 1, const std::string& target = "Notification") {
    return R"({"type":)" + std::to_string(type) + R"(,"target":")" + target + R"(","arguments":)" + arguments + "}";
}

// The requests are those expected before the closing marker; an empty list means the record must
// be ignored. The script, if there is one, runs just before the record is sent.
struct NotifyRow {
    const char* name;
    std::string record;
    std::vector<std::string> requests;
    std::function<void(FakeKR760&)> script = {};
};

// The client acts only on a numeric type 1 or 4, the target in exact letter case, and a single
// argument that is an object. A record naming both Stream and RxInfo still leads to one read, that
// of rxinfo.
TEST(KR760NotifyTest, NotificationReReadsTheResourceOfTheFirstListedMemberItNames) {
    const std::string address = "127.0.0.143";
    FakeKR760 receiver(address, quietScenario());
    RecordingOutputManager output;
    auto client = makeClient(output, address);
    client->start();
    // Takes the errors of the start away, so the list compared at the end holds only what the rows
    // caused.
    ASSERT_TRUE(client->takeErrors().empty());
    const std::vector<NotifyRow> rows{
        {"rxInfo", notification(R"([{"RxInfo":0}])"), {rxInfo}},
        {"typeFourActsAsOne", notification(R"([{"RxInfo":0}])", 4), {rxInfo}},
        {"typeThree", notification(R"([{"RxInfo":0}])", 3), {}},
        {"lowerCaseTarget", notification(R"([{"RxInfo":0}])", 1, "notification"), {}},
        {"twoArguments", notification(R"([{"RxInfo":0},{"RxInfo":0}])"), {}},
        {"typeAsText", R"({"type":"1","target":"Notification","arguments":[{"RxInfo":0}]})", {}},
        {"firstListedMember", notification(R"([{"Stream":true,"RxInfo":true}])"), {rxInfo}},
        {"mfFrequency", notification(R"([{"MFFreq":1}])"), {"GET /api/corrections/mf/tune"}},
        {"trackingSignals", notification(R"([{"TrackingSignals":1}])"), {marker}},
        {"textArgument", notification(R"(["RxInfo"])"), {}},
        {"numberArgument", notification("[7]"), {}},
        {"unknownMember", notification(R"([{"Unknown":1}])"), {}},
        {"rtkNotEnabled", notification(R"([{"RTK":true}])"), {"GET /api/position/rtk"}},
        {"startupWhileNotReady",
         notification(R"([{"StartupStatus":true}])"),
         {"GET /api/system/ready"},
         [](FakeKR760& fake) {
             // With Complete false the client stops after the readiness query; a ready receiver
             // would make it read the whole resource table.
             fake.http().answerOnce("GET", "/api/system/ready",
                                    ScriptedResponse::sized(200, "OK", {}, R"({"Complete":false})"));
         }},
        {"firmwareNotice", notification(R"([{"FirmwareUpdateStatus":{"Complete":true}}])"), {}},
        {"refusedReRead",
         notification(R"([{"ElevationMask":true}])"),
         {"GET /api/gnss/elevation"},
         [](FakeKR760& fake) {
             // The one refusal in the table, and so the source of the single error expected at the
             // end.
             fake.http().answerOnce("GET", "/api/gnss/elevation", ScriptedResponse::sized(404, "Not Found", {}, ""));
         }},
    };
    for (const NotifyRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = resourceRequests(receiver.http().requests()).size();
        // Must come before the send, because the client may react at once and would otherwise get
        // the fake's own answer.
        if (row.script) row.script(receiver);
        receiver.hub("/api/notify").send(row.record);
        // The row may read the marker's path itself: count every request instead.
        receiver.notify("TrackingSignals");
        auto expected = row.requests;
        // The marker's read closes each row. Notifications are handled in order, so a read the row
        // should not cause would stand before it and break the comparison.
        expected.push_back(marker);
        // Counts requests instead of looking for the marker: the trackingSignals row expects two
        // identical reads, and the first would end a search too early.
        ASSERT_TRUE(waitForResourceRequests(receiver, before + expected.size()));
        const auto requests = since(receiver, before);
        EXPECT_EQ(paths(requests), expected);
        if (!row.requests.empty()) {
            // Shows that a re-read is a bare GET with no header but Host.
            EXPECT_EQ(requests.front().raw, row.requests.front() + " HTTP/1.1\r\nHost: " + address + "\r\n\r\n");
        }
    }
    // The RTK row finds the mode not enabled in the fake's resource, so the notification by itself
    // must not raise an alert.
    EXPECT_EQ(output.count("sendAlert"), 0u);
    EXPECT_EQ(client->takeErrors(),
              std::vector<std::string>{"HTTP GET Status Code 404 for API /api/gnss/elevation: Not Found"});
}

// Records like its base and passes alerts on to a real output manager.
class AlertingOutputManager : public RecordingOutputManager {
public:
    explicit AlertingOutputManager(Trelmar::Output::OutputManager& real) : real(real) {}
    void sendAlert(std::string_view text) override {
        // Both steps are needed: the test counts the recorded calls and separately checks what the
        // real manager delivers.
        RecordingOutputManager::sendAlert(text);
        real.sendAlert(text);
    }

private:
    // Not owned. The real manager has to outlive this object, which the test ensures by declaring
    // it first.
    Trelmar::Output::OutputManager& real;
};

class KR760AlertTest : public testing::Test, public OutputTesting::OutputManagerFixture {};

// Follows an alert all the way: the RTK notification makes the client read the resource, Enabled
// true makes it call sendAlert, and the real manager carries the text over TCP to a separate
// monitoring process.
TEST_F(KR760AlertTest, RTKBaseStationAlertsEveryMonitoringClientOncePerNotificationWhileEnabled) {
    const std::string address = "127.0.0.144";
    FakeKR760 receiver(address, quietScenario());
    Trelmar::Output::OutputManager manager(logger, almanacs);
    manager.setConfiguration({1, 2}, {0});
    const std::uint16_t port = OutputTesting::freePort();
    ASSERT_TRUE(manager.addEncoder(monitoring(), OutputTesting::tcp(port)));
    manager.start();
    MonitorClientProcess monitor(MonitorClientProcess::Transport::TCP, port);
    auto heartbeat = [](const MonitorClientProcess::Report& report) {
        return report.kind == "message" && report.text.starts_with("{\"HB\":true,");
    };
    // The first heartbeat proves that the monitor is connected and being served; an alert sent
    // earlier could miss it.
    ASSERT_TRUE(monitor.waitFor(heartbeat));
    AlertingOutputManager output(manager);
    auto client = makeClient(output, address);
    client->start();

    struct Step {
        const char* name;
        JSON rtk;
        // A running total, not the number for this step: 1, 1, 1, 2. Only the two steps with
        // Enabled true add to it, and a missing member counts as not enabled.
        std::size_t alerts;
    };
    const std::vector<Step> steps{{"enabled", JSON::parse(R"({"Enabled":true})"), 1},
                                  {"disabled", JSON::parse(R"({"Enabled":false})"), 1},
                                  {"missing", JSON::parse(R"({"Mode":1})"), 1},
                                  {"enabledAgain", JSON::parse(R"({"Enabled":true})"), 2}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The resource is set before the notification because the client decides by what it reads,
        // not by the notification.
        receiver.setResource("/api/position/rtk", step.rtk);
        receiver.notify("RTK");
        // Once the marker has been handled the RTK read is finished too, so the count can be
        // compared without a further wait.
        ASSERT_TRUE(awaitHandled(receiver));
        EXPECT_EQ(output.count("sendAlert"), step.alerts);
    }
    const std::string alert =
        R"({"Alert":"KR760 has switched to RTK base station mode. Please switch to a new configuration."})";
    ASSERT_TRUE(monitor.waitForMessage(alert));
    ASSERT_TRUE(monitor.waitForMessage(alert));
    // Waiting for another heartbeat after the second alert gives a surplus one time to arrive
    // before the messages are counted.
    ASSERT_TRUE(monitor.waitFor(heartbeat));
    EXPECT_EQ(std::count_if(monitor.seen.begin(), monitor.seen.end(),
                            [&](const auto& report) { return report.kind == "message" && report.text == alert; }),
              2);
    EXPECT_EQ(std::count_if(monitor.seen.begin(), monitor.seen.end(),
                            [](const auto& report) { return report.kind == "invalid"; }),
              0);
    // The recorded call holds the plain text; the JSON object around it in the monitor's message
    // is added on the way out.
    EXPECT_EQ(output.last("sendAlert").only<std::string>(), std::string(Client::rtkBaseStationAlert));
    // The client goes first, so that it cannot raise an alert through a manager that has already
    // stopped.
    client.reset();
    manager.stop();
}

// A new link alone costs one readiness query. Only "StartupStatus" with a ready receiver leads to
// the full read, again with the readiness query ahead of it.
TEST(KR760NotifyTest, ReconnectionOnlyQueriesReadinessAndStartupStatusWhileReadyReadsEverything) {
    const std::string address = "127.0.0.145";
    FakeKR760 receiver(address, quietScenario());
    RecordingOutputManager output;
    auto client = makeClient(output, address);
    client->start();
    const std::size_t afterStart = resourceRequests(receiver.http().requests()).size();

    receiver.hub("/api/notify").cut();
    // Link 1 came from start(), so the second is the reconnection after the cut.
    ASSERT_TRUE(receiver.hub("/api/notify").waitForLinks(2, patience));
    // The count runs over the whole test, so exactly 1 also shows that start() made no readiness
    // query itself.
    ASSERT_TRUE(eventually([&] { return countOf(receiver, "GET /api/system/ready") == 1; }));
    // The marker can be read only if notifications arrive over the new link, and as the last
    // request it shows that no table read followed.
    ASSERT_TRUE(awaitHandled(receiver));
    EXPECT_EQ(paths(since(receiver, afterStart)), (std::vector<std::string>{"GET /api/system/ready", marker}));

    const std::size_t beforeStartup = resourceRequests(receiver.http().requests()).size();
    receiver.notify("StartupStatus");
    ASSERT_TRUE(awaitHandled(receiver));
    std::vector<std::string> expected{"GET /api/system/ready"};
    const auto table = tablePaths();
    expected.insert(expected.end(), table.begin(), table.end());
    expected.push_back(marker);
    // The exact order is part of the check: readiness, then the table from its first row to its
    // last, then the marker.
    EXPECT_EQ(paths(since(receiver, beforeStartup)), expected);
    EXPECT_TRUE(client->takeErrors().empty());
}

TEST(KR760NotifyTest, NotificationDuringAChangeWaitsUntilTheChangeIsReRead) {
    const std::string address = "127.0.0.146";
    FakeKR760 receiver(address, quietScenario());
    RecordingOutputManager output;
    auto client = makeClient(output, address);
    client->start();
    const std::size_t afterStart = resourceRequests(receiver.http().requests()).size();
    // Every answer comes late: a request sent before the previous answer would arrive less than that after it.
    const auto late = 300ms;
    receiver.http().answerOnce("POST", "/api/gnss/elevation",
                               ScriptedResponse::sized(200, "OK", {}, "").withDelay(late));
    receiver.http().answerOnce("GET", "/api/gnss/elevation",
                               ScriptedResponse::sized(200, "OK", {}, "15").withDelay(late));
    receiver.http().answerOnce(
        "GET", "/api/system/rxinfo",
        ScriptedResponse::sized(200, "OK", {}, receiver.resource("/api/system/rxinfo").toString()).withDelay(late));

    // Needs its own thread, because applyChanges returns only after the POST and the re-read, and
    // the notification has to arrive in between.
    std::thread change([&] { client->applyChanges("/api/gnss/elevation", JSON(15)); });
    // Once the POST is recorded its answer is still 300 ms away, so the notification falls in the
    // middle of the change.
    ASSERT_TRUE(waitForResourceRequests(receiver, afterStart + 1));
    receiver.notify("RxInfo");
    change.join();
    // The notified read may start only after the change has returned, so joining the thread is not
    // enough to have all three requests.
    ASSERT_TRUE(waitForResourceRequests(receiver, afterStart + 3));

    const auto requests = since(receiver, afterStart);
    EXPECT_EQ(paths(requests), (std::vector<std::string>{"POST /api/gnss/elevation", "GET /api/gnss/elevation",
                                                         "GET /api/system/rxinfo"}));
    for (std::size_t i = 1; i < requests.size(); ++i) {
        // With the POST at 0 ms, the re-read may come from 300 ms and rxinfo from 600 ms. A
        // smaller gap would mean two requests were under way together.
        EXPECT_GE(requests[i].timeMs - requests[i - 1].timeMs, late.count()) << requests[i].target;
    }
}

TEST(KR760NotifyTest, DestroyedDuringASlowStartupReadReturnsAfterTheCurrentRequest) {
    const std::string address = "127.0.0.147";
    FakeKR760 receiver(address, quietScenario());
    RecordingOutputManager output;
    auto client = makeClient(output, address);
    client->start();
    const auto slow = 1s;
    // Delays each row by 1 s but keeps its usual content, so a full read would take at least as
    // many seconds as the table has rows.
    for (const auto& row : Trelmar::Input::resourceTable) {
        const std::string path(row.path);
        receiver.http().answerOnce(
            "GET", path, ScriptedResponse::sized(200, "OK", {}, receiver.resource(path).toString()).withDelay(slow));
    }
    const std::string first = "GET " + std::string(Trelmar::Input::resourceTable.front().path);
    // start() has already read this path, so the wait below looks for an increase rather than a
    // first request.
    const std::size_t before = countOf(receiver, first);

    receiver.notify("StartupStatus");
    // Makes sure the destruction falls within a delayed read and not before the start-up read has
    // begun.
    ASSERT_TRUE(eventually([&] { return countOf(receiver, first) > before; }));
    const auto began = std::chrono::steady_clock::now();
    client.reset();

    // Allows the current request its full second plus 1.5 s of slack, 2.5 s in all.
    EXPECT_LT(std::chrono::steady_clock::now() - began, slow + 1500ms);
    // The single read of the third row is the one from start(). The second row is left unchecked,
    // as its request may just have gone out.
    EXPECT_EQ(countOf(receiver, "GET " + std::string(Trelmar::Input::resourceTable[2].path)), 1u)
        << "the read stopped within its first rows";
}

}  // namespace

}  // namespace KR760NotifyTestFile
