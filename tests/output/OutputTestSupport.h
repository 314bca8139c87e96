#pragma once

// Helpers for tests of the output manager: its own event logger on a temporary Events.db and its own almanac
// store, transport configurations, free ports, and the lines of an output file.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../../tools/net/FreePort.h"
#include "../../tools/net/LoopbackSocket.h"
#include "core/TemporaryDirectory.h"
#include "encoders/TransportConfiguration.h"
#include "encoders/VMSConfiguration.h"
#include "events/EventLogger.h"
#include "gnssdata/AlmanacStore.h"
#include "output/OutputManager.h"

namespace OutputTesting {

using namespace std::chrono_literals;

constexpr auto patience = 20s;

inline Halvorn::Encoders::TransportConfiguration tcp(std::uint16_t port) {
    Halvorn::Encoders::TransportConfiguration c;
    c.setTCPSocket(port);
    return c;
}
inline Halvorn::Encoders::TransportConfiguration webSocket(std::uint16_t port) {
    Halvorn::Encoders::TransportConfiguration c;
    c.setWebSocket(port);
    return c;
}
inline Halvorn::Encoders::TransportConfiguration udp(std::uint16_t port) {
    Halvorn::Encoders::TransportConfiguration c;
    c.setUDPSocket(port);
    return c;
}
inline Halvorn::Encoders::TransportConfiguration serial(const std::string& name) {
    Halvorn::Encoders::TransportConfiguration c;
    c.setSerial(name, 9600, 8, 1, 0);
    return c;
}
inline Halvorn::Encoders::TransportConfiguration file(const std::filesystem::path& path) {
    Halvorn::Encoders::TransportConfiguration c;
    c.setFile(path);
    return c;
}

// A port nothing is bound to, which no other test is given while this process lives.
using TrelmarTools::freePort;

// Whether a TCP connection to 127.0.0.1:port is refused.
inline bool refusesConnections(std::uint16_t port) {
    try {
        ::close(TrelmarTools::connectLoopback(port));
        return false;
    } catch (const std::runtime_error&) {
        return true;
    }
}

// The complete CR LF lines of a file (nothing when it does not exist).
inline std::vector<std::string> fileLines(const std::filesystem::path& path) {
    std::ifstream input(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The lines of the file that begin with the prefix.
inline std::vector<std::string> fileLinesStartingWith(const std::filesystem::path& path, const std::string& prefix) {
    std::vector<std::string> selected;
    for (std::string& line : fileLines(path)) {
        if (line.starts_with(prefix)) selected.push_back(std::move(line));
    }
    return selected;
}

// Polls a condition that another thread or process makes true, up to the patience.
inline bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The far end of a serial output: the master side of a pseudo-terminal whose slave the output opens as its
// line. It collects what the output writes, cut into CR LF lines.
class SerialLine {
public:
    SerialLine() {
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        device = ::ttyname(slave);
        // The output's own open is the only one left, so its close hangs the line up.
        ::close(slave);
    }
    ~SerialLine() { ::close(master); }
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    const std::filesystem::path& path() const { return device; }

    void write(std::string_view bytes) const {
        if (::write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("write to the line failed");
        }
    }

    // Reads until a complete line equals the text; every line read is kept in `lines`.
    bool waitForLine(std::string_view text) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            for (std::size_t end = pending.find("\r\n"); end != std::string::npos; end = pending.find("\r\n")) {
                lines.push_back(pending.substr(0, end));
                pending.erase(0, end + 2);
                if (lines.back() == text) return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd wait{master, POLLIN, 0};
            if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got > 0) pending.append(buffer, static_cast<std::size_t>(got));
        }
    }

    std::vector<std::string> lines;

private:
    int master = -1;
    std::filesystem::path device;
    std::string pending;
};

// An output manager with its own event logger (on a temporary Events.db) and almanac store.
class OutputManagerFixture {
public:
    OutputManagerFixture() { logger.open(directory.path() / "Events.db", 0, 0, 0); }

    Halvorn::Encoders::VMSConfiguration monitoring() const {
        Halvorn::Encoders::VMSConfiguration configuration;
        configuration.setSource("Trelmar Engine");
        configuration.setVersion("10.0.0.24");
        return configuration;
    }

    TemporaryDirectory directory;
    Halvorn::Events::EventLogger logger;
    Trelmar::GNSSData::AlmanacStore almanacs;
};

}  // namespace OutputTesting
