#pragma once

// Tides processor records for tests of the tides outputs: the record of a worked example, and the records a
// processor gives in a scripted scenario (600 s intervals from 2024-01-31 10:00:00 UTC, a hold-off until
// 10:15:00, the first interval end 10:10:00 without valid statistics, the second 10:20:00 with them and with
// the first Doodson value).

#include <cstdint>
#include <string>

#include "core/DateTime.h"
#include "core/GNSSTime.h"
#include "core/GeodeticVector.h"
#include "encoders/TideInformation.h"
#include "encoders/TidesConfiguration.h"

namespace TrelmarTesting {

constexpr double radiansPerDegree = 0.017453292519943295;

// GPS week 2299 begins on Sunday 2024-01-28; GPS time is 18 s ahead of UTC. For times of 2024.
inline Halvorn::Core::GPSTime gpsTimeOf(const Halvorn::Core::DateTime& utc) {
    const int days = Halvorn::Core::dayOfYear(utc.year, utc.month, utc.day) - 28;
    const double secondsOfWeek = days * 86400.0 + utc.hour * 3600.0 + utc.minute * 60.0 + utc.second + 18.0;
    return {2299, secondsOfWeek};
}

// The example record: counter 57, 600 s, 598 samples, 51 deg 30.1234' N, 0 deg 12.3456' W, heights
// 25.31/0.05/0.10/25.20/25.45, Doodson value 25.10, geoid tide 5.31, reference height 20.00, separation 46.50,
// draft 0.05, "EGM08", valid, at 2024-01-31 12:30:00.
inline Halvorn::Encoders::TideInformation exampleTideRecord() {
    Halvorn::Encoders::TideInformation record;
    const Halvorn::Core::DateTime time(2024, 1, 31, 12, 30, 0);
    record.setSolutionType(1);
    record.setUTCTime(time);
    record.setNextIntervalEnd(time);
    record.setSolutionTime(gpsTimeOf(time));
    record.setUpdateCounter(57);
    record.setAveragingInterval(600);
    record.setSampleCount(598);
    record.setGeoidModelName("EGM08");
    record.setIntervalStatistics(
        {(51.0 + 30.1234 / 60.0) * radiansPerDegree, -(12.3456 / 60.0) * radiansPerDegree, 0.0}, 25.31, 0.05, 0.10,
        25.20, 25.45, 5.31, 20.00, 46.50);
    record.setDoodsonHeight(25.10, 0.05);
    record.setStatus("Complete");
    record.setAtIntervalEnd(true);
    return record;
}

// The scenario's record at 10:00:00 + seconds (1 to 1200), one a second.
inline Halvorn::Encoders::TideInformation scenarioTideRecord(int seconds) {
    using Halvorn::Core::DateTime;
    constexpr int interval = 600;
    Halvorn::Encoders::TideInformation record;
    const DateTime now = DateTime(2024, 1, 31, 10, 0, 0).addSeconds(seconds);
    record.setSolutionType(1);
    record.setSolutionTime(gpsTimeOf(now));
    record.setUTCTime(now);
    record.setAveragingInterval(interval);
    record.setGeoidModelName("USER");
    record.setReferenceHeight(2.0);
    record.setGeoidSeparation(40.0);
    const int closed = seconds / interval;
    record.setNextIntervalEnd(DateTime(2024, 1, 31, 10, 0, 0).addSeconds((closed + 1) * interval));
    record.setUpdateCounter(static_cast<std::uint32_t>(closed));
    record.setAtIntervalEnd(seconds % interval == 0);
    record.setStatus(seconds <= 900 ? "Countdown" : "Complete");
    if (closed >= 2) {
        record.setIntervalStatistics({51.5 * radiansPerDegree, -1.25 * radiansPerDegree, 45.5}, 5.5, 0.05, 0.0, 5.5,
                                     5.5, 3.5, 2.0, 40.0);
        record.setSampleCount(300);
        record.setDoodsonHeight(5.2, 0.0);
    }
    return record;
}

// The tide options of an output, as the configuration derives them: to a file, on change means the file mode,
// and SPRINT goes without its checksum.
inline Halvorn::Encoders::TidesConfiguration tidesOutput(Halvorn::Encoders::TidesOutputFormat format, bool onChange,
                                                         bool toFile = false) {
    Halvorn::Encoders::TidesConfiguration configuration;
    configuration.setFormat(format);
    configuration.setOnChange(onChange);
    configuration.setFileOnChange(toFile && onChange);
    configuration.setFileTransport(toFile && format == Halvorn::Encoders::TidesOutputFormat::Sprint);
    return configuration;
}

}  // namespace TrelmarTesting
