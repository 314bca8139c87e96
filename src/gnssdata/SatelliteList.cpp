/*
 * Keeps satellites unique by a linear search over a vector, which preserves the order of
 * insertion, and derives a set of constellation codes and a healthy-only copy from it.
 */
#include "gnssdata/SatelliteList.h"

#include <algorithm>

namespace Trelmar::GNSSData {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;

void SatelliteList::add(const SatelliteListEntry& entry) {
    // Only the identifier is compared, so an entry with new angles or health overwrites the held
    // one instead of standing beside it.
    const auto same = std::find_if(entries.begin(), entries.end(),
                                   [&](const SatelliteListEntry& held) { return held.satellite == entry.satellite; });
    if (same != entries.end()) {
        *same = entry;
    } else {
        entries.push_back(entry);
    }
}

bool SatelliteList::contains(SVIdentifier satellite) const {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const SatelliteListEntry& held) { return held.satellite == satellite; });
}

std::set<std::int32_t> SatelliteList::getConstellations() const {
    std::set<std::int32_t> codes;
    for (const SatelliteListEntry& entry : entries) {
        if (entry.satellite.getConstellation() != Constellation::None) {
            codes.insert(static_cast<std::int32_t>(entry.satellite.getConstellation()));
        }
    }
    return codes;
}

SatelliteList SatelliteList::getHealthy() const {
    SatelliteList healthy;
    healthy.elevationMask = elevationMask;
    for (const SatelliteListEntry& entry : entries) {
        if (entry.healthy) {
            // Bypasses add and its search: the source already holds each satellite once, so the
            // copy does too.
            healthy.entries.push_back(entry);
        }
    }
    return healthy;
}

}  // namespace Trelmar::GNSSData
