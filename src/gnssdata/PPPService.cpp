/*
 * Keeps the latest orbit and clock correction time of each satellite and derives ages, satellite
 * masks and the timeout state from them. Updates fill the two time maps for enabled constellations
 * only. An age follows the newest valid stamp of a constellation, whereas a mask tests each
 * satellite against the timeout. Both are compared in milliseconds.
 */
#include "gnssdata/PPPService.h"

#include <cmath>

#include "core/MapLookup.h"
#include "gnssdata/CorrectionTimes.h"

namespace Trelmar::GNSSData {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::GPSTime;
using Halvorn::Core::mapAt;

namespace {

constexpr std::uint32_t maskBits = 64;

bool ofConstellation(const SVIdentifier& satellite, std::int32_t code) {
    return static_cast<std::int32_t>(satellite.getConstellation()) == code;
}

}  // namespace

PPPService::PPPService(std::int32_t order, const std::set<std::int32_t>& configured, bool enableAll)
    : CorrectionService(order, configured) {
    // Each configured constellation gets its timeouts even while disabled, so they can be set
    // before it is enabled.
    for (const std::int32_t code : configured) {
        timeouts.emplace(code, Timeouts{});
    }
    if (enableAll) {
        enabledConstellations = configured;
    }
}

void PPPService::setConstellationEnabled(std::int32_t code, bool enabled) {
    // Ignoring codes that are not configured keeps them out of the enabled set.
    if (!isConfigured(code) || isConstellationEnabled(code) == enabled) {
        return;
    }
    if (enabled) {
        enabledConstellations.insert(code);
        return;
    }
    // Corrections of a disabled constellation must not count once it is enabled again.
    invalidate(clockTimes, code);
    invalidate(orbitTimes, code);
    enabledConstellations.erase(code);
}

double PPPService::getClockTimeout(std::int32_t code) const { return mapAt(timeouts, code).clock; }
double PPPService::getOrbitTimeout(std::int32_t code) const { return mapAt(timeouts, code).orbit; }
void PPPService::setClockTimeout(std::int32_t code, double milliseconds) { mapAt(timeouts, code).clock = milliseconds; }
void PPPService::setOrbitTimeout(std::int32_t code, double milliseconds) { mapAt(timeouts, code).orbit = milliseconds; }

double PPPService::getClockAge(std::int32_t code, const GPSTime& now) const { return getAge(clockTimes, code, now); }
double PPPService::getOrbitAge(std::int32_t code, const GPSTime& now) const { return getAge(orbitTimes, code, now); }

std::uint64_t PPPService::getClockSatelliteMask(std::int32_t code, const GPSTime& now) const {
    if (!isConstellationEnabled(code)) {
        return 0;
    }
    return getMask(clockTimes, code, getClockTimeout(code), now);
}

std::uint64_t PPPService::getOrbitSatelliteMask(std::int32_t code, const GPSTime& now) const {
    if (!isConstellationEnabled(code)) {
        return 0;
    }
    return getMask(orbitTimes, code, getOrbitTimeout(code), now);
}

void PPPService::updateCorrections(std::int32_t kind, const std::vector<SVIdentifier>& satellites, const GPSTime& time,
                                   std::int32_t source, bool clearFirst) {
    if (satellites.empty()) {
        return;
    }
    // The first satellite stands for the whole batch: the enabled check and the clearing look at
    // no other constellation, so a batch should hold one constellation only.
    const auto code = static_cast<std::int32_t>(satellites.front().getConstellation());
    if (!isConstellationEnabled(code)) {
        return;
    }
    // Set before the kind is examined, so a batch of another kind still changes the source while
    // leaving the times alone.
    sourceId = source;
    CorrectionTimes* times = nullptr;
    if (kind == orbitCorrections) {
        times = &orbitTimes;
    } else if (kind == clockCorrections) {
        times = &clockTimes;
        // Clearing makes satellites absent from this batch drop out of the clock mask and age. It
        // also lets a stamp older than the previous one be stored.
        if (clearFirst) {
            invalidate(clockTimes, code);
        }
    } else {
        return;
    }
    for (const SVIdentifier& satellite : satellites) {
        GPSTime& stored = (*times)[satellite];
        // A satellite seen for the first time gets an entry that is not valid, which accepts any
        // time but NaN; later on, an equal or older time changes nothing.
        if (!std::isnan(time.seconds) && (!stored.valid || stored < time)) {
            stored = time;
        }
    }
}

bool PPPService::isTimedOut(const GPSTime& now) const {
    // Only clock ages and clock timeouts enter here; late orbit corrections do not affect the
    // result.
    return isEveryAgePastItsTimeout([&](std::int32_t code) { return getClockAge(code, now); },
                                    [&](std::int32_t code) { return getClockTimeout(code); });
}

void PPPService::invalidate(CorrectionTimes& times, std::int32_t code) {
    // Entries are reset and not erased; the age and mask scans skip them until a new correction
    // arrives.
    for (auto& [satellite, time] : times) {
        if (ofConstellation(satellite, code)) {
            time = GPSTime{};
        }
    }
}

double PPPService::getAge(const CorrectionTimes& times, std::int32_t code, const GPSTime& now) const {
    if (!isConstellationEnabled(code)) {
        return noAge;
    }
    const GPSTime* newest = nullptr;
    for (const auto& [satellite, time] : times) {
        if (time.valid && ofConstellation(satellite, code) && (newest == nullptr || *newest < time)) {
            newest = &time;
        }
    }
    if (newest == nullptr) {
        return noAge;
    }
    // A stamp at or after now counts as age zero, so the age does not go negative.
    return *newest < now ? ageInMilliseconds(*newest, now) : 0.0;
}

std::uint64_t PPPService::getMask(const CorrectionTimes& times, std::int32_t code, double timeout,
                                  const GPSTime& now) const {
    std::uint64_t mask = 0;
    for (const auto& [satellite, time] : times) {
        if (!time.valid || !satellite.isValid() || !ofConstellation(satellite, code)) {
            continue;
        }
        // The comparison is strict: with a timeout of 30000 ms, a correction aged 30000 ms is
        // already out.
        if (timeout > ageInMilliseconds(time, now)) {
            const std::uint32_t slot = satellite.getIndex() - SVIdentifier::getFirstIndex(satellite.getConstellation());
            // Bits count from the constellation's first index, so its third satellite has slot 2
            // and sets the value 4. The modulo keeps the shift below 64, beyond which it would be
            // undefined; slot 64 would share bit 0.
            mask |= std::uint64_t{1} << (slot % maskBits);
        }
    }
    return mask;
}

}  // namespace Trelmar::GNSSData
