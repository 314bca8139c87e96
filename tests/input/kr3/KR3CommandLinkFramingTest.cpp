// The KR3 command connector's link carries the receiver's replies and, between them, the binary logs asked for on
// that port. A log's bytes may hold "\n<" and "\r\n"; they must never make a reply, however the stream is cut into
// reads. The bytes go straight into the connector's message manager, whole, byte by byte and cut at every point.

#include <gtest/gtest.h>

#include <cmath>
#include <future>
#include <string>
#include <vector>

#include "input/kr3/KR3ConnectorTestSupport.h"

namespace KR3CommandLinkFramingTestFile {

using namespace KR3Test;
using Halvorn::TestPeers::HeadingOffsetBody;
using Halvorn::TestPeers::LogHeader;
using Halvorn::TestPeers::RXStatusBody;
using Halvorn::TestPeers::RXStatusWord;
using Trelmar::Input::CommandOutcome;
using Trelmar::Input::KR3NovAtelConfiguration;

namespace {

Bytes textBytes(std::string_view text) { return Halvorn::TestPeers::bytesOf(text); }

// A receiver status log whose GPS milliseconds, written little-endian in its header, are these four bytes.
Bytes statusLogTimed(std::string_view fourBytes) {
    LogHeader header;
    header.week = 2300;
    for (std::size_t i = 0; i < 4; ++i)
        header.milliseconds |= static_cast<std::uint32_t>(static_cast<unsigned char>(fourBytes[i])) << (8 * i);
    return Halvorn::TestPeers::logFrame(RXStatusBody{.errorWord = 0, .words = std::vector<RXStatusWord>(5)}, header);
}

const Bytes lineInside = statusLogTimed("\n<\r\n");
const Bytes opensALine = statusLogTimed("\n<AB");
const Bytes endsALine = statusLogTimed("\r\nAB");
const Bytes okReply = textBytes("\r\n<OK\r\n[ICOM7]");
const Bytes refusal = textBytes("\r\n<ERROR:Invalid Message. Field = 2\r\n[ICOM7]");

Bytes damaged(Bytes frame) {
    frame.back() ^= std::byte{0x01};
    return frame;
}

struct FramingRow {
    const char* name;
    std::vector<Bytes> parts;
    CommandOutcome outcome;
    std::vector<std::string> errors;
};

const std::string refusedText = "Error during command \"SAVECONFIG\": \"Invalid Message. Field = 2\"";

const FramingRow rows[] = {
    {"ALogHoldingAReplyLineThenTheReply", {lineInside, okReply}, CommandOutcome::Answered, {}},
    {"TheReplyThenALogHoldingAReplyLine", {okReply, lineInside}, CommandOutcome::Answered, {}},
    {"ALogOpeningALineBeforeTheRefusal", {opensALine, refusal}, CommandOutcome::Refused, {refusedText}},
    {"TheReplyBetweenALogThatOpensALineAndOneThatEndsIt",
     {opensALine, okReply, endsALine},
     CommandOutcome::Answered,
     {}},
    {"ADamagedLogHoldingAReplyLineThenTheReply", {damaged(lineInside), okReply}, CommandOutcome::Answered, {}},
    {"ABrokenSyncBeforeTheReply", {textBytes("\xAA\x44"), okReply}, CommandOutcome::Answered, {}},
};

// The connector without a transport: the test plays the link.
struct Link {
    InputTest::TemporaryTrace trace;
    InputTest::RecordingOutputManager output;
    KR3NovAtelConfiguration connector{&output, nullptr, {}, nullptr, {.replyWait = 5s, .spacing = 0ms}};
    int markers = 0;

    Link() { openEvents(); }

    // Sends SAVECONFIG and, once it is on its way, delivers the blocks and a marker log after them; the outcome of
    // the command, and whether every log of the blocks had been applied by then.
    std::pair<CommandOutcome, bool> exchange(const std::vector<Bytes>& blocks) {
        auto& manager = *connector.getMessageManager();
        auto sent = std::async(std::launch::async, [this] { return connector.sendCommand("SAVECONFIG", false); });
        EXPECT_TRUE(eventually([&] { return manager.getQueuedCount() == 1; }));
        EXPECT_EQ(manager.getNextMessage(), textBytes("\r\nSAVECONFIG\r\n"));
        const double marker = ++markers;
        for (const auto& block : blocks) manager.onData(block);
        manager.onData(Halvorn::TestPeers::logFrame(HeadingOffsetBody{.headingDegrees = float(marker)}));
        const CommandOutcome outcome = sent.get();
        const bool applied =
            std::abs(connector.getSettings().position.headingOffset - marker * InputTest::degree) < 1e-6;
        return {outcome, applied};
    }
};

Bytes joined(const std::vector<Bytes>& parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

class KR3CommandLinkFramingTest : public testing::TestWithParam<FramingRow> {};

TEST_P(KR3CommandLinkFramingTest, LogsNeverMakeAReplyHoweverTheStreamIsCut) {
    const FramingRow& row = GetParam();
    const Bytes stream = joined(row.parts);
    Link link;
    const auto expect = [&](const std::vector<Bytes>& blocks, const std::string& how) {
        const auto [outcome, applied] = link.exchange(blocks);
        EXPECT_EQ(outcome, row.outcome) << how;
        EXPECT_TRUE(applied) << how;
        EXPECT_EQ(link.connector.takeErrors(), row.errors) << how;
    };
    expect({stream}, "whole");
    std::vector<Bytes> single;
    for (const std::byte b : stream) single.push_back({b});
    expect(single, "byte by byte");
    for (std::size_t cut = 1; cut < stream.size(); ++cut)
        expect({Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)),
                Bytes(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end())},
               "cut at " + std::to_string(cut));
}

INSTANTIATE_TEST_SUITE_P(Rows, KR3CommandLinkFramingTest, testing::ValuesIn(rows),
                         [](const testing::TestParamInfo<FramingRow>& info) { return info.param.name; });

}  // namespace

}  // namespace KR3CommandLinkFramingTestFile
