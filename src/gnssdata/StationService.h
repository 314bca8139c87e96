#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "core/GNSSTime.h"
#include "core/GeodeticVector.h"
#include "gnssdata/CorrectionService.h"
#include "gnssdata/ReferenceStation.h"

namespace Trelmar::GNSSData {

// The flag bit that marks a station's current corrections of a constellation: GPS 1, GLONASS 4.
extern const std::map<std::int32_t, std::uint8_t> stationFlagByConstellation;

// A station-based correction service (service 2 or 3 of a correction link): the constellations it is
// configured for, those enabled now with the time of their latest station correction, a time-out per
// constellation (ms) and the table of reference stations by id. A plain value without a lock.
class StationService : public CorrectionService {
public:
    using StationList = std::vector<std::reference_wrapper<const ReferenceStation>>;

    // Stations farther from the vessel than this (metres) are out of range.
    static constexpr double stationRange = 1500000.0;

    // Time-outs 0 for every configured code; with enableAll every configured code is enabled, its time
    // not yet valid.
    StationService(std::int32_t order, const std::set<std::int32_t>& configured, bool enableAll);

    std::size_t getNumberOfEnabledConstellations() const { return enabledConstellations.size(); }

    bool isConstellationEnabled(std::int32_t code) const { return enabledConstellations.contains(code); }
    // The code must be configured: any other is a programming error that ends the program. Enabling starts
    // with no correction time; disabling forgets it.
    void setConstellationEnabled(std::int32_t code, bool enabled);
    void clearEnabledConstellations() { enabledConstellations.clear(); }

    // std::out_of_range "invalid map<K, T> key" for a code without a time-out.
    double getServiceTimeout(std::int32_t code) const;
    // The code must be configured, as for setConstellationEnabled.
    void setServiceTimeout(std::int32_t code, double milliseconds);
    // -1 when the code is disabled or has no correction yet; negative when the latest lies after now.
    double getServiceAge(std::int32_t code, const Halvorn::Core::GPSTime& now) const;
    // True when at least one constellation has corrections and all that have them are older than their
    // time-outs.
    bool isTimedOut(const Halvorn::Core::GPSTime& now) const;

    // A correction of the constellation from the station: ignored while the code is disabled or the time
    // is invalid; otherwise the service time moves forward and the station (created when new) takes the
    // time and its current-corrections flag.
    void updateStationTime(std::int32_t stationId, std::int32_t code, const Halvorn::Core::GPSTime& time);
    // The station's position (created when new), flagged as received for the constellation.
    void updateStationPosition(std::int32_t stationId, std::int32_t code, const Halvorn::Core::GeodeticVector& ecef);

    // The station with that id, inserted first (position zero and invalid, flags 0) when absent.
    ReferenceStation& getOrCreateStation(std::int32_t id);
    std::size_t getNumberOfStations() const { return stations.size(); }

    // Reads the station list file. A missing or unreadable file loads nothing; lines that break a rule of
    // the format (or whose id or coordinates cannot be read) are skipped. Stations already held keep their
    // flags and correction times; a listed id takes the line's name and position, a later line winning.
    void loadStations(const std::filesystem::path& path);

    // Marks each station in range when its raw ECEF coordinates lie strictly closer than stationRange to
    // the vessel's, whatever the valid flags say.
    void setStationsInRange(const Halvorn::Core::GeodeticVector& vesselECEF);
    // The stations in range, in id order.
    StationList getStationsInRange() const;
    // Clears the current-corrections flag of every station whose correction of a configured constellation
    // is older than the service time-out. The correction time itself stays.
    void updateStationValidity(const Halvorn::Core::GPSTime& now);

private:
    std::map<std::int32_t, double> timeouts;
    std::map<std::int32_t, Halvorn::Core::GPSTime> enabledConstellations;
    std::map<std::int32_t, ReferenceStation> stations;
};

}  // namespace Trelmar::GNSSData
