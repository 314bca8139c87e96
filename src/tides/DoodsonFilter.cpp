/*
 * Computes a weighted mean of hourly heights for each new hour and appends it, with its difference
 * from the first result, to a growing list. compute screens the input and the counter, filterValue
 * does the weighting, and the running means are updated before the result is appended, because
 * they take their count from the list.
 */
#include "tides/DoodsonFilter.h"

#include <algorithm>

namespace Trelmar::Tides {
namespace {

using Halvorn::Core::DateTime;

// The centre hour lies this many hours before the newest.
constexpr std::int32_t centreOffsetHours = 19;

}  // namespace

DoodsonFilter::DoodsonFilter(Halvorn::Events::EventLogger& eventLogger) : eventLogger(eventLogger) {}

bool DoodsonFilter::compute(const IntervalAverager& hourly, std::uint32_t counter) {
    if (!hourly.hasFilterInput()) {
        eventLogger.setEventState(notEnoughInputEvent, true);
        return false;
    }
    eventLogger.resolveEvent(notEnoughInputEvent, false, false);
    // Counter 0 is exempt from this test. The counter is stored before the value is formed, so a
    // step that yields none is not retried under the same counter.
    if (counter != 0 && counter == lastCounter) return false;
    lastCounter = counter;
    const double value = filterValue(hourly);
    // filterValue returns 0.0 when it cannot form a level.
    if (value == 0.0) return false;

    const double n = static_cast<double>(results.size());
    if (results.empty()) firstValue = value;
    // n counts the results before this one: a mean of 2 over 3 results and a new value of 6 give
    // (3 * 2 + 6) / 4 = 3.
    meanValue = (n * meanValue + value) / (n + 1.0);
    const double draft = value - firstValue;
    meanDraft = (n * meanDraft + draft) / (n + 1.0);
    DateTime centre = hourly.getEntries().back().endTime;
    centre.subtractHours(centreOffsetHours);
    results.push_back({draft, value, centre});
    return true;
}

double DoodsonFilter::filterValue(const IntervalAverager& hourly) const {
    const auto& entries = hourly.getEntries();
    if (!hourly.isKeepingSolution() || entries.size() < windowHours) return 0.0;
    DateTime start = entries.back().endTime;
    // 39 hours span 38 steps: a newest end of 14:00 starts the window at 00:00 the day before.
    start.subtractHours(static_cast<std::int32_t>(windowHours - 1));
    auto cursor = std::find_if(entries.begin(), entries.end(),
                               [&start](const IntervalStatistics& entry) { return entry.endTime == start; });
    if (cursor == entries.end()) return 0.0;

    double sum = 0.0;
    for (std::size_t slot = 0; slot < windowHours; ++slot) {
        DateTime expected = start;
        expected.addHours(static_cast<std::int32_t>(slot));
        // Hours held twice (a reload) or out of turn are passed over.
        while (cursor != entries.end() && cursor->endTime < expected) ++cursor;
        const int weight = weights[slot];
        if (cursor == entries.end() || cursor->endTime != expected) {
            // A missing hour: harmless where its weight is 0; any other hour in its place would bias the level.
            if (weight > 0) return 0.0;
            continue;
        }
        if (weight > 0) sum += weight * cursor->meanHeight;
        // Moves on only after a match; at a gap the cursor already stands on a later hour, which a
        // later slot may need.
        ++cursor;
    }
    // The weights add up to 30, so a constant level comes out unchanged.
    return sum / weightSum;
}

void DoodsonFilter::clear() {
    lastCounter = 0;
    firstValue = 0.0;
    meanValue = 0.0;
    meanDraft = 0.0;
    results.clear();
}

}  // namespace Trelmar::Tides
