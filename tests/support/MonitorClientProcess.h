#pragma once

// Drives tools/monitor-client/monitor_client.py, a monitoring client over TCP or WebSocket, as a child process:
// commands go to its stdin, its report lines come back from its stdout as they arrive.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/LineReader.h"

extern char** environ;

namespace TrelmarTesting {

class MonitorClientProcess {
public:
    enum class Transport { TCP, WebSocket };

    // One report line: its kind ("connected", "message", "invalid", "binary", "closed", "refused"), the arrival
    // time text and the rest of the line.
    struct Report {
        std::string kind;
        std::string time;
        std::string text;
    };

    static constexpr std::chrono::seconds patience{20};

    MonitorClientProcess(Transport transport, std::uint16_t port, std::string host = "127.0.0.1") {
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        // Sockets of the test's own servers are not close-on-exec: a child holding a listening socket would keep
        // its port accepting after the server is gone.
        posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
        std::vector<std::string> arguments{
            "/usr/bin/python3", TRELMAR_SOURCE_DIR "/tools/monitor-client/monitor_client.py",
            transport == Transport::TCP ? "tcp" : "ws", std::to_string(port), std::move(host)};
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        commands = input[1];
        reports = output[0];
        reader.emplace(reports);
        if (failed != 0) {
            pid = -1;
            throw std::runtime_error("cannot start the monitor client");
        }
    }
    MonitorClientProcess(const MonitorClientProcess&) = delete;
    MonitorClientProcess& operator=(const MonitorClientProcess&) = delete;
    ~MonitorClientProcess() {
        if (commands >= 0) ::close(commands);
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(reports);
    }

    // Sends the text as it stands (escapes for CR, LF, tab and backslash are applied here).
    void send(std::string_view text) {
        std::string escaped;
        for (const char c : text) {
            switch (c) {
                case '\r':
                    escaped += "\\r";
                    break;
                case '\n':
                    escaped += "\\n";
                    break;
                case '\t':
                    escaped += "\\t";
                    break;
                case '\\':
                    escaped += "\\\\";
                    break;
                default:
                    escaped += c;
            }
        }
        command("send " + escaped);
    }
    void pause() { command("pause"); }
    void resume() { command("resume"); }
    // Closes the connection; the process ends.
    void quit() { command("quit"); }

    // The next report, or nothing when the output ended or the patience ran out.
    std::optional<Report> next(std::chrono::milliseconds timeout = patience) {
        auto line = reader->readLine(timeout);
        if (!line) return std::nullopt;
        return parse(*line);
    }

    // Reads reports until one satisfies the predicate and returns it; every report read is kept in `seen`.
    std::optional<Report> waitFor(const std::function<bool(const Report&)>& wanted) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            auto report = next(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!report) return std::nullopt;
            seen.push_back(*report);
            if (wanted(*report)) return report;
        }
        return std::nullopt;
    }
    std::optional<Report> waitForKind(std::string_view kind) {
        return waitFor([kind](const Report& report) { return report.kind == kind; });
    }
    std::optional<Report> waitForMessage(std::string_view text) {
        return waitFor([text](const Report& report) { return report.kind == "message" && report.text == text; });
    }
    // The first message that starts with the prefix.
    std::optional<Report> waitForMessagePrefix(std::string_view prefix) {
        return waitFor([prefix](const Report& report) {
            return report.kind == "message" && report.text.compare(0, prefix.size(), prefix) == 0;
        });
    }

    std::vector<Report> seen;

private:
    void command(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(commands, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("the monitor client does not take commands");
        }
    }

    static Report parse(const std::string& line) {
        Report report;
        const std::size_t first = line.find(' ');
        report.kind = line.substr(0, first);
        if (first == std::string::npos) return report;
        const std::size_t second = line.find(' ', first + 1);
        report.time = line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
        if (second != std::string::npos) report.text = line.substr(second + 1);
        return report;
    }

    pid_t pid = -1;
    int commands = -1;
    int reports = -1;
    std::optional<LineReader> reader;
};

}  // namespace TrelmarTesting
