/*
 * Checks how one sentence is split into a type and fields, how fields turn into numbers, and that
 * copies and moves keep the content. The messages are built straight from text, and many carry the
 * placeholder checksum 00, so these tests rely on the constructor not rejecting it.
 */
#include "codecs/nmea/NMEAMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace NMEAMessageTestFile {

using namespace Halvorn::NMEA;

TEST(NMEAMessageTest, TypeAndFields) {
    struct Case {
        std::string text;
        NMEASentenceType type;
        std::vector<std::string> fields;
    };
    // The type comes from the three letters after a two-letter talker, so HE, GP and GN all work
    // while a sixth letter gives Other. A comma opens a field even when nothing follows it:
    // "$GPGST,*00" has one empty field, "$HEHDT*00" has none.
    const std::vector<Case> cases{
        {"$HEHDT,123.4,T*2B\r\n", NMEASentenceType::HDT, {"123.4", "T"}},
        {"$HETHS,,V*1D\r\n", NMEASentenceType::THS, {"", "V"}},
        {"$GPGGA,1,2,,4*00\r\n", NMEASentenceType::GGA, {"1", "2", "", "4"}},
        {"$GNGSA,A*00\r\n", NMEASentenceType::GSA, {"A"}},
        {"$GPGST,*00\r\n", NMEASentenceType::GST, {""}},
        {"$GPGSV,1*00\r\n", NMEASentenceType::GSV, {"1"}},
        {"$GPZDA,1*00\r\n", NMEASentenceType::ZDA, {"1"}},
        {"$PXXX,1*00\r\n", NMEASentenceType::Other, {"1"}},
        {"$GPHDTX,1*00\r\n", NMEASentenceType::Other, {"1"}},
        {"$HEHDT*00\r\n", NMEASentenceType::Other, {}},
        {"$HD,HDT*00\r\n", NMEASentenceType::Other, {"HDT"}},
    };
    for (const Case& c : cases) {
        const NMEAMessage message(c.text);
        EXPECT_EQ(message.getType(), c.type) << c.text;
        EXPECT_EQ(message.getSentence(), c.text);
        // Stops here on a wrong count, so the loop does not ask for fields that are missing.
        ASSERT_EQ(message.getFieldCount(), c.fields.size()) << c.text;
        for (std::size_t i = 0; i < c.fields.size(); ++i) {
            EXPECT_EQ(message.getString(i), c.fields[i]) << c.text << " field " << i;
        }
    }
}

TEST(NMEAMessageTest, NumbersFromFields) {
    const NMEAMessage message("$GPXXX, 12.5 ,abc,12.5abc,180,,-0.5,1e2*00\r\n");
    struct Case {
        std::size_t index;
        double expected;
    };
    // The fallback 7.0 differs from every number in the sentence, so it shows up only for "abc"
    // and the empty field. Leading blanks and trailing letters are tolerated.
    const Case cases[] = {{0, 12.5}, {1, 7.0}, {2, 12.5}, {3, 180.0}, {4, 7.0}, {5, -0.5}, {6, 100.0}};
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(message.getDouble(c.index, 7.0), c.expected) << "field " << c.index;
    }
    EXPECT_DOUBLE_EQ(message.getRadians(3), 3.141592653589793);
    EXPECT_DOUBLE_EQ(message.getRadians(1), 0.0);
}

TEST(NMEAMessageTest, CopiesAndMovesKeepEverything) {
    NMEAMessage original("$HEHDT,90.0,T*00\r\n");
    const NMEAMessage copy = original;
    NMEAMessage moved;
    moved = std::move(original);
    // The cast gives both pointers one type, which the braced list needs.
    for (const NMEAMessage* message : {&copy, static_cast<const NMEAMessage*>(&moved)}) {
        EXPECT_EQ(message->getType(), NMEASentenceType::HDT);
        EXPECT_EQ(message->getFieldCount(), 2U);
        EXPECT_EQ(message->getString(0), "90.0");
    }
    const NMEAMessage empty;
    EXPECT_EQ(empty.getType(), NMEASentenceType::Other);
    EXPECT_EQ(empty.getFieldCount(), 0U);
}

}  // namespace NMEAMessageTestFile
