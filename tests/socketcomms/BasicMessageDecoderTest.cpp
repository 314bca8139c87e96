/*
 * Feeds a message decoder one character at a time and checks which complete messages come out,
 * each with its start sequence and terminator included. Two tables carry most of the cases: one
 * for framing with various sequences, one for messages longer than the cap, which are dropped and
 * counted. Each case builds its own decoder, so no state crosses from one to another. Two single
 * tests cover a refused terminator and a reset in the middle of a message.
 */
#include "socketcomms/BasicMessageDecoder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "socketcomms/StringMessageManager.h"

namespace BasicMessageDecoderTestFile {

using namespace Halvorn::SocketComms;

namespace {

// A message comes out with the character that completes it. What is unfinished at the end of the
// text stays in the decoder, so a second call on the same decoder carries on from there.
std::vector<std::string> decodeAll(BasicMessageDecoder& decoder, std::string_view text) {
    std::vector<std::string> messages;
    for (char c : text) {
        if (auto message = decoder.feed(c)) {
            messages.push_back(*message);
        }
    }
    return messages;
}

struct FramingCase {
    const char* label;
    std::string start;
    std::string terminator;
    std::string input;
    std::vector<std::string> expected;
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.label; }

class FramingTest : public testing::TestWithParam<FramingCase> {};

TEST_P(FramingTest, YieldsExpectedMessages) {
    const FramingCase& param = GetParam();
    BasicMessageDecoder decoder;
    decoder.setStartSequence(param.start);
    decoder.setTerminatorSequence(param.terminator);
    EXPECT_EQ(decodeAll(decoder, param.input), param.expected);
}

using S = std::string;
// A broken match falls back to the longest part that can still become one. With start "<<!" and
// input "<<<!X\r\n", the third '<' breaks the match, but the last two '<' are again a valid
// beginning, so '!' completes the start. In "$A\r\r\n" the second carriage return begins the
// terminator anew, and both stay in the message. The explicit length in S keeps zero bytes that a
// plain literal would cut off.
INSTANTIATE_TEST_SUITE_P(
    Table, FramingTest,
    testing::Values(
        FramingCase{"GarbageBeforeStartDropped", "$", "\r\n", "xx$AB\r\n", {"$AB\r\n"}},
        FramingCase{"IncompleteGivesNothing", "$", "\r\n", "$AB\r", {}},
        FramingCase{"BrokenTerminatorRetried", "$", "\r\n", "$A\r\r\n", {"$A\r\r\n"}},
        FramingCase{"LoneCarriageReturnInBody", "$", "\r\n", "$A\rB\r\n", {"$A\rB\r\n"}},
        FramingCase{"StartInsideBodyIsOrdinary", "$", "\r\n", "$A$B\r\n", {"$A$B\r\n"}},
        FramingCase{"BackToBackWithGarbageBetween", "$", "\r\n", "$A\r\nxx$B\r\n", {"$A\r\n", "$B\r\n"}},
        FramingCase{"NovAtelReply", "\n<", "\r\n", "\n<OK\r\n", {"\n<OK\r\n"}},
        FramingCase{"ExtraLineFeedBeforeReply", "\n<", "\r\n", "\n\n<OK\r\n", {"\n<OK\r\n"}},
        FramingCase{"BrokenStartThenReply", "\n<", "\r\n", "\n\r\n<OK\r\n", {"\n<OK\r\n"}},
        FramingCase{"PromptBeforeReply", "\n<", "\r\n", "[COM1]\r\n<OK\r\n", {"\n<OK\r\n"}},
        FramingCase{"LongerStartFallsBackToLongestPrefix", "<<!", "\r\n", "<<<!X\r\n", {"<<!X\r\n"}},
        FramingCase{"EmptyStartCollectsEverything", "", "\r\n", "a\r\nb\r\n\r\n", {"a\r\n", "b\r\n", "\r\n"}},
        FramingCase{"SingleByteTerminator", "{", "\x1e", "x{}\x1e{\"a\":1}\x1e", {"{}\x1e", "{\"a\":1}\x1e"}},
        FramingCase{"NulBytesInBody", "$", "\r\n", S("$\0\0\r\n", 5), {S("$\0\0\r\n", 5)}}),
    [](const testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.label); });

TEST(BasicMessageDecoderTest, EmptyTerminatorRefused) {
    BasicMessageDecoder decoder;
    try {
        decoder.setTerminatorSequence("");
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "BasicMessageDecoder::setTerminatorSequence cannot be empty string");
    }
    // The old terminator still frames.
    EXPECT_EQ(decodeAll(decoder, "$A\r\n"), std::vector<std::string>{"$A\r\n"});
}

struct OversizeCase {
    const char* label;
    std::string start;
    // Counts the start and the terminator too: "$ABCD\r\n" has 7 characters and passes at 7 but
    // not at 6.
    std::size_t cap;
    std::string input;
    std::vector<std::string> expected;
    // Counts messages, not characters: a run of 100 excess characters still gives 1.
    std::size_t dropped;
};

void PrintTo(const OversizeCase& c, std::ostream* os) { *os << c.label; }

class OversizeTest : public testing::TestWithParam<OversizeCase> {};

TEST_P(OversizeTest, DropsAndResynchronises) {
    const OversizeCase& param = GetParam();
    BasicMessageDecoder decoder(param.cap);
    // The terminator is left at its default, "\r\n", which the inputs are built on.
    decoder.setStartSequence(param.start);
    EXPECT_EQ(decodeAll(decoder, param.input), param.expected);
    EXPECT_EQ(decoder.getDroppedCount(), param.dropped);
}

// With a start sequence the search resumes at the overflowing character itself: at cap 4, "$ABC"
// is full, and the second '$' opens "$D\r\n". With an empty start the decoder skips to the next
// terminator instead. At cap 3, "aaa\r\nb\r\n" overflows on the carriage return, which must still
// count towards the terminator, or "b\r\n" would be lost as well.
INSTANTIATE_TEST_SUITE_P(
    Table, OversizeTest,
    testing::Values(OversizeCase{"ExactlyAtCapPasses", "$", 7, "$ABCD\r\n", {"$ABCD\r\n"}, 0},
                    OversizeCase{"OneOverCapDropped", "$", 6, "$ABCD\r\n$OK\r\n", {"$OK\r\n"}, 1},
                    OversizeCase{
                        "NeverTerminatedThenGood", "$", 8, "$" + std::string(100, 'x') + "$OK\r\n", {"$OK\r\n"}, 1},
                    OversizeCase{"OverflowingCharacterStartsNext", "$", 4, "$ABC$D\r\n", {"$D\r\n"}, 1},
                    OversizeCase{"EmptyStartSkipsToEndOfMessage", "", 4, "aaaaaaaaaa\r\nb\r\n", {"b\r\n"}, 1},
                    OversizeCase{"EmptyStartOverflowInTerminator", "", 3, "aaa\r\nb\r\n", {"b\r\n"}, 1}),
    [](const testing::TestParamInfo<OversizeCase>& info) { return std::string(info.param.label); });

TEST(BasicMessageDecoderTest, ResetForgetsPartialMessage) {
    BasicMessageDecoder decoder;
    EXPECT_TRUE(decodeAll(decoder, "$AB\r").empty());
    // Without this, the line feed that follows would complete "$AB\r\n". After it, everything up
    // to the next '$' is garbage.
    decoder.reset();
    EXPECT_EQ(decoder.getState(), BasicMessageDecoder::State::Idle);
    EXPECT_EQ(decodeAll(decoder, "\nC\r\n$D\r\n"), std::vector<std::string>{"$D\r\n"});
}

}  // namespace

}  // namespace BasicMessageDecoderTestFile
