// The MF and UHF radio changes and the spoofing-detection switch of the KR760 client against a fake KR760 on
// 127.0.0.103: the bytes of each change, what follows it, the result and the error texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KR760WriterTestSupport.h"

namespace KR760RadioRequestsTestFile {

using namespace RestClientTest;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using Halvorn::TestPeers::RecordedRequest;
using Halvorn::TestPeers::ScriptedResponse;
using InputTest::RecordingOutputManager;

namespace {

// The fake listens here and postBytes writes the same text into the Host header, so the byte
// comparisons hold only while both use this one constant.
const std::string address = "127.0.0.103";
const std::vector<std::string_view> radioResources{"/api/corrections/mf/installed",  "/api/corrections/mf/tune",
                                                   "/api/corrections/uhf/installed", "/api/corrections/uhf/channel",
                                                   "/api/corrections/uhf/tune",      "/api/gnss/spoofing"};

// Builds the exact request text a row compares with, so the order of the headers counts as well as
// their values. Content-Length comes from the body as written: "2" gives 1 and "true" gives 4.
std::string postBytes(const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: " + address + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: application/json\r\n\r\n" + body;
}

// One change on the shared client, with what the fake must have recorded and what the client must
// report afterwards. Rows that expect unchanged settings name the served values, such as
// 450125000, even though an earlier row tuned to 460125000, so they rely on the values being
// served afresh.
struct RadioRow {
    const char* name;
    // The values the fake serves before the row, where they differ from its unit's.
    KR760WriterTest::Stored stored;
    // Runs after the stored values are served and before the change, to plant an answer that
    // differs from the fake's usual one. An empty function is skipped.
    std::function<void(FakeKR760&)> script;
    std::function<bool(Client&)> call;
    bool result;
    // Bytes of the last POST of the row. An earlier POST in the same row is compared by method and
    // path alone.
    std::string post;
    // Method and path of the resource requests the change causes, in order. A POST that fails must
    // stand alone here, because no read back may follow it.
    std::vector<std::string> requests;
    std::vector<std::string> errors;
    std::function<void(const Trelmar::Configuration::KR760Settings&)> check = {};
    // A radio change: its state is read back no sooner than the pause after the receiver took it.
    bool paused = true;
};

TEST(KR760RadioRequestsTest, ChangeThenReadBackWithTheResultOnly) {
    // Captured by reference in a row's script, so it has to stay alive until the loop below has
    // run.
    ScriptedResponse silent;
    silent.hang = true;
    const std::vector<RadioRow> rows{
        {"mfSwitchedOff",
         {{"/api/corrections/mf/installed", "2"}},
         {},
         [](Client& client) { return client.setMFEnabled(JSON(false)); },
         true,
         "POST /api/corrections/mf/status HTTP/1.1\r\nHost: 127.0.0.103\r\nContent-Length: 5\r\nContent-Type: "
         "application/json\r\n\r\nfalse",
         {"POST /api/corrections/mf/status", "GET /api/corrections/mf/installed"},
         {},
         [](const auto& settings) { EXPECT_FALSE(settings.corrections.mf->active); }},
        {"uhfSwitchedOnAndTuned",
         {},
         {},
         [](Client& client) { return client.setUHFEnabled(JSON(true)) && client.tuneUHF(JSON(2)); },
         true,
         postBytes("/api/corrections/uhf/tune", "2"),
         {"POST /api/corrections/uhf/status", "GET /api/corrections/uhf/installed", "POST /api/corrections/uhf/tune",
          "GET /api/corrections/uhf/tune"},
         {},
         [](const auto& settings) {
             // Channel 2 was sent, but the settings hold the frequency that the read back of the
             // tune resource gave.
             EXPECT_EQ(*settings.corrections.uhf, (Trelmar::Configuration::UHFSettings{true, 460125000}));
         }},
        {"noAnswerToThePost",
         {},
         [&](FakeKR760& fake) { fake.http().answerOnce("POST", "/api/corrections/mf/status", silent); },
         [](Client& client) { return client.setMFEnabled(JSON(true)); },
         false,
         postBytes("/api/corrections/mf/status", "true"),
         {"POST /api/corrections/mf/status"},
         {}},
        // The receiver lists no channel 7.
        {"uhfTuningRefused",
         {},
         {},
         [](Client& client) { return client.tuneUHF(JSON(7)); },
         false,
         postBytes("/api/corrections/uhf/tune", "7"),
         {"POST /api/corrections/uhf/tune"},
         {},
         [](const auto& settings) { EXPECT_EQ(settings.corrections.uhf->frequency, 450125000); }},
        {"mfTuneReadBackNotFound",
         {},
         [](FakeKR760& fake) {
             // The POST itself succeeds and just the read back is answered with 404. The change
             // then counts as failed, and the error text names the GET.
             fake.http().answerOnce("GET", "/api/corrections/mf/tune",
                                    ScriptedResponse::sized(404, "Not Found", {}, ""));
         },
         [](Client& client) {
             return client.tuneMF(JSON(JSON::Object{{"OperatingMode", JSON("M")}, {"Frequency", JSON(310.5)}}));
         },
         false,
         postBytes("/api/corrections/mf/tune", R"({"OperatingMode":"M","Frequency":310.5})"),
         {"POST /api/corrections/mf/tune", "GET /api/corrections/mf/tune"},
         {"HTTP GET Status Code 404 for API /api/corrections/mf/tune: Not Found"},
         [](const auto& settings) {
             // The 310.5 that was sent must not show up here: without a read back the client keeps
             // the mode and frequency it had.
             EXPECT_EQ(settings.corrections.mf->mode, "AUTOMATIC");
             EXPECT_EQ(settings.corrections.mf->frequency, 300.0);
         }},
        {"spoofingDetectionOn",
         {},
         {},
         [](Client& client) {
             // No result is taken from this call, so the row supplies true itself and its result
             // column proves nothing; the requests and the settings do.
             client.setSpoofingDetection(true);
             return true;
         },
         true,
         postBytes("/api/gnss/spoofing", "true"),
         {"POST /api/gnss/spoofing", "GET /api/gnss/spoofing", "GET /api/gnss/spoofing/status"},
         {},
         [](const auto& settings) { EXPECT_TRUE(settings.spoofing.enabled); },
         false},
    };
    FakeKR760 receiver(address, quietScenario());
    RecordingOutputManager output;
    Client::Timing timing = shortTiming();
    // Bounds the wait in the row whose POST gets no answer, so the test does not sit through a
    // longer default.
    timing.radioTimeout = 300ms;
    auto client = makeClient(output, address, 80, timing);
    client->start();
    // Also empties the error list, so the first row starts without texts left from the start-up
    // reads.
    ASSERT_TRUE(client->takeErrors().empty());
    for (const RadioRow& row : rows) {
        SCOPED_TRACE(row.name);
        KR760WriterTest::serve(receiver, *client, radioResources, row.stored);
        if (row.script) row.script(receiver);

        // Marks where this row begins in the fake's record, which keeps growing over all rows;
        // since() below takes what came after it.
        const std::size_t before = resourceRequests(receiver.http().requests()).size();
        EXPECT_EQ(row.call(*client), row.result);
        const std::vector<RecordedRequest> sent = since(receiver, before);
        EXPECT_EQ(paths(sent), row.requests);
        // Searches from the back, so with two changes in a row, as in uhfSwitchedOnAndTuned, the
        // tune request is found and not the status one.
        const auto post = std::find_if(sent.rbegin(), sent.rend(), [](const auto& r) { return r.method == "POST"; });
        ASSERT_NE(post, sent.rend());
        EXPECT_EQ(post->raw, row.post);
        // Compares each POST with the request right after it. For uhfSwitchedOnAndTuned the POSTs
        // are at 0 and 2, so the GETs at 1 and 3 must come at least 100 ms later, while the gap
        // from 1 to 2 is free. A POST that is last has no successor and is passed over.
        for (std::size_t i = 0; row.paused && i + 1 < sent.size(); ++i) {
            if (sent[i].method == "POST") {
                EXPECT_GE(sent[i + 1].timeMs - sent[i].timeMs, 100) << sent[i].target;
            }
        }
        EXPECT_EQ(client->takeErrors(), row.errors);
        if (row.check) row.check(client->getKR760Settings());
    }
}

}  // namespace

}  // namespace KR760RadioRequestsTestFile
