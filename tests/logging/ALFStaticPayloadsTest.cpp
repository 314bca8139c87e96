/*
 * Checks the decoders for almanac and ephemeris payloads of ALF static records against payloads
 * written field by field. The field structs hold default entries, PayloadWriter lays them out, and
 * tests change single fields to reach a special case. A payload goes either to one entry decoder,
 * which must consume exactly its size, or to a payload reader that fills an ALFStaticData. Later
 * tests wrap the same payloads in a recording and read it through ALFReader. The payload functions
 * also yield the fuzz seeds, so changing a default or the layout changes the expected seed files
 * too.
 */
#include "logging/ALFStaticPayloads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <numbers>
#include <stdexcept>

#include "core/TemporaryDirectory.h"
#include "logging/ALFReader.h"
#include "logging/ALFTestSupport.h"

namespace ALFStaticPayloadsTestFile {

using namespace Halvorn::Logging;
using ALFConstants::LiveStreams;
using ALFTest::Bytes;
using ALFTest::FileBuilder;
using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::ByteReader;
using Halvorn::Core::GPSTime;
namespace fs = std::filesystem;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
// Skipped runs are filled with this, so that a decoder reading one shows.
constexpr unsigned skippedFill = 0xA5;

// The fields of each entry as a recording carries them, before any conversion.
struct GPSAlmanacFields {
    std::uint16_t prn = 7;
    std::uint16_t week = 2300;
    double seconds = 61440.0;
    // One week before the receive week, so that a decoder mixing up the two times shows.
    std::uint16_t toaWeek = 2299;
    double toa = 405504.0;
    std::uint16_t health = 63;
    double eccentricity = 0.0123;
    // The decoder takes 0.3 * pi off the inclination and divides the rate below by pi, so these
    // come out as 0.01 and -2.5e-8.
    double inclination = 0.3 * pi + 0.01;
    double rate = -2.5e-8 * pi;
    // In payload order: sqrtA, longitude of the ascending node, argument of perigee, mean anomaly,
    // af1, af0. Note that af1 comes before af0.
    std::array<double, 6> rest{5153.6, 1.1, -2.2, 3.3, 1e-11, 2e-5};
};

struct IonosphereFields {
    std::uint16_t week = 2300;
    double seconds = 147456.0;
    std::array<double, 4> alpha{1.1e-8, 2.2e-8, -5.9e-8, -1.2e-7};
    std::array<double, 4> beta{90112.0, 0.0, -196608.0, 65536.0};
};

struct UTCFields {
    std::uint16_t week = 2300;
    double seconds = 319488.0;
    double value = 1.7e-15;
    // This word and lastWord end up side by side in the decoded words, although four fields lie
    // between them in the payload.
    std::uint32_t firstWord = 18;
    double secondSeconds = 503808.0;
    std::uint32_t secondWeek = 2301;
    std::uint32_t thirdWeek = 2299;
    // Day 7 is a whole week, 7 * 86400 = 604800 s, so together with week 2299 it has to carry over
    // to second 0 of week 2300.
    std::uint32_t day = 7;
    std::uint32_t lastWord = 19;
};

struct GLONASSAlmanacFields {
    std::uint16_t slot = 5;
    // The decoder adds 8, which gives 65543 here. That no longer fits in 16 bits, so the decoded
    // field has to be wider than the recorded one.
    std::uint16_t value = 65535;
    std::uint16_t week = 2300;
    double seconds = 86399.5;
    std::uint16_t firstWord = 1;
    std::uint16_t secondWord = 2;
    std::array<double, 8> values{33000.5, -2.9, 0.012, 0.0017, 2.8, -2655.8, 0.00049, -1.2e-4};
};

struct GPSEphemerisFields {
    // Must equal the PRN of the group that the entry stands in, or the decoder throws.
    std::uint16_t prn = 5;
    std::uint16_t week = 2300;
    double seconds = 345600.0;
    std::uint32_t word = 88;
    double secondSeconds = 352800.0;
    // Three conversions apply. Indices 0, 1, 9 and 10 pass unchanged; 2 to 5 and 11 to 14 go from
    // degrees to radians, so 90 becomes pi / 2; 6 to 8 are divided by 180 alone, so 0.9 becomes
    // 0.005.
    std::array<double, 15> values{26560000.0, 0.0087, 90.0,   180.0, -45.0, 360.0, 0.9, -1.8,
                                  18.0,       -74.5,  240.25, 1.8,   -3.6,  0.009, 45.0};
    std::uint32_t secondWord = 600;
    double thirdSeconds = 352900.0;
    std::array<double, 4> laterValues{-1.1e-8, 3.4e-4, 1.2e-11, 0.0};
    std::uint32_t pairFirst = 2;
    std::uint32_t pairSecond = 3;
    // 4 decodes with the fit interval flag clear; 6 is refused as unknown.
    std::uint32_t fitInterval = 4;
    std::uint8_t byteValue = 0x41;
    // 2 and not 1, because a nonzero byte has to read as true.
    std::uint8_t flag = 2;
};

struct GLONASSEphemerisFields {
    std::int8_t slot = 3;
    std::uint16_t week = 2300;
    double seconds = 432000.0;
    // The seven words of the entry are numbered 11 to 17 in payload order, so a swapped or missed
    // one shows in the decoded array.
    std::uint16_t firstWord = 11;
    // Comes out as 14, which is also used as the seconds of the second time.
    double value = 899.0;
    std::array<double, 3> position{1.0e7, -2.0e7, 5.0e6};
    // The NaN makes the decoded vector invalid, whereas the position is marked valid even with a
    // NaN in it.
    std::array<double, 3> firstVector{1000.5, notANumber, -3.0};
    std::array<double, 3> secondVector{1e-6, 2e-6, -3e-6};
    std::uint16_t secondWord = 12;
    std::array<double, 2> values{-4.1e-5, 1.8e-12};
    // Adding 8 wraps around in 32 bits: 0xFFFFFFF9 + 8 = 1, the same as -7 + 8.
    std::uint32_t shifted = 0xFFFFFFF9;  // -7 as the recorder stores it
    std::array<std::uint32_t, 3> words{13, 14, 15};
    std::uint32_t laterWord = 16;
    std::uint8_t flag = 1;
    std::uint16_t lastWord = 17;
};

// Builds payloads field by field, little-endian, in the layouts recorders of these kinds write.
class PayloadWriter {
public:
    // Keeps the low eight bits. Like the methods below it returns the writer itself, so that a
    // payload can be written as one chain ending in .bytes.
    PayloadWriter& u8(unsigned value) {
        bytes.push_back(static_cast<std::byte>(value));
        return *this;
    }
    // Low byte first: 2300 is 0x08FC and is written as FC 08.
    PayloadWriter& u16(unsigned value) { return u8(value & 0xFF).u8((value >> 8) & 0xFF); }
    // Takes a signed value so that a test can write -1, which is stored as 0xFFFF and has to be
    // read back as negative.
    PayloadWriter& count(int value) { return u16(static_cast<std::uint16_t>(value)); }
    PayloadWriter& u32(std::uint32_t value) { return u16(value & 0xFFFF).u16(value >> 16); }
    // Copies the bit pattern, so a NaN goes through unchanged. The low half is written first.
    PayloadWriter& f64(double value) {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        return u32(static_cast<std::uint32_t>(bits)).u32(static_cast<std::uint32_t>(bits >> 32));
    }
    PayloadWriter& skipped(std::size_t count) {
        bytes.insert(bytes.end(), count, static_cast<std::byte>(skippedFill));
        return *this;
    }
    PayloadWriter& time(std::uint16_t week, double seconds) { return u16(week).f64(seconds); }
    template <std::size_t N>
    PayloadWriter& f64s(const std::array<double, N>& values) {
        for (double value : values) f64(value);
        return *this;
    }

    // 2 + 10 + 10 + 2 + 3 * 8 + 6 * 8 = 96 bytes, which must equal alfGPSAlmanacSize. The order of
    // the calls is the layout, so moving one changes the format.
    PayloadWriter& gpsAlmanac(const GPSAlmanacFields& f) {
        return u16(f.prn)
            .time(f.week, f.seconds)
            .time(f.toaWeek, f.toa)
            .u16(f.health)
            .f64(f.eccentricity)
            .f64(f.inclination)
            .f64(f.rate)
            .f64s(f.rest);
    }
    // 10 + 4 * 8 + 4 * 8 = 74 bytes.
    PayloadWriter& ionosphere(const IonosphereFields& f) { return time(f.week, f.seconds).f64s(f.alpha).f64s(f.beta); }
    // 10 + 8 + 8 + 4 + 8 + 4 * 4 = 54 bytes, of which the second 8 are skipped by the decoder.
    PayloadWriter& utc(const UTCFields& f) {
        return time(f.week, f.seconds)
            .f64(f.value)
            .skipped(8)
            .u32(f.firstWord)
            .f64(f.secondSeconds)
            .u32(f.secondWeek)
            .u32(f.thirdWeek)
            .u32(f.day)
            .u32(f.lastWord);
    }
    // 2 + 2 + 10 + 2 + 2 + 8 * 8 = 82 bytes.
    PayloadWriter& glonassAlmanac(const GLONASSAlmanacFields& f) {
        return u16(f.slot).u16(f.value).time(f.week, f.seconds).u16(f.firstWord).u16(f.secondWord).f64s(f.values);
    }
    // 214 bytes with two skipped runs, 4 bytes inside and 8 at the end. The last run belongs to
    // the entry: a decoder that stopped before it would start the next entry 8 bytes early.
    PayloadWriter& gpsEphemeris(const GPSEphemerisFields& f) {
        return u16(f.prn)
            .time(f.week, f.seconds)
            .u32(f.word)
            .f64(f.secondSeconds)
            .f64s(f.values)
            .u32(f.secondWord)
            .f64(f.thirdSeconds)
            .f64s(f.laterValues)
            .skipped(4)
            .u32(f.pairFirst)
            .u32(f.pairSecond)
            .u32(f.fitInterval)
            .u8(f.byteValue)
            .u8(f.flag)
            .skipped(8);
    }
    // 156 bytes. The slot takes one byte, where the GPS PRN takes two, and a slot of -1 is written
    // as 0xFF. The skipped runs are 8, 8, 4 and 2 bytes long.
    PayloadWriter& glonassEphemeris(const GLONASSEphemerisFields& f) {
        return u8(static_cast<std::uint8_t>(f.slot))
            .time(f.week, f.seconds)
            .u16(f.firstWord)
            .skipped(8)
            .f64(f.value)
            .f64s(f.position)
            .f64s(f.firstVector)
            .f64s(f.secondVector)
            .u16(f.secondWord)
            .skipped(8)
            .f64s(f.values)
            .u32(f.shifted)
            .u32(f.words[0])
            .u32(f.words[1])
            .u32(f.words[2])
            .skipped(4)
            .u32(f.laterWord)
            .u8(f.flag)
            .u16(f.lastWord)
            .skipped(2);
    }

    Bytes bytes;
};

// Payloads with entries in every list, used by the cut, replay and seed checks.
Bytes almanacPayload() {
    GPSAlmanacFields second;
    second.prn = 12;
    // The GPS and the GLONASS entries each follow a count; the ionosphere and UTC sets stand
    // between them without one. Together that is 2 + 2 * 96 + 74 + 54 + 2 + 82 = 406 bytes.
    return PayloadWriter{}
        .count(2)
        .gpsAlmanac({})
        .gpsAlmanac(second)
        .ionosphere({})
        .utc({})
        .count(1)
        .glonassAlmanac({})
        .bytes;
}

Bytes gpsEphemerisPayload() {
    GPSEphemerisFields nine;
    nine.prn = 9;
    // The first count gives the number of groups. A group is a PRN, its own entry count and that
    // many entries, so this payload has two groups and three entries.
    return PayloadWriter{}
        .count(2)
        .u16(5)
        .count(1)
        .gpsEphemeris({})
        .u16(9)
        .count(2)
        .gpsEphemeris(nine)
        .gpsEphemeris(nine)
        .bytes;
}

Bytes glonassEphemerisPayload() {
    GLONASSEphemerisFields seventeen;
    seventeen.slot = 17;
    // The nesting is the same as for GPS, but the group's slot is one byte. Reading two would
    // swallow the low byte of the entry count.
    return PayloadWriter{}
        .count(2)
        .u8(3)
        .count(1)
        .glonassEphemeris({})
        .u8(17)
        .count(1)
        .glonassEphemeris(seventeen)
        .bytes;
}

using PayloadReader = void (*)(std::span<const std::byte>, ALFStaticData&);

// One entry decoded from exactly the bytes the writer made; the whole entry must be consumed.
template <typename Decode>
auto decodeOne(const Bytes& bytes, std::size_t size, Decode decode) {
    // Compares the writer's layout with the size constant first, so that a wrong payload is told
    // apart from a wrong decoder.
    EXPECT_EQ(bytes.size(), size);
    ByteReader reader(bytes);
    auto entry = decode(reader);
    // In a list the next entry starts here, so stopping short or running over would shift what
    // follows.
    EXPECT_EQ(reader.getPosition(), size);
    return entry;
}

// The text in what tells the times of one entry apart, because a failure is reported at these
// lines and not at the caller's.
void expectTime(const GPSTime& time, std::int32_t week, double seconds, const std::string& what) {
    EXPECT_TRUE(time.valid) << what;
    EXPECT_EQ(time.week, week) << what;
    EXPECT_DOUBLE_EQ(time.seconds, seconds) << what;
}

}  // namespace

TEST(ALFStaticPayloadsTest, GPSAlmanacEntryFillsTheAlmanacRecord) {
    const auto almanac = decodeOne(PayloadWriter{}.gpsAlmanac({}).bytes, alfGPSAlmanacSize, decodeALFGPSAlmanac);
    EXPECT_EQ(almanac.satellite, SVIdentifier(7, Constellation::GPS));
    expectTime(almanac.receivedTime, 2300, 61440.0, "received");
    expectTime(almanac.toaTime, 2299, 405504.0, "toa");
    EXPECT_EQ(almanac.health, 63);
    EXPECT_EQ(almanac.eccentricity, 0.0123);
    // Taking off 0.3 * pi leaves a rounding error, and so does the division by pi below, hence the
    // tolerances. Copied fields are compared exactly.
    EXPECT_NEAR(almanac.deltaInclination, 0.01, 1e-14);
    EXPECT_NEAR(almanac.rateOfRightAscension, -2.5e-8, 1e-22);
    EXPECT_EQ(almanac.sqrtA, 5153.6);
    EXPECT_EQ(almanac.longitudeOfAscendingNode, 1.1);
    EXPECT_EQ(almanac.argumentOfPerigee, -2.2);
    EXPECT_EQ(almanac.meanAnomaly, 3.3);
    EXPECT_EQ(almanac.af1, 1e-11);
    EXPECT_EQ(almanac.af0, 2e-5);
}

TEST(ALFStaticPayloadsTest, IonosphereAndUTCSets) {
    const auto ionosphere = decodeOne(PayloadWriter{}.ionosphere({}).bytes, alfIonosphereSize, decodeALFIonosphere);
    expectTime(ionosphere.referenceTime, 2300, 147456.0, "ionosphere");
    EXPECT_EQ(ionosphere.alpha, (std::array<double, 4>{1.1e-8, 2.2e-8, -5.9e-8, -1.2e-7}));
    EXPECT_EQ(ionosphere.beta, (std::array<double, 4>{90112.0, 0.0, -196608.0, 65536.0}));

    const auto utc = decodeOne(PayloadWriter{}.utc({}).bytes, alfUTCParametersSize, decodeALFUTCParameters);
    expectTime(utc.referenceTime, 2300, 319488.0, "reference");
    EXPECT_EQ(utc.value, 1.7e-15);
    EXPECT_EQ(utc.words, (std::array<std::uint32_t, 2>{18, 19}));
    expectTime(utc.secondTime, 2301, 503808.0, "seconds before week");
    expectTime(utc.thirdTime, 2300, 0.0, "day 7 of week 2299");
}

TEST(ALFStaticPayloadsTest, GLONASSAlmanacEntry) {
    const auto almanac =
        decodeOne(PayloadWriter{}.glonassAlmanac({}).bytes, alfGLONASSAlmanacSize, decodeALFGLONASSAlmanac);
    EXPECT_EQ(almanac.satellite, SVIdentifier(5, Constellation::GLONASS));
    EXPECT_EQ(almanac.shiftedValue, 65543u);
    expectTime(almanac.firstTime, 2300, 86399.5, "first");
    // The second time keeps the week modulo 256: 2300 - 8 * 256 = 252. Its seconds are those of
    // the first time.
    expectTime(almanac.secondTime, 2300 % 256, 86399.5, "second");
    EXPECT_EQ(almanac.words, (std::array<std::uint32_t, 2>{1, 2}));
    // No payload field feeds these two; the decoder sets them by itself.
    EXPECT_EQ(almanac.companion, 0.0);
    EXPECT_TRUE(almanac.hasCompanion);
    EXPECT_EQ(almanac.values, (std::array<double, 8>{33000.5, -2.9, 0.012, 0.0017, 2.8, -2655.8, 0.00049, -1.2e-4}));
}

TEST(ALFStaticPayloadsTest, GPSEphemerisEntry) {
    // The lambda supplies the PRN that the payload reader would take from the group in front of
    // the entry.
    const auto ephemeris = decodeOne(PayloadWriter{}.gpsEphemeris({}).bytes, alfGPSEphemerisSize,
                                     [](ByteReader& reader) { return decodeALFGPSEphemeris(reader, 5); });
    EXPECT_EQ(ephemeris.satellite, SVIdentifier(5, Constellation::GPS));
    expectTime(ephemeris.firstTime, 2300, 345600.0, "first");
    // The week modulo 1024: 2300 - 2 * 1024 = 252. The second and third times are built on this
    // short week and not on 2300.
    EXPECT_EQ(ephemeris.tenBitWeek, 2300u - 2048u);
    expectTime(ephemeris.secondTime, 252, 352800.0, "second");
    expectTime(ephemeris.thirdTime, 252, 352900.0, "third");
    const std::array<double, 15> expected{26560000.0, 0.0087, pi / 2, pi,       -pi / 4,  2 * pi,     0.005, -0.01,
                                          0.1,        -74.5,  240.25, pi / 100, -pi / 50, pi / 20000, pi / 4};
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(ephemeris.values[i], expected[i], 1e-12) << i;
    EXPECT_EQ(ephemeris.laterValues, (std::array<double, 4>{-1.1e-8, 3.4e-4, 1.2e-11, 0.0}));
    // The field named word fills the first two places, so 88 appears twice.
    EXPECT_EQ(ephemeris.words, (std::array<std::uint32_t, 5>{88, 88, 600, 2, 3}));
    EXPECT_FALSE(ephemeris.fitIntervalFlag);
    EXPECT_EQ(ephemeris.byteValue, 0x41);
    EXPECT_TRUE(ephemeris.flag);
}

TEST(ALFStaticPayloadsTest, GLONASSEphemerisEntry) {
    GLONASSEphemerisFields fields;
    // With a NaN here as well as in firstVector, the checks below show that the two are marked
    // differently.
    fields.position = {notANumber, 2.0, 3.0};
    const auto ephemeris = decodeOne(PayloadWriter{}.glonassEphemeris(fields).bytes, alfGLONASSEphemerisSize,
                                     [](ByteReader& reader) { return decodeALFGLONASSEphemeris(reader, 3); });
    EXPECT_EQ(ephemeris.satellite, SVIdentifier(3, Constellation::GLONASS));
    expectTime(ephemeris.firstTime, 2300, 432000.0, "first");
    EXPECT_EQ(ephemeris.reducedValue, 14u);
    expectTime(ephemeris.secondTime, 2300, 14.0, "second");
    EXPECT_TRUE(ephemeris.position.isValid()) << "marked valid whatever it holds";
    EXPECT_EQ(ephemeris.position.getY(), 2.0);
    EXPECT_FALSE(ephemeris.firstVector.isValid()) << "a NaN component";
    EXPECT_EQ(ephemeris.firstVector.getFirst(), 1000.5);
    EXPECT_TRUE(ephemeris.secondVector.isValid());
    EXPECT_EQ(ephemeris.secondVector.getThird(), -3e-6);
    EXPECT_EQ(ephemeris.values, (std::array<double, 2>{-4.1e-5, 1.8e-12}));
    EXPECT_EQ(ephemeris.shiftedValue, 1u);
    EXPECT_EQ(ephemeris.words, (std::array<std::uint32_t, 7>{11, 12, 13, 14, 15, 16, 17}));
    EXPECT_TRUE(ephemeris.flag);
}

TEST(ALFStaticPayloadsTest, EdgeCases) {
    GPSEphemerisFields late;
    late.week = 2100;
    // More than the 604800 s of a week, so the first time becomes week 2101 with 700000 - 604800 =
    // 95200 s. The short week is taken after this carry: 2101 - 2048 = 53.
    late.seconds = 700000.0;
    late.secondSeconds = 1000.0;
    GLONASSAlmanacFields week300;
    // 300 modulo 256 is 44, the week expected for the second time.
    week300.week = 300;
    week300.seconds = 5.0;
    GLONASSEphemerisFields hostileValue;
    // Converting a double that an unsigned integer cannot hold is undefined in C++, so the decoder
    // must limit it first. NaN and the negative value give 0, and 1e300 gives the largest 32-bit
    // count.
    hostileValue.value = notANumber;
    GLONASSEphemerisFields hugeValue;
    hugeValue.value = 1e300;
    GLONASSEphemerisFields negativeValue;
    negativeValue.value = -600.0;
    UTCFields farWeek;
    // One more than a signed 32-bit week can hold. The third time has to become invalid without an
    // exception, and the second time stays valid.
    farWeek.thirdWeek = 0x80000000;

    // A case pairs a payload with the reader for it and a check of the result. A failing ASSERT in
    // a check leaves that lambda alone, so the following cases still run.
    const struct {
        const char* name;
        PayloadReader read;
        Bytes payload;
        std::function<void(const ALFStaticData&)> check;
    } cases[] = {
        {"almanac payload with both counts 0", readALFAlmanacData,
         PayloadWriter{}.count(0).ionosphere({}).utc({}).count(0).bytes,
         [](const ALFStaticData& d) {
             EXPECT_TRUE(d.gpsAlmanacs.empty());
             EXPECT_TRUE(d.glonassAlmanacs.empty());
             ASSERT_TRUE(d.ionosphere && d.utc);
             EXPECT_EQ(d.ionosphere->alpha[0], 1.1e-8);
             EXPECT_EQ(d.utc->words[1], 19u);
         }},
        {"almanac counts of -1 mean none", readALFAlmanacData,
         PayloadWriter{}.count(-1).ionosphere({}).utc({}).count(-1).bytes,
         [](const ALFStaticData& d) {
             EXPECT_TRUE(d.gpsAlmanacs.empty());
             EXPECT_TRUE(d.glonassAlmanacs.empty());
             EXPECT_TRUE(d.ionosphere && d.utc);
         }},
        {"bytes after the last field are ignored", readALFAlmanacData,
         PayloadWriter{}.count(0).ionosphere({}).utc({}).count(1).glonassAlmanac({}).u32(0xDEAD).bytes,
         [](const ALFStaticData& d) { EXPECT_EQ(d.glonassAlmanacs.size(), 1u); }},
        {"GPS ephemeris group of 0 entries, then the next group", readALFGPSEphemeris,
         PayloadWriter{}.count(2).u16(4).count(0).u16(5).count(1).gpsEphemeris({}).bytes,
         [](const ALFStaticData& d) {
             ASSERT_EQ(d.gpsEphemerides.size(), 1u);
             EXPECT_EQ(d.gpsEphemerides[0].satellite.getPRN(), 5u);
         }},
        {"GPS ephemeris entry count of -1", readALFGPSEphemeris,
         PayloadWriter{}.count(2).u16(4).count(-1).u16(5).count(1).gpsEphemeris({}).bytes,
         [](const ALFStaticData& d) { EXPECT_EQ(d.gpsEphemerides.size(), 1u); }},
        {"GPS ephemeris group count of -1", readALFGPSEphemeris,
         PayloadWriter{}.count(-1).u16(5).count(1).gpsEphemeris({}).bytes,
         [](const ALFStaticData& d) { EXPECT_TRUE(d.gpsEphemerides.empty()); }},
        {"GLONASS ephemeris group count of -1", readALFGLONASSEphemeris, PayloadWriter{}.count(-1).bytes,
         [](const ALFStaticData& d) { EXPECT_TRUE(d.glonassEphemerides.empty()); }},
        {"week 2100, 700000 s carries into week 2101 and 10-bit week 53", readALFGPSEphemeris,
         PayloadWriter{}.count(1).u16(5).count(1).gpsEphemeris(late).bytes,
         [](const ALFStaticData& d) {
             ASSERT_EQ(d.gpsEphemerides.size(), 1u);
             expectTime(d.gpsEphemerides[0].firstTime, 2101, 95200.0, "first");
             EXPECT_EQ(d.gpsEphemerides[0].tenBitWeek, 53u);
             expectTime(d.gpsEphemerides[0].secondTime, 53, 1000.0, "second");
         }},
        {"GLONASS almanac in week 300 has its second time in week 44", readALFAlmanacData,
         PayloadWriter{}.count(0).ionosphere({}).utc({}).count(1).glonassAlmanac(week300).bytes,
         [](const ALFStaticData& d) {
             ASSERT_EQ(d.glonassAlmanacs.size(), 1u);
             expectTime(d.glonassAlmanacs[0].secondTime, 44, 5.0, "second");
         }},
        {"GLONASS ephemeris values a 32-bit count cannot hold", readALFGLONASSEphemeris,
         PayloadWriter{}
             .count(1)
             .u8(3)
             .count(3)
             .glonassEphemeris(hostileValue)
             .glonassEphemeris(hugeValue)
             .glonassEphemeris(negativeValue)
             .bytes,
         [](const ALFStaticData& d) {
             ASSERT_EQ(d.glonassEphemerides.size(), 3u);
             EXPECT_EQ(d.glonassEphemerides[0].reducedValue, 0u) << "NaN";
             EXPECT_EQ(d.glonassEphemerides[1].reducedValue, 4294967295u) << "1e300";
             EXPECT_EQ(d.glonassEphemerides[2].reducedValue, 0u) << "-600";
         }},
        {"UTC week beyond the signed 32-bit range", readALFAlmanacData,
         PayloadWriter{}.count(0).ionosphere({}).utc(farWeek).count(0).bytes,
         [](const ALFStaticData& d) {
             ASSERT_TRUE(d.utc);
             EXPECT_FALSE(d.utc->thirdTime.valid);
             EXPECT_TRUE(d.utc->secondTime.valid);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh set for each case, because the readers append to the lists they are given.
        ALFStaticData data;
        EXPECT_NO_THROW(c.read(c.payload, data));
        c.check(data);
    }
    // Two counts and the two sets: 2 + 74 + 54 + 2 = 132 bytes, the length of the zero almanac
    // record in ALFReaderTest.cpp.
    EXPECT_EQ(cases[0].payload.size(), 132u);
}

TEST(ALFStaticPayloadsTest, PayloadCutAtEveryByteIsNotEnoughBytes) {
    const struct {
        const char* name;
        PayloadReader read;
        Bytes payload;
    } cases[] = {
        {"almanac data", readALFAlmanacData, almanacPayload()},
        {"GPS ephemeris", readALFGPSEphemeris, gpsEphemerisPayload()},
        {"GLONASS ephemeris", readALFGLONASSEphemeris, glonassEphemerisPayload()},
    };
    for (const auto& c : cases) {
        // The uncut payload has to be readable, or the errors below would say nothing about the
        // cut.
        ALFStaticData whole;
        c.read(c.payload, whole);
        // Starts at 0, where even the first count is missing, and stops one byte short of the
        // whole payload.
        for (std::size_t length = 0; length < c.payload.size(); ++length) {
            // An exact-size copy, so that a read past the cut is an out-of-bounds read the sanitizer reports.
            const Bytes cut(c.payload.begin(), c.payload.begin() + static_cast<std::ptrdiff_t>(length));
            ALFStaticData data;
            try {
                c.read(cut, data);
                ADD_FAILURE() << c.name << " cut at " << length << ": no error";
            } catch (const std::out_of_range& error) {
                EXPECT_STREQ(error.what(), "Not enough bytes") << c.name << " cut at " << length;
            }
        }
    }
}

TEST(ALFStaticPayloadsTest, EntriesBeforeAFailingOneStay) {
    // Cut inside the second GPS almanac: the first stays, the sets after it are not reached.
    const Bytes almanacs = almanacPayload();
    ALFStaticData data;
    data.ionosphere = ALFIonosphere{};
    // A marker that no payload here contains, to show whether the set was touched.
    data.ionosphere->alpha[0] = 42.0;
    // 2 + 96 + 10 = 108 bytes: the count, the first almanac and ten bytes of the second.
    EXPECT_THROW(readALFAlmanacData(std::span(almanacs).first(2 + alfGPSAlmanacSize + 10), data), std::out_of_range);
    EXPECT_EQ(data.gpsAlmanacs.size(), 1u);
    EXPECT_EQ(data.ionosphere->alpha[0], 42.0);

    // A payload appends to what the set already holds and replaces the ionosphere and UTC sets.
    readALFAlmanacData(almanacs, data);
    // One almanac left from the cut payload and two from the whole one.
    EXPECT_EQ(data.gpsAlmanacs.size(), 3u);
    EXPECT_EQ(data.glonassAlmanacs.size(), 1u);
    EXPECT_EQ(data.ionosphere->alpha[0], 1.1e-8);
}

TEST(ALFStaticPayloadsTest, InconsistentEphemeridesAreLogicErrors) {
    GPSEphemerisFields prn6;
    prn6.prn = 6;
    // Here the entry and its group agree, yet the number itself is refused for GPS, with the same
    // text as a mismatch. PRN 0 below is treated alike.
    GPSEphemerisFields prn166;
    prn166.prn = 166;
    GPSEphemerisFields prn0;
    prn0.prn = 0;
    GPSEphemerisFields fitSix;
    fitSix.fitInterval = 6;
    GLONASSEphemerisFields slot4;
    slot4.slot = 4;
    GLONASSEphemerisFields slotMinus1;
    slotMinus1.slot = -1;
    GLONASSEphemerisFields slot25;
    slot25.slot = 25;
    const std::string prnMismatch = "GPS Ephemeris decode failed - PRN mismatch";
    const std::string slotMismatch = "GLONASS Ephemeris decode failed - Slot mismatch";

    // The last member, kept, is the number of entries that must remain after the exception. In the
    // first case a good entry for PRN 5 precedes the bad one, so 1 stays; the slot 4 case does the
    // same across two groups.
    const struct {
        const char* name;
        PayloadReader read;
        Bytes payload;
        std::string error;
        std::size_t kept;
    } cases[] = {
        {"PRN other than the group's", readALFGPSEphemeris,
         PayloadWriter{}.count(1).u16(5).count(2).gpsEphemeris({}).gpsEphemeris(prn6).bytes, prnMismatch, 1},
        {"PRN 166 in group 166", readALFGPSEphemeris,
         PayloadWriter{}.count(1).u16(166).count(1).gpsEphemeris(prn166).bytes, prnMismatch, 0},
        {"PRN 0 in group 0", readALFGPSEphemeris, PayloadWriter{}.count(1).u16(0).count(1).gpsEphemeris(prn0).bytes,
         prnMismatch, 0},
        {"fit interval 6", readALFGPSEphemeris, PayloadWriter{}.count(1).u16(5).count(1).gpsEphemeris(fitSix).bytes,
         "GPS Ephemeris decode failed - unknown fit interval", 0},
        {"slot other than the group's", readALFGLONASSEphemeris,
         PayloadWriter{}.count(2).u8(3).count(1).glonassEphemeris({}).u8(3).count(1).glonassEphemeris(slot4).bytes,
         slotMismatch, 1},
        {"slot -1 in group -1", readALFGLONASSEphemeris,
         PayloadWriter{}.count(1).u8(0xFF).count(1).glonassEphemeris(slotMinus1).bytes, slotMismatch, 0},
        {"slot 25 in group 25", readALFGLONASSEphemeris,
         PayloadWriter{}.count(1).u8(25).count(1).glonassEphemeris(slot25).bytes, slotMismatch, 0},
    };
    for (const auto& c : cases) {
        ALFStaticData data;
        try {
            c.read(c.payload, data);
            ADD_FAILURE() << c.name << ": no error";
        } catch (const std::out_of_range& error) {
            // std::out_of_range derives from std::logic_error and so has to be caught first.
            // Otherwise a payload that ran out of bytes would be taken for an inconsistent one.
            ADD_FAILURE() << c.name << ": " << error.what();
        } catch (const std::logic_error& error) {
            EXPECT_EQ(error.what(), c.error) << c.name;
        }
        // A case fills at most one of the two lists, so the sum serves both kinds.
        EXPECT_EQ(data.gpsEphemerides.size() + data.glonassEphemerides.size(), c.kept) << c.name;
    }
}

TEST(ALFStaticPayloadsTest, HostileCountReservesOnlyWhatTheBytesHold) {
    // The count claims 32767 entries, but the 98 bytes hold one. Reserving by the count alone
    // would let a tiny payload demand memory for the full number.
    const Bytes almanacs = PayloadWriter{}.count(32767).gpsAlmanac({}).bytes;
    const Bytes ephemerides = PayloadWriter{}.count(1).u16(5).count(32767).gpsEphemeris({}).bytes;
    ALFStaticData data;
    EXPECT_THROW(readALFAlmanacData(almanacs, data), std::out_of_range);
    EXPECT_EQ(data.gpsAlmanacs.size(), 1u);
    // The vector began empty, so its capacity shows what the reader asked for.
    EXPECT_LE(data.gpsAlmanacs.capacity(), 1u);
    EXPECT_THROW(readALFGPSEphemeris(ephemerides, data), std::out_of_range);
    EXPECT_EQ(data.gpsEphemerides.size(), 1u);
    EXPECT_LE(data.gpsEphemerides.capacity(), 1u);
}

namespace {

const ALFConstants::TypePath almanacPath = ALFConstants::pathOf(ALFConstants::StaticStreams::AlmanacData);
const ALFConstants::TypePath gpsEphemerisPath = ALFConstants::pathOf(ALFConstants::StaticStreams::GPSEphemeris);
const ALFConstants::TypePath glonassEphemerisPath = ALFConstants::pathOf(ALFConstants::StaticStreams::GLONASSEphemeris);
const ALFConstants::TypePath rawGNSSPath = ALFConstants::pathOf(ALFConstants::StaticStreams::GNSSRawStatic);
const ALFConstants::TypePath gpsReceiverPath = ALFConstants::pathOf(LiveStreams::GPSReceiver);

// A recording's first records: static streams 1 to 4 (almanacs, GPS and GLONASS ephemerides, raw GNSS) and a
// GPS receiver live stream 5, up to the opening of the static section.
FileBuilder snapshotStart() {
    // The static section is left open: callers add their records and then staticEnd, or leave it
    // out as the damaged file below does.
    FileBuilder builder;
    builder
        .header({{1, almanacPath, "Almanac Data"},
                 {2, gpsEphemerisPath, "GPS Ephemeris"},
                 {3, glonassEphemerisPath, "GLONASS Ephemeris"},
                 {4, rawGNSSPath, "GNSS Raw Static Data"},
                 {5, gpsReceiverPath, "GPS Receiver : IO"}})
        .nextFile("")
        .staticBegin();
    return builder;
}

class ALFStaticDataReplayTest : public testing::Test {
protected:
    // Pacing plays no part in these tests, so the wait does nothing.
    ALFStaticDataReplayTest() : reader([](std::chrono::milliseconds) {}) {
        reader.setTarget(LiveStreams::GPSReceiver, gps);
    }

    fs::path file(const std::string& name) const { return temporary.path() / name; }

    TemporaryDirectory temporary;
    ALFTest::ChunkCollector gps;
    ALFReader reader;
};

}  // namespace

TEST_F(ALFStaticDataReplayTest, RecordingWithAllThreeKindsFillsTheStaticDataSet) {
    IonosphereFields laterIonosphere;
    // The first almanac record has 1.1e-8 here, so the result tells which of the two sets was
    // kept.
    laterIonosphere.alpha[0] = 7.0;
    GPSAlmanacFields prn30;
    prn30.prn = 30;
    const Bytes laterAlmanacs =
        PayloadWriter{}.count(1).gpsAlmanac(prn30).ionosphere(laterIonosphere).utc({}).count(0).bytes;
    snapshotStart()
        .record(1, 10, almanacPayload())
        .record(2, 10, gpsEphemerisPayload())
        .record(4, 10, "raw log")
        .record(3, 10, glonassEphemerisPayload())
        .record(1, 10, laterAlmanacs)
        .staticEnd()
        .record(5, 20, "live")
        .writeTo(file("snapshot.alf"));

    reader.readStatic(file("snapshot.alf"));
    const ALFStaticData& data = reader.staticData();
    // Two almanacs from the first record and one from the last, in file order. Lists grow from
    // record to record, while the ionosphere set is replaced.
    ASSERT_EQ(data.gpsAlmanacs.size(), 3u);
    EXPECT_EQ(data.gpsAlmanacs[2].satellite, SVIdentifier(30, Constellation::GPS));
    EXPECT_EQ(data.glonassAlmanacs.size(), 1u);
    // PRN 5 once and PRN 9 twice, taken out of their groups into one list.
    ASSERT_EQ(data.gpsEphemerides.size(), 3u);
    EXPECT_EQ(data.gpsEphemerides[0].satellite.getPRN(), 5u);
    EXPECT_EQ(data.gpsEphemerides[2].satellite.getPRN(), 9u);
    ASSERT_EQ(data.glonassEphemerides.size(), 2u);
    EXPECT_EQ(data.glonassEphemerides[1].satellite, SVIdentifier(17, Constellation::GLONASS));
    ASSERT_TRUE(data.ionosphere);
    EXPECT_EQ(data.ionosphere->alpha[0], 7.0) << "the last almanac record's set";
    EXPECT_EQ(gps.texts(), std::vector<std::string>{"raw log"});

    // readLive empties the set and does not decode the static records, even of the same file. The
    // collector is not emptied, so "raw log" still stands first below.
    reader.readLive(file("snapshot.alf"), 0.0);
    EXPECT_TRUE(reader.staticData().gpsAlmanacs.empty()) << "every read starts with an empty set";
    EXPECT_FALSE(reader.staticData().ionosphere);
    EXPECT_EQ(gps.texts(), (std::vector<std::string>{"raw log", "live"}));
}

TEST_F(ALFStaticDataReplayTest, InconsistentRecordEndsTheReadAndLeavesTheReaderUsable) {
    GPSEphemerisFields prn6;
    prn6.prn = 6;
    // The second ephemeris record has an entry for PRN 6 in the group of PRN 5. The raw record
    // behind it shows that the read ends at the error.
    snapshotStart()
        .record(2, 10, gpsEphemerisPayload())
        .record(2, 10, PayloadWriter{}.count(1).u16(5).count(1).gpsEphemeris(prn6).bytes)
        .record(4, 10, "raw log after the error")
        .staticEnd()
        .writeTo(file("inconsistent.alf"));
    try {
        reader.readStatic(file("inconsistent.alf"));
        FAIL() << "no error";
    } catch (const std::out_of_range& error) {
        FAIL() << error.what();
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "GPS Ephemeris decode failed - PRN mismatch");
    }
    EXPECT_EQ(reader.staticData().gpsEphemerides.size(), 3u) << "what came before the error stays";
    EXPECT_TRUE(gps.texts().empty());

    // The next read with the same reader starts afresh and drops the three ephemerides kept after
    // the error.
    snapshotStart()
        .record(1, 10, PayloadWriter{}.count(0).ionosphere({}).utc({}).count(0).bytes)
        .staticEnd()
        .writeTo(file("good.alf"));
    reader.readStatic(file("good.alf"));
    EXPECT_TRUE(reader.staticData().gpsEphemerides.empty());
    EXPECT_TRUE(reader.staticData().utc);

    // One group with slot 3, and then no bytes for its entry count.
    snapshotStart().record(3, 10, ALFTest::bytesOf({1, 0, 3})).staticEnd().writeTo(file("short.alf"));
    EXPECT_THROW(reader.readStatic(file("short.alf")), std::out_of_range);
}

TEST_F(ALFStaticDataReplayTest, BadSyncDropsTheDecodedSet) {
    // The ephemerides come before the bad sync word. An exception leaves decoded entries in place,
    // but damage to the file empties the set, and readStatic returns normally.
    snapshotStart().record(2, 10, gpsEphemerisPayload()).raw({0x41, 0xAE}).writeTo(file("damaged.alf"));
    reader.readStatic(file("damaged.alf"));
    EXPECT_TRUE(reader.staticData().gpsEphemerides.empty());
}

// The fuzz target over the payload readers starts from these payloads: the first byte picks the reader (0 almanac
// data, 1 GPS ephemerides, 2 GLONASS ephemerides), the rest is the payload. The reader's own fuzz target gets a
// recording that holds all three kinds. TRELMAR_WRITE_FUZZ_SEEDS=1 rewrites the committed seeds after a layout
// change.
TEST(ALFStaticPayloadsTest, FuzzSeedsAreTheWritersPayloads) {
    // The build has to supply TRELMAR_SOURCE_DIR, since the seeds are looked up in the source tree
    // and not in the working directory.
    const fs::path seedDirectory = fs::path(TRELMAR_SOURCE_DIR) / "fuzz/seeds";
    const auto seed = [](unsigned kind, const Bytes& payload) {
        // One byte longer than the payload, for the reader number in front.
        Bytes bytes(1 + payload.size());
        bytes[0] = static_cast<std::byte>(kind);
        std::copy(payload.begin(), payload.end(), bytes.begin() + 1);
        return bytes;
    };
    const Bytes recording = snapshotStart()
                                .record(1, 10, almanacPayload())
                                .record(2, 10, gpsEphemerisPayload())
                                .record(3, 10, glonassEphemerisPayload())
                                .record(4, 10, "raw log")
                                .staticEnd()
                                .record(5, 20, "live")
                                .bytes();
    const std::vector<std::pair<fs::path, Bytes>> seeds = {
        {"fuzz_alf_static_payloads/almanac-data", seed(0, almanacPayload())},
        {"fuzz_alf_static_payloads/almanac-data-empty",
         seed(0, PayloadWriter{}.count(0).ionosphere({}).utc({}).count(0).bytes)},
        {"fuzz_alf_static_payloads/gps-ephemeris", seed(1, gpsEphemerisPayload())},
        {"fuzz_alf_static_payloads/glonass-ephemeris", seed(2, glonassEphemerisPayload())},
        {"fuzz_alf_reader/static-payloads.alf", recording},
    };
    // Writing comes before the comparison, so a run with the variable set compares the files with
    // what it has just written. A value other than 1 leaves them alone.
    if (const char* write = std::getenv("TRELMAR_WRITE_FUZZ_SEEDS"); write != nullptr && std::string(write) == "1") {
        for (const auto& [name, bytes] : seeds) ALFTest::writeWholeFile(seedDirectory / name, bytes);
    }
    for (const auto& [name, bytes] : seeds) {
        // The comparison is byte for byte, so a changed default in a field struct fails here just
        // as a new layout does, until the seeds are written again.
        EXPECT_EQ(ALFTest::readWholeFile(seedDirectory / name), bytes) << name;
    }
}

}  // namespace ALFStaticPayloadsTestFile
