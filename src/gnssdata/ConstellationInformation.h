#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "gnssdata/SatelliteInformation.h"
#include "gnssdata/SatelliteList.h"
#include "gnssdata/SignalTable.h"

namespace Trelmar::GNSSData {

// The satellites of one constellation that the receiver tracks now, keyed by PRN, and the constellation's
// signals with their tracked flag. A plain value without a lock.
class ConstellationInformation {
public:
    using SatelliteMap = std::map<std::uint32_t, SatelliteInformation>;
    using SignalMap = std::map<std::string, bool>;

    explicit ConstellationInformation(std::int32_t code) : constellation(code) {}

    std::int32_t getConstellation() const { return constellation; }
    // "GPS", "GLONASS", "BeiDou", "Galileo", "QZSS"; "None" for any other code.
    std::string getName() const;
    // Some satellite of the constellation has had valid look angles since construction.
    bool hasValidPosition() const { return validPosition; }

    bool hasTrackedSignal() const;
    // The number of tracked signals.
    unsigned getNumberOfFrequencies() const;
    SignalMap getSignals() const { return signals; }
    // Unless no signal is held yet, drops every signal that is not a key of `keep`.
    void retainSignals(const SignalMap& keep);
    // Inserts the signal when it is new.
    void setSignalTracked(const std::string& name, bool tracked);

    SatelliteMap getSatellitesInState(int state) const;
    SatelliteMap getTrackedSatellites() const { return getSatellitesInState(SatelliteInformation::stateTracked); }
    SatelliteMap getMissingSatellites() const { return getSatellitesInState(SatelliteInformation::stateMissing); }
    SatelliteMap getUnhealthySatellites() const { return getSatellitesInState(SatelliteInformation::stateUnhealthy); }
    // Every satellite whose state is not No Position.
    SatelliteMap getSatellitesWithPosition() const;
    const SatelliteMap& getSatellites() const { return satellites; }

    // One tracking epoch: the list's satellites of this constellation are added or updated (look angles,
    // health, trend, the C/N0 of `signalLevels`), and every satellite the list lacks is removed. Entries of
    // other constellations are skipped.
    void updateSatellites(const SatelliteList& list, const SignalTable& signalLevels);
    // Clears every satellite's scintillation values, then gives those of the list that are held and in
    // `values` a copy of their table entry. Creates no satellite.
    void setSignalValues(const SatelliteList& list, const SignalTable& values);

private:
    SatelliteMap satellites;
    SignalMap signals;
    std::int32_t constellation;
    bool validPosition = false;
};

}  // namespace Trelmar::GNSSData
