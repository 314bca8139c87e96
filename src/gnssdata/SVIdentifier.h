#pragma once

#include "gnssdata/Constellation.h"

#include <array>
#include <compare>
#include <cstdint>

#include <gsl/assert>

namespace Halvorn::Constellations {

namespace SVRanges {
struct PRNRange {
    std::uint32_t first;
    std::uint32_t last;
};

// PRN range of each constellation, in code order GPS, GLONASS (orbital slot), BeiDou, Galileo, QZSS.
inline constexpr std::array<PRNRange, 5> prnRanges{{{1, 32}, {1, 24}, {1, 64}, {1, 36}, {193, 202}}};

constexpr std::uint32_t size(const PRNRange& range) { return range.last - range.first + 1; }

constexpr std::uint32_t totalSatellites() {
    std::uint32_t total = 0;
    for (const PRNRange& range : prnRanges) {
        total += size(range);
    }
    return total;
}
}  // namespace SVRanges

// One satellite of the five tracked constellations, mapped onto a dense index 0..165 so that it
// can key ordered maps, index per-satellite tables and select bits of per-constellation masks.
// Index 166 with constellation None is the invalid identifier. Every number below is derived from
// the PRN range table; no size is written anywhere else.
class SVIdentifier {
public:
    constexpr SVIdentifier() = default;

    // A PRN outside the constellation's range gives the invalid identifier. QZSS also accepts the
    // short numbers 1..10 for PRNs 193..202. A code outside 0..5 is a programming error.
    constexpr SVIdentifier(std::uint32_t prn, Constellation constellation) {
        if (constellation == Constellation::None) {
            return;
        }
        const Range& range = rangeOf(constellation);
        if (prn >= range.first && prn <= range.last) {
            index_ = getFirstIndex(constellation) + (prn - range.first);
            constellation_ = constellation;
        } else if (constellation == Constellation::QZSS && prn >= 1 && prn <= size(range)) {
            index_ = getFirstIndex(constellation) + (prn - 1);
            constellation_ = constellation;
        }
    }

    constexpr std::uint32_t getIndex() const { return index_; }
    constexpr Constellation getConstellation() const { return constellation_; }

    // The full PRN (QZSS identifiers built from a short number answer 193..202); 166 when invalid.
    constexpr std::uint32_t getPRN() const {
        if (index_ >= invalidIndex || constellation_ == Constellation::None) {
            return invalidIndex;
        }
        return rangeOf(constellation_).first + index_ - getFirstIndex(constellation_);
    }

    constexpr bool isValid() const { return index_ < invalidIndex && constellation_ != Constellation::None; }

    // BeiDou PRNs 1 to 5, the geostationary satellites.
    constexpr bool isBeiDouGeostationary() const;

    constexpr auto operator<=>(const SVIdentifier& other) const {
        if (auto order = index_ <=> other.index_; order != 0) {
            return order;
        }
        return static_cast<std::int32_t>(constellation_) <=> static_cast<std::int32_t>(other.constellation_);
    }
    constexpr bool operator==(const SVIdentifier& other) const = default;

    // The constellation's first PRN (QZSS 193); the invalid identifier for None.
    static constexpr SVIdentifier first(Constellation constellation) {
        if (constellation == Constellation::None) {
            return SVIdentifier{};
        }
        return SVIdentifier{rangeOf(constellation).first, constellation};
    }

    // None answers with the GPS row.
    static constexpr std::uint32_t getNumberOfSatellites(Constellation constellation) {
        if (constellation == Constellation::None) {
            return size(prnRanges[0]);
        }
        return size(rangeOf(constellation));
    }

    static constexpr std::uint32_t getFirstIndex(Constellation constellation) {
        const auto code = static_cast<std::int32_t>(constellation);
        Expects(code >= 1 && code <= static_cast<std::int32_t>(prnRanges.size()));
        std::uint32_t index = 0;
        for (std::int32_t row = 0; row < code - 1; ++row) {
            index += size(prnRanges[static_cast<std::size_t>(row)]);
        }
        return index;
    }

    static constexpr std::uint32_t getMaximumIndex() { return invalidIndex - 1; }
    static constexpr std::uint32_t getNumberOfConstellations() { return prnRanges.size(); }

    // Position of a constellation in per-constellation arrays ordered by code (None gives 0).
    static constexpr std::uint32_t constellationIndex(Constellation constellation) {
        const auto code = static_cast<std::int32_t>(constellation);
        return code >= 1 ? static_cast<std::uint32_t>(code - 1) : 0U;
    }

    static const SVIdentifier firstBeiDouGeostationary;
    static const SVIdentifier lastBeiDouGeostationary;

private:
    using Range = SVRanges::PRNRange;
    static constexpr const auto& prnRanges = SVRanges::prnRanges;
    static constexpr std::uint32_t invalidIndex = SVRanges::totalSatellites();

    static constexpr std::uint32_t size(const Range& range) { return SVRanges::size(range); }

    static constexpr const Range& rangeOf(Constellation constellation) {
        const auto code = static_cast<std::int32_t>(constellation);
        Expects(code >= 1 && code <= static_cast<std::int32_t>(prnRanges.size()));
        return prnRanges[static_cast<std::size_t>(code - 1)];
    }

    std::uint32_t index_ = invalidIndex;
    Constellation constellation_ = Constellation::None;
};

inline constexpr SVIdentifier SVIdentifier::firstBeiDouGeostationary{1, Constellation::BeiDou};
inline constexpr SVIdentifier SVIdentifier::lastBeiDouGeostationary{5, Constellation::BeiDou};

constexpr bool SVIdentifier::isBeiDouGeostationary() const {
    return firstBeiDouGeostationary <= *this && *this <= lastBeiDouGeostationary;
}

}  // namespace Halvorn::Constellations
