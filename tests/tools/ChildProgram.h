#pragma once

// A test tool's program run as a child process, with pipes to its standard input and output: control lines in,
// printed lines out, its exit code. It is killed when the test ends before it does.

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tools/RawLink.h"

extern char** environ;

namespace ToolsTest {

class Program {
public:
    // Its standard error goes where the test's goes, or into the lines read back with its output.
    enum class Errors { Inherited, WithOutput };
    // Its standard input is a pipe for control lines, or /dev/null.
    enum class Input { Pipe, Null };

    Program(std::string program, const std::vector<std::string>& arguments, Errors errors = Errors::Inherited,
            Input from = Input::Pipe) {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (from == Input::Pipe) {
            posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        }
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        if (errors == Errors::WithOutput) posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
        std::vector<char*> argv;
        argv.push_back(program.data());
        std::vector<std::string> copies = arguments;
        for (auto& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        toProgram = input[1];
        fromProgram = output[0];
        if (spawned != 0) throw std::runtime_error("cannot start " + program);
    }
    ~Program() {
        if (toProgram >= 0) ::close(toProgram);
        if (pid > 0 && !exited) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(fromProgram);
    }

    void write(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(toProgram, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void closeInput() {
        ::close(toProgram);
        toProgram = -1;
    }
    // The next line it prints; empty when it ends or the failsafe passes first.
    std::string readLine() {
        const auto deadline = std::chrono::steady_clock::now() + ToolsTest::failsafe;
        for (;;) {
            if (auto end = buffered.find('\n'); end != std::string::npos) {
                std::string line = buffered.substr(0, end);
                buffered.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd watched{fromProgram, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0) {
                ended = true;
                return {};
            }
            char chunk[512];
            const ssize_t count = ::read(fromProgram, chunk, sizeof chunk);
            if (count <= 0) {
                ended = true;
                return {};
            }
            buffered.append(chunk, static_cast<std::size_t>(count));
        }
    }
    // Everything it prints from here until it ends; what came before the failsafe when it does not end.
    std::string readRest() {
        std::string rest;
        for (std::string line = readLine(); !ended; line = readLine()) rest += line + "\n";
        return rest + std::exchange(buffered, {});
    }
    void signal(int number) const { ::kill(pid, number); }
    // Its exit status; -1 when a signal ended it.
    int exitCode() {
        int status = 0;
        ::waitpid(pid, &status, 0);
        exited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // The same, unless it is still running when the failsafe passes (it is killed at the end of the test then).
    std::optional<int> exitCodeWithin(std::chrono::milliseconds limit = ToolsTest::failsafe) {
        const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (process < 0) throw std::runtime_error("pidfd_open");
        pollfd watched{process, POLLIN, 0};
        const bool gone = ::poll(&watched, 1, static_cast<int>(limit.count())) == 1;
        ::close(process);
        if (!gone) return std::nullopt;
        return exitCode();
    }

private:
    pid_t pid = -1;
    int toProgram = -1;
    int fromProgram = -1;
    bool exited = false;
    bool ended = false;  // its output ended, or the failsafe passed
    std::string buffered;
};

}  // namespace ToolsTest
