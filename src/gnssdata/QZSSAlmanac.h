#pragma once

#include "gnssdata/AlmanacRecords.h"
#include "gnssdata/KeplerianAlmanac.h"

namespace Trelmar::GNSSData {

// A QZSS almanac. Healthy when the low 8 bits of the health word, bit 0 aside, are 0.
class QZSSAlmanac : public KeplerianAlmanac {
public:
    explicit QZSSAlmanac(const QZSSAlmanacData& data);
};

}  // namespace Trelmar::GNSSData
