/*
 * Checks how decodeHeading turns HDT and THS sentences into a heading in radians, a mode and a
 * validity flag. Messages are built straight from text without the frame decoder, and many carry a
 * checksum of 00 that does not match, which decodeHeading does not look at. A bad value clears the
 * flag, while a wrong number of fields throws.
 */
#include "codecs/nmea/NMEAHeading.h"

#include "core/Exceptions.h"

#include <gtest/gtest.h>

#include <string>

namespace NMEAHeadingTestFile {

using namespace Halvorn::NMEA;
using Halvorn::Core::Exceptions::InvalidMessage;

TEST(NMEAHeadingTest, HeadingAndValidity) {
    struct Case {
        std::string sentence;
        double heading;
        char mode;
        bool valid;
    };
    // The factor is pi / 180, so 90.0 becomes 1.5707963. HDT has no mode and gives 0; its flag
    // depends on whether the field starts with a number, so 12.5abc counts as 12.5. For THS the
    // modes V, E and empty clear the flag, although 10.0 is still converted.
    const Case cases[] = {
        {"$HEHDT,123.4,T*2B\r\n", 123.4 * 0.017453292519943295, 0, true},
        {"$HEHDT,90.0,T*00\r\n", 1.5707963267948966, 0, true},
        {"$HEHDT,,T*00\r\n", 0.0, 0, false},
        {"$HEHDT,12.5abc,T*00\r\n", 12.5 * 0.017453292519943295, 0, true},
        // Not a number: no valid heading of 0 degrees.
        {"$HEHDT,abc,T*00\r\n", 0.0, 0, false},
        {"$HEHDT,-,T*00\r\n", 0.0, 0, false},
        {"$HETHS,359.9,A*00\r\n", 359.9 * 0.017453292519943295, 'A', true},
        {"$HETHS,10.0,V*00\r\n", 0.17453292519943295, 'V', false},
        {"$HETHS,10.0,E*00\r\n", 0.17453292519943295, 'E', false},
        {"$HETHS,10.0,*00\r\n", 0.17453292519943295, 0, false},
        {"$HETHS,abc,A*00\r\n", 0.0, 'A', true},
    };
    for (const Case& c : cases) {
        const HeadingData data = decodeHeading(NMEAMessage(c.sentence));
        EXPECT_DOUBLE_EQ(data.heading, c.heading) << c.sentence;
        EXPECT_EQ(data.mode, c.mode) << c.sentence;
        EXPECT_EQ(data.valid, c.valid) << c.sentence;
    }
}

// Number parsers can accept nan and inf as text, and 1e999 is beyond the range of a double, so a
// successful parse is not enough for a valid heading.
TEST(NMEAHeadingTest, NonFiniteHDTHeadingIsNotValid) {
    for (const char* sentence : {"$HEHDT,nan,T*00\r\n", "$HEHDT,inf,T*00\r\n", "$HEHDT,1e999,T*00\r\n"}) {
        EXPECT_FALSE(decodeHeading(NMEAMessage(sentence)).valid) << sentence;
    }
}

// Both types need two fields. An empty field counts as well: the comma after T makes three.
TEST(NMEAHeadingTest, WrongFieldCountThrows) {
    for (const char* sentence : {"$HEHDT,90.0,T,*00\r\n", "$HEHDT,90.0*00\r\n", "$HETHS,1,A,B*00\r\n"}) {
        try {
            decodeHeading(NMEAMessage(sentence));
            // Reached when nothing was thrown; it names the sentence and lets the loop go on to
            // the next.
            ADD_FAILURE() << "no error for " << sentence;
        } catch (const InvalidMessage& error) {
            EXPECT_STREQ(error.what(), "Invalid number of fields detected in HDT/THS string") << sentence;
        }
    }
}

}  // namespace NMEAHeadingTestFile
