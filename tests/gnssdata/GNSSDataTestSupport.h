#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/GNSSTime.h"
#include "gnssdata/AlmanacRecords.h"
#include "gnssdata/SVIdentifier.h"

namespace Trelmar::GNSSData::Testing {

inline Halvorn::Constellations::SVIdentifier gps(std::uint32_t prn) {
    return Halvorn::Constellations::SVIdentifier{prn, Halvorn::Constellations::Constellation::GPS};
}

// The call must fail as a keyed lookup of a missing key does.
template <class Call>
void expectMissingKey(const Call& call) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "invalid map<K, T> key");
    }
}

// 24 healthy GPS almanacs in six planes of four, all of the epoch given: enough for an outage prediction.
inline std::vector<GPSAlmanacData> gpsConstellation(const Halvorn::Core::GPSTime& epoch) {
    constexpr double degree = 3.141592653589793 / 180.0;
    std::vector<GPSAlmanacData> records;
    for (std::uint32_t plane = 0; plane < 6; ++plane) {
        for (std::uint32_t k = 0; k < 4; ++k) {
            GPSAlmanacData d;
            d.receivedTime = epoch;
            d.toaTime = epoch;
            d.satellite = gps(plane * 4 + k + 1);
            d.eccentricity = 0.005;
            d.deltaInclination = 1.0 * degree;
            d.sqrtA = 5153.6;
            d.longitudeOfAscendingNode = plane * 60.0 * degree;
            d.meanAnomaly = (90.0 * k + 15.0 * plane) * degree;
            records.push_back(d);
        }
    }
    return records;
}

}  // namespace Trelmar::GNSSData::Testing
