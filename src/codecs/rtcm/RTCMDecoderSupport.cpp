/*
 * Reads the message headers that say which satellites follow, and turns short or unacceptable
 * input into InvalidMessage. A versioned header has a fixed shape supplied by the caller, whereas
 * the multi-constellation header carries a code that selects mask width and first PRN from a
 * table. Both check the remaining length before reading, so the bit reads themselves do not run
 * past the end.
 */
#include "codecs/rtcm/RTCMDecoderSupport.h"

#include "core/Exceptions.h"

#include <array>
#include <string>

namespace Halvorn::RTCM::DecoderSupport {

using Constellations::Constellation;
using Core::Exceptions::InvalidMessage;

namespace {

struct MaskLayout {
    std::uint64_t code;
    std::uint64_t rangeFlag;
    Constellation constellation;
    unsigned width;
    std::uint32_t firstPRN;
};

// The pair of code and range flag is the key, and each pair occurs once. Code 2 with flag 0 covers
// BeiDou PRNs 6 to 37 in 32 bits, while flag 1 covers 1 to 37 in 37 bits. Codes 0, 1, 5 and 6 have
// no row for flag 1, so that combination is rejected.
constexpr std::array<MaskLayout, 10> maskLayouts{{
    {0, 0, Constellation::GPS, 32, 1},
    {1, 0, Constellation::GLONASS, 24, 1},
    {2, 0, Constellation::BeiDou, 32, 6},
    {2, 1, Constellation::BeiDou, 37, 1},
    {3, 0, Constellation::Galileo, 32, 1},
    {3, 1, Constellation::Galileo, 64, 1},
    {4, 0, Constellation::QZSS, 4, 193},
    {4, 1, Constellation::QZSS, 10, 193},
    {5, 0, Constellation::Galileo, 32, 33},
    {6, 0, Constellation::BeiDou, 64, 1},
}};

}  // namespace

void requireBits(const BitSequence& bits, std::size_t needed, std::uint16_t type) {
    if (bits.size() < needed) {
        throw InvalidMessage("Not enough bits to process Type " + std::to_string(type) + " message");
    }
}

MaskedHeader readVersionedHeader(BitSequence& bits, std::uint16_t type, unsigned headerBits,
                                 std::uint64_t requiredVersion, unsigned unusedBits, unsigned maskBits,
                                 Constellation constellation, std::string_view versionText) {
    // headerBits has to cover the version, source id, unused bits and mask together, because
    // nothing below checks the length again.
    requireBits(bits, headerBits, type);
    const std::uint64_t version = readBits(bits, 2);
    if (version != requiredVersion) {
        const std::string text = versionText.empty()
                                     ? "Unexpected version of Type " + std::to_string(type) + " message: "
                                     : std::string(versionText);
        throw InvalidMessage(text + std::to_string(version));
    }
    MaskedHeader header;
    header.sourceId = static_cast<std::int32_t>(readBits(bits, 2));
    skipBits(bits, unusedBits);
    header.mask.bits = readBits(bits, maskBits);
    header.mask.width = maskBits;
    header.mask.constellation = constellation;
    return header;
}

MaskedHeader readMultiConstellationHeader(BitSequence& bits, std::uint16_t type) {
    // Only the 2-bit source id, 3-bit code and 1-bit range flag are certain at this point; the
    // mask needs its own check once its width is known.
    requireBits(bits, 6, type);
    MaskedHeader header;
    header.sourceId = static_cast<std::int32_t>(readBits(bits, 2));
    const std::uint64_t code = readBits(bits, 3);
    const std::uint64_t rangeFlag = readBits(bits, 1);
    const MaskLayout* layout = nullptr;
    for (const MaskLayout& candidate : maskLayouts) {
        if (candidate.code == code && candidate.rangeFlag == rangeFlag) {
            layout = &candidate;
        }
    }
    if (layout == nullptr) {
        throw InvalidMessage("Invalid constellation detected in Type " + std::to_string(type) + " message");
    }
    requireBits(bits, layout->width, type);
    header.mask.bits = readBits(bits, layout->width);
    header.mask.width = layout->width;
    header.mask.firstPRN = layout->firstPRN;
    // Here the last mask bit stands for firstPRN, so mask positions run opposite to PRN order; the
    // versioned header sets neither field.
    header.mask.firstPRNInLastBit = true;
    header.mask.constellation = layout->constellation;
    return header;
}

}  // namespace Halvorn::RTCM::DecoderSupport
