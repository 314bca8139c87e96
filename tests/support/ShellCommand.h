#pragma once

// Runs a shell command line and collects what it prints.

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace TestSupport {

struct CommandRun {
    int status = -1;     // the exit status; -1 when it did not exit
    std::string output;  // standard output and error
};

// A path in single quotes for a command line (a path with no single quote in it). Built in place: GCC's -O3 takes a
// literal plus a temporary for an overlapping copy (-Wrestrict).
inline std::string quoted(const std::filesystem::path& path) {
    std::string text = path.string();
    text.insert(text.begin(), '\'');
    text.push_back('\'');
    return text;
}

inline CommandRun runCommand(const std::string& command) {
    CommandRun run;
    FILE* child = ::popen((command + " 2>&1").c_str(), "r");
    if (child == nullptr) return run;
    char buffer[512];
    while (std::size_t count = std::fread(buffer, 1, sizeof buffer, child)) run.output.append(buffer, count);
    const int status = ::pclose(child);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace TestSupport
