#pragma once

// Reads the output of a child process (or any descriptor) line by line, waiting for each line at most a given time.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace TrelmarTesting {

class LineReader {
public:
    // Reads from the descriptor, which stays the caller's.
    explicit LineReader(int descriptor) : descriptor(descriptor) {}

    // The next line without its line feed, or nothing when the output ended or `timeout` passed. A last line
    // without a line feed is returned when the output ends.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            const std::size_t end = pending.find('\n');
            if (end != std::string::npos) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ended) return std::nullopt;
            pollfd watch{descriptor, POLLIN, 0};
            if (::poll(&watch, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(descriptor, chunk, sizeof chunk);
            if (n <= 0) {
                ended = true;
                if (!pending.empty()) pending += '\n';
            } else {
                pending.append(chunk, static_cast<std::size_t>(n));
            }
        }
    }

private:
    int descriptor;
    bool ended = false;
    std::string pending;
};

}  // namespace TrelmarTesting
