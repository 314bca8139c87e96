#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "core/GNSSTime.h"
#include "core/GeodeticVector.h"
#include "core/LeapSecondManager.h"
#include "gnssdata/Almanac.h"
#include "gnssdata/AlmanacRecords.h"
#include "gnssdata/IVisibilitySource.h"
#include "gnssdata/SVIdentifier.h"
#include "gnssdata/SatelliteList.h"

namespace Trelmar::GNSSData {

// The newest almanac of every satellite of the five constellations, fed by the receiver's almanac logs. It also
// keeps the GLONASS four-year interval, without which GLONASS almanac epochs cannot be dated, and holds GLONASS
// almanacs back while the leap-second table is still empty. No lock: it is fed and read on the thread that
// delivers the receiver's data logs, and its notifications run synchronously there.
class AlmanacStore : public IVisibilitySource {
public:
    static constexpr std::size_t maximumPendingGLONASS = 50;
    // Propagations closer together than this reuse the positions already computed, s.
    static constexpr double propagationInterval = 0.5;
    // An almanac this much older than the newest of its constellation is a leftover, s (6 days).
    static constexpr double staleAlmanacAge = 518400.0;
    // An almanac time more than this after the time asked about does not count, s (180 days).
    static constexpr double currentAlmanacSpan = 15552000.0;

    // The process-wide store.
    static AlmanacStore& getInstance();

    // An empty store that dates GLONASS almanacs with the given leap-second table.
    explicit AlmanacStore(
        const Halvorn::Core::LeapSecondManager& leapSeconds = Halvorn::Core::LeapSecondManager::getInstance());
    AlmanacStore(const AlmanacStore&) = delete;
    AlmanacStore& operator=(const AlmanacStore&) = delete;

    // Each stores the almanac in its satellite's slot, replacing the one there, and emits almanacUpdated; false,
    // with nothing changed, when the record's satellite is not valid. Once the almanacs have been propagated, a new
    // one is propagated to the same time before it is stored.
    bool addGPSAlmanac(const GPSAlmanacData& record);
    bool addQZSSAlmanac(const QZSSAlmanacData& record);
    bool addGalileoAlmanac(const GalileoAlmanacData& record);
    bool addBeiDouAlmanac(const BeiDouAlmanacData& record);
    // Takes the record's four-year interval (or derives one from its received time) first. While the leap-second
    // table is empty the record is queued (the oldest dropped beyond 50) and true returned. Throws
    // std::logic_error when no four-year interval is known, and whatever the leap-second lookup throws; the slot
    // then keeps its almanac and nothing is emitted.
    bool addGLONASSAlmanac(const GLONASSAlmanacData& record);
    // False, and later almanacs derive the interval again, when the time record carries no interval.
    bool setGLONASSFourYearInterval(const GLONASSTimeData& time);
    // Builds the queued GLONASS almanacs in arrival order once the leap-second table has entries. A record that
    // throws is dropped; the ones after it stay queued for the next call.
    void processPendingGLONASS();

    bool has4YearInteval() const { return fourYearIntervalKnown; }
    // std::logic_error when none is known.
    std::int32_t get4YearInterval() const;

    // The satellite's almanac propagated to the time first; empty for an invalid satellite or an empty slot.
    std::shared_ptr<Almanac> getAlmanac(const Halvorn::Core::GPSTime& time,
                                        Halvorn::Constellations::SVIdentifier satellite);
    SatelliteList getVisibleSatellites(const Halvorn::Core::GPSTime& time,
                                       const Halvorn::Core::GeodeticVector& position,
                                       const std::set<std::int32_t>& constellations, double minimumElevation) override;
    // The constellation has an almanac, and its newest almanac time is not more than 180 days after the time.
    bool isAlmanacCurrent(std::int32_t constellation, const Halvorn::Core::GPSTime& time) const override;
    // Moves every almanac to the time, unless the last propagation was less than 0.5 s away from it.
    void propagateAll(const Halvorn::Core::GPSTime& time);

    // Carries the satellite whose almanac was just stored; delivered synchronously on the adding thread.
    boost::signals2::signal<void(Halvorn::Constellations::SVIdentifier)> almanacUpdated;

private:
    using Table = std::vector<std::shared_ptr<Almanac>>;

    // Null for an invalid satellite.
    std::shared_ptr<Almanac>* slotOf(Halvorn::Constellations::SVIdentifier satellite);
    void updateNewestTime(Halvorn::Constellations::Constellation constellation, const Halvorn::Core::GPSTime& time);
    void takeFourYearInterval(std::int32_t interval);
    void store(const std::shared_ptr<Almanac>& almanac);
    // The four almanacs built from their record alone; the newest time of their constellation moves to newestTime.
    template <typename AlmanacType, typename Record>
    bool addKeplerian(const Record& record, const Halvorn::Core::GPSTime& newestTime);

    // GPS, GLONASS, Galileo, BeiDou, QZSS: the order of propagation and of the visibility lists.
    std::array<Table, 5> tables;
    Halvorn::Core::GPSTime lastPropagation;
    // Indexed by SVIdentifier::constellationIndex.
    std::vector<Halvorn::Core::GPSTime> newestTimes;
    bool fourYearIntervalKnown = false;
    bool fourYearIntervalFromTimeRecord = false;
    std::int32_t fourYearInterval = 0;
    std::deque<GLONASSAlmanacData> pendingGLONASS;
    const Halvorn::Core::LeapSecondManager& leapSeconds;
};

}  // namespace Trelmar::GNSSData
