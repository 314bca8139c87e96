/*
 * Turns decoded almanac records into shared Almanac objects, one slot per satellite, and moves
 * them together to a common time for queries. An add advances the newest time of the
 * constellation, builds the object, brings it to the last propagation time, fills the slot and
 * then emits almanacUpdated. GLONASS records also need a four-year interval and leap seconds;
 * without leap seconds they wait in a queue that processPendingGLONASS feeds back through
 * addGLONASSAlmanac. getAlmanac and getVisibleSatellites call propagateAll first, so positions may
 * belong to a time just under 0.5 s away from the one asked for.
 */
#include "gnssdata/AlmanacStore.h"

#include <cmath>
#include <stdexcept>

#include "coordinates/Geodetic.h"
#include "gnssdata/BeiDouAlmanac.h"
#include "gnssdata/GLONASSAlmanac.h"
#include "gnssdata/GPSAlmanac.h"
#include "gnssdata/GalileoAlmanac.h"
#include "gnssdata/QZSSAlmanac.h"

namespace Trelmar::GNSSData {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;

namespace {

// Position of each constellation's table, by code: GPS, GLONASS, BeiDou, Galileo, QZSS.
constexpr std::array<std::size_t, 5> tableOfConstellation{0, 1, 3, 2, 4};
// The inverse of tableOfConstellation, so the two must change together: BeiDou has index 2 and
// table 3, Galileo index 3 and table 2.
constexpr std::array<Constellation, 5> constellationOfTable{
    Constellation::GPS, Constellation::GLONASS, Constellation::Galileo, Constellation::BeiDou, Constellation::QZSS};

// Codes start at 1. The check comes before the cast to Constellation, whose index then selects an
// element of newestTimes.
bool isConstellationCode(std::int32_t code) {
    return code >= 1 && code <= static_cast<std::int32_t>(SVIdentifier::getNumberOfConstellations());
}

// The GLONASS four-year interval (counted from 1 for 1996-1999) that the day of a GPS time falls in; 0 before 1996.
std::int32_t fourYearIntervalOf(const GPSTime& time) {
    const std::int32_t day = Halvorn::Core::MJDTime(time).day;
    if (day <= Halvorn::Core::glonassEpochMJD) {
        return 0;
    }
    return (day - Halvorn::Core::glonassEpochMJD) / Halvorn::Core::daysPerFourYearInterval + 1;
}

}  // namespace

AlmanacStore& AlmanacStore::getInstance() {
    static AlmanacStore instance;
    return instance;
}

// The leap-second table is kept by reference and must outlive the store. Tables get their full
// size here and are not resized later, so the pointers slotOf returns stay usable.
AlmanacStore::AlmanacStore(const Halvorn::Core::LeapSecondManager& leapSeconds)
    : newestTimes(SVIdentifier::getNumberOfConstellations()), leapSeconds(leapSeconds) {
    for (std::size_t table = 0; table < tables.size(); ++table) {
        tables[table].resize(SVIdentifier::getNumberOfSatellites(constellationOfTable[table]));
    }
}

std::shared_ptr<Almanac>* AlmanacStore::slotOf(SVIdentifier satellite) {
    if (!satellite.isValid()) {
        return nullptr;
    }
    const Constellation constellation = satellite.getConstellation();
    Table& table = tables[tableOfConstellation[SVIdentifier::constellationIndex(constellation)]];
    // Satellite indexes run across constellations, so the first index of this one is subtracted. A
    // result below zero wraps to a huge value and fails the size test, which gives null.
    const std::size_t slot = satellite.getIndex() - SVIdentifier::getFirstIndex(constellation);
    return slot < table.size() ? &table[slot] : nullptr;
}

void AlmanacStore::updateNewestTime(Constellation constellation, const GPSTime& time) {
    GPSTime& newest = newestTimes[SVIdentifier::constellationIndex(constellation)];
    // The first time is taken as it is; after that the value only moves forward, so an older
    // record arriving late leaves it alone.
    if (!newest.valid || newest < time) {
        newest = time;
    }
}

// The satellite must have a slot, since the pointer is used unchecked; callers test isValid first.
// Whoever still holds the replaced almanac keeps it alive, but propagateAll no longer moves it.
void AlmanacStore::store(const std::shared_ptr<Almanac>& almanac) {
    // The new almanac joins the others at the time they were last moved to. propagateAll skips times within 0.5 s
    // of that one, and would otherwise leave it at the centre of the Earth, missing from every visibility list.
    if (lastPropagation.valid) {
        almanac->propagate(lastPropagation);
    }
    *slotOf(almanac->getSatellite()) = almanac;
    // Emitted after the slot is filled, so a handler that asks for this satellite gets the new
    // almanac.
    almanacUpdated(almanac->getSatellite());
}

template <typename AlmanacType, typename Record>
bool AlmanacStore::addKeplerian(const Record& record, const GPSTime& newestTime) {
    if (!record.satellite.isValid()) {
        return false;
    }
    updateNewestTime(record.satellite.getConstellation(), newestTime);
    store(std::make_shared<AlmanacType>(record));
    return true;
}

bool AlmanacStore::addGPSAlmanac(const GPSAlmanacData& record) {
    // GPS counts its newest time by the reference time, while the other constellations use the
    // header time of the log.
    return addKeplerian<GPSAlmanac>(record, record.toaTime);
}

bool AlmanacStore::addQZSSAlmanac(const QZSSAlmanacData& record) {
    return addKeplerian<QZSSAlmanac>(record, record.receivedTime);
}

bool AlmanacStore::addGalileoAlmanac(const GalileoAlmanacData& record) {
    return addKeplerian<GalileoAlmanac>(record, record.receivedTime);
}

bool AlmanacStore::addBeiDouAlmanac(const BeiDouAlmanacData& record) {
    return addKeplerian<BeiDouAlmanac>(record, record.receivedTime);
}

// Callers pass only nonzero intervals, so a known interval is never 0.
void AlmanacStore::takeFourYearInterval(std::int32_t interval) {
    fourYearInterval = interval;
    fourYearIntervalKnown = true;
}

bool AlmanacStore::addGLONASSAlmanac(const GLONASSAlmanacData& record) {
    if (!record.satellite.isValid()) {
        return false;
    }
    // Done before the queueing below, so a record still waiting for leap seconds already counts in
    // isAlmanacCurrent.
    updateNewestTime(Constellation::GLONASS, record.receivedTime);
    // The record's own interval comes first. Without one, an interval set by a time record stays
    // in force, and only in its absence is one derived from the received time. A derived 0 leaves
    // the previous interval untouched.
    if (record.glonassTime.fourYearInterval != 0) {
        takeFourYearInterval(record.glonassTime.fourYearInterval);
    } else if (!fourYearIntervalFromTimeRecord) {
        if (const std::int32_t derived = fourYearIntervalOf(record.receivedTime); derived != 0) {
            takeFourYearInterval(derived);
        }
    }
    if (leapSeconds.isEmpty()) {
        // Without leap seconds the almanac's epoch cannot be put on GPS time yet.
        if (pendingGLONASS.size() >= maximumPendingGLONASS) {
            pendingGLONASS.pop_front();
        }
        pendingGLONASS.push_back(record);
        return true;
    }
    store(std::make_shared<GLONASSAlmanac>(record, get4YearInterval(), leapSeconds));
    return true;
}

bool AlmanacStore::setGLONASSFourYearInterval(const GLONASSTimeData& time) {
    if (time.glonassTime.fourYearInterval == 0) {
        // Only the precedence is dropped; an interval already known stays available until another
        // replaces it.
        fourYearIntervalFromTimeRecord = false;
        return false;
    }
    takeFourYearInterval(time.glonassTime.fourYearInterval);
    fourYearIntervalFromTimeRecord = true;
    return true;
}

void AlmanacStore::processPendingGLONASS() {
    // Needed for the loop to end: with an empty table addGLONASSAlmanac would put each record
    // straight back on the queue.
    if (leapSeconds.isEmpty()) {
        return;
    }
    while (!pendingGLONASS.empty()) {
        // Taken off the queue first, so that a record that cannot be built does not block the ones after it.
        const GLONASSAlmanacData record = pendingGLONASS.front();
        pendingGLONASS.pop_front();
        addGLONASSAlmanac(record);
    }
}

std::int32_t AlmanacStore::get4YearInterval() const {
    if (!fourYearIntervalKnown) {
        throw std::logic_error("4 Year Interval not available, has4YearInteval() should be called before this");
    }
    return fourYearInterval;
}

// The result is the stored object, not a copy, so a later propagateAll changes the position its
// holder sees.
std::shared_ptr<Almanac> AlmanacStore::getAlmanac(const GPSTime& time, SVIdentifier satellite) {
    propagateAll(time);
    const std::shared_ptr<Almanac>* slot = slotOf(satellite);
    return slot != nullptr ? *slot : nullptr;
}

void AlmanacStore::propagateAll(const GPSTime& time) {
    // A skipped call leaves lastPropagation alone, so small steps add up: after 100.0 s, a call
    // for 100.3 s is skipped and one for 100.6 s propagates. The absolute value lets time step
    // backwards too.
    if (std::fabs(GPSTime::secondsSince(time, lastPropagation)) < propagationInterval) {
        return;
    }
    lastPropagation = time;
    for (const Table& table : tables) {
        for (const std::shared_ptr<Almanac>& almanac : table) {
            if (almanac) {
                almanac->propagate(time);
            }
        }
    }
}

SatelliteList AlmanacStore::getVisibleSatellites(const GPSTime& time, const GeodeticVector& position,
                                                 const std::set<std::int32_t>& constellations,
                                                 double minimumElevation) {
    SatelliteList visible;
    visible.setElevationMask(minimumElevation);
    propagateAll(time);
    for (std::size_t table = 0; table < tables.size(); ++table) {
        const Constellation constellation = constellationOfTable[table];
        if (!constellations.contains(static_cast<std::int32_t>(constellation))) {
            continue;
        }
        const GPSTime& newest = newestTimes[SVIdentifier::constellationIndex(constellation)];
        for (const std::shared_ptr<Almanac>& almanac : tables[table]) {
            if (!almanac) {
                continue;
            }
            const GPSTime received = almanac->getReceivedTime();
            // With the newest time at day 10, an almanac received on day 5 stays and one from day
            // 3 is skipped. The second test limits only almanacs received after the requested
            // time, not older ones. Both are negated less-than tests, so a NaN difference also
            // skips the almanac.
            if (!(std::fabs(GPSTime::secondsSince(newest, received)) < staleAlmanacAge) ||
                !(GPSTime::secondsSince(received, time) < currentAlmanacSpan)) {
                continue;
            }
            const Halvorn::Coordinates::AzimuthElevation look =
                Halvorn::Coordinates::toAzimuthElevation(position, almanac->getPosition());
            // A satellite exactly at the mask is left out. Unhealthy ones are listed with their
            // health flag, leaving that choice to the caller.
            if (look.elevation > minimumElevation) {
                visible.add(
                    SatelliteListEntry(almanac->getSatellite(), look.azimuth, look.elevation, almanac->isHealthy()));
            }
        }
    }
    return visible;
}

bool AlmanacStore::isAlmanacCurrent(std::int32_t constellation, const GPSTime& time) const {
    if (!isConstellationCode(constellation)) {
        return false;
    }
    const GPSTime& newest = newestTimes[SVIdentifier::constellationIndex(static_cast<Constellation>(constellation))];
    // The difference is signed: a newest time 200 days after the requested time fails, while one
    // 200 days before it passes.
    return newest.valid && GPSTime::secondsSince(newest, time) < currentAlmanacSpan;
}

}  // namespace Trelmar::GNSSData
