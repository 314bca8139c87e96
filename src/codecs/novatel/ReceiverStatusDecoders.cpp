/*
 * Translates the payloads of receiver status and configuration logs into plain structs, lists or
 * single codes. Most decoders check the message id, rewind the message and then read the fields
 * one after another. The message carries the read position, so the order of the statements is the
 * wire layout, and moving or leaving out a read shifts every later field. Lists go through a count
 * that is checked against the smallest entry size, and logs that yield one code share
 * decodeCodeLog.
 */
#include "codecs/novatel/ReceiverStatusDecoders.h"

#include <algorithm>
#include <iterator>

#include "codecs/novatel/DecoderSupport.h"

namespace Halvorn::NovAtel {

namespace {

// Smallest wire size of one list entry; a list count is checked against it before anything is reserved.
constexpr std::size_t logListEntrySize = 32;
// Two 32-bit values.
constexpr std::size_t valuePairSize = 8;
// The status word that is read plus the 12 bytes skipped after it in decodeRXSTATUS.
constexpr std::size_t rxStatusWordSize = 16;
// Text fields vary in length on the wire; this lower bound serves only to check counts, while the
// sizes further down go to readString.
constexpr std::size_t shortestStringField = 4;
// An interface code and three texts at their shortest, 4 + 12 = 16 bytes; real entries may be
// longer.
constexpr std::size_t ipInterfaceEntrySize = 4 + 3 * shortestStringField;
// An 8-character name, three 32-bit and two 16-bit values: 8 + 12 + 4.
constexpr std::size_t ntripStatusEntrySize = 24;
// Five 32-bit values, the last of them the packed time word.
constexpr std::size_t calibrationEntrySize = 20;

// The longest dotted IPv4 text has 15 characters, which leaves one for a NUL.
constexpr std::size_t ipTextSize = 16;
constexpr std::size_t endpointSize = 80;
constexpr std::size_t ntripUserSize = 30;
constexpr std::size_t luaScriptNameSize = 256;

// A bit number, not a mask: word 0 with the value 0x200 has it set.
constexpr std::uint32_t spoofingDetectedBit = 9;
// Counted from 0, so this is the fourth status word.
constexpr std::uint32_t calibrationWord = 3;

// The first value is read in a statement of its own, which fixes the order of the pair; two reads
// as arguments of an ordinary function call could run in either order.
ValuePair readValuePair(NBFMessage& message) {
    const std::uint32_t first = message.readUInt32();
    return {first, message.readUInt32()};
}

std::vector<ValuePair> readValuePairs(NBFMessage& message) { return readList(message, valuePairSize, readValuePair); }

std::string readIPText(NBFMessage& message) { return message.readString(ipTextSize); }

// Port 32 is in the table and stays 32, while 33 becomes 0. As 0 is in the table too, a result of
// 0 does not tell an unlisted port from a real code 0.
std::uint32_t knownLogListPort(std::uint32_t port) {
    return std::find(std::begin(logListPorts), std::end(logListPorts), port) != std::end(logListPorts) ? port : 0;
}

}  // namespace

InterfaceModeLog decodeINTERFACEMODE(NBFMessage& message) {
    expectId(message, interfaceModeMessageId, "INTERFACEMODE");
    message.rewind();
    InterfaceModeLog log;
    // The sequence is asked of the message itself; the payload reads begin with the port.
    log.sequence = message.getSequence();
    log.port = message.readUInt32();
    log.receiveMode = message.readUInt32();
    log.transmitMode = message.readUInt32();
    log.responses = readBool32(message);
    return log;
}

std::vector<LogListEntry> decodeLOGLIST(NBFMessage& message) {
    expectId(message, logListMessageId, "LOGLIST");
    message.rewind();
    // An entry is 4 + 2 + 1 + 1 + 4 + 8 + 8 + 4 = 32 bytes, which must stay equal to
    // logListEntrySize when a field changes.
    return readList(message, logListEntrySize, [](NBFMessage& m) {
        LogListEntry entry;
        entry.port = knownLogListPort(m.readUInt32());
        entry.messageId = m.readUInt16();
        const std::uint8_t type = m.readUInt8();
        // A type byte of 0xA0 gives format 1 and response true: shifted right by 5 it is 5, whose
        // low two bits are 1, and bit 7 is set.
        entry.format = (type >> 5) & 3U;
        entry.response = ((type >> 7) & 1U) != 0;
        // Steps over the byte after the type, so that the trigger is read at offset 8 of the
        // entry.
        m.skip(1);
        entry.trigger = m.readUInt32();
        entry.period = m.readDouble();
        entry.offset = m.readDouble();
        entry.hold = readBool32(m);
        return entry;
    });
}

// Flags whose status word is absent stay false: a count of 0 leaves all three false, and a count
// of 3 or less leaves both calibration bits false.
RXStatusFlags decodeRXSTATUS(NBFMessage& message) {
    message.rewind();
    // The first 32 bits of the payload are not used; the number of status words comes after them.
    message.skip(4);
    const std::uint32_t count = message.readCount(rxStatusWordSize);
    RXStatusFlags flags;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t word = message.readUInt32();
        // Only the first of the four 32-bit values in each entry is looked at. The skip brings the
        // next entry's status word to the read position.
        message.skip(12);
        if (i == 0) {
            flags.spoofingDetected = ((word >> spoofingDetectedBit) & 1U) != 0;
        } else if (i == calibrationWord) {
            flags.calibrationBit24 = ((word >> 24) & 1U) != 0;
            flags.calibrationBit25 = ((word >> 25) & 1U) != 0;
        }
    }
    return flags;
}

// Logs reduced to one 32-bit code pass their expected id and name to decodeCodeLog instead of
// repeating the check and the read.
std::uint32_t decodeANTENNAPOWER(NBFMessage& message) {
    return decodeCodeLog(message, antennaPowerMessageId, "ANTENNAPOWER");
}

RTKSourceLog decodeRTKSOURCE(NBFMessage& message) {
    expectId(message, rtkSourceMessageId, "RTKSOURCE");
    message.rewind();
    RTKSourceLog log;
    log.type = message.readUInt32();
    // A fixed field of four characters, unlike the variable texts read with readString.
    log.stationId = message.readChars(4, true);
    return log;
}

PPSControlLog decodePPSCONTROL(NBFMessage& message) {
    expectId(message, ppsControlMessageId, "PPSCONTROL");
    message.rewind();
    PPSControlLog log;
    log.switchCode = message.readUInt32();
    log.polarityPositive = readBool32(message);
    log.period = message.readDouble();
    // 32 bits on the wire, widened to the 64-bit field.
    log.pulseWidth = message.readUInt32();
    return log;
}

SBASControlLog decodeSBASCONTROL(NBFMessage& message) {
    expectId(message, sbasControlMessageId, "SBASCONTROL");
    message.rewind();
    SBASControlLog log;
    log.enabled = readBool32(message);
    log.system = message.readUInt32();
    log.prn = message.readUInt32();
    log.testMode = message.readUInt32();
    return log;
}

std::vector<ValuePair> decodeGGAQUALITY(NBFMessage& message) {
    expectId(message, ggaQualityMessageId, "GGAQUALITY");
    message.rewind();
    // The payload is a count followed by that many 8-byte pairs, so three pairs take 24 bytes
    // after the count.
    return readValuePairs(message);
}

std::uint32_t decodeNMEATALKER(NBFMessage& message) {
    return decodeCodeLog(message, nmeaTalkerMessageId, "NMEATALKER");
}

HeadingOffsetLog decodeHEADINGOFFSET(NBFMessage& message) {
    expectId(message, headingOffsetMessageId, "HEADINGOFFSET");
    message.rewind();
    HeadingOffsetLog log;
    // Both angles are in degrees on the wire and in radians in the result, so 90 arrives as about
    // 1.571.
    log.headingOffset = readFloatDegrees(message);
    log.pitchOffset = readFloatDegrees(message);
    return log;
}

std::uint32_t decodeSOFTLOADSTATUS(NBFMessage& message) {
    return decodeCodeLog(message, softLoadStatusMessageId, "SOFTLOADSTATUS");
}

SetTimeBaseLog decodeSETTIMEBASE(NBFMessage& message) {
    expectId(message, setTimeBaseMessageId, "SETTIMEBASE");
    message.rewind();
    SetTimeBaseLog log;
    log.primarySystem = message.readUInt32();
    // The list has its own count, which comes after the primary system, so that code must be read
    // first.
    log.systems = readValuePairs(message);
    return log;
}

IPConfigLog decodeIPCONFIG(NBFMessage& message) {
    expectId(message, ipConfigMessageId, "IPCONFIG");
    message.rewind();
    IPConfigLog log;
    log.interface = message.readUInt32();
    log.addressMode = message.readUInt32();
    log.address = readIPText(message);
    log.mask = readIPText(message);
    log.gateway = readIPText(message);
    return log;
}

// Empty texts keep their place here, so an index in the result is the index on the wire;
// decodeIPSTATUS drops them instead.
std::vector<std::string> decodeDNSCONFIG(NBFMessage& message) {
    expectId(message, dnsConfigMessageId, "DNSCONFIG");
    message.rewind();
    return readList(message, shortestStringField, readIPText);
}

SerialConfigLog decodeSERIALCONFIG(NBFMessage& message) {
    expectId(message, serialConfigMessageId, "SERIALCONFIG");
    message.rewind();
    SerialConfigLog log;
    log.sequence = message.getSequence();
    log.port = message.readUInt32();
    log.baudRate = message.readUInt32();
    log.parity = message.readUInt32();
    log.dataBits = message.readUInt32();
    log.stopBits = message.readUInt32();
    log.handshake = message.readUInt32();
    log.breakDetection = readBool32(message);
    return log;
}

// With no id check, it is up to the caller to pass only messages that have this layout.
ICOMConfigLog decodeICOMCONFIG(NBFMessage& message) {
    message.rewind();
    ICOMConfigLog log;
    log.port = message.readUInt32();
    log.protocol = message.readUInt32();
    log.endpoint = message.readString(endpointSize);
    return log;
}

NTRIPConfigLog decodeNTRIPCONFIG(NBFMessage& message) {
    expectId(message, ntripConfigMessageId, "NTRIPCONFIG");
    message.rewind();
    NTRIPConfigLog log;
    log.port = message.readUInt32();
    log.type = message.readUInt32();
    log.protocol = message.readUInt32();
    // Four texts of varying length stand before the last field, so the offset of bindInterface is
    // not fixed and each text must be read even if its value is not wanted.
    log.endpoint = message.readString(endpointSize);
    log.mountPoint = message.readString(endpointSize);
    log.user = message.readString(ntripUserSize);
    log.password = message.readString(ntripUserSize);
    log.bindInterface = message.readUInt32();
    return log;
}

RAIMModeLog decodeRAIMMODE(NBFMessage& message) {
    expectId(message, raimModeMessageId, "RAIMMODE");
    message.rewind();
    RAIMModeLog log;
    log.mode = message.readUInt32();
    log.hal = message.readDouble();
    log.val = message.readDouble();
    log.pfa = message.readDouble();
    return log;
}

IPStatusLog decodeIPSTATUS(NBFMessage& message) {
    expectId(message, ipStatusMessageId, "IPSTATUS");
    message.rewind();
    IPStatusLog log;
    // Each entry's size depends on its three texts, so the entries, and the server list behind
    // them, can only be reached by reading in order.
    log.interfaces = readList(message, ipInterfaceEntrySize, [](NBFMessage& m) {
        IPInterfaceStatus status;
        status.interface = m.readUInt32();
        status.address = readIPText(m);
        status.mask = readIPText(m);
        status.gateway = readIPText(m);
        return status;
    });
    // The count is checked against four bytes per server, which bounds the reserve below by the
    // payload: 40 bytes left allow at most 10 servers.
    const std::uint32_t servers = message.readCount(shortestStringField);
    log.dnsServers.reserve(servers);
    for (std::uint32_t i = 0; i < servers; ++i) {
        // Read before the test for empty, because an empty text takes up wire bytes as well. The
        // list may therefore end up shorter than servers.
        std::string server = readIPText(message);
        if (!server.empty()) {
            log.dnsServers.push_back(std::move(server));
        }
    }
    return log;
}

TrackSVLog decodeTRACKSV(NBFMessage& message) {
    expectId(message, trackSVMessageId, "TRACKSV");
    message.rewind();
    TrackSVLog log;
    // The system comes before the id on the wire but second in the SVIdentifier constructor, so
    // both are read into locals first.
    const Constellations::Constellation constellation = message.readSatelliteSystem();
    const std::uint32_t svId = message.readUInt32();
    log.allSatellites = svId == 0;
    // Id 0 and id 1 give the same satellite here; only allSatellites tells them apart, so callers
    // must look at that flag before using satellite.
    log.satellite = Constellations::SVIdentifier(log.allSatellites ? 1U : svId, constellation);
    log.condition = message.readUInt32();
    return log;
}

SerialProtocolLog decodeSERIALPROTOCOL(NBFMessage& message) {
    expectId(message, serialProtocolMessageId, "SERIALPROTOCOL");
    message.rewind();
    SerialProtocolLog log;
    log.sequence = message.getSequence();
    log.port = message.readUInt32();
    log.protocol = message.readUInt32();
    return log;
}

std::uint32_t decodePPPSOURCE(NBFMessage& message) { return decodeCodeLog(message, pppSourceMessageId, "PPPSOURCE"); }

AssignLBandBeamLog decodeASSIGNLBANDBEAM(NBFMessage& message) {
    expectId(message, assignLBandBeamMessageId, "ASSIGNLBANDBEAM");
    message.rewind();
    AssignLBandBeamLog log;
    log.mode = message.readUInt32();
    // Takes eight characters whatever the length of the name, so the frequency starts at offset
    // 12.
    log.beamName = message.readChars(8, true);
    log.frequency = message.readUInt32();
    log.baudRate = message.readUInt32();
    log.thirdValue = message.readUInt32();
    return log;
}

ElevationCutoffLog decodeELEVATIONCUTOFF(NBFMessage& message) {
    expectId(message, elevationCutoffMessageId, "ELEVATIONCUTOFF");
    message.rewind();
    ElevationCutoffLog log;
    log.constellation = message.readUInt32();
    // Converted from degrees to radians, while the constellation code above is left as read.
    log.angle = readFloatDegrees(message);
    return log;
}

NMEAFormatLog decodeNMEAFORMAT(NBFMessage& message) {
    expectId(message, nmeaFormatMessageId, "NMEAFORMAT");
    message.rewind();
    NMEAFormatLog log;
    log.sequence = message.getSequence();
    log.field = message.readUInt32();
    log.format = message.readChars(8, true);
    return log;
}

ITSpectralAnalysisLog decodeITSPECTRALANALYSIS(NBFMessage& message) {
    expectId(message, itSpectralAnalysisMessageId, "ITSPECTRALANALYSIS");
    message.rewind();
    ITSpectralAnalysisLog log;
    log.mode = message.readUInt32();
    log.frequency = message.readUInt32();
    // Settings 1 and 3 have 64-bit fields, yet all four settings take 32 bits each on the wire.
    log.setting1 = message.readUInt32();
    log.setting2 = message.readUInt32();
    log.setting3 = message.readUInt32();
    log.setting4 = message.readUInt32();
    return log;
}

ITProgFiltConfigLog decodeITPROGFILTCONFIG(NBFMessage& message) {
    expectId(message, itProgFiltConfigMessageId, "ITPROGFILTCONFIG");
    message.rewind();
    ITProgFiltConfigLog log;
    log.frequency = message.readUInt32();
    log.filterId = message.readUInt32();
    log.enabled = readBool32(message);
    log.mode = message.readUInt32();
    // Both values are 32-bit floats on the wire, so the doubles carry no more than single
    // precision.
    log.centreFrequency = message.readFloat();
    log.bandwidth = message.readFloat();
    return log;
}

ValuePair decodeITFRONTENDMODE(NBFMessage& message) {
    expectId(message, itFrontEndModeMessageId, "ITFRONTENDMODE");
    message.rewind();
    return readValuePair(message);
}

std::vector<NTRIPStatusEntry> decodeMessage2075(NBFMessage& message) {
    expectId(message, ntripStatusMessageId, "NTRIP status");
    message.rewind();
    return readList(message, ntripStatusEntrySize, [](NBFMessage& m) {
        NTRIPStatusEntry entry;
        entry.name = m.readChars(8, true);
        entry.value1 = m.readUInt32();
        entry.value2 = m.readUInt32();
        entry.value3 = m.readUInt32();
        // The last two values are 16 bits wide on the wire; reading them as 32 bits would run four
        // bytes into the next entry.
        entry.value4 = m.readUInt16();
        entry.value5 = m.readUInt16();
        return entry;
    });
}

LuaStatusLog decodeLUASTATUS(NBFMessage& message) {
    expectId(message, luaStatusMessageId, "LUASTATUS");
    message.rewind();
    LuaStatusLog log;
    log.value = message.readUInt32();
    log.scriptName = message.readString(luaScriptNameSize);
    // Follows a text of varying length, so its offset depends on the script name.
    log.status = message.readUInt32();
    return log;
}

ValuePair decodeMessage2288(NBFMessage& message) {
    expectId(message, modeLog2288MessageId, "mode log 2288");
    message.rewind();
    return readValuePair(message);
}

SpoofingDetectionConfigurationLog decodeSpoofingDetectionConfiguration(NBFMessage& message) {
    expectId(message, spoofingDetectionConfigurationMessageId, "spoofing detection configuration");
    message.rewind();
    SpoofingDetectionConfigurationLog log;
    log.setting = message.readUInt32();
    log.enabled = readBool32(message);
    return log;
}

bool decodeSpoofingDetectionMode(NBFMessage& message) {
    expectId(message, spoofingDetectionModeMessageId, "spoofing detection mode");
    message.rewind();
    return readBool32(message);
}

SpoofingCalibrationStatusLog decodeSKCALIBRATESTATUS(NBFMessage& message) {
    expectId(message, skCalibrateStatusMessageId, "SKCALIBRATESTATUS");
    message.rewind();
    SpoofingCalibrationStatusLog log;
    log.value = message.readUInt32();
    // Four unused bytes lie between the value and the list's count; without the skip they would be
    // taken as the count.
    message.skip(4);
    log.entries = readList(message, calibrationEntrySize, [](NBFMessage& m) {
        SpoofingCalibrationEntry entry;
        entry.value1 = m.readUInt32();
        entry.value2 = m.readUInt32();
        entry.value3 = m.readUInt32();
        entry.value4 = m.readUInt32();
        // One word holds a 3-bit status, a 12-bit week and a 17-bit time in units of 8 s. For
        // example, 3292800 is 100 << 15 plus 2000 << 3, which gives ok true, week 2000 and 800
        // seconds.
        const std::uint32_t packed = m.readUInt32();
        entry.ok = (packed & 7U) == 0;
        entry.rawWeek = (packed >> 3) & 0xFFFU;
        entry.rawSeconds = (packed >> 15) * 8U;
        // The 17-bit field can reach 131071 * 8 = 1048568 s, more than the 604800 s of a week, so
        // time may fall in a later week than rawWeek.
        entry.time = Core::GPSTime(static_cast<std::int32_t>(entry.rawWeek), entry.rawSeconds);
        return entry;
    });
    return log;
}

std::uint32_t decodePTPMODE(NBFMessage& message) { return decodeCodeLog(message, ptpModeMessageId, "PTPMODE"); }

std::uint32_t decodePTPPROFILE(NBFMessage& message) {
    return decodeCodeLog(message, ptpProfileMessageId, "PTPPROFILE");
}

std::uint32_t decodePTPTIMESCALE(NBFMessage& message) {
    return decodeCodeLog(message, ptpTimescaleMessageId, "PTPTIMESCALE");
}

}  // namespace Halvorn::NovAtel
