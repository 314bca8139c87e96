#pragma once

#include "gnssdata/AlmanacRecords.h"
#include "gnssdata/KeplerianAlmanac.h"

namespace Trelmar::GNSSData {

// A GPS almanac page. Healthy when the page's SV health is 0; the reference epoch is the toa time the decoder dated.
class GPSAlmanac : public KeplerianAlmanac {
public:
    explicit GPSAlmanac(const GPSAlmanacData& data);
};

}  // namespace Trelmar::GNSSData
