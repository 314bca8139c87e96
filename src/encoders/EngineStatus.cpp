/*
 * Implements the engine record's operations that go beyond plain forwarding; they work on the
 * constellation records and almanacs inside gnssInformation and take no lock.
 */
#include "encoders/EngineStatus.h"

#include <algorithm>
#include <utility>

namespace Halvorn::Encoders {

EngineStatus::EngineStatus(GNSSInformation gnss, LBandInformation lband)
    : gnssInformation(std::move(gnss)), lbandInformation(std::move(lband)), lastCalibration(Core::DateTime::now()) {}

bool EngineStatus::hasConstellation(std::int32_t code) const {
    return std::any_of(begin(), end(), [code](const auto& record) { return record.getConstellation() == code; });
}

void EngineStatus::setTrackedSignals(const TrackedSignals& signals) {
    for (auto& record : gnssInformation.getConstellations()) {
        const auto listed = signals.find(record.getConstellation());
        if (listed == signals.end()) {
            continue;
        }
        // Drops the unlisted signals before the loop sets the listed flags: a record with L1 and
        // L2, given L1 and L5, ends with L1 and L5.
        record.retainSignals(listed->second);
        for (const auto& [name, tracked] : listed->second) {
            record.setSignalTracked(name, tracked);
        }
    }
}

void EngineStatus::setAlmanac(Constellations::SVIdentifier satellite, const Core::GPSTime& referenceTime, bool healthy,
                              const Trelmar::GNSSData::KeplerianOrbit& orbit) {
    // The braces follow the member order of AlmanacEntry, which differs from the parameter order.
    gnssInformation.setAlmanac(satellite, {orbit, healthy, referenceTime});
}

}  // namespace Halvorn::Encoders
