/*
 * Folds position samples into running sums, extremes and two time marks around the interval end,
 * then turns them into one statistics entry when the interval closes. A sample exactly at the end
 * closes it from addSample; forceClose does so for an hourly averager that got no such sample.
 * Closing leaves the sums in place, so the owner must call resetAccumulators and then
 * setIntervalEnd, in that order, because the reset moves the end to now. The entries serve the
 * getters and the tide filter, which take the last one as the newest.
 */
#include "tides/IntervalAverager.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "coordinates/Geodetic.h"

namespace Trelmar::Tides {
namespace {

using Halvorn::Core::DateTime;
using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;

constexpr std::int64_t ticksPerSecond = 10'000'000;
constexpr std::int64_t ticksPerHour = 3600 * ticksPerSecond;
constexpr GNSSData::SolutionType vrelType = 1;
constexpr GNSSData::SolutionType kastoType = 2;

// Both marks are GPS times, so the day is counted in the GPS frame too.
double gpsSecondsOfDay(const GPSTime& time) {
    return Halvorn::Core::MJDTime(time).getSecondsOfDay(Halvorn::Core::TimeFrame::GPS);
}

}  // namespace

IntervalAverager::IntervalAverager() { resetAccumulators(); }

bool IntervalAverager::addSample(const GNSSData::SolutionInformation& solution, double sampleReferenceHeight,
                                 double geoidSeparation) {
    // Converted first, so that a sample with a time that cannot be placed changes nothing.
    const DateTime& time = solution.getUTCTime();
    // Sample time minus interval end: negative before the end, 0 at it, positive after it.
    const std::int64_t beforeEnd = time.toTicks() - intervalEnd.toTicks();
    const GeodeticVector& position = solution.getPosition();
    const double height = position.getThird() - geoidSeparation;
    // Kept for forceClose, which has no sample of its own to take the type and separation from.
    if (keepsSolution) {
        keptSolution = solution;
        keptGeoidSeparation = geoidSeparation;
    }
    ++sampleCount;
    referenceHeight = sampleReferenceHeight;
    sum += height;
    sumOfSquares += height * height;
    // The extremes are 0 after a reset, so the first sample must set them; compared with 0,
    // heights between 2 and 3 would give a minimum of 0.
    if (sampleCount == 1) {
        minimum = height;
        maximum = height;
    } else {
        minimum = std::min(minimum, height);
        maximum = std::max(maximum, height);
    }
    sumSolutionHeightSD += solution.getHeightSD(0);
    sumSemiMajor += solution.getSemiMajor(0);

    // Taken once per interval. A sample at 12:59:30 for an end at 13:00:00 is 30 whole seconds
    // early, so its GPS time plus 30 s marks the end; a fraction of a second is cut off. If
    // normalise fails, the mark stays invalid and the next sample tries again.
    if (beforeEnd <= 0 && !endFromFirstSample.valid) {
        // The end in GPS time, to whole seconds, as seen from the first sample of the interval.
        const std::int64_t wholeSecondsToEnd = -beforeEnd / ticksPerSecond;
        endFromFirstSample = solution.getSolutionTime();
        endFromFirstSample.seconds += static_cast<double>(wholeSecondsToEnd);
        endFromFirstSample.valid = endFromFirstSample.normalise();
        firstPosition = position;
    }
    // Moves forward only: a sample whose solution time is not later than the mark leaves it alone.
    if (beforeEnd >= 0 && (!lastSampleTime.valid || lastSampleTime < solution.getSolutionTime())) {
        lastSampleTime = solution.getSolutionTime();
        lastPosition = position;
    }
    // Only an exact match closes; a sample that jumps past the end does not.
    if (time == intervalEnd) return closeInterval(geoidSeparation);
    return false;
}

bool IntervalAverager::closeInterval(double geoidSeparation) {
    // Old entries go even when the interval has no samples. The cutoff follows the closing end,
    // not the clock, and an entry exactly 168 hours older stays.
    DateTime oldestKept = intervalEnd;
    oldestKept.subtractHours(retentionHours);
    while (!entries.empty() && entries.front().endTime < oldestKept) entries.pop_front();
    if (sampleCount == 0) return false;

    // With marks on both sides the position is interpolated; otherwise the one marked side
    // supplies it. When all samples precede the end, as can happen under forceClose, that is the
    // first position.
    if (endFromFirstSample.valid && lastSampleTime.valid) {
        representativePosition = interpolatedPosition();
    } else if (lastSampleTime.valid) {
        representativePosition = lastPosition;
    } else if (endFromFirstSample.valid) {
        representativePosition = firstPosition;
    } else {
        return false;
    }

    const double n = sampleCount;
    IntervalStatistics statistics;
    statistics.endTime = intervalEnd;
    statistics.referenceHeight = referenceHeight;
    statistics.geoidSeparation = geoidSeparation;
    statistics.position = representativePosition;
    // The sample variance divides by n - 1, so it needs two samples. Heights 1, 2 and 3 give (3 *
    // 14 - 36) / (3 * 2) = 1, and so a heightSD95 of 1.96.
    if (sampleCount >= 2) {
        // Equal heights can leave a variance a rounding error below zero; its root would be NaN.
        const double variance = (n * sumOfSquares - sum * sum) / (n * (n - 1.0));
        statistics.heightSD95 = 1.96 * std::sqrt(std::max(variance, 0.0));
    }
    statistics.minHeight = minimum;
    statistics.maxHeight = maximum;
    statistics.meanHeight = sum / n;
    statistics.meanSolutionHeightSD = sumSolutionHeightSD / n;
    statistics.meanSemiMajor = sumSemiMajor / n;
    entries.push_back(statistics);
    return true;
}

GeodeticVector IntervalAverager::interpolatedPosition() const {
    const double first = gpsSecondsOfDay(endFromFirstSample);
    const double last = gpsSecondsOfDay(lastSampleTime);
    // Both marks at GPS midnight would divide 0 by 0; equal marks give the midpoint everywhere else.
    const double fraction = first + last == 0.0 ? 0.5 : first / (first + last);
    // Mixed in geocentric coordinates, where longitudes on either side of 180 degrees lie close
    // together; a plain mean of 179.9 and -179.9 would land at 0.
    const GeodeticVector from = Halvorn::Coordinates::toGeocentric(firstPosition);
    const GeodeticVector to = Halvorn::Coordinates::toGeocentric(lastPosition);
    GeodeticVector point(from.getFirst() + fraction * (to.getFirst() - from.getFirst()),
                         from.getSecond() + fraction * (to.getSecond() - from.getSecond()),
                         from.getThird() + fraction * (to.getThird() - from.getThird()));
    point.setValid(from.isValid());
    return Halvorn::Coordinates::toGeodeticPrecise(point);
}

// The accumulators stay filled, so a second call before a reset appends the same interval again.
void IntervalAverager::forceClose() {
    if (!keepsSolution || sampleCount == 0) return;
    const GNSSData::SolutionType type = keptSolution.getSolutionType();
    if (type == vrelType || type == kastoType) closeInterval(keptGeoidSeparation);
}

std::uint32_t IntervalAverager::validHours(const DateTime& now) const {
    if (entries.empty()) return 0;
    const std::int64_t nowTicks = now.toTicks();
    const std::int64_t newestTicks = entries.back().endTime.toTicks();
    if (nowTicks < newestTicks) return 0;
    // Whole hours, rounded down: an age of 18 h 59 min still passes, 19 h does not.
    if ((nowTicks - newestTicks) / ticksPerHour > maximumAgeHours) return 0;
    // Counts end times, not entries, since loadHourlyMeans can append an hour that is already
    // held.
    std::set<std::int64_t> distinctEnds;
    for (const IntervalStatistics& entry : entries) {
        distinctEnds.insert(entry.endTime.toMilliseconds());
        if (distinctEnds.size() == filterHours) break;
    }
    return static_cast<std::uint32_t>(distinctEnds.size());
}

// Turning keepsSolution off also makes forceClose do nothing and DoodsonFilter::filterValue return
// 0. The entries stay.
void IntervalAverager::configureInterval(std::uint32_t length) {
    intervalLength = length;
    keepsSolution = false;
    resetAccumulators();
}

// Rows must come oldest first and follow the entries held: the last entry counts as the newest,
// and closeInterval drops old ones from the front.
void IntervalAverager::loadHourlyMeans(std::uint32_t length, const std::vector<HourlyMean>& rows) {
    intervalLength = length;
    keepsSolution = true;
    resetAccumulators();
    for (const auto& [endTime, mean] : rows) {
        IntervalStatistics entry;
        entry.endTime = endTime;
        entry.meanHeight = mean;
        entries.push_back(entry);
    }
}

// The two positions need no reset, because closeInterval reads each only while its time mark is
// valid.
void IntervalAverager::resetAccumulators() {
    referenceHeight = 0.0;
    intervalEnd = DateTime::now();
    sampleCount = 0;
    sum = 0.0;
    sumOfSquares = 0.0;
    sumSolutionHeightSD = 0.0;
    sumSemiMajor = 0.0;
    minimum = 0.0;
    maximum = 0.0;
    endFromFirstSample = GPSTime();
    lastSampleTime = GPSTime();
}

// intervalLength and keepsSolution survive, so the averager keeps its role.
void IntervalAverager::clear() {
    keptSolution = GNSSData::SolutionInformation();
    keptGeoidSeparation = 0.0;
    resetAccumulators();
    entries.clear();
}

DateTime IntervalAverager::getLastEndTime() const { return entries.empty() ? DateTime::now() : entries.back().endTime; }

IntervalAverager::HourlyMean IntervalAverager::getLastHourlyMean() const {
    if (entries.empty()) return {DateTime::now(), 0.0};
    return {entries.back().endTime, entries.back().meanHeight};
}

GeodeticVector IntervalAverager::getIntervalPosition() const {
    return entries.empty() ? GeodeticVector() : entries.back().position;
}

// newest reads the field through a member pointer and covers the empty case for these getters;
// getGeoidTide needs two fields and makes its own test.
double IntervalAverager::getMeanHeight() const { return newest(&IntervalStatistics::meanHeight); }
double IntervalAverager::getMeanSolutionHeightSD() const { return newest(&IntervalStatistics::meanSolutionHeightSD); }
double IntervalAverager::getGeoidTide() const {
    return entries.empty() ? 0.0 : entries.back().meanHeight - entries.back().referenceHeight;
}
double IntervalAverager::getGeoidSeparation() const { return newest(&IntervalStatistics::geoidSeparation); }
double IntervalAverager::getHeightSD95() const { return newest(&IntervalStatistics::heightSD95); }
double IntervalAverager::getMaxHeight() const { return newest(&IntervalStatistics::maxHeight); }
double IntervalAverager::getMinHeight() const { return newest(&IntervalStatistics::minHeight); }
double IntervalAverager::getReferenceHeight() const { return newest(&IntervalStatistics::referenceHeight); }

}  // namespace Trelmar::Tides
