/*
 * Lays out the fields of each log body as payload bytes, one payload overload per body type. The
 * logFrame template picks the overload by the body's type, sets the message id and passes the
 * bytes to buildFrame, so no header or id is handled here. The order and width of the put calls
 * are the layout: a call moved, widened or left out shifts everything behind it, whatever the
 * order of the struct's members. Vectors are preceded by a 32-bit count, so an empty one still
 * writes a zero. The functions share no state between calls.
 */
#include "novatel-logs/NovAtelLogBodies.h"

#include <stdexcept>

namespace Halvorn::TestPeers {

namespace {

// Serves the bodies that consist only of 32-bit words. The order in the braces at the call is the
// order in the payload, and no count is written.
Bytes words(std::initializer_list<std::uint32_t> values) {
    PayloadWriter out;
    for (std::uint32_t value : values) out.putUInt32(value);
    return out.bytes();
}

// Narrows a container size to the 32-bit count field; a size beyond 32 bits would lose its high
// part.
std::uint32_t countOf(std::size_t size) { return static_cast<std::uint32_t>(size); }

}  // namespace

// Status and week are masked so that neither can spill into its neighbour; a week of 4096
// therefore wraps to 0. Seconds lose their remainder: 16 to 23 all give 2. The last second of a
// week, 604799, gives 75599, which fits the 17 bits left. Status 1, week 2300 and 16 seconds give
// 1 + 18400 + 65536 = 83937.
std::uint32_t calibrationTimeWord(std::uint32_t status, std::uint32_t week, std::uint32_t seconds) {
    return (status & 0x7U) | ((week & 0xFFFU) << 3) | ((seconds / 8) << 15);
}

Bytes payload(const InterfaceModeBody& body) {
    // The temporary writer lives until the end of the whole expression, so the chained calls and
    // the final bytes() all work on the same object.
    return PayloadWriter()
        .putUInt32(body.port)
        .putUInt32(body.receiveMode)
        .putUInt32(body.transmitMode)
        .putBool32(body.responses)
        .bytes();
}

Bytes payload(const LogListBody& body) {
    PayloadWriter out;
    out.putUInt32(countOf(body.entries.size()));
    for (const auto& entry : body.entries) {
        // The zero byte after messageType has no member in LogListEntry. It fills the entry's head
        // to 4 + 2 + 1 + 1 = 8 bytes, so that the trigger starts on a four-byte boundary.
        out.putUInt32(entry.port).putUInt16(entry.messageId).putUInt8(entry.messageType).putUInt8(0);
        out.putUInt32(entry.trigger).putDouble(entry.period).putDouble(entry.offset).putBool32(entry.hold);
    }
    return out.bytes();
}

Bytes payload(const VersionBody& body) {
    PayloadWriter out;
    out.putUInt32(countOf(body.components.size()));
    for (const auto& component : body.components) {
        // Each component takes 4 + 5 * 16 + 2 * 12 = 108 bytes, provided every text keeps its
        // fixed width. Changing one width moves the later texts and also the start of the next
        // component.
        out.putUInt32(component.type)
            .putChars(component.model, 16)
            .putChars(component.serialNumber, 16)
            .putChars(component.hardwareVersion, 16)
            .putChars(component.softwareVersion, 16)
            .putChars(component.bootVersion, 16)
            .putChars(component.compileDate, 12)
            .putChars(component.compileTime, 12);
    }
    return out.bytes();
}

Bytes payload(const RXStatusBody& body) {
    PayloadWriter out;
    // The error word comes before the count, so the count covers only the entries of four words
    // behind it and not the error word.
    out.putUInt32(body.errorWord).putUInt32(countOf(body.words.size()));
    for (const auto& word : body.words) {
        out.putUInt32(word.word).putUInt32(word.priorityMask).putUInt32(word.setMask).putUInt32(word.clearMask);
    }
    return out.bytes();
}

Bytes payload(const AntennaPowerBody& body) { return words({body.mode}); }

// Works on a copy, so the caller's frame stays as it was and can still be sent by itself.
Bytes payload(const RXConfigBody& body) {
    // Only the length is checked, not whether the bytes form a valid frame. Without the check, a
    // three-byte input would make size() - 4 wrap to a huge index, the loop would not run and the
    // bytes would go out uninverted.
    if (body.embeddedFrame.size() < 4) throw std::invalid_argument("RXCONFIG needs a whole frame to embed");
    Bytes out = body.embeddedFrame;
    // Flips every bit of the last four bytes, where the CRC stands: 12 34 56 78 in hex becomes ED
    // CB A9 87. Inverting them again restores the original frame.
    for (std::size_t i = out.size() - 4; i < out.size(); ++i) out[i] = ~out[i];
    return out;
}

Bytes payload(const RTKSourceBody& body) {
    // Fields marked char[N] in the header go through putChars and those marked string(N) through
    // putString. Keep that pairing when adding a field.
    return PayloadWriter().putUInt32(body.type).putChars(body.stationId, 4).bytes();
}

Bytes payload(const PPSControlBody& body) {
    return PayloadWriter()
        .putUInt32(body.switchCode)
        .putBool32(body.polarityPositive)
        .putDouble(body.period)
        .putUInt32(body.pulseWidth)
        .bytes();
}

Bytes payload(const SBASControlBody& body) {
    return PayloadWriter()
        .putBool32(body.enabled)
        .putUInt32(body.system)
        .putUInt32(body.prn)
        .putUInt32(body.testMode)
        .bytes();
}

Bytes payload(const GGAQualityBody& body) {
    PayloadWriter out;
    out.putUInt32(countOf(body.qualities.size()));
    for (const auto& [type, quality] : body.qualities) out.putUInt32(type).putUInt32(quality);
    return out.bytes();
}

Bytes payload(const NMEATalkerBody& body) { return words({body.talker}); }

Bytes payload(const HeadingOffsetBody& body) {
    return PayloadWriter().putFloat(body.headingDegrees).putFloat(body.pitchDegrees).bytes();
}

Bytes payload(const SoftloadStatusBody& body) { return words({body.status}); }

Bytes payload(const SetTimeBaseBody& body) {
    PayloadWriter out;
    // The primary system stands before the count and is not counted; the count is the number of
    // (system, duration) pairs.
    out.putUInt32(body.primarySystem).putUInt32(countOf(body.systems.size()));
    for (const auto& [system, duration] : body.systems) out.putUInt32(system).putUInt32(duration);
    return out.bytes();
}

Bytes payload(const IPConfigBody& body) {
    return PayloadWriter()
        .putUInt32(body.interface)
        .putUInt32(body.addressMode)
        .putString(body.address, 16)
        .putString(body.mask, 16)
        .putString(body.gateway, 16)
        .bytes();
}

Bytes payload(const DNSConfigBody& body) {
    PayloadWriter out;
    out.putUInt32(countOf(body.servers.size()));
    for (const auto& server : body.servers) out.putString(server, 16);
    return out.bytes();
}

Bytes payload(const SerialConfigBody& body) {
    return PayloadWriter()
        .putUInt32(body.port)
        .putUInt32(body.baudRate)
        .putUInt32(body.parity)
        .putUInt32(body.dataBits)
        .putUInt32(body.stopBits)
        .putUInt32(body.handshake)
        .putBool32(body.breakDetection)
        .bytes();
}

Bytes payload(const ICOMConfigBody& body) {
    return PayloadWriter().putUInt32(body.port).putUInt32(body.protocol).putString(body.endpoint, 80).bytes();
}

Bytes payload(const NTRIPConfigBody& body) {
    return PayloadWriter()
        .putUInt32(body.port)
        .putUInt32(body.type)
        .putUInt32(body.protocol)
        .putString(body.endpoint, 80)
        .putString(body.mountPoint, 80)
        .putString(body.user, 30)
        .putString(body.password, 30)
        .putUInt32(body.bindInterface)
        .bytes();
}

Bytes payload(const RAIMModeBody& body) {
    // The three doubles follow the 32-bit mode directly; no filler word is put between them.
    return PayloadWriter()
        .putUInt32(body.mode)
        .putDouble(body.horizontalAlertLimit)
        .putDouble(body.verticalAlertLimit)
        .putDouble(body.falseAlarmProbability)
        .bytes();
}

Bytes payload(const IPStatusBody& body) {
    PayloadWriter out;
    out.putUInt32(countOf(body.interfaces.size()));
    for (const auto& entry : body.interfaces) {
        out.putUInt32(entry.interface).putString(entry.address, 16).putString(entry.mask, 16);
        out.putString(entry.gateway, 16);
    }
    // The second count comes right behind the last interface, so its position depends on how many
    // interfaces were written. With both lists empty the payload is just two zero counts.
    out.putUInt32(countOf(body.dnsServers.size()));
    for (const auto& server : body.dnsServers) out.putString(server, 16);
    return out.bytes();
}

Bytes payload(const TrackSVBody& body) { return words({body.system, body.svId, body.condition}); }

Bytes payload(const SerialProtocolBody& body) { return words({body.port, body.protocol}); }

Bytes payload(const PPPSourceBody& body) { return words({body.source}); }

Bytes payload(const HalvornInfoBody& body) {
    return PayloadWriter()
        .putUInt32(body.serialNumber)
        .putUInt32(body.operatingMode)
        .putUInt32(body.serviceFlags)
        .putChars(body.serviceCode, 4)
        .bytes();
}

Bytes payload(const AssignLBandBeamBody& body) {
    return PayloadWriter()
        .putUInt32(body.mode)
        .putChars(body.beamName, 8)
        .putUInt32(body.frequency)
        .putUInt32(body.baudRate)
        .putUInt32(body.third)
        .bytes();
}

Bytes payload(const ElevationCutoffBody& body) {
    return PayloadWriter().putUInt32(body.constellation).putFloat(body.angleDegrees).bytes();
}

Bytes payload(const NMEAFormatBody& body) {
    return PayloadWriter().putUInt32(body.field).putChars(body.format, 8).bytes();
}

Bytes payload(const ITSpectralAnalysisBody& body) {
    PayloadWriter out;
    // The array always holds six values, so no count is written and the payload has a fixed size.
    for (std::uint32_t value : body.values) out.putUInt32(value);
    return out.bytes();
}

Bytes payload(const ITProgFiltConfigBody& body) {
    return PayloadWriter()
        .putUInt32(body.frequency)
        .putUInt32(body.filterId)
        .putBool32(body.enabled)
        .putUInt32(body.mode)
        .putFloat(body.centreFrequency)
        .putFloat(body.bandwidth)
        .bytes();
}

Bytes payload(const ITFrontEndModeBody& body) { return words({body.band, body.mode}); }

Bytes payload(const LuaStatusBody& body) {
    return PayloadWriter().putUInt32(body.value).putString(body.scriptName, 256).putUInt32(body.status).bytes();
}

Bytes payload(const HalvornSorkelVersionBody& body) { return words({body.mode, body.value}); }

Bytes payload(const TrackSignalBody& body) {
    return PayloadWriter().putUInt32(body.signal).putBool32(body.enabled).bytes();
}

// The flag is written with putBool32, as the flags of the other bodies are, and not as a single
// byte.
Bytes payload(const SKDetectConfigBody& body) { return PayloadWriter().putBool32(body.enabled).bytes(); }

Bytes payload(const SKCalibrateStatusBody& body) {
    PayloadWriter out;
    // The count is the third word, behind value and reserved.
    out.putUInt32(body.value).putUInt32(body.reserved).putUInt32(countOf(body.entries.size()));
    for (const auto& entry : body.entries) {
        for (std::uint32_t value : entry.values) out.putUInt32(value);
        // The time word is written as given, so the caller packs it with calibrationTimeWord
        // first. It ends an entry of five words, 20 bytes.
        out.putUInt32(entry.timeWord);
    }
    return out.bytes();
}

Bytes payload(const PTPModeBody& body) { return words({body.mode}); }

Bytes payload(const PTPProfileBody& body) { return words({body.profile}); }

Bytes payload(const PTPTimescaleBody& body) { return words({body.timescale}); }

}  // namespace Halvorn::TestPeers
