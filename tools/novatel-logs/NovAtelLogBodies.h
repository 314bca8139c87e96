#pragma once

// Bodies of the NovAtel binary logs that a receiver writes on its command port, in the layouts the engine
// reads, and the frames that carry them. Built independently of the engine's decoders.
//
// Usage:
//   Bytes frame = logFrame(PPSControlBody{.switchCode = 1, .polarityPositive = true, .pulseWidth = 1000});
//   Bytes inside = logFrame(RXConfigBody{frame});    // the RXCONFIG log that embeds it
//   LogHeader header; header.week = 2300;            // any header field; the message id comes from the body
//   Bytes dated = logFrame(VersionBody{...}, header);
//
// Each body names its message id (Body::messageId); payload(body) gives its bytes alone.

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "novatel-logs/NovAtelFrameBuilder.h"

namespace Halvorn::TestPeers {

// INTERFACEMODE: what a port takes in and gives out.
struct InterfaceModeBody {
    static constexpr std::uint16_t messageId = 3;
    std::uint32_t port = 0;
    std::uint32_t receiveMode = 0;
    std::uint32_t transmitMode = 0;
    bool responses = false;
};

// LOGLIST: the logs each port writes.
struct LogListEntry {
    std::uint32_t port = 0;
    std::uint16_t messageId = 0;
    std::uint8_t messageType = 0;  // bits 5-6 format, bit 7 response
    std::uint32_t trigger = 0;
    double period = 0.0;
    double offset = 0.0;
    bool hold = false;
};

struct LogListBody {
    static constexpr std::uint16_t messageId = 5;
    std::vector<LogListEntry> entries;
};

// VERSION: one component per part of the receiver. Texts are padded with NULs to their field size.
struct VersionComponentFields {
    std::uint32_t type = 0;
    std::string model;            // char[16]
    std::string serialNumber;     // char[16]
    std::string hardwareVersion;  // char[16]
    std::string softwareVersion;  // char[16]
    std::string bootVersion;      // char[16]
    std::string compileDate;      // char[12]
    std::string compileTime;      // char[12]
};

struct VersionBody {
    static constexpr std::uint16_t messageId = 37;
    std::vector<VersionComponentFields> components;
};

// RXSTATUS: the error word, then each status word with its priority, set and clear masks.
struct RXStatusWord {
    std::uint32_t word = 0;
    std::uint32_t priorityMask = 0;
    std::uint32_t setMask = 0;
    std::uint32_t clearMask = 0;
};

struct RXStatusBody {
    static constexpr std::uint16_t messageId = 93;
    std::uint32_t errorWord = 0;
    std::vector<RXStatusWord> words;
};

struct AntennaPowerBody {
    static constexpr std::uint16_t messageId = 98;
    std::uint32_t mode = 0;
};

// RXCONFIG: one stored command record, carried as a whole frame. Like a receiver, the embedded frame's CRC is
// written inverted, so that nothing takes the record for a log of its own.
struct RXConfigBody {
    static constexpr std::uint16_t messageId = 128;
    Bytes embeddedFrame;
};

struct RTKSourceBody {
    static constexpr std::uint16_t messageId = 494;
    std::uint32_t type = 0;
    std::string stationId;  // char[4]
};

struct PPSControlBody {
    static constexpr std::uint16_t messageId = 613;
    std::uint32_t switchCode = 0;
    bool polarityPositive = false;
    double period = 1.0;
    std::uint32_t pulseWidth = 0;  // microseconds
};

struct SBASControlBody {
    static constexpr std::uint16_t messageId = 652;
    bool enabled = false;
    std::uint32_t system = 0;
    std::uint32_t prn = 0;
    std::uint32_t testMode = 0;
};

struct GGAQualityBody {
    static constexpr std::uint16_t messageId = 691;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> qualities;  // (position type, quality)
};

struct NMEATalkerBody {
    static constexpr std::uint16_t messageId = 861;
    std::uint32_t talker = 0;
};

struct HeadingOffsetBody {
    static constexpr std::uint16_t messageId = 1082;
    float headingDegrees = 0.0F;
    float pitchDegrees = 0.0F;
};

struct SoftloadStatusBody {
    static constexpr std::uint16_t messageId = 1235;
    std::uint32_t status = 0;
};

struct SetTimeBaseBody {
    static constexpr std::uint16_t messageId = 1237;
    std::uint32_t primarySystem = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> systems;  // (system, duration)
};

struct IPConfigBody {
    static constexpr std::uint16_t messageId = 1243;
    std::uint32_t interface = 0;
    std::uint32_t addressMode = 0;
    std::string address;  // string(16)
    std::string mask;     // string(16)
    std::string gateway;  // string(16)
};

struct DNSConfigBody {
    static constexpr std::uint16_t messageId = 1244;
    std::vector<std::string> servers;  // string(16) each
};

struct SerialConfigBody {
    static constexpr std::uint16_t messageId = 1246;
    std::uint32_t port = 0;
    std::uint32_t baudRate = 0;
    std::uint32_t parity = 0;
    std::uint32_t dataBits = 0;
    std::uint32_t stopBits = 0;
    std::uint32_t handshake = 0;
    bool breakDetection = false;
};

struct ICOMConfigBody {
    static constexpr std::uint16_t messageId = 1248;
    std::uint32_t port = 0;
    std::uint32_t protocol = 0;
    std::string endpoint;  // string(80)
};

struct NTRIPConfigBody {
    static constexpr std::uint16_t messageId = 1249;
    std::uint32_t port = 0;
    std::uint32_t type = 0;
    std::uint32_t protocol = 0;
    std::string endpoint;    // string(80)
    std::string mountPoint;  // string(80)
    std::string user;        // string(30)
    std::string password;    // string(30)
    std::uint32_t bindInterface = 0;
};

struct RAIMModeBody {
    static constexpr std::uint16_t messageId = 1285;
    std::uint32_t mode = 0;
    double horizontalAlertLimit = 0.0;
    double verticalAlertLimit = 0.0;
    double falseAlarmProbability = 0.0;
};

struct IPInterfaceFields {
    std::uint32_t interface = 0;
    std::string address;  // string(16)
    std::string mask;     // string(16)
    std::string gateway;  // string(16)
};

struct IPStatusBody {
    static constexpr std::uint16_t messageId = 1289;
    std::vector<IPInterfaceFields> interfaces;
    std::vector<std::string> dnsServers;  // string(16) each
};

struct TrackSVBody {
    static constexpr std::uint16_t messageId = 1326;
    std::uint32_t system = 0;  // NovAtel satellite system
    std::uint32_t svId = 0;    // 0: every satellite of the system
    std::uint32_t condition = 0;
};

struct SerialProtocolBody {
    static constexpr std::uint16_t messageId = 1444;
    std::uint32_t port = 0;
    std::uint32_t protocol = 0;
};

struct PPPSourceBody {
    static constexpr std::uint16_t messageId = 1707;
    std::uint32_t source = 0;
};

struct HalvornInfoBody {
    static constexpr std::uint16_t messageId = 1728;
    std::uint32_t serialNumber = 0;
    std::uint32_t operatingMode = 0;
    std::uint32_t serviceFlags = 0;
    std::string serviceCode;  // char[4]
};

struct AssignLBandBeamBody {
    static constexpr std::uint16_t messageId = 1733;
    std::uint32_t mode = 0;
    std::string beamName;  // char[8]
    std::uint32_t frequency = 0;
    std::uint32_t baudRate = 0;
    std::uint32_t third = 0;
};

struct ElevationCutoffBody {
    static constexpr std::uint16_t messageId = 1735;
    std::uint32_t constellation = 0;
    float angleDegrees = 0.0F;
};

struct NMEAFormatBody {
    static constexpr std::uint16_t messageId = 1861;
    std::uint32_t field = 0;
    std::string format;  // char[8]
};

// ITSPECTRALANALYSIS: mode, frequency, then the four numeric settings of the command, in command order.
struct ITSpectralAnalysisBody {
    static constexpr std::uint16_t messageId = 1967;
    std::array<std::uint32_t, 6> values{};
};

struct ITProgFiltConfigBody {
    static constexpr std::uint16_t messageId = 2000;
    std::uint32_t frequency = 0;
    std::uint32_t filterId = 0;
    bool enabled = false;
    std::uint32_t mode = 0;
    float centreFrequency = 0.0F;  // MHz
    float bandwidth = 0.0F;        // MHz
};

struct ITFrontEndModeBody {
    static constexpr std::uint16_t messageId = 2039;
    std::uint32_t band = 0;
    std::uint32_t mode = 0;
};

struct LuaStatusBody {
    static constexpr std::uint16_t messageId = 2152;
    std::uint32_t value = 0;
    std::string scriptName;  // string(256)
    std::uint32_t status = 0;
};

struct HalvornSorkelVersionBody {
    static constexpr std::uint16_t messageId = 2288;
    std::uint32_t mode = 0;
    std::uint32_t value = 0;
};

struct TrackSignalBody {
    static constexpr std::uint16_t messageId = 2311;
    std::uint32_t signal = 0;
    bool enabled = false;
};

struct SKDetectConfigBody {
    static constexpr std::uint16_t messageId = 2358;
    bool enabled = false;
};

// SKCALIBRATESTATUS: per entry four values and a packed time word (calibrationTimeWord).
struct SKCalibrationEntry {
    std::array<std::uint32_t, 4> values{};
    std::uint32_t timeWord = 0;
};

struct SKCalibrateStatusBody {
    static constexpr std::uint16_t messageId = 2364;
    std::uint32_t value = 0;
    std::uint32_t reserved = 0;
    std::vector<SKCalibrationEntry> entries;
};

// The packed time word of a calibration entry: status in bits 0-2 (0 is OK), the week in bits 3-14 and the
// seconds of the week / 8 from bit 15.
std::uint32_t calibrationTimeWord(std::uint32_t status, std::uint32_t week, std::uint32_t seconds);

struct PTPModeBody {
    static constexpr std::uint16_t messageId = 2460;
    std::uint32_t mode = 0;
};

struct PTPProfileBody {
    static constexpr std::uint16_t messageId = 2461;
    std::uint32_t profile = 0;
};

struct PTPTimescaleBody {
    static constexpr std::uint16_t messageId = 2463;
    std::uint32_t timescale = 0;
};

Bytes payload(const InterfaceModeBody& body);
Bytes payload(const LogListBody& body);
Bytes payload(const VersionBody& body);
Bytes payload(const RXStatusBody& body);
Bytes payload(const AntennaPowerBody& body);
Bytes payload(const RXConfigBody& body);
Bytes payload(const RTKSourceBody& body);
Bytes payload(const PPSControlBody& body);
Bytes payload(const SBASControlBody& body);
Bytes payload(const GGAQualityBody& body);
Bytes payload(const NMEATalkerBody& body);
Bytes payload(const HeadingOffsetBody& body);
Bytes payload(const SoftloadStatusBody& body);
Bytes payload(const SetTimeBaseBody& body);
Bytes payload(const IPConfigBody& body);
Bytes payload(const DNSConfigBody& body);
Bytes payload(const SerialConfigBody& body);
Bytes payload(const ICOMConfigBody& body);
Bytes payload(const NTRIPConfigBody& body);
Bytes payload(const RAIMModeBody& body);
Bytes payload(const IPStatusBody& body);
Bytes payload(const TrackSVBody& body);
Bytes payload(const SerialProtocolBody& body);
Bytes payload(const PPPSourceBody& body);
Bytes payload(const HalvornInfoBody& body);
Bytes payload(const AssignLBandBeamBody& body);
Bytes payload(const ElevationCutoffBody& body);
Bytes payload(const NMEAFormatBody& body);
Bytes payload(const ITSpectralAnalysisBody& body);
Bytes payload(const ITProgFiltConfigBody& body);
Bytes payload(const ITFrontEndModeBody& body);
Bytes payload(const LuaStatusBody& body);
Bytes payload(const HalvornSorkelVersionBody& body);
Bytes payload(const TrackSignalBody& body);
Bytes payload(const SKDetectConfigBody& body);
Bytes payload(const SKCalibrateStatusBody& body);
Bytes payload(const PTPModeBody& body);
Bytes payload(const PTPProfileBody& body);
Bytes payload(const PTPTimescaleBody& body);

// The whole frame of a log: the header as given, with the body's message id.
template <typename Body>
Bytes logFrame(const Body& body, LogHeader header = {}) {
    header.messageId = Body::messageId;
    return buildFrame(header, payload(body));
}

}  // namespace Halvorn::TestPeers
