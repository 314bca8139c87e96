// The fake KR760's NovAtel ports on 127.0.0.53: the command port 5001 with its replies and rules, and the data
// ports 5002 and 5007 with the frames a test queues.

#include "fake-kr760/FakeKR760.h"

#include <gtest/gtest.h>

#include "novatel-logs/NovAtelLogBodies.h"
#include "tools/RawLink.h"

namespace FakeKR760PortsTestFile {

using namespace Halvorn::TestPeers;
using Halvorn::String::JSON;
using ToolsTest::RawLink;

namespace {

using namespace std::chrono_literals;

const std::string address = "127.0.0.53";
// A reply is its text followed by the prompt, which names the port the link is on. Nothing follows
// the prompt, so a test can take "[ICOM1]" as the end of a reply.
const std::string ok = "\r\n<OK\r\n[ICOM1]";

// Same frame as ok: error("Invalid Message ID") gives "<ERROR:Invalid Message ID" between line
// ends, then the prompt.
std::string error(const std::string& text) { return "\r\n<ERROR:" + text + "\r\n[ICOM1]"; }

// The bytes to send, line ends included, and the whole reply expected, prompt included.
struct ReplyRow {
    const char* name;
    std::string sent;
    std::string reply;
};

// GoogleTest finds this by its name and prints the row's name in place of the raw bytes of the
// struct.
void PrintTo(const ReplyRow& row, std::ostream* out) { *out << row.name; }

class KR760CommandPortTest : public ::testing::TestWithParam<ReplyRow> {};

// Waits by length, since a reply may arrive in pieces, then compares everything. A reply that is
// too short fails at the wait, once the failsafe has passed.
TEST_P(KR760CommandPortTest, RepliesThenPrompts) {
    const auto& row = GetParam();
    FakeKR760 receiver(address);
    RawLink link(address, FakeKR760::commandPort);
    link.send(row.sent);
    ASSERT_TRUE(link.readUntil([&](const std::string& bytes) { return bytes.size() >= row.reply.size(); }));
    EXPECT_EQ(link.received(), row.reply);
}

// Blank lines around a command draw no reply of their own, so such rows expect a single one.
// Fields are counted with LOG as the first: the port is field 2 and the log name field 3. The row
// names become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Port5001, KR760CommandPortTest,
    ::testing::Values(ReplyRow{"almanacRequest", "\r\n\r\nLOG USB2 RAWALMB\r\n\r\n", ok},
                      ReplyRow{"unknownLog", "\r\n\r\nLOG USB2 FOOB\r\n\r\n", error("Invalid Message. Field = 3")},
                      ReplyRow{"logTheReceiverDoesNotMakeHere", "LOG USB2 BESTPOSA\r\n",
                               error("Invalid Message. Field = 3")},
                      ReplyRow{"anotherPort", "LOG COM1 RAWALMB\r\n", error("Invalid Message. Field = 2")},
                      ReplyRow{"unknownWord", "\r\n\r\nFOO\r\n\r\n", error("Invalid Message ID")},
                      ReplyRow{"commandTheEngineNeverSends", "SAVECONFIG\r\n", error("Invalid Message ID")}),
    [](const auto& info) { return std::string(info.param.name); });

// All eight requests go out without waiting for replies, and the replies are compared as one text.
TEST(FakeKR760PortsTest, TheEightStartUpLogRequestsAreAccepted) {
    FakeKR760 receiver(address);
    RawLink link(address, FakeKR760::commandPort);
    const std::vector<std::string> logs{"RAWALMB",      "GLORAWALMB",     "BDSALMANACB",     "GALALMANACB",
                                        "QZSSALMANACB", "HALVORNSTATUSB", "LBANDBEAMTABLEB", "HALVORNINFOB"};
    std::string expected;
    for (const auto& log : logs) {
        link.send("\r\n\r\nLOG USB2 " + log + "\r\n\r\n");
        expected += ok;
    }
    ASSERT_TRUE(link.readUntil([&](const std::string& bytes) { return bytes.size() >= expected.size(); }));
    EXPECT_EQ(link.received(), expected);
    const auto logged = receiver.commandLog();
    // Blank lines are not logged: every request was sent with several, yet there is one entry per
    // command. The assertion also guards the indexes used below.
    ASSERT_EQ(logged.size(), logs.size());
    // The port logged is the one the line came in on, not the USB2 named in the command.
    EXPECT_EQ(logged[0].port, "ICOM1");
    EXPECT_EQ(logged[7].line, "LOG USB2 HALVORNINFOB");
}

// Each rule is tried on the same link, so the closing one has to come last.
TEST(FakeKR760PortsTest, RulesSilenceDelayAndCloseAsScripted) {
    const auto scenario = KR760Scenario::fromJSON(JSON::parse(R"({"rules": [
        {"line": "LOG USB2 GLORAWALMB", "action": "silent"},
        {"line": "LOG USB2 BDSALMANACB", "action": "silentOnce"},
        {"line": "LOG USB2 GALALMANACB", "action": "delay", "ms": 100},
        {"line": "LOG USB2 QZSSALMANACB", "action": "close"}]})"));
    FakeKR760 receiver(address, scenario);
    RawLink link(address, FakeKR760::commandPort);

    // Silent: the next line's reply is the first thing that comes.
    link.send("LOG USB2 GLORAWALMB\r\nFOO\r\n");
    ASSERT_TRUE(link.readUntilContains("[ICOM1]"));
    EXPECT_EQ(link.received(), error("Invalid Message ID"));
    // Without this the next wait would be met at once by the prompt already kept.
    link.clear();

    // Silent once: the resend is answered.
    link.send("LOG USB2 BDSALMANACB\r\nLOG USB2 BDSALMANACB\r\n");
    // Two equal lines were sent and one reply is expected: the first uses up the rule and the
    // second is answered as usual.
    ASSERT_TRUE(link.readUntilContains("[ICOM1]"));
    EXPECT_EQ(link.received(), ok);
    link.clear();

    // Delayed: replies still keep the order of their lines.
    link.send("LOG USB2 GALALMANACB\r\nFOO\r\n");
    // The reply to FOO must wait behind the one held for 100 ms; if it overtook, the text would
    // have the right length but the wrong order.
    const std::string ordered = ok + error("Invalid Message ID");
    ASSERT_TRUE(link.readUntil([&](const std::string& bytes) { return bytes.size() >= ordered.size(); }));
    EXPECT_EQ(link.received(), ordered);

    link.send("LOG USB2 QZSSALMANACB\r\n");
    EXPECT_TRUE(link.waitForEnd());
    // Two lines in each of the first three steps and one in the last make seven: silenced lines
    // and the one that closes the link are logged as well.
    EXPECT_EQ(receiver.commandLog().size(), 7U);
}

// Frames are queued before any client connects. The GNSS port sends its two to the new link by
// itself, while the L-band port holds its frame until it is released.
TEST(FakeKR760PortsTest, DataPortsSendTheQueuedFrames) {
    FakeKR760 receiver(address);
    const Bytes first = logFrame(SoftloadStatusBody{1});
    const Bytes second = logFrame(SoftloadStatusBody{2});
    receiver.queueFrames(FakeKR760::gnssDataPort, {first, second});
    // The final true holds the frame back until releaseFrames is called for this port.
    receiver.queueFrames(FakeKR760::lbandDataPort, {second}, 0ms, true);
    RawLink gnss(address, FakeKR760::gnssDataPort);
    RawLink lband(address, FakeKR760::lbandDataPort);
    ASSERT_TRUE(receiver.waitUntilFramesSent(FakeKR760::gnssDataPort, 2, 10s));
    receiver.releaseFrames(FakeKR760::lbandDataPort);
    // Built with an explicit length because a binary frame may contain zero bytes, which would cut
    // a C string short.
    const auto text = [](const Bytes& frame) {
        return std::string(reinterpret_cast<const char*>(frame.data()), frame.size());
    };
    ASSERT_TRUE(gnss.readUntil([&](const std::string& bytes) { return bytes.size() >= first.size() + second.size(); }));
    EXPECT_EQ(gnss.received(), text(first) + text(second));
    ASSERT_TRUE(lband.readUntil([&](const std::string& bytes) { return bytes.size() >= second.size(); }));
    EXPECT_EQ(lband.received(), text(second));
    // 5003 is not one of the data ports, so queueing there throws instead of silently keeping
    // frames that no link could collect.
    EXPECT_THROW(receiver.queueFrames(5003, {first}), std::invalid_argument);
}

}  // namespace

}  // namespace FakeKR760PortsTestFile
