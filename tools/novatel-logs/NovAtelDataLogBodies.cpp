/*
 * Builds the binary bodies of receiver logs for test peers, and the packed navigation messages
 * that some of them carry. BitWriter gathers bits, most significant first, and turns them into
 * bytes or 24-bit words; the page and string builders use it and return blocks of the exact size
 * that the raw almanac payloads insist on. The payload overloads write field by field through a
 * PayloadWriter, so the order of the calls is the layout, and a change of order changes the log.
 */
#include "novatel-logs/NovAtelDataLogBodies.h"

#include <stdexcept>

namespace Halvorn::TestPeers {

namespace {

// Ten words of 24 data bits, without the parity bits of the broadcast: 30 bytes, the size the raw
// almanac payload checks.
constexpr std::size_t subframeBits = 240;
// 11 bytes, the size the GLONASS raw almanac payload checks.
constexpr std::size_t glonassStringBits = 88;

std::uint32_t countOf(std::size_t size) { return static_cast<std::uint32_t>(size); }

// Zero bits up to the given length.
BitWriter& padTo(BitWriter& writer, std::size_t length) {
    while (writer.size() < length) writer.put(1, 0);
    // A writer already at or past the length comes back unchanged; nothing is cut off.
    return writer;
}

// A GLONASS string begins with three padding bits, the idle bit and the 4-bit string number.
BitWriter glonassString(std::uint32_t number) {
    BitWriter writer;
    writer.put(4, 0).put(4, number);
    return writer;
}

}  // namespace

// Appends the low `width` bits of the value, highest first: put(4, 5) adds 0101. Higher bits are
// dropped without an error, so a negative number cast to unsigned comes out as two's complement of
// that width.
BitWriter& BitWriter::put(std::size_t width, std::uint64_t value) {
    // A wider field would shift a 64-bit value by 64 or more, which is undefined.
    if (width > 64) throw std::invalid_argument("a field holds at most 64 bits");
    for (std::size_t i = width; i-- > 0;) bits.push_back(((value >> i) & 1U) != 0);
    return *this;
}

// The sign bit comes first, then the magnitude in the remaining width - 1 bits: -5 in 8 bits is
// 10000101, where two's complement would give 11111011.
BitWriter& BitWriter::putSignMagnitude(std::size_t width, std::int64_t value) {
    const std::uint64_t magnitude = value < 0 ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
    return put(1, value < 0 ? 1 : 0).put(width - 1, magnitude);
}

Bytes BitWriter::bytes() const {
    // Rounds up, and the unused low bits of the last byte stay zero: 11 bits make 2 bytes, the
    // last with 5 zero bits.
    Bytes out((bits.size() + 7) / 8, std::byte{0});
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) out[i / 8] |= std::byte{static_cast<unsigned char>(0x80U >> (i % 8))};
    }
    return out;
}

// Each word sits in the low 24 bits of its element, the first bit at bit 23, and the top byte
// stays zero. 25 bits give two words, the second holding its only bit at bit 23.
std::vector<std::uint32_t> BitWriter::words24() const {
    std::vector<std::uint32_t> words((bits.size() + 23) / 24, 0);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        if (bits[i]) words[i / 24] |= 1U << (23 - i % 24);
    }
    return words;
}

RawSubframe gpsAlmanacPage(const GPSAlmanacPageFields& fields) {
    BitWriter writer;
    // Cut to 11 bits of two's complement because the page stores it in two places: the high 8 bits
    // before af1 and the low 3 after it. 0x155 is written as 0x2A and later 5.
    const std::uint64_t af0 = static_cast<std::uint64_t>(fields.af0) & 0x7FFU;
    padTo(writer, 56)
        .put(16, fields.eccentricity)
        .put(8, fields.toa)
        .put(16, static_cast<std::uint64_t>(fields.deltaInclination))
        .put(16, static_cast<std::uint64_t>(fields.rateOfRightAscension))
        .put(8, fields.health)
        .put(24, fields.sqrtA)
        .put(24, static_cast<std::uint64_t>(fields.longitudeOfAscendingNode))
        .put(24, static_cast<std::uint64_t>(fields.argumentOfPerigee))
        .put(24, static_cast<std::uint64_t>(fields.meanAnomaly))
        .put(8, af0 >> 3)
        .put(11, static_cast<std::uint64_t>(fields.af1))
        .put(3, af0 & 0x7U);
    // The fields end at bit 238, so two zero bits fill the page. The first 56 bits, which include
    // the page's own satellite number, are zero too; the PRN goes beside the bits.
    return {fields.prn, padTo(writer, subframeBits).bytes()};
}

RawSubframe gpsWeekPage(std::uint8_t weekModulo256) {
    BitWriter writer;
    // The week lands in byte 8; byte 7 before it, the almanac reference time, stays zero.
    padTo(writer, 64).put(8, weekModulo256);
    return {51, padTo(writer, subframeBits).bytes()};
}

RawSubframe gpsUTCPage(std::int8_t leapSeconds, std::uint8_t leapWeekModulo256, std::uint8_t dayNumber,
                       std::int8_t futureLeapSeconds) {
    BitWriter writer;
    // Here the page number is also written into the page itself, in the low six bits of byte 6,
    // which becomes 0x38.
    padTo(writer, 50).put(6, 56);
    // Skips to byte 24, leaving the ionospheric and UTC polynomial terms zero. The four bytes that
    // follow are the leap second data; the signed ones keep their two's complement, so -1 is 0xFF.
    padTo(writer, 192)
        .put(8, static_cast<std::uint8_t>(leapSeconds))
        .put(8, leapWeekModulo256)
        .put(8, dayNumber)
        .put(8, static_cast<std::uint8_t>(futureLeapSeconds));
    return {56, padTo(writer, subframeBits).bytes()};
}

Bytes glonassString5(std::uint32_t dayNumber, std::uint32_t fourYearInterval) {
    BitWriter writer = glonassString(5);
    // The day takes bits 8 to 18 and the four-year interval bits 52 to 56. What lies between and
    // after them is zero, the check bits at the end included.
    writer.put(11, dayNumber).put(32, 0).put(1, 0).put(5, fourYearInterval);
    return padTo(writer, glonassStringBits).bytes();
}

// Makes the two consecutive strings that describe one satellite, for example 6 and 7. The number
// is not checked and has only 4 bits, so an even number up to 14 is expected. Only the health bit,
// slot and eccentricity are the caller's; the other orbit terms are zero.
std::pair<Bytes, Bytes> glonassAlmanacStrings(std::uint8_t evenNumber, std::uint32_t slot, bool usable,
                                              std::uint32_t eccentricity) {
    BitWriter even = glonassString(evenNumber);
    // These widths and the 8 bits of the string's start add up to 80, which leaves the last byte
    // zero for the check bits.
    even.put(1, usable ? 1 : 0).put(2, 1).put(5, slot).put(10, 0).put(21, 0).put(18, 0).put(15, eccentricity);
    BitWriter odd = glonassString(evenNumber + 1U);
    odd.put(16, 0).put(21, 0).put(22, 0).put(7, 0).put(5, 0);
    return {padTo(even, glonassStringBits).bytes(), padTo(odd, glonassStringBits).bytes()};
}

Bytes packedRTCM(const PackedRTCMHeader& header, const std::vector<std::uint32_t>& dataWords) {
    BitWriter writer;
    // Six bits reach only 63, so type 64 is written as 0. The header fields add up to 40 bits, so
    // the data words start on a byte boundary and n words give 5 + 3n bytes. The word count has
    // five bits: pass at most 31 words.
    writer.put(6, header.type == 64 ? 0 : header.type)
        .put(10, header.stationId)
        .put(13, header.zCount)
        .put(3, header.sequence)
        .put(5, dataWords.size())
        .put(3, header.health);
    for (const std::uint32_t word : dataWords) writer.put(24, word);
    return writer.bytes();
}

// PRNs 1 to 32 set bits 0 to 31 of the low mask, 33 to 64 those of the high mask. {3, 33} gives
// maskLow 0x4 and maskHigh 0x1; a number outside 1 to 64 is ignored, and a repeated one changes
// nothing.
SolutionSystemMask usedPRNs(std::uint32_t system, std::initializer_list<std::uint32_t> prns) {
    SolutionSystemMask entry{system, 0, 0};
    for (const std::uint32_t prn : prns) {
        if (prn >= 1 && prn <= 32) entry.maskLow |= 1U << (prn - 1);
        if (prn >= 33 && prn <= 64) entry.maskHigh |= 1U << (prn - 33);
    }
    return entry;
}

Bytes payload(const RawAlmanacBody& body) {
    PayloadWriter out;
    out.putUInt32(body.referenceWeek).putUInt32(body.referenceSeconds).putUInt32(countOf(body.subframes.size()));
    for (const auto& subframe : body.subframes) {
        // No length is written per record, so a page of another size would shift all that follows
        // it.
        if (subframe.bits.size() != 30) throw std::invalid_argument("a subframe is 30 bytes");
        out.putUInt16(subframe.svId).putBytes(subframe.bits);
    }
    return out.bytes();
}

Bytes payload(const GLORawAlmanacBody& body) {
    PayloadWriter out;
    out.putUInt32(body.week).putUInt32(body.milliseconds).putUInt32(countOf(body.strings.size()));
    for (const auto& string : body.strings) {
        if (string.size() != 11) throw std::invalid_argument("a GLONASS string is 11 bytes");
        // The zero byte brings the 11 bytes of a string to 12.
        out.putBytes(string).putUInt8(0);
    }
    return out.bytes();
}

Bytes payload(const GalileoAlmanacBody& body) {
    // The zero after the three health bytes fills their group to four bytes, so the 32-bit fields
    // after it start at a multiple of four. The body is 100 bytes long.
    return PayloadWriter()
        .putUInt32(body.prn)
        .putUInt32(body.fnavReceived)
        .putUInt32(body.inavReceived)
        .putUInt8(body.e1bHealth)
        .putUInt8(body.e5aHealth)
        .putUInt8(body.e5bHealth)
        .putUInt8(0)
        .putUInt32(body.issueOfAlmanac)
        .putUInt32(body.week)
        .putUInt32(body.toaMilliseconds)
        .putDouble(body.eccentricity)
        .putDouble(body.rateOfRightAscension)
        .putDouble(body.longitudeOfAscendingNode)
        .putDouble(body.argumentOfPerigee)
        .putDouble(body.meanAnomaly)
        .putDouble(body.af0)
        .putDouble(body.af1)
        .putDouble(body.deltaSqrtA)
        .putDouble(body.deltaInclination)
        .bytes();
}

Bytes payload(const BeiDouAlmanacBody& body) {
    // The doubles begin at offset 12, right behind three 32-bit fields and with no padding, which
    // a plain copy of a struct would not guarantee.
    return PayloadWriter()
        .putUInt32(body.prn)
        .putUInt32(body.week)
        .putUInt32(body.toa)
        .putDouble(body.sqrtA)
        .putDouble(body.eccentricity)
        .putDouble(body.argumentOfPerigee)
        .putDouble(body.meanAnomaly)
        .putDouble(body.longitudeOfAscendingNode)
        .putDouble(body.rateOfRightAscension)
        .putDouble(body.deltaInclination)
        .putDouble(body.a0)
        .putDouble(body.a1)
        .putUInt32(body.health)
        .bytes();
}

Bytes payload(const QZSSAlmanacBody& body) {
    PayloadWriter out;
    // An empty list still writes its count, 0. Each record adds 104 bytes: four 32-bit fields and
    // eleven doubles.
    out.putUInt32(countOf(body.records.size()));
    for (const auto& record : body.records) {
        out.putUInt32(record.prn)
            .putUInt32(record.week)
            .putDouble(record.seconds)
            .putDouble(record.eccentricity)
            .putDouble(record.rateOfRightAscension)
            .putDouble(record.longitudeOfAscendingNode)
            .putDouble(record.argumentOfPerigee)
            .putDouble(record.meanAnomaly)
            .putDouble(record.af0)
            .putDouble(record.af1)
            .putDouble(record.meanMotion)
            .putDouble(record.semiMajorAxis)
            .putDouble(record.inclination)
            .putUInt32(record.pageHealth)
            .putUInt32(record.health);
    }
    return out.bytes();
}

Bytes payload(const INSAttitudeBody& body) {
    return PayloadWriter()
        .putUInt32(body.week)
        .putDouble(body.seconds)
        .putDouble(body.rollDegrees)
        .putDouble(body.pitchDegrees)
        .putDouble(body.azimuthDegrees)
        .putUInt32(body.insStatus)
        .bytes();
}

Bytes payload(const INSPVAXBody& body) {
    // The undulation is a single float among doubles, so the velocities start at offset 36. With
    // the 16-bit field at the end the body is 126 bytes, not a multiple of four.
    return PayloadWriter()
        .putUInt32(body.insStatus)
        .putUInt32(body.positionType)
        .putDouble(body.latitudeDegrees)
        .putDouble(body.longitudeDegrees)
        .putDouble(body.height)
        .putFloat(body.undulation)
        .putDouble(body.northVelocity)
        .putDouble(body.eastVelocity)
        .putDouble(body.upVelocity)
        .putDouble(body.rollDegrees)
        .putDouble(body.pitchDegrees)
        .putDouble(body.azimuthDegrees)
        .putFloat(body.latitudeSigma)
        .putFloat(body.longitudeSigma)
        .putFloat(body.heightSigma)
        .putFloat(body.northVelocitySigma)
        .putFloat(body.eastVelocitySigma)
        .putFloat(body.upVelocitySigma)
        .putFloat(body.rollSigmaDegrees)
        .putFloat(body.pitchSigmaDegrees)
        .putFloat(body.azimuthSigmaDegrees)
        .putUInt32(body.extendedStatus)
        .putUInt16(body.timeSinceUpdate)
        .bytes();
}

Bytes payload(const LBandTrackStatBody& body) {
    PayloadWriter out;
    out.putUInt32(countOf(body.beams.size()));
    for (const auto& beam : body.beams) {
        // The zero after the three 16-bit fields keeps the floats on a multiple of four.
        out.putChars(beam.beamName, 8)
            .putUInt32(beam.frequency)
            .putUInt16(beam.baudRate)
            .putUInt16(beam.serviceId)
            .putUInt16(beam.status)
            .putUInt16(0)
            .putFloat(beam.doppler)
            .putFloat(beam.cn0)
            .putFloat(beam.phaseDeviation)
            .putFloat(beam.lockTime);
        // No number of counts goes ahead of them, so a reader has to know it.
        for (const std::uint32_t count : beam.counts) out.putUInt32(count);
        out.putFloat(beam.bitErrorRate);
    }
    return out.bytes();
}

Bytes payload(const LBandBeamTableBody& body) {
    PayloadWriter out;
    out.putUInt32(countOf(body.beams.size()));
    for (const auto& beam : body.beams) {
        out.putChars(beam.name, 8)
            .putChars(beam.region, 8)
            .putUInt32(beam.frequency)
            .putUInt32(beam.baudRate)
            .putFloat(beam.longitudeDegrees)
            .putUInt32(beam.access);
    }
    return out.bytes();
}

Bytes payload(const HalvornRawRTCMDataBody& body) {
    // The count is in bytes, and no padding follows the data.
    return PayloadWriter().putUInt32(body.reserved).putUInt32(countOf(body.rtcm.size())).putBytes(body.rtcm).bytes();
}

Bytes payload(const HalvornStatusBody& body) {
    return PayloadWriter().putUInt32(body.first).putUInt32(body.second).bytes();
}

Bytes payload(const PowerSpectralDensityBody& body) {
    PayloadWriter out;
    // Three fields share one word: frequency in bits 0 to 4, mode in bits 5 to 7, the rest from
    // bit 8. Frequency 2, mode 1 and upperBits 3 give 0x322. The masks keep a too large frequency
    // or mode out of its neighbour.
    out.putUInt32((body.frequency & 0x1FU) | ((body.mode & 0x7U) << 5) | (body.upperBits << 8))
        .putFloat(body.start)
        .putFloat(body.step)
        .putUInt32(countOf(body.samples.size()));
    for (const std::uint16_t sample : body.samples) out.putUInt16(sample);
    return out.bytes();
}

Bytes payload(const ITDetectStatusBody& body) {
    PayloadWriter out;
    out.putUInt32(countOf(body.entries.size()));
    for (const auto& entry : body.entries) {
        out.putUInt32(entry.rfPath).putUInt32(entry.detectionType);
        for (const float value : entry.values) out.putFloat(value);
        // Each entry closes with a zero word after its own two.
        out.putUInt32(entry.words[0]).putUInt32(entry.words[1]).putUInt32(0);
    }
    return out.bytes();
}

Bytes payload(const RadioStatusBody& body) { return PayloadWriter().putUInt32(body.status).bytes(); }

Bytes payload(const SatelliteSignalsBody& body) {
    PayloadWriter out;
    // These come before the satellite count and have no count of their own.
    for (const float value : body.values) out.putFloat(value);
    out.putUInt32(countOf(body.satellites.size()));
    for (const auto& satellite : body.satellites) {
        out.putUInt32(satellite.system)
            .putUInt32(satellite.satelliteId)
            .putUInt32(satellite.status)
            .putFloat(satellite.azimuthDegrees)
            .putFloat(satellite.elevationDegrees)
            .putUInt32(countOf(satellite.signals.size()));
        // A satellite takes 24 bytes and 8 more per signal, so entries differ in length and can
        // only be found by reading from the first. One without signals writes the count 0.
        for (const auto& signal : satellite.signals) out.putUInt32(signal.signalType).putFloat(signal.cn0);
    }
    return out.bytes();
}

Bytes payload(const PositionSolutionBody& body) {
    PayloadWriter out;
    out.putUInt32(body.solutionType)
        .putUInt32(body.solutionStatus)
        .putDouble(body.latitudeDegrees)
        .putDouble(body.longitudeDegrees)
        .putDouble(body.height);
    // The list needs one common type, so each member named here has to be a float. Counted from 1
    // over the whole body, undulation is field 6, value16 field 16 and vdop field 23.
    for (const float value : {body.undulation, body.latitudeSigma, body.longitudeSigma, body.heightSigma,
                              body.integrityC, body.semiMajorAxis, body.semiMinorAxis, body.orientationDegrees,
                              body.speedKnots, body.courseDegrees, body.value16, body.integrityA, body.integrityB,
                              body.correctionAge, body.solutionAge, body.pdop, body.hdop, body.vdop}) {
        out.putFloat(value);
    }
    // Left out altogether when the flag is off, not sent as zero: the elevation mask then starts
    // at offset 104 instead of 108, and all after it moves with it.
    if (body.withValue24) out.putFloat(body.value24);
    out.putFloat(body.elevationMaskDegrees)
        .putFloat(body.headingDegrees)
        .putFloat(body.secondHeadingDegrees)
        .putFloat(body.angle28Degrees)
        .putUInt32(static_cast<std::uint32_t>(body.utcOffset))
        .putUInt32(body.flags)
        .putUInt32(countOf(body.systems.size()));
    for (const auto& system : body.systems) {
        // The high mask goes first: a system with only PRN 1 in use writes 0, then 1.
        out.putUInt32(system.system).putUInt32(system.maskHigh).putUInt32(system.maskLow);
    }
    out.putUInt32(countOf(body.stations.size()));
    // Station names take a fixed four characters each, so the count alone gives the length of the
    // list.
    for (const auto& station : body.stations) out.putChars(station, 4);
    return out.bytes();
}

}  // namespace Halvorn::TestPeers
