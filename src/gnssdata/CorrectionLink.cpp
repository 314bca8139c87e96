/*
 * Builds a link's correction services and routes constellation updates and time-outs to them. The
 * constructor sorts services into two maps by id and records all ids in one list, which answers
 * hasService and iteration. Updates pick the map with the same isPPPService test the constructor
 * used, so an id is looked up where it was stored.
 */
#include "gnssdata/CorrectionLink.h"

#include <algorithm>

#include "core/MapLookup.h"

namespace Trelmar::GNSSData {

using Halvorn::Core::mapAt;

namespace {
constexpr std::int32_t gpsCode = 1;
constexpr std::int32_t glonassCode = 2;
// Time-outs are in milliseconds, like the ages they are compared with: 360000 is 360 s.
constexpr double clockTimeout = 360000.0;
constexpr double shortOrbitTimeout = 360000.0;
constexpr double longOrbitTimeout = 480000.0;
constexpr double stationTimeout = 120000.0;

constexpr std::int32_t firstStationServiceId = 2;
constexpr std::int32_t secondStationServiceId = 3;

// A template, because the shared base CorrectionService does not declare setConstellationEnabled.
template <class Service>
void enableConstellations(Service& service, const std::map<std::int32_t, bool>& constellations) {
    for (const auto& [code, enabled] : constellations) {
        service.setConstellationEnabled(code, enabled);
    }
}

}  // namespace

CorrectionLink::CorrectionLink(const ServiceConstellations& services, bool enableAll) {
    // Counts both kinds of service together, so it equals the id's index in serviceIds: ids 0, 2
    // and 3 get orders 0, 1 and 2.
    std::int32_t order = 0;
    for (const auto& [id, constellations] : services) {
        serviceIds.push_back(id);
        if (isPPPService(id)) {
            pppServices.emplace(id, PPPService(order, constellations, enableAll));
        } else {
            stationServices.emplace(id, StationService(order, constellations, enableAll));
        }
        ++order;
    }
}

bool CorrectionLink::hasService(std::int32_t id) const {
    return std::find(serviceIds.begin(), serviceIds.end(), id) != serviceIds.end();
}

PPPService& CorrectionLink::getPPPService(std::int32_t id) { return mapAt(pppServices, id); }
const PPPService& CorrectionLink::getPPPService(std::int32_t id) const { return mapAt(pppServices, id); }
StationService& CorrectionLink::getStationService(std::int32_t id) { return mapAt(stationServices, id); }
const StationService& CorrectionLink::getStationService(std::int32_t id) const { return mapAt(stationServices, id); }

// An answer of 3 does not prove that the link carries service 3; with neither station service
// present, passing it to getStationService throws.
std::int32_t CorrectionLink::getStationServiceId() const {
    return hasService(firstStationServiceId) ? firstStationServiceId : secondStationServiceId;
}

void CorrectionLink::clearEnabledConstellations() {
    for (auto& [id, service] : pppServices) {
        service.clearEnabledConstellations();
    }
    for (auto& [id, service] : stationServices) {
        service.clearEnabledConstellations();
    }
}

void CorrectionLink::applyServiceUpdates(const ServiceUpdates& updates) {
    // Updates take effect one by one with no rollback: if the link has service 0 but not 1, an
    // update for both changes service 0 and then throws.
    for (const auto& [id, constellations] : updates) {
        if (isPPPService(id)) {
            enableConstellations(getPPPService(id), constellations);
        } else {
            enableConstellations(getStationService(id), constellations);
        }
    }
}

PPPService& CorrectionLink::updateServices(const ServiceUpdates& updates, std::int32_t pro) {
    applyServiceUpdates(updates);
    PPPService& first = getPPPService(0);
    first.setPro(pro);
    return first;
}

void CorrectionLink::setDefaultTimeouts() {
    for (auto& [id, service] : pppServices) {
        for (const std::int32_t code : service) {
            // GPS gets the long orbit time-out on service 0 only: code 1 gives 480000 on service 0
            // and 360000 on service 1, while code 2 gives 480000 on both.
            const bool longOrbit = code == glonassCode || (id == 0 && code == gpsCode);
            service.setClockTimeout(code, clockTimeout);
            service.setOrbitTimeout(code, longOrbit ? longOrbitTimeout : shortOrbitTimeout);
        }
    }
    // Uses find because a link may lack service 2, and getStationService would throw then.
    if (auto station = stationServices.find(firstStationServiceId); station != stationServices.end()) {
        for (const std::int32_t code : station->second) {
            station->second.setServiceTimeout(code, stationTimeout);
        }
    }
}

}  // namespace Trelmar::GNSSData
