/*
 * Builds NovAtel log payloads field by field and pairs each with its message id and the decoder
 * call that reads it. The Samples builders write a payload through PayloadWriter and, when given a
 * counts vector, append the offset of each list count just before writing it. sampleLogs runs them
 * with one shared vector and moves the collected offsets into each row. A test can then frame a
 * row's payload with logMessage and pass it to decode, or first overwrite a count at a known
 * offset.
 */
#pragma once

// One well-formed sample of every NovAtel log that the status, INS, L-band, tracking and solution decoders
// read, with the offsets of its list counts and the call that decodes it. The decoder tests take the
// samples as the start of their cases; the bounds test cuts and damages each of them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "codecs/novatel/INSLBandDecoders.h"
#include "codecs/novatel/NBFMessage.h"
#include "codecs/novatel/NovAtelTestFrames.h"
#include "codecs/novatel/ReceiverStatusDecoders.h"
#include "codecs/novatel/SolutionDecoders.h"

namespace NovAtelTest {

// Week and milliseconds are fixed, so tests that compare message times can rely on 2134 and
// 506712000. The payload may have any content, even one too short for the log, because the frame
// is built around whatever is passed.
inline Halvorn::NovAtel::NBFMessage logMessage(std::uint16_t id, const Bytes& payload, std::uint16_t sequence = 0) {
    return Halvorn::NovAtel::NBFMessage(
        makeFrame({.id = id, .week = 2134, .milliseconds = 506712000, .sequence = sequence}, payload));
}

struct SampleLog {
    // Names also drive the bounds test: it picks out "RXSTATUS" and "ICOMCONFIG" by this text, and
    // turns characters other than letters and digits into underscores for the test name. Names
    // must therefore still differ after that replacement.
    std::string name;
    std::uint16_t id = 0;
    Bytes payload;
    // Offsets in the payload of every 32-bit list count (and the byte length of HALVORNRAWRTCMDATA).
    std::vector<std::size_t> countOffsets;
    // The decoded value is thrown away; a caller learns only whether the decoder threw. Tests of
    // the values call the decoder themselves.
    std::function<void(Halvorn::NovAtel::NBFMessage&)> decode;
};

// Test parameters print as their name.
inline void PrintTo(const SampleLog& log, std::ostream* out) { *out << log.name; }

// Builders of the sample payloads; the decoder tests vary them.
namespace Samples {

inline PayloadWriter logList(std::vector<std::size_t>* counts = nullptr) {
    PayloadWriter w;
    // The offset is taken before the count is written, so it points at the count itself. Keep this
    // pair of lines together in each builder: a field put between them would make the bounds test
    // damage the wrong bytes.
    if (counts) counts->push_back(w.offset());
    w.u32(2);
    // Each entry takes 32 bytes, so the two entries and the count make 68. Their fields differ
    // throughout, so a decoder that reads an entry at the wrong offset gets visibly wrong values.
    w.u32(10144).u16(42).u8(0xA0).u8(0xFF).u32(2).f64(1.0).f64(0.25).u32(1);
    w.u32(7).u16(2010).u8(0x20).u8(0).u32(0).f64(0.5).f64(0.0).u32(2);
    return w;
}

inline PayloadWriter rxStatus(const std::vector<std::uint32_t>& words) {
    PayloadWriter w;
    // The count sits at offset 4, behind the first word. This builder records no offsets, so the
    // RXSTATUS row names that 4 itself, and a change here must be repeated there.
    w.u32(0).u32(words.size());
    for (const std::uint32_t word : words) {
        // Each status word is followed by three different fill values, 16 bytes in all; reading
        // one place too far gives a value that stands out.
        w.u32(word).u32(0x11111111).u32(0x22222222).u32(0x33333333);
    }
    return w;
}

inline PayloadWriter ipStatus(std::vector<std::size_t>* counts = nullptr) {
    PayloadWriter w;
    if (counts) counts->push_back(w.offset());
    w.u32(1).u32(2).string("192.168.19.207", 16).string("255.255.255.0", 16).string("192.168.19.1", 16);
    // The second list starts where the first one ends. With 16 bytes for each string, its count is
    // at 4 + 4 + 48 = 56, and this offset moves if the first list gains an entry.
    if (counts) counts->push_back(w.offset());
    // The empty first address still takes up its full 16 bytes, so the second one is found only if
    // the decoder steps by field width and not by text length.
    w.u32(2).string("", 16).string("10.20.30.40", 16);
    return w;
}

inline PayloadWriter dnsConfig(std::vector<std::size_t>* counts = nullptr) {
    PayloadWriter w;
    if (counts) counts->push_back(w.offset());
    w.u32(2).string("", 16).string("10.20.30.40", 16);
    return w;
}

inline PayloadWriter trackSV(std::uint32_t system, std::uint32_t svId) {
    PayloadWriter w;
    w.u32(system).u32(svId).u32(3);
    return w;
}

inline PayloadWriter skCalibrateStatus(const std::vector<std::uint32_t>& packedWords,
                                       std::vector<std::size_t>* counts = nullptr) {
    PayloadWriter w;
    w.u32(5).u32(0xDEADBEEF);
    if (counts) counts->push_back(w.offset());
    w.u32(packedWords.size());
    std::uint32_t value = 100;
    for (const std::uint32_t packed : packedWords) {
        // Entries count up from 100, 110, 120 and so on, with +1 to +3 inside each, so a value
        // shows both its entry and its place: 112 is the third field of the second entry.
        w.u32(value).u32(value + 1).u32(value + 2).u32(value + 3).u32(packed);
        value += 10;
    }
    return w;
}

// Only these fields can be varied; insPVAX writes the others as constants. The defaults describe a
// complete sample, so a test sets just the member it is about.
struct INSPVAXFields {
    double latitude = 51.150437886669735;
    double longitude = -114.03068548938145;
    double height = 1094.1898694168776;
    double north = 0.012;
    std::uint32_t extendedStatus = 0x11000000;
};

inline PayloadWriter insPVAX(const INSPVAXFields& f = {}) {
    PayloadWriter w;
    w.u32(3).u32(56).f64(f.latitude).f64(f.longitude).f64(f.height).f32(-17.0f);
    w.f64(f.north).f64(-0.034).f64(0.005);
    w.f64(1.25).f64(-0.5).f64(90.0);
    w.f32(0.6f).f32(0.7f).f32(1.1f).f32(0.02f).f32(0.03f).f32(0.04f);
    w.f32(0.1f).f32(0.2f).f32(0.3f);
    // The layout ends in a 16-bit value, so the payload is 126 bytes and not a multiple of four.
    w.u32(f.extendedStatus).u16(1);
    return w;
}

struct LBandBeamFields {
    std::string name;
    std::uint16_t status = 0;
};

inline PayloadWriter lbandTrackStat(const std::vector<LBandBeamFields>& beams,
                                    std::vector<std::size_t>* counts = nullptr) {
    PayloadWriter w;
    if (counts) counts->push_back(w.offset());
    w.u32(beams.size());
    std::uint32_t k = 0;
    for (const LBandBeamFields& beam : beams) {
        // Adding k makes several fields differ between beams, so a swapped or repeated beam is
        // noticed. Each beam takes 60 bytes, and the sample with two beams is 4 + 120 = 124 bytes.
        w.chars(beam.name, 8).u32(1545865000 + k).u16(2400).u16(7 + k).u16(beam.status).u16(0xFFFF);
        w.f32(-201.5f).f32(42.25f + static_cast<float>(k)).f32(0.125f).f32(3600.0f);
        w.u32(1000 + k).u32(2).u32(3).u32(4000).u32(5);
        w.f32(0.5f);
        ++k;
    }
    return w;
}

inline PayloadWriter itDetectStatus(std::vector<std::size_t>* counts = nullptr) {
    PayloadWriter w;
    if (counts) counts->push_back(w.offset());
    w.u32(2);
    // Type 1: the type-dependent part is skipped whatever it holds.
    w.u32(1).u32(1);
    // Seven filler words after the two leading ones make this entry 36 bytes, the same as the
    // second. A decoder that skipped too little or too much here would misread the whole second
    // entry.
    for (int i = 0; i < 7; ++i) w.u32(0xAAAAAAAA);
    w.u32(2).u32(0).f32(1575.42f).f32(2.5f).f32(-3.0f).f32(12.0f).u32(6).u32(7).u32(0xBBBBBBBB);
    return w;
}

inline PayloadWriter powerSpectralDensity(const std::vector<std::uint16_t>& samples,
                                          std::vector<std::size_t>* counts = nullptr) {
    PayloadWriter w;
    w.u32(0x01FEFFFF).f32(1555.0f).f32(0.0625f);
    // Three 32-bit values come first, so the count is at offset 12. It counts 16-bit samples, not
    // bytes: three samples add 6 bytes to the 16 before them.
    if (counts) counts->push_back(w.offset());
    w.u32(samples.size());
    for (const std::uint16_t s : samples) w.u16(s);
    return w;
}

inline PayloadWriter rawRTCMData(const Bytes& data, std::vector<std::size_t>* counts = nullptr) {
    PayloadWriter w;
    w.u32(0x12345678);
    if (counts) counts->push_back(w.offset());
    // The length counts bytes and has to match the data that follows; it is taken from the vector,
    // so the two cannot drift apart. The 5-byte sample gives a payload of 13 bytes.
    w.u32(data.size()).raw(data);
    return w;
}

inline PayloadWriter beamTable(std::vector<std::size_t>* counts = nullptr) {
    PayloadWriter w;
    if (counts) counts->push_back(w.offset());
    w.u32(2);
    w.chars("98W", 8).chars("NA", 8).u32(1545865000).u32(1200).f32(-98.0f).u32(1);
    // "AORWAORW" fills all eight characters and leaves no room for a terminator, while "98W" above
    // is shorter than its field, so both ways of ending a name are read.
    w.chars("AORWAORW", 8).chars("EU", 8).u32(1545905000).u32(2400).f32(-15.5f).u32(0);
    return w;
}

struct TrackedFields {
    std::uint32_t system = 0;
    std::uint32_t satelliteId = 0;
    std::uint32_t status = 0;
    float azimuth = 0.0f;
    float elevation = 0.0f;
    // Each pair is written as a 32-bit type followed by a float. The list may be empty, and then
    // only its zero count is written.
    std::vector<std::pair<std::uint32_t, float>> signals;
};

inline PayloadWriter satelliteSignals(const std::vector<TrackedFields>& satellites,
                                      std::vector<std::size_t>* counts = nullptr) {
    PayloadWriter w;
    w.f32(1.5f).f32(-2.0f).f32(30.0f);
    if (counts) counts->push_back(w.offset());
    w.u32(satellites.size());
    for (const TrackedFields& s : satellites) {
        w.u32(s.system).u32(s.satelliteId).u32(s.status).f32(s.azimuth).f32(s.elevation);
        // The lists are nested, so one offset is added per satellite after the outer one. For
        // sampleSatellites they are 12, 36, 76 and 108, since a satellite takes 24 bytes plus 8
        // for each signal.
        if (counts) counts->push_back(w.offset());
        w.u32(s.signals.size());
        for (const auto& [type, cn0] : s.signals) w.u32(type).f32(cn0);
    }
    return w;
}

inline std::vector<TrackedFields> sampleSatellites() {
    // The satellites have two, one and no signals. The last one ends with a count of zero, which
    // closes the 112-byte payload.
    return {{0, 5, 3, 45.0f, 30.0f, {{0, 45.5f}, {14, 40.25f}}},
            {2, 0x00030078, 2, 200.0f, 25.0f, {{31, 38.0f}}},
            {1, 0xFFF90005, 1, 300.0f, 60.0f, {}}};
}

// The two halves of the mask are separate 32-bit words, and solution writes high before low. The
// default entry {0, 0x1, 0x80000001} sets bits at both ends of the low word, so exchanged halves
// show up.
struct SystemMasks {
    std::uint32_t system = 0;
    std::uint32_t high = 0;
    std::uint32_t low = 0;
};

struct SolutionFields {
    std::uint32_t solutionType = 8;
    double latitude = 51.15043779229;
    double longitude = -114.03068556683;
    std::uint32_t utcOffset = 18;
    std::uint32_t flags = 0x55;
    std::vector<SystemMasks> systems{{0, 0x1, 0x80000001}, {6, 0x0, 0x6}};
    // The explicit length of 4 keeps the two zero bytes in the string; built from the literal
    // alone, it would stop at "AB" and hold two characters.
    std::vector<std::string> stations{"0012", std::string("AB\0\0", 4)};
};

// The solution log; `withValue24` writes the float that only receiver kind 1 reads.
inline PayloadWriter solution(const SolutionFields& f, bool withValue24, std::vector<std::size_t>* counts = nullptr) {
    PayloadWriter w;
    w.u32(f.solutionType).u32(0).f64(f.latitude).f64(f.longitude).f64(1094.106);
    w.f32(-17.0f).f32(0.5f).f32(0.25f).f32(1.0f).f32(3.5f);
    w.f32(2.0f).f32(1.0f).f32(45.0f).f32(10.0f).f32(90.0f);
    w.f32(16.0f).f32(0.75f).f32(0.125f).f32(4.0f).f32(0.5f);
    w.f32(1.8f).f32(0.9f).f32(1.5f);
    // This float shifts everything behind it by four bytes. The system count is at offset 128
    // without it and at 132 with it, the station count at 156 or 160 for the default lists, which
    // is why the offsets are recorded while writing.
    if (withValue24) w.f32(24.0f);
    w.f32(10.0f).f32(180.0f).f32(27.0f).f32(-90.0f);
    w.u32(f.utcOffset).u32(f.flags);
    if (counts) counts->push_back(w.offset());
    w.u32(f.systems.size());
    for (const SystemMasks& s : f.systems) w.u32(s.system).u32(s.high).u32(s.low);
    if (counts) counts->push_back(w.offset());
    w.u32(f.stations.size());
    // Station ids are fields of four characters without a length of their own, so the default two
    // add 8 bytes to the count in front of them.
    for (const std::string& id : f.stations) w.chars(id, 4);
    return w;
}

}  // namespace Samples

// Every decoder of the status, INS, L-band, tracking and solution families, each with one sample log.
inline std::vector<SampleLog> sampleLogs() {
    using namespace Halvorn::NovAtel;
    namespace S = Samples;
    std::vector<SampleLog> logs;
    const auto add = [&](std::string name, std::uint16_t id, const PayloadWriter& w, std::vector<std::size_t> counts,
                         std::function<void(NBFMessage&)> decode) {
        // The bytes are taken from the writer as the row is added, so w can be reused for the next
        // log without changing earlier rows.
        logs.push_back({std::move(name), id, w.bytes(), std::move(counts), std::move(decode)});
    };
    // Decoders whose whole payload is fixed 32-bit values.
    const auto words = [](std::initializer_list<std::uint32_t> values) {
        PayloadWriter w;
        for (const std::uint32_t v : values) w.u32(v);
        return w;
    };
    // The builders append to this vector and take() empties it for the next log. Run the builder
    // in its own statement before add: arguments of one call have no fixed order, so take() could
    // otherwise run before the offsets exist.
    std::vector<std::size_t> counts;
    // The exchange leaves an empty vector behind. Without that, a row would also carry the offsets
    // of the logs before it, and the bounds test would overwrite fields that are not counts.
    const auto take = [&] { return std::exchange(counts, {}); };

    add("INTERFACEMODE", 3, words({2, 2, 0, 1}), {}, [](NBFMessage& m) { decodeINTERFACEMODE(m); });
    PayloadWriter w = S::logList(&counts);
    add("LOGLIST", 5, w, take(), [](NBFMessage& m) { decodeLOGLIST(m); });
    w = S::rxStatus({0x200, 0, 0, 0x02000000});
    add("RXSTATUS", 93, w, {4}, [](NBFMessage& m) { decodeRXSTATUS(m); });
    add("ANTENNAPOWER", 98, words({3}), {}, [](NBFMessage& m) { decodeANTENNAPOWER(m); });
    // Assigning a fresh writer drops the previous log's bytes; without it, the fields below would
    // be added to the end of that payload.
    w = PayloadWriter{};
    w.u32(10).chars("ANY", 4);
    add("RTKSOURCE", 494, w, {}, [](NBFMessage& m) { decodeRTKSOURCE(m); });
    w = PayloadWriter{};
    w.u32(1).u32(1).f64(1.0).u32(1000);
    add("PPSCONTROL", 613, w, {}, [](NBFMessage& m) { decodePPSCONTROL(m); });
    add("SBASCONTROL", 652, words({1, 0, 0, 0}), {}, [](NBFMessage& m) { decodeSBASCONTROL(m); });
    // Rows made by words have no builder to record offsets, so they are given by hand. Here the
    // count 2 is the first word and two pairs follow it.
    add("GGAQUALITY", 691, words({2, 16, 4, 53, 5}), {0}, [](NBFMessage& m) { decodeGGAQUALITY(m); });
    add("NMEATALKER", 861, words({1}), {}, [](NBFMessage& m) { decodeNMEATALKER(m); });
    w = PayloadWriter{};
    w.f32(90.0f).f32(-1.5f);
    add("HEADINGOFFSET", 1082, w, {}, [](NBFMessage& m) { decodeHEADINGOFFSET(m); });
    add("SOFTLOADSTATUS", 1235, words({4}), {}, [](NBFMessage& m) { decodeSOFTLOADSTATUS(m); });
    // The count is the second word, at offset 4, and two pairs follow.
    add("SETTIMEBASE", 1237, words({0, 2, 0, 1, 6, 1}), {4}, [](NBFMessage& m) { decodeSETTIMEBASE(m); });
    w = PayloadWriter{};
    w.u32(2).u32(1).string("192.168.19.207", 16).string("255.255.255.0", 16).string("192.168.19.1", 16);
    add("IPCONFIG", 1243, w, {}, [](NBFMessage& m) { decodeIPCONFIG(m); });
    w = S::dnsConfig(&counts);
    add("DNSCONFIG", 1244, w, take(), [](NBFMessage& m) { decodeDNSCONFIG(m); });
    add("SERIALCONFIG", 1246, words({1, 115200, 0, 8, 1, 0, 1}), {}, [](NBFMessage& m) { decodeSERIALCONFIG(m); });
    w = PayloadWriter{};
    w.u32(18).u32(2).string("192.168.19.200:3006", 80);
    add("ICOMCONFIG", 1248, w, {}, [](NBFMessage& m) { decodeICOMCONFIG(m); });
    w = PayloadWriter{};
    w.u32(5).u32(2).u32(2).string("caster.example.org:2101", 80).string("RTCM3_MOUNT", 80);
    // The two 30-byte fields are not a multiple of four long. Behind 12 bytes of words and two
    // 80-byte fields, the second one starts at 202, and the last word is aligned again at 232.
    w.string("surveyor", 30).string("secret-pass", 30).u32(2);
    add("NTRIPCONFIG", 1249, w, {}, [](NBFMessage& m) { decodeNTRIPCONFIG(m); });
    w = PayloadWriter{};
    w.u32(1).f64(10.0).f64(20.0).f64(1e-5);
    add("RAIMMODE", 1285, w, {}, [](NBFMessage& m) { decodeRAIMMODE(m); });
    w = S::ipStatus(&counts);
    add("IPSTATUS", 1289, w, take(), [](NBFMessage& m) { decodeIPSTATUS(m); });
    add("TRACKSV", 1326, S::trackSV(6, 0), {}, [](NBFMessage& m) { decodeTRACKSV(m); });
    add("SERIALPROTOCOL", 1444, words({1, 2}), {}, [](NBFMessage& m) { decodeSERIALPROTOCOL(m); });
    add("PPPSOURCE", 1707, words({6}), {}, [](NBFMessage& m) { decodePPPSOURCE(m); });
    w = PayloadWriter{};
    w.u32(1).chars("98W", 8).u32(1545865000).u32(1200).u32(4);
    add("ASSIGNLBANDBEAM", 1733, w, {}, [](NBFMessage& m) { decodeASSIGNLBANDBEAM(m); });
    w = PayloadWriter{};
    w.u32(6).f32(12.5f);
    add("ELEVATIONCUTOFF", 1735, w, {}, [](NBFMessage& m) { decodeELEVATIONCUTOFF(m); });
    w = PayloadWriter{};
    w.u32(3).chars("GPGGA", 8);
    add("NMEAFORMAT", 1861, w, {}, [](NBFMessage& m) { decodeNMEAFORMAT(m); });
    add("ITSPECTRALANALYSIS", 1967, words({1, 0, 1000, 1024, 10, 5}), {},
        [](NBFMessage& m) { decodeITSPECTRALANALYSIS(m); });
    w = PayloadWriter{};
    w.u32(0).u32(1).u32(1).u32(2).f32(1575.42f).f32(2.5f);
    add("ITPROGFILTCONFIG", 2000, w, {}, [](NBFMessage& m) { decodeITPROGFILTCONFIG(m); });
    add("ITFRONTENDMODE", 2039, words({1, 2}), {}, [](NBFMessage& m) { decodeITFRONTENDMODE(m); });
    w = PayloadWriter{};
    w.u32(2).chars("NCOM1", 8).u32(1).u32(2).u32(3).u16(4).u16(5);
    // The second name uses all eight characters. Each entry takes 24 bytes, so with the count the
    // payload is 52 bytes.
    w.chars("NCOM2ABC", 8).u32(6).u32(7).u32(8).u16(9).u16(0xFFFF);
    add("NTRIP status", 2075, w, {0}, [](NBFMessage& m) { decodeMessage2075(m); });
    w = PayloadWriter{};
    w.u32(1).string("autoexec.lua", 256).u32(2);
    add("LUASTATUS", 2152, w, {}, [](NBFMessage& m) { decodeLUASTATUS(m); });
    add("mode log 2288", 2288, words({3, 9}), {}, [](NBFMessage& m) { decodeMessage2288(m); });
    add("spoofing detection configuration", 2311, words({2, 1}), {},
        [](NBFMessage& m) { decodeSpoofingDetectionConfiguration(m); });
    add("spoofing detection mode", 2358, words({1}), {}, [](NBFMessage& m) { decodeSpoofingDetectionMode(m); });
    w = S::skCalibrateStatus({0x00009008, 0xFFFF8000}, &counts);
    add("SKCALIBRATESTATUS", 2364, w, take(), [](NBFMessage& m) { decodeSKCALIBRATESTATUS(m); });
    add("PTPMODE", 2460, words({3}), {}, [](NBFMessage& m) { decodePTPMODE(m); });
    add("PTPPROFILE", 2461, words({1}), {}, [](NBFMessage& m) { decodePTPPROFILE(m); });
    add("PTPTIMESCALE", 2463, words({2}), {}, [](NBFMessage& m) { decodePTPTIMESCALE(m); });

    w = PayloadWriter{};
    w.u32(2134).f64(506712.0).f64(1.25).f64(-0.5).f64(90.0).u32(3);
    add("INSATT", 263, w, {}, [](NBFMessage& m) { decodeINSATT(m); });
    add("INSPVAX", 1465, S::insPVAX(), {}, [](NBFMessage& m) { decodeINSPVAX(m); });
    // The first beam has no name, which still occupies eight bytes; the second has a name and
    // other status bits.
    w = S::lbandTrackStat({{"", 0x0002}, {"98W", 0x8041}}, &counts);
    add("LBANDTRACKSTAT", 1201, w, take(), [](NBFMessage& m) { decodeLBANDTRACKSTAT(m); });
    w = S::itDetectStatus(&counts);
    add("ITDETECTSTATUS", 2065, w, take(), [](NBFMessage& m) { decodeITDETECTSTATUS(m); });
    // 0 and 65535 are the ends of the 16-bit range, so a decoder that read the samples as signed
    // would return a wrong value for the last one.
    w = S::powerSpectralDensity({0, 51200, 65535}, &counts);
    add("power spectral density", 1968, w, take(), [](NBFMessage& m) { decodeITPSDFINAL(m); });
    w = S::rawRTCMData(bytesOf({0x66, 0x41, 0x99, 0x12, 0x34}), &counts);
    add("HALVORNRAWRTCMDATA", 1725, w, take(), [](NBFMessage& m) { decodeHALVORNRAWRTCMDATA(m); });
    add("HALVORNSTATUS", 1730, words({1, 2}), {}, [](NBFMessage& m) { decodeHALVORNSTATUS(m); });
    add("radio status", 2465, words({6}), {}, [](NBFMessage& m) { decodeMessage2465(m); });
    w = S::beamTable(&counts);
    add("LBANDBEAMTABLE", 1718, w, take(), [](NBFMessage& m) { decodeLBANDBEAMTABLE(m); });

    w = S::satelliteSignals(S::sampleSatellites(), &counts);
    add("satellite signals", 2010, w, take(), [](NBFMessage& m) { decodeSatelliteSignals(m); });
    w = S::solution({}, false, &counts);
    add("position solution, kind 0", 2031, w, take(), [](NBFMessage& m) { decodeSolution(m, 0); });
    // The same id appears twice because the payload itself does not say which kind it has; the
    // caller passes it to decodeSolution. The flag given to the builder and the number in the
    // lambda must agree: true goes with kind 1, false with kind 0.
    w = S::solution({}, true, &counts);
    add("position solution, kind 1", 2031, w, take(), [](NBFMessage& m) { decodeSolution(m, 1); });
    return logs;
}

}  // namespace NovAtelTest
