/*
 * Feeds bytes one at a time into NMEAFrameDecoder and checks which sentences come out and how many
 * are dropped. The helpers build sentences with a correct checksum and collect the decoder's
 * output. addByte hands back a message at the byte that completes a sentence, so a decoder carries
 * an unfinished sentence from one call to the next.
 */
#include "codecs/nmea/NMEAFrameDecoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace NMEAFrameDecoderTestFile {

using namespace Halvorn::NMEA;

namespace {

// '$', the body, '*', the checksum in upper-case hex, and the line end.
std::string sentence(const std::string& body, const std::string& end = "\r\n") {
    // Going through unsigned char keeps bytes from 80 hex upwards from being sign-extended, so the
    // XOR stays within FF and fits hex with its terminator.
    unsigned checksum = 0;
    for (char c : body) {
        checksum ^= static_cast<unsigned char>(c);
    }
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", checksum);
    return "$" + body + "*" + hex + end;
}

std::vector<std::string> feed(NMEAFrameDecoder& decoder, const std::string& bytes) {
    std::vector<std::string> out;
    for (char c : bytes) {
        if (auto message = decoder.addByte(static_cast<std::uint8_t>(c))) {
            out.push_back(message->getSentence());
        }
    }
    return out;
}

// Starts with a new decoder, so a case cannot inherit an unfinished sentence from the one before
// it.
std::vector<std::string> feed(const std::string& bytes) {
    NMEAFrameDecoder decoder;
    return feed(decoder, bytes);
}

}  // namespace

TEST(NMEAFrameDecoderTest, Framing) {
    const std::string hdt = "$HEHDT,123.4,T*2B\r\n";
    const std::string next = sentence("HETHS,10.0,A");
    // The 12 is six characters of "GPXXX," and six of framing: 6 + 244 + 6 = 256.
    const std::string longBody = "GPXXX," + std::string(256 - 12, 'x');  // 256 bytes with '$', '*', hex, CR LF
    ASSERT_EQ(sentence(longBody).size(), NMEAFrameDecoder::maximumSentenceBytes);
    struct Case {
        std::string name;
        std::string input;
        std::vector<std::string> expected;
    };
    // Rows that end in next show that the decoder finds the following sentence after a bad one. In
    // the accepted rows three bytes stand between '*' and the line feed: two digits and a carriage
    // return, or a space and two digits. The literal with 0x80 is split because the digits after
    // it would otherwise be read as part of the hex escape.
    const std::vector<Case> cases{
        {"good sentence", hdt, {hdt}},
        {"wrong checksum", "$HEHDT,123.4,T*2C\r\n", {}},
        {"lower-case checksum", "$HEHDT,123.4,T*2b\r\n", {"$HEHDT,123.4,T*2b\r\n"}},
        {"bytes before the first $", "xx\r\n*,\x01" + hdt, {hdt}},
        {"second $ restarts", "$HEHDT,12" + hdt, {hdt}},
        {"line feed alone after the checksum", "$HEHDT,123.4,T*2B\n" + next, {next}},
        {"two carriage returns", "$HEHDT,123.4,T*2B\r\r\n" + next, {next}},
        {"no checksum", "$HEHDT,123.4,T\r\n" + next, {next}},
        {"tab inside", "$HEHDT,\t123.4,T*2B\r\n" + next, {next}},
        {"byte 0x80 inside",
         "$HEHDT,\x80"
         "123.4,T*2B\r\n" +
             next,
         {next}},
        {"checksum without hex digits", "$HEHDT,123.4,T*ZZ\r\n" + next, {next}},
        {"checksum read with leading white space", "$HEHDT,123.4,T* 2B\n", {"$HEHDT,123.4,T* 2B\n"}},
        {"two sentences", hdt + next, {hdt, next}},
        {"longest sentence", sentence(longBody), {sentence(longBody)}},
        {"too long", sentence(longBody + "y") + next, {next}},
        {"$ right after a too long sentence", "$" + std::string(300, 'y') + next, {next}},
        {"empty body", "$*00\r\n", {"$*00\r\n"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(feed(c.input), c.expected) << c.name;
    }
}

TEST(NMEAFrameDecoderTest, DropsAreCounted) {
    NMEAFrameDecoder decoder;
    // ZZ is not hex, 00 is the wrong checksum and the tab spoils $A, which makes three drops; $B
    // is still open and not counted yet.
    feed(decoder, "$HEHDT,1*ZZ\r\n$HEHDT,1,T*00\r\n$A\t$B");
    EXPECT_EQ(decoder.getDroppedSentenceCount(), 3U);
    // Giving up the open $B counts as the fourth drop, and the total is not reset. The bytes fed
    // next start without '$' and yield nothing until the full sentence behind them.
    decoder.clear();
    EXPECT_EQ(decoder.getDroppedSentenceCount(), 4U);
    EXPECT_EQ(feed(decoder, "1*00\r\n" + sentence("HEHDT,1,T")).size(), 1U);
}

}  // namespace NMEAFrameDecoderTestFile
