/*
 * Feeds hand-built log payloads to the decoders for inertial, L-band, interference, spectrum and
 * receiver-specific logs and checks the decoded fields. A payload is written field by field,
 * framed by logMessage and handed over as a non-const message, because decoding moves the
 * message's read cursor. Geodetic and attitude angles go in as degrees and are expected in
 * radians. One test takes its messages from a recorded capture instead, through the frame decoder.
 */
#include "codecs/novatel/INSLBandDecoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "codecs/novatel/NovAtelFrameDecoder.h"
#include "codecs/novatel/NovAtelSampleLogs.h"
#include "core/Exceptions.h"

namespace INSLBandDecodersTestFile {

using namespace Halvorn::NovAtel;
using namespace NovAtelTest;

namespace {

// Expected angles are formed by one multiplication with this factor, and many are compared with
// EXPECT_EQ. A decoder that divides by 180 and multiplies by pi instead could differ in the last
// bit and fail.
constexpr double degrees = 0.017453292519943295;
constexpr double pi = 3.141592653589793;

// The flags expected set, by bit number of the extended status word.
std::array<bool, insExtendedStatusBits.size()> flagsOfBits(std::initializer_list<int> bits) {
    // The result is indexed by position in insExtendedStatusBits, not by bit number, so it can be
    // compared directly with the decoded flags. Callers must pass only bit numbers that the table
    // lists.
    std::array<bool, insExtendedStatusBits.size()> flags{};
    for (const int bit : bits) {
        const auto* at = std::find(insExtendedStatusBits.begin(), insExtendedStatusBits.end(), bit);
        EXPECT_NE(at, insExtendedStatusBits.end()) << bit;
        flags[static_cast<std::size_t>(at - insExtendedStatusBits.begin())] = true;
    }
    return flags;
}

TEST(INSLBandDecodersTest, INSPVAXPositionValidOnlyInsideTheGeodeticRanges) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double latitude;
        double longitude;
        bool valid;
    };
    // Both latitude limits are allowed, but longitude is half open: 180 is valid and -180 is not,
    // so the antimeridian has a single form. A NaN in either coordinate invalidates the position.
    const Case cases[] = {
        {90.0, 180.0, true},   {-90.0, -179.999, true}, {0.0, -180.0, false}, {90.001, 0.0, false},
        {0.0, 180.001, false}, {nan, 0.0, false},       {0.0, nan, false},
    };
    for (const Case& c : cases) {
        // Only the two coordinates vary. The other fields keep the sample's defaults, among them
        // the position type 56 checked below.
        NBFMessage log =
            logMessage(insPVAXMessageId, Samples::insPVAX({.latitude = c.latitude, .longitude = c.longitude}).bytes());
        const INSPVAXLog ins = decodeINSPVAX(log);
        EXPECT_EQ(ins.position.isValid(), c.valid) << c.latitude << ", " << c.longitude;
        if (c.valid) {
            EXPECT_EQ(ins.position.getFirst(), c.latitude * degrees);
            EXPECT_EQ(ins.position.getSecond(), c.longitude * degrees);
        }
        EXPECT_EQ(ins.positionType, 56U);  // the rest of the record is filled either way
    }
    // At the limits the converted values must equal pi/2 and pi to the last bit.
    NBFMessage edge = logMessage(insPVAXMessageId, Samples::insPVAX({.latitude = 90.0, .longitude = 180.0}).bytes());
    const INSPVAXLog ins = decodeINSPVAX(edge);
    EXPECT_EQ(ins.position.getFirst(), pi / 2);
    EXPECT_EQ(ins.position.getSecond(), pi);
}

TEST(INSLBandDecodersTest, INSPVAXFieldsAndANaNVelocity) {
    NBFMessage log = logMessage(insPVAXMessageId, Samples::insPVAX().bytes());
    const INSPVAXLog ins = decodeINSPVAX(log);
    EXPECT_EQ(ins.time.week, 2134);
    EXPECT_EQ(ins.time.seconds, 506712.0);
    EXPECT_EQ(ins.insStatus, 3U);
    EXPECT_EQ(ins.positionType, 56U);
    EXPECT_EQ(ins.position.getThird(), 1094.1898694168776);
    EXPECT_EQ(ins.undulation, -17.0);
    EXPECT_TRUE(ins.velocity.isValid());
    EXPECT_EQ(ins.velocity.getFirst(), 0.012);
    EXPECT_EQ(ins.velocity.getSecond(), -0.034);
    EXPECT_EQ(ins.velocity.getThird(), 0.005);
    EXPECT_EQ(ins.roll, 1.25 * degrees);
    EXPECT_EQ(ins.pitch, -0.5 * degrees);
    EXPECT_EQ(ins.azimuth, 90.0 * degrees);
    EXPECT_TRUE(ins.positionDeviation.isValid());
    // The deviations are compared with widened single-precision values. 0.6f turned into a double
    // is not 0.6, so a plain double literal would not match here.
    EXPECT_EQ(ins.positionDeviation.getFirst(), static_cast<double>(0.6f));
    EXPECT_EQ(ins.positionDeviation.getThird(), static_cast<double>(1.1f));
    EXPECT_EQ(ins.velocityDeviation.getSecond(), static_cast<double>(0.03f));
    EXPECT_EQ(ins.rollDeviation, static_cast<double>(0.1f) * degrees);
    EXPECT_EQ(ins.pitchDeviation, static_cast<double>(0.2f) * degrees);
    EXPECT_EQ(ins.azimuthDeviation, static_cast<double>(0.3f) * degrees);
    EXPECT_EQ(ins.timeSinceUpdate, 1U);

    // One NaN component makes the velocity as a whole invalid, yet its other components keep their
    // values, and position, azimuth and update time are decoded as before.
    NBFMessage nanLog =
        logMessage(insPVAXMessageId, Samples::insPVAX({.north = std::numeric_limits<double>::quiet_NaN()}).bytes());
    const INSPVAXLog withNaN = decodeINSPVAX(nanLog);
    EXPECT_FALSE(withNaN.velocity.isValid());
    EXPECT_EQ(withNaN.velocity.getSecond(), -0.034);
    EXPECT_TRUE(withNaN.position.isValid());
    EXPECT_EQ(withNaN.azimuth, ins.azimuth);
    EXPECT_EQ(withNaN.timeSinceUpdate, 1U);
}

TEST(INSLBandDecodersTest, ExtendedStatusBitsAlignmentAndSeed) {
    struct Case {
        std::uint32_t word;
        std::array<bool, insExtendedStatusBits.size()> flags;
        std::uint8_t alignment;
        std::uint32_t seed;
    };
    // Bits 26 to 28 carry the alignment and bits 29 to 31 the seed. 0xE4000401 starts with the
    // bits 111 001, hence seed 7 and alignment 1, while its bit 10 is ignored. Alignment code 7,
    // in 0x1C000000, is reported as 6, the same as code 6 in 0x18000000.
    const Case cases[] = {
        {0xE4000401, flagsOfBits({0}), 1, 7},
        {0x1C000000, flagsOfBits({}), 6, 0},
        {0x18000000, flagsOfBits({}), 6, 0},
        {0x14000000, flagsOfBits({}), 5, 0},
        {0x11000000, flagsOfBits({24}), 4, 0},
        {0x13000001, flagsOfBits({0, 24, 25}), 4, 0},
        // Bits 10, 18 to 21 and 23 carry nothing.
        {0x00BC0400, flagsOfBits({}), 0, 0},
        {0x03FFFFFF, flagsOfBits({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 22, 24, 25}), 0, 0},
        {0x20000000, flagsOfBits({}), 0, 1},
    };
    for (const Case& c : cases) {
        const INSExtendedStatus status = decodeINSExtendedStatus(c.word);
        EXPECT_EQ(status.flags, c.flags) << std::hex << c.word;
        EXPECT_EQ(status.alignment, c.alignment) << std::hex << c.word;
        EXPECT_EQ(status.seed, c.seed) << std::hex << c.word;
    }
}

TEST(INSLBandDecodersTest, INSPVAXCapture) {
    struct Expected {
        std::uint32_t milliseconds;
        std::uint32_t positionType;
        double azimuthDegrees;
        std::array<bool, insExtendedStatusBits.size()> flags;
        std::uint32_t timeSinceUpdate;
    };
    // The two records are four seconds apart and differ in position type, status flags and update
    // time, so mixing them up would show.
    const Expected expected[] = {
        {506712000, 16, 90.00135296687192, flagsOfBits({24}), 1},
        {506716000, 53, 90.00230071985362, flagsOfBits({0, 24, 25}), 0},
    };
    std::vector<INSPVAXLog> logs;
    std::vector<std::uint32_t> milliseconds;
    NovAtelFrameDecoder framer;
    // The capture is filtered by message id. The callback receives a const frame, so each match is
    // copied before decoding can advance its cursor. The header's milliseconds are kept beside the
    // decoded log for comparison with the time inside the payload.
    framer.addBytes(readCapture("bestpos.gps"), [&](const NBFMessage& frame) {
        if (frame.getMessageId() == insPVAXMessageId) {
            NBFMessage log = frame;
            logs.push_back(decodeINSPVAX(log));
            milliseconds.push_back(frame.getMilliseconds());
        }
    });
    // An assertion rather than an expectation, because the loop below indexes both vectors up to
    // 2.
    ASSERT_EQ(logs.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        const INSPVAXLog& ins = logs[i];
        const Expected& e = expected[i];
        EXPECT_EQ(milliseconds[i], e.milliseconds);
        EXPECT_EQ(ins.time.week, 2134);
        EXPECT_EQ(ins.time.seconds, e.milliseconds / 1000.0);
        EXPECT_EQ(ins.insStatus, 7U);
        EXPECT_EQ(ins.positionType, e.positionType);
        // EXPECT_DOUBLE_EQ tolerates a difference of up to four units in the last place, unlike
        // the exact comparisons used for the synthetic logs.
        EXPECT_DOUBLE_EQ(ins.azimuth, e.azimuthDegrees * degrees);
        EXPECT_EQ(ins.extendedStatus.flags, e.flags);
        EXPECT_EQ(ins.extendedStatus.alignment, 4U);
        EXPECT_EQ(ins.extendedStatus.seed, 0U);
        EXPECT_EQ(ins.timeSinceUpdate, e.timeSinceUpdate);
    }
    const INSPVAXLog& first = logs[0];
    EXPECT_TRUE(first.position.isValid());
    EXPECT_DOUBLE_EQ(first.position.getFirst(), 51.150437886669735 * degrees);
    EXPECT_DOUBLE_EQ(first.position.getSecond(), -114.03068548938145 * degrees);
    EXPECT_DOUBLE_EQ(first.position.getThird(), 1094.1898694168776);
    EXPECT_EQ(first.undulation, -17.0);
    EXPECT_EQ(first.extendedStatus.flags, flagsOfBits({24}));
}

TEST(INSLBandDecodersTest, INSAttitude) {
    PayloadWriter w;
    // The fields stand in wire order: week, seconds, roll, pitch, azimuth, status. The azimuth of
    // 359.5 must stay just below a full turn and not be wrapped to a negative angle.
    w.u32(2134).f64(506712.0).f64(1.25).f64(-0.5).f64(359.5).u32(3);
    NBFMessage log = logMessage(insAttitudeMessageId, w.bytes());
    const INSAttitudeLog attitude = decodeINSATT(log);
    EXPECT_EQ(attitude.roll, 1.25 * degrees);
    EXPECT_EQ(attitude.pitch, -0.5 * degrees);
    EXPECT_EQ(attitude.azimuth, 359.5 * degrees);
    EXPECT_EQ(attitude.insStatus, 3U);
}

TEST(INSLBandDecodersTest, LBandTrackStatusLeavesOutBeamsWithoutName) {
    // The first beam has no name but a non-zero status word, so it is the missing name that drops
    // it. Its bytes must still be consumed, or the two beams after it would be read from the wrong
    // offset.
    NBFMessage log = logMessage(lbandTrackStatMessageId,
                                Samples::lbandTrackStat({{"", 0x0002}, {"98W", 0x8041}, {"AORW", 0x03C2}}).bytes());
    const auto entries = decodeLBANDTRACKSTAT(log);
    ASSERT_EQ(entries.size(), 2U);
    const LBandTrackStatusEntry& beam = entries[0];
    EXPECT_EQ(beam.beamName, "98W");
    EXPECT_EQ(beam.frequency, 1545865001U);
    EXPECT_EQ(beam.baudRate, 2400U);
    EXPECT_EQ(beam.serviceId, 8U);
    EXPECT_EQ(beam.trackingState, 1U);
    // The tracking state sits in the low bits and the five flags are bits 6, 7, 8, 9 and 15.
    // 0x8041 has bits 0, 6 and 15 set, giving state 1 with the first and last flag. 0x03C2 has
    // bits 1 and 6 to 9 set, giving state 2 with the first four flags.
    EXPECT_EQ(beam.flags, (std::array<bool, 5>{true, false, false, false, true}));
    EXPECT_EQ(beam.doppler, -201.5);
    EXPECT_EQ(beam.cn0, 43.25);
    EXPECT_EQ(beam.phaseDeviation, 0.125);
    EXPECT_EQ(beam.lockTime, 3600.0);
    EXPECT_EQ(beam.uniqueWordBits, 1001U);
    EXPECT_EQ(beam.badUniqueWordBits, 2U);
    EXPECT_EQ(beam.badUniqueWords, 3U);
    EXPECT_EQ(beam.viterbiSymbols, 4000U);
    EXPECT_EQ(beam.correctedViterbiSymbols, 5U);
    EXPECT_EQ(beam.bitErrorRate, 0.5);
    EXPECT_EQ(entries[1].beamName, "AORW");
    EXPECT_EQ(entries[1].trackingState, 2U);
    EXPECT_EQ(entries[1].flags, (std::array<bool, 5>{true, true, true, true, false}));
}

TEST(INSLBandDecodersTest, InterferenceDetectionsEachThirtySixBytes) {
    PayloadWriter w = Samples::itDetectStatus();
    w.u32(0x5A5A5A5A);  // the reader must stop right before this
    NBFMessage log = logMessage(itDetectStatusMessageId, w.bytes());
    const auto entries = decodeITDETECTSTATUS(log);
    // Reading the marker straight after decoding proves where the cursor stopped. The first entry
    // yields no details but must still use up its full length, otherwise this read would land
    // inside the second entry.
    EXPECT_EQ(log.readUInt32(), 0x5A5A5A5AU);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].rfPath, 1U);
    EXPECT_EQ(entries[0].detectionType, 1U);
    EXPECT_FALSE(entries[0].details.has_value());
    EXPECT_EQ(entries[1].rfPath, 2U);
    EXPECT_EQ(entries[1].detectionType, 0U);
    ASSERT_TRUE(entries[1].details.has_value());
    // 1575.42 has no exact single-precision form and needs the cast. The other three values are
    // exact in both precisions.
    EXPECT_EQ(entries[1].details->values, (std::array<double, 4>{static_cast<double>(1575.42f), 2.5, -3.0, 12.0}));
    EXPECT_EQ(entries[1].details->counts, (std::array<std::uint32_t, 2>{6, 7}));
}

TEST(INSLBandDecodersTest, PowerSpectralDensity) {
    PayloadWriter w;
    // The first word packs five fields from the low end up. 0x83875665 gives 5 at bit 0, 3 from
    // bit 5, 6 from bits 8 to 10, 0x2A from bits 11 to 16 and 0xC3 from bits 17 to 24. The last
    // two cross byte borders, so a mask applied byte by byte would fail. The value 4 before the
    // samples is their count.
    w.u32(0x83875665).f32(1555.0f).f32(0.0625f).u32(4).u16(0).u16(51200).u16(65535).u16(256);
    NBFMessage log = logMessage(powerSpectralDensityMessageId, w.bytes());
    const PowerSpectralDensityLog psd = decodeITPSDFINAL(log);
    EXPECT_EQ(psd.frequency, 5U);
    EXPECT_EQ(psd.mode, 3U);
    EXPECT_EQ(psd.bits8To10, 6U);
    EXPECT_EQ(psd.bits11To16, 0x2AU);
    EXPECT_EQ(psd.bits17To24, 0xC3U);
    EXPECT_EQ(psd.start, 1555.0);
    EXPECT_EQ(psd.step, 0.0625);
    // A sample is its raw value divided by 256, minus 200: 51200 / 256 - 200 is 0, and 65535 gives
    // 55.99609375, the highest possible result.
    EXPECT_EQ(psd.samples, (std::vector<double>{-200.0, 0.0, 55.99609375, -199.0}));
}

TEST(INSLBandDecodersTest, RawRTCMDataIsCopied) {
    // A length of zero is a valid log and yields an empty vector, not an exception.
    NBFMessage empty = logMessage(halvornRawRTCMDataMessageId, Samples::rawRTCMData({}).bytes());
    EXPECT_TRUE(decodeHALVORNRAWRTCMDATA(empty).empty());
    NBFMessage log = logMessage(halvornRawRTCMDataMessageId, Samples::rawRTCMData(bytesOf({0x66, 0x41, 0x99})).bytes());
    EXPECT_EQ(decodeHALVORNRAWRTCMDATA(log), (std::vector<std::uint8_t>{0x66, 0x41, 0x99}));
    // A length beyond the bytes present, CRC included, gives nothing.
    PayloadWriter w;
    // The length field announces 8 bytes, while 3 data bytes and the 4 CRC bytes make only 7.
    w.u32(0).u32(8).u8(1).u8(2).u8(3);
    NBFMessage tooLong = logMessage(halvornRawRTCMDataMessageId, w.bytes());
    EXPECT_THROW(decodeHALVORNRAWRTCMDATA(tooLong), Halvorn::Core::Exceptions::InvalidMessage);
}

TEST(INSLBandDecodersTest, HalvornStatusFlags) {
    struct Case {
        std::uint32_t first;
        std::uint32_t second;
        bool tracking;
        bool locked;
    };
    // Tracking requires the first word to be 1 and locked requires the second to be 2. The pair
    // {2, 1} sets neither, so a test for non-zero would not do.
    const Case cases[] = {{1, 2, true, true}, {2, 1, false, false}, {1, 1, true, false}, {0, 2, false, true}};
    for (const Case& c : cases) {
        PayloadWriter w;
        w.u32(c.first).u32(c.second);
        NBFMessage log = logMessage(halvornStatusMessageId, w.bytes());
        const HalvornStatusLog status = decodeHALVORNSTATUS(log);
        EXPECT_EQ(status.tracking, c.tracking) << c.first << ", " << c.second;
        EXPECT_EQ(status.locked, c.locked) << c.first << ", " << c.second;
    }
    PayloadWriter radio;
    radio.u32(9);
    NBFMessage log = logMessage(radioStatusMessageId, radio.bytes());
    EXPECT_EQ(decodeMessage2465(log), 9U);
}

TEST(INSLBandDecodersTest, BeamTable) {
    NBFMessage log = logMessage(lbandBeamTableMessageId, Samples::beamTable().bytes());
    const auto beams = decodeLBANDBEAMTABLE(log);
    ASSERT_EQ(beams.size(), 2U);
    EXPECT_EQ(beams[0].name, "98W");
    EXPECT_TRUE(beams[0].longitude.valid);
    EXPECT_EQ(beams[0].longitude.value, -98.0 * degrees);
    EXPECT_EQ(beams[1].name, "AORWAORW");
    EXPECT_TRUE(beams[1].longitude.valid);
    // This is -15.5 degrees in radians.
    EXPECT_EQ(beams[1].longitude.value, -0.27052603405912107);

    PayloadWriter none;
    // A count of zero gives an empty table, with no entries needed after it.
    none.u32(0);
    NBFMessage empty = logMessage(lbandBeamTableMessageId, none.bytes());
    EXPECT_TRUE(decodeLBANDBEAMTABLE(empty).empty());
}

}  // namespace

}  // namespace INSLBandDecodersTestFile
