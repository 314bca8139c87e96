#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "gnssdata/PPPService.h"
#include "gnssdata/StationService.h"

namespace Trelmar::GNSSData {

// One path by which corrections reach the receiver, with the services it carries: precise-point-positioning
// services 0 and 1 and station-based services 2 and 3, each at its position ("order") in ascending id order.
class CorrectionLink {
public:
    // Service id -> the constellation codes it is configured for.
    using ServiceConstellations = std::map<std::int32_t, std::set<std::int32_t>>;
    // Service id -> (constellation code -> enabled).
    using ServiceUpdates = std::map<std::int32_t, std::map<std::int32_t, bool>>;
    using const_iterator = std::vector<std::int32_t>::const_iterator;

    // Ids 0 and 1 become PPP services, every other id a station service.
    CorrectionLink(const ServiceConstellations& services, bool enableAll);

    bool hasService(std::int32_t id) const;
    // std::out_of_range "invalid map<K, T> key" for an id the link lacks.
    PPPService& getPPPService(std::int32_t id);
    const PPPService& getPPPService(std::int32_t id) const;
    StationService& getStationService(std::int32_t id);
    const StationService& getStationService(std::int32_t id) const;
    // 2 when the link carries service 2, otherwise 3.
    std::int32_t getStationServiceId() const;
    std::size_t getNumberOfServices() const { return serviceIds.size(); }
    const_iterator begin() const { return serviceIds.begin(); }
    const_iterator end() const { return serviceIds.end(); }

    static bool isPPPService(std::int32_t id) { return static_cast<std::uint32_t>(id) < 2; }
    static bool isStationService(std::int32_t id) { return id == 2 || id == 3; }

    // Empties the enabled constellations of every service.
    void clearEnabledConstellations();
    // Enables and disables constellations per service, ids and codes in ascending order. A service the link
    // lacks throws as getPPPService does; an unconfigured code of a station service ends the program.
    void applyServiceUpdates(const ServiceUpdates& updates);
    // applyServiceUpdates, then sets the PRO flag of PPP service 0 (which must exist) and returns it.
    PPPService& updateServices(const ServiceUpdates& updates, std::int32_t pro);

    // The time-outs a new link starts with, for the services it carries: PPP service 0 clock 360 s and orbit
    // 480 s for GPS and GLONASS, 360 s for the others; PPP service 1 the same, but an orbit of 480 s for
    // GLONASS only; station service 2 120 s for every constellation.
    void setDefaultTimeouts();

private:
    std::vector<std::int32_t> serviceIds;
    std::map<std::int32_t, StationService> stationServices;
    std::map<std::int32_t, PPPService> pppServices;
};

}  // namespace Trelmar::GNSSData
