/*
 * Checks how a byte stream is cut into NMEA sentences and handed to a connected handler. Recorded
 * captures and short hand-written sentences go in through onData, and the handler on
 * messageReceived collects what comes out. The capture tests send the same bytes whole, one by one
 * and in random blocks and expect the same result, so the manager has to carry a partial sentence
 * from one call to the next. The last two tests cover a handler that throws and a reset in
 * mid-sentence.
 */
#include "codecs/nmea/NMEAMessageManager.h"

#include "codecs/nmea/NMEAHeading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace NMEAMessageManagerTestFile {

using namespace Halvorn::NMEA;

namespace {

// Binary mode keeps the line endings as stored, which the carriage return test depends on. A file
// that cannot be opened gives an empty string, not an error; the message counts in the tests then
// fail.
std::string readCapture(const std::string& name) {
    std::ifstream in(std::string(TRELMAR_TEST_DATA_DIR) + "/nmea/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The span borrows the text. A temporary string passed straight into onData lives until that call
// returns, but a span kept longer would dangle.
std::span<const std::byte> asBytes(const std::string& text) {
    return {reinterpret_cast<const std::byte*>(text.data()), text.size()};
}

enum class Feeding { whole, byteByByte, randomBlocks };

std::vector<NMEAMessage> feed(const std::string& stream, Feeding feeding) {
    NMEAMessageManager manager;
    std::vector<NMEAMessage> messages;
    manager.messageReceived.connect([&](const NMEAMessage& message) { messages.push_back(message); });
    const auto bytes = asBytes(stream);
    // The fixed seed repeats the same block sizes on every run, so a failure can be reproduced.
    std::mt19937 random(42);
    for (std::size_t offset = 0; offset < bytes.size();) {
        std::size_t block = bytes.size() - offset;
        if (feeding == Feeding::byteByByte) {
            block = 1;
        } else if (feeding == Feeding::randomBlocks) {
            // Blocks are 1 to 97 bytes, cut to what is left. A block is never 0, so the loop ends.
            block = std::min<std::size_t>(block, 1 + random() % 97);
        }
        manager.onData(bytes.subspan(offset, block));
        offset += block;
    }
    return messages;
}

double degrees(double radians) { return radians * 57.29577951308232; }

}  // namespace

TEST(NMEAMessageManagerTest, SkytraqCaptureGivesItsHeadings) {
    const std::string capture = readCapture("skytraq-PX1172RH_DS.log");
    const std::vector<double> expected{244.28, 244.65, 244.17, 244.28, 244.23, 244.36, 244.31, 244.25, 244.67};
    for (Feeding feeding : {Feeding::whole, Feeding::byteByByte, Feeding::randomBlocks}) {
        const auto messages = feed(capture, feeding);
        EXPECT_EQ(messages.size(), 195U);
        std::vector<double> ths;
        std::vector<double> hdt;
        for (const NMEAMessage& message : messages) {
            if (message.getType() != NMEASentenceType::HDT && message.getType() != NMEASentenceType::THS) {
                continue;
            }
            const HeadingData heading = decodeHeading(message);
            EXPECT_TRUE(heading.valid) << message.getSentence();
            if (message.getType() == NMEASentenceType::THS) {
                EXPECT_EQ(heading.mode, 'A');
                ths.push_back(degrees(heading.heading));
            } else {
                hdt.push_back(degrees(heading.heading));
            }
        }
        ASSERT_EQ(ths.size(), expected.size());
        ASSERT_EQ(hdt.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // The tolerance covers the conversion to radians and back, which need not return the
            // exact decimal.
            EXPECT_NEAR(ths[i], expected[i], 1e-9);
            EXPECT_NEAR(hdt[i], expected[i], 1e-9);
        }
    }
}

TEST(NMEAMessageManagerTest, SaabCaptureNeedsItsCarriageReturns) {
    const std::string stored = readCapture("saab-r4.log");
    ASSERT_EQ(stored.find('\r'), std::string::npos);
    EXPECT_TRUE(feed(stored, Feeding::whole).empty());

    // Rebuilds the line endings by putting a carriage return before each line feed, since the
    // stored text alone yields no message.
    std::string wire;
    for (char c : stored) {
        if (c == '\n') {
            wire += '\r';
        }
        wire += c;
    }
    for (Feeding feeding : {Feeding::whole, Feeding::byteByByte, Feeding::randomBlocks}) {
        std::vector<double> headings;
        for (const NMEAMessage& message : feed(wire, feeding)) {
            EXPECT_EQ(message.getSentence().front(), '$');  // the !AIVDM lines are not sentences of ours
            if (message.getType() == NMEASentenceType::HDT) {
                const HeadingData heading = decodeHeading(message);
                EXPECT_TRUE(heading.valid);
                headings.push_back(degrees(heading.heading));
            }
        }
        ASSERT_EQ(headings.size(), 12U);
        // 5 and 7 add up to the 12 headings, so no third value can be among them.
        EXPECT_EQ(std::count_if(headings.begin(), headings.end(), [](double h) { return std::abs(h - 4.0) < 1e-9; }),
                  5);
        EXPECT_EQ(std::count_if(headings.begin(), headings.end(), [](double h) { return std::abs(h - 4.1) < 1e-9; }),
                  7);
    }
}

TEST(NMEAMessageManagerTest, HandlerExceptionLeavesOnDataAndDropsTheRestOfTheBlock) {
    NMEAMessageManager manager;
    std::vector<std::string> seen;
    manager.messageReceived.connect([&](const NMEAMessage& message) {
        // Recorded before decoding, because the exception would otherwise leave no trace of the
        // sentence.
        seen.push_back(message.getSentence());
        decodeHeading(message);  // throws for the three-field sentence
    });
    const std::string block = "$HEHDT,90.0,T,*3A\r\n$HEHDT,123.4,T*2B\r\n";
    EXPECT_THROW(manager.onData(asBytes(block)), std::exception);
    EXPECT_EQ(seen, std::vector<std::string>{"$HEHDT,90.0,T,*3A\r\n"});
    manager.onData(asBytes("$HEHDT,123.4,T*2B\r\n"));
    // 2 means the new sentence arrived and the one dropped with the first block was not replayed.
    EXPECT_EQ(seen.size(), 2U);
}

TEST(NMEAMessageManagerTest, ResetFramingForgetsAPartialSentence) {
    NMEAMessageManager manager;
    int count = 0;
    manager.messageReceived.connect([&](const NMEAMessage&) { ++count; });
    manager.onData(asBytes("$HEHDT,12"));
    manager.resetFraming();
    // Joined to the first piece this would be a complete sentence, so without the reset count
    // would become 1.
    manager.onData(asBytes("3.4,T*2B\r\n"));
    EXPECT_EQ(count, 0);
    EXPECT_EQ(manager.getDroppedSentenceCount(), 1U);
    manager.onData(asBytes("$HEHDT,123.4,T*2B\r\n"));
    EXPECT_EQ(count, 1);
}

}  // namespace NMEAMessageManagerTestFile
