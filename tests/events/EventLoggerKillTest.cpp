#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "core/TemporaryDirectory.h"
#include "events/EventLogger.h"
#include "events/RawDatabase.h"

namespace EventLoggerKillTestFile {

using Halvorn::Events::EventLogger;
using Rows = RawDatabase::Rows;

namespace {

// Starts the writer in a process of its own (fork, then exec at once), reads its lines until it has reported
// the given number of raises, kills it with SIGKILL and returns every line it wrote.
std::vector<std::string> runWriterAndKill(const std::filesystem::path& database, std::size_t raises) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        ::execl(EVENT_WRITER_PATH, EVENT_WRITER_PATH, database.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    FILE* output = ::fdopen(pipeEnds[0], "r");
    std::vector<std::string> lines;
    std::size_t raisesSeen = 0;
    char buffer[128];
    bool killed = false;
    while (std::fgets(buffer, sizeof buffer, output) != nullptr) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
        if (line.starts_with("R ") && ++raisesSeen == raises && !killed) {
            ::kill(child, SIGKILL);
            killed = true;
        }
    }
    std::fclose(output);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!killed) ::kill(child, SIGKILL);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "writer ended with status " << status;
    return lines;
}

}  // namespace

TEST(EventLoggerKillTest, EveryWrittenRaiseSurvivesAKillAndTheFileStaysSound) {
    TemporaryDirectory directory;
    const auto file = directory.path() / "Events.db";
    const auto lines = runWriterAndKill(file, 400);
    ASSERT_GE(lines.size(), 400u);

    std::set<std::string> raised, cleared;
    for (const auto& line : lines) (line[0] == 'R' ? raised : cleared).insert(line.substr(2));

    std::map<std::string, std::string> resolvedById;
    {
        // Read before any logger opens the file again, which would close the active rows.
        RawDatabase raw(file);
        EXPECT_EQ(raw.query("PRAGMA integrity_check"), (Rows{{"ok"}}));
        for (const auto& row : raw.query("SELECT UniqueID, Resolved FROM Events")) resolvedById[row[0]] = row[1];
    }
    for (const auto& uniqueId : raised) {
        SCOPED_TRACE(uniqueId);
        ASSERT_TRUE(resolvedById.contains(uniqueId));
        if (cleared.contains(uniqueId)) {
            EXPECT_FALSE(resolvedById[uniqueId].empty());
        }
    }

    // The next run closes what the killed one left active.
    EventLogger logger;
    logger.open(file, 0, 0, 0);
    RawDatabase raw(file);
    EXPECT_EQ(raw.scalar("SELECT COUNT(*) FROM Events WHERE Resolved = ''"), "0");
    const auto leftActive = raw.query("SELECT UniqueID FROM Events WHERE Resolved = 'UNKNOWN' AND OnShutdown = 'true'");
    EXPECT_GE(leftActive.size(), 3u);
    for (const auto& row : leftActive) EXPECT_FALSE(cleared.contains(row[0])) << row[0];
}

}  // namespace EventLoggerKillTestFile
