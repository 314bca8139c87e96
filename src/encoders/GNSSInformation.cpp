/*
 * Sets up the constellation records and the almanac table, then hands satellite and signal updates
 * to every record in turn.
 */
#include "encoders/GNSSInformation.h"

namespace Halvorn::Encoders {

GNSSInformation::GNSSInformation(const std::set<std::int32_t>& codes) : almanacs(almanacTableSize) {
    constellations.reserve(codes.size());
    // The set is sorted and has no duplicates, which gives the records their order: codes 5 and 2
    // make a record for 2, then one for 5.
    for (const std::int32_t code : codes) {
        constellations.emplace_back(code);
    }
}

void GNSSInformation::setScintillation(double z4, const std::string& status) {
    scintillationValue = z4;
    scintillationStatus = status;
}

void GNSSInformation::setAlmanac(Constellations::SVIdentifier satellite, const AlmanacEntry& entry) {
    // The subscript does no range check, so validity is tested first. The table has one entry more
    // than the highest index, so that index still fits.
    if (satellite.isValid()) {
        almanacs[satellite.getIndex()] = entry;
    }
}

void GNSSInformation::setSignalValues(const Trelmar::GNSSData::SatelliteList& satellites,
                                      const Trelmar::GNSSData::SignalTable& values) {
    for (Trelmar::GNSSData::ConstellationInformation& constellation : constellations) {
        constellation.setSignalValues(satellites, values);
    }
}

void GNSSInformation::updateSatellites(const Trelmar::GNSSData::SatelliteList& satellites,
                                       const Trelmar::GNSSData::SignalTable& signalLevels) {
    for (Trelmar::GNSSData::ConstellationInformation& constellation : constellations) {
        constellation.updateSatellites(satellites, signalLevels);
    }
}

}  // namespace Halvorn::Encoders
