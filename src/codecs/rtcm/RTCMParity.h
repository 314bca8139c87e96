#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>

namespace Halvorn::RTCM {

// Parity of one 30-bit RTCM version 2 word (the GPS navigation message parity). A word under test is laid out
// with D29* (parity bit 29 of the previous word) in bit 31, D30* in bit 30, the data bits d1..d24 in bits 29
// to 6 and its parity bits D25..D30 in bits 5 to 0, with the data already restored where D30* complemented it.
namespace ParityDetail {

enum PreviousBit : unsigned { D29Star = 31, D30Star = 30 };

constexpr std::uint32_t dataBit(unsigned index) { return std::uint32_t{1} << (30 - index); }

// One parity equation: the bits it sums and the parity bit it checks (D25 is bit 5 ... D30 bit 0).
constexpr std::uint32_t equation(PreviousBit previous, std::initializer_list<unsigned> data, unsigned parityBit) {
    std::uint32_t mask = (std::uint32_t{1} << previous) | (std::uint32_t{1} << (30 - parityBit));
    for (unsigned index : data) {
        mask |= dataBit(index);
    }
    return mask;
}

}  // namespace ParityDetail

inline constexpr std::array<std::uint32_t, 6> parityMasks{
    ParityDetail::equation(ParityDetail::D29Star, {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23}, 25),
    ParityDetail::equation(ParityDetail::D30Star, {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24}, 26),
    ParityDetail::equation(ParityDetail::D29Star, {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22}, 27),
    ParityDetail::equation(ParityDetail::D30Star, {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23}, 28),
    ParityDetail::equation(ParityDetail::D30Star, {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24}, 29),
    ParityDetail::equation(ParityDetail::D29Star, {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24}, 30),
};

namespace ParityDetail {

// The equations are linear: the syndrome of a word (bit k set when equation k fails) is the exclusive-or of
// the syndromes of its four bytes, looked up per byte position.
constexpr std::array<std::array<std::uint8_t, 256>, 4> makeSyndromeTables() {
    std::array<std::array<std::uint8_t, 256>, 4> tables{};
    for (unsigned position = 0; position < 4; ++position) {
        for (unsigned value = 0; value < 256; ++value) {
            const std::uint32_t word = static_cast<std::uint32_t>(value) << (8 * position);
            std::uint8_t syndrome = 0;
            for (unsigned k = 0; k < parityMasks.size(); ++k) {
                syndrome |= static_cast<std::uint8_t>((std::popcount(word & parityMasks[k]) & 1) << k);
            }
            tables[position][value] = syndrome;
        }
    }
    return tables;
}

inline constexpr std::array<std::array<std::uint8_t, 256>, 4> syndromeTables = makeSyndromeTables();

}  // namespace ParityDetail

// Bit k is set when parity equation k fails; 0 for a word that passes.
constexpr std::uint8_t paritySyndrome(std::uint32_t word) {
    const auto& tables = ParityDetail::syndromeTables;
    return tables[0][word & 0xFF] ^ tables[1][(word >> 8) & 0xFF] ^ tables[2][(word >> 16) & 0xFF] ^
           tables[3][word >> 24];
}

// True when all six equations hold: each masked word has an even number of 1 bits.
constexpr bool parityHolds(std::uint32_t word) { return paritySyndrome(word) == 0; }

}  // namespace Halvorn::RTCM
