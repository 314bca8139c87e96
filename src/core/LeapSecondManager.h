#pragma once

#include "core/DateTime.h"
#include "core/GNSSTime.h"

#include <filesystem>
#include <istream>
#include <map>
#include <mutex>

namespace Halvorn::Core {

// The process-wide table of leap seconds: for each inserted leap second, the GPS-scale instant at which
// it begins and the count (GPS - UTC) that applies after it. A count L taking effect at the GPS instant T
// is stored under T - 1 s, the start of the inserted second 23:59:60.
class LeapSecondManager {
public:
    static LeapSecondManager& getInstance();

    // An empty table of its own; the system uses getInstance(), tests build separate tables.
    LeapSecondManager() = default;
    LeapSecondManager(const LeapSecondManager&) = delete;
    LeapSecondManager& operator=(const LeapSecondManager&) = delete;

    // Adds the count that takes effect at effectiveTime; an existing entry for that instant is kept.
    void add(const MJDTime& effectiveTime, double leapSeconds);
    // The same for a reading in any frame (the file gives UTC days at 00:00:00).
    void add(std::int32_t day, double secondsOfDay, TimeFrame frame, double leapSeconds);

    bool isEmpty() const;

    // The count that applies at the time: an instant equal to a stored key still gets the previous count.
    // std::runtime_error "Leap second manager is empty" on an empty table; std::out_of_range
    // "No leap seconds for this time" before the first entry.
    double getLeapSeconds(const MJDTime& time) const;
    double getLeapSeconds(const GPSTime& time) const;
    double getLeapSeconds(const GLONASSTime& time) const;

    // True during the inserted second itself.
    bool isLeapSecondAt(const GPSTime& time) const;

    // Reads a LeapSeconds.lsf stream: a validity limit (style 0) on the first non-empty line, then
    // "MJD,count" lines. Adds nothing and returns false when the file has expired at now or any line is
    // malformed; true when at least one entry was read.
    bool load(std::istream& input, const DateTime& now);

    // The file that updateFile rewrites.
    void setFilePath(const std::filesystem::path& path);

    // Moves the file's validity limit forward (to 14 days after now, or 120 days after the latest leap
    // second) and rewrites it atomically; leaves it untouched when the limit would not move.
    void updateFile(const DateTime& now);

private:
    mutable std::mutex mutex;
    std::map<MJDTime, double> entries;
    std::filesystem::path filePath;
};

}  // namespace Halvorn::Core
