/*
 * Checks how NovAtelFrameDecoder cuts a byte stream into frames, using synthetic streams and
 * recorded captures. The reference result comes from feeding addByte one byte at a time; addBytes
 * must then give the same frames, statistics and final state for the whole input and for other
 * block divisions. An Outcome carries those three results from the feeding helpers to
 * expectSameOutcome. Scenario rows and capture tables supply inputs with the frames they must
 * yield, while separate tests pin down the dropped-byte count, reset, and the recovery from
 * damaged lengths and noise.
 */
#include "codecs/novatel/NovAtelFrameDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "codecs/novatel/NovAtelTestFrames.h"

namespace NovAtelFrameDecoderTestFile {

using Halvorn::NovAtel::NBFMessage;
using Halvorn::NovAtel::NovAtelFrameDecoder;
using State = NovAtelFrameDecoder::State;
using namespace NovAtelTest;

namespace {

struct Outcome {
    std::vector<Bytes> frames;  // the bytes of each message, in order
    NovAtelFrameDecoder::Statistics statistics;
    State state = State::SeekingSync;
};

Outcome frameByteByByte(const Bytes& input) {
    NovAtelFrameDecoder framer;
    Outcome out;
    for (const std::byte b : input) {
        // The result tests true on the byte that completes a good frame, so at most one message
        // can come out per byte fed.
        if (auto message = framer.addByte(b)) {
            out.frames.push_back(message->getBytes());
        }
    }
    out.statistics = framer.getStatistics();
    out.state = framer.getState();
    return out;
}

// Blocks of the sizes the generator gives (0 means the rest).
Outcome frameInBlocks(const Bytes& input, const std::function<std::size_t()>& nextBlockSize) {
    NovAtelFrameDecoder framer;
    Outcome out;
    std::size_t offset = 0;
    while (offset < input.size()) {
        std::size_t size = nextBlockSize();
        // Clamping to the remaining bytes lets the generators return sizes without knowing where
        // the input ends; with 5 bytes left, a request for 97 feeds 5.
        size = size == 0 ? input.size() - offset : std::min(size, input.size() - offset);
        framer.addBytes(std::span(input).subspan(offset, size),
                        [&](const NBFMessage& message) { out.frames.push_back(message.getBytes()); });
        offset += size;
    }
    out.statistics = framer.getStatistics();
    out.state = framer.getState();
    return out;
}

Outcome frameWhole(const Bytes& input) {
    return frameInBlocks(input, [] { return std::size_t{0}; });
}

void expectSameOutcome(const Outcome& expected, const Outcome& actual, const std::string& how) {
    // These checks are non-fatal, so one wrong division reports its frames, statistics and state
    // together, with the text in how naming the division.
    EXPECT_EQ(actual.frames, expected.frames) << how;
    EXPECT_EQ(actual.statistics, expected.statistics) << how;
    EXPECT_EQ(actual.state, expected.state) << how;
}

// Every way of feeding must give what addByte gives one byte at a time.
Outcome frameEveryWay(const Bytes& input) {
    const Outcome bytewise = frameByteByByte(input);
    expectSameOutcome(bytewise, frameWhole(input), "whole block");
    // Each cut feeds the whole input again, so the work grows with the square of its size. The
    // size test does not change inside the loop: inputs over 2048 bytes skip the single cuts
    // altogether and rely on the whole and random blocks.
    for (std::size_t cut = 1; cut < input.size() && input.size() <= 2048; ++cut) {
        bool first = true;
        expectSameOutcome(bytewise, frameInBlocks(input, [&] { return std::exchange(first, false) ? cut : 0; }),
                          "split at " + std::to_string(cut));
    }
    // The fixed seed makes a failing division repeat on the next run; block sizes range from 1 to
    // 97 bytes.
    std::mt19937 random(7);
    expectSameOutcome(bytewise, frameInBlocks(input, [&] { return std::size_t{1} + random() % 97; }), "random blocks");
    return bytewise;
}

Bytes payloadOf(std::size_t size, int seed) {
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) {
        // Seed 1 gives 0x11, 0x30, 0x4F and so on. Neighbouring bytes differ by 31 modulo 256, so
        // an 0xAA is followed by 0xC9 and never by 0x44: a payload cannot hold a sync sequence
        // that would start a false frame when the search resumes inside it.
        payload[i] = static_cast<std::byte>((i * 31 + static_cast<std::size_t>(seed) * 17) & 0xFF);
    }
    return payload;
}

Bytes frameNumbered(std::uint16_t sequence, std::size_t payloadSize = 40) {
    // The sequence also seeds the payload. Payloads repeat after 256 seeds, but the sequence in
    // the header still tells the frames apart. The default size gives 28 + 40 + 4 = 72 bytes, the
    // figure behind the offsets used in the tests below.
    return makeFrame({.id = 42, .sequence = sequence}, payloadOf(payloadSize, sequence));
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        append(out, part);
    }
    return out;
}

struct Scenario {
    const char* name;
    // Input and expected frames are functions, so the streams are built when the test body calls
    // them and not while the table is initialised.
    std::function<Bytes()> input;
    std::vector<std::function<Bytes()>> expected;  // the frames that must come out, in order
};

const Bytes frameA = frameNumbered(1);
const Bytes frameB = frameNumbered(2);
const Bytes frameC = frameNumbered(3);

// Takes the frame by value, so the shared constant passed in stays intact. One bit changes and the
// CRC is not recomputed; the index must lie inside the frame.
Bytes flipped(Bytes frame, std::size_t index) {
    frame[index] ^= std::byte{0x08};
    return frame;
}

Bytes withHeaderLength(Bytes frame, int headerLength) {
    // Byte 3 follows the three sync bytes and holds the header length. The CRC is left as it was,
    // so the result is no longer a consistent frame.
    frame[3] = static_cast<std::byte>(headerLength);
    return frame;
}

const Scenario scenarios[] = {
    {"Complete", [] { return frameA; }, {[] { return frameA; }}},
    {"BackToBack",
     [] {
         return concat({frameA, frameB, frameC});
     },
     {[] { return frameA; }, [] { return frameB; }, [] { return frameC; }}},
    {"Incomplete", [] { return Bytes(frameA.begin(), frameA.end() - 1); }, {}},
    {"GarbageBefore",
     [] {
         // The noise holds sync bytes out of order: AA is followed by 01, and the last 44 has no
         // AA before it. Neither may leave the decoder part-way into a sync when frameA begins.
         return concat({bytesOf({0x00, 0x12, 0x44, 0xAA, 0x01, 0x44}), frameA});
     },
     {[] { return frameA; }}},
    // The second AA breaks the sync at position 1 and is dropped; 44 12 that follow are no frame start.
    {"FalseSyncDoubleAA",
     [] {
         return concat({bytesOf({0xAA}), frameA, frameB});
     },
     {[] { return frameB; }}},
    // AA 44 then a frame: its AA breaks the sync at position 2 and that frame is lost.
    {"FalseSyncPrefixSwallowsFrame",
     [] {
         return concat({bytesOf({0xAA, 0x44}), frameA, frameB});
     },
     {[] { return frameB; }}},
    {"SyncBreakAtThirdByte",
     [] {
         // Unlike the two cases above, the byte that breaks this sync is not the first byte of a
         // frame, so frameA loses nothing.
         return concat({bytesOf({0xAA, 0x44, 0x13}), frameA});
     },
     {[] { return frameA; }}},
    {"HeaderLengthZero",
     [] {
         return concat({bytesOf({0xAA, 0x44, 0x12, 0x00}), frameA});
     },
     {[] { return frameA; }}},
    {"HeaderLengthTooShortForFields",
     [] {
         // What is left of frameC after its header is refused must pass as noise, without using up
         // any byte of frameA.
         return concat({withHeaderLength(frameC, 19), frameA});
     },
     {[] { return frameA; }}},
    {"MessageLengthZero",
     [] {
         // A frame without payload is not reported, although nothing else about it is damaged on
         // purpose.
         return concat({makeFrame({.id = 5}, Bytes{}), frameA});
     },
     {[] { return frameA; }}},
    {"PayloadBitFlipped",
     [] {
         // Index 40 is payload byte 12, behind the 28-byte header. The length field is untouched,
         // so the claimed end is the true end and frameB is framed from its first byte.
         return concat({flipped(frameA, 40), frameB});
     },
     {[] { return frameB; }}},
    {"CRCBitFlipped",
     [] {
         return concat({flipped(frameA, frameA.size() - 1), frameB});
     },
     {[] { return frameB; }}},
    // A sync sequence inside a damaged frame is not looked for: the search resumes after the claimed end.
    {"FrameInsideDamagedFrameIsLost",
     [] {
         Bytes outer = makeFrame({.id = 7, .goodCRC = false}, frameA);
         return concat({outer, frameB});
     },
     {[] { return frameB; }}},
    // The rest of a frame cut in the middle is taken as the start of the next one, which is lost with it.
    {"FrameCutInTheMiddle",
     [] {
         // The 40 bytes kept from frameA still claim 32 more, which are taken from the front of
         // frameB. The CRC then fails, and the last 40 bytes of frameB hold no complete frame.
         return concat({Bytes(frameA.begin(), frameA.begin() + 40), frameB, frameC});
     },
     {[] { return frameC; }}},
    {"OneBytePayload", [] { return makeFrame({.id = 9}, bytesOf({0x5A})); }, {[] {
         return makeFrame({.id = 9}, bytesOf({0x5A}));
     }}},
    {"LongerHeader",
     [] {
         // The frame is 40 + 3 + 4 = 47 bytes long. A decoder that assumed a 28-byte header would
         // look for the payload and the CRC in the wrong place.
         return makeFrame({.id = 9, .headerLength = 40}, bytesOf({1, 2, 3}));
     },
     {[] {
         return makeFrame({.id = 9, .headerLength = 40}, bytesOf({1, 2, 3}));
     }}},
    {"ASCIIRepliesBetweenFrames",
     [] {
         return concat({frameA, bytesOf("\r\n<OK\r\n[COM1]"), frameB, bytesOf("<ERROR:Invalid\r\n"), frameC});
     },
     {[] { return frameA; }, [] { return frameB; }, [] { return frameC; }}},
    {"ShortHeaderFormatSkipped",
     [] {
         Bytes shortFrame = makeFrame({.id = 508, .headerLength = 12}, payloadOf(60, 4));
         // The third sync byte is changed after the frame is built, so the sync breaks there and
         // the 12-byte header length behind it is never used as one.
         shortFrame[2] = std::byte{0x13};
         return concat({shortFrame, frameA});
     },
     {[] { return frameA; }}},
};

class FramingScenario : public ::testing::TestWithParam<Scenario> {};

TEST_P(FramingScenario, YieldsExactlyTheExpectedFramesHoweverFed) {
    const Scenario& scenario = GetParam();
    const Bytes input = scenario.input();
    const Outcome outcome = frameEveryWay(input);
    std::vector<Bytes> expected;
    for (const auto& frame : scenario.expected) {
        expected.push_back(frame());
    }
    EXPECT_EQ(outcome.frames, expected);
    EXPECT_EQ(outcome.statistics.goodFrames, expected.size());
}

INSTANTIATE_TEST_SUITE_P(Table, FramingScenario, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NovAtelFrameDecoderTest, DroppedBytesAccountForEverythingOutsideGoodFrames) {
    const Bytes noise = bytesOf("<OK\r\n");
    const Bytes input =
        concat({noise, frameA, flipped(frameB, 30), frameC, Bytes(frameA.begin(), frameA.begin() + 10)});
    const Outcome outcome = frameByteByByte(input);
    EXPECT_EQ(outcome.statistics.goodFrames, 2U);
    EXPECT_EQ(outcome.statistics.crcFailures, 1U);
    // 5 bytes of noise and the 72 of the damaged frame make 77. The 10 bytes of the last, partial
    // frame are not counted yet, because they could still become a good frame.
    EXPECT_EQ(outcome.statistics.droppedBytes, noise.size() + frameB.size());
    EXPECT_EQ(outcome.state, State::Header);

    NovAtelFrameDecoder framer;
    framer.addBytes(input, [](const NBFMessage&) {});
    framer.reset();
    EXPECT_EQ(framer.getState(), State::SeekingSync);
    // The reset gives up the partial frame, so its 10 bytes join the count: 77 becomes 87. The
    // earlier count survives the reset.
    EXPECT_EQ(framer.getStatistics().droppedBytes, noise.size() + frameB.size() + 10);
}

TEST(NovAtelFrameDecoderTest, ResetForgetsAPartialFrame) {
    NovAtelFrameDecoder framer;
    std::vector<Bytes> frames;
    const auto collect = [&](const NBFMessage& message) { frames.push_back(message.getBytes()); };
    framer.addBytes(std::span(frameA).first(50), collect);
    // 50 bytes hold the 28-byte header and 22 bytes of payload, enough to have left the Header
    // state. The 22 bytes fed after the reset are then plain noise.
    EXPECT_EQ(framer.getState(), State::Body);
    framer.reset();
    framer.addBytes(std::span(frameA).subspan(50), collect);
    framer.addBytes(frameB, collect);
    EXPECT_EQ(frames, std::vector<Bytes>{frameB});
}

// What a damaged length costs: the bytes up to the claimed end are consumed as one frame, and the first good
// frame that starts after them is found.
TEST(NovAtelFrameDecoderTest, HeaderClaimingMaximumLengthSwallowsUpToItsClaimedEnd) {
    Bytes damaged = makeFrame({.id = 42, .claimedLength = 65535}, Bytes{});
    damaged.resize(28);  // the header alone; the good frames follow at once
    const std::size_t claimedFrameSize = 28 + 65535 + 4;
    Bytes input = damaged;
    std::vector<Bytes> sent;
    for (std::uint16_t i = 0; i < 1000; ++i) {
        sent.push_back(frameNumbered(i));
        append(input, sent.back());
    }
    // With 72-byte frames the claim covers 65567 - 28 = 65539 bytes of good frames: 910 whole ones
    // and 19 bytes of the next. So cut is 910, the first frame found is number 911, and 89 of the
    // 1000 come out.
    const std::size_t frameSize = sent.front().size();
    // The claimed end falls inside frame `cut`; the next one is the first found.
    const std::size_t cut = (claimedFrameSize - damaged.size()) / frameSize;
    // Adding one is right only while the division leaves a remainder. If the claimed end fell
    // exactly between two frames, frame cut itself would be found, so check this when changing the
    // payload size.
    const std::size_t firstFound = cut + 1;

    const Outcome outcome = frameByteByByte(input);
    ASSERT_EQ(outcome.frames.size(), sent.size() - firstFound);
    EXPECT_EQ(outcome.frames.front(), sent[firstFound]);
    EXPECT_EQ(outcome.frames.back(), sent.back());
    EXPECT_EQ(outcome.statistics.crcFailures, 1U);
    // The damaged header and frames 0 to 910 are dropped: 28 + 911 * 72 = 65620 bytes, including
    // the part of frame 910 that lies behind the claimed end.
    EXPECT_EQ(outcome.statistics.droppedBytes, damaged.size() + firstFound * frameSize);
    expectSameOutcome(outcome, frameWhole(input), "whole block");
}

TEST(NovAtelFrameDecoderTest, RecoversFromAnyNoiseWithinOneMaximalFrame) {
    const Bytes capture = readCapture("time.gps");
    const std::size_t expectedFrames = frameByteByByte(capture).frames.size();
    ASSERT_EQ(expectedFrames, 6U);
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        Bytes input(8192);
        for (auto& b : input) {
            // Bias towards the sync bytes, so that false headers of every kind occur.
            const unsigned r = random() % 8;
            b = r == 0   ? std::byte{0xAA}
                : r == 1 ? std::byte{0x44}
                : r == 2 ? std::byte{0x12}
                         : static_cast<std::byte>(random());
        }
        // No claimed frame exceeds 255 + 65535 + 4 bytes; zero bytes never start one.
        input.resize(input.size() + 255 + 65535 + 4, std::byte{0});
        append(input, capture);
        const Outcome outcome = frameByteByByte(input);
        // This must be fatal: with fewer frames, the subtraction below would step before the start
        // of the vector. More frames are allowed, since the noise could form a valid one by
        // chance, so only the last six are compared.
        ASSERT_GE(outcome.frames.size(), expectedFrames);
        EXPECT_TRUE(std::equal(outcome.frames.end() - static_cast<long>(expectedFrames), outcome.frames.end(),
                               frameByteByByte(capture).frames.begin()))
            << "seed " << seed;
        expectSameOutcome(outcome, frameWhole(input), "whole block, seed " + std::to_string(seed));
    }
}

struct CaptureFrame {
    std::uint16_t id;
    std::uint32_t milliseconds;
};

struct Capture {
    const char* file;
    // One week serves all frames of a file, so a capture that runs over a week change would not
    // fit this table.
    std::uint16_t week;
    std::vector<CaptureFrame> frames;
};

std::vector<CaptureFrame> repeated(std::uint16_t id, std::uint32_t firstMs, std::uint32_t stepMs, int count) {
    std::vector<CaptureFrame> frames;
    for (int i = 0; i < count; ++i) {
        // For time.gps the six frames run from 241084000 to 241089000 ms in steps of 1000.
        frames.push_back({id, firstMs + static_cast<std::uint32_t>(i) * stepMs});
    }
    return frames;
}

// Frames are listed in stream order. The rxstatus.gps times are written out because their steps
// differ, 2002 and then 2005 ms, so repeated cannot produce them.
const Capture captures[] = {
    {"time.gps", 2070, repeated(101, 241084000, 1000, 6)},
    {"rxstatus.gps", 2070, {{93, 241106017}, {93, 241108019}, {93, 241110024}}},
    {"bestpos.gps",
     2134,
     {{42, 506710000},
      {99, 506710000},
      {1163, 506712000},
      {1465, 506712000},
      {42, 506712000},
      {99, 506712000},
      {726, 506712000},
      {42, 506714000},
      {99, 506714000},
      {1163, 506716000},
      {1465, 506716000},
      {42, 506716000},
      {99, 506716000},
      {726, 506716000},
      {42, 506718000},
      {99, 506718000}}},
    {"align.gps", 2090, repeated(1335, 408227000, 1000, 12)},
};

class RealCapture : public ::testing::TestWithParam<Capture> {};

TEST_P(RealCapture, EveryFrameIsFoundWithItsIdWeekAndTime) {
    const Capture& capture = GetParam();
    const Bytes input = readCapture(capture.file);
    NovAtelFrameDecoder framer;
    std::vector<NBFMessage> messages;
    for (const std::byte b : input) {
        if (auto message = framer.addByte(b)) {
            messages.push_back(std::move(*message));
        }
    }
    // A fatal check, because the loop indexes capture.frames by the position of each decoded
    // message.
    ASSERT_EQ(messages.size(), capture.frames.size());
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(messages[i].getMessageId(), capture.frames[i].id);
        EXPECT_EQ(messages[i].getWeek(), capture.week);
        EXPECT_EQ(messages[i].getMilliseconds(), capture.frames[i].milliseconds);
        EXPECT_TRUE(messages[i].getTime().valid);
        EXPECT_EQ(messages[i].getTime().week, capture.week);
        // getTime gives seconds of the week where the header holds milliseconds: 241106017 becomes
        // 241106.017.
        EXPECT_DOUBLE_EQ(messages[i].getTime().seconds, capture.frames[i].milliseconds / 1000.0);
    }
    EXPECT_EQ(framer.getStatistics().crcFailures, 0U);
    // Whole, split at every cut and in random blocks: the same frames.
    frameEveryWay(input);
    // Ten more seeds with blocks of up to 300 bytes add divisions that frameEveryWay, limited to
    // 97-byte random blocks, does not reach.
    for (unsigned seed = 1; seed <= 10; ++seed) {
        std::mt19937 random(seed);
        expectSameOutcome(frameByteByByte(input), frameInBlocks(input, [&] { return std::size_t{1} + random() % 300; }),
                          "random blocks, seed " + std::to_string(seed));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, RealCapture, ::testing::ValuesIn(captures), [](const auto& info) {
    std::string name = info.param.file;
    // GoogleTest accepts only letters, digits and underscores in these names, so the extension
    // goes: "time.gps" becomes "time".
    return name.substr(0, name.find('.'));
});

TEST(NovAtelFrameDecoderTest, CapturesConcatenatedKeepEveryFrame) {
    Bytes input;
    std::size_t expected = 0;
    for (const Capture& capture : captures) {
        append(input, readCapture(capture.file));
        expected += capture.frames.size();
    }
    // The total is 6 + 3 + 16 + 12 = 37 frames. It holds only while no capture ends inside a
    // frame, since such a tail would take bytes from the start of the next file.
    const Outcome outcome = frameByteByByte(input);
    EXPECT_EQ(outcome.frames.size(), expected);
    expectSameOutcome(outcome, frameWhole(input), "whole block");
}

}  // namespace

}  // namespace NovAtelFrameDecoderTestFile
