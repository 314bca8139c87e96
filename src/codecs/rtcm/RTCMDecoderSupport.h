#pragma once

#include "codecs/rtcm/BitSequence.h"
#include "gnssdata/SVIdentifier.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string_view>
#include <vector>

// Pieces shared by the RTCM correction decoders: the short-input error, the message headers with their
// satellite masks and the walk over the sub-blocks of the masked satellites.
namespace Halvorn::RTCM::DecoderSupport {

// Throws InvalidMessage "Not enough bits to process Type <type> message" when fewer than `needed` bits are left.
void requireBits(const BitSequence& bits, std::size_t needed, std::uint16_t type);

// The satellites that a message carries sub-blocks for.
struct SatelliteMask {
    std::uint64_t bits = 0;
    unsigned width = 0;
    std::uint32_t firstPRN = 1;
    // The single-constellation types put PRN 1 in the first (most significant) bit; types 56 and 57 put the
    // first PRN in the last bit.
    bool firstPRNInLastBit = false;
    Constellations::Constellation constellation = Constellations::Constellation::None;
};

struct MaskedHeader {
    std::int32_t sourceId = 0;
    SatelliteMask mask;
};

// Header of the single-constellation types: version (2 bits, must equal `requiredVersion`), source id (2), unused
// bits, mask (PRN 1 first). `headerBits` are checked first. A wrong version throws InvalidMessage with
// `versionText` (or "Unexpected version of Type <type> message: ") followed by the version read.
MaskedHeader readVersionedHeader(BitSequence& bits, std::uint16_t type, unsigned headerBits,
                                 std::uint64_t requiredVersion, unsigned unusedBits, unsigned maskBits,
                                 Constellations::Constellation constellation, std::string_view versionText = {});

// Header of the multi-constellation types 56 and 57: source id (2 bits), constellation code (3), range flag (1),
// then a mask whose width and first PRN the code and flag select. An unknown pair throws InvalidMessage
// "Invalid constellation detected in Type <type> message".
MaskedHeader readMultiConstellationHeader(BitSequence& bits, std::uint16_t type);

// Reads one sub-block per masked satellite, in PRN order: checks that its bits are there, then lets
// `readFields(bits, block)` fill the block whose `satellite` is already set. A PRN outside the constellation
// gives the invalid identifier, which stays in the list.
template <typename Block, typename ReadFields>
std::vector<Block> readSubBlocks(BitSequence& bits, std::uint16_t type, unsigned subBlockBits,
                                 const SatelliteMask& mask, ReadFields&& readFields) {
    std::vector<Block> blocks;
    blocks.reserve(
        std::min<std::size_t>(static_cast<std::size_t>(std::popcount(mask.bits)), bits.size() / subBlockBits));
    for (unsigned i = 0; i < mask.width; ++i) {
        const unsigned bit = mask.firstPRNInLastBit ? i : mask.width - 1 - i;
        if (((mask.bits >> bit) & 1U) == 0) {
            continue;
        }
        requireBits(bits, subBlockBits, type);
        Block block;
        block.satellite = Constellations::SVIdentifier(mask.firstPRN + i, mask.constellation);
        readFields(bits, block);
        blocks.push_back(block);
    }
    return blocks;
}

}  // namespace Halvorn::RTCM::DecoderSupport
