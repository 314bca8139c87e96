/*
 * Dispatches on the message type to one decoder per layout, each of which follows the same path:
 * data words to bits, then a header with source id and satellite mask, then one fixed-size
 * sub-block per satellite. The decoders differ in header shape, sub-block width and correction
 * scale. The bit width passed to readSubBlocks has to equal what its callback consumes, or later
 * satellites would be read from the wrong position.
 */
#include "codecs/rtcm/RTCMClockCorrections.h"

#include "codecs/rtcm/BitSequence.h"
#include "codecs/rtcm/RTCMDecoderSupport.h"

#include <gsl/assert>

namespace Halvorn::RTCM {

namespace {

using Constellations::Constellation;
using namespace DecoderSupport;

using Result = std::pair<std::int32_t, std::vector<ClockSubBlock>>;

constexpr double millimetreUnit = 0.001;
constexpr double fineGLONASSScale = 0.0078125;
constexpr double coarseGLONASSScale = 0.03125;

void readMillimetres16(BitSequence& bits, ClockSubBlock& block) {
    // The field is unsigned: a raw 1500 becomes 1.5.
    block.correction = readBits(bits, 16) * millimetreUnit;
}

Result decodeGPS(const RTCMMessage& message) {
    constexpr std::uint16_t type = 51;
    BitSequence bits = dataWordsToBits(message);
    // The 40 header bits are 2 for the version, 2 for the source id, 4 unused and 32 of mask; the
    // other versioned headers add up the same way.
    const MaskedHeader header = readVersionedHeader(bits, type, 40, 0, 4, 32, Constellation::GPS);
    return {header.sourceId, readSubBlocks<ClockSubBlock>(bits, type, 16, header.mask, readMillimetres16)};
}

Result decodeJPLGLONASS(const RTCMMessage& message) {
    constexpr std::uint16_t type = 49;
    BitSequence bits = dataWordsToBits(message);
    const MaskedHeader header = readVersionedHeader(bits, type, 32, 0, 4, 24, Constellation::GLONASS,
                                                    "Unexpected version of of Type 49 message: ");
    // The 21 bits are 7 of issue of data, 13 of signed value and 1 of scale selector.
    auto blocks = readSubBlocks<ClockSubBlock>(bits, type, 21, header.mask, [](BitSequence& in, ClockSubBlock& block) {
        block.issueOfData = static_cast<std::int32_t>(readBits(in, 7));
        // The value precedes its scale bit in the stream, so it is read in its own statement. A
        // raw -100 becomes -0.78125 with the bit clear and -3.125 with it set.
        const auto value = static_cast<double>(readSignedBits(in, 13));
        block.correction = value * (readBits(in, 1) == 0 ? fineGLONASSScale : coarseGLONASSScale);
    });
    return {header.sourceId, std::move(blocks)};
}

Result decodeOCDSGLONASS(const RTCMMessage& message) {
    constexpr std::uint16_t type = 39;
    BitSequence bits = dataWordsToBits(message);
    const MaskedHeader header = readVersionedHeader(bits, type, 48, 0, 20, 24, Constellation::GLONASS);
    auto blocks = readSubBlocks<ClockSubBlock>(bits, type, 18, header.mask, [](BitSequence& in, ClockSubBlock& block) {
        block.correction = readBits(in, 18) * millimetreUnit;
    });
    return {header.sourceId, std::move(blocks)};
}

Result decodeMC(const RTCMMessage& message) {
    constexpr std::uint16_t type = 57;
    BitSequence bits = dataWordsToBits(message);
    const MaskedHeader header = readMultiConstellationHeader(bits, type);
    return {header.sourceId, readSubBlocks<ClockSubBlock>(bits, type, 16, header.mask, readMillimetres16)};
}

}  // namespace

std::pair<std::int32_t, std::vector<ClockSubBlock>> decodeClockCorrections(const RTCMMessage& message) {
    switch (message.getType()) {
        case 39:
            return decodeOCDSGLONASS(message);
        case 49:
            return decodeJPLGLONASS(message);
        case 51:
            return decodeGPS(message);
        case 57:
            return decodeMC(message);
        default:
            // The condition is false whatever the text, so another type fails the contract check
            // here; the return only gives the branch a value.
            Expects(false && "not a clock correction message");
            return {};
    }
}

}  // namespace Halvorn::RTCM
