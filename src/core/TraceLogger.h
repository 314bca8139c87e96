#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace Halvorn::Logging {

// Replaces NUL " * . / : < > ? \ | by '_'; everything else, spaces included, stays.
std::string sanitiseFileName(std::string_view name);

// The process-wide diagnostic log: one text file per channel in the trace directory, lines "time,message".
// A file grown past maxFileSize moves into the archive directory and a fresh one is begun. Writes from many
// threads are safe; lines of one channel never interleave.
class TraceLogger {
public:
    static constexpr std::uintmax_t maxFileSize = 2097152;

    static TraceLogger& instance();

    // Both paths end with a separator. Creates both directories with their parents; a failure throws
    // std::filesystem::filesystem_error and leaves the logger set up.
    void setDirectories(const std::filesystem::path& traceDirectory, const std::filesystem::path& archiveDirectory);

    // Appends the line to the channel's file (toFile) and writes it to echo when given. Before
    // setDirectories a file write goes to the console with a notice instead. Never fails, except with the
    // std::filesystem::filesystem_error of an archive directory that cannot be created during a rotation.
    void write(std::string_view channel, std::string_view message, bool toFile = true, std::ostream* echo = nullptr,
               bool rotate = true, bool timestamp = true);

    std::filesystem::path logFilePath(std::string_view channel) const;
    // timeText is a style 7 time; its part after the last '.' is dropped.
    std::filesystem::path archiveFilePath(std::string_view channel, std::string_view timeText) const;

    TraceLogger(const TraceLogger&) = delete;
    TraceLogger& operator=(const TraceLogger&) = delete;

private:
    TraceLogger() = default;

    std::mutex& channelMutex(const std::filesystem::path& file);
    // Moves the file to the archive; false when both tries failed.
    bool archive(const std::filesystem::path& file, std::string_view channel, std::string_view timeText);

    std::filesystem::path traceDirectory;
    std::filesystem::path archiveDirectory;
    bool setUp = false;

    // One lock per channel file, so that lines do not interleave and a rotation never moves a file another
    // write holds open. Entries live as long as the logger.
    std::mutex channelsMutex;
    std::map<std::filesystem::path, std::unique_ptr<std::mutex>> channelMutexes;
};

}  // namespace Halvorn::Logging
