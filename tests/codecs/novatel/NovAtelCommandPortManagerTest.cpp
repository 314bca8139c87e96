/*
 * Feeds byte streams that mix NovAtel binary frames with text replies to a
 * NovAtelCommandPortManager and checks what its two signals emit. Fed connects to both signals and
 * writes their calls into one list, so the order between replies and frames is checked along with
 * their contents. The table scenarios go through feedEveryWay, which cuts the same input into
 * blocks in several ways and expects equal events from each. The single tests after the table
 * cover framing resets, a throwing handler and the outbound queue.
 */
#include "codecs/novatel/NovAtelCommandPortManager.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/novatel/NovAtelTestFrames.h"

namespace NovAtelCommandPortManagerTestFile {

using Halvorn::NovAtel::NBFMessage;
using Halvorn::NovAtel::NovAtelCommandPortManager;
using namespace NovAtelTest;

namespace {

// What came out, in order: "reply <text>" or "frame <sequence>".
using Events = std::vector<std::string>;

struct Fed {
    NovAtelCommandPortManager manager;
    Events events;

    Fed() {
        // Both handlers capture this, so a Fed must stay at the address where it was built;
        // handlers carried over by a copy or move would still write to the old object's events.
        manager.replyReceived.connect([this](const std::string& reply) { events.push_back("reply " + reply); });
        manager.messageReceived.connect(
            [this](const NBFMessage& message) { events.push_back("frame " + std::to_string(message.getSequence())); });
    }
};

Events feedInBlocks(const Bytes& input, const std::function<std::size_t()>& nextBlockSize) {
    Fed fed;
    std::size_t offset = 0;
    while (offset < input.size()) {
        std::size_t size = nextBlockSize();
        // Zero asks for the rest of the input and larger requests are cut to what is left, so
        // offset grows on each pass and subspan stays in range.
        size = size == 0 ? input.size() - offset : std::min(size, input.size() - offset);
        fed.manager.onData(std::span(input).subspan(offset, size));
        offset += size;
    }
    return fed.events;
}

// Whole, byte by byte, cut once at every point and in random blocks: always the same events.
Events feedEveryWay(const Bytes& input) {
    const Events whole = feedInBlocks(input, [] { return std::size_t{0}; });
    EXPECT_EQ(feedInBlocks(input, [] { return std::size_t{1}; }), whole) << "byte by byte";
    for (std::size_t cut = 1; cut < input.size(); ++cut) {
        bool first = true;
        // The first call returns cut and later calls return 0, which gives exactly two blocks: a
        // 14-byte input cut at 5 is fed as 5 and 9 bytes.
        EXPECT_EQ(feedInBlocks(input, [&] { return std::exchange(first, false) ? cut : 0; }), whole)
            << "cut at " << cut;
    }
    std::mt19937 random(11);
    EXPECT_EQ(feedInBlocks(input, [&] { return std::size_t{1} + random() % 37; }), whole) << "random blocks";
    return whole;
}

// A frame whose GPS milliseconds are these four bytes and whose payload holds the text.
Bytes frameHolding(std::uint16_t sequence, std::string_view time, std::string_view payload = "\r\n<OK\r\n") {
    // Packs the text little-endian, so "\n<\r\n" becomes 0x0A0D3C0A, the value that
    // DamagedFrameHoldingAReplyLine writes out by hand. The text needs at least four characters,
    // and the cast to unsigned char stops bytes from 0x80 up from sign-extending over the others.
    std::uint32_t milliseconds = 0;
    for (std::size_t i = 0; i < 4; ++i)
        milliseconds |= static_cast<std::uint32_t>(static_cast<unsigned char>(time[i])) << (8 * i);
    return makeFrame({.id = 93, .milliseconds = milliseconds, .sequence = sequence}, bytesOf(payload));
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) append(out, part);
    return out;
}

// The expected events start at the line feed before the '<' and stop after the next CR LF, so the
// leading CR and the [ICOM7] prompt appear in no reply.
const Bytes ok = bytesOf("\r\n<OK\r\n[ICOM7]");
const Bytes refused = bytesOf("\r\n<ERROR:Invalid Message ID\r\n[ICOM7]");

struct Scenario {
    const char* name;
    Bytes input;
    Events expected;
};

const Scenario scenarios[] = {
    {"ReplyAlone", ok, {"reply \n<OK\r\n"}},
    {"FrameHoldingReplyLines", frameHolding(1, "\n<\r\n"), {"frame 1"}},
    {"ReplyAndFramesInStreamOrder",
     concat({frameHolding(1, "\n<AB"), ok, frameHolding(2, "\r\nAB"), refused, frameHolding(3, "\n<\r\n")}),
     {"frame 1", "reply \n<OK\r\n", "frame 2", "reply \n<ERROR:Invalid Message ID\r\n", "frame 3"}},
    // A frame that fails its CRC is dropped whole: its reply-like bytes make nothing.
    {"DamagedFrameHoldingAReplyLine",
     concat({makeFrame({.id = 93, .milliseconds = 0x0A0D3C0A, .sequence = 4, .goodCRC = false}, bytesOf("\n<OK\r\n")),
             ok}),
     {"reply \n<OK\r\n"}},
    {"HeaderLengthTooShort", concat({bytesOf({0xAA, 0x44, 0x12, 0x05}), ok}), {"reply \n<OK\r\n"}},
    // A sync broken within its three bytes was no frame: the text that broke it is still a reply.
    {"SyncBrokenByTheReply", concat({bytesOf({0xAA, 0x44}), bytesOf("\n<OK\r\n")}), {"reply \n<OK\r\n"}},
    {"SyncBrokenThenFrame",
     concat({bytesOf({0xAA, 0x41}), ok, frameHolding(5, "\n<\r\n")}),
     {"reply \n<OK\r\n", "frame 5"}},
};

class CommandPortScenario : public testing::TestWithParam<Scenario> {};

TEST_P(CommandPortScenario, YieldsTheRepliesAndFramesInOrderHoweverFed) {
    EXPECT_EQ(feedEveryWay(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandPortScenario, testing::ValuesIn(scenarios),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NovAtelCommandPortManagerTest, ResetFramingForgetsAFrameAndAReplyBegunOnTheOldLink) {
    Fed fed;
    const Bytes frame = frameHolding(1, "ABCD", "payload text");
    // Twenty bytes end inside the 28-byte header, so the first reset hits a frame whose payload
    // has not begun.
    fed.manager.onData(std::span(frame).first(20));
    fed.manager.resetFraming();
    fed.manager.onData(bytesOf("\r\n<OK"));
    fed.manager.resetFraming();
    // Without the resets, these bytes would end the frame or the reply of the old link.
    fed.manager.onData(concat({Bytes(frame.begin() + 20, frame.end()), bytesOf("\r\n"), frameHolding(2, "ABCD"), ok}));
    EXPECT_EQ(fed.events, (Events{"frame 2", "reply \n<OK\r\n"}));
}

TEST(NovAtelCommandPortManagerTest, AHandlerExceptionLeavesOnDataAndTheNextBlockIsFramedFromItsStart) {
    Fed fed;
    fed.manager.messageReceived.connect([](const NBFMessage& message) {
        if (message.getSequence() == 1) throw std::runtime_error("handler failed");
    });
    // Fed's own handler was connected first, so frame 1 is recorded before the second handler
    // throws. The reply behind it in this block is lost, which is why the expected events hold one
    // reply and not two.
    EXPECT_THROW(fed.manager.onData(concat({frameHolding(1, "ABCD"), ok})), std::runtime_error);
    fed.manager.onData(concat({ok, frameHolding(2, "ABCD")}));
    EXPECT_EQ(fed.events, (Events{"frame 1", "reply \n<OK\r\n", "frame 2"}));
}

TEST(NovAtelCommandPortManagerTest, CommandsLeaveAsQueued) {
    NovAtelCommandPortManager manager;
    manager.send("\r\nLOG VERSIONB\r\n");
    EXPECT_EQ(manager.getNextMessage(), bytesOf("\r\nLOG VERSIONB\r\n"));
    EXPECT_TRUE(manager.getNextMessage().empty());
}

}  // namespace

}  // namespace NovAtelCommandPortManagerTestFile
