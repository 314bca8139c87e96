#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/GNSSTime.h"
#include "gnssdata/ConstellationInformation.h"
#include "gnssdata/KeplerianOrbit.h"
#include "gnssdata/SVIdentifier.h"
#include "gnssdata/SatelliteList.h"
#include "gnssdata/SignalTable.h"
#include "receivers/settings/GNSSCardInfo.h"

namespace Halvorn::Encoders {

// What the engine status knows of the receiver's GNSS side: the GNSS cards, the elevation mask, the
// scintillation state, one constellation record per tracked constellation, the newest almanac of every
// satellite and the receiver's alternative model names. A plain value without a lock.
class GNSSInformation {
public:
    // One satellite's almanac as the status keeps it; the reference time is not valid until one arrived.
    struct AlmanacEntry {
        Trelmar::GNSSData::KeplerianOrbit orbit;
        bool healthy = false;
        Core::GPSTime referenceTime;
    };

    // 7 degrees.
    static constexpr double defaultElevationMask = 0.12217304763960307;
    // One entry per satellite identifier index.
    static constexpr std::size_t almanacTableSize = Constellations::SVIdentifier::getMaximumIndex() + 1;

    // One constellation record per code, in ascending code order.
    explicit GNSSInformation(const std::set<std::int32_t>& constellations);

    const std::vector<Trelmar::Configuration::GNSSCardInfo>& getCards() const { return cards; }
    void setCards(const std::vector<Trelmar::Configuration::GNSSCardInfo>& newCards) { cards = newCards; }

    double getElevationMask() const { return elevationMask; }
    void setElevationMask(double mask) { elevationMask = mask; }

    double getScintillationValue() const { return scintillationValue; }
    // "Good", "Warning", "Bad", or empty while the scintillation monitor has not reported.
    const std::string& getScintillationStatus() const { return scintillationStatus; }
    void setScintillation(double z4, const std::string& status);

    std::vector<Trelmar::GNSSData::ConstellationInformation>& getConstellations() { return constellations; }
    const std::vector<Trelmar::GNSSData::ConstellationInformation>& getConstellations() const { return constellations; }

    const std::vector<AlmanacEntry>& getAlmanacs() const { return almanacs; }
    // The entry of the satellite's identifier index; an invalid satellite changes nothing.
    void setAlmanac(Constellations::SVIdentifier satellite, const AlmanacEntry& entry);

    const std::vector<std::string>& getAltModels() const { return altModels; }
    void setAltModels(const std::vector<std::string>& models) { altModels = models; }

    // Both pass their arguments to every constellation record.
    void setSignalValues(const Trelmar::GNSSData::SatelliteList& satellites,
                         const Trelmar::GNSSData::SignalTable& values);
    void updateSatellites(const Trelmar::GNSSData::SatelliteList& satellites,
                          const Trelmar::GNSSData::SignalTable& signalLevels);

private:
    std::vector<Trelmar::Configuration::GNSSCardInfo> cards;
    double elevationMask = defaultElevationMask;
    double scintillationValue = 0.0;
    std::string scintillationStatus;
    std::vector<Trelmar::GNSSData::ConstellationInformation> constellations;
    std::vector<AlmanacEntry> almanacs;
    std::vector<std::string> altModels;
};

}  // namespace Halvorn::Encoders
