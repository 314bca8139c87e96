/*
 * Builds the JSON for third-party correction links and for the SBAS, UHF and PTP states.
 * buildThirdPartyLinks walks the links and lets linkServices pick the services worth listing,
 * which the two public service builders then turn into entries through serviceEntry. Ages and link
 * states are taken at the `now` handed down from the caller. The other three builders stand alone
 * and depend only on their arguments.
 */
#include "encoders/LinkStatusSections.h"

#include "encoders/StatusValues.h"
#include "encoders/VMSMessages.h"
#include "receivers/settings/ReceiverUtilities.h"

namespace Halvorn::Encoders {

using String::JSON;
using Trelmar::Configuration::constellationName;
using Trelmar::GNSSData::LinkInformation;
using Trelmar::GNSSData::PPPService;
using Trelmar::GNSSData::StationService;

namespace {

using StatusValues::age;

// Common shape of the PPP and station entries. The name is the bare tier name for the id, without
// the " PRO" suffix that the L-band section adds.
JSON serviceEntry(const Trelmar::GNSSData::CorrectionService& service, std::int32_t id, JSON::Array constellations) {
    return StatusValues::object("Order", service.getOrder(), "Name", serviceTierName(id), "Cons",
                                std::move(constellations));
}

// A service is dropped when it carries no constellations or stations at all. One whose
// constellations are all disabled passes this test and appears with an empty "Cons" list.
JSON linkServices(const LinkInformation& link, const Core::GPSTime& now) {
    JSON::Array services;
    StatusValues::forEachService(
        link,
        [&](std::int32_t id, const PPPService& service) {
            if (service.getNumberOfConstellations() != 0) services.push_back(buildPPPServiceEntry(id, service, now));
        },
        [&](std::int32_t id, const StationService& service) {
            if (service.getNumberOfStations() != 0) services.push_back(buildStationServiceEntry(id, service, now));
        });
    return JSON(std::move(services));
}

}  // namespace

JSON buildThirdPartyLinks(const std::vector<LinkInformation>& links, const Core::GPSTime& now) {
    JSON::Array list;
    list.reserve(links.size());
    // Numbers the links by their place in the list, so three links get 0, 1 and 2. The increment
    // sits inside an argument list with no fixed evaluation order, so `order` must not be used a
    // second time in that call.
    std::int64_t order = 0;
    for (const LinkInformation& link : links) {
        list.push_back(StatusValues::object("Order", order++, "Name", link.getName(), "Active", link.isActive(now),
                                            "Decoding", link.isDecoding(now), "Services", linkServices(link, now)));
    }
    return JSON(std::move(list));
}

// Disabled constellations are skipped, but a zero time-out does not remove one here. Time-outs are
// written as plain numbers, while the ages go through the shared age helper.
JSON buildPPPServiceEntry(std::int32_t id, const PPPService& service, const Core::GPSTime& now) {
    JSON::Array constellations;
    for (const std::int32_t code : service) {
        if (!service.isConstellationEnabled(code)) continue;
        constellations.emplace_back(JSON::Object{{"Name", JSON(constellationName(code))},
                                                 {"TimeoutOrbit", JSON(service.getOrbitTimeout(code))},
                                                 {"AgeOrbit", age(service.getOrbitAge(code, now))},
                                                 {"TimeoutClock", JSON(service.getClockTimeout(code))},
                                                 {"AgeClock", age(service.getClockAge(code, now))}});
    }
    return serviceEntry(service, id, std::move(constellations));
}

// Same filter as the PPP entry, with one time-out and one age, as a station service does not
// separate orbit from clock.
JSON buildStationServiceEntry(std::int32_t id, const StationService& service, const Core::GPSTime& now) {
    JSON::Array constellations;
    for (const std::int32_t code : service) {
        if (!service.isConstellationEnabled(code)) continue;
        constellations.emplace_back(JSON::Object{{"Name", JSON(constellationName(code))},
                                                 {"TimeoutService", JSON(service.getServiceTimeout(code))},
                                                 {"AgeService", age(service.getServiceAge(code, now))}});
    }
    return serviceEntry(service, id, std::move(constellations));
}

JSON buildSBASSection(const std::optional<SBASCorrection>& sbas) {
    // A strength that is not a number still counts as a signal.
    const bool tracked = sbas && !(sbas->signalStrength == 0.0) && sbas->prn != 0;
    // Tracking needs a record, a strength other than zero and a PRN other than zero; a strength of
    // 38.5 with PRN 0 ends here. Past this point `sbas` is known to hold a value, which the reads
    // below depend on.
    if (!tracked) {
        return JSON(JSON::Object{{"Tracked", JSON(false)}, {"PRN", JSON()}, {"SignalStrength", JSON()}});
    }
    return JSON(JSON::Object{{"Tracked", JSON(true)},
                             {"PRN", JSON(sbas->prn)},
                             {"SignalStrength", StatusValues::fixed(sbas->signalStrength, 1)}});
}

JSON buildUHFSection(const std::optional<UHFStatus>& uhf) {
    // Has to come before the reads below, since dereferencing an empty optional is undefined.
    if (!uhf) return JSON();
    return JSON(JSON::Object{{"Frequency", JSON(uhf->frequency)},
                             {"Link", JSON(uhf->link)},
                             {"Signal", JSON(uhf->signal)},
                             {"Status", JSON(uhf->status)}});
}

JSON buildPTPSection(std::string_view status, std::string_view source) {
    return JSON(JSON::Object{{"Status", JSON(status)}, {"Source", JSON(source)}});
}

}  // namespace Halvorn::Encoders
