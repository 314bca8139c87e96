/*
 * Checks how BridgeAlertTransport stands between a serial port and its callback. The bench builds
 * a SerialPort on the simulated bridge's device, hands it to setConnection and records what the
 * transport reports back. The tests compare the whole list of reports in order, so an extra or
 * missing report fails them. setConnection both installs and opens the port; connect, write and
 * disconnect then act on the port in place.
 */
#include "bridgealert/BridgeAlertTransport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bridgealert/BridgeAlertTestSupport.h"
#include "support/Waitable.h"

namespace BridgeAlertTransportTestFile {

using namespace BridgeAlertTest;
using namespace std::chrono_literals;
using Halvorn::SocketComms::SerialPort;
using testing::ElementsAre;
using testing::IsEmpty;
using Trelmar::BridgeAlert::AlertTransportKind;
using Trelmar::BridgeAlert::BridgeAlertTransport;
using Trelmar::BridgeAlert::ITransportCallback;

namespace {

// Writes down every report as "data:<text>", "state:<0|1>" or "error:<message>".
class RecordingCallback : public ITransportCallback {
public:
    void onDataReceived(AlertTransportKind kind, std::string_view text) override {
        record(kind, "data:" + std::string(text));
    }
    void onConnectionStateChanged(AlertTransportKind kind, bool connected) override {
        record(kind, connected ? "state:1" : "state:0");
    }
    void onTransportError(AlertTransportKind kind, std::string_view message) override {
        record(kind, "error:" + std::string(message));
    }

    // Returns a copy taken under the lock, so the matchers work on a list that cannot change while
    // they read it.
    std::vector<std::string> reports() {
        std::lock_guard lock(waitable.mutex);
        return recorded;
    }
    // Satisfied by more reports than asked for as well; the exact list is compared afterwards.
    bool waitForCount(std::size_t count) {
        return waitable.waitUntil([&] { return recorded.size() >= count; });
    }

private:
    // The kind is checked here for the three sorts of report, which is why the recorded text
    // leaves it out.
    void record(AlertTransportKind kind, std::string text) {
        EXPECT_EQ(kind, AlertTransportKind::Serial);
        waitable.update([&] { recorded.push_back(std::move(text)); });
    }

    TrelmarTesting::Waitable waitable;
    std::vector<std::string> recorded;
};

// The order of the members matters: they are destroyed from the last to the first, so the
// transport goes while the callback it points to and the bridge's device still exist.
class TransportBench {
public:
    // The port is constructed with this bench's transport, so it belongs in that transport's
    // setConnection and no other.
    std::shared_ptr<SerialPort> port(std::string_view name = bridgePort) {
        return std::make_shared<SerialPort>(serialLine(name), transport);
    }

    BridgeLine line;
    RecordingCallback callback;
    BridgeAlertTransport transport{&callback};
};

TEST(BridgeAlertTransportTest, WithoutAPortEveryOperationReportsTheMissingComponent) {
    TransportBench bench;
    bench.transport.write("$GNALC,01,01,,0*77\r\n");
    bench.transport.disconnect();
    bench.transport.connect();
    EXPECT_THAT(bench.callback.reports(), ElementsAre("error:Component not available", "error:Component not available",
                                                      "error:Component not available"));
    EXPECT_FALSE(bench.transport.setConnection(std::nullopt));
}

// setConnection reports the opening, and connect on the line that is already open reports it
// again, so a listener has to cope with state:1 twice in a row. Removing the port gives a single
// state:0; a second removal finds no port, returns false and reports nothing.
TEST(BridgeAlertTransportTest, OpeningALineReportsItTwice) {
    TransportBench bench;
    EXPECT_TRUE(bench.transport.setConnection(bench.port()));
    bench.transport.connect();
    EXPECT_TRUE(bench.transport.isConnected());
    EXPECT_THAT(bench.callback.reports(), ElementsAre("state:1", "state:1"));

    EXPECT_TRUE(bench.transport.setConnection(std::nullopt));
    EXPECT_FALSE(bench.transport.setConnection(std::nullopt));
    EXPECT_THAT(bench.callback.reports(), ElementsAre("state:1", "state:1", "state:0"));
}

// The port map holds COM7 alone, so COM9 has no device. setConnection still returns true, because
// the result speaks of the port being installed and not of it being open. connect tries once more,
// hence the second identical message.
TEST(BridgeAlertTransportTest, ALineThatDoesNotOpenIsReportedWithItsError) {
    TransportBench bench;
    EXPECT_TRUE(bench.transport.setConnection(bench.port("COM9")));
    bench.transport.connect();
    EXPECT_FALSE(bench.transport.isConnected());
    const std::string missing = "error:Failed to open port COM9: No such file or directory";
    EXPECT_THAT(bench.callback.reports(), ElementsAre(missing, missing));
}

TEST(BridgeAlertTransportTest, PassesReadsOnAsTheyComeButNotItsOwnWrites) {
    TransportBench bench;
    ASSERT_TRUE(bench.transport.setConnection(bench.port()));
    bench.transport.write("$GNALC,01,01,,0*77\r\n");
    ASSERT_TRUE(bench.line.bridge.waitForAccepted(1, patience));

    // The first 10 characters are $GNACN,103, and the pause of 100 ms lets them arrive as a read
    // of their own. The transport does not join the pieces, so its listener has to. The three
    // reports waited for are the opening and the two pieces.
    bench.line.bridge.writeSplit("$GNACN,103015.25,QVT,100001,,A,C*3B\r\n", 10, 100ms);
    ASSERT_TRUE(bench.callback.waitForCount(3));
    EXPECT_THAT(bench.callback.reports(),
                ElementsAre("state:1", "data:$GNACN,103", "data:015.25,QVT,100001,,A,C*3B\r\n"));
}

TEST(BridgeAlertTransportTest, ReplacingTheLineClosesTheOldPortFirst) {
    TransportBench bench;
    ASSERT_TRUE(bench.transport.setConnection(bench.port()));
    // The same device again: the old port must let go of its exclusive lock before the new one opens.
    ASSERT_TRUE(bench.transport.setConnection(bench.port()));
    EXPECT_THAT(bench.callback.reports(), ElementsAre("state:1", "state:0", "state:1"));
    bench.transport.write("$GNALC,01,01,,0*77\r\n");
    ASSERT_TRUE(bench.line.bridge.waitForAccepted(1, patience));
    EXPECT_THAT(bench.line.bridge.rejected(), IsEmpty());
}

}  // namespace

}  // namespace BridgeAlertTransportTestFile
