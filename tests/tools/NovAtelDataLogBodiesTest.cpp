// The data-port log bodies of tools/novatel-logs read back by the engine's own decoders: a fault on either side
// shows up as a field that does not come back.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "codecs/novatel/AlmanacDecoders.h"
#include "codecs/novatel/INSLBandDecoders.h"
#include "codecs/novatel/NBFMessage.h"
#include "codecs/novatel/SolutionDecoders.h"
#include "codecs/rtcm/RTCMMessage.h"
#include "novatel-logs/NovAtelDataLogBodies.h"

namespace NovAtelDataLogBodiesTestFile {

using namespace Halvorn::TestPeers;
using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::NovAtel::NBFMessage;

namespace {

// Radians in one degree. The bodies take angles in degrees, while the decoders return most of them
// in radians, so expected values are written as degrees times this.
constexpr double degree = std::numbers::pi / 180.0;

// Turns a body into the message a decoder takes: logFrame puts the header and CRC round it, and
// NBFMessage reads the finished bytes. Only week, time and sequence are set here, because the
// message id comes with the body's type. The default week matters to decoders that must complete a
// shortened week number from the header.
template <typename Body>
NBFMessage messageOf(const Body& body, std::uint16_t week = 2316, std::uint32_t milliseconds = 0,
                     std::uint16_t sequence = 0) {
    LogHeader header;
    header.week = week;
    header.milliseconds = milliseconds;
    header.sequence = sequence;
    return NBFMessage(logFrame(body, header));
}

// Three subframes go into one log: an almanac page for PRN 3, the page with the almanac week, and
// the UTC page. The raw integers are scaled by powers of two in the decoder, so the expected
// values repeat that scaling.
TEST(NovAtelDataLogBodiesTest, RawAlmanacPagesWeekPageAndLeapSecondPage) {
    GPSAlmanacPageFields page;
    page.prn = 3;
    page.eccentricity = 0x1000;
    page.toa = 0x90;
    // Negative clock terms check that the decoder extends the sign of fields narrower than a
    // machine integer. The sqrtA below has its top bit set (of 24) and must stay positive:
    // 0xA10000 / 2048 = 5152.
    page.af0 = -1023;
    page.af1 = -2;
    page.sqrtA = 0xA10000;
    NBFMessage message =
        messageOf(RawAlmanacBody{.subframes = {gpsAlmanacPage(page), gpsWeekPage(0x2C), gpsUTCPage(18, 137, 7, 19)}});

    const auto decoded = Halvorn::NovAtel::decodeRAWALM(message);

    ASSERT_EQ(decoded.almanacs.size(), 1U);
    const auto& almanac = decoded.almanacs[0];
    EXPECT_EQ(almanac.satellite, SVIdentifier(3, Constellation::GPS));
    EXPECT_DOUBLE_EQ(almanac.eccentricity, 0x1000 * std::ldexp(1.0, -21));
    // The week page holds only the low eight bits, 0x2C = 44. With the header at week 2316, the
    // full week is 9 * 256 + 44 = 2348.
    EXPECT_EQ(almanac.toaTime.week, 2348);
    // The time of almanac counts in steps of 4096 s: 0x90 = 144, and 144 * 4096 = 589824.
    EXPECT_DOUBLE_EQ(almanac.toaTime.seconds, 589824.0);
    EXPECT_DOUBLE_EQ(almanac.af0, -1023 * std::ldexp(1.0, -20));
    EXPECT_DOUBLE_EQ(almanac.af1, -2 * std::ldexp(1.0, -38));
    EXPECT_DOUBLE_EQ(almanac.sqrtA, 0xA10000 * std::ldexp(1.0, -11));
    EXPECT_EQ(decoded.utc.leapSeconds, 18);
    EXPECT_EQ(decoded.utc.futureLeapSeconds, 19);
    // The UTC page gives week 137 modulo 256 and day 7. Here that is week 7 * 256 + 137 = 1929,
    // and the change falls at the end of its last day, which is second 0 of week 1930.
    EXPECT_EQ(decoded.utc.leapSecondTime.week, 1930);
    EXPECT_DOUBLE_EQ(decoded.utc.leapSecondTime.seconds, 0.0);
}

TEST(NovAtelDataLogBodiesTest, GLONASSStringsPairIntoAnAlmanacDatedByTheFifthString5) {
    GLORawAlmanacBody body;
    // The loop variable only counts: all five strings carry day 100 of four-year interval 8, the
    // date checked at the end.
    for (int frame = 1; frame <= 5; ++frame) body.strings.push_back(glonassString5(100, 8));
    // An almanac is split over an even string and the odd one after it, so both must be in the
    // log, in this order, to give the single entry expected below.
    const auto [even, odd] = glonassAlmanacStrings(6, 3, true, 0x40);
    body.strings.push_back(even);
    body.strings.push_back(odd);
    NBFMessage message = messageOf(body);

    const auto decoded = Halvorn::NovAtel::decodeGLORAWALM(message);

    ASSERT_EQ(decoded.almanacs.size(), 1U);
    EXPECT_EQ(decoded.almanacs[0].satellite, SVIdentifier(3, Constellation::GLONASS));
    EXPECT_EQ(decoded.almanacs[0].almanacUsable, 1);
    EXPECT_DOUBLE_EQ(decoded.almanacs[0].eccentricity, 0x40 * std::ldexp(1.0, -20));
    EXPECT_TRUE(decoded.time.glonassTime.valid);
    EXPECT_EQ(decoded.time.glonassTime.dayInInterval, 100);
    EXPECT_EQ(decoded.time.glonassTime.fourYearInterval, 8);
}

// Each of these logs is checked on a few fields only. Fields that are not named in the initializer
// keep the body's defaults.
TEST(NovAtelDataLogBodiesTest, OneSatelliteAlmanacsOfGalileoBeiDouAndQZSS) {
    NBFMessage galileo =
        messageOf(GalileoAlmanacBody{.prn = 1, .fnavReceived = 2, .week = 1250, .toaMilliseconds = 500});
    const auto galileoAlmanac = Halvorn::NovAtel::decodeGALALMANAC(galileo);
    EXPECT_EQ(galileoAlmanac.satellite, SVIdentifier(1, Constellation::Galileo));
    // The body holds a number and the decoder gives a truth value, so 2 must read as true just as
    // 1 would.
    EXPECT_TRUE(galileoAlmanac.fnavReceived);
    EXPECT_EQ(galileoAlmanac.reference.week, 1250);
    // The log carries milliseconds and the decoder returns seconds: 500 becomes 0.5.
    EXPECT_DOUBLE_EQ(galileoAlmanac.reference.toa, 0.5);

    NBFMessage beidou = messageOf(BeiDouAlmanacBody{.prn = 7, .argumentOfPerigee = 2.5, .health = 1});
    const auto beidouAlmanac = Halvorn::NovAtel::decodeBDSALMANAC(beidou);
    EXPECT_EQ(beidouAlmanac.satellite, SVIdentifier(7, Constellation::BeiDou));
    EXPECT_DOUBLE_EQ(beidouAlmanac.argumentOfPerigee, 2.5);
    EXPECT_EQ(beidouAlmanac.health, 1U);

    // This body holds a list, unlike the two above, hence the extra braces and the size check
    // before the first entry is used. PRN 194 comes back unchanged, with no offset taken off.
    NBFMessage qzss = messageOf(QZSSAlmanacBody{{{.prn = 194, .week = 2316, .seconds = 1000.0, .health = 4}}});
    const auto qzssAlmanacs = Halvorn::NovAtel::decodeQZSSALMANAC(qzss);
    ASSERT_EQ(qzssAlmanacs.size(), 1U);
    EXPECT_EQ(qzssAlmanacs[0].satellite, SVIdentifier(194, Constellation::QZSS));
    EXPECT_EQ(qzssAlmanacs[0].reference.week, 2316);
    EXPECT_EQ(qzssAlmanacs[0].health, 4U);
}

TEST(NovAtelDataLogBodiesTest, INSAttitudeAndPositionVelocityAttitude) {
    NBFMessage attitude = messageOf(INSAttitudeBody{.rollDegrees = 1.0, .azimuthDegrees = 90.0, .insStatus = 3});
    const auto att = Halvorn::NovAtel::decodeINSATT(attitude);
    EXPECT_DOUBLE_EQ(att.roll, degree);
    EXPECT_DOUBLE_EQ(att.azimuth, 90.0 * degree);
    EXPECT_EQ(att.insStatus, 3U);

    INSPVAXBody body{.insStatus = 7, .positionType = 74, .latitudeDegrees = 51.0, .longitudeDegrees = -114.0};
    body.azimuthDegrees = 45.0;
    body.azimuthSigmaDegrees = 8.0F;
    // One bit alone is set, so flags[6] shows that the decoder numbers the status bits from the
    // least significant one.
    body.extendedStatus = 1U << 6;
    body.timeSinceUpdate = 9;
    NBFMessage pvax = messageOf(body);
    const auto decoded = Halvorn::NovAtel::decodeINSPVAX(pvax);
    EXPECT_EQ(decoded.insStatus, 7U);
    EXPECT_EQ(decoded.positionType, 74U);
    EXPECT_DOUBLE_EQ(decoded.position.getFirst(), 51.0 * degree);
    EXPECT_DOUBLE_EQ(decoded.azimuth, 45.0 * degree);
    // The deviation is stored as a float. 8.0 is exact in that type, so the comparison in double
    // loses nothing; a value such as 0.1F would not match 0.1.
    EXPECT_DOUBLE_EQ(decoded.azimuthDeviation, 8.0 * degree);
    EXPECT_TRUE(decoded.extendedStatus.flags[6]);
    EXPECT_EQ(decoded.timeSinceUpdate, 9U);
}

TEST(NovAtelDataLogBodiesTest, LBandTrackingBeamTableLinkStatusAndRawCorrections) {
    // The state sits in the low bits of the status word. 0x8042 also has bits 6 and 15 set, so a
    // result of 2 shows that the higher bits are masked off.
    NBFMessage tracking = messageOf(LBandTrackStatBody{{{.beamName = "AORE", .status = 0x8042, .cn0 = 41.5F}}});
    const auto channels = Halvorn::NovAtel::decodeLBANDTRACKSTAT(tracking);
    ASSERT_EQ(channels.size(), 1U);
    EXPECT_EQ(channels[0].beamName, "AORE");
    EXPECT_EQ(channels[0].trackingState, 2U);
    EXPECT_DOUBLE_EQ(channels[0].cn0, 41.5);

    NBFMessage table = messageOf(LBandBeamTableBody{{{.name = "IOR", .longitudeDegrees = -15.5F}}});
    const auto beams = Halvorn::NovAtel::decodeLBANDBEAMTABLE(table);
    ASSERT_EQ(beams.size(), 1U);
    EXPECT_EQ(beams[0].name, "IOR");
    // The expected value is -15.5 degrees in radians, written out as a number.
    EXPECT_DOUBLE_EQ(beams[0].longitude.value, -0.27052603405912107);

    NBFMessage status = messageOf(HalvornStatusBody{1, 2});
    const auto flags = Halvorn::NovAtel::decodeHALVORNSTATUS(status);
    EXPECT_TRUE(flags.tracking);
    EXPECT_TRUE(flags.locked);

    const std::vector<std::uint32_t> words{0x123456, 0xABCDEF};
    // The RTCM message passes through two decoders: the first takes its bytes out of the log, and
    // RTCMMessage then parses them. A wrong byte or length in either step spoils the fields
    // checked below.
    NBFMessage raw =
        messageOf(HalvornRawRTCMDataBody{.rtcm = packedRTCM({.type = 51, .stationId = 777, .zCount = 2998}, words)});
    const auto bytes = Halvorn::NovAtel::decodeHALVORNRAWRTCMDATA(raw);
    const auto rtcm = Halvorn::RTCM::RTCMMessage::fromBytes(bytes);
    EXPECT_EQ(rtcm.getType(), 51U);
    EXPECT_EQ(rtcm.getStationId(), 777U);
    // The Z-count is in steps of 0.6 s, so 2998 stands for 1798.8 s.
    EXPECT_DOUBLE_EQ(rtcm.getModifiedZCount(), 2998 * 0.6);
    ASSERT_EQ(rtcm.getDataWords().size(), 2U);
    EXPECT_EQ(rtcm.getDataWords()[1], 0xABCDEF);
}

TEST(NovAtelDataLogBodiesTest, SpectrumInterferenceAndRadioStatus) {
    NBFMessage spectrum = messageOf(
        PowerSpectralDensityBody{.frequency = 6, .mode = 2, .start = 1525.0F, .step = 0.25F, .samples = {51200, 0}});
    const auto psd = Halvorn::NovAtel::decodeITPSDFINAL(spectrum);
    EXPECT_EQ(psd.frequency, 6U);
    EXPECT_EQ(psd.mode, 2U);
    // The samples are scaled with an offset: 51200 / 256 - 200 = 0, and 0 gives -200. The vectors
    // are compared exactly, so both results must be exact doubles.
    EXPECT_EQ(psd.samples, (std::vector<double>{0.0, -200.0}));

    // The first entry is of type 0 and comes back with details; the second is of type 1 and must
    // come back without them. The details are asserted before use, since reading an empty optional
    // is undefined.
    NBFMessage detections = messageOf(ITDetectStatusBody{
        {{.rfPath = 2, .detectionType = 0, .values = {1575.5F, 1, 2, 3}, .words = {4, 7}}, {.detectionType = 1}}});
    const auto entries = Halvorn::NovAtel::decodeITDETECTSTATUS(detections);
    ASSERT_EQ(entries.size(), 2U);
    ASSERT_TRUE(entries[0].details.has_value());
    EXPECT_DOUBLE_EQ(entries[0].details->values[0], 1575.5);
    EXPECT_EQ(entries[0].details->counts[1], 7U);
    EXPECT_FALSE(entries[1].details.has_value());

    NBFMessage radio = messageOf(RadioStatusBody{6});
    EXPECT_EQ(Halvorn::NovAtel::decodeMessage2465(radio), 6U);
}

TEST(NovAtelDataLogBodiesTest, SatelliteSignalsAndPositionSolution) {
    // The two satellites differ in kind: system 1 decodes to GLONASS, and system 2 is read through
    // sbasPRN. For the second, 0x00030078 holds the PRN in its low half, 0x78 = 120, and the 3 in
    // the high half must not leak into it.
    NBFMessage signals = messageOf(SatelliteSignalsBody{.satellites = {{.system = 1,
                                                                        .satelliteId = 5,
                                                                        .status = 3,
                                                                        .elevationDegrees = 45.0F,
                                                                        .signals = {{2177, 44.0F}, {2211, 40.0F}}},
                                                                       {.system = 2, .satelliteId = 0x00030078}}});
    const auto tracking = Halvorn::NovAtel::decodeSatelliteSignals(signals);
    ASSERT_EQ(tracking.satellites.size(), 2U);
    EXPECT_EQ(tracking.satellites[0].satellite, SVIdentifier(5, Constellation::GLONASS));
    // Status 3 has bits 0 and 1 set.
    EXPECT_TRUE(tracking.satellites[0].statusBit1);
    EXPECT_DOUBLE_EQ(tracking.satellites[0].elevation, 45.0 * degree);
    ASSERT_EQ(tracking.satellites[0].signals.size(), 2U);
    EXPECT_EQ(tracking.satellites[0].signals[1].signalType, 2211U);
    EXPECT_EQ(tracking.satellites[1].sbasPRN, 120U);

    PositionSolutionBody body{.solutionType = 8, .solutionStatus = 1, .latitudeDegrees = 10.0, .height = 5.0};
    body.hdop = 1.5F;
    body.value24 = 99.0F;
    body.elevationMaskDegrees = 7.0F;
    body.secondHeadingDegrees = 2.5F;
    body.utcOffset = -1;
    // 0x21 is 0x20 + 0x01, that is bits 5 and 0, the two flags checked below.
    body.flags = 0x21;
    // System 0 is GPS here. PRN 33 also comes back as GPS, so the system named with the list
    // decides the constellation, not the range the number falls in.
    body.systems = {usedPRNs(0, {1, 32, 33})};
    body.stations = {"0012"};
    // The sequence number 2 travels in the log header, not in the body, and the decoder copies it
    // into its result.
    NBFMessage solution = messageOf(body, 2316, 1000, 2);
    const auto decoded = Halvorn::NovAtel::decodeSolution(solution, Halvorn::NovAtel::receiverKindWithValue24);
    EXPECT_EQ(decoded.sequence, 2U);
    EXPECT_EQ(decoded.solutionType, 8U);
    EXPECT_DOUBLE_EQ(decoded.position.getFirst(), 10.0 * degree);
    EXPECT_DOUBLE_EQ(decoded.hdop, 1.5);
    EXPECT_DOUBLE_EQ(decoded.value24, 99.0);
    EXPECT_DOUBLE_EQ(decoded.elevationMask, 7.0F * degree);
    // Unlike the elevation mask, this angle stays in degrees: 2.5 goes in and 2.5 comes out.
    EXPECT_DOUBLE_EQ(decoded.value27, 2.5);
    EXPECT_EQ(decoded.utcOffset, -1);
    EXPECT_TRUE(decoded.flags[0]);
    EXPECT_TRUE(decoded.flags[5]);
    EXPECT_EQ(decoded.usedSatellites,
              (std::vector<SVIdentifier>{SVIdentifier(1, Constellation::GPS), SVIdentifier(32, Constellation::GPS),
                                         SVIdentifier(33, Constellation::GPS)}));
    // Station names are read as decimal numbers: the leading zeros of "0012" do not make it octal,
    // which would give 10.
    EXPECT_EQ(decoded.stationIds, (std::vector<std::uint32_t>{12}));
}

}  // namespace

}  // namespace NovAtelDataLogBodiesTestFile
