/*
 * Builds the JSON picture of the L-band correction link from one LBandInformation record.
 * buildLBandSection calls a helper for each member, and each helper reads the record without
 * changing it. The helpers that report services walk them through forEachService, which takes one
 * callback for PPP services and one for station services, since the two carry different time-outs
 * and ages. A service's getOrder value is written as "Order" in the service list and as "SerID" in
 * the update and health lists, which ties the three together. Ages, satellite masks and station
 * checks share the caller's `now`.
 */
#include "encoders/LBandStatusMember.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "encoders/StatusValues.h"
#include "encoders/VMSMessages.h"
#include "gnssdata/SVIdentifier.h"
#include "receivers/settings/ReceiverUtilities.h"

namespace Halvorn::Encoders {

using String::JSON;
using Trelmar::Configuration::constellationName;
using Trelmar::GNSSData::BeamAssignment;
using Trelmar::GNSSData::PPPService;
using Trelmar::GNSSData::ReferenceStation;
using Trelmar::GNSSData::StationService;

namespace {

using StatusValues::age;
using StatusValues::forEachService;

// Looked up with a channel's id, so the position of a text in this table carries meaning and the
// entries must not be reordered.
constexpr std::array<std::string_view, 3> cardTexts{"Unit", "Primary", "Secondary"};

// A time-out of zero switches the constellation off in the card's settings; NaN does not.
bool hasTimeout(double milliseconds) { return !(milliseconds == 0.0); }

// Clock, orbit and service time-outs of this section pass through here, which keeps their number
// format the same.
JSON milliseconds(double value) { return StatusValues::fixed(value, 1); }

// Lists each service with its settings rather than its ages. A constellation is "Enabled" only
// when the service enables it and the link status is non-zero, so with status 0 the entries stay
// listed but all read false.
JSON serviceInfo(const LBandInformation& lband) {
    const bool tracking = lband.getStatus() != 0;
    JSON::Array services;
    // Both callbacks below end here, which keeps the PPP and station entries the same in shape.
    // "Active" compares the service's id with the link's active one; the order number plays no
    // part in it.
    auto addService = [&](const Trelmar::GNSSData::CorrectionService& service, std::int32_t id, std::string name,
                          JSON::Array constellations) {
        services.push_back(StatusValues::object("Order", service.getOrder(), "Name", std::move(name), "Active",
                                                id == lband.getActiveService(), "Cons", std::move(constellations)));
    };
    forEachService(
        lband,
        [&](std::int32_t id, const PPPService& service) {
            JSON::Array constellations;
            for (const std::int32_t code : service) {
                // The orbit time-out alone decides for a PPP service: orbit 0 drops the
                // constellation even if its clock time-out is set, while clock 0 with a non-zero
                // orbit time-out keeps it.
                if (!hasTimeout(service.getOrbitTimeout(code))) continue;
                constellations.emplace_back(JSON::Object{
                    {"Name", JSON(constellationName(code))},
                    {"Enabled", JSON(tracking && service.isConstellationEnabled(code))},
                    {"TimeoutClock", milliseconds(service.getClockTimeout(code))},
                    {"TimeoutOrbit", milliseconds(service.getOrbitTimeout(code))},
                });
            }
            std::string name(serviceTierName(id));
            // The suffix belongs to PPP services alone; the station callback below uses the bare
            // tier name.
            if (service.isPro() != 0) name += " PRO";
            addService(service, id, std::move(name), std::move(constellations));
        },
        [&](std::int32_t id, const StationService& service) {
            JSON::Array constellations;
            for (const std::int32_t code : service) {
                // A station service has a single time-out per constellation, so that one decides
                // here.
                if (!hasTimeout(service.getServiceTimeout(code))) continue;
                constellations.emplace_back(JSON::Object{
                    {"Name", JSON(constellationName(code))},
                    {"Enabled", JSON(tracking && service.isConstellationEnabled(code))},
                    {"TimeoutService", milliseconds(service.getServiceTimeout(code))},
                });
            }
            addService(service, id, std::string(serviceTierName(id)), std::move(constellations));
        });
    return JSON(std::move(services));
}

// Reports how old the corrections are at `now`. There is no time-out filter here, so a
// constellation that serviceInfo leaves out because of a zero time-out still gets its ages in this
// list.
JSON serviceUpdate(const LBandInformation& lband, const Core::GPSTime& now) {
    JSON::Array services;
    forEachService(
        lband,
        [&](std::int32_t, const PPPService& service) {
            JSON::Array constellations;
            for (const std::int32_t code : service) {
                constellations.emplace_back(JSON::Object{{"Name", JSON(constellationName(code))},
                                                         {"AgeClock", age(service.getClockAge(code, now))},
                                                         {"AgeOrbit", age(service.getOrbitAge(code, now))}});
            }
            services.push_back(StatusValues::object("SerID", service.getOrder(), "Cons", std::move(constellations)));
        },
        [&](std::int32_t, const StationService& service) {
            JSON::Array constellations;
            for (const std::int32_t code : service) {
                constellations.emplace_back(JSON::Object{{"Name", JSON(constellationName(code))},
                                                         {"AgeService", age(service.getServiceAge(code, now))}});
            }
            services.push_back(StatusValues::object("SerID", service.getOrder(), "Cons", std::move(constellations)));
        });
    return JSON(std::move(services));
}

// Gives one entry per beam assignment of the link. "Enabled" and "Locked" come from the link as a
// whole and are therefore equal in all entries; mode, beams, best beam and card belong to the
// channel.
JSON channelStatus(const LBandInformation& lband) {
    const bool tracking = lband.getStatus() != 0;
    const bool locked = lband.getStatusFlags() != 0;
    JSON::Array channels;
    channels.reserve(lband.getBeams().size());
    for (const BeamAssignment& channel : lband.getBeams()) {
        JSON::Array beams;
        beams.reserve(channel.entries.size());
        // Points into channel.entries, not into the JSON list being built, so it stays valid when
        // `beams` is moved away below. It remains null for a channel without beams, and "Best" is
        // then null. With values 41, 44 and 44 the second beam is named.
        const BeamAssignment::Entry* best = nullptr;
        for (const BeamAssignment::Entry& beam : channel.entries) {
            beams.emplace_back(
                JSON::Object{{"Name", JSON(beam.name)}, {"Decoding", JSON(beam.flag)}, {"SNR", JSON(beam.value)}});
            // Strictly higher only: of equal beams the first is named.
            if (best == nullptr || beam.value > best->value) best = &beam;
        }
        channels.push_back(StatusValues::object("Enabled", tracking, "Locked", locked, "Mode", channel.mode, "Beams",
                                                std::move(beams), "Best", best != nullptr ? JSON(best->name) : JSON(),
                                                "Card", StatusValues::tableText(cardTexts, channel.id, "")));
    }
    return JSON(std::move(channels));
}

// The list holds handles rather than the satellites themselves, hence the get() before each field.
// Angles go through the degrees helper with 2 as its digits argument.
JSON visibleSatellites(const LBandInformation& lband) {
    JSON::Array satellites;
    for (const auto& satellite : lband.getVisibleBeams()) {
        satellites.emplace_back(JSON::Object{{"Name", JSON(satellite.get().name)},
                                             {"Az", StatusValues::degrees(satellite.get().azimuth, 2)},
                                             {"El", StatusValues::degrees(satellite.get().elevation, 2)}});
    }
    return JSON(std::move(satellites));
}

// A station serves when, for the first constellation in code order that qualifies, it holds a correction no
// older than the service's time-out.
bool isServing(const StationService& service, const ReferenceStation& station, const Core::GPSTime& now) {
    for (const std::int32_t code : service) {
        // hasCorrection is asked first and guards the age lookup, so the age is read only for a
        // constellation the station has a correction for. An age equal to the time-out still
        // counts. The two are compared directly and must therefore be in the same unit.
        if (station.hasCorrection(code) && station.getCorrectionAge(code, now) <= service.getServiceTimeout(code)) {
            return true;
        }
    }
    return false;
}

// Starts from the stations in range and keeps those that isServing accepts. When none qualifies
// the entry is still returned, with its "SerID" and an empty "Stations" list.
JSON stationHealth(const StationService& service, const Core::GPSTime& now) {
    JSON::Array stations;
    for (const ReferenceStation& station : service.getStationsInRange()) {
        if (!isServing(service, station, now)) continue;
        // A station without a name is shown by its number, so id 105 gives the text "105" and the
        // name is not left empty.
        const std::string name =
            station.getName().empty() ? std::to_string(station.getId()) : std::string(station.getName());
        stations.emplace_back(JSON::Object{{"Station", JSON(station.getId())},
                                           {"Name", JSON(name)},
                                           {"Flags", JSON(static_cast<int>(station.getFlags()))}});
    }
    return StatusValues::object("SerID", service.getOrder(), "Stations", std::move(stations));
}

// The two halves of a 64-bit satellite mask, each as a signed 32-bit integer.
JSON lowHalf(std::uint64_t mask) { return JSON(static_cast<std::int32_t>(static_cast<std::uint32_t>(mask))); }
// The shift comes before the narrowing, otherwise the upper bits would be lost. The signed result
// keeps the bit pattern: a mask with only bit 63 set gives 0 for the low half and -2147483648 for
// the high half, and a mask with all bits set gives -1 for both.
JSON highHalf(std::uint64_t mask) { return JSON(static_cast<std::int32_t>(static_cast<std::uint32_t>(mask >> 32))); }

// Disabled constellations are skipped here, whereas serviceInfo lists them with "Enabled" false.
// The orbit and clock masks are fetched for the same `now` and each is split in two 32-bit
// numbers.
JSON pppHealth(const PPPService& service, const Core::GPSTime& now) {
    JSON::Array constellations;
    for (const std::int32_t code : service) {
        if (!service.isConstellationEnabled(code)) continue;
        // The service's codes are used directly as Constellation values, so the two numberings
        // have to stay equal.
        const auto constellation = static_cast<Constellations::Constellation>(code);
        const std::uint64_t orbit = service.getOrbitSatelliteMask(code, now);
        const std::uint64_t clock = service.getClockSatelliteMask(code, now);
        constellations.emplace_back(JSON::Object{
            {"Name", JSON(constellationName(code))},
            {"Count", JSON(Constellations::SVIdentifier::getNumberOfSatellites(constellation))},
            {"Offset", JSON(Constellations::SVIdentifier::first(constellation).getPRN())},
            {"Orbit", lowHalf(orbit)},
            {"Orbit2", highHalf(orbit)},
            {"Clock", lowHalf(clock)},
            {"Clock2", highHalf(clock)},
        });
    }
    return StatusValues::object("SerID", service.getOrder(), "Cons", std::move(constellations));
}

// Services without constellations or stations are left out, though the other two service lists
// keep them. The lists can differ in length, so entries have to be matched by "SerID" and not by
// position.
JSON serviceHealth(const LBandInformation& lband, const Core::GPSTime& now) {
    JSON::Array services;
    forEachService(
        lband,
        [&](std::int32_t, const PPPService& service) {
            if (service.getNumberOfConstellations() != 0) services.push_back(pppHealth(service, now));
        },
        [&](std::int32_t, const StationService& service) {
            if (service.getNumberOfStations() != 0) services.push_back(stationHealth(service, now));
        });
    return JSON(std::move(services));
}

}  // namespace

// C++ does not fix the order in which these arguments are evaluated, so no helper may rely on
// another having run before it.
JSON buildLBandSection(const LBandInformation& lband, const Core::GPSTime& now) {
    return StatusValues::object("ServiceInfo", serviceInfo(lband), "ServiceUpdate", serviceUpdate(lband, now), "Status",
                                channelStatus(lband), "Satellites", visibleSatellites(lband), "Health",
                                serviceHealth(lband, now));
}

}  // namespace Halvorn::Encoders
