/*
 * Feeds byte blocks to RTCMMessageManager and checks what its messageReceived signal hands to a
 * connected handler. Input comes from a recorded stream or from RTCMTestEncoder, passes through
 * onData, and reaches the handler while that call is still running, so the lambdas can record into
 * local variables that are checked afterwards. Each test connects its handler before the first
 * bytes go in.
 */
#include "codecs/rtcm/RTCMMessageManager.h"

#include "RTCMTestEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace RTCMMessageManagerTestFile {

using namespace Halvorn::RTCM;
using Halvorn::RTCM::Testing::readFile;
using Halvorn::RTCM::Testing::RTCMTestEncoder;

namespace {

// The span borrows the vector's storage, so the vector must outlive it and must not grow while the
// span is in use.
std::span<const std::byte> asBytes(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const std::byte*>(bytes.data()), bytes.size()};
}

}  // namespace

TEST(RTCMMessageManagerTest, RealStreamInAnyBlockSizes) {
    const auto stream = readFile(std::string(TRELMAR_TEST_DATA_DIR) + "/rtcm2/testglo.rtcm2");
    const auto bytes = asBytes(stream);
    // Filled by the first feeding ("whole"); the other two must then give the same messages byte
    // for byte.
    std::vector<std::vector<std::uint8_t>> reference;
    for (const std::string feeding : {"whole", "byte by byte", "random blocks"}) {
        RTCMMessageManager manager;
        // The manager hands over the framer's own message: the copies kept here must stay intact.
        std::vector<RTCMMessage> kept;
        std::vector<std::size_t> endsAt;  // exact when fed byte by byte
        std::map<int, int> perType;
        std::size_t fed = 0;
        std::size_t firstAt = 0;
        manager.messageReceived.connect([&](const RTCMMessage& message) {
            if (kept.empty()) {
                firstAt = fed;
            }
            kept.push_back(message);
            endsAt.push_back(fed);
            ++perType[message.getType()];
        });
        // The fixed seed gives the same block sizes on each run, so a failure can be repeated.
        std::mt19937 random(7);
        for (std::size_t offset = 0; offset < bytes.size();) {
            std::size_t block = bytes.size() - offset;
            if (feeding == "byte by byte") {
                block = 1;
            } else if (feeding == "random blocks") {
                block = std::min<std::size_t>(block, 1 + random() % 300);
            }
            // Set before onData because the handler reads it during the call. With one-byte blocks
            // it is the offset just past the byte that completed the message.
            fed = offset + block;
            manager.onData(bytes.subspan(offset, block));
            offset += block;
        }
        std::vector<std::vector<std::uint8_t>> received;
        for (std::size_t i = 0; i < kept.size(); ++i) {
            const auto raw = kept[i].getRawBytes();
            received.emplace_back(raw.begin(), raw.end());
            if (feeding == "byte by byte") {
                // Guards the unsigned subtraction below: a raw size above the end offset would
                // wrap round and give an iterator outside the stream.
                ASSERT_GE(endsAt[i], raw.size());
                EXPECT_TRUE(std::equal(raw.begin(), raw.end(),
                                       stream.begin() + static_cast<std::ptrdiff_t>(endsAt[i] - raw.size())))
                    << "message " << i;
            }
        }
        EXPECT_EQ(received.size(), 1728U) << feeding;
        // The counts per type add up to the total above: 186 + 18 + 744 + 744 + 36 = 1728.
        EXPECT_EQ(perType, (std::map<int, int>{{1, 186}, {3, 18}, {18, 744}, {19, 744}, {22, 36}})) << feeding;
        if (feeding == "byte by byte") {
            EXPECT_GT(firstAt, 2751U);  // nothing is found inside the ASCII replies
        }
        if (reference.empty()) {
            reference = received;
        } else {
            EXPECT_EQ(received, reference) << feeding;
        }
    }
}

TEST(RTCMMessageManagerTest, HandlerExceptionLeavesOnDataAndDropsTheRestOfTheBlock) {
    RTCMTestEncoder encoder;
    encoder.addFrame(18, 1, 1, 0, {1, 2});
    encoder.addFrame(19, 1, 1, 1, {3, 4});
    RTCMMessageManager manager;
    std::vector<int> types;
    manager.messageReceived.connect([&](const RTCMMessage& message) {
        types.push_back(message.getType());
        if (message.getType() == 18) {
            throw std::runtime_error("handler failed");
        }
    });
    // Both frames are in this one block, but the throw on type 18 ends the call before type 19 is
    // delivered. The later check for exactly 20 and 21 also shows that 19 does not turn up in the
    // next call.
    EXPECT_THROW(manager.onData(asBytes(encoder.bytes())), std::runtime_error);
    EXPECT_EQ(types, std::vector<int>{18});

    // Both frames of one block are handled, in order.
    types.clear();
    RTCMTestEncoder next;
    next.addFrame(20, 1, 1, 0, {1});
    next.addFrame(21, 1, 1, 0, {2});
    manager.onData(asBytes(next.bytes()));
    EXPECT_EQ(types, (std::vector<int>{20, 21}));
}

TEST(RTCMMessageManagerTest, ResetFramingForgetsAPartialFrame) {
    RTCMTestEncoder encoder;
    encoder.addFrame(18, 1, 1, 0, {1, 2});
    const auto& stream = encoder.bytes();
    RTCMMessageManager manager;
    int count = 0;
    manager.messageReceived.connect([&](const RTCMMessage&) { ++count; });
    // Four words of five bytes make a 20-byte frame, so 12 bytes end two bytes into the third
    // word. After the reset the remaining 8 bytes must not complete it.
    manager.onData(asBytes(stream).first(12));
    manager.resetFraming();
    manager.onData(asBytes(stream).subspan(12));
    EXPECT_EQ(count, 0);
    EXPECT_GE(manager.getDroppedByteCount(), 12U);
    // The same frame sent whole is found, so neither the reset nor the stray tail blocks later
    // framing.
    manager.onData(asBytes(stream));
    EXPECT_EQ(count, 1);
}

}  // namespace RTCMMessageManagerTestFile
