// Restarts and the firmware upgrade watch of the KR760 client against a fake KR760, one address per test: the
// firmware status read (127.0.0.95), the upgrade watch (127.0.0.96), engine restarts (127.0.0.97) and the unit
// restart (127.0.0.204). Waits are shortened through the client's Timing.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "RestClientTestSupport.h"

namespace KR760MaintenanceTestFile {

using namespace RestClientTest;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using Halvorn::TestPeers::ScriptedResponse;
using InputTest::RecordingOutputManager;
using Trelmar::Input::UpgradeKind;
using Trelmar::Input::UpgradeState;
using Trelmar::Input::UpgradeStatus;

namespace {

// Kept as a std::string because it is both handed to the fake's script calls and joined into
// expected request lines.
const std::string firmware(Client::firmwarePath);

ScriptedResponse jsonAnswer(const std::string& body) {
    return ScriptedResponse::sized(200, "OK", {"Content-Type: application/json"}, body);
}

// Complete decides first and Success matters only with it: false gives "InProgress", true with
// Success gives "Complete", and true without Success gives the message, or "Fail" when the message
// is empty.
std::string firmwareBody(bool complete, bool success, const std::string& message, int progress) {
    return JSON(
               JSON::Object{{"Complete", complete}, {"Success", success}, {"Message", message}, {"Progress", progress}})
        .toString();
}

// Builds the text upgradeFirmware hands to its callback. The tests compare whole strings, so the
// client must produce exactly this one-member object.
std::string report(const std::string& text) { return JSON(JSON::Object{{"KR760UpgradeStatus", text}}).toString(); }

// The comparison covers the whole status, so a read that failed must carry kind Unit and state
// Error as well as the right text.
UpgradeStatus error(std::string message) { return {UpgradeKind::Unit, UpgradeState::Error, std::move(message)}; }

// Expected from the single status read and, wrapped by report(), as the last report of a watch
// whose read goes unanswered after the completion notice.
const std::string noResponse = "No response from KR760. Unable to verify progress of upgrade";
// The wording is fixed and does not follow Timing::upgradeLimit: the watch test runs with a limit
// of 2 s and still expects "30 minutes".
const std::string overLimit = "Unable to verify progress of upgrade, process has exceeded 30 minutes";

Client::Timing maintenanceTiming() {
    Client::Timing timing = shortTiming();
    timing.restartTimeout = 500ms;
    // The unit restart test measures this wait between the POST and the first readiness query, so
    // it has to stay clearly longer than the ordinary gap between two requests.
    timing.restartSettle = 300ms;
    timing.restartQueryPause = 50ms;
    timing.engineRestartTimeout = 500ms;
    // Against the 2 s limit of the watch test this allows at most about 2000 / 20 = 100 polls,
    // well above the three reports its last block needs.
    timing.firmwarePoll = 20ms;
    timing.upgradeLimit = 20s;
    return timing;
}

struct StatusRow {
    const char* name;
    std::optional<ScriptedResponse> answer;  // none: the fake's own resource
    UpgradeStatus status;
};

// A failed read shows up only in the returned status. The rows share one client, so an outcome
// that lingered from one row would spoil the next.
TEST(KR760MaintenanceTest, FirmwareStatusReadTurnsEveryFailureIntoAnErrorText) {
    const std::string address = "127.0.0.95";
    FakeKR760 receiver(address, quietScenario());
    RecordingOutputManager output;
    auto client = makeClient(output, address, 80, maintenanceTiming());
    const std::vector<StatusRow> rows{
        {"noAnswer", ScriptedResponse::noAnswer(), error(noResponse)},
        {"refusedWithBody", ScriptedResponse::sized(503, "Service Unavailable", {}, "busy"),
         error("Error received from KR760. busy")},
        {"refusedWithoutBody", ScriptedResponse::sized(503, "Service Unavailable", {}, ""),
         error("Error received from KR760. Service Unavailable")},
        {"okWithoutBody", ScriptedResponse::sized(200, "OK", {}, ""),
         error("Unable to verify progress of upgrade, status message not received")},
        {"okWithHTML", ScriptedResponse::sized(200, "OK", {"Content-Type: text/html"}, "<html>"),
         error("Unable to verify progress of upgrade, no valid status received")},
        {"okWithAnotherKind", jsonAnswer("[1]"),
         error("Unable to verify progress of upgrade, unknown status received")},
        {"awaitingServiceStart", std::nullopt, UpgradeStatus{UpgradeKind::Unit, UpgradeState::NotStarted, ""}},
        {"progressing", jsonAnswer(firmwareBody(false, false, "", 42)),
         UpgradeStatus{UpgradeKind::Unit, UpgradeState::InProgress, ""}},
    };
    for (const StatusRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Requests accumulate in the fake over the whole test; this count lets since() pick out
        // those of the current row.
        const std::size_t before = resourceRequests(receiver.http().requests()).size();
        // The scripted answer serves one request. As the client sends exactly one per call, which
        // is checked below, nothing is left over for the next row.
        if (row.answer) receiver.http().answerOnce("GET", firmware, *row.answer);
        EXPECT_EQ(client->getFirmwareStatus(), row.status);
        const auto requests = since(receiver, before);
        // An assertion rather than an expectation, because front() below needs at least one
        // request.
        ASSERT_EQ(paths(requests), std::vector<std::string>{"GET " + firmware});
        // Comparing the raw bytes also proves that the read carries no header besides Host.
        EXPECT_EQ(requests.front().raw, "GET " + firmware + " HTTP/1.1\r\nHost: " + address + "\r\n\r\n");
    }
    // Even the 503 and the unanswered read must leave the error list empty, since the returned
    // status already tells the caller.
    EXPECT_TRUE(client->takeErrors().empty());
}

// One call of upgradeFirmware. Each status read yields one report, so answers and reports have the
// same length in each row, and the last answer is the one that must end the watch.
struct UpgradeRow {
    const char* name;
    // The answers to the status reads, in order.
    std::vector<ScriptedResponse> answers;
    // What the receiver does after the report of that index (counted from 0) reached the caller.
    std::function<void(FakeKR760&, std::size_t)> afterReport;
    std::vector<std::string> reports;
};

const JSON completionNotice = JSON::parse(R"({"Complete":true,"Message":"","Progress":100})");

// Announces the end of the upgrade, as the receiver does, and waits until the client took it in.
void announceCompletion(FakeKR760& receiver, const JSON& notice = completionNotice) {
    receiver.notify("FirmwareUpdateStatus", notice);
    // The wait makes sure the notice is in before the callback returns and the watch reads again.
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_TRUE(awaitHandled(receiver));
}

// upgradeFirmware blocks, polling the firmware resource and reporting after each read, until a
// final status or the limit. A failed read has two meanings: before a notice with Complete true it
// counts as "NotStarted" and polling goes on, after it the error text is reported and the watch
// ends.
TEST(KR760MaintenanceTest, UpgradeWatchReportsEachStatusUntilItEnds) {
    const std::string address = "127.0.0.96";
    FakeKR760 receiver(address, quietScenario());
    // The progress of 50 appears in no expected report; only the state is passed on.
    const auto inProgress = jsonAnswer(firmwareBody(false, false, "", 50));
    const auto complete = jsonAnswer(firmwareBody(true, true, "", 100));
    const std::vector<UpgradeRow> rows{
        {"inProgressTwiceThenComplete",
         {inProgress, inProgress, complete},
         {},
         {report("InProgress"), report("InProgress"), report("Complete")}},
        {"failedWithoutMessage", {jsonAnswer(firmwareBody(true, false, "", 100))}, {}, {report("Fail")}},
        {"failedWithMessage",
         {inProgress, jsonAnswer(firmwareBody(true, false, "Flash error", 100))},
         {},
         {report("InProgress"), report("Flash error")}},
        {"refusalBeforeTheNoticeIsNotStarted",
         {ScriptedResponse::sized(503, "Service Unavailable", {}, "busy"), complete},
         {},
         {report("NotStarted"), report("Complete")}},
        {"noAnswerAfterTheNoticeEnds",
         {inProgress, ScriptedResponse::noAnswer()},
         [](FakeKR760& receiver, std::size_t index) {
             // Index 0 is the first "InProgress" report, so the notice falls between the two
             // reads. The unanswered second read then ends the watch instead of giving
             // "NotStarted".
             if (index == 0) announceCompletion(receiver);
         },
         {report("InProgress"), report(noResponse)}},
        {"incompleteNoticeDoesNotCount",
         {inProgress, ScriptedResponse::noAnswer(), complete},
         [](FakeKR760& receiver, std::size_t index) {
             // The same failed read as in the row before, but the notice says Complete false, so
             // the watch carries on to its third answer.
             if (index == 0)
                 announceCompletion(receiver, JSON::parse(R"({"Complete":false,"Message":"","Progress":50})"));
         },
         {report("InProgress"), report("NotStarted"), report("Complete")}},
    };
    const std::vector<std::string> files{"/tmp/KR760-7.1.0.bin", "../etc/passwd"};
    // One client for every row: its start links it to the notify hub. The limit is short enough for the last row
    // and far above what the others take.
    RecordingOutputManager output;
    Client::Timing timing = maintenanceTiming();
    timing.upgradeLimit = 2s;
    auto client = makeClient(output, address, 80, timing);
    client->start();
    for (const UpgradeRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The whole script is queued before the call, because upgradeFirmware returns only after
        // it has used the answers up.
        for (const auto& answer : row.answers) receiver.http().answerOnce("GET", firmware, answer);
        const std::size_t before = resourceRequests(receiver.http().requests()).size();
        std::vector<std::string> reports;
        client->upgradeFirmware(files, [&](std::string_view text) {
            // The view is copied into a string, as it need not outlive the callback. Storing comes
            // before afterReport so that size() - 1 is the index of this very report.
            reports.emplace_back(text);
            if (row.afterReport) row.afterReport(receiver, reports.size() - 1);
        });
        EXPECT_EQ(reports, row.reports);
        // Status reads only (and the markers of this test): the file list is not the receiver's business.
        for (const auto& request : paths(since(receiver, before))) {
            EXPECT_TRUE(request == "GET " + firmware || request == marker) << request;
        }
        // Checked per row so that an error is traced to the row that caused it. Failed reads
        // during a watch go to the callback only.
        EXPECT_TRUE(client->takeErrors().empty());
    }

    // A notice left from an earlier upgrade does not end the next one: its first failed read is "NotStarted".
    {
        SCOPED_TRACE("noticeFromAnEarlierUpgrade");
        // The notice arrives while no watch is running. If the next upgrade still counted it, the
        // unanswered first read would end that watch with the no-response text and "Complete"
        // would never be reported.
        announceCompletion(receiver);
        receiver.http().answerOnce("GET", firmware, ScriptedResponse::noAnswer());
        receiver.http().answerOnce("GET", firmware, complete);
        std::vector<std::string> reports;
        client->upgradeFirmware({}, [&](std::string_view text) { reports.emplace_back(text); });
        EXPECT_EQ(reports, (std::vector<std::string>{report("NotStarted"), report("Complete")}));
    }

    // A receiver that never answers: "NotStarted" at every poll until the limit, then the limit's text.
    {
        SCOPED_TRACE("neverAnAnswer");
        // A standing route instead of a single answer, so no later read can succeed. This block
        // therefore has to come last.
        receiver.http().route("GET", firmware, ScriptedResponse::noAnswer());
        std::vector<std::string> reports;
        // Taken before the call, so the measured span covers the whole watch and the limit is a
        // true lower bound.
        const auto started = std::chrono::steady_clock::now();
        client->upgradeFirmware({}, [&](std::string_view text) { reports.emplace_back(text); });
        EXPECT_GE(std::chrono::steady_clock::now() - started, timing.upgradeLimit);
        // Guards back() and end() - 1 below, and makes sure that at least two polls came before
        // the limit's text.
        ASSERT_GE(reports.size(), 3u);
        EXPECT_EQ(reports.back(), report(overLimit));
        EXPECT_TRUE(std::all_of(reports.begin(), reports.end() - 1,
                                [](const std::string& text) { return text == report("NotStarted"); }));
    }
}

// In these rows a path and a true result go together: a name is either known, sent and accepted,
// or refused without a request.
struct EngineRow {
    const char* name;
    std::string engine;
    std::optional<std::string> path;  // none: nothing is sent
    bool result;
};

// Ten spellings lead to five paths. Letter case is ignored but the rest must match exactly:
// "GNSS1" is accepted, "GNSS1 " with a trailing space is not.
TEST(KR760MaintenanceTest, EngineRestartsTakeTheirNamesInAnyLetterCase) {
    const std::string address = "127.0.0.97";
    FakeKR760 receiver(address, quietScenario());
    RecordingOutputManager output;
    auto client = makeClient(output, address, 80, maintenanceTiming());
    const std::string restart(Client::restartPath);
    const std::vector<EngineRow> rows{
        {"lband", "l-band", restart + "/lband", true},
        {"os", "Os", restart + "/linux", true},
        {"second", "oem7600_1", restart + "/gnss2", true},
        {"mf", "mf", restart + "/mf", true},
        {"first", "GNSS1", restart + "/gnss1", true},
        {"firstCard", "Oem7700", restart + "/gnss1", true},
        {"som", "som", restart + "/linux", true},
        {"linux", "LINUX", restart + "/linux", true},
        {"lbandCard", "OEM7600_2", restart + "/lband", true},
        {"plainLband", "LBand", restart + "/lband", true},
        {"unknown", "GNSS3", std::nullopt, false},
        {"empty", "", std::nullopt, false},
        {"trailingSpace", "GNSS1 ", std::nullopt, false},
        {"path", "../factory", std::nullopt, false},
    };
    for (const EngineRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = resourceRequests(receiver.http().requests()).size();
        EXPECT_EQ(client->restartEngine(row.engine), row.result);
        const auto requests = since(receiver, before);
        if (!row.path) {
            // An unknown name has to be turned down before anything is sent; a false result alone
            // would not show that.
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_EQ(paths(requests), std::vector<std::string>{"POST " + *row.path});
        EXPECT_EQ(requests.front().header("Content-Type"), std::optional<std::string>("application/json"));
        // The POST has no body but still states its length of 0 explicitly.
        EXPECT_EQ(requests.front().header("Content-Length"), std::optional<std::string>("0"));
        EXPECT_EQ(requests.front().body, "");
    }
    receiver.http().answerOnce("POST", restart + "/gnss1",
                               ScriptedResponse::sized(500, "Internal Server Error", {}, "engine busy"));
    // The name is a known one, so false can come only from the 500 answer. The refusal adds
    // nothing to the error list either.
    EXPECT_FALSE(client->restartEngine("gnss1"));
    EXPECT_TRUE(client->takeErrors().empty());
}

// Three restarts with one client: refused, carried out, and accepted without the receiver becoming
// ready. The request count is taken anew before each.
TEST(KR760MaintenanceTest, UnitRestartWaitsForTheReceiverToBeReadyAgain) {
    const std::string address = "127.0.0.204";
    FakeKR760 receiver(address, quietScenario());
    RecordingOutputManager output;
    const Client::Timing timing = maintenanceTiming();
    auto client = makeClient(output, address, 80, timing);
    const std::string restart = "POST " + std::string(Client::restartPath);
    const std::string ready = "GET " + std::string(Client::readyPath);

    // Refused: false at once, without the settle or a readiness query.
    receiver.http().answerOnce("POST", std::string(Client::restartPath),
                               ScriptedResponse::sized(500, "Internal Server Error", {}, ""));
    std::size_t before = resourceRequests(receiver.http().requests()).size();
    EXPECT_FALSE(client->restart());
    // A single recorded request proves that a refusal ends the call without any readiness query.
    EXPECT_EQ(paths(since(receiver, before)), std::vector<std::string>{restart});

    // Accepted: the fake reboots (ports refused, then not ready for a while) and reports ready again.
    before = resourceRequests(receiver.http().requests()).size();
    EXPECT_TRUE(client->restart());
    ASSERT_TRUE(receiver.waitForRestarts(1, patience));
    auto requests = since(receiver, before);
    // The restart and at least one query must be there, because requests[1] is read below.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests.front().method + " " + requests.front().target, restart);
    EXPECT_EQ(requests.front().header("Content-Length"), std::optional<std::string>("0"));
    // With a settle of 300 ms, a POST recorded at 1000 ms allows the first query at 1300 ms or
    // later.
    EXPECT_GE(requests[1].timeMs - requests.front().timeMs, timing.restartSettle.count()) << "settles first";
    // Only the last request is checked, since the number of queries in between depends on how long
    // the fake's reboot takes.
    EXPECT_EQ(requests.back().method + " " + requests.back().target, ready);
    EXPECT_EQ(receiver.resource(Client::readyPath).toString(), R"({"Complete":true})");

    // Accepted but never ready: false after the twentieth query.
    receiver.http().answerOnce("POST", std::string(Client::restartPath), ScriptedResponse::sized(200, "OK", {}, ""));
    // The scripted 200 answers in place of the fake's own reboot, so nothing turns this value back
    // to ready while the client queries.
    receiver.setResource(Client::readyPath, JSON::parse(R"({"Complete":false})"));
    before = resourceRequests(receiver.http().requests()).size();
    EXPECT_FALSE(client->restart());
    requests = since(receiver, before);
    std::vector<std::string> expected{restart};
    // Inserts the same line restartQueries times: one POST and 20 queries make 21 expected
    // requests, and a 21st query would fail the comparison.
    expected.insert(expected.end(), Client::restartQueries, ready);
    EXPECT_EQ(paths(requests), expected);

    // Covers all three restarts: a refusal, the outage while rebooting and the exhausted queries
    // are told by the return value alone.
    EXPECT_TRUE(client->takeErrors().empty());
}

}  // namespace

}  // namespace KR760MaintenanceTestFile
