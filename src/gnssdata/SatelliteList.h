#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "gnssdata/SatelliteListEntry.h"

namespace Trelmar::GNSSData {

// Satellites with their look angles and health, at most one entry per satellite, in the order they were
// first added, plus the elevation cut-off (radians) that applied when the list was made.
class SatelliteList {
public:
    using const_iterator = std::vector<SatelliteListEntry>::const_iterator;

    // Replaces the entry of the same satellite where it stands, else appends.
    void add(const SatelliteListEntry& entry);
    bool contains(Halvorn::Constellations::SVIdentifier satellite) const;
    std::size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }
    void reserve(std::size_t count) { entries.reserve(count); }

    double getElevationMask() const { return elevationMask; }
    void setElevationMask(double mask) { elevationMask = mask; }

    // The constellation codes of the entries, leaving out code 0.
    std::set<std::int32_t> getConstellations() const;
    // The healthy entries in order, with the same elevation mask.
    SatelliteList getHealthy() const;

    const std::vector<SatelliteListEntry>& getEntries() const { return entries; }
    const_iterator begin() const { return entries.begin(); }
    const_iterator end() const { return entries.end(); }

    friend bool operator==(const SatelliteList&, const SatelliteList&) = default;

private:
    std::vector<SatelliteListEntry> entries;
    double elevationMask = 0.0;
};

}  // namespace Trelmar::GNSSData
