// start against a fake KR760: the start-up read of every table row (127.0.0.70), every row refused (127.0.0.71),
// and a notify hub that never negotiates or whose re-read hangs (a hub of its own on a free port).

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <stop_token>

#include "RestClientTestSupport.h"
#include "signalr-hub/FakeSignalRHub.h"

namespace KR760StartupReadTestFile {

using namespace RestClientTest;
using Halvorn::TestPeers::FakeKR760;
using Halvorn::TestPeers::FakeSignalRHub;
using Halvorn::TestPeers::ScriptedResponse;
using InputTest::RecordingOutputManager;

namespace {

TEST(KR760StartupReadTest, StartReadsEveryRowOnceInTableOrderARowPauseApartAndRetriesABodyThatIsNotJSON) {
    const std::string address = "127.0.0.70";
    FakeKR760 receiver(address, quietScenario());
    // Both tries of this row read a body that does not parse.
    const std::string broken = "/api/corrections/sbas";
    receiver.http().answerOnce("GET", broken, ScriptedResponse::sized(200, "OK", {}, "{"));
    receiver.http().answerOnce("GET", broken, ScriptedResponse::sized(200, "OK", {}, "{"));
    RecordingOutputManager output;
    Client::Timing timing = shortTiming();
    timing.rowPause = Client::Timing{}.rowPause;
    auto client = makeClient(output, address, 80, timing);

    client->start();

    EXPECT_EQ(receiver.hub("/api/notify").linkCount(), 1u);
    const auto requests = resourceRequests(receiver.http().requests());
    std::vector<std::string> expected;
    for (const ExpectedResource& row : expectedTables().resources) {
        expected.push_back("GET " + row.path);
        if (row.path == broken) expected.push_back("GET " + broken);
        for (auto& nested : nestedPaths(row.path)) expected.push_back(std::move(nested));
    }
    ASSERT_EQ(paths(requests), expected);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].raw, "GET " + requests[i].target + " HTTP/1.1\r\nHost: " + address + "\r\n\r\n");
        // A parser's own read follows its row at once.
        const bool nested = i > 0 && !nestedPaths(requests[i - 1].target).empty();
        if (i > 0 && !nested) {
            EXPECT_GE(requests[i].timeMs - requests[i - 1].timeMs, 100) << requests[i].target;
        }
    }
    EXPECT_TRUE(client->takeErrors().empty());
}

TEST(KR760StartupReadTest, EveryRowRefusedIsAskedTwiceWithOneTextPerAnswerAndStartStillReturns) {
    const std::string address = "127.0.0.71";
    FakeKR760 receiver(address, quietScenario());
    std::vector<std::string> expectedRequests;
    std::vector<std::string> expectedErrors;
    for (const ExpectedResource& row : expectedTables().resources) {
        const std::string& path = row.path;
        for (int attempt = 0; attempt < 2; ++attempt) {
            receiver.http().answerOnce("GET", path, ScriptedResponse::sized(404, "Not Found", {}, ""));
            expectedRequests.push_back("GET " + path);
            expectedErrors.push_back("HTTP GET Status Code 404 for API " + path + ": Not Found");
        }
    }
    RecordingOutputManager output;
    auto client = makeClient(output, address);

    client->start();

    EXPECT_EQ(paths(resourceRequests(receiver.http().requests())), expectedRequests);
    EXPECT_EQ(client->takeErrors(), expectedErrors);
    EXPECT_TRUE(client->takeErrors().empty()) << "taken once";
}

TEST(KR760StartupReadTest, NotifyHubThatNeverNegotiatesFailsStartAfterTheLimitWithoutReadingAnything) {
    FakeSignalRHub hub("127.0.0.1", 0, "/api/notify");
    hub.setNegotiation([](const auto&) { return ScriptedResponse::sized(404, "Not Found", {}, ""); });
    RecordingOutputManager output;
    Client::Timing timing = shortTiming();
    timing.notifyLinkLimit = 400ms;
    auto client = makeClient(output, "127.0.0.1", hub.port(), timing);

    const auto began = std::chrono::steady_clock::now();
    try {
        client->start();
        FAIL() << "start returned";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Could not connect to the KR760 receiver's notification hub.");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - began, timing.notifyLinkLimit);
    EXPECT_GE(hub.negotiationCount(), 1u);
    const std::size_t tried = hub.http().requests().size();
    for (const auto& request : hub.http().requests()) EXPECT_EQ(request.path, "/api/notify/negotiate");
    // The link is stopped: no more negotiations.
    std::this_thread::sleep_for(timing.notifyLink.negotiationRetryPause * 3);
    EXPECT_EQ(hub.http().requests().size(), tried);
}

// A stop on the token the client watches (a cancelled start, the end of the engine) ends start's wait for a notify hub
// that never negotiates at once, and start returns as for a start nobody waits for any more; a change whose answer
// hangs ends at once too, and a later one asks nothing.
TEST(KR760StartupReadTest, AStopEndsTheWaitForTheHubAndTheRequestOnItsWayAtOnce) {
    FakeSignalRHub hub("127.0.0.1", 0, "/api/notify");
    hub.setNegotiation([](const auto&) { return ScriptedResponse::sized(404, "Not Found", {}, ""); });
    hub.http().route("POST", "/api/system/hang", ScriptedResponse::hanging());
    RecordingOutputManager output;
    Client::Timing timing = shortTiming();
    timing.notifyLinkLimit = 60s;
    timing.changeTimeout = 60s;
    auto client = makeClient(output, "127.0.0.1", hub.port(), timing);
    std::stop_source stop;
    client->watchStop(stop.get_token());

    auto started = std::async(std::launch::async, [&] { client->start(); });
    ASSERT_TRUE(hub.http().waitForRequests(1, patience));
    auto changed = std::async(std::launch::async, [&] {
        client->applyChanges("/api/system/hang", Halvorn::String::JSON(Halvorn::String::JSON::Object{}));
    });
    const auto hanging = [&] {
        for (const auto& request : hub.http().requests()) {
            if (request.path == "/api/system/hang") return true;
        }
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!hanging() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(hanging());

    const auto stopped = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_EQ(started.wait_for(patience), std::future_status::ready);
    EXPECT_NO_THROW(started.get());
    ASSERT_EQ(changed.wait_for(patience), std::future_status::ready);
    changed.get();
    const std::size_t asked = hub.http().requests().size();
    client->applyChanges("/api/system/hang", Halvorn::String::JSON(Halvorn::String::JSON::Object{}));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    EXPECT_EQ(hub.http().requests().size(), asked) << "a change after the stop was asked";
}

// The client goes (a running receiver's driver is deleted by a Stop, which requests no stop on its token) while a
// notification's re-read waits for an answer that does not come: the request ends at once, not after its time-out.
TEST(KR760StartupReadTest, TheEndOfTheClientEndsAReReadOnItsWayAtOnce) {
    FakeSignalRHub hub("127.0.0.1", 0, "/api/notify");
    RecordingOutputManager output;
    Client::Timing timing = shortTiming();
    timing.readTimeout = 10s;
    auto client = makeClient(output, "127.0.0.1", hub.port(), timing);
    client->start();
    hub.http().route("GET", "/api/gnss/elevation", ScriptedResponse::hanging());
    const std::size_t asked = hub.http().requests().size();
    hub.send(R"({"type":1,"target":"Notification","arguments":[{"ElevationMask":true}]})");
    ASSERT_TRUE(hub.http().waitForRequests(asked + 1, patience));
    ASSERT_EQ(hub.http().requests().back().path, "/api/gnss/elevation");

    const auto ending = std::chrono::steady_clock::now();
    client.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - ending, 1s);
}

}  // namespace

}  // namespace KR760StartupReadTestFile
