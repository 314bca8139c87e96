// The scripted HTTP server's routing on 127.0.0.1 (a free port): several methods per path, paths without regard
// to case, one-shot answers, suspension, and acting after an answer.

#include "http-server/ScriptedHttpServer.h"

#include <gtest/gtest.h>

#include <atomic>

#include "net/FreePort.h"
#include "signalr-hub/FakeSignalRHub.h"
#include "tools/kr760/HttpExchange.h"

namespace ScriptedHttpServerTestFile {

using namespace Halvorn::TestPeers;
using ToolsTest::exchange;
using ToolsTest::request;

namespace {

using namespace std::chrono_literals;

// Checks ScriptedHttpServer by itself, with routes made up for each test. A request is answered
// from the one-shot answers for its method and path while there are any, then from the route, and
// otherwise with 404 or 405. Each exchange opens its own connection to the port the server picked,
// so suspending and resuming can be seen from outside.
const std::string loopback = "127.0.0.1";

TEST(ScriptedHttpServerTest, APathTakesSeveralMethodsAndRefusesOnlyTheOthers) {
    ScriptedHttpServer server(loopback);
    server.route("GET", "/api/x", ScriptedResponse::sized(200, "OK", {}, "read"));
    server.route("POST", "/api/x", ScriptedResponse::sized(200, "OK", {}, "written"));
    EXPECT_EQ(exchange(loopback, server.port(), request("GET", "/api/x", loopback)).body, "read");
    EXPECT_EQ(exchange(loopback, server.port(), request("POST", "/api/x", loopback)).body, "written");
    // The path is known and only the method has no route, hence 405; the unknown path below gives
    // 404.
    EXPECT_EQ(exchange(loopback, server.port(), request("PUT", "/api/x", loopback)).status, 405);
    EXPECT_EQ(exchange(loopback, server.port(), request("GET", "/api/X", loopback)).status, 404)
        << "paths compare exactly unless asked otherwise";
}

TEST(ScriptedHttpServerTest, PathsWithoutRegardToCaseKeepTheTargetAsSentInTheLog) {
    ScriptedHttpServer server(loopback);
    server.setPathsIgnoreCase(true);
    server.route("GET", "/api/gnss/trackingsignal", ScriptedResponse::sized(200, "OK", {}, "signals"));
    // The query takes no part in finding the route, but the log keeps it.
    EXPECT_EQ(exchange(loopback, server.port(), request("GET", "/api/gnss/trackingSignal?x=1", loopback)).body,
              "signals");
    const auto logged = server.requests();
    // Guards the indexing below, which would be undefined on an empty log.
    ASSERT_EQ(logged.size(), 1U);
    EXPECT_EQ(logged[0].target, "/api/gnss/trackingSignal?x=1");
    EXPECT_GT(logged[0].timeMs, 0);
}

TEST(ScriptedHttpServerTest, OneShotAnswersOverrideTheRouteOnceEachInTurn) {
    ScriptedHttpServer server(loopback);
    server.route("GET", "/api/x", ScriptedResponse::sized(200, "OK", {}, "route"));
    server.answerOnce("GET", "/api/x", ScriptedResponse::sized(500, "Broken", {}, "first"));
    server.answerOnce("GET", "/api/x", ScriptedResponse::sized(503, "Busy", {}, "second"));
    // This path has no route, so once the single answer is used up the same request falls through
    // to 404.
    server.answerOnce("POST", "/api/unrouted", ScriptedResponse::sized(507, "Full", {}, ""));
    EXPECT_EQ(exchange(loopback, server.port(), request("GET", "/api/x", loopback)).status, 500);
    EXPECT_EQ(exchange(loopback, server.port(), request("GET", "/api/x", loopback)).status, 503);
    EXPECT_EQ(exchange(loopback, server.port(), request("GET", "/api/x", loopback)).body, "route");
    EXPECT_EQ(exchange(loopback, server.port(), request("POST", "/api/unrouted", loopback)).status, 507);
    EXPECT_EQ(exchange(loopback, server.port(), request("POST", "/api/unrouted", loopback)).status, 404);
}

TEST(ScriptedHttpServerTest, SuspendRefusesConnectionsAndCutsHungAnswersUntilResumed) {
    ScriptedHttpServer server(loopback);
    // Nothing else takes the port while the server is suspended: neither a server bound to port 0 nor an outgoing
    // connection, which draw from the ephemeral range.
    EXPECT_LT(server.port(), TrelmarTools::ephemeralPorts().first);
    server.route("GET", "/hang", ScriptedResponse::hanging());
    server.route("GET", "/x", ScriptedResponse::sized(200, "OK", {}, "back"));
    // A raw link, because exchange() would sit waiting for an answer that does not come.
    ToolsTest::RawLink hung(loopback, server.port());
    hung.send(request("GET", "/hang", loopback));
    // The request must have reached the server before it is suspended; otherwise the test might
    // cut a connection with no hanging answer on it.
    ASSERT_TRUE(server.waitForRequests(1, 10s));
    server.suspend();
    EXPECT_TRUE(server.isSuspended());
    EXPECT_TRUE(hung.waitForEnd());
    // exchange() turns a refused connection into status 0 instead of letting the exception out.
    EXPECT_EQ(exchange(loopback, server.port(), request("GET", "/x", loopback)).status, 0) << "refused";
    server.resume();
    // The same port and route work again, so resuming needs no new setup.
    EXPECT_EQ(exchange(loopback, server.port(), request("GET", "/x", loopback)).body, "back");
}

TEST(ScriptedHttpServerTest, AnAnswerCanActOnceItWasWritten) {
    ScriptedHttpServer server(loopback);
    // Atomic because the action may run on another thread than the test.
    std::atomic<int> acted{0};
    server.route("POST", "/act", ScriptedResponse::sized(200, "OK", {}, "done").then([&] { ++acted; }));
    EXPECT_EQ(exchange(loopback, server.port(), request("POST", "/act", loopback)).body, "done");
    // The client can have the whole answer before the action has run, so the count is read only
    // after the server has stopped.
    server.stop();
    EXPECT_EQ(acted.load(), 1);
}

TEST(ScriptedHttpServerTest, HubsShareOneServer) {
    ScriptedHttpServer server(loopback);
    FakeSignalRHub first(server, "/first");
    FakeSignalRHub second(server, "/second");
    const auto negotiated = exchange(loopback, server.port(), request("POST", "/second/negotiate", loopback));
    EXPECT_EQ(negotiated.status, 200);
    // Both hubs hang on one server, so a count here would mean that the path did not decide which
    // hub answers.
    EXPECT_EQ(first.negotiationCount(), 0U);
    EXPECT_EQ(second.negotiationCount(), 1U);
    // The hubs are declared after the server and so destroyed before it; stopping it first keeps
    // requests from reaching a hub that is gone.
    server.stop();
}

}  // namespace

}  // namespace ScriptedHttpServerTestFile
