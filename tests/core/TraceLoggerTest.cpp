/*
 * Checks the logger against real files in temporary directories, with the wall clock frozen
 * wherever output is compared, so that timestamps, archive names and file sizes can be matched
 * exactly. The logger is one instance for the whole process and keeps its directories between
 * tests, so a test sets its own before writing; the cases that need an unconfigured logger or
 * expect the process to end run in a child process. Rotation is provoked by prefilling a channel
 * file around the size limit, because a write checks the size before it appends.
 */
#include "core/TraceLogger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "core/Clock.h"
#include "core/TemporaryDirectory.h"

namespace TraceLoggerTestFile {

using Halvorn::Core::ScopedClock;
using Halvorn::Logging::sanitiseFileName;
using Halvorn::Logging::TraceLogger;
namespace fs = std::filesystem;

namespace {

// 31/01/2024 12:34:56.789 UTC
std::chrono::system_clock::time_point fixedTime() {
    using namespace std::chrono;
    // A day above 12 and different values in the fields make any swapped part of a timestamp show
    // up.
    return sys_days{year{2024} / 1 / 31} + hours{12} + minutes{34} + seconds{56} + milliseconds{789};
}

// Returns the bytes unchanged, or an empty string if the file cannot be opened.
std::string readFile(const fs::path& path) {
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

// Writes exactly size bytes as lines of 100 including the newline, the last one shorter if needed:
// 250 gives lines of 100, 100 and 50. The loop condition keeps chunk at 1 or more, so chunk - 1
// cannot wrap around.
void fillFile(const fs::path& path, std::uintmax_t size) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    const std::string line(99, 'x');
    for (std::uintmax_t written = 0; written < size; written += 100) {
        const auto chunk = std::min<std::uintmax_t>(100, size - written);
        stream << line.substr(0, chunk - 1) << '\n';
    }
}

class TraceLoggerTest : public testing::Test {
protected:
    void SetUp() override { logger.setDirectories(trace, archive); }

    // Members are initialised in this order, and both paths are built from directory. The empty
    // last component adds the trailing separator that setDirectories insists on.
    TemporaryDirectory directory;
    fs::path trace = directory.path() / "Log" / "Trace" / "";
    fs::path archive = directory.path() / "Log" / "Archive" / "";
    ScopedClock clock{fixedTime};
    TraceLogger& logger = TraceLogger::instance();
};

}  // namespace

TEST(SanitiseFileNameTest, ReplacesTheReservedCharactersOnly) {
    EXPECT_EQ(sanitiseFileName("a.b:c"), "a_b_c");
    EXPECT_EQ(sanitiseFileName("Configuration Deactivate"), "Configuration Deactivate");
    // The length is passed because the text contains a NUL, which would otherwise end it. Ten
    // visible reserved characters and the NUL become eleven underscores.
    EXPECT_EQ(sanitiseFileName(std::string("\"*./:<>?\\|\0x", 12)), "___________x");
    EXPECT_EQ(sanitiseFileName("add transport-1_(A)"), "add transport-1_(A)");
}

TEST_F(TraceLoggerTest, WritesTimeCommaMessageToTheChannelFile) {
    struct Case {
        const char* channel;
        const char* file;
    };
    for (const Case& c :
         {Case{"a.b:c", "a_b_c.log"}, Case{"Configuration Deactivate", "Configuration Deactivate.log"}}) {
        SCOPED_TRACE(c.channel);
        // The arguments after the message are: whether to write to the file, a stream to echo to
        // or null, whether the file may be rotated, and whether to put the time in front.
        logger.write(c.channel, "msg", true, nullptr, true, true);
        logger.write(c.channel, "second line", true, nullptr, true, true);
        EXPECT_EQ(logger.logFilePath(c.channel), trace / c.file);
        EXPECT_EQ(readFile(trace / c.file), "31/01/2024 12:34:56.789,msg\n31/01/2024 12:34:56.789,second line\n");
    }
}

TEST_F(TraceLoggerTest, TimestampAndEchoAndFileOptions) {
    std::ostringstream echo;
    logger.write("General", "plain", true, nullptr, true, false);
    logger.write("General", "echoed", true, &echo, true, true);
    logger.write("ConsoleOnly", "not in a file", false, &echo, true, true);
    logger.write("General", "bare echo", false, &echo, true, false);
    EXPECT_EQ(readFile(trace / "General.log"), "plain\n31/01/2024 12:34:56.789,echoed\n");
    // An echoed line has a space after the time where the file has a comma.
    EXPECT_EQ(echo.str(), "31/01/2024 12:34:56.789 echoed\n31/01/2024 12:34:56.789 not in a file\nbare echo\n");
    EXPECT_FALSE(fs::exists(trace / "ConsoleOnly.log"));
}

TEST_F(TraceLoggerTest, FileOverTheLimitMovesToTheArchiveAndNamesDoNotCollide) {
    const auto file = trace / "General.log";
    fillFile(file, TraceLogger::maxFileSize);
    logger.write("General", "at the limit", true, nullptr, true, true);
    EXPECT_TRUE(fs::is_empty(archive));
    // A file exactly at the limit is not over it, so the line is appended: 23 characters of time,
    // a comma, 12 of message and a newline make 37.
    EXPECT_EQ(fs::file_size(file), TraceLogger::maxFileSize + 37);

    logger.write("General", "first of new file", true, nullptr, true, true);
    // The name carries the time to the second, with slashes and colons replaced and the
    // milliseconds dropped.
    const auto firstArchive = archive / "General_31_01_2024 12_34_56.log";
    EXPECT_EQ(logger.archiveFilePath("General", "31/01/2024 12:34:56.789"), firstArchive);
    ASSERT_TRUE(fs::exists(firstArchive));
    EXPECT_EQ(fs::file_size(firstArchive), TraceLogger::maxFileSize + 37);
    EXPECT_EQ(readFile(file), "31/01/2024 12:34:56.789,first of new file\n");

    // Two more rotations within the same second keep every archive.
    for (const char* name : {"General_31_01_2024 12_34_56_1.log", "General_31_01_2024 12_34_56_2.log"}) {
        // The clock stands still, so each rotation asks for the same archive name and has to be
        // given the next free number.
        fillFile(file, TraceLogger::maxFileSize + 1);
        logger.write("General", "again", true, nullptr, true, true);
        EXPECT_EQ(fs::file_size(archive / name), TraceLogger::maxFileSize + 1) << name;
        EXPECT_EQ(readFile(file), "31/01/2024 12:34:56.789,again\n");
    }
    EXPECT_EQ(fs::file_size(firstArchive), TraceLogger::maxFileSize + 37);
}

TEST_F(TraceLoggerTest, WithoutRotationAFileGrowsPastTheLimit) {
    const auto file = trace / "General.log";
    fillFile(file, TraceLogger::maxFileSize + 10);
    logger.write("General", "kept", true, nullptr, false, true);
    // The line adds 23 + 1 + 4 + 1 = 29 bytes.
    EXPECT_EQ(fs::file_size(file), TraceLogger::maxFileSize + 10 + 29);
    EXPECT_TRUE(fs::is_empty(archive));
}

TEST_F(TraceLoggerTest, ArchiveDirectoryThatCannotBeCreatedThrows) {
    // With the trailing separator, parent_path gives the Archive directory itself. It is still
    // empty, so it can be removed and a file put in its place.
    fs::remove(archive.parent_path());
    std::ofstream(archive.parent_path()) << "a file where the directory should be";
    fillFile(trace / "General.log", TraceLogger::maxFileSize + 1);
    EXPECT_THROW(logger.write("General", "line", true, nullptr, true, true), fs::filesystem_error);
}

TEST_F(TraceLoggerTest, LinesOfAChannelFileThatVanishedStartAFreshFile) {
    logger.write("General", "one", true, nullptr, true, true);
    // On POSIX systems a stream left open would go on writing to the removed file, and the new
    // line would be lost.
    fs::remove(trace / "General.log");
    logger.write("General", "two", true, nullptr, true, true);
    EXPECT_EQ(readFile(trace / "General.log"), "31/01/2024 12:34:56.789,two\n");
}

TEST(TraceLoggerArchiveFailureTest, MoveFailingTwiceIsReportedOnTheLoggerChannelOnly) {
    // A rename cannot cross file systems: an archive directory on another device makes every move fail.
    const fs::path otherDevice = "/dev/shm";
    TemporaryDirectory directory;
    struct stat here {
    }, there{};
    if (stat(directory.path().c_str(), &here) != 0 || stat(otherDevice.c_str(), &there) != 0 ||
        here.st_dev == there.st_dev) {
        GTEST_SKIP() << "needs " << otherDevice << " on another file system than the temporary directory";
    }
    // Lies outside the temporary directory, so it is removed by hand below; the borrowed unique
    // name keeps parallel runs apart.
    const auto archive = otherDevice / ("trelmar-archive-" + directory.path().filename().string()) / "";
    ScopedClock clock{fixedTime};
    auto& logger = TraceLogger::instance();
    logger.setDirectories(directory.path() / "", archive);
    std::ostringstream console;
    auto* const previous = std::cout.rdbuf(console.rdbuf());

    fillFile(directory.path() / "General.log", TraceLogger::maxFileSize + 1);
    logger.write("General", "kept in the old file", true, nullptr, true, true);
    // The fill truncates the file, so what follows the filler afterwards comes from the next write
    // alone.
    fillFile(directory.path() / "TraceLogger.log", TraceLogger::maxFileSize + 1);
    logger.write("TraceLogger", "no report about itself", true, nullptr, true, true);

    // Has to happen before console is destroyed, or std::cout would keep a dangling buffer.
    std::cout.rdbuf(previous);
    fs::remove_all(archive);
    EXPECT_EQ(fs::file_size(directory.path() / "General.log"), TraceLogger::maxFileSize + 1 + 45);
    const auto own = readFile(directory.path() / "TraceLogger.log");
    EXPECT_EQ(own.substr(TraceLogger::maxFileSize + 1), "31/01/2024 12:34:56.789,no report about itself\n");
    // Two archive moves failed but one notice appears: a failure on the logger's own channel is
    // not reported, as that report would go to the same channel.
    EXPECT_EQ(console.str(), "31/01/2024 12:34:56.789 Failed to archive tracelog file\n");
}

TEST(TraceLoggerSetupTest, WriteBeforeSetupGoesToTheConsoleWithANotice) {
    // A fresh process, so the logger has certainly not been set up.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports its result through the exit code. Both messages ask for a file but land on
    // the console, indented under a notice each, and the echo stream stays empty.
    EXPECT_EXIT(
        {
            ScopedClock clock{fixedTime};
            std::ostringstream console;
            std::ostringstream echo;
            auto* const previous = std::cout.rdbuf(console.rdbuf());
            TraceLogger::instance().write("General", "early", true, &echo, true, true);
            TraceLogger::instance().write("General", "bare", true, nullptr, true, false);
            std::cout.rdbuf(previous);
            const std::string notice = "File write attempted before setup, message echoed to console below:\n";
            const std::string expected = notice + "    31/01/2024 12:34:56.789 early\n" + notice + "    bare\n";
            if (console.str() != expected || !echo.str().empty()) {
                std::cerr << "console: [" << console.str() << "] echo: [" << echo.str() << "]";
                std::exit(1);
            }
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(TraceLoggerSetupTest, SetDirectoriesCreatesBothWithTheirParents) {
    TemporaryDirectory directory;
    const auto trace = directory.path() / "a" / "b" / "Trace" / "";
    const auto archive = directory.path() / "c" / "Archive" / "";
    TraceLogger::instance().setDirectories(trace, archive);
    EXPECT_TRUE(fs::is_directory(trace));
    EXPECT_TRUE(fs::is_directory(archive));

    std::ofstream(directory.path() / "file") << "x";
    // A regular file cannot hold a subdirectory, so creating the trace directory fails.
    EXPECT_THROW(TraceLogger::instance().setDirectories(directory.path() / "file" / "Trace" / "", archive),
                 fs::filesystem_error);
}

TEST(TraceLoggerSetupTest, PathWithAFileNameEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TemporaryDirectory directory;
    // Without a trailing separator the last component counts as a file name, which ends the
    // process instead of throwing.
    EXPECT_DEATH(TraceLogger::instance().setDirectories(directory.path() / "Trace", directory.path() / "A" / ""), "");
}

TEST_F(TraceLoggerTest, ConcurrentWritersNeverInterleaveLines) {
    constexpr int threads = 8;
    constexpr int linesPerThread = 10000;
    {
        // Each jthread joins when the vector is destroyed, so all lines are written before the
        // files are read.
        std::vector<std::jthread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([this, t] {
                for (int i = 0; i < linesPerThread; ++i) {
                    logger.write("Busy", "writer " + std::to_string(t) + " line " + std::to_string(i), true, nullptr,
                                 true, true);
                }
            });
        }
    }
    // About 2.9 MB in all, so the lines are spread over the archive and the current file.
    const std::string prefix = "31/01/2024 12:34:56.789,writer ";
    std::set<std::pair<int, int>> seen;
    std::size_t lines = 0;
    std::vector<fs::path> files{trace / "Busy.log"};
    for (const auto& entry : fs::directory_iterator(archive)) files.push_back(entry.path());
    EXPECT_GE(files.size(), 2u);
    for (const auto& file : files) {
        std::istringstream content(readFile(file));
        for (std::string line; std::getline(content, line);) {
            ++lines;
            int t = -1;
            int i = -1;
            // The min keeps substr from throwing on a line shorter than the prefix; the comparison
            // below then fails it.
            std::istringstream fields(line.substr(std::min(prefix.size(), line.size())));
            std::string word;
            fields >> t >> word >> i;
            // Rebuilding the line from its numbers catches any fragment of another line mixed in.
            ASSERT_EQ(line, prefix + std::to_string(t) + " line " + std::to_string(i));
            seen.emplace(t, i);
        }
    }
    EXPECT_EQ(lines, std::size_t{threads * linesPerThread});
    // 80000 lines in total and 80000 distinct pairs together prove that none was lost or written
    // twice, even across rotations.
    EXPECT_EQ(seen.size(), std::size_t{threads * linesPerThread});
}

}  // namespace TraceLoggerTestFile
