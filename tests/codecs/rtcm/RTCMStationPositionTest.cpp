/*
 * Checks the decoders for station positions (types 3 and 32) and for type 44 records, and
 * zCountToTime, which turns a Z-count into a full time. Messages are built with DataWordWriter,
 * whose length field matches the data unless a test sets it otherwise. Decoding failures must
 * arrive as InvalidMessage with the message type in the text.
 */
#include "codecs/rtcm/RTCMStationPosition.h"

#include "RTCMTestEncoder.h"
#include "core/Exceptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace RTCMStationPositionTestFile {

using namespace Halvorn::RTCM;
using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::GPSTime;
using Halvorn::Core::Exceptions::InvalidMessage;
using Halvorn::RTCM::Testing::DataWordWriter;

TEST(RTCMStationPositionTest, Types3And32) {
    DataWordWriter writer;
    // Three signed 32-bit coordinates in steps of 0.01 take 96 bits, four full words. The first is
    // the most negative value, -2147483648, which gives -21474836.48. Both types share this layout
    // and differ only in the kind reported.
    writer.add(static_cast<std::int32_t>(0x80000000), 32).add(100, 32).add(-1, 32);
    for (const auto& [type, kind] : {std::pair{3, 0}, std::pair{32, 1}}) {
        const StationPosition station = decodeStationPosition(writer.message(type));
        EXPECT_TRUE(station.position.isValid());
        EXPECT_DOUBLE_EQ(station.position.getFirst(), -21474836.48);
        EXPECT_DOUBLE_EQ(station.position.getSecond(), 1.0);
        EXPECT_DOUBLE_EQ(station.position.getThird(), -0.01);
        EXPECT_EQ(station.kind, kind);
    }
}

TEST(RTCMStationPositionTest, ShortStationMessagesThrow) {
    for (int type : {3, 32}) {
        DataWordWriter writer;
        // 72 bits make three full words, one short of the 96 bits needed.
        writer.add(0, 72);
        try {
            decodeStationPosition(writer.message(type));
            // ADD_FAILURE lets the loop go on, so the second type is still tried.
            ADD_FAILURE() << "no error for type " << type;
        } catch (const InvalidMessage& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Not enough bits to process Type " + std::to_string(type) + " message");
        }
    }
}

TEST(RTCMStationPositionTest, Type44Records) {
    DataWordWriter writer;
    // Record 1: scale A = 1 scales all three orbit values, scale B = 1 the clock value.
    writer.add(17, 8).add(-1024, 11).add(0, 5).add(1, 1).add(2, 11).add(1, 1).add(3, 11).add(-2048, 12);
    // Record 2: both selectors 0.
    writer.add(255, 8).add(1, 11).add(5, 5).add(0, 1).add(-1, 11).add(0, 1).add(1023, 11).add(2047, 12);
    // Each record takes 60 bits, so two fill five words exactly. The 5-bit satellite field holds 0
    // for PRN 32. Orbit steps are 0.03125 with scale A at 1 and 0.0078125 at 0; clock steps are
    // 0.0625 with scale B at 1 and 0.0078125 at 0. So -1024 becomes -32.0 and -2048 becomes
    // -128.0.
    const auto records = decodeType44(writer.message(44));
    ASSERT_EQ(records.size(), 2U);
    EXPECT_EQ(records[0].satellite, SVIdentifier(32, Constellation::GPS));
    EXPECT_EQ(records[0].issueOfData, 17);
    EXPECT_DOUBLE_EQ(records[0].orbitCorrection[0], -32.0);
    EXPECT_DOUBLE_EQ(records[0].orbitCorrection[1], 0.0625);
    EXPECT_DOUBLE_EQ(records[0].orbitCorrection[2], 0.09375);
    EXPECT_DOUBLE_EQ(records[0].clockCorrection, -128.0);
    EXPECT_EQ(records[1].satellite, SVIdentifier(5, Constellation::GPS));
    EXPECT_DOUBLE_EQ(records[1].orbitCorrection[0], 0.0078125);
    EXPECT_DOUBLE_EQ(records[1].orbitCorrection[1], -0.0078125);
    EXPECT_DOUBLE_EQ(records[1].orbitCorrection[2], 1023 * 0.0078125);
    EXPECT_DOUBLE_EQ(records[1].clockCorrection, 2047 * 0.0078125);

    // 48 bits are less than one record, which gives an empty list and no error as long as the
    // header length agrees with the words.
    EXPECT_TRUE(decodeType44(DataWordWriter().add(-1, 48).message(44)).empty());
}

TEST(RTCMStationPositionTest, Type44LengthBeyondItsWordsThrows) {
    // The header promises 5 data words (two records) but only 2 are there.
    const RTCMMessage message = DataWordWriter::makeMessage(44, {0xFFFFFF, 0xFFFFFF}, 5);
    try {
        // The same 48 one-bits as in the empty case above now throw, because the length field
        // claims 5 * 24 = 120 bits.
        decodeType44(message);
        FAIL() << "no error";
    } catch (const InvalidMessage& error) {
        EXPECT_STREQ(error.what(), "Not enough bits to process Type 44 message");
    }
}

// The Z-count is an offset into an hour, and the result is the latest such time not after the
// reference. For 1800 with reference 7300 the hour starts at 7200; 9000 would lie ahead, so one
// hour is taken off, giving 5400. Equality counts as not after. With reference 1000 the step back
// crosses into week 1999 at 604800 - 1800 = 603000, while in week 0 it leaves no valid time.
TEST(RTCMStationPositionTest, ZCountToTime) {
    struct Case {
        const char* name;
        double zCount;
        GPSTime reference;
        bool valid;
        std::int32_t week;
        double seconds;
    };
    const Case cases[] = {
        {"earlier in the hour", 1800, GPSTime(2000, 7300), true, 2000, 5400},
        {"just before the reference", 50, GPSTime(2000, 7300), true, 2000, 7250},
        {"the reference itself", 100, GPSTime(2000, 7300), true, 2000, 7300},
        {"into the previous week", 1800, GPSTime(2000, 1000), true, 1999, 603000},
        {"fractional Z-count, hour before", 214.2, GPSTime(2000, 3700), true, 2000, 214.2},
        {"fractional Z-count, same hour", 50.4, GPSTime(2000, 3700), true, 2000, 3650.4},
        {"before week 0", 200, GPSTime(0, 100), false, 0, 0},
        {"invalid reference", 100, GPSTime(), false, 0, 0},
    };
    for (const Case& c : cases) {
        const GPSTime time = zCountToTime(c.zCount, c.reference);
        EXPECT_EQ(time.valid, c.valid) << c.name;
        // Week and seconds in the table are placeholders for the invalid cases.
        if (c.valid) {
            EXPECT_EQ(time.week, c.week) << c.name;
            EXPECT_NEAR(time.seconds, c.seconds, 1e-9) << c.name;
        }
    }
    // An invalid reference must also leave week and seconds at zero, not half-computed values.
    const GPSTime fromInvalid = zCountToTime(100, GPSTime());
    EXPECT_EQ(fromInvalid.week, 0);
    EXPECT_EQ(fromInvalid.seconds, 0.0);
}

}  // namespace RTCMStationPositionTestFile
