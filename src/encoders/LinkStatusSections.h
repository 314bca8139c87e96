#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/GNSSTime.h"
#include "core/JSON.h"
#include "encoders/EngineStatus.h"
#include "gnssdata/LinkInformation.h"
#include "gnssdata/PPPService.h"
#include "gnssdata/StationService.h"

namespace Halvorn::Encoders {

// "3rdParty": one entry per correction link, in list order, with its state at `now` and the services that
// carry constellations or stations. A service the link lists without holding it throws std::out_of_range.
String::JSON buildThirdPartyLinks(const std::vector<Trelmar::GNSSData::LinkInformation>& links,
                                  const Core::GPSTime& now);
// {"Order", "Name", "Cons"}: the enabled constellations with their time-outs and ages at `now`.
String::JSON buildPPPServiceEntry(std::int32_t id, const Trelmar::GNSSData::PPPService& service,
                                  const Core::GPSTime& now);
String::JSON buildStationServiceEntry(std::int32_t id, const Trelmar::GNSSData::StationService& service,
                                      const Core::GPSTime& now);

// "SBAS": {"Tracked", "PRN", "SignalStrength"}; PRN and strength null unless a satellite is tracked.
String::JSON buildSBASSection(const std::optional<SBASCorrection>& sbas);
// "UHF": {"Frequency", "Link", "Signal", "Status"}, or null while the radio is disabled.
String::JSON buildUHFSection(const std::optional<UHFStatus>& uhf);
// "PTP": {"Status", "Source"}.
String::JSON buildPTPSection(std::string_view status, std::string_view source);

}  // namespace Halvorn::Encoders
