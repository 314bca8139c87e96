/*
 * Turns an orbit correction message into its source id and a list of satellite sub-blocks. The
 * message type picks the decoder; each decoder lays the data words out as a bit sequence, reads
 * the header that gives the satellite mask, and hands readSubBlocks a callback for the fields of
 * one satellite. Header and callbacks consume the same sequence, so the order of the read calls is
 * the message layout and must not be rearranged.
 */
#include "codecs/rtcm/RTCMOrbitCorrections.h"

#include "codecs/rtcm/BitSequence.h"
#include "codecs/rtcm/RTCMDecoderSupport.h"

#include <gsl/assert>

namespace Halvorn::RTCM {

namespace {

using Constellations::Constellation;
using namespace DecoderSupport;

using Result = std::pair<std::int32_t, std::vector<OrbitSubBlock>>;

constexpr double fineScale = 0.0078125;        // 2^-7
constexpr double coarseScale = 0.03125;        // 2^-5
constexpr double rateScale = 0.0001220703125;  // 2^-13
constexpr double fineMCScale = 0.001;
constexpr double coarseMCScale = 0.004;
constexpr double fineMCRateScale = 0.0000152587890625;  // 2^-16
constexpr double coarseMCRateScale = 0.00006103515625;  // 2^-14

// Consumes three adjacent signed fields of equal width. A raw value of 100 at 2^-7 becomes
// 0.78125; a scale of 1.0 keeps the raw values.
std::array<double, 3> readTriple(BitSequence& bits, unsigned width, double scale) {
    std::array<double, 3> values{};
    for (double& value : values) {
        value = static_cast<double>(readSignedBits(bits, width)) * scale;
    }
    return values;
}

Core::GeodeticVector readRate(BitSequence& bits, unsigned width, double scale) {
    // Read into an array first: the evaluation order of constructor arguments is unspecified, so
    // three reads placed there could swap the components.
    const auto values = readTriple(bits, width, scale);
    return Core::GeodeticVector(values[0], values[1], values[2]);
}

Result decodeGLONASS(const RTCMMessage& message) {
    const std::uint16_t type = message.getType();
    BitSequence bits = dataWordsToBits(message);
    // Types 38 and 48 share this decoder; apart from the type number passed on, only this 1 or 0
    // argument differs between them.
    const MaskedHeader header = readVersionedHeader(bits, type, 32, type == 38 ? 1 : 0, 4, 24, Constellation::GLONASS);
    // The 65 bits are the sum of what the callback reads: 7 + 3 x 13 + 3 x 6 + 1. A changed field
    // width must change this number too.
    auto blocks = readSubBlocks<OrbitSubBlock>(bits, type, 65, header.mask, [](BitSequence& in, OrbitSubBlock& block) {
        block.issueOfData = static_cast<std::int32_t>(readBits(in, 7));
        // The scale flag comes last, so the values are read raw and scaled afterwards.
        const auto correction = readTriple(in, 13, 1.0);
        const auto rate = readTriple(in, 6, rateScale);
        block.scaleFlag = static_cast<std::int32_t>(readBits(in, 1));
        // The flag affects the correction only; the rate has a fixed scale. A raw 100 gives
        // 0.78125 with flag 0 and 3.125 with flag 1.
        const double scale = block.scaleFlag == 0 ? fineScale : coarseScale;
        for (std::size_t i = 0; i < correction.size(); ++i) {
            block.correction[i] = correction[i] * scale;
        }
        block.rate = Core::GeodeticVector(rate[0], rate[1], rate[2]);
    });
    return {header.sourceId, std::move(blocks)};
}

Result decodeGPS(const RTCMMessage& message) {
    constexpr std::uint16_t type = 50;
    BitSequence bits = dataWordsToBits(message);
    const MaskedHeader header = readVersionedHeader(bits, type, 48, 1, 12, 32, Constellation::GPS);
    // Here the flag precedes the values, so they are scaled as they are read. The widths add up to
    // 8 + 1 + 3 x 11 + 3 x 6 = 60 bits.
    auto blocks = readSubBlocks<OrbitSubBlock>(bits, type, 60, header.mask, [](BitSequence& in, OrbitSubBlock& block) {
        block.issueOfData = static_cast<std::int32_t>(readBits(in, 8));
        block.scaleFlag = static_cast<std::int32_t>(readBits(in, 1));
        block.correction = readTriple(in, 11, block.scaleFlag == 0 ? fineScale : coarseScale);
        block.rate = readRate(in, 6, rateScale);
    });
    return {header.sourceId, std::move(blocks)};
}

Result decodeMC(const RTCMMessage& message) {
    constexpr std::uint16_t type = 56;
    BitSequence bits = dataWordsToBits(message);
    const MaskedHeader header = readMultiConstellationHeader(bits, type);
    auto blocks = readSubBlocks<OrbitSubBlock>(bits, type, 80, header.mask, [](BitSequence& in, OrbitSubBlock& block) {
        block.scaleFlag = static_cast<std::int32_t>(readBits(in, 1));
        block.issueOfData = static_cast<std::int32_t>(readBits(in, 10));
        // Unlike in the other two decoders, the flag selects the rate scale as well; both coarse
        // scales are four times the fine ones. A raw correction of 250 gives 0.25 or 1.0.
        const bool coarse = block.scaleFlag != 0;
        block.correction = readTriple(in, 14, coarse ? coarseMCScale : fineMCScale);
        block.rate = readRate(in, 9, coarse ? coarseMCRateScale : fineMCRateScale);
    });
    return {header.sourceId, std::move(blocks)};
}

}  // namespace

std::pair<std::int32_t, std::vector<OrbitSubBlock>> decodeOrbitCorrections(const RTCMMessage& message) {
    switch (message.getType()) {
        case 38:
        case 48:
            return decodeGLONASS(message);
        case 50:
            return decodeGPS(message);
        case 56:
            return decodeMC(message);
        default:
            Expects(false && "not an orbit correction message");
            return {};
    }
}

}  // namespace Halvorn::RTCM
