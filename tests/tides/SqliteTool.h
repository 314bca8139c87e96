#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "support/CommandLine.h"

extern char** environ;

namespace Trelmar::Tides::Testing {

// What the sqlite3 command-line tool prints for the SQL on the database file, as an outside reader sees the file.
// Throws when the tool cannot be started or reports an error.
inline std::string sqlite3(const std::filesystem::path& file, const std::string& sql) {
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    const TestSupport::CommandLine command("sqlite3", {"-batch", "-bail", "-cmd", ".timeout 5000", file.string(), sql});
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, command.program(), &actions, nullptr, command.argv(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    char buffer[4096];
    ssize_t count = 0;
    while (failed == 0 && (count = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(pipeEnds[0]);
    if (failed != 0) throw std::runtime_error("cannot start sqlite3");
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("sqlite3 failed on: " + sql);
    return output;
}

}  // namespace Trelmar::Tides::Testing
