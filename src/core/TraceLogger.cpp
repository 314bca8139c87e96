/*
 * Appends timestamped lines to one log file per channel and can echo them to a stream. write()
 * takes the time once, locks the mutex of the channel's file, moves an oversized file to the
 * archive when asked to rotate, and then appends the line. setDirectories() must come before any
 * file write; until then such lines go to the console. A short-lived lock guards the table of
 * mutexes, so channels with different files do not wait for each other while writing.
 */
#include "core/TraceLogger.h"

#include <gsl/assert>
#include <iostream>
#include <system_error>

#include "core/DateTime.h"
#include "core/FileStream.h"

namespace Halvorn::Logging {
namespace {

// write() compares against this name to stop a failed archive of the logger's own file from
// reporting itself again and again.
constexpr std::string_view ownChannel = "TraceLogger";

// The time, a space or comma, the message and a line end, built whole so one stream write carries it.
std::string formatLine(std::string_view time, char separator, std::string_view message, bool timestamp) {
    std::string line;
    line.reserve(time.size() + message.size() + 2);
    if (timestamp) {
        line.append(time);
        line.push_back(separator);
    }
    line.append(message);
    line.push_back('\n');
    return line;
}

}  // namespace

// Replaces one character by one, dots included, so callers must add the ".log" extension
// afterwards. Different names can end up the same: "a.b" and "a:b" both give "a_b".
std::string sanitiseFileName(std::string_view name) {
    std::string result(name);
    for (char& c : result) {
        switch (c) {
            case '\0':
            case '"':
            case '*':
            case '.':
            case '/':
            case ':':
            case '<':
            case '>':
            case '?':
            case '\\':
            case '|':
                c = '_';
                break;
            default:
                break;
        }
    }
    return result;
}

TraceLogger& TraceLogger::instance() {
    static TraceLogger logger;
    return logger;
}

void TraceLogger::setDirectories(const std::filesystem::path& traceDirectory,
                                 const std::filesystem::path& archiveDirectory) {
    // has_filename() is false only for a path ending in a separator. parent_path() below then
    // merely drops that separator; for "logs/trace" it would drop the last directory.
    Expects(!traceDirectory.has_filename() && !archiveDirectory.has_filename());
    // No lock is taken here, and write() reads these paths without one, so this has to finish
    // before other threads log.
    this->traceDirectory = traceDirectory;
    this->archiveDirectory = archiveDirectory;
    setUp = true;
    std::filesystem::create_directories(traceDirectory.parent_path());
    std::filesystem::create_directories(archiveDirectory.parent_path());
}

std::filesystem::path TraceLogger::logFilePath(std::string_view channel) const {
    return traceDirectory / (sanitiseFileName(channel) + ".log");
}

std::filesystem::path TraceLogger::archiveFilePath(std::string_view channel, std::string_view timeText) const {
    // Cuts the fraction of a second: channel "Timer" with the time text "12:30:05.1234567" gives
    // "Timer_12_30_05.log".
    const auto lastDot = timeText.rfind('.');
    const std::string_view seconds = lastDot == std::string_view::npos ? timeText : timeText.substr(0, lastDot);
    std::string name(channel);
    name.push_back('_');
    name.append(seconds);
    return archiveDirectory / (sanitiseFileName(name) + ".log");
}

std::mutex& TraceLogger::channelMutex(const std::filesystem::path& file) {
    std::lock_guard lock(channelsMutex);
    // Keyed by file rather than channel, so channels whose sanitised names coincide share one
    // mutex. The mutex sits on the heap, so the returned reference stays valid when other entries
    // are added after the lock is gone.
    auto& entry = channelMutexes[file];
    if (!entry) entry = std::make_unique<std::mutex>();
    return *entry;
}

// The caller holds the file's mutex and has closed its stream.
bool TraceLogger::archive(const std::filesystem::path& file, std::string_view channel, std::string_view timeText) {
    // A second rotation within the same second must not replace the first archive: number the later ones.
    const auto baseName = archiveFilePath(channel, timeText);
    auto target = baseName;
    std::error_code error;
    // If exists() fails it returns false, which ends the search and leaves the verdict to the
    // rename.
    for (unsigned suffix = 1; std::filesystem::exists(target, error); ++suffix) {
        target = baseName;
        // Built from baseName each time, so the third archive of a second ends in "_2" and not
        // "_1_2".
        target.replace_filename(baseName.stem().string() + "_" + std::to_string(suffix) + ".log");
    }
    std::filesystem::rename(file, target, error);
    if (!error) return true;
    // The archive directory may have been removed since setup, so it is created again and the move
    // tried once more. This overload throws when it cannot create it.
    std::filesystem::create_directories(archiveDirectory.parent_path());
    std::filesystem::rename(file, target, error);
    return !error;
}

void TraceLogger::write(std::string_view channel, std::string_view message, bool toFile, std::ostream* echo,
                        bool rotate, bool timestamp) {
    // One reading serves the file line, the archive name and the echo, so all three agree.
    const std::string time = Core::DateTime::now().toString(7);

    if (toFile) {
        if (!setUp) {
            // Goes to the console whatever echo is, and returns before the echo below, which would
            // print the line twice.
            std::cout << "File write attempted before setup, message echoed to console below:\n"
                      << "    " + formatLine(time, ' ', message, timestamp) << std::flush;
            return;
        }
        const auto file = logFilePath(channel);
        bool archiveFailed = false;
        {
            std::lock_guard lock(channelMutex(file));
            Core::OutputFile stream(file, std::ios::app);
            if (rotate && stream.is_open()) {
                std::error_code error;
                const auto size = std::filesystem::file_size(file, error);
                // Measured before the new line is added, so a file may exceed the limit by its
                // last line; the following rotating write then archives it.
                if (!error && size > maxFileSize) {
                    stream.close();
                    archiveFailed = !archive(file, channel, time);
                    // After a failed archive the line still goes to the old file rather than being lost.
                    stream.open(file, std::ios::app);
                }
            }
            // When the file could not be opened the line is skipped here, but the echo still takes
            // place.
            if (stream.is_open() && stream.good()) {
                stream << formatLine(time, ',', message, timestamp) << std::flush;
            }
        }
        // Reported after the channel's lock is released; the logger's own channel never reports itself.
        if (archiveFailed && channel != ownChannel) {
            write(ownChannel, "Failed to archive tracelog file", true, &std::cout, true, true);
        }
    }

    if (echo != nullptr) *echo << formatLine(time, ' ', message, timestamp) << std::flush;
}

}  // namespace Halvorn::Logging
