/*
 * Feeds bytes to a SignalRMessageManager and compares the JSON values it emits, written back as
 * text, and its count of parse errors. feed() uses a new manager for each call, so a stream cut in
 * pieces can be compared with the same stream given whole. The tests of a missing error callback
 * and of a framing reset set up their own manager, since they need control over its callbacks or
 * over the calls between two pieces.
 */
#include "socketcomms/SignalRMessageManager.h"
#include "socketcomms/StreamPieces.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace SignalRMessageManagerTestFile {

using namespace Halvorn::SocketComms;
using Halvorn::String::JSON;
using namespace Halvorn::SocketComms::Testing;

namespace {

std::string written(const JSON& value) {
    std::ostringstream out;
    JSON::write(out, value);
    return out.str();
}

struct Outcome {
    std::vector<std::string> messages;
    int parseErrors = 0;
};

// The slots are connected before the first byte goes in, so no value or error is missed. With no
// cuts the stream goes in as one piece.
Outcome feed(std::string_view stream, const std::vector<std::size_t>& cuts = {}) {
    SignalRMessageManager manager;
    Outcome outcome;
    manager.messageReceived.connect([&](const JSON& value) { outcome.messages.push_back(written(value)); });
    manager.setOnParseError([&] { ++outcome.parseErrors; });
    feedInPieces(manager, stream, cuts);
    return outcome;
}

TEST(SignalRMessageManagerTest, RecordsBecomeJSONValues) {
    EXPECT_EQ(feed("{}\x1e").messages, std::vector<std::string>{"{}"});
    const Outcome bad = feed("{x\x1e");
    EXPECT_TRUE(bad.messages.empty());
    EXPECT_EQ(bad.parseErrors, 1);
    // Bytes before the first "{" are dropped.
    EXPECT_EQ(feed("junk\x1e{\"type\":6}\x1e").messages, std::vector<std::string>{"{\"type\":6}"});
}

// A bad record must cost only itself: reading goes on after its separator, even with no error
// callback set.
TEST(SignalRMessageManagerTest, BadRecordWithoutCallbackIsDroppedAndTheNextOneArrives) {
    SignalRMessageManager manager;
    std::vector<std::string> messages;
    manager.messageReceived.connect([&](const JSON& value) { messages.push_back(written(value)); });
    manager.onData(bytesOf("{\"a\":}\x1e{\"a\":1}\x1e"));
    EXPECT_EQ(messages, std::vector<std::string>{"{\"a\":1}"});
}

// A handshake reply, a ping and an invocation as a hub sends them, back to back.
const std::string hubStream =
    "{}\x1e{\"type\":6}\x1e"
    "{\"type\":1,\"target\":\"StatusUpdate\",\"arguments\":[{\"Satellites\":17,\"Mode\":\"RTK\"}]}\x1e";

TEST(SignalRMessageManagerTest, SplitAtEveryByteBoundaryGivesTheSameRecords) {
    const Outcome whole = feed(hubStream);
    // Checked first, because two empty results would also compare equal in the loop.
    ASSERT_EQ(whole.messages.size(), 3u);
    ASSERT_EQ(whole.parseErrors, 0);
    // The cuts at 0 and at the full size also hand the manager an empty piece, and the last list
    // gives it one byte at a time.
    for (const auto& cuts : everyCut(hubStream.size())) {
        const Outcome split = feed(hubStream, cuts);
        EXPECT_EQ(split.messages, whole.messages) << testing::PrintToString(cuts);
        EXPECT_EQ(split.parseErrors, 0) << testing::PrintToString(cuts);
    }
}

TEST(SignalRMessageManagerTest, ResetFramingForgetsARecordCutByReconnection) {
    SignalRMessageManager manager;
    int parseErrors = 0;
    std::vector<std::string> messages;
    manager.setOnParseError([&] { ++parseErrors; });
    manager.messageReceived.connect([&](const JSON& value) { messages.push_back(written(value)); });
    manager.onData(bytesOf("{\"type\":1,\"tar"));
    // Without the reset the two pieces would join into a valid record with the target "x". After
    // it, the second piece starts with no "{", so its bytes up to the ping are dropped without a
    // parse error.
    manager.resetFraming();
    manager.onData(bytesOf("get\":\"x\"}\x1e{\"type\":6}\x1e"));
    EXPECT_EQ(messages, std::vector<std::string>{"{\"type\":6}"});
    EXPECT_EQ(parseErrors, 0);
}

}  // namespace

}  // namespace SignalRMessageManagerTestFile
