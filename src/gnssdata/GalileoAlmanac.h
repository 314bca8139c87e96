#pragma once

#include "gnssdata/AlmanacRecords.h"
#include "gnssdata/KeplerianAlmanac.h"

namespace Trelmar::GNSSData {

// A Galileo almanac. Healthy when a received F/NAV gives E5a health 0 or a received I/NAV gives E1-B and E5b health 0;
// the reference epoch is the Galileo week moved onto GPS weeks (+1024).
class GalileoAlmanac : public KeplerianAlmanac {
public:
    explicit GalileoAlmanac(const GalileoAlmanacData& data);
};

}  // namespace Trelmar::GNSSData
