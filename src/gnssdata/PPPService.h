#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/GNSSTime.h"
#include "gnssdata/CorrectionService.h"
#include "gnssdata/SVIdentifier.h"

namespace Trelmar::GNSSData {

// A precise-point-positioning correction service (service 0 or 1 of a correction link): the constellations
// it is configured for and those it delivers now, clock and orbit time-outs per constellation, and the time
// of the latest clock and orbit correction of each satellite. Ages and time-outs are milliseconds; an age
// of -1 means no corrections. A plain value without a lock.
class PPPService : public CorrectionService {
public:
    static constexpr std::int32_t orbitCorrections = 0;
    static constexpr std::int32_t clockCorrections = 1;

    // Time-outs 0 for every configured code; every configured code is enabled when enableAll is set.
    PPPService(std::int32_t order, const std::set<std::int32_t>& configured, bool enableAll);

    std::int32_t isPro() const { return pro; }
    void setPro(std::int32_t proFlag) { pro = proFlag; }
    // -1 until corrections arrive.
    std::int32_t getSourceId() const { return sourceId; }

    std::size_t getNumberOfEnabledConstellations() const { return enabledConstellations.size(); }

    bool isConstellationEnabled(std::int32_t code) const { return enabledConstellations.contains(code); }
    // An unconfigured code is ignored. Disabling invalidates the constellation's clock and orbit times.
    void setConstellationEnabled(std::int32_t code, bool enabled);
    void clearEnabledConstellations() { enabledConstellations.clear(); }

    // The time-out accessors throw std::out_of_range "invalid map<K, T> key" for an unconfigured code.
    double getClockTimeout(std::int32_t code) const;
    double getOrbitTimeout(std::int32_t code) const;
    void setClockTimeout(std::int32_t code, double milliseconds);
    void setOrbitTimeout(std::int32_t code, double milliseconds);

    // Age of the constellation's newest valid correction: -1 when the code is disabled or has none, 0 when
    // the newest is not earlier than now.
    double getClockAge(std::int32_t code, const Halvorn::Core::GPSTime& now) const;
    double getOrbitAge(std::int32_t code, const Halvorn::Core::GPSTime& now) const;

    // Bit i is set when slot i of the constellation (bit 0 its first PRN) has a correction younger than
    // the time-out; 0 when the code is disabled.
    std::uint64_t getClockSatelliteMask(std::int32_t code, const Halvorn::Core::GPSTime& now) const;
    std::uint64_t getOrbitSatelliteMask(std::int32_t code, const Halvorn::Core::GPSTime& now) const;

    // Stamps the satellites' clock (kind 1) or orbit (kind 0) corrections with `time`, when the first
    // satellite's constellation is enabled. With clearFirst a clock message first invalidates every clock
    // time of that constellation, so that satellites it does not name drop out of the mask. Times only
    // move forward.
    void updateCorrections(std::int32_t kind, const std::vector<Halvorn::Constellations::SVIdentifier>& satellites,
                           const Halvorn::Core::GPSTime& time, std::int32_t source, bool clearFirst);

    // True when at least one constellation has clock corrections and all that have them are older than
    // their clock time-outs.
    bool isTimedOut(const Halvorn::Core::GPSTime& now) const;

private:
    struct Timeouts {
        double clock = 0.0;
        double orbit = 0.0;
    };
    using CorrectionTimes = std::map<Halvorn::Constellations::SVIdentifier, Halvorn::Core::GPSTime>;

    static void invalidate(CorrectionTimes& times, std::int32_t code);
    double getAge(const CorrectionTimes& times, std::int32_t code, const Halvorn::Core::GPSTime& now) const;
    std::uint64_t getMask(const CorrectionTimes& times, std::int32_t code, double timeout,
                          const Halvorn::Core::GPSTime& now) const;

    std::set<std::int32_t> enabledConstellations;
    std::map<std::int32_t, Timeouts> timeouts;
    CorrectionTimes clockTimes;
    CorrectionTimes orbitTimes;
    std::int32_t sourceId = -1;
    std::int32_t pro = 0;
};

}  // namespace Trelmar::GNSSData
