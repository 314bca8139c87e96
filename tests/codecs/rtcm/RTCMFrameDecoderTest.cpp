#include "codecs/rtcm/RTCMFrameDecoder.h"

#include "RTCMReferenceFramer.h"
#include "RTCMTestEncoder.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace RTCMFrameDecoderTestFile {

using namespace Halvorn::RTCM;
using Halvorn::RTCM::Testing::readFile;
using Halvorn::RTCM::Testing::RTCMReferenceFramer;
using Halvorn::RTCM::Testing::RTCMTestEncoder;

namespace {

struct Emitted {
    std::size_t atByte;  // index of the byte that completed the message
    RTCMMessage message;
};

template <typename Framer>
std::vector<Emitted> feed(Framer& framer, const std::vector<std::uint8_t>& bytes) {
    std::vector<Emitted> out;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (auto message = framer.addByte(bytes[i])) {
            out.push_back({i, std::move(*message)});
        }
    }
    return out;
}

std::vector<Emitted> feed(const std::vector<std::uint8_t>& bytes) {
    RTCMFrameDecoder decoder;
    return feed(decoder, bytes);
}

std::vector<std::uint32_t> dataWords(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint32_t> data;
    std::mt19937 random(seed);
    for (std::size_t i = 0; i < count; ++i) {
        data.push_back(random() & 0xFFFFFF);
    }
    return data;
}

std::vector<std::int32_t> asWords(std::span<const std::int32_t> words) { return {words.begin(), words.end()}; }

std::vector<std::uint8_t> asBytes(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

std::vector<std::int32_t> signedWords(const std::vector<std::uint32_t>& data) { return {data.begin(), data.end()}; }

}  // namespace

TEST(RTCMFrameDecoderTest, RealStreamFindsEveryMessage) {
    const auto stream = readFile(std::string(TRELMAR_TEST_DATA_DIR) + "/rtcm2/testglo.rtcm2");
    ASSERT_EQ(stream.size(), 153397U);
    const auto emitted = feed(stream);
    std::map<int, int> perType;
    for (const Emitted& e : emitted) {
        ++perType[e.message.getType()];
        EXPECT_EQ(e.message.getStationId(), 0);
        EXPECT_EQ(e.message.getWords().size(), e.message.getLength() + 2U);
        EXPECT_EQ(e.message.getRawBytes().size(), 5U * (e.message.getLength() + 2U));
    }
    EXPECT_EQ(emitted.size(), 1728U);
    EXPECT_EQ(perType, (std::map<int, int>{{1, 186}, {3, 18}, {18, 744}, {19, 744}, {22, 36}}));

    // The first message begins right after the reply "[USB1]", whose ']' leaves no parity to carry over.
    ASSERT_FALSE(emitted.empty());
    const Emitted& first = emitted.front();
    EXPECT_GE(first.atByte, 2751U);
    const std::size_t start = first.atByte + 1 - first.message.getRawBytes().size();
    ASSERT_GE(start, 6U);
    EXPECT_EQ(std::string(stream.begin() + static_cast<std::ptrdiff_t>(start) - 6,
                          stream.begin() + static_cast<std::ptrdiff_t>(start)),
              "[USB1]");
    EXPECT_TRUE(std::equal(first.message.getRawBytes().begin(), first.message.getRawBytes().end(),
                           stream.begin() + static_cast<std::ptrdiff_t>(start)));
}

TEST(RTCMFrameDecoderTest, SyntheticStreams) {
    struct Case {
        std::string name;
        std::vector<std::uint8_t> stream;
        std::vector<std::size_t> completedAt;  // byte index that completes each message
        std::vector<std::uint16_t> lengths;
    };
    std::vector<Case> cases;
    {
        RTCMTestEncoder encoder;
        encoder.addFrame(18, 5, 100, 1, dataWords(3, 1));
        encoder.addFrame(19, 5, 101, 2, dataWords(4, 2));
        cases.push_back({"back to back from the first byte", encoder.bytes(), {24, 54}, {3, 4}});
    }
    {
        RTCMTestEncoder encoder;
        encoder.addBytes({0x40, 0x41, 0x7F});
        encoder.addFrame(1, 7, 10, 0, dataWords(2, 3));
        cases.push_back({"noise before the frame", encoder.bytes(), {22}, {2}});
    }
    {
        RTCMTestEncoder encoder(false, true);  // the word before ended with D30 = 1: data arrive complemented
        encoder.addFrame(3, 9, 11, 4, dataWords(4, 4));
        encoder.addFrame(3, 9, 12, 5, dataWords(1, 5));
        cases.push_back({"complemented preamble", encoder.bytes(), {29, 44}, {4, 1}});
    }
    {
        RTCMTestEncoder encoder(true, false);  // D29* = 1 before the first word
        encoder.addFrame(22, 1, 1, 1, dataWords(2, 6));
        cases.push_back({"first word parity needs D29* = 1", encoder.bytes(), {19}, {2}});
    }
    {
        RTCMTestEncoder encoder;
        encoder.addFrame(6, 0, 0, 0, {});
        encoder.addFrame(7, 0, 0, 0, dataWords(31, 7));
        cases.push_back({"lengths 0 and 31", encoder.bytes(), {9, 174}, {0, 31}});
    }
    {
        RTCMTestEncoder encoder;
        encoder.addFrame(18, 5, 100, 1, dataWords(3, 8));
        auto bytes = encoder.bytes();
        bytes[12] = 0x0D;  // a byte outside 0x40..0x7F inside the first frame
        RTCMTestEncoder next;
        next.addFrame(19, 5, 101, 1, dataWords(3, 9));
        bytes.insert(bytes.end(), next.bytes().begin(), next.bytes().end());
        cases.push_back({"bad byte discards the frame", bytes, {49}, {3}});
    }
    {
        RTCMTestEncoder encoder;
        encoder.addFrame(18, 5, 100, 1, dataWords(3, 10));
        encoder.addFrame(19, 5, 101, 1, dataWords(3, 11));
        auto bytes = encoder.bytes();
        bytes[17] ^= 0x04;  // one flipped bit in the third word of the first frame
        cases.push_back({"flipped bit loses only its frame", bytes, {49}, {3}});
    }
    {
        RTCMTestEncoder encoder;
        encoder.addFrame(18, 5, 100, 1, dataWords(2, 12));
        auto bytes = encoder.bytes();
        bytes.push_back('\r');
        bytes.push_back('\n');
        RTCMTestEncoder next;
        next.addFrame(19, 5, 100, 1, dataWords(2, 13));
        bytes.insert(bytes.end(), next.bytes().begin(), next.bytes().end());
        cases.push_back({"line ends between frames", bytes, {19, 41}, {2, 2}});
    }

    for (const Case& c : cases) {
        const auto emitted = feed(c.stream);
        ASSERT_EQ(emitted.size(), c.completedAt.size()) << c.name;
        for (std::size_t i = 0; i < emitted.size(); ++i) {
            EXPECT_EQ(emitted[i].atByte, c.completedAt[i]) << c.name << " message " << i;
            EXPECT_EQ(emitted[i].message.getLength(), c.lengths[i]) << c.name << " message " << i;
        }
    }
}

TEST(RTCMFrameDecoderTest, RestoresComplementedDataAndHeader) {
    RTCMTestEncoder encoder(false, true);
    const auto data = dataWords(5, 20);
    encoder.addFrame(31, 1000, 8000, 7, data, 6);
    const auto emitted = feed(encoder.bytes());
    ASSERT_EQ(emitted.size(), 1U);
    const RTCMMessage& message = emitted[0].message;
    EXPECT_EQ(message.getType(), 31);
    EXPECT_EQ(message.getStationId(), 1000);
    EXPECT_DOUBLE_EQ(message.getModifiedZCount(), 8000 * 0.6);
    EXPECT_EQ(message.getSequence(), 7);
    EXPECT_EQ(message.getHealth(), 6);
    EXPECT_EQ(asWords(message.getDataWords()), signedWords(data));
    EXPECT_EQ(asBytes(message.getRawBytes()), encoder.bytes());
}

// Random mixtures of frames, noise, damaged words and foreign bytes: the framer must emit exactly what
// the literal rules emit, at the same bytes, whether it takes them one by one or in blocks of any size.
TEST(RTCMFrameDecoderTest, MatchesTheLiteralRulesOnDamagedStreams) {
    std::mt19937 random(12345);
    for (int round = 0; round < 200; ++round) {
        RTCMTestEncoder encoder(random() & 1, random() & 1);
        for (int part = 0; part < 12; ++part) {
            switch (random() % 4) {
                case 0:
                case 1:
                    encoder.addFrame(random() % 64, random() % 1024, random() % 8192, random() % 8,
                                     dataWords(random() % 8, static_cast<std::uint32_t>(random())));
                    break;
                case 2: {
                    // Mostly short gaps, sometimes long runs of noise that the search takes eight bytes at a time.
                    std::vector<std::uint8_t> noise(random() % 4 == 0 ? random() % 600 : random() % 12);
                    for (auto& b : noise) {
                        b = static_cast<std::uint8_t>(0x40 | (random() & 0x3F));
                    }
                    encoder.addBytes(noise);
                    break;
                }
                default:
                    encoder.addBytes({static_cast<std::uint8_t>(random() % 2 ? '\n' : 0x66)});
                    break;
            }
        }
        auto bytes = encoder.bytes();
        for (int flips = static_cast<int>(random() % 3); flips > 0 && !bytes.empty(); --flips) {
            bytes[random() % bytes.size()] ^= static_cast<std::uint8_t>(1U << (random() % 6));
        }
        RTCMFrameDecoder decoder;
        RTCMReferenceFramer reference;
        const auto ours = feed(decoder, bytes);
        const auto literal = feed(reference, bytes);
        ASSERT_EQ(ours.size(), literal.size()) << "round " << round;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            // Every message carries its own two header words: no frame is ever cut from the wrong bytes.
            EXPECT_EQ(ours[i].message.getWords().size(), ours[i].message.getLength() + 2U) << "round " << round;
            EXPECT_EQ(ours[i].atByte, literal[i].atByte) << "round " << round;
            EXPECT_EQ(asBytes(ours[i].message.getRawBytes()), asBytes(literal[i].message.getRawBytes()))
                << "round " << round;
            EXPECT_EQ(asWords(ours[i].message.getWords()), asWords(literal[i].message.getWords())) << "round " << round;
        }

        // The block path takes its own shortcuts (eight bytes at a time, words checked ahead); after every block
        // it holds and drops the same bytes as a framer fed byte by byte.
        RTCMFrameDecoder blocks;
        RTCMFrameDecoder lockstep;
        std::vector<std::vector<std::uint8_t>> fromBlocks;
        for (std::size_t offset = 0; offset < bytes.size();) {
            const std::size_t length = std::min<std::size_t>(bytes.size() - offset, 1 + random() % 64);
            blocks.addBytes(std::span<const std::uint8_t>(bytes).subspan(offset, length),
                            [&](const RTCMMessage& message) { fromBlocks.push_back(asBytes(message.getRawBytes())); });
            for (std::size_t i = offset; i < offset + length; ++i) {
                lockstep.addByte(bytes[i]);
            }
            offset += length;
            ASSERT_EQ(blocks.getDroppedByteCount(), lockstep.getDroppedByteCount())
                << "round " << round << ", block ending at byte " << offset;
        }
        std::vector<std::vector<std::uint8_t>> expected;
        for (const Emitted& e : literal) {
            expected.push_back(asBytes(e.message.getRawBytes()));
        }
        EXPECT_EQ(fromBlocks, expected) << "round " << round;
        EXPECT_EQ(blocks.getDroppedByteCount(), decoder.getDroppedByteCount()) << "round " << round;
    }
}

// A parity failure in the last word of a frame leaves a window of 14 bytes. Taking a preamble found deep in
// such a window as the start of a frame checks the words at the wrong bytes: here the original rule emits a
// one-word "message" with an all-zero header instead of the next frame. The search passes over preambles
// until the window is down to one word, and finds the next frame.
TEST(RTCMFrameDecoderTest, PreambleDeepInALongWindowStartsNoFrame) {
    // Six frames (ending at bytes 14, 29, 44, 59, 69, 79); byte 14, the last of the first frame, has a bit flipped.
    const std::vector<std::uint8_t> stream{
        0x59, 0x42, 0x77, 0x71, 0x7C, 0x6B, 0x7B, 0x7B, 0x7B, 0x69, 0x72, 0x64, 0x63, 0x64, 0x5B, 0x66,
        0x51, 0x44, 0x43, 0x42, 0x48, 0x49, 0x40, 0x44, 0x73, 0x54, 0x72, 0x45, 0x6A, 0x57, 0x66, 0x49,
        0x72, 0x7E, 0x68, 0x55, 0x78, 0x75, 0x7B, 0x7F, 0x65, 0x53, 0x71, 0x78, 0x45, 0x66, 0x61, 0x5A,
        0x49, 0x5E, 0x68, 0x60, 0x4C, 0x44, 0x6F, 0x4C, 0x56, 0x5D, 0x57, 0x68, 0x59, 0x72, 0x46, 0x6E,
        0x74, 0x56, 0x67, 0x72, 0x7F, 0x40, 0x66, 0x6D, 0x4C, 0x4D, 0x75, 0x67, 0x77, 0x7A, 0x7F, 0x6C};

    RTCMReferenceFramer original(false);
    const auto before = feed(original, stream);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before[0].atByte, 28U);
    EXPECT_EQ(before[0].message.getWords().size(), 1U);
    EXPECT_EQ(before[0].message.getType(), 0);

    const auto emitted = feed(stream);
    std::vector<std::size_t> at;
    std::vector<int> types;
    for (const Emitted& e : emitted) {
        at.push_back(e.atByte);
        types.push_back(e.message.getType());
    }
    EXPECT_EQ(at, (std::vector<std::size_t>{29, 44, 59, 69, 79}));
    EXPECT_EQ(types, (std::vector<int>{8, 17, 5, 50, 52}));
}

}  // namespace RTCMFrameDecoderTestFile
