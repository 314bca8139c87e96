// The external heading input: sentences framed by its own manager, its watchdog on short periods, and a TCP
// heading device simulated on 127.0.0.37.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "fake-kr3/SingleClientPort.h"
#include "input/CommonHeadingNMEA.h"
#include "input/NovAtelInputTestSupport.h"
#include "input/RecordingOutputManager.h"
#include "socketcomms/TCPClient.h"
#include "support/Waitable.h"

namespace CommonHeadingNMEATestFile {

using namespace std::chrono_literals;
using InputTest::RecordingOutputManager;
using Trelmar::Input::CommonHeadingNMEA;

namespace {

const std::string address = "127.0.0.37";
// Radians in one degree. Sentences and table rows carry degrees, while the connector's offset and
// the headings it puts out are in radians, so tests multiply by this.
constexpr double degree = 0.017453292519943295;
// Long enough that no tick falls inside a test that does not wait for one.
constexpr auto quietPeriod = 60s;

// The sentence with its checksum and line end.
std::string sentence(const std::string& body) {
    // The checksum is the XOR of the body alone, without the dollar sign or the star. The cast
    // stops a negative char from setting high bits, so the result fits two hex digits, and the
    // suffix with its terminator takes 6 of the 8 bytes.
    unsigned checksum = 0;
    for (const char c : body) checksum ^= static_cast<unsigned char>(c);
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "*%02X\r\n", checksum);
    return "$" + body + suffix;
}

// Tests look at the output right after this returns, so they rely on the whole text being handled
// within the onData call.
void feed(CommonHeadingNMEA& connector, const std::string& text) {
    connector.getMessageManager()->onData(std::as_bytes(std::span(text.data(), text.size())));
}

using Event = std::pair<std::int32_t, bool>;

// Raises and resolves go through the same output call, told apart by the flag. The list keeps them
// in call order, so its size equals the count that waitForCount watches.
std::vector<Event> headingEvents(const RecordingOutputManager& output) {
    std::vector<Event> events;
    for (const auto& call : output.callsTo("raiseHeadingEvent")) {
        const auto& [id, active] = call.as<std::int32_t, bool>();
        events.emplace_back(id, active);
    }
    return events;
}

std::size_t raisesOf(const RecordingOutputManager& output, std::int32_t id) {
    const auto events = headingEvents(output);
    return std::count(events.begin(), events.end(), Event{id, true});
}

// Polls a state that comes without a notification; false after the patience.
template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + TrelmarTesting::Waitable::patience;
    // The condition is tested again after each sleep and before the deadline, so a state reached
    // during the last sleep still counts.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

}  // namespace

struct HeadingRow {
    const char* name;
    std::string body;
    double offsetDegrees;
    // Negative: the reading is invalid.
    double expectedDegrees;
};

class CommonHeadingRowTest : public testing::TestWithParam<HeadingRow> {};

TEST_P(CommonHeadingRowTest, AppliesTheOffsetWithinOneTurnOrReportsNoData) {
    const auto& row = GetParam();
    RecordingOutputManager output;
    // The quiet period leaves the start tick as the only watchdog event in this test.
    CommonHeadingNMEA connector(&output, row.offsetDegrees * degree, true, true, quietPeriod);
    ASSERT_TRUE(output.waitForCount("raiseHeadingEvent", 1));  // the tick at start
    // Drops the start tick's event, so the exact list below holds only what the sentence caused.
    output.clear();

    feed(connector, sentence(row.body));

    // A sentence resolves 504 and then 501, even when its reading is invalid.
    EXPECT_EQ(headingEvents(output), (std::vector<Event>{{504, false}, {501, false}}));
    if (row.expectedDegrees < 0) {
        EXPECT_EQ(output.count("setHeadingNoData"), 1U);
        EXPECT_EQ(output.count("setHeading"), 0U);
        return;
    }
    const auto [heading, external] = output.last("setHeading").as<double, bool>();
    EXPECT_NEAR(heading, row.expectedDegrees * degree, 1e-12);
    // The tolerance above would let a tiny negative angle pass for the row that expects 0, so the
    // lower bound is checked on its own.
    EXPECT_GE(heading, 0.0);
    EXPECT_TRUE(external);
    EXPECT_EQ(output.names().back(), "clearHeadingSD");
}

// The sum of reading and offset is brought into one turn: 350 + 20 = 370 gives 10, 10 - 30 = -20
// gives 340, and 360 itself gives 0. A THS sentence with status V and an HDT sentence with an
// empty heading both count as no data.
INSTANTIATE_TEST_SUITE_P(Rows, CommonHeadingRowTest,
                         testing::Values(HeadingRow{"PastOneTurn", "GPHDT,350.0,T", 20, 10},
                                         HeadingRow{"BelowZero", "GPHDT,10.0,T", -30, 340},
                                         HeadingRow{"ExactlyOneTurn", "GPHDT,360.0,T", 0, 0},
                                         HeadingRow{"THSAutonomous", "GPTHS,123.5,A", 0, 123.5},
                                         HeadingRow{"THSNotValid", "GPTHS,123.5,V", 0, -1},
                                         HeadingRow{"HDTWithoutHeading", "GPHDT,,T", 0, -1}),
                         [](const testing::TestParamInfo<HeadingRow>& info) { return info.param.name; });

TEST(CommonHeadingNMEATest, SentencesNotTakenOnlyResolveTheEvents) {
    RecordingOutputManager output;
    CommonHeadingNMEA connector(&output, 0, true, false, quietPeriod);
    ASSERT_TRUE(output.waitForCount("raiseHeadingEvent", 1));
    output.clear();

    // Two sentences arrive in one buffer. With the last flag false the HDT heading is not applied,
    // and the GGA sentence has none to give, yet each still resolves both events.
    feed(connector, sentence("GPHDT,10.0,T") + sentence("GPGGA,120000.00,5000.0,N,00100.0,W,1,08,1.0,10.0,M,,M,,"));

    EXPECT_EQ(headingEvents(output), (std::vector<Event>{{504, false}, {501, false}, {504, false}, {501, false}}));
    EXPECT_EQ(output.count("setHeading"), 0U);
}

TEST(CommonHeadingNMEATest, AMalformedSentenceIsReportedAndTheNextOneApplied) {
    InputTest::TemporaryTrace trace;
    RecordingOutputManager output;
    CommonHeadingNMEA connector(&output, 0, true, true, quietPeriod);

    // The extra field makes the first sentence malformed. Both sentences share one onData call, so
    // the error must neither escape to the caller nor cost the second sentence, whose 20 degrees
    // are checked below.
    EXPECT_NO_THROW(feed(connector, sentence("GPHDT,10.0,T,5") + sentence("GPHDT,20.0,T")));

    EXPECT_EQ(trace.lines().size(), 1U);
    EXPECT_NE(trace.lines().front().find("Invalid number of fields detected in HDT/THS string"), std::string::npos);
    EXPECT_NEAR(std::get<0>(output.last("setHeading").as<double, bool>()), 20 * degree, 1e-12);
}

TEST(CommonHeadingNMEATest, TheWatchdogRaisesNoDataAtOnceAndAfterAPeriodWithoutHeading) {
    RecordingOutputManager output;
    CommonHeadingNMEA connector(&output, 0, true, true, 100ms);
    // The first tick comes at start.
    ASSERT_TRUE(output.waitForCount("raiseHeadingEvent", 1));
    EXPECT_EQ(headingEvents(output).front(), (Event{501, true}));

    // Headings well within each period keep it quiet, however many periods pass.
    const auto raised = raisesOf(output, 501);
    // Forty headings about 10 ms apart span some 400 ms, or four watchdog periods, so a watchdog
    // that ignored headings would have raised 501 by the end.
    for (int i = 0; i < 40; ++i) {
        feed(connector, sentence("GPHDT,10.0,T"));
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(raisesOf(output, 501), raised);

    // Silence: the next event is its raise.
    ASSERT_TRUE(output.waitForCount("raiseHeadingEvent", headingEvents(output).size() + 1));
    EXPECT_EQ(headingEvents(output).back(), (Event{501, true}));
}

TEST(CommonHeadingNMEATest, StopResolvesNoDataAndEndsTheWatchdog) {
    RecordingOutputManager output;
    CommonHeadingNMEA connector(&output, 0, true, true, 20ms);
    ASSERT_TRUE(output.waitForCount("raiseHeadingEvent", 1));

    connector.stop();
    const auto after = headingEvents(output);
    EXPECT_EQ(after.back(), (Event{501, false}));
    // A connection reported after the stop must not start the watchdog again: the 100 ms wait
    // covers five of its 20 ms periods and the event list must stay as it was.
    connector.onConnected();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(headingEvents(output), after);
}

// A heading device on TCP: the test's port on 127.0.0.37, the connector behind a real TCP client.
class CommonHeadingLinkTest : public testing::Test {
protected:
    static constexpr std::uint16_t port = 5017;
    static constexpr auto period = 150ms;

    // The device listens and both slots are attached before the client starts, so the first
    // connection cannot be missed. The count goes up only after onConnected has returned, so a
    // test that waits for it knows the connector was told.
    CommonHeadingLinkTest() {
        device.listen(address);
        connectedSlot = client.connected.connect([this] {
            connector.onConnected();
            connections.update([this] { ++connectionCount; });
        });
        disconnectedSlot = client.disconnected.connect([this] { connector.onDisconnected(); });
        client.start();
    }
    // The slots use connections and connectionCount, which are declared after the client and so
    // destroyed before it. That is why the client is stopped while all members still exist.
    ~CommonHeadingLinkTest() override { client.stop(); }

    bool waitForConnections(int count) {
        if (!connections.waitUntil([&] { return connectionCount >= count; })) return false;
        // The client may see its connection before the device has taken it on.
        return eventually([&] { return device.hasClient() && device.clientsServed() >= std::size_t(count); });
    }
    // Sends the sentence and waits until the connector has taken it (it ends with resolving 501).
    void send(const std::string& body) {
        const auto resolves = [&] {
            const auto events = headingEvents(output);
            return std::count(events.begin(), events.end(), Event{501, false});
        };
        // Counted before sending, so that resolves from earlier sentences are not taken for this
        // one's. A malformed sentence resolves 501 too, so the wait also works for it.
        const auto before = resolves();
        ASSERT_TRUE(device.send(sentence(body)));
        ASSERT_TRUE(eventually([&] { return resolves() > before; }));
    }

    InputTest::TemporaryTrace trace;
    RecordingOutputManager output;
    Halvorn::TestPeers::SingleClientPort device{"heading", port, {}};
    // Declared before the client, which is built with this connector's message manager and is
    // destroyed first.
    CommonHeadingNMEA connector{&output, 0, true, true, period};
    Halvorn::SocketComms::TCPClient client{Halvorn::SocketComms::SocketConfiguration(address, port),
                                           connector.getMessageManager(), 50ms};
    TrelmarTesting::Waitable connections;
    int connectionCount = 0;
    boost::signals2::scoped_connection connectedSlot;
    boost::signals2::scoped_connection disconnectedSlot;
};

TEST_F(CommonHeadingLinkTest, ALostLinkIsRaisedAndTheWatchdogResumesOnceItIsBack) {
    ASSERT_TRUE(waitForConnections(1));
    send("GPHDT,10.0,T");
    // A malformed sentence keeps the link.
    send("GPHDT,10.0,T,5");
    send("GPHDT,30.0,T");
    EXPECT_EQ(trace.lines().size(), 1U);
    // Still the first connection: had the malformed sentence dropped the link, the client would
    // have come back as a second one.
    EXPECT_EQ(device.clientsServed(), 1U);

    device.stopListening();
    ASSERT_TRUE(output.waitForCount("clearHeading", 1));
    auto events = headingEvents(output);
    ASSERT_GE(events.size(), 2U);
    // Only the last two events are compared, because the watchdog may have raised 501 between the
    // last sentence and the loss of the link. The size check above keeps end() - 2 within the
    // list.
    EXPECT_EQ(std::vector<Event>(events.end() - 2, events.end()), (std::vector<Event>{{504, true}, {501, false}}));
    // Nothing is raised while the link is down: the watchdog waits for it.
    std::this_thread::sleep_for(3 * period);
    EXPECT_EQ(headingEvents(output), events);

    device.listen(address);
    // The counts run on across reconnections, so the second link is reached at 2.
    ASSERT_TRUE(waitForConnections(2));
    send("GPHDT,20.0,T");
    events = headingEvents(output);
    EXPECT_EQ(std::vector<Event>(events.end() - 2, events.end()), (std::vector<Event>{{504, false}, {501, false}}));
    EXPECT_NEAR(std::get<0>(output.last("setHeading").as<double, bool>()), 20 * degree, 1e-12);

    // Silence after the reconnection is noticed again.
    ASSERT_TRUE(output.waitForCount("raiseHeadingEvent", events.size() + 1));
    EXPECT_EQ(headingEvents(output).back(), (Event{501, true}));
}

}  // namespace CommonHeadingNMEATestFile
