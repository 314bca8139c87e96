#pragma once

#include <cstdint>
#include <set>

#include "core/GNSSTime.h"
#include "core/GeodeticVector.h"
#include "gnssdata/SatelliteList.h"

namespace Trelmar::GNSSData {

// What the outage prediction needs to know of the almanacs: whether a constellation's almanacs are recent
// enough to predict from, and which satellites they put above the elevation mask at a given time.
class IVisibilitySource {
public:
    virtual ~IVisibilitySource() = default;

    // Constellation codes as in Halvorn::Constellations::Constellation (1 GPS ... 5 QZSS).
    virtual bool isAlmanacCurrent(std::int32_t constellation, const Halvorn::Core::GPSTime& time) const = 0;
    // The satellites of the given constellations strictly above the minimum elevation (radians) at the time, seen
    // from the vessel's Earth-fixed position, with their look angles and health.
    virtual SatelliteList getVisibleSatellites(const Halvorn::Core::GPSTime& time,
                                               const Halvorn::Core::GeodeticVector& position,
                                               const std::set<std::int32_t>& constellations,
                                               double minimumElevation) = 0;
};

}  // namespace Trelmar::GNSSData
