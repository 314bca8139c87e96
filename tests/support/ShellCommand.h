#pragma once

// Runs a shell command line and collects what it prints.

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace TestSupport {

struct CommandRun {
    int status = -1;     // the exit status; -1 when it did not exit
    std::string output;  // standard output and error
};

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
