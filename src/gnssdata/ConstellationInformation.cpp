/*
 * Maintains one constellation's satellite records, keyed by PRN, from the satellite list of each
 * tracking epoch. updateSatellites decides which satellites are held, while setSignalValues only
 * fills in records that already exist, so it has to run after the update that brings a satellite
 * in. The state queries filter that same map and return copies, which later updates do not alter.
 * The signal map is separate: satellite updates neither read nor change it.
 */
#include "gnssdata/ConstellationInformation.h"

#include <algorithm>
#include <bitset>
#include <numbers>

#include "gnssdata/Constellation.h"

namespace Trelmar::GNSSData {

namespace {

// Above every PRN an identifier can carry (QZSS reaches 202, the invalid identifier 166).
constexpr std::size_t prnLimit = 256;

bool belongsTo(const SatelliteListEntry& entry, std::int32_t code) {
    return static_cast<std::int32_t>(entry.satellite.getConstellation()) == code;
}

}  // namespace

std::string ConstellationInformation::getName() const {
    return std::string(Halvorn::Constellations::constellationName(constellation));
}

bool ConstellationInformation::hasTrackedSignal() const {
    return std::any_of(signals.begin(), signals.end(), [](const auto& signal) { return signal.second; });
}

// Counts flags that are true, not map entries: with two signals tracked and a third held as false
// the result is 2.
unsigned ConstellationInformation::getNumberOfFrequencies() const {
    return static_cast<unsigned>(
        std::count_if(signals.begin(), signals.end(), [](const auto& signal) { return signal.second; }));
}

void ConstellationInformation::retainSignals(const SignalMap& keep) {
    if (signals.empty()) {
        return;
    }
    std::erase_if(signals, [&](const auto& signal) { return !keep.contains(signal.first); });
}

void ConstellationInformation::setSignalTracked(const std::string& name, bool tracked) { signals[name] = tracked; }

ConstellationInformation::SatelliteMap ConstellationInformation::getSatellitesInState(int state) const {
    SatelliteMap selected;
    for (const auto& [prn, satellite] : satellites) {
        if (satellite.getState() == state) {
            // The source map is walked in ascending PRN order, so each new key belongs at the end
            // and the hint saves a tree search.
            selected.emplace_hint(selected.end(), prn, satellite);
        }
    }
    return selected;
}

ConstellationInformation::SatelliteMap ConstellationInformation::getSatellitesWithPosition() const {
    SatelliteMap selected;
    for (const auto& [prn, satellite] : satellites) {
        if (satellite.getState() != SatelliteInformation::stateNoPosition) {
            selected.emplace_hint(selected.end(), prn, satellite);
        }
    }
    return selected;
}

void ConstellationInformation::updateSatellites(const SatelliteList& list, const SignalTable& signalLevels) {
    std::bitset<prnLimit> listed;
    for (const SatelliteListEntry& entry : list) {
        if (!belongsTo(entry, constellation)) {
            continue;
        }
        const std::uint32_t prn = entry.satellite.getPRN();
        // A new PRN gets a default record; `inserted` tells whether there is an earlier epoch to
        // compare with.
        auto [held, inserted] = satellites.try_emplace(prn);
        SatelliteInformation& satellite = held->second;
        // The trend must be settled before the look angles are overwritten below, because it needs
        // the elevation stored by the previous update. With 0.50 rad stored and 0.52 rad in the
        // entry, the satellite is rising.
        if (!inserted) {
            if (entry.geometryValid && satellite.lookAngles.valid) {
                // Equal elevations keep the trend; anything else (NaN included) decides it afresh.
                if (entry.elevation != satellite.lookAngles.elevation) {
                    satellite.rising = entry.elevation > satellite.lookAngles.elevation
                                           ? SatelliteInformation::trendRising
                                           : SatelliteInformation::trendSetting;
                }
            } else {
                satellite.rising = SatelliteInformation::noTrend;
            }
        }
        // bitset::set throws std::out_of_range at or above its size. A PRN of 300 therefore stays
        // unmarked, and the final erase drops its record.
        if (prn < prnLimit) {
            listed.set(prn);
        }
        satellite.healthy = entry.healthy;
        if (entry.geometryValid) {
            satellite.lookAngles = {entry.azimuth, std::clamp(entry.elevation, 0.0, std::numbers::pi / 2), 0.0, true};
            validPosition = true;
        } else {
            satellite.lookAngles = {};
        }
        const auto levels = signalLevels.find(entry.satellite);
        if (levels != signalLevels.end()) {
            satellite.signalStrengths = levels->second;
        } else {
            // Without this, a satellite missing from the table would keep the previous epoch's
            // levels.
            satellite.signalStrengths.clear();
        }
    }
    // The limit is tested first because bitset::test throws for a position outside the set.
    std::erase_if(satellites, [&](const auto& held) { return held.first >= prnLimit || !listed.test(held.first); });
}

void ConstellationInformation::setSignalValues(const SatelliteList& list, const SignalTable& values) {
    for (auto& [prn, satellite] : satellites) {
        satellite.scintillation.clear();
    }
    for (const SatelliteListEntry& entry : list) {
        if (!belongsTo(entry, constellation)) {
            continue;
        }
        const auto row = values.find(entry.satellite);
        if (row == values.end()) {
            continue;
        }
        // A lookup rather than operator[], which would create a record for a satellite that the
        // last update did not list.
        const auto held = satellites.find(entry.satellite.getPRN());
        if (held != satellites.end()) {
            held->second.scintillation = row->second;
        }
    }
}

}  // namespace Trelmar::GNSSData
