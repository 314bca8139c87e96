/*
 * Decodes station coordinates and the orbit and clock records of type 44, and separately turns a
 * time within the hour into a full time. Both decoders check the type, spread the data words into
 * bits, require all the bits they will use before the first read, and then take the fields in
 * message order.
 */
#include "codecs/rtcm/RTCMStationPosition.h"

#include "codecs/rtcm/BitSequence.h"
#include "codecs/rtcm/RTCMDecoderSupport.h"

#include <cmath>

#include <gsl/assert>

namespace Halvorn::RTCM {

namespace {

constexpr double centimetre = 0.01;
constexpr double secondsPerHour = 3600.0;
constexpr std::size_t type44RecordBits = 60;
constexpr double fineScale = 0.0078125;
constexpr double coarseOrbitScale = 0.03125;
constexpr double coarseClockScale = 0.0625;

}  // namespace

StationPosition decodeStationPosition(const RTCMMessage& message) {
    const std::uint16_t type = message.getType();
    Expects(type == 3 || type == 32);
    BitSequence bits = dataWordsToBits(message);
    DecoderSupport::requireBits(bits, 96, type);
    // Separate statements fix the order of the reads. A raw 123456789 centimetres becomes
    // 1234567.89 m.
    const double x = static_cast<double>(readSignedBits(bits, 32)) * centimetre;
    const double y = static_cast<double>(readSignedBits(bits, 32)) * centimetre;
    const double z = static_cast<double>(readSignedBits(bits, 32)) * centimetre;
    StationPosition result;
    result.position = Core::GeodeticVector(x, y, z);
    result.kind = type == 3 ? 0 : 1;
    return result;
}

std::vector<Type44SubBlock> decodeType44(const RTCMMessage& message) {
    constexpr std::uint16_t type = 44;
    Expects(message.getType() == type);
    BitSequence bits = dataWordsToBits(message);
    // Integer division drops an incomplete record: length 4 announces 96 bits, which gives one
    // record and leaves 36 bits unread. The length comes from the header, so the next line
    // compares it with the bits really there.
    const std::size_t records = 24U * message.getLength() / type44RecordBits;
    DecoderSupport::requireBits(bits, records * type44RecordBits, type);
    std::vector<Type44SubBlock> blocks;
    blocks.reserve(records);
    for (std::size_t i = 0; i < records; ++i) {
        Type44SubBlock block;
        // The reads of one pass must total 60 bits (8 + 11 + 5 + 1 + 11 + 1 + 11 + 12), or every
        // later record would start at the wrong bit.
        block.issueOfData = static_cast<std::int32_t>(readBits(bits, 8));
        const auto orbit1 = static_cast<double>(readSignedBits(bits, 11));
        const auto prn = static_cast<std::uint32_t>(readBits(bits, 5));
        // Five bits hold 0 to 31, so satellite 32 is sent as 0.
        block.satellite = Constellations::SVIdentifier(prn == 0 ? 32 : prn, Constellations::Constellation::GPS);
        const double scaleA = readBits(bits, 1) == 0 ? fineScale : coarseOrbitScale;
        const auto orbit2 = static_cast<double>(readSignedBits(bits, 11));
        const double scaleB = readBits(bits, 1) == 0 ? fineScale : coarseClockScale;
        const auto orbit3 = static_cast<double>(readSignedBits(bits, 11));
        const auto clock = static_cast<double>(readSignedBits(bits, 12));
        // Selector A scales all three orbit values (B lies between values 2 and 3 but scales the clock only).
        block.orbitCorrection = {orbit1 * scaleA, orbit2 * scaleA, orbit3 * scaleA};
        block.clockCorrection = clock * scaleB;
        blocks.push_back(block);
    }
    return blocks;
}

Core::GPSTime zCountToTime(double zCount, Core::GPSTime reference) {
    if (!reference.valid) {
        return Core::GPSTime{};
    }
    const double withinHour = std::fmod(reference.seconds, secondsPerHour);
    // A count later in the hour than the reference belongs to the hour before. With a reference of
    // 7300 s (100 s into its hour) and a count of 3590, the time steps back to 3700 and then moves
    // on 3490 to 7190. An equal count stays in the same hour.
    if (zCount > withinHour) {
        reference.seconds -= secondsPerHour;
        reference.valid = reference.normalise();
    }
    reference.seconds -= withinHour - zCount;
    reference.valid = reference.normalise();
    return reference;
}

}  // namespace Halvorn::RTCM
