#pragma once

// A stand-in for the port-mode tool of a Moxa PC, `mx-uart-ctl`: a shell script in a temporary folder that
// appends its arguments to a log as one line, then exits with the status the test set (1 for setting the mode of a
// port the test made fail), or first sleeps (with a child of its own) for as long as the test wants. A mode it set
// (status 0) is what the port holds until the next is set. Like the real
// tool it refuses anything but "-p <port>" with an optional "-m <mode>" (ports 0 and 1, modes 0 to 3), with exit
// status 2. Header-only, for tests (it uses their temporary directory).

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/TemporaryDirectory.h"

namespace TrelmarTools {

class FakeMoxaTool {
public:
    static constexpr const char* programName = "mx-uart-ctl";

    FakeMoxaTool() {
        writeFile("status", "0\n");
        writeFile(programName,
                  "#!/bin/sh\n"
                  "folder=$(dirname \"$0\")\n"
                  "echo \"$*\" >> \"$folder/calls.log\"\n"
                  "ls /proc/$$/fd > \"$folder/descriptors.log\"\n"
                  "case \"$*\" in\n"
                  "    '-p '[01] | '-p '[01]' -m '[0-3]) ;;\n"
                  "    *) echo \"usage: $0 -p <port> [-m <mode>]\" >&2; exit 2 ;;\n"
                  "esac\n"
                  "if [ -n \"$3\" ] && [ -e \"$folder/failing-$2\" ]; then exit 1; fi\n"
                  "if [ -e \"$folder/sleep\" ]; then\n"
                  "    sleep 60 &\n"
                  "    echo $! > \"$folder/sleeper.tmp\" && mv \"$folder/sleeper.tmp\" \"$folder/sleeper\"\n"
                  "    wait\n"
                  "fi\n"
                  "status=$(cat \"$folder/status\")\n"
                  "if [ -n \"$3\" ] && [ \"$status\" = 0 ]; then echo \"$4\" > \"$folder/mode-$2\"; fi\n"
                  "exit $status\n");
        std::filesystem::permissions(program(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                    std::filesystem::perms::group_exec |
                                                    std::filesystem::perms::others_read |
                                                    std::filesystem::perms::others_exec);
    }
    FakeMoxaTool(const FakeMoxaTool&) = delete;
    FakeMoxaTool& operator=(const FakeMoxaTool&) = delete;

    const std::filesystem::path& folder() const { return directory.path(); }
    std::filesystem::path program() const { return directory.path() / programName; }

    void setExitStatus(int status) { writeFile("status", std::to_string(status) + "\n"); }
    // The mode of a failing port is not set: the tool exits with status 1 (its probe, "-p <port>" alone, answers).
    void setPortFailing(int port, bool failing) {
        const std::filesystem::path flag = directory.path() / ("failing-" + std::to_string(port));
        if (failing) {
            writeFile(flag.filename().string(), "");
        } else {
            std::filesystem::remove(flag);
        }
    }
    // A sleeping tool starts a child that sleeps for a minute and waits for it.
    void setSleeping(bool sleeping) {
        if (sleeping) {
            writeFile("sleep", "");
        } else {
            std::filesystem::remove(directory.path() / "sleep");
        }
    }
    // Read and write for the owner only: no longer a program.
    void makeNotExecutable() {
        std::filesystem::permissions(program(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    void remove() { std::filesystem::remove(program()); }

    // The argument lines of every run so far, oldest first.
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::ifstream log(directory.path() / "calls.log");
        for (std::string line; std::getline(log, line);) lines.push_back(line);
        return lines;
    }

    // The mode a port holds: the last one set with status 0; nothing before any was.
    std::optional<int> mode(int port) const {
        std::ifstream file(directory.path() / ("mode-" + std::to_string(port)));
        int value = 0;
        if (!(file >> value)) return std::nullopt;
        return value;
    }

    // The process id of the sleeping tool's child, once it has been written.
    std::optional<pid_t> sleeper() const {
        std::ifstream file(directory.path() / "sleeper");
        long id = 0;
        if (!(file >> id)) return std::nullopt;
        return static_cast<pid_t>(id);
    }

private:
    void writeFile(const std::string& name, const std::string& contents) const {
        std::ofstream(directory.path() / name, std::ios::trunc) << contents;
    }

    TemporaryDirectory directory;
};

}  // namespace TrelmarTools
