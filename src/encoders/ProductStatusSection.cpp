/*
 * Turns the positioning solutions of the engine into the JSON product section. productInputsOf
 * gathers what is needed from the engine status, and buildProductSection passes the pieces on to
 * one builder per member. The position comes from the current solution record, while the solution
 * list and the statistics both run over the full vector and share its order. Angles are held in
 * radians and speeds in m/s until they are written as degrees and knots. Values that are not known
 * become null or are left out, depending on the member.
 */
#include "encoders/ProductStatusSection.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>

#include "coordinates/Geodetic.h"
#include "encoders/StatusValues.h"
#include "receivers/settings/ReceiverUtilities.h"

namespace Halvorn::Encoders {

using String::JSON;
using Trelmar::Configuration::constellationName;
using Trelmar::GNSSData::SolutionInformation;

namespace {

using StatusValues::degrees;
using StatusValues::fixed;
using StatusValues::toDegrees;
using StatusValues::toKnots;

// Horizontal and vertical deviations are reported at 95 %.
constexpr double sigmaTo95 = 1.96;
// Scale arguments for the getters: this one goes to getHorizontalSD, the next to the two ellipse
// axes. They differ and must not be swapped. The vertical deviation is multiplied by sigmaTo95 in
// this file instead.
constexpr int scale95 = 1;
constexpr int ellipseScale95 = 2;
constexpr Trelmar::GNSSData::SolutionType rtkType = 0;
// Written as a constant for each RTK entry; it is not read from the solution.
constexpr double rtkTimeoutSeconds = 60.0;
// Compared for exact equality with the tide status, so any other text, even one differing in case,
// is reported as "Settling".
constexpr const char* tideCompleteStatus = "Complete";

JSON optionalDegrees(const std::optional<double>& radians) { return radians ? degrees(*radians, 1) : JSON(); }

// Both conditions are needed: a type 3 or 4 solution that is not good gets no station members.
bool hasStationCounts(const SolutionInformation& solution) {
    const auto type = solution.getSolutionType();
    return solution.isGood() && (type == 3 || type == 4);
}

// The zero default matters, because use[code] creates a record on first access and its count is
// then incremented or reported as it is.
struct ConstellationUse {
    JSON::Array prns;
    std::int64_t unused = 0;
};

// Per constellation code, the PRNs of the tracked satellites the solution used and the count of those it did
// not use. The service's constellations are always listed; another constellation only when a satellite of it
// was used.
JSON satellitesUsed(const SolutionInformation& solution) {
    // An ordered map, so the constellations come out by ascending code whatever the order of the
    // tracked satellites.
    std::map<std::int32_t, ConstellationUse> use;
    // Creates an empty record per constellation of the solution, so one without tracked satellites
    // is still listed, with 0 used and 0 unused.
    for (const std::int32_t code : solution.getSolutionConstellations()) use[code];
    const auto& used = solution.getUsedSatellites();
    for (const auto& entry : solution.getTrackedSatellites()) {
        const auto code = static_cast<std::int32_t>(entry.satellite.getConstellation());
        if (used.contains(entry.satellite)) {
            use[code].prns.emplace_back(entry.satellite.getPRN());
        } else if (auto found = use.find(code); found != use.end()) {
            ++found->second.unused;
        }
    }
    JSON::Array list;
    list.reserve(use.size());
    for (auto& [code, constellation] : use) {
        // Read before the PRN list is moved out, as a moved-from list has no dependable size.
        const std::size_t count = constellation.prns.size();
        list.push_back(StatusValues::object("Name", constellationName(code), "Used", count, "IDs",
                                            std::move(constellation.prns), "Unused", constellation.unused));
    }
    return JSON(std::move(list));
}

// North, east and up offsets are written as "dLat", "dLong" and "dAlt" without conversion, so the
// first two are not angles in degrees made here. Without deltas the list is empty, not null.
JSON deltas(const SolutionInformation& solution) {
    JSON::Array list;
    for (const auto& [id, delta] : solution.getDeltas()) {
        list.emplace_back(JSON::Object{
            {"SlnID", JSON(id)}, {"dLat", JSON(delta.north)}, {"dLong", JSON(delta.east)}, {"dAlt", JSON(delta.up)}});
    }
    return JSON(std::move(list));
}

// Until a DOP has been computed the records hold -1: then none of the three is meaningful.
void addDOPs(JSON::Object& stats, const SolutionInformation& solution) {
    const double hdop = solution.getHDOP();
    const double pdop = solution.getPDOP();
    const double vdop = solution.getVDOP();
    // One value at or below zero blanks all three: HDOP 0.8 and VDOP 1.1 with PDOP -1 give three
    // nulls. The keys are written either way.
    const bool unknown = hdop <= 0.0 || pdop <= 0.0 || vdop <= 0.0;
    stats.emplace_back("HDOP", unknown ? JSON() : fixed(hdop, 2));
    stats.emplace_back("PDOP", unknown ? JSON() : fixed(pdop, 2));
    stats.emplace_back("VDOP", unknown ? JSON() : fixed(vdop, 2));
}

}  // namespace

// The result holds references to the solutions, the current record, the secondary, INS and tide
// data, so `status` and `current` must outlive it. The fields are filled by position: the three
// headings share a type, as do speed and course, so a swapped pair would compile without an error.
ProductInputs productInputsOf(const EngineStatus& status, const SolutionInformation& current) {
    // Ties each value to its flag, so a number left in the status while its flag is false cannot
    // reach the builders.
    auto ifValid = [](bool valid, double value) { return valid ? std::optional<double>(value) : std::nullopt; };
    return ProductInputs{status.solutions,
                         current,
                         status.secondarySolution,
                         ifValid(status.receiverHeadingValid, status.receiverHeading),
                         ifValid(status.headingSDValid, status.headingSD),
                         ifValid(status.externalHeadingValid, status.externalHeading),
                         status.insRecord,
                         status.speedOverGround,
                         status.courseOverGround,
                         status.tideInformation};
}

// The tide information affects "Solutions" only; "Stats" has no entry for it. The two lists are
// matched by the solution id, called "Order" in the first and "SlnID" in the second.
JSON buildProductSection(const ProductInputs& inputs) {
    return StatusValues::object("Position", buildPositionMember(inputs), "Solutions",
                                buildSolutionsMember(inputs.solutions, inputs.tideInformation), "Stats",
                                buildStatsMember(inputs.solutions), "Secondary",
                                buildSecondaryMember(inputs.secondary));
}

JSON buildPositionMember(const ProductInputs& inputs) {
    const SolutionInformation& current = inputs.current;
    if (current.isBad()) return JSON();
    const auto& position = current.getPosition();
    // Latitude and longitude are converted from radians without rounding here. The vertical
    // deviation is scaled to 95 %, so 0.01 becomes 0.0196.
    JSON::Object member{{"SlnID", JSON(current.getSolutionId())},
                        {"Lat", JSON(toDegrees(position.getFirst()))},
                        {"Lon", JSON(toDegrees(position.getSecond()))},
                        {"Alt", fixed(position.getThird(), 4)},
                        {"VerticalSD", fixed(current.getVerticalSD() * sigmaTo95, 7)}};

    // Surge and sway need a heading: the receiver's, else the external one, else (for an INS-aided solution)
    // the INS heading.
    std::optional<double> motionHeading = inputs.receiverHeading ? inputs.receiverHeading : inputs.externalHeading;
    // Taken before the INS fallback on the next line, so it tells whether the heading came from
    // the receiver or the external source. An INS heading serves for surge and sway but is not
    // reported as "HDG".
    const bool headingKnown = motionHeading.has_value();
    if (!headingKnown && inputs.insRecord && current.isINS()) motionHeading = inputs.insRecord->heading;
    // Without any heading the course and speed are written as null too, although the inputs hold
    // numbers for them. The position members above stay.
    if (!motionHeading) {
        for (const char* key : {"HDG", "HDGSD", "Surge", "Sway", "COG", "SOG", "ExternalHDG"}) {
            member.emplace_back(key, JSON());
        }
        return JSON(std::move(member));
    }
    // Splits the speed over ground along and across the heading; both results are still in m/s and
    // are converted to knots below.
    const auto motion = Coordinates::toSurgeSway(inputs.courseOverGround, inputs.speedOverGround, *motionHeading);
    // With only an external heading this is null while surge and sway carry numbers, since the
    // receiver's own heading is absent.
    member.emplace_back("HDG", headingKnown ? optionalDegrees(inputs.receiverHeading) : JSON());
    member.emplace_back("HDGSD", headingKnown ? optionalDegrees(inputs.headingSD) : JSON());
    member.emplace_back("Surge", fixed(toKnots(motion.surge), 1));
    member.emplace_back("Sway", fixed(toKnots(motion.sway), 1));
    member.emplace_back("COG", degrees(inputs.courseOverGround, 1));
    member.emplace_back("SOG", fixed(toKnots(inputs.speedOverGround), 1));
    // The key is missing altogether when the INS heading was used, and null when only the
    // receiver's heading is known, so a reader has to accept both.
    if (headingKnown) member.emplace_back("ExternalHDG", optionalDegrees(inputs.externalHeading));
    return JSON(std::move(member));
}

JSON buildSolutionsMember(const std::vector<SolutionInformation>& solutions,
                          const std::optional<TideInformation>& tideInformation) {
    JSON::Array list;
    list.reserve(solutions.size() + 1);
    // Tracks the highest id so the tide entry can be numbered after it: ids 1, 2 and 5 give the
    // tides 6, and an empty list gives 1.
    std::uint32_t largestId = 0;
    for (const SolutionInformation& solution : solutions) {
        largestId = std::max(largestId, static_cast<std::uint32_t>(solution.getSolutionId()));
        list.emplace_back(JSON::Object{{"Order", JSON(solution.getSolutionId())},
                                       {"Name", JSON(solution.getName())},
                                       {"ConstUsed", JSON(solution.getConstellationsUsed())},
                                       {"Status", JSON(solution.getStatusText())}});
    }
    if (tideInformation) {
        const bool settled = tideInformation->getStatus() == tideCompleteStatus;
        // Widened to 64 bits before adding one, so an id of 4294967295 gives 4294967296 and does
        // not wrap to 0.
        list.emplace_back(JSON::Object{{"Order", JSON(std::uint64_t{largestId} + 1)},
                                       {"Name", JSON("Tide")},
                                       {"ConstUsed", JSON(JSON::Array{})},
                                       {"Status", JSON(settled ? "Good" : "Settling")}});
    }
    return JSON(std::move(list));
}

JSON buildStatsMember(const std::vector<SolutionInformation>& solutions) {
    JSON::Array list;
    list.reserve(solutions.size());
    for (const SolutionInformation& solution : solutions) list.push_back(buildSolutionStats(solution));
    return JSON(std::move(list));
}

// The set of keys depends on the solution. A bad one has its id and satellites, and "TimeoutRTK"
// if its type is RTK; the ellipse, tests, latency, deltas and DOPs are absent, not null.
JSON buildSolutionStats(const SolutionInformation& solution) {
    JSON::Object stats;
    // With all conditions met 19 members are added, so the storage is allocated once.
    stats.reserve(20);
    stats.emplace_back("SlnID", JSON(solution.getSolutionId()));
    stats.emplace_back("SatUsed", satellitesUsed(solution));
    if (!solution.isBad()) {
        // The time between the correction and the solution, in seconds; it is written in
        // milliseconds, so 1.25 becomes 1250.
        const double latencySeconds =
            Core::GPSTime::secondsSince(solution.getSolutionTime(), solution.getCorrectionTime());
        stats.emplace_back("SemiMaj", fixed(solution.getSemiMajor(ellipseScale95), 3));
        stats.emplace_back("SemiMin", fixed(solution.getSemiMinor(ellipseScale95), 3));
        stats.emplace_back("Orientation", degrees(solution.getOrientation(), 3));
        stats.emplace_back("Mask", JSON(toDegrees(solution.getElevationMask())));
        stats.emplace_back("FTest", JSON(solution.getFTest()));
        stats.emplace_back("WTest", JSON(solution.getWTest()));
        stats.emplace_back("MDE", JSON(solution.getMDE()));
        stats.emplace_back("2DSD", JSON(solution.getHorizontalSD(scale95)));
        stats.emplace_back("Latency", fixed(latencySeconds * 1000.0, 1));
        stats.emplace_back("Deltas", deltas(solution));
        addDOPs(stats, solution);
    }
    if (hasStationCounts(solution)) {
        // Signed 64-bit counts, so the difference below cannot wrap: 12 stations with 9 used give
        // 3 unused, and a used count above the total would give a negative number.
        const std::int64_t total = solution.getTotalStations();
        const std::int64_t used = solution.getUsedStations();
        for (const auto& [key, count] : {std::pair{"TotalStations", total}, std::pair{"UsedStations", used},
                                         std::pair{"UnusedStations", total - used}}) {
            stats.emplace_back(key, JSON(count));
        }
    }
    // Stands outside the check for a bad solution, so an RTK solution reports its time-out even
    // while it has no usable position.
    if (solution.getSolutionType() == rtkType) stats.emplace_back("TimeoutRTK", JSON(rtkTimeoutSeconds));
    return JSON(std::move(stats));
}

// The stored type is cast to SolutionType for the name lookup, so both must use the same
// numbering. Deviation and HDOP are formatted as stored, without the 95 % scaling or the DOP check
// applied to the main solutions.
JSON buildSecondaryMember(const std::optional<SecondarySolution>& secondary) {
    if (!secondary) return JSON();
    return JSON(JSON::Object{{"Solution", JSON(SolutionInformation::getSolutionTypeName(
                                              static_cast<Trelmar::GNSSData::SolutionType>(secondary->type)))},
                             {"2DSD", fixed(secondary->sd2D, 3)},
                             {"HDOP", fixed(secondary->hdop, 3)},
                             {"SatsUsed", JSON(secondary->satellitesUsed)},
                             {"Status", JSON(secondary->status)},
                             {"ConstUsed", JSON(secondary->constellations)}});
}

}  // namespace Halvorn::Encoders
