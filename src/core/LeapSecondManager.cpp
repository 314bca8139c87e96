/*
 * Keeps a process-wide table of leap second counts, answers which count holds at a given time, and
 * mirrors the table in a text file with a validity limit. Each count is stored under its effective
 * time less one second, and the lookups, the leap second test and the file writer all rely on that
 * shift. One mutex guards the table and the file path. Loading only adds to the table, and the
 * file is rewritten only when its limit can move later. Count lookups throw on an empty table or a
 * time before the first entry.
 */
#include "core/LeapSecondManager.h"

#include "core/AtomicFile.h"
#include "core/FileStream.h"
#include "core/StringUtils.h"
#include "core/TraceLogger.h"

#include <charconv>
#include <cmath>
#include <locale>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Halvorn::Core {

namespace {

constexpr std::int32_t limitAfterLeapSecondHours = 2880;  // 120 days
constexpr std::int32_t limitAfterNowHours = 336;          // 14 days

// A line without its CR of a CR LF line end.
std::string_view withoutCR(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

std::optional<DateTime> readLimit(std::string_view line) {
    try {
        // Only logic errors, such as the standard invalid_argument and out_of_range, mean an
        // unreadable date; other exceptions pass through.
        return DateTime::parseISO(line);
    } catch (const std::logic_error&) {
        return std::nullopt;
    }
}

std::optional<double> readCount(std::string_view text) {
    double value = 0.0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    (void)end;
    // from_chars also accepts "inf" and "nan", hence the test for a finite value.
    if (ec != std::errc{} || !std::isfinite(value)) return std::nullopt;
    return value;
}

[[noreturn]] void throwEmpty() { throw std::runtime_error("Leap second manager is empty"); }

[[noreturn]] void throwNoEntry() { throw std::out_of_range("No leap seconds for this time"); }

}  // namespace

LeapSecondManager& LeapSecondManager::getInstance() {
    static LeapSecondManager instance;
    return instance;
}

void LeapSecondManager::add(const MJDTime& effectiveTime, double leapSeconds) {
    std::lock_guard lock(mutex);
    // A key already present keeps its first count; try_emplace then changes nothing.
    entries.try_emplace(effectiveTime - 1.0, leapSeconds);
}

void LeapSecondManager::add(std::int32_t day, double secondsOfDay, TimeFrame frame, double leapSeconds) {
    // Takes no lock itself, because the overload it calls does.
    add(MJDTime(day, secondsOfDay, frame, leapSeconds), leapSeconds);
}

bool LeapSecondManager::isEmpty() const {
    std::lock_guard lock(mutex);
    return entries.empty();
}

double LeapSecondManager::getLeapSeconds(const MJDTime& time) const {
    std::lock_guard lock(mutex);
    if (entries.empty()) throwEmpty();
    // Searching back from the latest entry, the first key before the time decides. The comparison
    // is strict, so a time equal to a key still gets the earlier entry's count, or throws if there
    // is none.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        if (time > entry->first) return entry->second;
    throwNoEntry();
}

double LeapSecondManager::getLeapSeconds(const GPSTime& time) const { return getLeapSeconds(MJDTime(time)); }

double LeapSecondManager::getLeapSeconds(const GLONASSTime& time) const {
    std::lock_guard lock(mutex);
    if (entries.empty()) throwEmpty();
    // A GLONASS reading is UTC-based, so it can only be placed on the GPS scale with a count: each entry
    // is tried with its own.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        if (MJDTime(time, entry->second) - 1.0 > entry->first) return entry->second;
    throwNoEntry();
}

bool LeapSecondManager::isLeapSecondAt(const GPSTime& time) const {
    std::lock_guard lock(mutex);
    return entries.contains(MJDTime(time));
}

bool LeapSecondManager::load(std::istream& input, const DateTime& now) {
    bool haveLimit = false;
    std::vector<std::pair<std::int32_t, double>> pairs;
    std::string buffer;
    while (std::getline(input, buffer)) {
        const std::string_view line = withoutCR(buffer);
        if (line.empty()) continue;
        if (!haveLimit) {
            const auto limit = readLimit(line);
            // An expired table is refused as a whole; a limit equal to now still passes.
            if (!limit || *limit < now) return false;
            haveLimit = true;
            continue;
        }
        const auto fields = String::split(line, false, ',');
        if (fields.size() != 2) return false;
        const auto day = String::toNumber<int>(String::trim(fields[0]));
        const auto count = readCount(String::trim(fields[1]));
        if (!day || !count) return false;
        pairs.emplace_back(*day, *count);
    }
    // Nothing is added until the last line has parsed, so a malformed file leaves the table as it
    // was.
    for (const auto& [day, count] : pairs) add(day, 0.0, TimeFrame::UTC, count);
    return !pairs.empty();
}

void LeapSecondManager::setFilePath(const std::filesystem::path& path) {
    std::lock_guard lock(mutex);
    filePath = path;
}

void LeapSecondManager::updateFile(const DateTime& now) {
    std::map<MJDTime, double> table;
    std::filesystem::path path;
    {
        std::lock_guard lock(mutex);
        // Working on copies keeps the lock from being held during file access.
        table = entries;
        path = filePath;
    }
    if (path.empty() || table.empty()) return;

    // Used when the file gives no readable limit. Now plus 14 days is then later, so the file gets
    // written.
    DateTime currentLimit = now;
    {
        InputFile file(path);
        std::string buffer;
        if (std::getline(file, buffer)) {
            const std::string_view line = withoutCR(buffer);
            if (const auto limit = readLimit(line); !line.empty() && limit) currentLimit = *limit;
        }
    }

    // The UTC time of the latest leap second's key: 23:59:59 (or :60) of the day before the count changed.
    const auto& [latestKey, latestCount] = *table.rbegin();
    DateTime afterLeapSecond = DateTime::fromGPSTime(latestKey.toGPSTime(), latestCount, true);
    afterLeapSecond.addHours(limitAfterLeapSecondHours);
    DateTime afterNow = now;
    afterNow.addHours(limitAfterNowHours);

    DateTime newLimit = afterLeapSecond;
    if (currentLimit > newLimit) newLimit = currentLimit;
    if (afterNow > newLimit) newLimit = afterNow;
    // If the last leap second is years past and the file's limit is 10 days ahead, now plus 14
    // days wins and the file is rewritten; with a limit 20 days ahead it is left alone.
    if (!(newLimit > currentLimit)) return;

    std::ostringstream text;
    // A locale with digit grouping could write a day as "57,754", and load would refuse the line
    // for its extra comma.
    text.imbue(std::locale::classic());
    text << newLimit.toString(0) << '\n';
    // Adding back the second that add took off gives the effective day again, which is what load
    // expects.
    for (const auto& [key, count] : table)
        text << static_cast<std::uint32_t>((key + 1.0).getDay(TimeFrame::UTC, count)) << ',' << count << '\n';

    try {
        writeFileAtomically(path, text.str());
    } catch (const std::exception& error) {
        // The table in memory stays right; the next confirmation from the receiver tries again.
        Logging::TraceLogger::instance().write(
            "General", "Failed to write leap second file " + path.string() + ": " + error.what());
    }
}

}  // namespace Halvorn::Core
