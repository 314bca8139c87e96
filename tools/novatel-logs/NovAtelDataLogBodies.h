#pragma once

// Bodies of the NovAtel binary logs that a receiver streams on its data port (almanacs, INS, L-band, spectrum,
// interference, raw corrections, satellite signals and position solutions), in the layouts the engine reads, built
// independently of the engine's decoders. Values are held as the wire carries them: angles in degrees, raw
// subframe and string fields as their integers.
//
// Usage:
//   LogHeader header; header.week = 2300; header.milliseconds = 43205000; header.sequence = 0;
//   Bytes solution = logFrame(PositionSolutionBody{.solutionType = 8, .flags = 0x1}, header);
//   Bytes tracking = logFrame(SatelliteSignalsBody{.satellites = {{.system = 0, .satelliteId = 5, ...}}}, header);
//   Bytes rtcm = logFrame(HalvornRawRTCMDataBody{.rtcm = packedRTCM({.type = 51, .zCount = 2998}, words)});

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "novatel-logs/NovAtelFrameBuilder.h"
#include "novatel-logs/NovAtelLogBodies.h"

namespace Halvorn::TestPeers {

// Fields of any width appended most significant bit first, as GPS subframes, GLONASS strings and RTCM data words
// carry them.
class BitWriter {
public:
    // The low `width` bits of value (at most 64); a signed value goes as its two's complement.
    BitWriter& put(std::size_t width, std::uint64_t value);
    // Sign and magnitude: the sign bit (1 negative), then the magnitude in width - 1 bits.
    BitWriter& putSignMagnitude(std::size_t width, std::int64_t value);
    std::size_t size() const { return bits.size(); }
    // The bits in bytes, the last one filled with zero bits.
    Bytes bytes() const;
    // The bits in 24-bit words, the first bit in bit 23, the last word filled with zero bits.
    std::vector<std::uint32_t> words24() const;

private:
    std::vector<bool> bits{};
};

// RAWALM: GPS subframe pages, each with the SV ID of its page and the 30 bytes of its ten 24-bit words (no parity).
struct RawSubframe {
    std::uint16_t svId = 0;
    Bytes bits{};  // 30 bytes
};

struct RawAlmanacBody {
    static constexpr std::uint16_t messageId = 74;
    std::uint32_t referenceWeek = 0;
    std::uint32_t referenceSeconds = 0;
    std::vector<RawSubframe> subframes{};
};

// The raw fields of an almanac page (SV ID = PRN 1 to 32), in broadcast units.
struct GPSAlmanacPageFields {
    std::uint16_t prn = 1;
    std::uint32_t eccentricity = 0;     // 2^-21
    std::uint32_t toa = 0;              // 2^12 s
    std::int32_t deltaInclination = 0;  // 2^-19 semicircles
    std::int32_t rateOfRightAscension = 0;
    std::uint32_t health = 0;
    std::uint32_t sqrtA = 0;  // 2^-11
    std::int32_t longitudeOfAscendingNode = 0;
    std::int32_t argumentOfPerigee = 0;
    std::int32_t meanAnomaly = 0;
    std::int32_t af0 = 0;  // 11 bits, 2^-20 s
    std::int32_t af1 = 0;  // 11 bits, 2^-38 s/s
};

RawSubframe gpsAlmanacPage(const GPSAlmanacPageFields& fields);
// Subframe 5 page 25 (SV ID 51): the almanac reference week modulo 256.
RawSubframe gpsWeekPage(std::uint8_t weekModulo256);
// Subframe 4 page 18 (SV ID 56): the leap-second counts, the week (modulo 256) and day of the announced change.
RawSubframe gpsUTCPage(std::int8_t leapSeconds, std::uint8_t leapWeekModulo256, std::uint8_t dayNumber,
                       std::int8_t futureLeapSeconds);

// GLORAWALM: GLONASS navigation strings of 11 bytes (85 bits right-aligned in 88; bits 4-7 the string number).
struct GLORawAlmanacBody {
    static constexpr std::uint16_t messageId = 720;
    std::uint32_t week = 0;
    std::uint32_t milliseconds = 0;
    std::vector<Bytes> strings{};
};

// String 5 with the day number in the four-year interval and the interval number.
Bytes glonassString5(std::uint32_t dayNumber, std::uint32_t fourYearInterval);
// An almanac pair: the even string (6 to 14) and the odd string after it, for one orbital slot.
std::pair<Bytes, Bytes> glonassAlmanacStrings(std::uint8_t evenNumber, std::uint32_t slot, bool usable,
                                              std::uint32_t eccentricity);

struct GalileoAlmanacBody {
    static constexpr std::uint16_t messageId = 1120;
    std::uint32_t prn = 1;
    std::uint32_t fnavReceived = 0;
    std::uint32_t inavReceived = 1;
    std::uint8_t e1bHealth = 0;
    std::uint8_t e5aHealth = 0;
    std::uint8_t e5bHealth = 0;
    std::uint32_t issueOfAlmanac = 0;
    std::uint32_t week = 0;
    std::uint32_t toaMilliseconds = 0;
    double eccentricity = 0.0;
    double rateOfRightAscension = 0.0;
    double longitudeOfAscendingNode = 0.0;
    double argumentOfPerigee = 0.0;
    double meanAnomaly = 0.0;
    double af0 = 0.0;
    double af1 = 0.0;
    double deltaSqrtA = 0.0;
    double deltaInclination = 0.0;
};

// BDSALMANAC: the angles go as radians, as the receiver sends them.
struct BeiDouAlmanacBody {
    static constexpr std::uint16_t messageId = 1584;
    std::uint32_t prn = 6;
    std::uint32_t week = 0;
    std::uint32_t toa = 0;
    double sqrtA = 5282.6;
    double eccentricity = 0.0;
    double argumentOfPerigee = 0.0;
    double meanAnomaly = 0.0;
    double longitudeOfAscendingNode = 0.0;
    double rateOfRightAscension = 0.0;
    double deltaInclination = 0.0;
    double a0 = 0.0;
    double a1 = 0.0;
    std::uint32_t health = 0;
};

struct QZSSAlmanacRecord {
    std::uint32_t prn = 193;
    std::uint32_t week = 0;
    double seconds = 0.0;
    double eccentricity = 0.0;
    double rateOfRightAscension = 0.0;
    double longitudeOfAscendingNode = 0.0;
    double argumentOfPerigee = 0.0;
    double meanAnomaly = 0.0;
    double af0 = 0.0;
    double af1 = 0.0;
    double meanMotion = 0.0;
    double semiMajorAxis = 42164000.0;
    double inclination = 0.7;
    std::uint32_t pageHealth = 0;
    std::uint32_t health = 0;
};

struct QZSSAlmanacBody {
    static constexpr std::uint16_t messageId = 1346;
    std::vector<QZSSAlmanacRecord> records{};
};

struct INSAttitudeBody {
    static constexpr std::uint16_t messageId = 263;
    std::uint32_t week = 0;
    double seconds = 0.0;
    double rollDegrees = 0.0;
    double pitchDegrees = 0.0;
    double azimuthDegrees = 0.0;
    std::uint32_t insStatus = 0;
};

struct INSPVAXBody {
    static constexpr std::uint16_t messageId = 1465;
    std::uint32_t insStatus = 0;
    std::uint32_t positionType = 0;
    double latitudeDegrees = 0.0;
    double longitudeDegrees = 0.0;
    double height = 0.0;
    float undulation = 0.0F;
    double northVelocity = 0.0;
    double eastVelocity = 0.0;
    double upVelocity = 0.0;
    double rollDegrees = 0.0;
    double pitchDegrees = 0.0;
    double azimuthDegrees = 0.0;
    float latitudeSigma = 0.0F;
    float longitudeSigma = 0.0F;
    float heightSigma = 0.0F;
    float northVelocitySigma = 0.0F;
    float eastVelocitySigma = 0.0F;
    float upVelocitySigma = 0.0F;
    float rollSigmaDegrees = 0.0F;
    float pitchSigmaDegrees = 0.0F;
    float azimuthSigmaDegrees = 0.0F;
    std::uint32_t extendedStatus = 0;
    std::uint16_t timeSinceUpdate = 0;
};

struct LBandTrackEntry {
    std::string beamName{};  // char[8]
    std::uint32_t frequency = 1545865000;
    std::uint16_t baudRate = 2400;
    std::uint16_t serviceId = 0;
    std::uint16_t status = 0;  // bits 0-1 the tracking state, 2 tracking
    float doppler = 0.0F;
    float cn0 = 0.0F;
    float phaseDeviation = 0.0F;
    float lockTime = 0.0F;
    std::array<std::uint32_t, 5> counts{};
    float bitErrorRate = 0.0F;
};

struct LBandTrackStatBody {
    static constexpr std::uint16_t messageId = 1201;
    std::vector<LBandTrackEntry> beams{};
};

struct LBandBeamEntry {
    std::string name{};    // char[8]
    std::string region{};  // char[8]
    std::uint32_t frequency = 1545865000;
    std::uint32_t baudRate = 2400;
    float longitudeDegrees = 0.0F;
    std::uint32_t access = 1;
};

struct LBandBeamTableBody {
    static constexpr std::uint16_t messageId = 1718;
    std::vector<LBandBeamEntry> beams{};
};

// The packed form of an RTCM version 2 message that the L-band unit's raw log carries: the header fields without
// preamble and parity in 5 bytes, then 3 bytes per 24-bit data word.
struct PackedRTCMHeader {
    std::uint32_t type = 1;  // 6 bits; 64 goes as 0
    std::uint32_t stationId = 0;
    std::uint32_t zCount = 0;  // modified Z-count, units of 0.6 s
    std::uint32_t sequence = 0;
    std::uint32_t health = 0;
};

// The length field is the number of data words.
Bytes packedRTCM(const PackedRTCMHeader& header, const std::vector<std::uint32_t>& dataWords);

struct HalvornRawRTCMDataBody {
    static constexpr std::uint16_t messageId = 1725;
    std::uint32_t reserved = 0;
    Bytes rtcm{};
};

struct HalvornStatusBody {
    static constexpr std::uint16_t messageId = 1730;
    std::uint32_t first = 0;   // 1 while the link is enabled
    std::uint32_t second = 0;  // 2 while it is locked
};

struct PowerSpectralDensityBody {
    static constexpr std::uint16_t messageId = 1968;
    std::uint32_t frequency = 0;           // 5 bits: the NovAtel frequency code
    std::uint32_t mode = 0;                // 3 bits
    std::uint32_t upperBits = 0;           // bits 8 and up of the packed word
    float start = 0.0F;                    // MHz
    float step = 0.0F;                     // MHz
    std::vector<std::uint16_t> samples{};  // (dB + 200) x 256
};

struct ITDetectEntry {
    std::uint32_t rfPath = 0;
    std::uint32_t detectionType = 0;
    std::array<float, 4> values{};  // the first is the frequency (MHz)
    std::array<std::uint32_t, 2> words{};
};

struct ITDetectStatusBody {
    static constexpr std::uint16_t messageId = 2065;
    std::vector<ITDetectEntry> entries{};
};

struct RadioStatusBody {
    static constexpr std::uint16_t messageId = 2465;
    std::uint32_t status = 0;
};

struct SignalLevelFields {
    std::uint32_t signalType = 0;
    float cn0 = 0.0F;
};

struct TrackedSatelliteFields {
    std::uint32_t system = 0;       // NovAtel satellite system: GPS 0, GLONASS 1, SBAS 2, Galileo 5, BeiDou 6, QZSS 7
    std::uint32_t satelliteId = 0;  // low 16 bits the PRN
    std::uint32_t status = 0;
    float azimuthDegrees = 0.0F;
    float elevationDegrees = 0.0F;
    std::vector<SignalLevelFields> signals{};
};

struct SatelliteSignalsBody {
    static constexpr std::uint16_t messageId = 2010;
    std::array<float, 3> values{};
    std::vector<TrackedSatelliteFields> satellites{};
};

// One system entry of the used satellites: bit k of the low mask is PRN k + 1, of the high mask PRN k + 33.
struct SolutionSystemMask {
    std::uint32_t system = 0;
    std::uint32_t maskHigh = 0;
    std::uint32_t maskLow = 0;
};

// The entry of a system whose listed PRNs (1 to 64) were used.
SolutionSystemMask usedPRNs(std::uint32_t system, std::initializer_list<std::uint32_t> prns);

// The position solution log; the header's sequence counts down to 0 on the last log of an epoch's set.
struct PositionSolutionBody {
    static constexpr std::uint16_t messageId = 2031;
    std::uint32_t solutionType = 0;
    std::uint32_t solutionStatus = 0;
    double latitudeDegrees = 0.0;
    double longitudeDegrees = 0.0;
    double height = 0.0;
    float undulation = 0.0F;
    float latitudeSigma = 0.0F;
    float longitudeSigma = 0.0F;
    float heightSigma = 0.0F;
    float integrityC = 0.0F;
    float semiMajorAxis = 0.0F;
    float semiMinorAxis = 0.0F;
    float orientationDegrees = 0.0F;
    float speedKnots = 0.0F;
    float courseDegrees = 0.0F;
    float value16 = 0.0F;
    float integrityA = 0.0F;
    float integrityB = 0.0F;
    float correctionAge = 0.0F;
    float solutionAge = 0.0F;
    float pdop = 0.0F;
    float hdop = 0.0F;
    float vdop = 0.0F;
    float value24 = 0.0F;
    float elevationMaskDegrees = 0.0F;
    float headingDegrees = 0.0F;
    float secondHeadingDegrees = 0.0F;
    float angle28Degrees = 0.0F;
    std::int32_t utcOffset = 18;
    std::uint32_t flags = 0;  // bit 0 primary, 2 F-test, 3 W-test, 4 speed and course, 5 heading, 6 INS
    std::vector<SolutionSystemMask> systems{};
    std::vector<std::string> stations{};  // char[4] each
    // The layout of the receivers whose log carries value 24 (every receiver this engine drives).
    bool withValue24 = true;
};

Bytes payload(const RawAlmanacBody& body);
Bytes payload(const GLORawAlmanacBody& body);
Bytes payload(const GalileoAlmanacBody& body);
Bytes payload(const BeiDouAlmanacBody& body);
Bytes payload(const QZSSAlmanacBody& body);
Bytes payload(const INSAttitudeBody& body);
Bytes payload(const INSPVAXBody& body);
Bytes payload(const LBandTrackStatBody& body);
Bytes payload(const LBandBeamTableBody& body);
Bytes payload(const HalvornRawRTCMDataBody& body);
Bytes payload(const HalvornStatusBody& body);
Bytes payload(const PowerSpectralDensityBody& body);
Bytes payload(const ITDetectStatusBody& body);
Bytes payload(const RadioStatusBody& body);
Bytes payload(const SatelliteSignalsBody& body);
Bytes payload(const PositionSolutionBody& body);

}  // namespace Halvorn::TestPeers
