#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "codecs/novatel/NBFMessage.h"
#include "core/GNSSTime.h"
#include "gnssdata/SVIdentifier.h"

// Decoders of the logs that report the receiver's settings and state on its command port: the logs that
// arrive directly (LOGLIST, IPSTATUS, LUASTATUS, RXSTATUS, SOFTLOADSTATUS, spoofing, PTP and NTRIP status)
// and the configuration commands that RXCONFIG carries embedded. Each takes a message of its own id
// (InvalidMessage otherwise, except decodeRXSTATUS and decodeICOMCONFIG, which read any id) and abandons a
// payload too short for its layout with InvalidMessage. Texts never hold NUL characters; values outside the
// receiver's enumerations are passed through as read.
namespace Halvorn::NovAtel {

inline constexpr std::uint16_t interfaceModeMessageId = 3;
inline constexpr std::uint16_t logListMessageId = 5;
inline constexpr std::uint16_t rxStatusMessageId = 93;
inline constexpr std::uint16_t antennaPowerMessageId = 98;
inline constexpr std::uint16_t rtkSourceMessageId = 494;
inline constexpr std::uint16_t ppsControlMessageId = 613;
inline constexpr std::uint16_t sbasControlMessageId = 652;
inline constexpr std::uint16_t ggaQualityMessageId = 691;
inline constexpr std::uint16_t nmeaTalkerMessageId = 861;
inline constexpr std::uint16_t headingOffsetMessageId = 1082;
inline constexpr std::uint16_t softLoadStatusMessageId = 1235;
inline constexpr std::uint16_t setTimeBaseMessageId = 1237;
inline constexpr std::uint16_t ipConfigMessageId = 1243;
inline constexpr std::uint16_t dnsConfigMessageId = 1244;
inline constexpr std::uint16_t serialConfigMessageId = 1246;
inline constexpr std::uint16_t icomConfigMessageId = 1248;
inline constexpr std::uint16_t ntripConfigMessageId = 1249;
inline constexpr std::uint16_t raimModeMessageId = 1285;
inline constexpr std::uint16_t ipStatusMessageId = 1289;
inline constexpr std::uint16_t trackSVMessageId = 1326;
inline constexpr std::uint16_t serialProtocolMessageId = 1444;
inline constexpr std::uint16_t pppSourceMessageId = 1707;
inline constexpr std::uint16_t assignLBandBeamMessageId = 1733;
inline constexpr std::uint16_t elevationCutoffMessageId = 1735;
inline constexpr std::uint16_t nmeaFormatMessageId = 1861;
inline constexpr std::uint16_t itSpectralAnalysisMessageId = 1967;
inline constexpr std::uint16_t itProgFiltConfigMessageId = 2000;
inline constexpr std::uint16_t itFrontEndModeMessageId = 2039;
inline constexpr std::uint16_t ntripStatusMessageId = 2075;
inline constexpr std::uint16_t luaStatusMessageId = 2152;
inline constexpr std::uint16_t modeLog2288MessageId = 2288;
inline constexpr std::uint16_t spoofingDetectionConfigurationMessageId = 2311;
inline constexpr std::uint16_t spoofingDetectionModeMessageId = 2358;
inline constexpr std::uint16_t skCalibrateStatusMessageId = 2364;
inline constexpr std::uint16_t ptpModeMessageId = 2460;
inline constexpr std::uint16_t ptpProfileMessageId = 2461;
inline constexpr std::uint16_t ptpTimescaleMessageId = 2463;

// Port codes that LOGLIST reports as they are; any other port is reported as 0.
inline constexpr std::uint32_t logListPorts[] = {0,    32,   64,   96,   1440, 1696,  1952,
                                                 4000, 4256, 4512, 5536, 9888, 10144, 10400};

// Pairs of 32-bit values, in log order.
using ValuePair = std::pair<std::uint32_t, std::uint32_t>;

struct InterfaceModeLog {
    std::uint32_t sequence = 0;
    std::uint32_t port = 0;
    std::uint32_t receiveMode = 0;
    std::uint32_t transmitMode = 0;
    bool responses = false;
};

struct LogListEntry {
    std::uint32_t port = 0;  // one of logListPorts, else 0
    std::uint16_t messageId = 0;
    std::uint32_t format = 0;  // bits 5-6 of the message type byte
    bool response = false;     // bit 7 of the message type byte
    std::uint32_t trigger = 0;
    double period = 0.0;  // s
    double offset = 0.0;  // s
    bool hold = false;
};

struct RXStatusFlags {
    bool spoofingDetected = false;  // bit 9 of status word 0
    bool calibrationBit24 = false;  // bit 24 of status word 3
    bool calibrationBit25 = false;  // bit 25 of status word 3
};

struct RTKSourceLog {
    std::uint32_t type = 0;
    std::string stationId;
};

struct PPSControlLog {
    std::uint32_t switchCode = 0;
    bool polarityPositive = false;
    double period = 0.0;  // s
    std::uint64_t pulseWidth = 0;
};

struct SBASControlLog {
    bool enabled = false;
    std::uint32_t system = 0;
    std::uint32_t prn = 0;
    std::uint32_t testMode = 0;
};

struct HeadingOffsetLog {
    double headingOffset = 0.0;  // radians
    double pitchOffset = 0.0;    // radians
};

struct SetTimeBaseLog {
    std::uint32_t primarySystem = 0;
    std::vector<ValuePair> systems;  // (system, value)
};

struct IPConfigLog {
    std::uint32_t interface = 0;
    std::uint32_t addressMode = 0;
    std::string address;
    std::string mask;
    std::string gateway;
};

struct SerialConfigLog {
    std::uint32_t sequence = 0;
    std::uint32_t port = 0;
    std::uint32_t baudRate = 0;
    std::uint32_t parity = 0;
    std::uint32_t dataBits = 0;
    std::uint32_t stopBits = 0;
    std::uint32_t handshake = 0;
    bool breakDetection = false;
};

struct ICOMConfigLog {
    std::uint32_t port = 0;
    std::uint32_t protocol = 0;
    std::string endpoint;
};

struct NTRIPConfigLog {
    std::uint32_t port = 0;
    std::uint32_t type = 0;
    std::uint32_t protocol = 0;
    std::string endpoint;
    std::string mountPoint;
    std::string user;
    std::string password;
    std::uint32_t bindInterface = 0;
};

struct RAIMModeLog {
    std::uint32_t mode = 0;
    double hal = 0.0;
    double val = 0.0;
    double pfa = 0.0;
};

struct IPInterfaceStatus {
    std::uint32_t interface = 0;
    std::string address;
    std::string mask;
    std::string gateway;
};

struct IPStatusLog {
    std::vector<IPInterfaceStatus> interfaces;
    std::vector<std::string> dnsServers;  // empty texts left out
};

struct TrackSVLog {
    Constellations::SVIdentifier satellite;  // PRN 1 stands for all satellites of the system
    bool allSatellites = false;              // the SV id was 0
    std::uint32_t condition = 0;
};

struct SerialProtocolLog {
    std::uint32_t sequence = 0;
    std::uint32_t port = 0;
    std::uint32_t protocol = 0;
};

struct AssignLBandBeamLog {
    std::uint32_t mode = 0;
    std::string beamName;
    std::uint32_t frequency = 0;
    std::uint32_t baudRate = 0;
    std::uint32_t thirdValue = 0;
};

struct ElevationCutoffLog {
    std::uint32_t constellation = 0;  // NovAtel code, as read
    double angle = 0.0;               // radians
};

struct NMEAFormatLog {
    std::uint32_t sequence = 0;
    std::uint32_t field = 0;
    std::string format;
};

// The parameters of the ITSPECTRALANALYSIS command in its order: mode, frequency, then the four numeric
// settings.
struct ITSpectralAnalysisLog {
    std::uint32_t mode = 0;
    std::uint32_t frequency = 0;
    std::uint64_t setting1 = 0;
    std::uint32_t setting2 = 0;
    std::uint64_t setting3 = 0;
    std::uint32_t setting4 = 0;
};

struct ITProgFiltConfigLog {
    std::uint32_t frequency = 0;
    std::uint32_t filterId = 0;
    bool enabled = false;
    std::uint32_t mode = 0;
    double centreFrequency = 0.0;
    double bandwidth = 0.0;
};

struct NTRIPStatusEntry {
    std::string name;
    std::uint32_t value1 = 0;
    std::uint32_t value2 = 0;
    std::uint32_t value3 = 0;
    std::uint32_t value4 = 0;  // 16 bits on the wire
    std::uint32_t value5 = 0;  // 16 bits on the wire
};

struct LuaStatusLog {
    std::uint32_t value = 0;
    std::string scriptName;
    std::uint32_t status = 0;
};

struct SpoofingDetectionConfigurationLog {
    std::uint32_t setting = 0;
    bool enabled = false;
};

struct SpoofingCalibrationEntry {
    std::uint32_t value1 = 0;
    std::uint32_t value2 = 0;
    std::uint32_t value3 = 0;
    std::uint32_t value4 = 0;
    bool ok = false;               // bits 0-2 of the packed time word are 0
    std::uint32_t rawWeek = 0;     // bits 3-14
    std::uint32_t rawSeconds = 0;  // bits 15-31, times 8
    Core::GPSTime time;            // (raw week, raw seconds) normalised
};

struct SpoofingCalibrationStatusLog {
    std::uint32_t value = 0;
    std::vector<SpoofingCalibrationEntry> entries;
};

InterfaceModeLog decodeINTERFACEMODE(NBFMessage& message);
std::vector<LogListEntry> decodeLOGLIST(NBFMessage& message);
RXStatusFlags decodeRXSTATUS(NBFMessage& message);
std::uint32_t decodeANTENNAPOWER(NBFMessage& message);
RTKSourceLog decodeRTKSOURCE(NBFMessage& message);
PPSControlLog decodePPSCONTROL(NBFMessage& message);
SBASControlLog decodeSBASCONTROL(NBFMessage& message);
// (position type, quality)
std::vector<ValuePair> decodeGGAQUALITY(NBFMessage& message);
std::uint32_t decodeNMEATALKER(NBFMessage& message);
HeadingOffsetLog decodeHEADINGOFFSET(NBFMessage& message);
std::uint32_t decodeSOFTLOADSTATUS(NBFMessage& message);
SetTimeBaseLog decodeSETTIMEBASE(NBFMessage& message);
IPConfigLog decodeIPCONFIG(NBFMessage& message);
// Every server address, empty ones included.
std::vector<std::string> decodeDNSCONFIG(NBFMessage& message);
SerialConfigLog decodeSERIALCONFIG(NBFMessage& message);
ICOMConfigLog decodeICOMCONFIG(NBFMessage& message);
NTRIPConfigLog decodeNTRIPCONFIG(NBFMessage& message);
RAIMModeLog decodeRAIMMODE(NBFMessage& message);
IPStatusLog decodeIPSTATUS(NBFMessage& message);
TrackSVLog decodeTRACKSV(NBFMessage& message);
SerialProtocolLog decodeSERIALPROTOCOL(NBFMessage& message);
std::uint32_t decodePPPSOURCE(NBFMessage& message);
AssignLBandBeamLog decodeASSIGNLBANDBEAM(NBFMessage& message);
ElevationCutoffLog decodeELEVATIONCUTOFF(NBFMessage& message);
NMEAFormatLog decodeNMEAFORMAT(NBFMessage& message);
ITSpectralAnalysisLog decodeITSPECTRALANALYSIS(NBFMessage& message);
ITProgFiltConfigLog decodeITPROGFILTCONFIG(NBFMessage& message);
// (RF band, front-end mode)
ValuePair decodeITFRONTENDMODE(NBFMessage& message);
std::vector<NTRIPStatusEntry> decodeMessage2075(NBFMessage& message);
LuaStatusLog decodeLUASTATUS(NBFMessage& message);
// (mode, value)
ValuePair decodeMessage2288(NBFMessage& message);
SpoofingDetectionConfigurationLog decodeSpoofingDetectionConfiguration(NBFMessage& message);
bool decodeSpoofingDetectionMode(NBFMessage& message);
SpoofingCalibrationStatusLog decodeSKCALIBRATESTATUS(NBFMessage& message);
std::uint32_t decodePTPMODE(NBFMessage& message);
std::uint32_t decodePTPPROFILE(NBFMessage& message);
std::uint32_t decodePTPTIMESCALE(NBFMessage& message);

}  // namespace Halvorn::NovAtel
