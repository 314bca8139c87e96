/*
 * Turns two binary log messages into plain structs by reading their fields strictly in wire order,
 * since each read moves the message on and no field is addressed by offset. Both decoders check
 * the message id first, rewind, then fill the log field by field; the satellite signals log nests
 * one list inside another through reader callbacks. The solution log ends with satellite masks per
 * system and then station ids, which come last because resolving them needs the solution type and
 * the number of constellations in use.
 */
#include "codecs/novatel/SolutionDecoders.h"

#include <algorithm>
#include <bitset>
#include <optional>
#include <string>

#include "codecs/novatel/DecoderSupport.h"

namespace Halvorn::NovAtel {

using Constellations::Constellation;
using Constellations::SVIdentifier;

namespace {

// Smallest wire size of one list entry; a list count is checked against it before anything is reserved.
constexpr std::size_t trackedSatelliteSize = 24;
constexpr std::size_t signalLevelSize = 8;
// One system entry is its identifier followed by two 32-bit masks, 4 bytes each.
constexpr std::size_t solutionSystemSize = 12;
constexpr std::size_t stationIdSize = 4;

constexpr std::uint32_t sbasSystem = 2;
constexpr std::size_t prnsPerMask = 32;
constexpr std::uint32_t maskedPRNsPerSystem = 2 * prnsPerMask;

constexpr std::uint32_t solutionTypeRTK = 7;
constexpr std::uint32_t solutionTypePPP = 8;

// Bit k of the mask stands for PRN firstPRN + k, so satellites are appended in ascending PRN
// order: with firstPRN 33, a mask of 0x5 appends 33 and 35.
void appendMaskedPRNs(std::vector<SVIdentifier>& satellites, std::uint32_t mask, std::uint32_t firstPRN,
                      Constellation constellation) {
    for (std::uint32_t k = 0; k < prnsPerMask; ++k) {
        if (((mask >> k) & 1U) != 0) {
            satellites.emplace_back(firstPRN + k, constellation);
        }
    }
}

// The number a station id stands for: its value when it is all digits, otherwise the correction service
// that the solution type and the number of constellations used imply; nothing for an empty id or a service
// the solution type does not name.
std::optional<std::uint32_t> stationNumber(const std::string& id, std::uint32_t solutionType,
                                           std::size_t constellations) {
    // all_of is true for an empty range, so without this check an empty id would reach stoul,
    // which throws when it finds no digits.
    if (id.empty()) {
        return std::nullopt;
    }
    if (std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return static_cast<std::uint32_t>(std::stoul(id));
    }
    if (solutionType == solutionTypeRTK) {
        return constellations == 1 ? 68U : 268U;
    }
    if (solutionType == solutionTypePPP) {
        // Four constellations give 481, two give 281, and none or one gives 81.
        return constellations <= 1 ? 81U : static_cast<std::uint32_t>(constellations * 100 + 81);
    }
    return std::nullopt;
}

SignalLevel readSignalLevel(NBFMessage& message) {
    SignalLevel level;
    level.signalType = message.readUInt32();
    level.cn0 = message.readFloat();
    return level;
}

TrackedSatellite readTrackedSatellite(NBFMessage& message) {
    TrackedSatellite satellite;
    const std::uint32_t system = message.readUInt32();
    const std::uint32_t id = message.readUInt32();
    // The id packs two values: 0x00030078 yields PRN 120 here and 3 in upperHalf below.
    const std::uint32_t prn = id & 0xFFFFU;
    satellite.satellite = SVIdentifier(prn, toConstellation(system));
    if (system == sbasSystem) {
        satellite.sbasPRN = prn;
    }
    satellite.upperHalf = id >> 16;
    const std::uint32_t status = message.readUInt32();
    satellite.statusBit0 = (status & 1U) != 0;
    satellite.statusBit1 = (status & 2U) != 0;
    satellite.azimuth = readFloatDegrees(message);
    satellite.elevation = readFloatDegrees(message);
    // The signal list closes the entry. With zero signals the entry is the five fields above plus
    // the count, 4 bytes each, which is the 24-byte minimum in trackedSatelliteSize.
    satellite.signals = readList(message, signalLevelSize, readSignalLevel);
    return satellite;
}

}  // namespace

SatelliteSignalsLog decodeSatelliteSignals(NBFMessage& message) {
    expectId(message, satelliteSignalsMessageId, "satellite signals");
    message.rewind();
    SatelliteSignalsLog log;
    log.time = message.getTime();
    log.value1 = message.readFloat();
    log.value2 = message.readFloat();
    log.value3 = message.readFloat();
    log.satellites = readList(message, trackedSatelliteSize, readTrackedSatellite);
    return log;
}

PositionSolutionLog decodeSolution(NBFMessage& message, std::uint32_t receiverKind) {
    expectId(message, positionSolutionMessageId, "position solution");
    message.rewind();
    PositionSolutionLog log;
    log.time = message.getTime();
    log.sequence = message.getSequence();
    log.solutionType = message.readUInt32();
    log.solutionStatus = message.readUInt32();
    log.position = readGeodeticPosition(message);
    log.undulation = message.readFloat();
    log.latitudeSigma = message.readFloat();
    log.longitudeSigma = message.readFloat();
    log.heightSigma = message.readFloat();
    log.integrityC = message.readFloat();
    log.semiMajorAxis = message.readFloat();
    log.semiMinorAxis = message.readFloat();
    log.orientation = readFloatDegrees(message);
    log.speedOverGround = message.readFloat();
    log.courseOverGround = readFloatDegrees(message);
    log.value16 = message.readFloat();
    log.integrityA = message.readFloat();
    log.integrityB = message.readFloat();
    log.correctionAge = message.readFloat();
    log.solutionAge = message.readFloat();
    log.pdop = message.readFloat();
    log.hdop = message.readFloat();
    log.vdop = message.readFloat();
    // This field sits in the middle of the layout, so a wrong receiver kind would shift every
    // field after it by one float.
    if (receiverKind == receiverKindWithValue24) {
        log.value24 = message.readFloat();
    }
    log.elevationMask = readFloatDegrees(message);
    log.angle26 = readFloatDegrees(message);
    log.value27 = message.readFloat();
    log.angle28 = readFloatDegrees(message);
    // The cast to 32 bits restores the sign before widening to 64 bits: 0xFFFFFFEE becomes -18
    // instead of 4294967278.
    log.utcOffset = static_cast<std::int32_t>(message.readUInt32());
    const std::uint32_t flags = message.readUInt32();
    // The array size sets how many bits are kept: bits 0 to 6 are stored and higher ones are
    // dropped.
    for (std::size_t bit = 0; bit < log.flags.size(); ++bit) {
        log.flags[bit] = ((flags >> bit) & 1U) != 0;
    }

    const std::uint32_t systems = message.readCount(solutionSystemSize);
    // Room for every PRN of both masks of every system at once, so the list never regrows.
    log.usedSatellites.reserve(std::size_t{systems} * maskedPRNsPerSystem);
    // A set rather than a counter, so a constellation listed twice still counts once for the
    // station numbers below.
    std::bitset<8> constellationsUsed;
    for (std::uint32_t i = 0; i < systems; ++i) {
        const Constellation constellation = message.readSatelliteSystem();
        if (constellation != Constellation::None) {
            constellationsUsed.set(static_cast<std::size_t>(constellation));
        }
        // The high mask comes first on the wire but is appended second, which keeps each system's
        // PRNs ascending: bit 0 of the low mask is PRN 1, bit 0 of the high mask is PRN 33. Both
        // are read even for a system without a constellation, so the next entry starts at the
        // right place.
        const std::uint32_t highMask = message.readUInt32();
        const std::uint32_t lowMask = message.readUInt32();
        appendMaskedPRNs(log.usedSatellites, lowMask, 1, constellation);
        appendMaskedPRNs(log.usedSatellites, highMask, 1 + prnsPerMask, constellation);
    }

    const std::uint32_t stations = message.readCount(stationIdSize);
    log.stationIds.reserve(stations);
    for (std::uint32_t i = 0; i < stations; ++i) {
        const std::string id = message.readChars(stationIdSize, true);
        // An id that yields no number is left out, so stationIds can be shorter than the count
        // sent.
        if (const auto number = stationNumber(id, log.solutionType, constellationsUsed.count())) {
            log.stationIds.push_back(*number);
        }
    }
    return log;
}

}  // namespace Halvorn::NovAtel
