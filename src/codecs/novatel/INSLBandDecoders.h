#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codecs/novatel/NBFMessage.h"
#include "core/GNSSTime.h"
#include "core/GeodeticVector.h"

// Decoders of the periodic data-port logs for INS attitude and navigation, the L-band correction link and its
// beam table, RF interference detection and spectrum, the raw correction stream of the L-band unit and the
// radio status. Each takes a message of its own id (InvalidMessage otherwise) and abandons a payload too
// short for its layout with InvalidMessage. Angles are radians; status codes and types outside the known
// values are passed through.
namespace Halvorn::NovAtel {

inline constexpr std::uint16_t insAttitudeMessageId = 263;
inline constexpr std::uint16_t lbandTrackStatMessageId = 1201;
inline constexpr std::uint16_t insPVAXMessageId = 1465;
inline constexpr std::uint16_t lbandBeamTableMessageId = 1718;
inline constexpr std::uint16_t halvornRawRTCMDataMessageId = 1725;
inline constexpr std::uint16_t halvornStatusMessageId = 1730;
inline constexpr std::uint16_t powerSpectralDensityMessageId = 1968;
inline constexpr std::uint16_t itDetectStatusMessageId = 2065;
inline constexpr std::uint16_t radioStatusMessageId = 2465;

struct INSAttitudeLog {
    double roll = 0.0;
    double pitch = 0.0;
    double azimuth = 0.0;
    std::uint32_t insStatus = 0;
};

// The bits of the INSPVAX extended status word that are kept as flags, in flag order (bits 10, 18 to 21 and 23
// carry nothing).
inline constexpr std::array<std::uint8_t, 20> insExtendedStatusBits{0,  1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                                    11, 12, 13, 14, 15, 16, 17, 22, 24, 25};

struct INSExtendedStatus {
    std::array<bool, insExtendedStatusBits.size()> flags{};  // flags[i] is bit insExtendedStatusBits[i]
    std::uint8_t alignment = 0;                              // bits 26-28; 7 is reported as 6
    std::uint32_t seed = 0;                                  // bits 29-31
};

struct INSPVAXLog {
    Core::GPSTime time;
    std::uint32_t insStatus = 0;
    std::uint32_t positionType = 0;
    // Latitude, longitude (radians), height (m); valid inside [-pi/2, pi/2] x (-pi, pi].
    Core::GeodeticVector position;
    double undulation = 0.0;
    Core::GeodeticVector velocity;  // north, east, up (m/s); invalid when a component is NaN
    double roll = 0.0;
    double pitch = 0.0;
    double azimuth = 0.0;
    Core::GeodeticVector positionDeviation;  // latitude, longitude, height sigma (m)
    Core::GeodeticVector velocityDeviation;  // north, east, up sigma (m/s)
    double rollDeviation = 0.0;
    double pitchDeviation = 0.0;
    double azimuthDeviation = 0.0;
    INSExtendedStatus extendedStatus;
    std::uint32_t timeSinceUpdate = 0;
};

// The bits of the LBANDTRACKSTAT status word that are kept as flags, in flag order.
inline constexpr std::array<std::uint8_t, 5> lbandTrackStatusBits{6, 7, 8, 9, 15};

struct LBandTrackStatusEntry {
    std::string beamName;
    std::uint32_t frequency = 0;
    std::uint32_t baudRate = 0;
    std::uint32_t serviceId = 0;
    std::uint32_t trackingState = 0;  // bits 0-1 of the status word; 2 is tracking
    std::array<bool, lbandTrackStatusBits.size()> flags{};
    double doppler = 0.0;
    double cn0 = 0.0;
    double phaseDeviation = 0.0;
    double lockTime = 0.0;
    std::uint32_t uniqueWordBits = 0;
    std::uint32_t badUniqueWordBits = 0;
    std::uint32_t badUniqueWords = 0;
    std::uint32_t viterbiSymbols = 0;
    std::uint32_t correctedViterbiSymbols = 0;
    double bitErrorRate = 0.0;
};

// The values of a detection of type 0.
struct ITDetectionDetails {
    std::array<double, 4> values{};  // the first is the frequency (MHz)
    std::array<std::uint32_t, 2> counts{};
};

struct ITDetectStatusEntry {
    std::uint32_t rfPath = 0;
    std::uint32_t detectionType = 0;
    std::optional<ITDetectionDetails> details;  // only for type 0
};

struct PowerSpectralDensityLog {
    std::uint32_t frequency = 0;   // packed word bits 0-4
    std::uint32_t mode = 0;        // bits 5-7
    std::uint32_t bits8To10 = 0;   // bits 8-10
    std::uint32_t bits11To16 = 0;  // bits 11-16
    std::uint64_t bits17To24 = 0;  // bits 17-24
    double start = 0.0;
    double step = 0.0;
    std::vector<double> samples;  // dB: sample / 256 - 200
};

// The L-band correction state of the maker's L-band unit.
struct HalvornStatusLog {
    bool tracking = false;  // the first value is 1
    bool locked = false;    // the second value is 2
};

struct LBandBeamLongitude {
    double value = 0.0;  // radians
    bool valid = false;
};

struct LBandBeam {
    std::string name;
    LBandBeamLongitude longitude;
};

INSAttitudeLog decodeINSATT(NBFMessage& message);
INSPVAXLog decodeINSPVAX(NBFMessage& message);
INSExtendedStatus decodeINSExtendedStatus(std::uint32_t word);
// Beams without a name are left out.
std::vector<LBandTrackStatusEntry> decodeLBANDTRACKSTAT(NBFMessage& message);
std::vector<ITDetectStatusEntry> decodeITDETECTSTATUS(NBFMessage& message);
PowerSpectralDensityLog decodeITPSDFINAL(NBFMessage& message);
// A copy of the RTCM version 2 bytes that the log carries.
std::vector<std::uint8_t> decodeHALVORNRAWRTCMDATA(NBFMessage& message);
HalvornStatusLog decodeHALVORNSTATUS(NBFMessage& message);
std::uint32_t decodeMessage2465(NBFMessage& message);
// The beams in log order, each with a valid longitude.
std::vector<LBandBeam> decodeLBANDBEAMTABLE(NBFMessage& message);

}  // namespace Halvorn::NovAtel
