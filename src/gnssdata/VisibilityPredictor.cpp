/*
 * Samples satellite geometry ahead of time and keeps the spells of high PDOP as UTC intervals.
 * update holds back after a failure and otherwise calls extendPrediction, which chooses between a
 * fresh scan and an extension, has predictDOPOutages do the sampling in GPS time, then dates the
 * intervals and joins them to the stored list. predictedUntil links the calls: it is the last time
 * evaluated and the start of the next extension, so it moves forward only once a scan succeeded
 * and every interval was dated.
 */
#include "gnssdata/VisibilityPredictor.h"

#include <stdexcept>

#include "core/DateTime.h"
#include "gnssdata/Constellation.h"
#include "gnssdata/DilutionOfPrecision.h"
#include "gnssdata/KeplerianAlmanac.h"

namespace Trelmar::GNSSData {

using Halvorn::Core::DateTime;
using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;

namespace {

GPSTime plus(GPSTime time, double seconds) {
    time.seconds += seconds;
    return normalisedTime(time);
}

}  // namespace

VisibilityPredictor::VisibilityPredictor(IVisibilitySource& almanacs,
                                         const Halvorn::Core::LeapSecondManager& leapSeconds)
    : almanacs(almanacs), leapSeconds(leapSeconds) {}

void VisibilityPredictor::update(const GPSTime& now, const GeodeticVector& position,
                                 const std::set<std::int32_t>& usedConstellations, double mask) {
    using Halvorn::Core::Clock;
    if (retryAfter && Clock::steadyNow() < *retryAfter) {
        return;
    }
    try {
        extendPrediction(now, position, usedConstellations, mask);
    } catch (...) {
        // Counted from the moment of the failure, so a slow scan does not use up the pause.
        retryAfter = Clock::steadyNow() + failedUpdateRetryInterval;
        throw;
    }
    // An invalid scan throws nothing and also gets here, so it is tried again on the next call.
    retryAfter.reset();
}

void VisibilityPredictor::extendPrediction(const GPSTime& now, const GeodeticVector& position,
                                           const std::set<std::int32_t>& usedConstellations, double mask) {
    OutagePrediction scan;
    if (predictedUntil.valid && usedConstellations == constellations && mask == elevationMask) {
        // With a window from 0 to 86400 s, a call at 120 s gives 120 - 86400 + 86400 = 120 and
        // returns; one at 300 s extends the window.
        const double sinceWindowStart = GPSTime::secondsSince(now, predictedUntil) + lookAhead;
        if (sinceWindowStart < recomputationInterval) {
            return;
        }
        // The first step evaluates again the time where the previous window ended, so that an outage running over
        // that end continues as one.
        scan = predictDOPOutages(predictedUntil, plus(now, lookAhead + 1.0), predictionStep, position, constellations,
                                 elevationMask);
    } else {
        // Stored before the scan: if it fails, predictedUntil is still invalid and the next call
        // starts afresh.
        constellations = usedConstellations;
        elevationMask = mask;
        predictedUntil = GPSTime{};
        outages.clear();
        scan = predictDOPOutages(now, plus(now, lookAhead + predictionStep), predictionStep, position, constellations,
                                 elevationMask);
    }
    if (!scan.valid) {
        return;
    }

    // Every interval is dated before anything changes: a leap-second table that cannot date one must not leave a
    // window marked as predicted with its outages missing, or the operator would never be warned of them.
    std::vector<PredictedOutage> dated;
    dated.reserve(scan.intervals.size());
    // The leap seconds are looked up for the interval's own time, not for now, because the window
    // may run across a leap second.
    const auto toUTC = [this](const GPSTime& time) {
        return DateTime::fromGPSTime(time, leapSeconds.getLeapSeconds(time), leapSeconds.isLeapSecondAt(time));
    };
    for (const OutagePrediction::Interval& interval : scan.intervals) {
        dated.push_back({toUTC(interval.start), toUTC(interval.end)});
    }

    predictedUntil = scan.end;
    for (PredictedOutage& outage : dated) {
        // An outage open at the end of one window ends exactly where the next scan starts. 20:00
        // to 22:00 followed by 22:00 to 22:05 becomes 20:00 to 22:05.
        if (!outages.empty() && outages.back().end == outage.start) {
            outage.start = outages.back().start;
            outages.pop_back();
        }
        outages.push_back(outage);
    }
}

OutagePrediction VisibilityPredictor::predictDOPOutages(const GPSTime& from, const GPSTime& to, double step,
                                                        const GeodeticVector& position,
                                                        const std::set<std::int32_t>& scanned, double mask) {
    // Written as a negation so that NaN is refused too; with such a step the loop below could not
    // advance properly.
    if (!(step > 0.0)) {
        throw std::invalid_argument("Prediction step must be positive");
    }
    for (const std::int32_t code : scanned) {
        // QZSS is exempt: its few regional satellites only add to the geometry of the others.
        if (code != static_cast<std::int32_t>(Halvorn::Constellations::Constellation::QZSS) &&
            !almanacs.isAlmanacCurrent(code, from)) {
            return {};
        }
    }
    // The count includes QZSS: GPS with QZSS is held to 3.0, GPS alone to 4.0.
    const double threshold = scanned.size() > 1 ? multiConstellationThreshold : singleConstellationThreshold;

    OutagePrediction result;
    GPSTime time = from;
    GPSTime outageStart;
    bool outageOpen = false;
    // The end is exclusive. A fresh scan to 86700 s evaluates 0, 300 and so on up to 86400; an
    // extension to 86701 s still evaluates 86700, thanks to its extra second.
    while (time < to) {
        const DilutionOfPrecision dop =
            computeDOP(almanacs.getVisibleSatellites(time, position, scanned, mask).getHealthy());
        if (!dop.isValid()) {
            return {};
        }
        const double pdop = dop.getPDOP();
        if (pdop > threshold && !outageOpen) {
            outageStart = time;
            outageOpen = time.valid;
        } else if (pdop <= threshold && outageOpen) {
            // The outage ends at the first sample back at or below the threshold: 2.8, 3.4, 3.1,
            // 2.9 at 0, 300, 600, 900 s against 3.0 gives 300 to 900.
            result.intervals.push_back({outageStart, time});
            outageOpen = false;
        }
        time = plus(time, step);
    }
    // The loop has stepped past the last sample; the window ends at the time really evaluated.
    time = plus(time, -step);
    if (outageOpen) {
        result.intervals.push_back({outageStart, time});
    }
    result.valid = true;
    result.end = time;
    return result;
}

}  // namespace Trelmar::GNSSData
