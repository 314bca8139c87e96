/*
 * Checks the decoders that turn almanac logs for BeiDou, Galileo, QZSS, GPS and GLONASS into data
 * structures. Payload writes little-endian log fields and BitField writes the packed navigation
 * bits; logFrame wraps the result in a frame with an id and a receive time, and a decoder reads it
 * back. Expected values follow from the numbers put in, apart from the manual's examples, which
 * check real data. The failure table runs every decoder against wrong ids, short payloads and
 * counts that do not fit, and the last test carries decoded almanacs on to satellite positions.
 */
#include "codecs/novatel/AlmanacDecoders.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "codecs/novatel/NovAtelTestFrames.h"
#include "core/DateTime.h"
#include "core/Exceptions.h"
#include "gnssdata/BeiDouAlmanac.h"
#include "gnssdata/GPSAlmanac.h"

namespace AlmanacDecodersTestFile {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::GPSTime;
using Halvorn::Core::Exceptions::InvalidMessage;
using namespace Halvorn::NovAtel;
using namespace NovAtelTest;
using namespace Trelmar::GNSSData;

namespace {

// The two constants differ by about 7e-15, some 15 steps of a double near pi. EXPECT_DOUBLE_EQ
// allows 4 steps, so they cannot be swapped in the checks that use it.
constexpr double gpsPi = 3.1415926535898;
constexpr double pi = 3.141592653589793;

// Little-endian payload, field by field.
class Payload {
public:
    Payload& u8(std::uint8_t v) { return put(v, 1); }
    Payload& u16(std::uint16_t v) { return put(v, 2); }
    Payload& u32(std::uint32_t v) { return put(v, 4); }
    // Copies the bit pattern of the double into an integer so that it goes through the same
    // little-endian writer as the other fields. Because no rounding takes place, the tests can
    // compare decoded doubles exactly.
    Payload& f64(double v) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        return put(bits, 8);
    }
    Payload& raw(const Bytes& b) {
        append(bytes, b);
        return *this;
    }
    const Bytes& get() const { return bytes; }

private:
    // Grows the buffer first and then writes at the old end. No alignment bytes are inserted, so a
    // layout that has padding must spell it out, as galileoPayload does with its 0xEE byte.
    Payload& put(std::uint64_t v, std::size_t width) {
        const std::size_t at = bytes.size();
        bytes.resize(at + width);
        putLE(bytes, at, v, width);
        return *this;
    }
    Bytes bytes;
};

// Fields written most significant bit first at a bit position, as the navigation messages lay them out.
class BitField {
public:
    explicit BitField(std::size_t size) : bytes(size, std::byte{0}) {}
    // Bits are combined with OR and never cleared, so a field can be set once only; a second value
    // would merge with the first. Bits of value above width are ignored. For example, set(8, 1, 1)
    // turns on 0x80 in bytes[1].
    BitField& set(std::size_t position, unsigned width, std::uint64_t value) {
        for (unsigned i = 0; i < width; ++i) {
            const std::size_t bit = position + i;
            const bool one = ((value >> (width - 1 - i)) & 1U) != 0;
            if (one) {
                bytes[bit / 8] |= static_cast<std::byte>(0x80U >> (bit % 8));
            }
        }
        return *this;
    }
    // Two's complement cut to the field's width: -1 in 8 bits becomes 0xFF. The width must stay
    // below 64, as a 64-bit shift by 64 is undefined.
    BitField& setSigned(std::size_t position, unsigned width, std::int64_t value) {
        return set(position, width, static_cast<std::uint64_t>(value) & ((std::uint64_t{1} << width) - 1));
    }
    // Sign in the first bit, magnitude in the rest.
    BitField& setSignMagnitude(std::size_t position, unsigned width, std::int64_t value) {
        // The magnitude must fit in width - 1 bits, or it would run into the sign. For -2000 in 18
        // bits the sign is 131072 and the stored value 131072 + 2000 = 133072.
        const std::uint64_t magnitude = static_cast<std::uint64_t>(value < 0 ? -value : value);
        return set(position, width, (value < 0 ? std::uint64_t{1} << (width - 1) : 0U) | magnitude);
    }
    const Bytes& get() const { return bytes; }

private:
    Bytes bytes;
};

// Takes two digits per byte, so a single digit left at the end is ignored. std::stoi throws when a
// pair does not start with a hex digit.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::byte>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// The default time, 345600000 ms, is 345600 s or four days into week 2300. Tests that expect
// GPSTime(2300, 345600.0) as the receive time rely on these defaults. Both come from the frame
// header, not from the payload.
NBFMessage logFrame(std::uint16_t id, const Bytes& payload, std::uint16_t week = 2300, std::uint32_t ms = 345600000) {
    return NBFMessage(makeFrame({.id = id, .week = week, .milliseconds = ms}, payload));
}

// The readers may read into the 4 CRC bytes: a payload is short once it lacks more than those.
Bytes truncated(Bytes payload, std::size_t drop) {
    // Works on its own copy, so the shared payloads stay whole. drop must not exceed the size,
    // because the unsigned subtraction would wrap.
    payload.resize(payload.size() - drop);
    return payload;
}

// ---- BDSALMANAC ----

Payload beidouPayload(std::uint32_t prn, std::uint32_t week, std::uint32_t toa,
                      std::initializer_list<double> elements) {
    // Leaves out the health word that closes the log, so callers add it with a last u32. With it
    // the payload is 12 + 9 * 8 + 4 = 88 bytes.
    Payload p;
    p.u32(prn).u32(week).u32(toa);
    for (const double e : elements) {
        p.f64(e);
    }
    return p;
}

TEST(AlmanacDecodersTest, BDSAlmanacFieldsInOrderWithAnglesAsRadians) {
    // The nine elements all differ, so two fields read in the wrong order would show up.
    const Payload p =
        beidouPayload(7, 853, 233472, {6493.5, 0.0005, 2.140348862, -1.5, 0.25, -7e-9, 0.05, 1e-4, -1e-11});
    // Appends to a copy, since p is const and u32 changes the object it is called on.
    NBFMessage message = logFrame(1584, Payload(p).u32(3).get());
    const BeiDouAlmanacData d = decodeBDSALMANAC(message);
    EXPECT_EQ(d.receivedTime, GPSTime(2300, 345600.0));
    EXPECT_EQ(d.satellite, SVIdentifier(7, Constellation::BeiDou));
    EXPECT_EQ(d.reference.week, 853);
    EXPECT_EQ(d.reference.toa, 233472.0);
    EXPECT_TRUE(d.reference.valid);
    EXPECT_EQ(d.sqrtA, 6493.5);
    EXPECT_EQ(d.eccentricity, 0.0005);
    EXPECT_EQ(d.argumentOfPerigee, 2.140348862);
    EXPECT_EQ(d.meanAnomaly, -1.5);
    EXPECT_EQ(d.longitudeOfAscendingNode, 0.25);
    EXPECT_EQ(d.rateOfRightAscension, -7e-9);
    EXPECT_EQ(d.deltaInclination, 0.05);
    EXPECT_EQ(d.a0, 1e-4);
    EXPECT_EQ(d.a1, -1e-11);
    EXPECT_EQ(d.health, 3U);
}

TEST(AlmanacDecodersTest, BDSAlmanacPRNBeyondTheRangeIsTheInvalidSatellite) {
    // The elements are arbitrary here; only the PRN matters. A number out of range does not make
    // the decoder throw, so a caller has to look at isValid().
    NBFMessage message = logFrame(1584, beidouPayload(65, 853, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}).u32(0).get());
    EXPECT_FALSE(decodeBDSALMANAC(message).satellite.isValid());
}

// ---- GALALMANAC ----

Payload galileoPayload(std::uint32_t fnav, std::uint32_t toaMilliseconds) {
    Payload p;
    // The byte 0xEE fills up the group of health bytes and, like the 77 after it, appears in none
    // of the checked fields. A reader that did not skip it would shift everything behind it.
    p.u32(11).u32(fnav).u32(0).u8(1).u8(2).u8(3).u8(0xEE).u32(77).u32(1200).u32(toaMilliseconds);
    for (const double e : {0.0002, -5e-9, 1.5, -0.75, 3.0, 1e-5, 2e-12, 0.03, -0.004}) {
        p.f64(e);
    }
    return p;
}

TEST(AlmanacDecodersTest, GALAlmanacFieldsInOrder) {
    // 2 rather than 1 stands for received, and the time of 500 is in milliseconds, so 0.5 s is
    // expected.
    NBFMessage message = logFrame(1120, galileoPayload(2, 500).get());
    const GalileoAlmanacData d = decodeGALALMANAC(message);
    EXPECT_EQ(d.satellite, SVIdentifier(11, Constellation::Galileo));
    EXPECT_TRUE(d.fnavReceived);  // any non-zero value
    EXPECT_FALSE(d.inavReceived);
    EXPECT_EQ(d.e1bHealth, 1);
    EXPECT_EQ(d.e5aHealth, 2);
    EXPECT_EQ(d.e5bHealth, 3);
    EXPECT_EQ(d.reference.week, 1200);
    EXPECT_EQ(d.reference.toa, 0.5);
    EXPECT_EQ(d.eccentricity, 0.0002);
    EXPECT_EQ(d.rateOfRightAscension, -5e-9);
    EXPECT_EQ(d.longitudeOfAscendingNode, 1.5);
    EXPECT_EQ(d.argumentOfPerigee, -0.75);
    EXPECT_EQ(d.meanAnomaly, 3.0);
    EXPECT_EQ(d.af0, 1e-5);
    EXPECT_EQ(d.af1, 2e-12);
    EXPECT_EQ(d.deltaSqrtA, 0.03);
    EXPECT_EQ(d.deltaInclination, -0.004);
}

// ---- QZSSALMANAC ----

Payload& qzssRecord(Payload& p, std::uint32_t prn, std::uint32_t week, double seconds) {
    // A record takes 4 + 4 + 8 + 10 * 8 + 4 + 4 = 104 bytes. The values 7.29e-5 and 0x55 are not
    // compared by the tests, but they hold the places between fields that are. Returning p lets a
    // caller finish with get().
    p.u32(prn).u32(week).f64(seconds);
    for (const double e : {0.075, -3e-9, 2.0, 4.0, 1.0, 2e-4, 1e-12, 7.29e-5, 42164000.0, 0.71}) {
        p.f64(e);
    }
    return p.u32(0x55).u32(1);
}

TEST(AlmanacDecodersTest, QZSSAlmanacRecordsInLogOrder) {
    Payload p;
    p.u32(2);
    qzssRecord(p, 199, 2300, 4096.0);
    // Covers two conversions at once: the short number 5 comes back as PRN 197, while 199 above
    // stays as it is, and 604800 s is a full week, which gives week 2301 and 0 s.
    qzssRecord(p, 5, 2300, 604800.0);
    NBFMessage message = logFrame(1346, p.get());
    const auto records = decodeQZSSALMANAC(message);
    ASSERT_EQ(records.size(), 2U);
    const QZSSAlmanacData& first = records[0];
    EXPECT_EQ(first.satellite.getPRN(), 199U);
    EXPECT_EQ(first.receivedTime, GPSTime(2300, 345600.0));
    EXPECT_EQ(first.reference, GPSTime(2300, 4096.0));
    EXPECT_EQ(first.eccentricity, 0.075);
    EXPECT_EQ(first.rateOfRightAscension, -3e-9);
    EXPECT_EQ(first.longitudeOfAscendingNode, 2.0);
    EXPECT_EQ(first.argumentOfPerigee, 4.0);
    EXPECT_EQ(first.meanAnomaly, 1.0);
    EXPECT_EQ(first.af0, 2e-4);
    EXPECT_EQ(first.af1, 1e-12);
    EXPECT_EQ(first.semiMajorAxis, 42164000.0);
    EXPECT_EQ(first.inclination, 0.71);
    EXPECT_EQ(first.health, 1U);
    EXPECT_EQ(records[1].satellite, SVIdentifier(197, Constellation::QZSS));
    EXPECT_EQ(records[1].reference, GPSTime(2301, 0.0));
}

// When valid is false the two normalised columns are not compared, so their zeros are only
// fillers.
struct QZSSTimeCase {
    const char* name;
    std::uint32_t week;
    double seconds;
    bool valid;
    std::int32_t normalisedWeek;
    double normalisedSeconds;
};

// Whole weeks move from the seconds into the week number: 2 * 604800 + 5 adds two weeks and leaves
// 5 s, and -5 takes one week back and leaves 604795 s. Week 0 has none to give, and 0x80000000
// does not fit a signed 32-bit week, so both give an invalid time instead of an exception.
const QZSSTimeCase qzssTimeCases[] = {
    {"Inside", 2300, 100.0, true, 2300, 100.0},
    {"TwoWeeksOver", 2300, 2 * 604800.0 + 5.0, true, 2302, 5.0},
    {"BorrowsAWeek", 2300, -5.0, true, 2299, 604795.0},
    {"BorrowAtWeekZero", 0, -5.0, false, 0, 0.0},
    {"WeekBeyondAGPSTime", 0x80000000U, 0.0, false, 0, 0.0},
};

class QZSSReferenceTime : public ::testing::TestWithParam<QZSSTimeCase> {};

TEST_P(QZSSReferenceTime, IsNormalised) {
    const QZSSTimeCase& c = GetParam();
    Payload p;
    p.u32(1);
    NBFMessage message = logFrame(1346, qzssRecord(p, 193, c.week, c.seconds).get());
    // at(0) throws if no record was decoded, so an empty result fails the test instead of reading
    // past the end.
    const GPSTime reference = decodeQZSSALMANAC(message).at(0).reference;
    EXPECT_EQ(reference.valid, c.valid);
    if (c.valid) {
        EXPECT_EQ(reference.week, c.normalisedWeek);
        EXPECT_EQ(reference.seconds, c.normalisedSeconds);
    }
}

// The name becomes part of the test's name, so it must be unique in the table and hold letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Table, QZSSReferenceTime, ::testing::ValuesIn(qzssTimeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AlmanacDecodersTest, QZSSAlmanacCountZeroIsEmpty) {
    NBFMessage message = logFrame(1346, Payload().u32(0).get());
    EXPECT_TRUE(decodeQZSSALMANAC(message).empty());
}

// ---- RAWALM ----

Payload rawalmPayload(std::initializer_list<std::pair<std::uint16_t, Bytes>> records) {
    Payload p;
    // Week 2209 and 233472 s stay the same in every payload built here, while the receive week in
    // the frame header varies. The expected weeks follow the header. The count sits at byte 8,
    // where failureCases patches it.
    p.u32(2209).u32(233472).u32(static_cast<std::uint32_t>(records.size()));
    for (const auto& [svId, subframe] : records) {
        // Each record is a 16-bit number and a 30-byte page, 32 bytes in all. The number decides
        // how the page is read.
        p.u16(svId).raw(subframe);
    }
    return p;
}

// Goes out under number 51. It holds only the low 8 bits of the week; the decoder has to find the
// rest.
Bytes weekPage(std::uint8_t wna) { return BitField(30).set(64, 8, wna).get(); }

// The clock offset af0 is split into 8 high bits at 216 and 3 low bits at 235, which the decoder
// must join again. The fixed eccentricity and root of the semi-major axis give the other fields
// known values.
Bytes almanacPage(std::uint8_t toa, std::uint8_t af0High = 0, std::uint8_t af0Low = 0) {
    return BitField(30)
        .set(56, 16, 0x100)
        .set(72, 8, toa)
        .set(120, 24, 0xA10D0A)
        .set(216, 8, af0High)
        .set(235, 3, af0Low)
        .get();
}

// Goes out under number 56. The leap seconds are signed 8-bit values, and the week is again kept
// modulo 256, so the full week has to be recovered from the receive time.
Bytes utcPage(std::int8_t leapSeconds, std::uint8_t weekModulo256, std::uint8_t dayNumber,
              std::int8_t futureLeapSeconds) {
    return BitField(30)
        .setSigned(192, 8, leapSeconds)
        .set(200, 8, weekModulo256)
        .set(208, 8, dayNumber)
        .setSigned(216, 8, futureLeapSeconds)
        .get();
}

// The first pages of PRN 1 and PRN 11 of a RAWALM example of NovAtel's OEM7 manual, words without parity.
const Bytes manualPRN1 = fromHex("8b0284a683b741617b0f1da7fd7000a10d0a6fe69624de9116263f2fffd1");
const Bytes manualPRN11 = fromHex("8b0284a69cb44b02f50f0d78fd5bffa10c457199187328c76e423efc003b");

TEST(AlmanacDecodersTest, RAWALMPagesOfTheManualDecodeToTheirAlmanacs) {
    // The receive week 2209 is 161 modulo 256 and the page says 0xA2, which is 162, so the
    // almanacs belong to week 2210. The tenth byte of both manual pages is 0x0F, and 15 * 4096 =
    // 61440 s.
    NBFMessage message =
        logFrame(74, rawalmPayload({{1, manualPRN1}, {11, manualPRN11}, {51, weekPage(0xA2)}}).get(), 2209);
    const GPSRawAlmanac raw = decodeRAWALM(message);
    // Three records but two almanacs, as page 51 only supplies the week.
    ASSERT_EQ(raw.almanacs.size(), 2U);
    const GPSAlmanacData& prn1 = raw.almanacs[0];
    EXPECT_EQ(prn1.satellite, SVIdentifier(1, Constellation::GPS));
    EXPECT_EQ(prn1.receivedTime, GPSTime(2209, 345600.0));
    EXPECT_EQ(prn1.eccentricity, 0.011899471282958984);
    EXPECT_EQ(prn1.toaTime, GPSTime(2210, 61440.0));
    EXPECT_EQ(prn1.sqrtA, 5153.6298828125);
    EXPECT_NEAR(prn1.deltaInclination, 0.04548612562828097, 0.04548612562828097 * 1e-12);
    EXPECT_NEAR(prn1.rateOfRightAscension, -2.3865140974521637e-9, 2.3865140974521637e-9 * 1e-12);
    EXPECT_EQ(prn1.health, 0);
    const GPSAlmanacData& prn11 = raw.almanacs[1];
    EXPECT_EQ(prn11.satellite, SVIdentifier(11, Constellation::GPS));
    EXPECT_EQ(prn11.health, 255);
    EXPECT_EQ(prn11.toaTime, GPSTime(2210, 61440.0));
    // The health byte is 0x00 in the first page and 0xFF in the second.
    EXPECT_TRUE(GPSAlmanac(prn1).isHealthy());
    EXPECT_FALSE(GPSAlmanac(prn11).isHealthy());
    // Every almanac page's angles lie within a semicircle; the mean anomaly fills all 24 bits' range.
    for (const GPSAlmanacData& page : raw.almanacs) {
        EXPECT_LE(std::fabs(page.longitudeOfAscendingNode), gpsPi);
        EXPECT_LE(std::fabs(page.argumentOfPerigee), gpsPi);
        EXPECT_LE(std::fabs(page.meanAnomaly), gpsPi);
    }
    // No page 56 was sent, so the UTC part keeps invalid times and zero leap seconds.
    EXPECT_FALSE(raw.utc.receivedTime.valid);
    EXPECT_FALSE(raw.utc.leapSecondTime.valid);
    EXPECT_EQ(raw.utc.leapSeconds, 0);
}

// One row holds the week in the header, the 8 bits in page 51 and the full week expected from
// both.
struct WeekCase {
    std::uint16_t receivedWeek;
    std::uint8_t wna;
    std::int32_t toaWeek;
};

class RAWALMWeek : public ::testing::TestWithParam<WeekCase> {};

TEST_P(RAWALMWeek, IsTheAliasNearestTheReceivedWeek) {
    const WeekCase& c = GetParam();
    NBFMessage message = logFrame(
        74, rawalmPayload({{3, almanacPage(1)}, {17, almanacPage(1)}, {51, weekPage(c.wna)}}).get(), c.receivedWeek);
    const GPSRawAlmanac raw = decodeRAWALM(message);
    ASSERT_EQ(raw.almanacs.size(), 2U);
    for (const GPSAlmanacData& page : raw.almanacs) {
        EXPECT_EQ(page.toaTime, GPSTime(c.toaWeek, 4096.0));
    }
}

// 0x2C is 44, so its aliases near 2316 are 2092 and 2348, and 2348 is closer. The rows around 2303
// and 2304 cross a multiple of 256 in both directions. In the last row 240 wins although -16 would
// be nearer to 100, because a week cannot be negative.
INSTANTIATE_TEST_SUITE_P(Table, RAWALMWeek,
                         ::testing::Values(WeekCase{2316, 0x2C, 2348}, WeekCase{2348, 0x2C, 2348},
                                           WeekCase{2350, 0x2C, 2348}, WeekCase{2303, 0x2C, 2348},
                                           WeekCase{2304, 0xFF, 2303}, WeekCase{2303, 0x00, 2304},
                                           WeekCase{2209, 0xA2, 2210}, WeekCase{100, 0xF0, 240}),
                         [](const auto& info) {
                             // The name needs both numbers, as week 2303 occurs twice.
                             // std::to_string prints the 8-bit value as a number, not as a
                             // character.
                             return "Week" + std::to_string(info.param.receivedWeek) + "WNa" +
                                    std::to_string(info.param.wna);
                         });

TEST(AlmanacDecodersTest, RAWALMToaAndClockBits) {
    NBFMessage message =
        logFrame(74, rawalmPayload({{5, almanacPage(0x90, 0x80, 0b001)}, {6, almanacPage(0, 0x7F, 0b111)}}).get());
    const GPSRawAlmanac raw = decodeRAWALM(message);
    ASSERT_EQ(raw.almanacs.size(), 2U);
    // Without a page 51 the week stays 0. 0x90 is 144, and 144 * 4096 = 589824 s.
    EXPECT_EQ(raw.almanacs[0].toaTime, GPSTime(0, 589824.0));
    // High bits 0x80 and low bits 001 join to 1025 in 11 bits, which is 1025 - 2048 = -1023 in
    // two's complement. The next page, 0x7F and 111, gives 1023.
    EXPECT_EQ(raw.almanacs[0].af0, -1023.0 * std::ldexp(1.0, -20));
    EXPECT_EQ(raw.almanacs[1].af0, 1023.0 * std::ldexp(1.0, -20));
    EXPECT_EQ(raw.almanacs[0].eccentricity, 0x100 * std::ldexp(1.0, -21));
    EXPECT_EQ(raw.almanacs[0].sqrtA, 0xA10D0A * std::ldexp(1.0, -11));
}

TEST(AlmanacDecodersTest, RAWALMWeekPageDatesOnlyThePagesBeforeIt) {
    // 52, 0 and 100 yield no almanac here, which leaves 2 and 9. The week page gives 0x0C, or 12,
    // and 2304 + 12 = 2316 for satellite 2; satellite 9 comes after it and keeps week 0.
    NBFMessage message = logFrame(74,
                                  rawalmPayload({{2, almanacPage(3)},
                                                 {52, Bytes(30, std::byte{0xFF})},
                                                 {51, weekPage(0x0C)},
                                                 {0, almanacPage(4)},
                                                 {100, almanacPage(4)},
                                                 {9, almanacPage(5)}})
                                      .get(),
                                  2316);
    const GPSRawAlmanac raw = decodeRAWALM(message);
    ASSERT_EQ(raw.almanacs.size(), 2U);
    EXPECT_EQ(raw.almanacs[0].satellite.getPRN(), 2U);
    EXPECT_EQ(raw.almanacs[0].toaTime, GPSTime(2316, 3 * 4096.0));
    EXPECT_EQ(raw.almanacs[1].satellite.getPRN(), 9U);
    EXPECT_EQ(raw.almanacs[1].toaTime, GPSTime(0, 5 * 4096.0));
}

TEST(AlmanacDecodersTest, RAWALMLeapSecondPageFindsTheFirstOfJanuary) {
    // The aliases of 137 include 1929, 2185 and 2441. The end of day 7 in week 1929 is second
    // 604800, which is the start of week 1930 and falls on 1 January 2017, so this alias wins
    // although others are closer to 2316.
    NBFMessage message = logFrame(74, rawalmPayload({{56, utcPage(18, 137, 7, 18)}}).get(), 2316);
    const GPSUTCData utc = decodeRAWALM(message).utc;
    EXPECT_EQ(utc.receivedTime, GPSTime(2316, 345600.0));
    EXPECT_EQ(utc.leapSeconds, 18);
    EXPECT_EQ(utc.futureLeapSeconds, 18);
    EXPECT_EQ(utc.leapSecondTime, GPSTime(1930, 0.0));
    EXPECT_EQ(Halvorn::Core::DateTime::fromGPSTime(utc.leapSecondTime).toString(0), "2017-01-01 00:00:00");
}

TEST(AlmanacDecodersTest, RAWALMLeapSecondPageWithoutAMidnightTakesTheNearestWeek) {
    // Day 3 of no alias of week 137 ends on a 1 January or 1 July: the search runs down to week 0, then the
    // nearest alias (2441) takes what was left of the seconds, 259200 - 118 weeks beyond the last alias.
    NBFMessage message = logFrame(74, rawalmPayload({{56, utcPage(-1, 137, 3, -2)}}).get(), 2316);
    const GPSUTCData utc = decodeRAWALM(message).utc;
    // Negative values must survive as signed bytes: -1 is sent as 0xFF and -2 as 0xFE.
    EXPECT_EQ(utc.leapSeconds, -1);
    EXPECT_EQ(utc.futureLeapSeconds, -2);
    EXPECT_EQ(utc.leapSecondTime, GPSTime(2322, 259200.0));
}

// A count of zero is a valid log and must not throw.
TEST(AlmanacDecodersTest, RAWALMWithoutRecordsIsEmpty) {
    NBFMessage message = logFrame(74, Payload().u32(2209).u32(0).u32(0).get());
    const GPSRawAlmanac raw = decodeRAWALM(message);
    EXPECT_TRUE(raw.almanacs.empty());
    EXPECT_FALSE(raw.utc.leapSecondTime.valid);
}

// ---- GLORAWALM ----

// An almanac string: number m in the low bits of the first byte, then the data from bit 8.
BitField glonassString(std::uint8_t firstByte) {
    BitField s(11);
    // The decoder takes the number from the low bits of this byte, which is why the pairing test
    // can send 0x16 and have it treated as string 6.
    s.set(0, 8, firstByte);
    return s;
}

// First half of an almanac, with the slot that names the satellite. The slot has 5 bits, so 31 is
// the largest that fits. Angles are in steps of 2^-20 half circles, stored as sign and magnitude.
Bytes evenString(int m, std::uint32_t slot, std::int64_t lambda = 1000, std::uint32_t usable = 1) {
    return glonassString(static_cast<std::uint8_t>(m))
        .set(8, 1, usable)
        .set(11, 5, slot)
        .setSignMagnitude(26, 21, lambda)
        .setSignMagnitude(47, 18, -2000)
        .set(65, 15, 1024)
        .get();
}

// Second half of an almanac, which is of use only after the even string numbered one lower. Node
// time counts 1/32 s, so 32 * 1000 is 1000 s. 4096 of 2^15 steps is 0.125 half circles, and -5120
// / 512 is a period correction of -10.
Bytes oddString(int m, std::uint32_t nodeTime = 32 * 1000) {
    return glonassString(static_cast<std::uint8_t>(m))
        .setSignMagnitude(8, 16, 4096)
        .set(24, 21, nodeTime)
        .setSignMagnitude(45, 22, -512 * 10)
        .get();
}

// String 5 carries the date: the day within a four-year interval and the number of that interval.
Bytes dayString(std::uint32_t day, std::uint32_t interval) {
    return glonassString(5).set(8, 11, day).set(52, 5, interval).get();
}

Payload glorawalmPayload(const std::vector<Bytes>& strings) {
    Payload p;
    p.u32(2300).u32(345600000).u32(static_cast<std::uint32_t>(strings.size()));
    for (const Bytes& s : strings) {
        // A zero byte follows each 11-byte string, which makes a record 12 bytes long.
        p.raw(s).u8(0);
    }
    return p;
}

TEST(AlmanacDecodersTest, GLORAWALMPairDecodesItsFields) {
    NBFMessage message = logFrame(720, glorawalmPayload({evenString(6, 7), oddString(7)}).get());
    const GLONASSRawAlmanac raw = decodeGLORAWALM(message);
    ASSERT_EQ(raw.almanacs.size(), 1U);
    const GLONASSAlmanacData& d = raw.almanacs[0];
    EXPECT_EQ(d.receivedTime, GPSTime(2300, 345600.0));
    EXPECT_EQ(d.satellite, SVIdentifier(7, Constellation::GLONASS));
    EXPECT_EQ(d.almanacUsable, 1);
    EXPECT_DOUBLE_EQ(d.nodeLongitude, 1000 * std::ldexp(1.0, -20) * pi);
    EXPECT_DOUBLE_EQ(d.deltaInclination, -2000 * std::ldexp(1.0, -20) * pi);
    EXPECT_DOUBLE_EQ(d.eccentricity, 1024 * std::ldexp(1.0, -20));
    EXPECT_DOUBLE_EQ(d.argumentOfPerigee, 0.125 * pi);
    EXPECT_DOUBLE_EQ(d.nodeTime, 1000.0);
    EXPECT_DOUBLE_EQ(d.periodCorrection, -10.0);
}

TEST(AlmanacDecodersTest, GLORAWALMOneFrameWithoutItsFifthStringFive) {
    // The log holds a single string 5, so its day 100 must not be used. Both pairs still decode,
    // but their time stays zero and invalid.
    NBFMessage message = logFrame(
        720,
        glorawalmPayload({dayString(100, 8), evenString(6, 1), oddString(7), evenString(8, 2), oddString(9)}).get());
    const GLONASSRawAlmanac raw = decodeGLORAWALM(message);
    ASSERT_EQ(raw.almanacs.size(), 2U);
    EXPECT_EQ(raw.almanacs[0].satellite.getPRN(), 1U);
    EXPECT_EQ(raw.almanacs[1].satellite.getPRN(), 2U);
    for (const GLONASSAlmanacData& d : raw.almanacs) {
        EXPECT_EQ(d.glonassTime.dayInInterval, 0);
        EXPECT_EQ(d.glonassTime.fourYearInterval, 0);
        EXPECT_FALSE(d.glonassTime.valid);
    }
    EXPECT_EQ(raw.time.glonassTime.fourYearInterval, 0);
    EXPECT_FALSE(raw.time.glonassTime.valid);
    EXPECT_EQ(raw.time.receivedTime, GPSTime(2300, 345600.0));
}

// Five frames with five pairs each make 25 pairs, and the last pair of the fifth frame is left
// out, which gives 24. The date arrives only in the fifth frame, yet the almanacs of the first
// four must carry it as well.
TEST(AlmanacDecodersTest, GLORAWALMFullSuperframeGivesTwentyFourAlmanacs) {
    std::vector<Bytes> strings;
    std::uint32_t slot = 1;
    for (int frame = 1; frame <= 5; ++frame) {
        // Only the fifth string 5 is read; the others carry a different day.
        strings.push_back(frame == 5 ? dayString(1234, 8) : dayString(999, 7));
        for (int m = 6; m <= 15; m += 2) {
            const bool otherData = frame == 5 && m == 14;
            // Slot 30 marks the pair that must not appear in the result. The slot counter does not
            // advance for it, so the expected satellites run from 1 to 24 without a gap.
            strings.push_back(evenString(m, otherData ? 30 : slot));
            strings.push_back(oddString(m + 1));
            if (!otherData) {
                ++slot;
            }
        }
    }
    NBFMessage message = logFrame(720, glorawalmPayload(strings).get());
    const GLONASSRawAlmanac raw = decodeGLORAWALM(message);
    ASSERT_EQ(raw.almanacs.size(), 24U);
    for (std::size_t i = 0; i < raw.almanacs.size(); ++i) {
        EXPECT_EQ(raw.almanacs[i].satellite.getPRN(), i + 1);
        EXPECT_EQ(raw.almanacs[i].glonassTime.dayInInterval, 1234);
        EXPECT_EQ(raw.almanacs[i].glonassTime.fourYearInterval, 8);
        EXPECT_TRUE(raw.almanacs[i].glonassTime.valid);
    }
    EXPECT_EQ(raw.time.glonassTime.dayInInterval, 1234);
    EXPECT_EQ(raw.time.glonassTime.fourYearInterval, 8);
    EXPECT_EQ(raw.time.glonassTime.secondsOfDay, 0.0);
    EXPECT_TRUE(raw.time.glonassTime.valid);
}

TEST(AlmanacDecodersTest, GLORAWALMPairing) {
    // 9 after 6 has no partner; a repeated 7 completes the almanac of 6 again with its own values; strings 0
    // to 4 are not almanac strings; 0x16 is string 6 (padding and idle bits aside); slot 0 is no satellite.
    NBFMessage message =
        logFrame(720, glorawalmPayload({evenString(6, 3), oddString(9), oddString(7, 32 * 10), oddString(7, 32 * 20),
                                        glonassString(4).get(), evenString(0x16, 0), oddString(7)})
                          .get());
    const GLONASSRawAlmanac raw = decodeGLORAWALM(message);
    // The string 9 in between yields nothing and leaves the waiting 6 in place, so the following 7
    // still finds its partner. The two 7s give node times of 320 / 32 = 10 s and 640 / 32 = 20 s.
    ASSERT_EQ(raw.almanacs.size(), 3U);
    EXPECT_EQ(raw.almanacs[0].satellite.getPRN(), 3U);
    EXPECT_EQ(raw.almanacs[0].nodeTime, 10.0);
    EXPECT_EQ(raw.almanacs[1].satellite.getPRN(), 3U);
    EXPECT_EQ(raw.almanacs[1].nodeTime, 20.0);
    EXPECT_FALSE(raw.almanacs[2].satellite.isValid());
}

TEST(AlmanacDecodersTest, GLORAWALMSignMagnitudeLongitude) {
    NBFMessage message =
        logFrame(720, glorawalmPayload({evenString(10, 4, -(std::int64_t{1} << 19), 0), oddString(11)}).get());
    const GLONASSRawAlmanac raw = decodeGLORAWALM(message);
    ASSERT_EQ(raw.almanacs.size(), 1U);
    // Magnitude 2^19 out of 2^20 is half of a half circle, so with the sign it is -pi / 2.
    EXPECT_DOUBLE_EQ(raw.almanacs[0].nodeLongitude, -pi / 2.0);
    // An almanac flagged as not usable is still delivered; the caller has to check the flag.
    EXPECT_EQ(raw.almanacs[0].almanacUsable, 0);
}

// ---- Failures, every decoder alike ----

struct FailureCase {
    // id picks the decoder and givenId goes into the frame. They differ only in the rows that test
    // a wrong id.
    const char* name;
    std::uint16_t id;
    Bytes payload;
    std::uint16_t givenId;
};

// 720 is handled by the default branch, so a new decoder needs its own case here or it would run
// as GLORAWALM.
void decodeById(std::uint16_t id, NBFMessage& message) {
    switch (id) {
        case 1584:
            (void)decodeBDSALMANAC(message);
            break;
        case 1120:
            (void)decodeGALALMANAC(message);
            break;
        case 1346:
            (void)decodeQZSSALMANAC(message);
            break;
        case 74:
            (void)decodeRAWALM(message);
            break;
        default:
            (void)decodeGLORAWALM(message);
            break;
    }
}

// The announced count and the number of records written are independent, which allows a count that
// promises more than the payload holds.
Bytes qzssWithCount(std::uint32_t count, int records) {
    Payload p;
    p.u32(count);
    for (int i = 0; i < records; ++i) {
        qzssRecord(p, 193, 2300, 0.0);
    }
    return p.get();
}

const Bytes bds = beidouPayload(3, 853, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}).u32(0).get();
const Bytes gal = galileoPayload(1, 0).get();
// manualPRN1 must be defined further up in this source file, as these constants are initialised in
// the order they are written.
const Bytes rawalm = rawalmPayload({{1, manualPRN1}}).get();
const Bytes glorawalm = glorawalmPayload({evenString(6, 1), oddString(7)}).get();

std::vector<FailureCase> failureCases() {
    Bytes rawalmCount = rawalm;
    // Byte 8 is the count, behind two 32-bit words. It now announces two records while one is
    // there, so 32 bytes are missing, more than the 4 CRC bytes could cover.
    putLE(rawalmCount, 8, 2, 4);
    Bytes glorawalmCount = glorawalm;
    // The largest 32-bit count has to end in InvalidMessage as well. A decoder that first reserved
    // room for that many entries could fail with an allocation error, which the test would not
    // accept.
    putLE(glorawalmCount, 8, 0xFFFFFFFFU, 4);
    // The short rows drop 5 bytes, one more than the CRC can stand in for. The wrong ids are taken
    // from the other logs in this table.
    return {
        {"BDSWrongId", 1584, bds, 1120},
        {"BDSShortBeyondItsCRC", 1584, truncated(bds, 5), 1584},
        {"GALWrongId", 1120, gal, 1584},
        {"GALShortBeyondItsCRC", 1120, truncated(gal, 5), 1120},
        {"QZSSWrongId", 1346, qzssWithCount(1, 1), 74},
        {"QZSSCountBeyondThePayload", 1346, qzssWithCount(2, 1), 1346},
        {"QZSSHugeCount", 1346, qzssWithCount(0xFFFFFFFFU, 1), 1346},
        {"QZSSRecordShortBeyondItsCRC", 1346, truncated(qzssWithCount(1, 1), 5), 1346},
        {"QZSSNoCount", 1346, {}, 1346},
        {"RAWALMWrongId", 74, rawalm, 720},
        {"RAWALMCountBeyondThePayload", 74, rawalmCount, 74},
        {"RAWALMRecordShortBeyondItsCRC", 74, truncated(rawalm, 5), 74},
        {"GLORAWALMWrongId", 720, glorawalm, 74},
        {"GLORAWALMHugeCount", 720, glorawalmCount, 720},
        {"GLORAWALMStringShortBeyondItsCRC", 720, truncated(glorawalm, 5), 720},
    };
}

class AlmanacDecoderFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(AlmanacDecoderFailure, ThrowsInvalidMessageAndDeliversNothing) {
    const FailureCase& c = GetParam();
    NBFMessage message = logFrame(c.givenId, c.payload);
    // The type matters: an exception that is not an InvalidMessage fails the test just as a normal
    // return does.
    EXPECT_THROW(decodeById(c.id, message), InvalidMessage);
}

INSTANTIATE_TEST_SUITE_P(Table, AlmanacDecoderFailure, ::testing::ValuesIn(failureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Real data end to end ----

double degrees(double radians) { return radians * 180.0 / pi; }

// The seven elements have the order that beidouPayload uses; the clock terms and health are added
// as zeros when the payload is written.
struct GeostationaryCase {
    std::uint32_t prn;
    std::array<double, 7> elements;  // sqrt(A), e, omega, M0, Omega0, Omega dot, delta i
    double longitude;                // degrees east
    double latitude;                 // geocentric, degrees north
};

TEST(AlmanacDecodersTest, BDSAlmanacsOfTheManualPlaceTheGeostationarySatellites) {
    const GeostationaryCase cases[] = {
        {3,
         {{6493.317871, 8.8787078857e-04, 0.016723986, 2.822887922, -2.736275307, 4.11445710e-10, 3.2818799903e-02}},
         110.50,
         0.56},
        {60,
         {{6493.458496, 4.3869018555e-04, 1.681354547, 2.010414773, 2.163612865, 2.25152236e-09, 3.6605814973e-02}},
         80.05,
         -1.10},
    };
    for (const GeostationaryCase& c : cases) {
        Payload p;
        p.u32(c.prn).u32(853).u32(233472);
        for (const double e : c.elements) {
            p.f64(e);
        }
        p.f64(0.0).f64(0.0).u32(0);
        NBFMessage message = logFrame(1584, p.get(), 2209, 233500000);
        BeiDouAlmanac almanac(decodeBDSALMANAC(message));
        // BeiDou week 853 is GPS week 853 + 1356 = 2209, and BeiDou time runs 14 s behind GPS
        // time, so 233472 s becomes 233486 s. A wrong epoch stops the test here, before positions
        // are worked out from it.
        ASSERT_EQ(almanac.getReferenceTime(), GPSTime(2209, 233486.0));
        almanac.propagate(almanac.getReferenceTime());
        const auto at = almanac.getPosition();
        const double r = std::hypot(at.getFirst(), at.getSecond(), at.getThird());
        // The longitude can be read straight from x and y only because the position is expected in
        // a frame that turns with the Earth.
        EXPECT_NEAR(degrees(std::atan2(at.getSecond(), at.getFirst())), c.longitude, 0.02) << c.prn;
        EXPECT_NEAR(degrees(std::asin(at.getThird() / r)), c.latitude, 0.02) << c.prn;
        // The radius bounds catch an error in scale, which the two angles would not show. For PRN
        // 3 the root 6493.317871 squares to about 42163 km, and the eccentricity shifts the
        // distance by at most some 37 km.
        EXPECT_GT(r, 42150e3) << c.prn;
        EXPECT_LT(r, 42250e3) << c.prn;
    }
}

}  // namespace

}  // namespace AlmanacDecodersTestFile
