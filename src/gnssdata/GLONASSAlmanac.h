#pragma once

#include <cstdint>

#include "core/LeapSecondManager.h"
#include "gnssdata/AlmanacRecords.h"
#include "gnssdata/KeplerianAlmanac.h"

namespace Trelmar::GNSSData {

// A GLONASS almanac, its elements turned into a Keplerian orbit. Healthy when the almanac's C bit is 1. The
// reference epoch is the node passage of the almanac's day in the given four-year interval, moved from
// Moscow time onto GPS time with the leap seconds the table gives for it.
class GLONASSAlmanac : public KeplerianAlmanac {
public:
    // The leap-second lookup throws as LeapSecondManager::getLeapSeconds does (empty table, nothing before
    // the time); a four-year interval outside 1..30 needs no lookup and gives a reference time that is not
    // valid.
    GLONASSAlmanac(const GLONASSAlmanacData& data, std::int32_t fourYearInterval,
                   const Halvorn::Core::LeapSecondManager& leapSeconds);
};

}  // namespace Trelmar::GNSSData
