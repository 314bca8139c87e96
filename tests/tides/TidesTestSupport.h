#pragma once

#include <cstdint>
#include <numbers>
#include <vector>

#include "core/DateTime.h"
#include "core/GNSSTime.h"
#include "core/GeodeticVector.h"
#include "gnssdata/SolutionInformation.h"
#include "tides/IntervalAverager.h"

namespace Trelmar::Tides::Testing {

inline constexpr double leapSeconds = 18.0;
inline constexpr double degree = std::numbers::pi / 180.0;

// The GPS time of a UTC time, with the leap seconds of 2017 onwards.
inline Halvorn::Core::GPSTime gpsTimeOf(const Halvorn::Core::DateTime& utc) {
    const std::int64_t ticks = utc.toTicks() - Halvorn::Core::DateTime(1980, 1, 6, 0, 0, 0).toTicks();
    const double seconds = static_cast<double>(ticks) / 1e7 + leapSeconds;
    return Halvorn::Core::GPSTime(0, seconds);
}

inline Halvorn::Core::DateTime shifted(Halvorn::Core::DateTime time, std::int64_t seconds) {
    time.addSeconds(seconds);
    return time;
}

inline Halvorn::Core::DateTime hoursAfter(Halvorn::Core::DateTime time, std::int32_t hours) {
    time.addHours(hours);
    return time;
}

// A good solution of the given type at a UTC time, position in degrees and metres.
inline GNSSData::SolutionInformation solutionAt(const Halvorn::Core::DateTime& utc, double latitude = 51.5,
                                                double longitude = -1.25, double height = 45.0, double heightSD = 0.05,
                                                GNSSData::SolutionType type = 1) {
    GNSSData::SolutionInformation solution(type);
    solution.setGood();
    solution.setSolutionTime(gpsTimeOf(utc));
    solution.setUTCOffset(leapSeconds, 0);
    solution.setPosition(Halvorn::Core::GeodeticVector(latitude * degree, longitude * degree, height));
    solution.setStandardDeviations(0.02, 0.02, heightSD);
    solution.setErrorEllipse(0.03, 0.02, 0.0);
    return solution;
}

// Hourly means at whole hours: the mean of hour k (k hours after `first`) for every k listed.
template <typename Mean>
std::vector<IntervalAverager::HourlyMean> hourlyMeans(const Halvorn::Core::DateTime& first,
                                                      const std::vector<int>& hours, Mean mean) {
    std::vector<IntervalAverager::HourlyMean> rows;
    for (const int hour : hours) {
        rows.emplace_back(hoursAfter(first, hour), mean(hour));
    }
    return rows;
}

inline std::vector<int> hourRange(int first, int last) {
    std::vector<int> hours;
    for (int hour = first; hour <= last; ++hour) hours.push_back(hour);
    return hours;
}

}  // namespace Trelmar::Tides::Testing
