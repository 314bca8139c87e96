/*
 * Builds satellite signal and position solution logs from sample fields, decodes them and compares
 * the records field by field. Most solution tests go through one helper that turns a set of fields
 * into message bytes and reads them back, so a test names just the fields it changes and the rest
 * keep their sample values. Tests that must see where decoding stopped build the message
 * themselves, because the decoder moves the read position of the message it is given. Tables of
 * cases cover the satellite masks, station ids and coordinate ranges.
 */
#include "codecs/novatel/SolutionDecoders.h"

#include <gtest/gtest.h>

#include "codecs/novatel/NovAtelSampleLogs.h"

namespace SolutionDecodersTestFile {

using namespace Halvorn::NovAtel;
using namespace NovAtelTest;
using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;

namespace {

// Pi / 180. Angles are sent in degrees and decoded to radians, and the checks use exact equality,
// so expected values have to be formed with this same double.
constexpr double degrees = 0.017453292519943295;
// The explicit length keeps the two trailing NULs; without it the string would end after "AB" and
// hold two characters instead of four.
const std::string lettersId("AB\0\0", 4);

// The payload holds value 24 only when kind is 1, so the bytes written match the layout the
// decoder is told to expect. A mismatch would shift the fields that follow by four bytes.
PositionSolutionLog decode(const Samples::SolutionFields& fields, std::uint32_t kind = 0, std::uint16_t sequence = 0) {
    NBFMessage log = logMessage(positionSolutionMessageId, Samples::solution(fields, kind == 1).bytes(), sequence);
    return decodeSolution(log, kind);
}

TEST(SolutionDecodersTest, SatelliteSignals) {
    NBFMessage log =
        logMessage(satelliteSignalsMessageId, Samples::satelliteSignals(Samples::sampleSatellites()).bytes());
    const SatelliteSignalsLog signals = decodeSatelliteSignals(log);
    EXPECT_EQ(signals.time.week, 2134);
    EXPECT_EQ(signals.time.seconds, 506712.0);
    EXPECT_EQ(signals.value1, 1.5);
    EXPECT_EQ(signals.value2, -2.0);
    EXPECT_EQ(signals.value3, 30.0);
    ASSERT_EQ(signals.satellites.size(), 3U);

    const TrackedSatellite& gps = signals.satellites[0];
    EXPECT_EQ(gps.satellite, SVIdentifier(5, Constellation::GPS));
    // The SBAS number is filled for SBAS satellites only; here the identifier alone names the
    // satellite.
    EXPECT_FALSE(gps.sbasPRN.has_value());
    EXPECT_EQ(gps.upperHalf, 0U);
    EXPECT_TRUE(gps.statusBit0);
    EXPECT_TRUE(gps.statusBit1);
    EXPECT_EQ(gps.azimuth, 45.0 * degrees);
    EXPECT_EQ(gps.elevation, 30.0 * degrees);
    ASSERT_EQ(gps.signals.size(), 2U);
    EXPECT_EQ(gps.signals[0].signalType, 0U);
    EXPECT_EQ(gps.signals[0].cn0, 45.5);
    EXPECT_EQ(gps.signals[1].signalType, 14U);
    EXPECT_EQ(gps.signals[1].cn0, 40.25);

    const TrackedSatellite& sbas = signals.satellites[1];
    // An SBAS satellite is kept in the list although it has no valid identifier; its number is
    // found in sbasPRN instead.
    EXPECT_FALSE(sbas.satellite.isValid());
    EXPECT_EQ(sbas.sbasPRN, 120U);
    EXPECT_EQ(sbas.upperHalf, 3U);
    EXPECT_FALSE(sbas.statusBit0);
    EXPECT_TRUE(sbas.statusBit1);
    ASSERT_EQ(sbas.signals.size(), 1U);
    EXPECT_EQ(sbas.signals[0].cn0, 38.0);

    const TrackedSatellite& glonass = signals.satellites[2];
    EXPECT_EQ(glonass.satellite, SVIdentifier(5, Constellation::GLONASS));
    EXPECT_FALSE(glonass.sbasPRN.has_value());
    // 65529 is 0xFFF9, the 16-bit pattern of -7. The field is kept unsigned, so a reader who wants
    // the sign has to convert it.
    EXPECT_EQ(glonass.upperHalf, 65529U);
    EXPECT_TRUE(glonass.statusBit0);
    EXPECT_FALSE(glonass.statusBit1);
    EXPECT_EQ(glonass.elevation, 60.0 * degrees);
    // A satellite without signals still gets its entry, with an empty list.
    EXPECT_TRUE(glonass.signals.empty());
}

TEST(SolutionDecodersTest, SolutionFieldsInOrder) {
    const PositionSolutionLog s = decode({}, 0, 2);
    EXPECT_EQ(s.time.week, 2134);
    EXPECT_EQ(s.time.seconds, 506712.0);
    EXPECT_EQ(s.sequence, 2U);
    EXPECT_EQ(s.solutionType, 8U);
    EXPECT_EQ(s.solutionStatus, 0U);
    EXPECT_TRUE(s.position.isValid());
    EXPECT_EQ(s.position.getFirst(), 51.15043779229 * degrees);
    EXPECT_EQ(s.position.getSecond(), -114.03068556683 * degrees);
    EXPECT_EQ(s.position.getThird(), 1094.106);
    EXPECT_EQ(s.undulation, -17.0);
    EXPECT_EQ(s.latitudeSigma, 0.5);
    EXPECT_EQ(s.longitudeSigma, 0.25);
    EXPECT_EQ(s.heightSigma, 1.0);
    EXPECT_EQ(s.integrityC, 3.5);
    EXPECT_EQ(s.semiMajorAxis, 2.0);
    EXPECT_EQ(s.semiMinorAxis, 1.0);
    EXPECT_EQ(s.orientation, 45.0 * degrees);
    EXPECT_EQ(s.speedOverGround, 10.0);
    EXPECT_EQ(s.courseOverGround, 90.0 * degrees);
    EXPECT_EQ(s.value16, 16.0);
    EXPECT_EQ(s.integrityA, 0.75);
    EXPECT_EQ(s.integrityB, 0.125);
    EXPECT_EQ(s.correctionAge, 4.0);
    EXPECT_EQ(s.solutionAge, 0.5);
    // Sent as a 32-bit float and widened: 1.8f as a double is not equal to 1.8, so the expected
    // value takes the same path. The 1.5 of vdop is exact in both types and needs no cast.
    EXPECT_EQ(s.pdop, static_cast<double>(1.8f));
    EXPECT_EQ(s.hdop, static_cast<double>(0.9f));
    EXPECT_EQ(s.vdop, 1.5);
    // Kind 0 has no value 24 in its bytes, so the field stays at zero.
    EXPECT_EQ(s.value24, 0.0);
    EXPECT_EQ(s.elevationMask, 10.0 * degrees);
    // 26 and 28 are angles, 27 is kept as sent.
    EXPECT_EQ(s.angle26, 3.141592653589793);
    EXPECT_EQ(s.value27, 27.0);
    // This is -90 degrees in radians; angle 26 above is 180 degrees.
    EXPECT_EQ(s.angle28, -1.5707963267948966);
    EXPECT_EQ(s.utcOffset, 18);
    EXPECT_EQ(s.flags, (std::array<bool, 7>{true, false, true, false, true, false, true}));  // 0x55
}

TEST(SolutionDecodersTest, ReceiverKindOneReadsFourBytesMore) {
    // Each layout followed by a marker: both kinds stop right before it, and agree on every other field.
    const auto withMarker = [](bool value24) {
        PayloadWriter w = Samples::solution({}, value24);
        // Stands directly after the last field. Reading it back intact after decoding proves that
        // the decoder consumed exactly the bytes of its layout, neither more nor fewer.
        w.u32(0x5A5A5A5A);
        return logMessage(positionSolutionMessageId, w.bytes());
    };
    NBFMessage log0 = withMarker(false);
    const PositionSolutionLog kind0 = decodeSolution(log0, 0);
    EXPECT_EQ(log0.readUInt32(), 0x5A5A5A5AU);
    NBFMessage log1 = withMarker(true);
    const PositionSolutionLog kind1 = decodeSolution(log1, 1);
    EXPECT_EQ(log1.readUInt32(), 0x5A5A5A5AU);
    // The only difference in size is value 24, which takes four bytes.
    EXPECT_EQ(log1.getBytes().size(), log0.getBytes().size() + 4);

    EXPECT_EQ(kind0.value24, 0.0);
    EXPECT_EQ(kind1.value24, 24.0);
    EXPECT_EQ(kind1.vdop, kind0.vdop);
    EXPECT_EQ(kind1.elevationMask, kind0.elevationMask);
    EXPECT_EQ(kind1.angle28, kind0.angle28);
    EXPECT_EQ(kind1.utcOffset, kind0.utcOffset);
    EXPECT_EQ(kind1.flags, kind0.flags);
    EXPECT_EQ(kind1.usedSatellites, kind0.usedSatellites);
    EXPECT_EQ(kind1.stationIds, kind0.stationIds);
    // 12 is a numeric station id, and 281 is the service number for solution type 8 with
    // satellites of two constellations.
    EXPECT_EQ(kind1.stationIds, (std::vector<std::uint32_t>{12, 281}));

    // Any kind but 1 reads the layout without value 24.
    NBFMessage log2 = withMarker(false);
    EXPECT_EQ(decodeSolution(log2, 2).elevationMask, kind0.elevationMask);
    EXPECT_EQ(log2.readUInt32(), 0x5A5A5A5AU);
}

// Mask bits become satellite numbers: bit i of the low mask is number i + 1 and bit i of the high
// mask is number i + 33. High 0x80000000 therefore gives 64, and low 0x2 gives 2. A bit whose
// number the constellation does not have still adds an invalid identifier, so the list has one
// entry for each set bit.
TEST(SolutionDecodersTest, UsedSatellitesLowMaskFirst) {
    struct Case {
        const char* name;
        // Each entry is the system number, then the high mask, then the low mask, although the low
        // mask is decoded first.
        std::vector<Samples::SystemMasks> systems;
        std::vector<SVIdentifier> used;
    };
    const Case cases[] = {
        {"GPS high 0x1, low 0x80000001",
         {{0, 0x1, 0x80000001}},
         {SVIdentifier(1, Constellation::GPS), SVIdentifier(32, Constellation::GPS), SVIdentifier()}},
        {"two systems in entry order",
         {{6, 0x80000000, 0x2}, {1, 0, 0x800000}},
         {SVIdentifier(2, Constellation::BeiDou), SVIdentifier(64, Constellation::BeiDou),
          SVIdentifier(24, Constellation::GLONASS)}},
        {"SBAS gives invalid identifiers", {{2, 0, 0x3}}, {SVIdentifier(), SVIdentifier()}},
        {"no systems", {}, {}},
    };
    for (const Case& c : cases) {
        const PositionSolutionLog s = decode({.systems = c.systems});
        EXPECT_EQ(s.usedSatellites, c.used) << c.name;
    }
    const PositionSolutionLog all = decode({.systems = {{0, 0xFFFFFFFF, 0xFFFFFFFF}, {6, 0xFFFFFFFF, 0xFFFFFFFF}}});
    // Two systems with 64 set bits each, with nothing left out.
    EXPECT_EQ(all.usedSatellites.size(), 128U);
    // Index 63 is bit 31 of the GPS high mask, number 64, which is no GPS satellite. The BeiDou
    // entries start right after it, at index 64.
    EXPECT_EQ(all.usedSatellites[63], SVIdentifier());
    EXPECT_EQ(all.usedSatellites[127], SVIdentifier(64, Constellation::BeiDou));
}

// A station id made of digits gives its number, while one with any other character is replaced by
// a service number chosen from the solution type and the count of constellations in use. Type 8
// gives 81 for none or one, 281 for two and 381 for three. Type 7 gives 68 for exactly one, and
// 268 for none or two.
TEST(SolutionDecodersTest, StationIdsAndServiceNumbers) {
    const Samples::SystemMasks gps{0, 0, 1};
    // Same system as gps but another satellite. Listing both shows that distinct constellations
    // are counted, not entries.
    const Samples::SystemMasks gps2{0, 0, 2};
    const Samples::SystemMasks beidou{6, 0, 1};
    const Samples::SystemMasks galileo{5, 0, 1};
    const Samples::SystemMasks sbas{2, 0, 1};
    struct Case {
        const char* name;
        std::uint32_t type;
        std::vector<Samples::SystemMasks> systems;
        // NULs are skipped wherever they stand, so '1', NUL, '2', NUL reads as 12, and an id of
        // NULs alone adds nothing to the list.
        std::vector<std::string> stations;
        std::vector<std::uint32_t> ids;
    };
    const Case cases[] = {
        {"type 8, two constellations", 8, {gps, beidou}, {"0012", lettersId}, {12, 281}},
        {"type 8, one constellation", 8, {gps}, {"0012", lettersId}, {12, 81}},
        {"type 8, one constellation twice", 8, {gps, gps2}, {"0012", lettersId}, {12, 81}},
        {"type 8, three constellations", 8, {gps, beidou, galileo}, {lettersId}, {381}},
        {"type 8, SBAS counts no constellation", 8, {gps, sbas}, {lettersId}, {81}},
        {"type 8, no constellation", 8, {sbas}, {lettersId}, {81}},
        {"type 7, one constellation", 7, {gps}, {"0012", lettersId}, {12, 68}},
        {"type 7, two constellations", 7, {gps, beidou}, {lettersId}, {268}},
        {"type 7, no constellation", 7, {}, {lettersId}, {268}},
        {"type 3 names no service", 3, {gps}, {"0012", lettersId}, {12}},
        {"an empty id adds nothing", 8, {gps}, {std::string(4, '\0'), "7"}, {7}},
        {"digits around NULs",
         8,
         {gps},
         {std::string("1\0"
                      "2\0",
                      4),
          "9999"},
         {12, 9999}},
        {"a blank is not a digit", 7, {gps}, {"12 3"}, {68}},
    };
    for (const Case& c : cases) {
        const PositionSolutionLog s = decode({.solutionType = c.type, .systems = c.systems, .stations = c.stations});
        EXPECT_EQ(s.stationIds, c.ids) << c.name;
    }
}

TEST(SolutionDecodersTest, SignedUTCOffsetFlagsAndPositionRanges) {
    // The offset is sent as 32 bits and read as two's complement, so all ones is -1 and the top
    // bit alone is the smallest 32-bit value.
    EXPECT_EQ(decode({.utcOffset = 0xFFFFFFFF}).utcOffset, -1);
    EXPECT_EQ(decode({.utcOffset = 0x80000000}).utcOffset, -2147483648LL);
    EXPECT_EQ(decode({.flags = 0x14}).flags, (std::array<bool, 7>{false, false, true, false, true, false, false}));
    // Every bit above the lowest seven is set, and none of them reaches the flags.
    EXPECT_EQ(decode({.flags = 0xFFFFFF80}).flags, (std::array<bool, 7>{}));

    // Both poles are inside the latitude range, but longitude is open at one end: 180 is accepted
    // and -180 is not, so the antimeridian has one valid form.
    struct Case {
        double latitude;
        double longitude;
        bool valid;
    };
    for (const Case& c :
         {Case{90.0, 180.0, true}, Case{-90.0, 0.0, true}, Case{10.0, -180.0, false}, Case{-90.5, 0.0, false}}) {
        const PositionSolutionLog s = decode({.latitude = c.latitude, .longitude = c.longitude});
        EXPECT_EQ(s.position.isValid(), c.valid) << c.latitude << ", " << c.longitude;
        EXPECT_EQ(s.stationIds.size(), 2U);  // the record is filled either way
    }
}

}  // namespace

}  // namespace SolutionDecodersTestFile
