#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "events/EventLogger.h"
#include "tides/DoodsonResult.h"
#include "tides/IntervalAverager.h"

namespace Trelmar::Tides {

// The Doodson X0 low-pass filter over the 39 newest hourly means: it removes the tidal constituents and leaves
// the mean water level. Keeps every result since the last clear with the running means of values and drafts.
// No lock: the owner serialises its use.
class DoodsonFilter {
public:
    // "Tides - Not Enough Input for Doodson Filter".
    static constexpr std::int32_t notEnoughInputEvent = 706;
    static constexpr std::size_t windowHours = IntervalAverager::filterHours;
    static constexpr double weightSum = 30.0;
    // Oldest hour first, symmetric about the centre hour (index 19).
    static constexpr std::array<int, windowHours> weights{1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 2, 0, 1, 1, 0, 2, 1, 1, 2, 0,
                                                          2, 1, 1, 2, 0, 1, 1, 0, 2, 0, 1, 1, 0, 1, 0, 0, 1, 0, 1};

    explicit DoodsonFilter(Halvorn::Events::EventLogger& eventLogger = Halvorn::Events::EventLogger::getInstance());

    // One filter step over the hourly averager's entries; true when a result was appended. Raises event 706
    // while fewer than 39 hourly means are held and reports it clear otherwise. A non-zero counter equal to the
    // previous call's allows no second step.
    bool compute(const IntervalAverager& hourly, std::uint32_t counter);
    // The filtered value over the 39 hours that end with the newest entry, or 0 when it cannot be formed: the
    // averager holds no hourly means or fewer than 39, the window's first hour is not held, or an hour of
    // positive weight is missing. Each weight multiplies the mean of exactly the hour it stands for; hours held
    // twice count once, hours of weight 0 may be missing.
    double filterValue(const IntervalAverager& hourly) const;
    void clear();

    bool hasResults() const { return !results.empty(); }
    // Of the newest result; 0 without one.
    double getValue() const { return results.empty() ? 0.0 : results.back().value; }
    double getDraft() const { return results.empty() ? 0.0 : results.back().draft; }
    double getMeanValue() const { return meanValue; }
    double getMeanDraft() const { return meanDraft; }
    // Oldest first.
    const std::vector<DoodsonResult>& getResults() const { return results; }

private:
    Halvorn::Events::EventLogger& eventLogger;
    std::uint32_t lastCounter = 0;
    double firstValue = 0.0;
    double meanValue = 0.0;
    double meanDraft = 0.0;
    std::vector<DoodsonResult> results;
};

}  // namespace Trelmar::Tides
