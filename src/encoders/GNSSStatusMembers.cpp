/*
 * Renders the GNSS record and the predicted poor-geometry windows as JSON. The GNSS section walks
 * the constellations once, giving each a summary with satellite counts and a detail with its
 * satellites and signals, and then adds the receiver-wide status. Nothing is stored here, but the
 * prediction section updates a reference time owned by its caller, so its output can depend on
 * earlier calls.
 */
#include "encoders/GNSSStatusMembers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "encoders/StatusValues.h"
#include "gnssdata/SatelliteInformation.h"

namespace Halvorn::Encoders {

using String::JSON;
using Trelmar::GNSSData::ConstellationInformation;
using Trelmar::GNSSData::SatelliteInformation;
using Trelmar::GNSSData::SignalValues;

namespace {

constexpr std::int64_t ticksPerSecond = 10'000'000;
// Hours, minutes and seconds only.
constexpr int timeOfDayStyle = 2;

// A state without a case of its own, stateNoPosition among them, reads "Unknown".
std::string_view satelliteStateText(int state) {
    switch (state) {
        case SatelliteInformation::stateTracked:
            return "Tracked";
        case SatelliteInformation::stateMissing:
            return "Missing";
        case SatelliteInformation::stateUnhealthy:
            return "Unhealthy";
        default:
            return "Unknown";
    }
}

// Has three outcomes: null without a trend, true when rising, and false for any other value.
JSON risingValue(std::int32_t rising) {
    if (rising == SatelliteInformation::noTrend) return JSON();
    return JSON(rising == SatelliteInformation::trendRising);
}

// [{"Type": signal, <valueKey>: value with 2 decimals}, ...] in signal name order.
JSON signalValueList(const SignalValues& values, const char* valueKey) {
    JSON::Array list;
    list.reserve(values.size());
    for (const auto& [signal, value] : values) {
        list.emplace_back(JSON::Object{{"Type", JSON(signal)}, {valueKey, StatusValues::fixed(value, 2)}});
    }
    return JSON(std::move(list));
}

// The satellites are counted and walked in place: the record's state selections copy every satellite with its
// signal tables, which would cost more than the rest of the message.
std::int64_t countInState(const ConstellationInformation& constellation, int state) {
    return std::count_if(constellation.getSatellites().begin(), constellation.getSatellites().end(),
                         [state](const auto& held) { return held.second.getState() == state; });
}

JSON constellationSummary(const ConstellationInformation& constellation) {
    // The three counts need not add up to the number of satellites held, because satellites in any
    // other state are in none of them.
    return JSON(JSON::Object{
        {"Name", JSON(constellation.getName())},
        {"ValidPos", JSON(constellation.hasValidPosition())},
        {"NumFreq", JSON(constellation.getNumberOfFrequencies())},
        {"Tracked", JSON(countInState(constellation, SatelliteInformation::stateTracked))},
        {"Missing", JSON(countInState(constellation, SatelliteInformation::stateMissing))},
        {"Unhealthy", JSON(countInState(constellation, SatelliteInformation::stateUnhealthy))},
    });
}

JSON constellationDetail(const ConstellationInformation& constellation) {
    // Decided once per constellation: without a valid position none of its satellites gets "Azi",
    // "Ele" or "Rise".
    const bool withLookAngles = constellation.hasValidPosition();
    JSON::Array satellites;
    // An upper bound, as satellites skipped below are counted too.
    satellites.reserve(constellation.getSatellites().size());
    // Satellites without a position are never listed.
    for (const auto& [prn, satellite] : constellation.getSatellites()) {
        if (satellite.getState() == SatelliteInformation::stateNoPosition) continue;
        satellites.push_back(buildSatelliteEntry(prn, satellite, withLookAngles));
    }
    JSON::Array signals;
    for (const auto& [name, tracked] : constellation.getSignals()) {
        signals.emplace_back(JSON::Object{{"Name", JSON(name)}, {"Enabled", JSON(tracked)}});
    }
    return StatusValues::object("Name", constellation.getName(), "Sats", std::move(satellites), "Freq",
                                std::move(signals));
}

// The default mask of 0.12217304763960307 rad is reported as 7. Rounding comes before the cast
// because a conversion landing just under 7 would otherwise be cut to 6.
JSON receiverStatus(const GNSSInformation& gnss) {
    // Whole degrees, halves away from zero.
    const auto mask = static_cast<std::int64_t>(std::round(StatusValues::toDegrees(gnss.getElevationMask())));
    // Stays null until a status text has arrived. The text is tested and not the value, since 0.0
    // is also the value's default.
    JSON scintillation;
    if (!gnss.getScintillationStatus().empty()) {
        scintillation = JSON(
            JSON::Object{{"Z4", JSON(gnss.getScintillationValue())}, {"Status", JSON(gnss.getScintillationStatus())}});
    }
    return JSON(JSON::Object{{"ElevationMask", JSON(mask)}, {"Scintillation", std::move(scintillation)}});
}

// Whole seconds from `from` to `to`, truncated towards zero.
std::int64_t secondsBetween(const Core::DateTime& from, const Core::DateTime& to) {
    // Ticks are subtracted before dividing, so only the final result loses its fraction:
    // 25'000'000 ticks give 2 and -25'000'000 give -2.
    return (to.toTicks() - from.toTicks()) / ticksPerSecond;
}

}  // namespace

JSON buildSatelliteEntry(std::uint32_t prn, const SatelliteInformation& satellite, bool withLookAngles) {
    JSON::Object entry;
    // Seven is the full entry: number, status, three look-angle members and two signal lists.
    entry.reserve(7);
    entry.emplace_back("PRN", JSON(prn));
    entry.emplace_back("Status", JSON(satelliteStateText(satellite.getState())));
    if (withLookAngles) {
        const auto& angles = satellite.getLookAngles();
        entry.emplace_back("Azi", StatusValues::degrees(angles.azimuth, 2));
        entry.emplace_back("Ele", StatusValues::degrees(angles.elevation, 2));
        entry.emplace_back("Rise", risingValue(satellite.getRising()));
    }
    // An empty table leaves its member out altogether, unlike "Rise", which is present but null
    // when there is no trend.
    if (!satellite.signalStrengths.empty()) {
        entry.emplace_back("SNR", signalValueList(satellite.signalStrengths, "Value"));
    }
    if (!satellite.getScintillation().empty()) {
        entry.emplace_back("Scintillation", signalValueList(satellite.getScintillation(), "Z4"));
    }
    return JSON(std::move(entry));
}

JSON buildGNSSSection(const GNSSInformation& gnss) {
    JSON::Array summaries;
    JSON::Array details;
    summaries.reserve(gnss.getConstellations().size());
    details.reserve(gnss.getConstellations().size());
    // Both arrays grow in the same pass, so the same index in "ConInfo" and "ConDetail" means the
    // same constellation.
    for (const ConstellationInformation& constellation : gnss.getConstellations()) {
        summaries.push_back(constellationSummary(constellation));
        details.push_back(constellationDetail(constellation));
    }
    return StatusValues::object("ConInfo", std::move(summaries), "ConDetail", std::move(details), "Status",
                                receiverStatus(gnss));
}

// With now at 100 s, reference at 0 s and windows 10-40, 90-120 and 200-230, the first is dropped
// and moves reference to 40. The second gets Duration 30 and Elapsed 10. The third gets Duration
// 30, TimeBetween 160 and TimeUntil 100.
JSON buildPredictionSection(const std::optional<std::vector<PredictionWindow>>& windows, const Core::DateTime& now,
                            Core::DateTime& reference) {
    // A null "DOP" means there is no prediction; a prediction with no windows left gives an empty
    // array.
    if (!windows) {
        return JSON(JSON::Object{{"DOP", JSON()}});
    }
    const std::int64_t nowTicks = now.toTicks();
    JSON::Array listed;
    for (const PredictionWindow& window : *windows) {
        const std::int64_t startTicks = window.start.toTicks();
        const std::int64_t stopTicks = window.stop.toTicks();
        // A window that stops exactly now is still listed, with Elapsed equal to Duration.
        if (stopTicks < nowTicks) {
            // Written through to the caller, so the stop time outlasts this call. The last past
            // window in list order wins, which is the latest stop only if the windows are in time
            // order.
            reference = window.stop;
            continue;
        }
        // The texts carry no date, so a window across midnight shows a Stop earlier than its
        // Start. Duration comes from the ticks and is not affected.
        JSON::Object entry{{"Start", JSON(window.start.toString(timeOfDayStyle))},
                           {"Stop", JSON(window.stop.toString(timeOfDayStyle))},
                           {"Duration", JSON(secondsBetween(window.start, window.stop))}};
        // A window starting exactly now counts as running, with Elapsed 0.
        if (startTicks <= nowTicks) {
            entry.emplace_back("Elapsed", JSON(secondsBetween(window.start, now)));
        } else {
            entry.emplace_back("TimeBetween", JSON(secondsBetween(reference, window.start)));
            entry.emplace_back("TimeUntil", JSON(secondsBetween(now, window.start)));
        }
        listed.emplace_back(std::move(entry));
    }
    return JSON(JSON::Object{{"DOP", JSON(std::move(listed))}});
}

}  // namespace Halvorn::Encoders
