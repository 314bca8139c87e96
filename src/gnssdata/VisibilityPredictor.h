#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <vector>

#include "core/Clock.h"
#include "core/GNSSTime.h"
#include "core/GeodeticVector.h"
#include "core/LeapSecondManager.h"
#include "gnssdata/AlmanacStore.h"
#include "gnssdata/IVisibilitySource.h"
#include "gnssdata/OutagePrediction.h"
#include "gnssdata/PredictedOutage.h"

namespace Trelmar::GNSSData {

// Warns ahead of time of poor satellite geometry: over the 24 hours after the current position it evaluates,
// every 300 s, the PDOP of the healthy satellites the almanacs put above the elevation mask, and keeps the
// intervals in which it exceeds the threshold, in UTC. Once a window is predicted, later calls only extend it.
// No lock of its own: the owner serialises the calls.
class VisibilityPredictor {
public:
    static constexpr double lookAhead = 86400.0;            // s
    static constexpr double predictionStep = 300.0;         // s
    static constexpr double recomputationInterval = 300.0;  // s
    static constexpr double multiConstellationThreshold = 3.0;
    static constexpr double singleConstellationThreshold = 4.0;

    explicit VisibilityPredictor(
        IVisibilitySource& almanacs = AlmanacStore::getInstance(),
        const Halvorn::Core::LeapSecondManager& leapSeconds = Halvorn::Core::LeapSecondManager::getInstance());

    // After a call that threw, by the steady clock: a fresh scan is 289 steps, and every epoch would run it again
    // for nothing while the leap-second table is still empty.
    static constexpr std::chrono::seconds failedUpdateRetryInterval{60};

    // Brings the prediction up to now + 24 h. A change of constellations or mask starts afresh; otherwise a call
    // less than 300 s after the start of the predicted window changes nothing, and a later one extends the window
    // from where it ended. A scan the almanacs cannot make leaves the prediction as it was (empty after a fresh
    // start). The leap-second lookup's exception (empty table) leaves the call with nothing changed, and every call
    // within failedUpdateRetryInterval after it returns at once without scanning.
    void update(const Halvorn::Core::GPSTime& now, const Halvorn::Core::GeodeticVector& position,
                const std::set<std::int32_t>& constellations, double elevationMask);

    bool isValid() const { return predictedUntil.valid; }
    // In time order; a window's outages stay after the window has passed.
    const std::vector<PredictedOutage>& getOutages() const { return outages; }

    // One scan of [from, to) in steps (s): not valid when a constellation other than QZSS has no current almanac or
    // fewer than four healthy satellites are visible at any step. An outage open at the last step ends there.
    // std::invalid_argument for a step that is not positive.
    OutagePrediction predictDOPOutages(const Halvorn::Core::GPSTime& from, const Halvorn::Core::GPSTime& to,
                                       double step, const Halvorn::Core::GeodeticVector& position,
                                       const std::set<std::int32_t>& constellations, double elevationMask);

private:
    // The steps of update, without the retry interval.
    void extendPrediction(const Halvorn::Core::GPSTime& now, const Halvorn::Core::GeodeticVector& position,
                          const std::set<std::int32_t>& usedConstellations, double mask);

    Halvorn::Core::GPSTime predictedUntil;
    std::set<std::int32_t> constellations;
    double elevationMask = 0.0;
    std::vector<PredictedOutage> outages;
    // Set when a call threw: no scan before this steady time.
    std::optional<Halvorn::Core::Clock::SteadyTime> retryAfter;
    IVisibilitySource& almanacs;
    const Halvorn::Core::LeapSecondManager& leapSeconds;
};

}  // namespace Trelmar::GNSSData
