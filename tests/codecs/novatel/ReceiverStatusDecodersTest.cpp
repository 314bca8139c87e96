/*
 * Checks the decoders that turn NovAtel receiver status and configuration logs into plain structs,
 * by decoding payloads with known contents and comparing the resulting fields. Most payloads are
 * written field by field, wrapped with logMessage under the message id of their log and handed to
 * the matching decode function. One test instead runs a recorded capture through
 * NovAtelFrameDecoder and decodes the frames it delivers. The decoders take the message by
 * non-const reference, so each built message gets a variable of its own. Tests share no state and
 * can run in any order.
 */
#include "codecs/novatel/ReceiverStatusDecoders.h"

#include <gtest/gtest.h>

#include "codecs/novatel/NovAtelFrameDecoder.h"
#include "codecs/novatel/NovAtelSampleLogs.h"

namespace ReceiverStatusDecodersTestFile {

using namespace Halvorn::NovAtel;
using namespace NovAtelTest;
using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;

namespace {

// Builds a payload made of nothing but 32-bit little-endian fields. The writer is returned by
// value, so bytes() called directly on the result refers into a temporary that lives until the end
// of that full expression; keep the writer in a variable if the bytes are needed longer.
PayloadWriter words(std::initializer_list<std::uint32_t> values) {
    PayloadWriter w;
    for (const std::uint32_t v : values) w.u32(v);
    return w;
}

// The flags sit in two places: 0x200 is bit 9 and is looked for in word 0, while 0x01000000 and
// 0x02000000 are bits 24 and 25 and are looked for in word 3. The rows also vary the number of
// words, since a log too short to have a word 3 has to give false for both calibration bits.
TEST(ReceiverStatusDecodersTest, RXStatusFlagsFromWordsZeroAndThree) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> words;
        bool spoofing;
        bool bit24;
        bool bit25;
    };
    // The third row sets every bit of word 0 except bit 9 (0xFFFFFDFF) and puts all three flag
    // bits in words 1, 2 and 4, so a wrong index or mask turns a flag on. The fourth row has the
    // same three bits in its single word 0, where just bit 9 counts.
    const Case cases[] = {
        {"four words, bit 9 of word 0 and bit 25 of word 3", {0x200, 0, 0, 0x02000000}, true, false, true},
        {"bit 24 of word 3 only", {0, 0x200, 0x03000000, 0x01000000}, false, true, false},
        {"bits of other words are dropped", {0xFFFFFDFF, 0x03000200, 0x03000200, 0, 0x03000200}, false, false, false},
        {"one word: only the first flag can be set", {0x03000200}, true, false, false},
        {"no words", {}, false, false, false},
    };
    for (const Case& c : cases) {
        NBFMessage log = logMessage(rxStatusMessageId, Samples::rxStatus(c.words).bytes());
        const RXStatusFlags flags = decodeRXSTATUS(log);
        EXPECT_EQ(flags.spoofingDetected, c.spoofing) << c.name;
        EXPECT_EQ(flags.calibrationBit24, c.bit24) << c.name;
        EXPECT_EQ(flags.calibrationBit25, c.bit25) << c.name;
    }
}

TEST(ReceiverStatusDecodersTest, RXStatusCapture) {
    const std::uint32_t expectedWords[] = {0x02004020, 0x00000080, 0x20000000, 0x80000040, 0xC030C000};
    NovAtelFrameDecoder framer;
    int logs = 0;
    // The callback gets a const frame, while reading moves a position inside the message, so the
    // frame is copied first. An ASSERT that fails in here leaves the lambda and not the test;
    // ++logs is then skipped and the count after the loop fails as well.
    framer.addBytes(readCapture("rxstatus.gps"), [&](const NBFMessage& frame) {
        ASSERT_EQ(frame.getMessageId(), rxStatusMessageId);
        NBFMessage log = frame;
        log.rewind();
        // Steps over the first 32-bit field to reach the word count. Each status word is followed
        // by 12 further bytes, so the five words are read at payload offsets 8, 24, 40, 56 and 72.
        log.skip(4);
        ASSERT_EQ(log.readUInt32(), 5U);
        for (const std::uint32_t word : expectedWords) {
            EXPECT_EQ(log.readUInt32(), word);
            log.skip(12);
        }
        const RXStatusFlags flags = decodeRXSTATUS(log);
        // Word 0 is 0x02004020, with bits 5, 14 and 25 set and bit 9 clear; word 3 is 0x80000040,
        // with bits 6 and 31 set. All flags must be false, even though bit 25 is set in word 0,
        // because the calibration bits are taken from word 3.
        EXPECT_FALSE(flags.spoofingDetected || flags.calibrationBit24 || flags.calibrationBit25);
        ++logs;
    });
    // Without this count the test would pass if the framer delivered no frame at all, as the other
    // checks run inside the callback.
    EXPECT_EQ(logs, 3);
}

// Bit 7 of the type byte is the response flag and bits 5 and 6 are the format: 0xA0 is 101 in its
// top three bits, giving a response in format 1, and 0x20 is 001, giving format 1 without the
// flag. An entry with an unknown port stays in the list with port 0, and its other fields are
// still decoded.
TEST(ReceiverStatusDecodersTest, LogListKeepsKnownPortsAndSplitsTheTypeByte) {
    NBFMessage log = logMessage(logListMessageId, Samples::logList().bytes());
    const auto entries = decodeLOGLIST(log);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].port, 10144U);
    EXPECT_EQ(entries[0].messageId, 42U);
    EXPECT_EQ(entries[0].format, 1U);  // 0xA0
    EXPECT_TRUE(entries[0].response);
    EXPECT_EQ(entries[0].trigger, 2U);
    EXPECT_EQ(entries[0].period, 1.0);
    EXPECT_EQ(entries[0].offset, 0.25);
    EXPECT_TRUE(entries[0].hold);
    EXPECT_EQ(entries[1].port, 0U);  // 7 is not a port code
    EXPECT_EQ(entries[1].messageId, 2010U);
    EXPECT_EQ(entries[1].format, 1U);  // 0x20
    EXPECT_FALSE(entries[1].response);
    EXPECT_EQ(entries[1].period, 0.5);
    EXPECT_FALSE(entries[1].hold);  // 2 is not true

    // Decodes a list of one 32-byte entry that differs between calls just in its port. The type
    // byte 0x60 has 011 as its top bits, hence format 3 and no response. A lambda that returns a
    // value can't use ASSERT, so at(0) does the guarding: it throws if the decoder returned no
    // entry.
    const auto portOf = [](std::uint32_t port) {
        PayloadWriter w;
        w.u32(1).u32(port).u16(1).u8(0x60).u8(0).u32(0).f64(0).f64(0).u32(0);
        NBFMessage one = logMessage(logListMessageId, w.bytes());
        const LogListEntry entry = decodeLOGLIST(one).at(0);
        EXPECT_EQ(entry.format, 3U);
        EXPECT_FALSE(entry.response);
        return entry.port;
    };
    // Every listed port code has to come back unchanged; a code outside the list is reported as 0.
    for (const std::uint32_t known : logListPorts) {
        EXPECT_EQ(portOf(known), known);
    }
    for (const std::uint32_t unknown : {1U, 7U, 33U, 1441U, 10401U, 0xFFFFFFFFU}) {
        EXPECT_EQ(portOf(unknown), 0U) << unknown;
    }
}

// Both logs can carry empty DNS texts, but the decoders treat them differently. In the DNS
// configuration the empty text keeps index 0 and the address stays at index 1, so positions in the
// result match the log; the status list can be shorter than the log's own.
TEST(ReceiverStatusDecodersTest, DNSTextsEmptyOnesDroppedByIPStatusKeptByDNSConfig) {
    NBFMessage status = logMessage(ipStatusMessageId, Samples::ipStatus().bytes());
    const IPStatusLog ip = decodeIPSTATUS(status);
    ASSERT_EQ(ip.interfaces.size(), 1U);
    EXPECT_EQ(ip.interfaces[0].interface, 2U);
    EXPECT_EQ(ip.interfaces[0].address, "192.168.19.207");
    EXPECT_EQ(ip.interfaces[0].mask, "255.255.255.0");
    EXPECT_EQ(ip.interfaces[0].gateway, "192.168.19.1");
    EXPECT_EQ(ip.dnsServers, std::vector<std::string>{"10.20.30.40"});

    NBFMessage config = logMessage(dnsConfigMessageId, Samples::dnsConfig().bytes());
    EXPECT_EQ(decodeDNSCONFIG(config), (std::vector<std::string>{"", "10.20.30.40"}));
}

TEST(ReceiverStatusDecodersTest, TrackSVIdentifierAndAllSatellitesFlag) {
    struct Case {
        std::uint32_t system;
        std::uint32_t svId;
        SVIdentifier satellite;
        bool all;
    };
    // An id of 0 sets the flag for all satellites even where the system gives no identifier, as in
    // {2, 0}. For BeiDou it also yields satellite 1, so allSatellites must be looked at before the
    // identifier is taken as one satellite. System 2 and GPS id 33 give the default identifier.
    const Case cases[] = {
        {6, 0, SVIdentifier(1, Constellation::BeiDou), true},
        {0, 5, SVIdentifier(5, Constellation::GPS), false},
        {1, 24, SVIdentifier(24, Constellation::GLONASS), false},
        {2, 0, SVIdentifier(), true},
        {2, 120, SVIdentifier(), false},
        {0, 33, SVIdentifier(), false},
    };
    for (const Case& c : cases) {
        NBFMessage log = logMessage(trackSVMessageId, Samples::trackSV(c.system, c.svId).bytes());
        const TrackSVLog track = decodeTRACKSV(log);
        EXPECT_EQ(track.satellite, c.satellite) << c.system << "/" << c.svId;
        EXPECT_EQ(track.allSatellites, c.all) << c.system << "/" << c.svId;
        EXPECT_EQ(track.condition, 3U);
    }
    // Shows that the identifier expected with id 0 for BeiDou is a valid one, so validity can't be
    // used to tell it from a single tracked satellite.
    EXPECT_TRUE(SVIdentifier(1, Constellation::BeiDou).isValid());
}

// The expected values fit a word with the week in bits 3 to 14, the seconds in units of 8 from bit
// 15 up, and a set bit 0 meaning not ok. For 0x00009008, bit 15 gives 1 * 8 = 8 seconds and the
// remaining 0x1008 shifted right by 3 gives week 513.
TEST(ReceiverStatusDecodersTest, SpoofingCalibrationPackedTime) {
    NBFMessage log = logMessage(skCalibrateStatusMessageId,
                                Samples::skCalibrateStatus({0x00009008, 0xFFFF8000, 0x00009009}).bytes());
    const SpoofingCalibrationStatusLog status = decodeSKCALIBRATESTATUS(log);
    EXPECT_EQ(status.value, 5U);
    ASSERT_EQ(status.entries.size(), 3U);
    const SpoofingCalibrationEntry& first = status.entries[0];
    EXPECT_EQ(first.value1, 100U);
    EXPECT_EQ(first.value4, 103U);
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.rawWeek, 513U);
    EXPECT_EQ(first.rawSeconds, 8U);
    EXPECT_TRUE(first.time.valid);
    EXPECT_EQ(first.time.week, 513);
    EXPECT_EQ(first.time.seconds, 8.0);

    // The 17 seconds bits are all ones here: 131071 * 8 = 1048568, more than the 604800 seconds of
    // a week. The raw fields keep what was read, while the time carries the excess into the week:
    // week 0 becomes 1 and 1048568 - 604800 = 443768 seconds remain.
    const SpoofingCalibrationEntry& carried = status.entries[1];
    EXPECT_EQ(carried.value1, 110U);
    EXPECT_TRUE(carried.ok);
    EXPECT_EQ(carried.rawWeek, 0U);
    EXPECT_EQ(carried.rawSeconds, 1048568U);
    EXPECT_TRUE(carried.time.valid);
    EXPECT_EQ(carried.time.week, 1);
    EXPECT_EQ(carried.time.seconds, 443768.0);

    EXPECT_FALSE(status.entries[2].ok);  // bit 0 of the word
    EXPECT_EQ(status.entries[2].rawWeek, 513U);
}

// The sequence is passed to logMessage as its last argument and is not part of the payload, so
// each decoder has to combine it with fields read from the payload. Its values differ from the
// first payload field in every block, which exposes a mix-up of the two; 65535 is the largest
// 16-bit sequence.
TEST(ReceiverStatusDecodersTest, SequenceOfTheHeaderComesFirst) {
    NBFMessage serial = logMessage(serialConfigMessageId, words({1, 115200, 0, 8, 1, 0, 1}).bytes(), 3);
    const SerialConfigLog config = decodeSERIALCONFIG(serial);
    EXPECT_EQ(config.sequence, 3U);
    EXPECT_EQ(config.port, 1U);
    EXPECT_EQ(config.baudRate, 115200U);
    EXPECT_EQ(config.parity, 0U);
    EXPECT_EQ(config.dataBits, 8U);
    EXPECT_EQ(config.stopBits, 1U);
    EXPECT_EQ(config.handshake, 0U);
    EXPECT_TRUE(config.breakDetection);

    NBFMessage mode = logMessage(interfaceModeMessageId, words({2, 2, 0, 1}).bytes(), 65535);
    const InterfaceModeLog interfaceMode = decodeINTERFACEMODE(mode);
    EXPECT_EQ(interfaceMode.sequence, 65535U);
    EXPECT_EQ(interfaceMode.port, 2U);
    EXPECT_EQ(interfaceMode.receiveMode, 2U);
    EXPECT_EQ(interfaceMode.transmitMode, 0U);
    EXPECT_TRUE(interfaceMode.responses);

    NBFMessage protocol = logMessage(serialProtocolMessageId, words({4, 1}).bytes(), 7);
    const SerialProtocolLog serialProtocol = decodeSERIALPROTOCOL(protocol);
    EXPECT_EQ(serialProtocol.sequence, 7U);
    EXPECT_EQ(serialProtocol.port, 4U);
    EXPECT_EQ(serialProtocol.protocol, 1U);

    // The five characters are padded with three NUL bytes to fill the field, and the decoded text
    // has to end before the padding.
    PayloadWriter w;
    w.u32(3).chars("GPGGA", 8);
    NBFMessage format = logMessage(nmeaFormatMessageId, w.bytes(), 2);
    const NMEAFormatLog nmea = decodeNMEAFORMAT(format);
    EXPECT_EQ(nmea.sequence, 2U);
    EXPECT_EQ(nmea.field, 3U);
    EXPECT_EQ(nmea.format, "GPGGA");
}

// The logs carry degrees as 32-bit floats and the structs hold radians as doubles. 90, -1.5 and -5
// are exact in a float, so no rounding of the input blurs the comparison: 90 degrees must give
// pi/2 to the last bit.
TEST(ReceiverStatusDecodersTest, AnglesInRadians) {
    PayloadWriter w;
    w.f32(90.0f).f32(-1.5f);
    NBFMessage offset = logMessage(headingOffsetMessageId, w.bytes());
    const HeadingOffsetLog heading = decodeHEADINGOFFSET(offset);
    EXPECT_EQ(heading.headingOffset, 1.5707963267948966);
    EXPECT_EQ(heading.pitchOffset, -0.026179938779914945);

    PayloadWriter cutoff;
    cutoff.u32(6).f32(-5.0f);
    NBFMessage elevation = logMessage(elevationCutoffMessageId, cutoff.bytes());
    const ElevationCutoffLog log = decodeELEVATIONCUTOFF(elevation);
    EXPECT_EQ(log.constellation, 6U);  // as read, not mapped
    EXPECT_DOUBLE_EQ(log.angle, -5.0 * 0.017453292519943295);
}

// Runs each shared sample through the decoder chosen by its message id. Fields hold mostly
// distinct values, so two that are read in the wrong order show up. A failed ASSERT ends the whole
// test, leaving later samples unchecked.
TEST(ReceiverStatusDecodersTest, ConfigurationRecordsInFieldOrder) {
    for (const SampleLog& sample : sampleLogs()) {
        SCOPED_TRACE(sample.name);
        NBFMessage log = logMessage(sample.id, sample.payload);
        switch (sample.id) {
            case rtkSourceMessageId: {
                const RTKSourceLog r = decodeRTKSOURCE(log);
                EXPECT_EQ(r.type, 10U);
                EXPECT_EQ(r.stationId, "ANY");
                break;
            }
            case ppsControlMessageId: {
                const PPSControlLog r = decodePPSCONTROL(log);
                EXPECT_EQ(r.switchCode, 1U);
                EXPECT_TRUE(r.polarityPositive);
                EXPECT_EQ(r.period, 1.0);
                EXPECT_EQ(r.pulseWidth, 1000U);
                break;
            }
            case sbasControlMessageId: {
                const SBASControlLog r = decodeSBASCONTROL(log);
                EXPECT_TRUE(r.enabled);
                EXPECT_EQ(r.system + r.prn + r.testMode, 0U);
                break;
            }
            case ggaQualityMessageId:
                EXPECT_EQ(decodeGGAQUALITY(log), (std::vector<ValuePair>{{16, 4}, {53, 5}}));
                break;
            case setTimeBaseMessageId: {
                const SetTimeBaseLog r = decodeSETTIMEBASE(log);
                EXPECT_EQ(r.primarySystem, 0U);
                EXPECT_EQ(r.systems, (std::vector<ValuePair>{{0, 1}, {6, 1}}));
                break;
            }
            case ipConfigMessageId: {
                const IPConfigLog r = decodeIPCONFIG(log);
                EXPECT_EQ(r.interface, 2U);
                EXPECT_EQ(r.addressMode, 1U);
                EXPECT_EQ(r.address, "192.168.19.207");
                EXPECT_EQ(r.mask, "255.255.255.0");
                EXPECT_EQ(r.gateway, "192.168.19.1");
                break;
            }
            case icomConfigMessageId: {
                const ICOMConfigLog r = decodeICOMCONFIG(log);
                EXPECT_EQ(r.port, 18U);
                EXPECT_EQ(r.protocol, 2U);
                EXPECT_EQ(r.endpoint, "192.168.19.200:3006");
                break;
            }
            case ntripConfigMessageId: {
                const NTRIPConfigLog r = decodeNTRIPCONFIG(log);
                EXPECT_EQ(r.port, 5U);
                EXPECT_EQ(r.type, 2U);
                EXPECT_EQ(r.protocol, 2U);
                EXPECT_EQ(r.endpoint, "caster.example.org:2101");
                EXPECT_EQ(r.mountPoint, "RTCM3_MOUNT");
                EXPECT_EQ(r.user, "surveyor");
                EXPECT_EQ(r.password, "secret-pass");
                EXPECT_EQ(r.bindInterface, 2U);
                break;
            }
            case raimModeMessageId: {
                const RAIMModeLog r = decodeRAIMMODE(log);
                EXPECT_EQ(r.mode, 1U);
                EXPECT_EQ(r.hal, 10.0);
                EXPECT_EQ(r.val, 20.0);
                // The double 1e-5 differs from the float 1e-5f widened to double, so this exact
                // comparison holds just if the value keeps double precision from payload to
                // struct.
                EXPECT_EQ(r.pfa, 1e-5);
                break;
            }
            case assignLBandBeamMessageId: {
                const AssignLBandBeamLog r = decodeASSIGNLBANDBEAM(log);
                EXPECT_EQ(r.mode, 1U);
                EXPECT_EQ(r.beamName, "98W");
                EXPECT_EQ(r.frequency, 1545865000U);
                EXPECT_EQ(r.baudRate, 1200U);
                EXPECT_EQ(r.thirdValue, 4U);
                break;
            }
            case itSpectralAnalysisMessageId: {
                const ITSpectralAnalysisLog r = decodeITSPECTRALANALYSIS(log);
                EXPECT_EQ(r.mode, 1U);
                EXPECT_EQ(r.frequency, 0U);
                EXPECT_EQ(r.setting1, 1000U);
                EXPECT_EQ(r.setting2, 1024U);
                EXPECT_EQ(r.setting3, 10U);
                EXPECT_EQ(r.setting4, 5U);
                break;
            }
            case itProgFiltConfigMessageId: {
                const ITProgFiltConfigLog r = decodeITPROGFILTCONFIG(log);
                EXPECT_EQ(r.frequency, 0U);
                EXPECT_EQ(r.filterId, 1U);
                EXPECT_TRUE(r.enabled);
                EXPECT_EQ(r.mode, 2U);
                // 1575.42 has no exact binary form, and the float nearest to it differs from the
                // nearest double. The expected value is therefore rounded to float first and then
                // widened; comparing with 1575.42 would fail.
                EXPECT_EQ(r.centreFrequency, static_cast<double>(1575.42f));
                EXPECT_EQ(r.bandwidth, 2.5);
                break;
            }
            case itFrontEndModeMessageId:
                EXPECT_EQ(decodeITFRONTENDMODE(log), ValuePair(1, 2));
                break;
            case ntripStatusMessageId: {
                const auto entries = decodeMessage2075(log);
                ASSERT_EQ(entries.size(), 2U);
                EXPECT_EQ(entries[0].name, "NCOM1");
                EXPECT_EQ(entries[0].value1, 1U);
                EXPECT_EQ(entries[0].value3, 3U);
                EXPECT_EQ(entries[0].value4, 4U);
                EXPECT_EQ(entries[0].value5, 5U);
                EXPECT_EQ(entries[1].name, "NCOM2ABC");
                EXPECT_EQ(entries[1].value5, 0xFFFFU);
                break;
            }
            case luaStatusMessageId: {
                const LuaStatusLog r = decodeLUASTATUS(log);
                EXPECT_EQ(r.value, 1U);
                EXPECT_EQ(r.scriptName, "autoexec.lua");
                EXPECT_EQ(r.status, 2U);
                break;
            }
            case modeLog2288MessageId:
                EXPECT_EQ(decodeMessage2288(log), ValuePair(3, 9));
                break;
            case spoofingDetectionConfigurationMessageId: {
                const SpoofingDetectionConfigurationLog r = decodeSpoofingDetectionConfiguration(log);
                EXPECT_EQ(r.setting, 2U);
                EXPECT_TRUE(r.enabled);
                break;
            }
            case spoofingDetectionModeMessageId:
                EXPECT_TRUE(decodeSpoofingDetectionMode(log));
                break;
            // A sample whose id has no case above ends here with nothing checked, so a new log
            // needs a case as well as a sample.
            default:
                break;
        }
    }
}

// These decoders share one signature and return a single 32-bit code, so a table of function
// pointers covers them. The four bytes of 0xC0FFEE01 all differ and the top bit is set, which
// reveals a narrowed read or a wrong byte order.
TEST(ReceiverStatusDecodersTest, SingleCodeLogsAndBooleansTrueOnlyForOne) {
    using Decoder = std::uint32_t (*)(NBFMessage&);
    const std::pair<std::uint16_t, Decoder> codes[] = {
        {antennaPowerMessageId, decodeANTENNAPOWER},
        {nmeaTalkerMessageId, decodeNMEATALKER},
        {softLoadStatusMessageId, decodeSOFTLOADSTATUS},
        {pppSourceMessageId, decodePPPSOURCE},
        {ptpModeMessageId, decodePTPMODE},
        {ptpProfileMessageId, decodePTPPROFILE},
        {ptpTimescaleMessageId, decodePTPTIMESCALE},
    };
    for (const auto& [id, decode] : codes) {
        NBFMessage log = logMessage(id, words({0xC0FFEE01}).bytes());
        EXPECT_EQ(decode(log), 0xC0FFEE01U) << id;
    }
    // A boolean field is true for exactly 1, not for any non-zero value. 0x101 has 1 as its low
    // byte and would pass for true if the decoder looked at that byte alone.
    for (const std::uint32_t value : {0U, 2U, 0xFFFFFFFFU, 0x101U}) {
        NBFMessage mode = logMessage(spoofingDetectionModeMessageId, words({value}).bytes());
        EXPECT_FALSE(decodeSpoofingDetectionMode(mode)) << value;
        NBFMessage sbas = logMessage(sbasControlMessageId, words({value, 0, 0, 0}).bytes());
        EXPECT_FALSE(decodeSBASCONTROL(sbas).enabled) << value;
    }
}

}  // namespace

}  // namespace ReceiverStatusDecodersTestFile
