/*
 * Drives NovAtelMessageManager with blocks of frames and records what reaches the handlers
 * connected to messageReceived. The tests fix the order of framing and delivery, what remains
 * after a handler throws, and the need to call resetFraming between two links. The last one
 * follows a command through the outbound queue, which works apart from the framing.
 */
#include "codecs/novatel/NovAtelMessageManager.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "codecs/novatel/NovAtelTestFrames.h"

namespace NovAtelMessageManagerTestFile {

using Halvorn::NovAtel::NBFMessage;
using Halvorn::NovAtel::NovAtelMessageManager;
using namespace NovAtelTest;

namespace {

Bytes frameWithSequence(std::uint16_t sequence) {
    return makeFrame({.id = 42, .sequence = sequence}, Bytes(20, std::byte{0x5A}));
}

TEST(NovAtelMessageManagerTest, EachMessageReachesEveryHandlerBeforeTheNextIsFramed) {
    NovAtelMessageManager manager;
    std::vector<std::string> calls;
    manager.messageReceived.connect([&](const NBFMessage& message) {
        // The good-frame count is read during the call. It would be 2 for both messages if the
        // block were framed completely before anything was delivered; 1 and then 2 shows that
        // delivery happens in between.
        calls.push_back("first " + std::to_string(message.getSequence()) + " after " +
                        std::to_string(manager.getStatistics().goodFrames));
    });
    manager.messageReceived.connect(
        [&](const NBFMessage& message) { calls.push_back("second " + std::to_string(message.getSequence())); });
    Bytes block = frameWithSequence(1);
    append(block, bytesOf("<OK\r\n"));
    append(block, frameWithSequence(2));
    manager.onData(block);
    const std::vector<std::string> expected{"first 1 after 1", "second 1", "first 2 after 2", "second 2"};
    EXPECT_EQ(calls, expected);
}

TEST(NovAtelMessageManagerTest, HandlerExceptionLeavesOnDataAndDropsTheRestOfTheBlock) {
    NovAtelMessageManager manager;
    std::vector<std::uint16_t> seen;
    manager.messageReceived.connect([&](const NBFMessage& message) {
        seen.push_back(message.getSequence());
        if (message.getSequence() == 2) {
            throw std::runtime_error("handler failed");
        }
    });
    Bytes block;
    for (std::uint16_t sequence = 1; sequence <= 3; ++sequence) {
        append(block, frameWithSequence(sequence));
    }
    // The exception passes through onData to its caller, so frame 3 of this block is never
    // delivered, and it does not turn up with the next block either.
    EXPECT_THROW(manager.onData(block), std::runtime_error);
    EXPECT_EQ(seen, (std::vector<std::uint16_t>{1, 2}));
    // The framer is seeking the next frame: the following block is framed from its first byte.
    manager.onData(frameWithSequence(4));
    EXPECT_EQ(seen, (std::vector<std::uint16_t>{1, 2, 4}));
}

TEST(NovAtelMessageManagerTest, ResetFramingDropsAFrameBegunOnTheOldLink) {
    NovAtelMessageManager manager;
    std::vector<std::uint16_t> seen;
    manager.messageReceived.connect([&](const NBFMessage& message) { seen.push_back(message.getSequence()); });
    const Bytes first = frameWithSequence(1);
    // Of the 52 bytes in the frame, 30 are fed: the 28-byte header and 2 bytes of payload.
    manager.onData(std::span(first).first(30));
    manager.resetFraming();
    // Without the reset, these bytes would complete frame 1 from the halves of two links.
    Bytes next(first.begin() + 30, first.end());
    append(next, frameWithSequence(2));
    manager.onData(next);
    EXPECT_EQ(seen, std::vector<std::uint16_t>{2});
}

TEST(NovAtelMessageManagerTest, OutboundCommandsLeaveAsBytes) {
    NovAtelMessageManager manager;
    manager.send("LOG VERSIONB ONCE\r\n");
    // The count is in commands, not bytes, and must be read before getNextMessage takes the
    // command out.
    EXPECT_EQ(manager.getQueuedCount(), 1U);
    EXPECT_EQ(manager.getNextMessage(), bytesOf("LOG VERSIONB ONCE\r\n"));
    EXPECT_TRUE(manager.getNextMessage().empty());
}

}  // namespace

}  // namespace NovAtelMessageManagerTestFile
