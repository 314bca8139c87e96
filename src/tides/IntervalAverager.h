#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "core/DateTime.h"
#include "core/GNSSTime.h"
#include "core/GeodeticVector.h"
#include "gnssdata/SolutionInformation.h"
#include "tides/IntervalStatistics.h"

namespace Trelmar::Tides {

// Accumulates the height above the geoid of the samples of one UTC interval and keeps the closed intervals of
// the last week. The owner decides where intervals end and which samples count: it gives the end, feeds the
// samples, and resets the accumulators once an interval has closed. No lock: the owner serialises its use.
class IntervalAverager {
public:
    // Closed intervals more than this older than the one closing are dropped.
    static constexpr std::int32_t retentionHours = 168;
    // The number of hourly means the Doodson filter needs.
    static constexpr std::size_t filterHours = 39;
    // Hourly means whose newest end lies more whole hours than this before now are not usable.
    static constexpr std::int64_t maximumAgeHours = 18;

    using HourlyMean = std::pair<Halvorn::Core::DateTime, double>;

    IntervalAverager();

    // Adds one sample; true when it closed the interval (its UTC time is exactly the interval end). Throws
    // std::out_of_range "Time out of range" when the solution's UTC time or the interval end is not valid.
    bool addSample(const GNSSData::SolutionInformation& solution, double referenceHeight, double geoidSeparation);
    // Appends the running interval's statistics; false without samples or without a position to give it.
    // The accumulators stay as they are.
    bool closeInterval(double geoidSeparation);
    // Closes the running hour without a sample at its end, when this averager keeps its solutions, has samples
    // and the latest solution was a Vrel or Kasto one.
    void forceClose();
    // The hourly means the filter may use at `now`: the distinct end times held (at most 39), or 0 when there is
    // none, when now is earlier than the newest end or when the newest end is more than 18 whole hours old.
    std::uint32_t validHours(const Halvorn::Core::DateTime& now) const;

    void setIntervalEnd(const Halvorn::Core::DateTime& end) { intervalEnd = end; }
    // An averager over a configured interval: it does not keep the latest solution.
    void configureInterval(std::uint32_t length);
    // The hourly averager: keeps the latest solution and appends one entry per stored hourly mean (end time and
    // mean height), after the entries it already holds.
    void loadHourlyMeans(std::uint32_t length, const std::vector<HourlyMean>& rows);
    // Forgets the running interval (the interval end becomes now); the positions and the entries stay.
    void resetAccumulators();
    // Forgets everything, the kept solution and the entries included.
    void clear();

    std::uint32_t getIntervalLength() const { return intervalLength; }
    bool isKeepingSolution() const { return keepsSolution; }
    std::uint32_t getSampleCount() const { return sampleCount; }
    const Halvorn::Core::DateTime& getIntervalEnd() const { return intervalEnd; }
    // The marks of the running interval.
    const Halvorn::Core::GPSTime& getEndFromFirstSample() const { return endFromFirstSample; }
    const Halvorn::Core::GPSTime& getLastSampleTime() const { return lastSampleTime; }
    const Halvorn::Core::GeodeticVector& getFirstPosition() const { return firstPosition; }
    const Halvorn::Core::GeodeticVector& getLastPosition() const { return lastPosition; }

    // The closed intervals, oldest first.
    const std::deque<IntervalStatistics>& getEntries() const { return entries; }
    std::size_t getEntryCount() const { return entries.size(); }
    // At least the 39 entries the Doodson filter needs.
    bool hasFilterInput() const { return entries.size() >= filterHours; }

    // Of the newest closed interval. Without one: the end time is now, the mean 0, the position all zero and
    // not valid, and every number 0.
    Halvorn::Core::DateTime getLastEndTime() const;
    HourlyMean getLastHourlyMean() const;
    Halvorn::Core::GeodeticVector getIntervalPosition() const;
    double getMeanHeight() const;
    double getMeanSolutionHeightSD() const;
    // The mean height minus the reference height.
    double getGeoidTide() const;
    double getGeoidSeparation() const;
    double getHeightSD95() const;
    double getMaxHeight() const;
    double getMinHeight() const;
    double getReferenceHeight() const;

private:
    Halvorn::Core::GeodeticVector interpolatedPosition() const;
    template <typename Field>
    double newest(Field field) const {
        return entries.empty() ? 0.0 : entries.back().*field;
    }

    std::uint32_t intervalLength = 0;
    bool keepsSolution = false;
    double referenceHeight = 0.0;
    // Position of the first sample at or before the interval end.
    Halvorn::Core::GeodeticVector firstPosition;
    // Position of the latest sample at or after the interval end.
    Halvorn::Core::GeodeticVector lastPosition;
    Halvorn::Core::GeodeticVector representativePosition;
    GNSSData::SolutionInformation keptSolution;
    double keptGeoidSeparation = 0.0;
    std::deque<IntervalStatistics> entries;
    Halvorn::Core::DateTime intervalEnd;
    std::uint32_t sampleCount = 0;
    double sum = 0.0;
    double sumOfSquares = 0.0;
    double sumSolutionHeightSD = 0.0;
    double sumSemiMajor = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    // GPS time of the interval end, derived from the first sample at or before it.
    Halvorn::Core::GPSTime endFromFirstSample;
    // GPS time of the latest sample at or after the interval end.
    Halvorn::Core::GPSTime lastSampleTime;
};

}  // namespace Trelmar::Tides
