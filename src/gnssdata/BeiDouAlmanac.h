#pragma once

#include "gnssdata/AlmanacRecords.h"
#include "gnssdata/KeplerianAlmanac.h"

namespace Trelmar::GNSSData {

// A BeiDou almanac. Healthy when the health word is 0; the reference epoch is BeiDou time moved onto GPS time (+1356
// weeks, +14 s). Geostationary satellites have their inclination given from the equator.
class BeiDouAlmanac : public KeplerianAlmanac {
public:
    explicit BeiDouAlmanac(const BeiDouAlmanacData& data);
};

}  // namespace Trelmar::GNSSData
