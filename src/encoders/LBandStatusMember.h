#pragma once

#include "core/GNSSTime.h"
#include "core/JSON.h"
#include "gnssdata/LBandInformation.h"

namespace Halvorn::Encoders {

// "LBand": {"ServiceInfo", "ServiceUpdate", "Status", "Satellites", "Health"} of the L-band card's correction
// link, ages and satellite masks taken at `now`. Only the link's PPP and station service ids are reported; an id
// the link lists without holding its service throws std::out_of_range "invalid map<K, T> key".
String::JSON buildLBandSection(const LBandInformation& lband, const Core::GPSTime& now);

}  // namespace Halvorn::Encoders
