/*
 * Runs a SignalRClient against a scripted hub on a loopback address and compares what both ends
 * saw: the hub keeps the requests, links and records it got, the manager keeps the text passed on,
 * and a counter follows the connected callback. A test sets the hub's script before start(), waits
 * a bounded time for an event at the hub, then disturbs the link and waits for the next one. Tests
 * built on Fixture each take their own 127.0.0.x address, because they share port 80. Where
 * nothing should happen, a test sleeps for several of the relevant periods and then checks that
 * the counts stood still.
 */
#include "socketcomms/SignalRClient.h"

#include <gtest/gtest.h>

#include <thread>

#include <atomic>

#include "ClientTestSupport.h"
#include "signalr-hub/FakeSignalRHub.h"

namespace Halvorn::SocketComms::SignalRClientTestFile {
namespace {

using namespace std::chrono_literals;
using Halvorn::TestPeers::FakeSignalRHub;
using Halvorn::TestPeers::RecordedRequest;
using Halvorn::TestPeers::ScriptedResponse;
using Testing::clientPatience;
using Testing::EventCounter;
using Testing::RecordingManager;

// Ends each record on the wire. The hub's send() is given records without it, sendRaw() is given
// it as part of the text, and the text the manager records has it after each record.
const std::string separator = "\x1e";

// Short times, so that retries and restarts take milliseconds. The 50 ms watchdog period is well
// below the shortest ping timeout used here, 200 ms. The 30 s default keeps a ping timeout from
// being the cause of a restart in tests that are about something else.
SignalRClient::Timing fastTiming(std::chrono::milliseconds pingTimeout = 30s) {
    SignalRClient::Timing timing;
    timing.negotiationTimeout = 2000ms;
    timing.negotiationRetryPause = 20ms;
    timing.watchdogPeriod = 50ms;
    timing.pingTimeout = pingTimeout;
    timing.link = {50ms, 2000ms};
    return timing;
}

// The order of the members matters: the client is given the manager and a reference to the
// counter, so both are declared before it. Destruction runs in reverse, which ends the client
// first, while the hub, the counter and the manager still exist.
struct Fixture {
    explicit Fixture(const std::string& address, std::chrono::milliseconds pingTimeout = 30s)
        : hub(address, 80, "/api/notify"),
          client(SocketConfiguration(address, 80), "/api/notify", manager, fastTiming(pingTimeout)) {
        // Passed by reference, since a copied counter would leave the one the tests wait on at
        // zero.
        client.setOnConnected(std::ref(onConnected));
    }

    RecordingManager manager;
    EventCounter onConnected;
    FakeSignalRHub hub;
    SignalRClient client;
};

TEST(SignalRClientTest, NegotiatesAndOpensTheHubWithTheOfferedId) {
    Fixture f("127.0.0.170");
    f.hub.allowId("abc");
    // LongPolling comes first in the offer, so a client that took the first transport, or looked
    // only at that one, would not open the link.
    f.hub.setNegotiation([](const RecordedRequest&) {
        return ScriptedResponse::sized(200, "OK", {},
                                       R"({"connectionId":"abc","availableTransports":[)"
                                       R"({"transport":"LongPolling","transferFormats":["Text"]},)"
                                       R"({"transport":"WebSockets","transferFormats":["Text","Binary"]}]})");
    });
    f.client.start();
    // The hub answers the handshake only when it was {"protocol":"json","version":1}.
    ASSERT_TRUE(f.hub.waitForLinks(1, clientPatience));
    EXPECT_EQ(f.hub.linkIds(), std::vector<std::string>{"abc"});
    auto requests = f.hub.http().requests();
    // The first request must match byte for byte: an empty POST with a Content-Length of 0, and a
    // Host without the port, which is 80 here.
    EXPECT_EQ(requests.front().raw,
              "POST /api/notify/negotiate HTTP/1.1\r\nHost: 127.0.0.170\r\nContent-Length: 0\r\n\r\n");
    // The link is already open, so the last request is the one that opened it, and it must carry
    // the negotiated id.
    EXPECT_EQ(requests.back().target, "/api/notify?id=abc");
    ASSERT_TRUE(f.onConnected.waitFor(1));
}

// Letters, digits and the four marks "-._~" stay as they are, and other characters become % and
// two hex digits: "/" gives %2F and "+" gives %2B. An id with a line break is refused with an
// empty target instead of being encoded.
TEST(SignalRClientTest, ConnectionIdIsPercentEncodedInTheTarget) {
    EXPECT_EQ(SignalRClient::linkTarget("/h", "aZ09-._~"), "/h?id=aZ09-._~");
    EXPECT_EQ(SignalRClient::linkTarget("/h", "a b/c+=%&"), "/h?id=a%20b%2Fc%2B%3D%25%26");
    EXPECT_EQ(SignalRClient::linkTarget("/h", "x\r\nHost: elsewhere"), "");
}

// One answer to the negotiation that must not lead to a link. The name becomes the suffix of the
// test's name, and each case has its own address because Fixture fixes the port.
struct RefusedNegotiation {
    const char* name;
    ScriptedResponse response;
    const char* address;
};

// Lets GoogleTest show the case by name in its messages instead of dumping the bytes of the
// struct.
void PrintTo(const RefusedNegotiation& c, std::ostream* out) { *out << c.name; }

class Refused : public testing::TestWithParam<RefusedNegotiation> {};

TEST_P(Refused, IsRetriedUntilStopped) {
    Fixture f(GetParam().address);
    f.hub.setNegotiation([&](const RecordedRequest&) { return GetParam().response; });
    f.client.start();
    // Four requests mean the first refusal and three retries, 20 ms apart by fastTiming().
    auto enough = [&] { return f.hub.http().waitForRequests(4, clientPatience); };
    ASSERT_TRUE(enough());
    f.client.stop();
    EXPECT_EQ(f.hub.linkCount(), 0u);
    // Opening a WebSocket takes a GET, so a list of nothing but POSTs shows that the client did
    // not even try to open a link.
    for (const auto& request : f.hub.http().requests()) EXPECT_EQ(request.method, "POST");
}

// The first three answers are well-formed JSON with status 200 and one defect each: WebSockets is
// not offered, its name is in another case, or the id is a number. The last two fail earlier, by
// text that does not parse and by the status.
INSTANTIATE_TEST_SUITE_P(
    SignalRClientTest, Refused,
    testing::Values(
        RefusedNegotiation{
            "NoWebSocketsTransport",
            ScriptedResponse::sized(200, "OK", {},
                                    R"({"connectionId":"a","availableTransports":[{"transport":"LongPolling"}]})"),
            "127.0.0.171"},
        RefusedNegotiation{
            "TransportNameInOtherCase",
            ScriptedResponse::sized(200, "OK", {},
                                    R"({"connectionId":"a","availableTransports":[{"transport":"websockets"}]})"),
            "127.0.0.172"},
        RefusedNegotiation{
            "IdNotAString",
            ScriptedResponse::sized(200, "OK", {},
                                    R"({"connectionId":5,"availableTransports":[{"transport":"WebSockets"}]})"),
            "127.0.0.173"},
        RefusedNegotiation{"NotJSON", ScriptedResponse::sized(200, "OK", {}, "{connectionId"), "127.0.0.174"},
        RefusedNegotiation{"ServerError", ScriptedResponse::sized(500, "Internal Server Error", {}, "{}"),
                           "127.0.0.175"}),
    [](const auto& info) { return info.param.name; });

TEST(SignalRClientTest, PingsAreEchoedAndOtherRecordsReachTheUserManager) {
    Fixture f("127.0.0.176");
    f.client.start();
    ASSERT_TRUE(f.hub.waitForLinks(1, clientPatience));
    f.hub.sendPing();
    ASSERT_TRUE(f.hub.waitForRecords(1, clientPatience));
    // The echo is the first record the hub counts, so the handshake is not among
    // receivedRecords().
    EXPECT_EQ(f.hub.receivedRecords().front(), R"({"type":6})");

    // This record and the next must not reach the manager: one has its type written as 1.0, the
    // other has no type. The third has extra spaces and must arrive in compact form.
    f.hub.send(R"({"type":1.0,"target":"ignored","arguments":[]})");
    f.hub.send(R"({"target":"no type"})");
    f.hub.send(R"({ "type" : 1, "target" : "changed", "arguments" : [ {"a": 1} ] })");
    f.hub.send(R"({"type":3,"invocationId":"1","result":null})");
    const std::string expected = R"({"type":1,"target":"changed","arguments":[{"a":1}]})" + separator +
                                 R"({"type":3,"invocationId":"1","result":null})" + separator;
    // Waits for the length, not for equality. The hub sends in order, so a record that should have
    // been dropped would stand before the expected ones and show up in the comparison below.
    ASSERT_TRUE(f.manager.waitFor([&](const std::string& text) { return text.size() >= expected.size(); }));
    EXPECT_EQ(f.manager.text(), expected);
}

TEST(SignalRClientTest, WatchdogRestartsWithANewIdWhenPingsStop) {
    Fixture f("127.0.0.177", 300ms);
    f.client.start();
    ASSERT_TRUE(f.hub.waitForLinks(1, clientPatience));
    // A single ping starts the supervision. The hub then stays silent, so after 300 ms the
    // watchdog must give up the link and open a second one.
    f.hub.sendPing();
    ASSERT_TRUE(f.hub.waitForLinks(2, clientPatience));
    auto ids = f.hub.linkIds();
    // Different ids show that the restart went through a new negotiation and did not reuse the old
    // id.
    EXPECT_NE(ids[0], ids[1]);
    ASSERT_TRUE(f.onConnected.waitFor(2));
}

TEST(SignalRClientTest, StoppedClientStaysStoppedAfterThePingTimeout) {
    Fixture f("127.0.0.178", 200ms);
    f.client.start();
    ASSERT_TRUE(f.hub.waitForLinks(1, clientPatience));
    f.hub.sendPing();
    // The echo proves that the client has handled the ping. Without this wait, stop() could come
    // before the ping, and the test would pass without a timeout ever having been pending.
    ASSERT_TRUE(f.hub.waitForRecords(1, clientPatience));
    f.client.stop();
    std::this_thread::sleep_for(800ms);  // four ping timeouts
    EXPECT_EQ(f.hub.negotiationCount(), 1u);
}

TEST(SignalRClientTest, CloseRecordEndsTheLinkAndTheWatchdogBringsItBackAfterAPing) {
    Fixture f("127.0.0.179", 300ms);
    f.client.start();
    ASSERT_TRUE(f.hub.waitForLinks(1, clientPatience));
    f.hub.sendPing();
    // The ping must be handled before the close record arrives, because a client that has seen no
    // ping stays down after a close, as the next test shows.
    ASSERT_TRUE(f.hub.waitForRecords(1, clientPatience));
    f.hub.sendClose();
    ASSERT_TRUE(f.hub.waitForLinks(2, clientPatience));
    EXPECT_EQ(f.hub.negotiationCount(), 2u);
}

// The counterpart of the test above: with no ping received, the ping timeout does not apply, so
// nothing restarts the client. A plain start() must then work without a stop() before it.
TEST(SignalRClientTest, CloseRecordWithoutAnyPingLeavesTheClientDown) {
    Fixture f("127.0.0.180", 200ms);
    f.client.start();
    ASSERT_TRUE(f.hub.waitForLinks(1, clientPatience));
    f.hub.sendClose();
    std::this_thread::sleep_for(800ms);  // four ping timeouts
    EXPECT_EQ(f.hub.negotiationCount(), 1u);
    // The owner can start it again.
    f.client.start();
    // The hub counts the links opened so far, closed ones included, so the second start makes two.
    ASSERT_TRUE(f.hub.waitForLinks(2, clientPatience));
}

// No ping is sent and the ping timeout is 30 s, so the second link can only come from the parse
// error.
TEST(SignalRClientTest, UnreadableRecordRestartsTheClient) {
    Fixture f("127.0.0.181");
    f.client.start();
    ASSERT_TRUE(f.hub.waitForLinks(1, clientPatience));
    f.hub.sendRaw("{not json}" + separator);
    ASSERT_TRUE(f.hub.waitForLinks(2, clientPatience));
    ASSERT_TRUE(f.onConnected.waitFor(2));
}

// Covers both moments: a second start while the first is still connecting, and a third when the
// link is up.
TEST(SignalRClientTest, SecondStartIsHarmless) {
    Fixture f("127.0.0.182");
    f.client.start();
    f.client.start();
    ASSERT_TRUE(f.hub.waitForLinks(1, clientPatience));
    f.client.start();
    // Ten negotiation pauses of 20 ms, time enough for a surplus negotiation to appear.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(f.hub.negotiationCount(), 1u);
    EXPECT_EQ(f.hub.linkCount(), 1u);
}

TEST(SignalRClientTest, LinkCutMidRecordTenTimesLosesAndRepeatsNothing) {
    Fixture f("127.0.0.183");
    f.client.start();
    std::string expected;
    // Rounds 0 to 10 give eleven links with ten cuts between them, and three whole records on each
    // link, 33 in all.
    for (int round = 0; round <= 10; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(f.hub.waitForLinks(static_cast<std::size_t>(round) + 1, clientPatience));
        for (int k = 0; k < 3; ++k) {
            std::string record =
                R"({"type":1,"target":"r)" + std::to_string(round) + "-" + std::to_string(k) + R"(","arguments":[]})";
            f.hub.send(record);
            expected += record + separator;
        }
        // The unfinished record is left out of the expected text. If its start survived the
        // reconnection, it would join the first record of the next link and spoil it.
        if (round < 10) f.hub.cut(R"({"type":1,"target":"cut)" + std::to_string(round));
    }
    ASSERT_TRUE(f.manager.waitFor([&](const std::string& text) { return text.size() >= expected.size(); }));
    EXPECT_EQ(f.manager.text(), expected);
    EXPECT_GE(f.onConnected.value(), 11);
}

// A server that takes a negotiation and never answers it, before any link or after the link was cut: stop ends the
// request on its way at once instead of waiting out the negotiation's time-out (the end of a receiver's driver stops
// every hub so).
TEST(SignalRClientTest, StopEndsANegotiationTheServerNeverAnswersAtOnce) {
    for (const bool linkedFirst : {false, true}) {
        SCOPED_TRACE(linkedFirst ? "after the link was cut" : "before any link");
        // Port 0 lets the system choose a free port, which the client gets from hub.port().
        FakeSignalRHub hub("127.0.0.1", 0, "/api/notify");
        hub.allowId("abc");
        std::atomic<int> negotiations{0};
        hub.setNegotiation([&](const RecordedRequest&) {
            // With linkedFirst the first negotiation succeeds and later ones hang. Without it the
            // very first one hangs.
            if (linkedFirst && negotiations++ == 0) {
                return ScriptedResponse::sized(200, "OK", {},
                                               R"({"connectionId":"abc","availableTransports":[)"
                                               R"({"transport":"WebSockets","transferFormats":["Text"]}]})");
            }
            return ScriptedResponse::hanging();
        });
        RecordingManager manager;
        SignalRClient::Timing timing = fastTiming();
        // Far above the limit of one second checked below, so a stop() that waited for the
        // time-out would fail the test.
        timing.negotiationTimeout = 10s;
        SignalRClient client(SocketConfiguration("127.0.0.1", hub.port()), "/api/notify", manager, timing);
        client.start();
        if (linkedFirst) {
            ASSERT_TRUE(hub.waitForLinks(1, clientPatience));
            hub.cut();
        }
        // The negotiation that hangs.
        const auto negotiating = [&] {
            std::size_t count = 0;
            // Counts by path, because the request that opens the link is in the same list.
            for (const auto& request : hub.http().requests()) count += request.path == "/api/notify/negotiate";
            return count;
        };
        const auto deadline = std::chrono::steady_clock::now() + clientPatience;
        while (negotiating() < (linkedFirst ? 2U : 1U) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        // Makes sure that a negotiation is pending; otherwise stop() would be timed with nothing
        // to interrupt.
        ASSERT_EQ(negotiating(), linkedFirst ? 2U : 1U);

        const auto stopping = std::chrono::steady_clock::now();
        client.stop();
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, 1s);
    }
}

}  // namespace
}  // namespace Halvorn::SocketComms::SignalRClientTestFile
