// The REST primitives of the KR760 client: a change with its re-read (fake KR760 on 127.0.0.73), the readiness
// query and a parser that throws (a scripted server on a free port), the factory reset (fake on 127.0.0.74).

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "RestClientTestSupport.h"
#include "http-server/ScriptedHttpServer.h"

namespace KR760ChangesTestFile {

using namespace RestClientTest;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using Halvorn::TestPeers::RecordedRequest;
using Halvorn::TestPeers::ScriptedHttpServer;
using Halvorn::TestPeers::ScriptedResponse;
using InputTest::RecordingOutputManager;

namespace {

// At namespace scope these can be used inside the script lambdas without a capture.
const std::string elevation = "/api/gnss/elevation";
const std::string applyFailed(Client::changeFailedText);
const std::string noChangeResponse(Client::noChangeResponseText);
const std::string noRereadResponse(Client::noRereadResponseText);

// An empty script leaves the answers to the fake receiver itself. Requests and errors are the
// exact lists expected from this one row, in order.
struct ChangeRow {
    const char* name;
    std::function<void(FakeKR760&)> script;
    std::string path;
    JSON body;
    std::vector<std::string> requests;
    std::vector<std::string> errors;
};

// The rows share one receiver and one client, so each row must use up its scripted answers and
// collect its errors, or they would spill into the next. The re-read follows whatever became of
// the POST: accepted, refused or unanswered.
TEST(KR760ChangesTest, ChangeIsPostedThenReReadWithAtMostOneTextPerStep) {
    const std::string address = "127.0.0.73";
    FakeKR760 receiver(address, quietScenario());
    RecordingOutputManager output;
    auto client = makeClient(output, address);
    auto answerOnce = [](std::string method, std::string path, ScriptedResponse response) {
        // Captures by copy because the returned function runs later, when the parameters of
        // answerOnce are gone.
        return [=](FakeKR760& fake) { fake.http().answerOnce(method, path, response); };
    };
    const std::vector<std::string> postThenRead{"POST " + elevation, "GET " + elevation};
    // The two 507 rows show where the detail in the message comes from: the response body if there
    // is one ("Value out of range"), otherwise the reason phrase ("Insufficient Storage").
    const std::vector<ChangeRow> rows{
        {"accepted", {}, elevation, JSON(15), postThenRead, {}},
        {"507WithBody",
         answerOnce("POST", elevation, ScriptedResponse::sized(507, "Insufficient Storage", {}, "Value out of range")),
         elevation,
         JSON(15),
         postThenRead,
         {"Unable to apply all changes: Value out of range. Contact HALVORN support if issue persists."}},
        {"507WithoutBody",
         answerOnce("POST", elevation, ScriptedResponse::sized(507, "Insufficient Storage", {}, "")),
         elevation,
         JSON(15),
         postThenRead,
         {"Unable to apply all changes: Insufficient Storage. Contact HALVORN support if issue persists."}},
        // The receiver itself refuses a text where it takes an integer.
        {"refused", {}, elevation, JSON("high"), postThenRead, {applyFailed}},
        {"postHangs",
         answerOnce("POST", elevation, ScriptedResponse::hanging()),
         elevation,
         JSON(15),
         postThenRead,
         {noChangeResponse}},
        {"bothHang",
         [](FakeKR760& fake) {
             // Both answers are queued before the change starts. The hanging POST must not keep
             // the GET from being sent, and each step then adds its own text, the POST's first.
             fake.http().answerOnce("POST", elevation, ScriptedResponse::hanging());
             fake.http().answerOnce("GET", elevation, ScriptedResponse::hanging());
         },
         elevation,
         JSON(15),
         postThenRead,
         {noChangeResponse, noRereadResponse}},
        {"reReadRefused",
         answerOnce("GET", elevation, ScriptedResponse::sized(404, "Not Found", {}, "")),
         elevation,
         JSON(15),
         postThenRead,
         {"HTTP GET Status Code 404 for API /api/gnss/elevation: Not Found"}},
        // No table row reads it: the re-read's refusal is not looked at.
        {"pathOutsideTheTable",
         {},
         "/api/gnss/unknown",
         JSON(1),
         {"POST /api/gnss/unknown", "GET /api/gnss/unknown"},
         {applyFailed}},
    };
    for (const ChangeRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The fake keeps recording over the whole test, so the count taken here marks where the
        // requests of this row begin.
        const std::size_t before = resourceRequests(receiver.http().requests()).size();
        // Calling an empty std::function would throw, and rows without a script leave it empty.
        if (row.script) row.script(receiver);
        client->applyChanges(row.path, row.body);
        EXPECT_EQ(paths(since(receiver, before)), row.requests);
        // Taking the errors must also clear them, since the next row expects only its own.
        EXPECT_EQ(client->takeErrors(), row.errors);
    }
    // The raw text fixes the framing: the body 15 is two bytes long, hence Content-Length 2. The
    // Host header carries no port here, unlike in the readiness test, which runs on another port.
    const auto first = resourceRequests(receiver.http().requests()).front();
    EXPECT_EQ(first.raw, "POST /api/gnss/elevation HTTP/1.1\r\nHost: " + address +
                             "\r\nContent-Length: 2\r\nContent-Type: application/json\r\n\r\n15");
    // The other rows for this path post 15 as well, so a different value here would mean that the
    // refused text "high" had been stored.
    EXPECT_EQ(receiver.resource(elevation).toString(), "15");
}

// Ready needs a success status, an object and a boolean true together. Each failing row breaks one
// of these: the text "true", false, a bare true without an object, a 500 with the right body, or
// no answer.
TEST(KR760ChangesTest, ReadyOnlyForA2xxObjectWhoseCompleteIsTrue) {
    // Port 0 lets the system choose a free port, so the client must be given server.port()
    // afterwards.
    ScriptedHttpServer server("127.0.0.1", 0);
    RecordingOutputManager output;
    auto client = makeClient(output, "127.0.0.1", server.port());
    struct Row {
        const char* name;
        ScriptedResponse answer;
        bool ready;
    };
    const std::vector<Row> rows{
        {"completeTrue", ScriptedResponse::sized(200, "OK", {}, R"({"Complete":true})"), true},
        {"completeText", ScriptedResponse::sized(200, "OK", {}, R"({"Complete":"true"})"), false},
        {"completeFalse", ScriptedResponse::sized(200, "OK", {}, R"({"Complete":false})"), false},
        {"bareTrue", ScriptedResponse::sized(200, "OK", {}, "true"), false},
        {"serverError", ScriptedResponse::sized(500, "Internal Server Error", {}, R"({"Complete":true})"), false},
        {"noAnswer", ScriptedResponse::hanging(), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = server.requests().size();
        server.answerOnce("GET", "/api/system/ready", row.answer);
        EXPECT_EQ(client->waitUntilReady(), row.ready);
        const auto requests = server.requests();
        // Stops the test on a wrong count, because the check below takes the last request to be
        // the one of this row.
        ASSERT_EQ(requests.size(), before + 1) << "one query, no retry";
        EXPECT_EQ(requests.back().raw,
                  "GET /api/system/ready HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n\r\n");
    }
    // A failed query is reported by the return value alone. Even the 500 and the missing answer
    // add no error text.
    EXPECT_TRUE(client->takeErrors().empty());
}

// The exception must not leave readResource. Its text goes to the error list, and the result is
// still true because the receiver did answer; true therefore does not mean that the values were
// taken over.
TEST(KR760ChangesTest, ParserThatThrowsAddsItsTextAndTheRowCountsAsRead) {
    ScriptedHttpServer server("127.0.0.1", 0);
    server.route("GET", "/api/x", ScriptedResponse::sized(200, "OK", {}, R"({"Width":7})"));
    RecordingOutputManager output;
    auto client = makeClient(output, "127.0.0.1", server.port());
    const Trelmar::Input::ResourceRow row{
        "/api/x", [](Client&, const JSON&) { throw std::out_of_range("Notch width 7 out of range"); }};

    EXPECT_TRUE(client->readResource(row));
    EXPECT_EQ(client->takeErrors(), std::vector<std::string>{"Notch width 7 out of range"});
}

// fullRead and result are separate because they can differ: a receiver that accepted the reset but
// never became ready is still read, yet the reset counts as failed.
struct FactoryRow {
    const char* name;
    std::function<void(FakeKR760&)> script;
    std::size_t readinessQueries;
    bool fullRead;
    bool result;
};

// An accepted POST leads to readiness queries until one succeeds or the attempts run out, and then
// to a read of the whole resource table. Without an accepted POST there is one readiness query and
// no read.
TEST(KR760ChangesTest, FactoryResetIsTrueOnlyWhenAcceptedAndReadyAgainAndReadsAfterAnAcceptedOne) {
    const std::string address = "127.0.0.74";
    FakeKR760 receiver(address, quietScenario());
    RecordingOutputManager output;
    Client::Timing timing = shortTiming();
    // Sets a known pause that the time stamps checked at the end of each row can be measured
    // against.
    timing.readinessPause = 100ms;
    auto client = makeClient(output, address, 80, timing);
    const std::string factory = "/api/system/factory";
    const std::string ready = "/api/system/ready";
    // Queues one answer per query. When they are used up the fake answers by itself, so two of
    // them make the third query the first successful one.
    auto notReady = [&](FakeKR760& fake, int times) {
        for (int i = 0; i < times; ++i) {
            fake.http().answerOnce("GET", ready, ScriptedResponse::sized(200, "OK", {}, R"({"Complete":false})"));
        }
    };
    const std::vector<FactoryRow> rows{
        {"readyAtTheThirdQuery",
         [&](FakeKR760& fake) {
             fake.http().answerOnce("POST", factory, ScriptedResponse::sized(200, "OK", {}, ""));
             notReady(fake, 2);
         },
         3, true, true},
        {"neverReady",
         [&](FakeKR760& fake) {
             fake.http().answerOnce("POST", factory, ScriptedResponse::sized(200, "OK", {}, ""));
             // Fills each attempt with a refusal, so the client has to stop at its limit of
             // readinessAttempts.
             notReady(fake, Client::readinessAttempts);
         },
         Client::readinessAttempts, true, false},
        {"postHangs", [&](FakeKR760& fake) { fake.http().answerOnce("POST", factory, ScriptedResponse::hanging()); }, 1,
         false, false},
    };
    for (const FactoryRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = resourceRequests(receiver.http().requests()).size();
        row.script(receiver);
        EXPECT_EQ(client->factoryReset(), row.result);
        const auto requests = since(receiver, before);
        ASSERT_FALSE(requests.empty());
        // The POST has no body but still sends Content-Length 0 and the content type.
        EXPECT_EQ(requests[0].raw, "POST " + factory + " HTTP/1.1\r\nHost: " + address +
                                       "\r\nContent-Length: 0\r\nContent-Type: application/json\r\n\r\n");
        std::vector<std::string> expected{"POST " + factory};
        // Adds as many copies of the readiness request as the row expects. The order is fixed:
        // POST, queries, then the table paths.
        expected.insert(expected.end(), row.readinessQueries, "GET " + ready);
        if (row.fullRead) {
            const auto table = tablePaths();
            expected.insert(expected.end(), table.begin(), table.end());
        }
        EXPECT_EQ(paths(requests), expected);
        // Index 0 is the POST and index 1 the first query, so the first pause to measure lies
        // between 1 and 2. Three queries give two pauses of at least 100 ms; with one query there
        // is nothing to measure.
        for (std::size_t i = 2; i < requests.size() && i <= row.readinessQueries; ++i) {
            EXPECT_GE(requests[i].timeMs - requests[i - 1].timeMs, timing.readinessPause.count());
        }
    }
    // Checked once after the last row: neither the exhausted attempts nor the hanging POST leaves
    // an error text, so the caller learns of the failure only from the result.
    EXPECT_TRUE(client->takeErrors().empty());
}

}  // namespace

}  // namespace KR760ChangesTestFile
