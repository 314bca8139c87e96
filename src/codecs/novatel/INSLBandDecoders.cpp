/*
 * Turns inertial, L-band, interference-detection, spectrum and status logs into plain records.
 * Each log decoder checks the message id, rewinds the message and reads the payload from the
 * front, so the order of the reads is the wire layout and an unused field must still be stepped
 * over. Angles sent in degrees leave as radians. Repeated entries are read only after their count
 * has been checked against the bytes left.
 */
#include "codecs/novatel/INSLBandDecoders.h"

#include "codecs/novatel/DecoderSupport.h"

namespace Halvorn::NovAtel {

namespace {

// Wire size of one list entry; a list count is checked against it before anything is reserved.
constexpr std::size_t lbandTrackEntrySize = 60;
// Two 32-bit codes and the type-dependent part: 4 + 4 + 28.
constexpr std::size_t itDetectEntrySize = 36;
constexpr std::size_t spectralSampleSize = 2;
// Name 8, unused fields 16, longitude 4, access 4.
constexpr std::size_t beamEntrySize = 32;

constexpr std::size_t beamNameSize = 8;
constexpr std::size_t itDetectTypePartSize = 28;
// Type 0 reads four Float and two UInt32 values of the type-dependent part; the rest is reserved.
constexpr std::size_t itDetectDetailsSize = 4 * 4 + 2 * 4;
constexpr std::uint32_t itDetectTypeWithDetails = 0;

// This is 1/256, so the 16-bit samples span just under 256 dB.
constexpr double spectralDensityScale = 0.00390625;  // dB per sample step
constexpr double spectralDensityFloor = 200.0;       // dB of sample 0, below 0 dB

Core::GeodeticVector readFloatVector(NBFMessage& message) {
    const double first = message.readFloat();
    const double second = message.readFloat();
    const double third = message.readFloat();
    return {first, second, third};
}

}  // namespace

INSAttitudeLog decodeINSATT(NBFMessage& message) {
    expectId(message, insAttitudeMessageId, "INSATT");
    message.rewind();
    // The week and seconds repeat the header time.
    message.skip(12);
    INSAttitudeLog log;
    log.roll = readDoubleDegrees(message);
    log.pitch = readDoubleDegrees(message);
    log.azimuth = readDoubleDegrees(message);
    log.insStatus = message.readUInt32();
    return log;
}

INSExtendedStatus decodeINSExtendedStatus(std::uint32_t word) {
    INSExtendedStatus status;
    status.flags = bitsOf(word, insExtendedStatusBits);
    // Bits 26 to 28. The value 7 is folded into 6, so the alignment stays within 0 to 6: a word of
    // 0x1C000000 gives 7 here and 6 in the record.
    const auto alignment = static_cast<std::uint8_t>((word >> 26) & 7U);
    status.alignment = alignment > 6 ? 6 : alignment;
    status.seed = (word >> 29) & 7U;
    return status;
}

INSPVAXLog decodeINSPVAX(NBFMessage& message) {
    expectId(message, insPVAXMessageId, "INSPVAX");
    message.rewind();
    INSPVAXLog log;
    // The time comes from the header; the payload starts with the status.
    log.time = message.getTime();
    log.insStatus = message.readUInt32();
    log.positionType = message.readUInt32();
    log.position = readGeodeticPosition(message);
    log.undulation = message.readFloat();
    // Read into locals first, because the order in which parenthesised constructor arguments are
    // evaluated is unspecified, and north, east and up must be taken in wire order.
    const double north = message.readDouble();
    const double east = message.readDouble();
    const double up = message.readDouble();
    log.velocity = Core::GeodeticVector(north, east, up);
    log.roll = readDoubleDegrees(message);
    log.pitch = readDoubleDegrees(message);
    log.azimuth = readDoubleDegrees(message);
    // The position and velocity deviations keep their wire units; the three angle deviations after
    // them are turned into radians.
    log.positionDeviation = readFloatVector(message);
    log.velocityDeviation = readFloatVector(message);
    log.rollDeviation = readFloatDegrees(message);
    log.pitchDeviation = readFloatDegrees(message);
    log.azimuthDeviation = readFloatDegrees(message);
    log.extendedStatus = decodeINSExtendedStatus(message.readUInt32());
    log.timeSinceUpdate = message.readUInt16();
    return log;
}

std::vector<LBandTrackStatusEntry> decodeLBANDTRACKSTAT(NBFMessage& message) {
    expectId(message, lbandTrackStatMessageId, "LBANDTRACKSTAT");
    message.rewind();
    // The 60 bytes are the name (8), frequency (4), four 16-bit fields including the skipped one
    // (8) and ten 32-bit values (40).
    const std::uint32_t count = message.readCount(lbandTrackEntrySize);
    std::vector<LBandTrackStatusEntry> entries;
    entries.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        LBandTrackStatusEntry entry;
        entry.beamName = message.readChars(beamNameSize, true);
        entry.frequency = message.readUInt32();
        entry.baudRate = message.readUInt16();
        entry.serviceId = message.readUInt16();
        const std::uint16_t status = message.readUInt16();
        // Without this step every later field would be read two bytes early.
        message.skip(2);
        // The low two bits are a state from 0 to 3; the flags are picked from the same word.
        entry.trackingState = status & 3U;
        entry.flags = bitsOf(status, lbandTrackStatusBits);
        entry.doppler = message.readFloat();
        entry.cn0 = message.readFloat();
        entry.phaseDeviation = message.readFloat();
        entry.lockTime = message.readFloat();
        entry.uniqueWordBits = message.readUInt32();
        entry.badUniqueWordBits = message.readUInt32();
        entry.badUniqueWords = message.readUInt32();
        entry.viterbiSymbols = message.readUInt32();
        entry.correctedViterbiSymbols = message.readUInt32();
        entry.bitErrorRate = message.readFloat();
        // Entries without a beam name are dropped, but only after all their bytes are read, so
        // that the next entry starts in the right place. The result can therefore be shorter than
        // the count.
        if (!entry.beamName.empty()) {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

std::vector<ITDetectStatusEntry> decodeITDETECTSTATUS(NBFMessage& message) {
    expectId(message, itDetectStatusMessageId, "ITDETECTSTATUS");
    message.rewind();
    return readList(message, itDetectEntrySize, [](NBFMessage& m) {
        ITDetectStatusEntry entry;
        entry.rfPath = m.readUInt32();
        entry.detectionType = m.readUInt32();
        // Only this type fills `details`; for other types it keeps its default and the whole part
        // is stepped over.
        if (entry.detectionType == itDetectTypeWithDetails) {
            ITDetectionDetails details;
            for (double& value : details.values) {
                value = m.readFloat();
            }
            for (std::uint32_t& value : details.counts) {
                value = m.readUInt32();
            }
            entry.details = details;
            // The details take 24 of the 28 bytes, so 4 remain. Both branches must consume 28, or
            // the following entries would be read out of step.
            m.skip(itDetectTypePartSize - itDetectDetailsSize);
        } else {
            m.skip(itDetectTypePartSize);
        }
        return entry;
    });
}

PowerSpectralDensityLog decodeITPSDFINAL(NBFMessage& message) {
    expectId(message, powerSpectralDensityMessageId, "power spectral density");
    message.rewind();
    PowerSpectralDensityLog log;
    // Five fields packed from the lowest bit up, 5, 3, 3, 6 and 8 bits wide; the top seven bits
    // are ignored. For example, 0x165 gives frequency 5, mode 3 and bits8To10 1.
    const std::uint32_t packed = message.readUInt32();
    log.frequency = packed & 0x1FU;
    log.mode = (packed >> 5) & 7U;
    log.bits8To10 = (packed >> 8) & 7U;
    log.bits11To16 = (packed >> 11) & 0x3FU;
    log.bits17To24 = (packed >> 17) & 0xFFU;
    log.start = message.readFloat();
    log.step = message.readFloat();
    // A sample of 0 gives -200 dB, 25600 gives -100 dB and 65535 gives about 55.996 dB.
    log.samples = readList(message, spectralSampleSize,
                           [](NBFMessage& m) { return m.readUInt16() * spectralDensityScale - spectralDensityFloor; });
    return log;
}

std::vector<std::uint8_t> decodeHALVORNRAWRTCMDATA(NBFMessage& message) {
    expectId(message, halvornRawRTCMDataMessageId, "HALVORNRAWRTCMDATA");
    message.rewind();
    message.skip(4);
    // This field, not the size of the payload, sets how many bytes are returned.
    const std::uint32_t length = message.readUInt32();
    const auto data = message.readBytes(length);
    std::vector<std::uint8_t> bytes(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        bytes[i] = std::to_integer<std::uint8_t>(data[i]);
    }
    return bytes;
}

HalvornStatusLog decodeHALVORNSTATUS(NBFMessage& message) {
    expectId(message, halvornStatusMessageId, "HALVORNSTATUS");
    message.rewind();
    HalvornStatusLog log;
    // Each code counts as true for one value only: 1 for tracking, 2 for locked. Any other value
    // gives false.
    log.tracking = message.readUInt32() == 1;
    log.locked = message.readUInt32() == 2;
    return log;
}

std::uint32_t decodeMessage2465(NBFMessage& message) {
    return decodeCodeLog(message, radioStatusMessageId, "radio status");
}

std::vector<LBandBeam> decodeLBANDBEAMTABLE(NBFMessage& message) {
    expectId(message, lbandBeamTableMessageId, "LBANDBEAMTABLE");
    message.rewind();
    // Unlike in the track status log, entries with an empty name are kept, so there are as many
    // beams as the count says.
    return readList(message, beamEntrySize, [](NBFMessage& m) {
        LBandBeam beam;
        beam.name = m.readChars(beamNameSize, true);
        // Region, frequency and baud rate are not used.
        m.skip(8 + 4 + 4);
        beam.longitude = {readFloatDegrees(m), true};
        // Access is not used.
        m.skip(4);
        return beam;
    });
}

}  // namespace Halvorn::NovAtel
