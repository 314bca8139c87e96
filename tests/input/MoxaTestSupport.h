#pragma once

// What the Moxa PC tests share: computer serial ports as pseudo-terminals named in a temporary
// Resources/serialports.map, the trace log in a temporary folder, and a wait for a condition.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/TemporaryDirectory.h"
#include "core/TraceLogger.h"
#include "socketcomms/SerialPortCatalogue.h"

namespace MoxaTest {

using namespace std::chrono_literals;

// Long enough never to fail a sound run on a loaded machine.
constexpr auto patience = 20s;

// Whether the condition holds within the time, looking every 10 ms.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = patience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// One computer serial port: the engine opens the slave by its device path; the test reads and writes the master.
// The test keeps the slave open too (without a lock), so the line stays up while the engine closes and opens it.
class PseudoTerminal {
public:
    explicit PseudoTerminal(const termios* settings = nullptr) {
        if (::openpty(&master, &slave, nullptr, settings, nullptr) != 0) throw std::runtime_error("openpty failed");
        device = ::ttyname(slave);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        // Raw, so that the bytes the engine writes reach the master unchanged whatever the engine sets.
        termios raw{};
        ::tcgetattr(slave, &raw);
        if (settings == nullptr) {
            ::cfmakeraw(&raw);
            ::cfsetspeed(&raw, B38400);
            ::tcsetattr(slave, TCSANOW, &raw);
        }
    }
    ~PseudoTerminal() {
        ::close(master);
        ::close(slave);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& path() const { return device; }

    void write(std::string_view bytes) const {
        if (::write(master, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            throw std::runtime_error("write to the pseudo-terminal failed");
        }
    }

    // What the engine wrote, once it holds `count` bytes or the time is up.
    std::string read(std::size_t count, std::chrono::milliseconds timeout = patience) const {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (received.size() < count) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd entry{master, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[4096];
            const ssize_t got = ::read(master, buffer, std::min(sizeof buffer, count - received.size()));
            if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
        }
        return received;
    }

    // Reads whatever has arrived, without waiting.
    std::string drain() const {
        std::string received;
        char buffer[4096];
        for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(got));
        }
        return received;
    }

    // Whether another program could take the port for itself right now.
    bool isFree() const { return Halvorn::SocketComms::SerialPortCatalogue::probe(device); }

private:
    int master = -1;
    int slave = -1;
    std::string device;
};

// A temporary Resources folder whose serial port map the catalogue reads while this object lives.
class PortMap {
public:
    PortMap() { Halvorn::SocketComms::SerialPortCatalogue::setResourcesDirectory(folder.path()); }
    ~PortMap() { Halvorn::SocketComms::SerialPortCatalogue::setResourcesDirectory({}); }
    PortMap(const PortMap&) = delete;
    PortMap& operator=(const PortMap&) = delete;

    // (name, device) lines, replacing the map.
    void write(const std::vector<std::pair<std::string, std::string>>& ports) const {
        std::ofstream file(folder.path() / Halvorn::SocketComms::SerialPortCatalogue::mapFileName, std::ios::trunc);
        for (const auto& [name, device] : ports) file << name << "=" << device << "\n";
    }

private:
    TemporaryDirectory folder;
};

// The process-wide trace log, written into a temporary folder while this object lives.
class TraceFolder {
public:
    TraceFolder() {
        Halvorn::Logging::TraceLogger::instance().setDirectories(folder.path() / "Trace" / "",
                                                                 folder.path() / "Archive" / "");
    }
    TraceFolder(const TraceFolder&) = delete;
    TraceFolder& operator=(const TraceFolder&) = delete;

    // The messages of a channel so far, without their time stamps.
    std::vector<std::string> lines(std::string_view channel) const {
        std::vector<std::string> messages;
        std::ifstream file(Halvorn::Logging::TraceLogger::instance().logFilePath(channel));
        for (std::string line; std::getline(file, line);) {
            const std::size_t comma = line.find(',');
            messages.push_back(comma == std::string::npos ? line : line.substr(comma + 1));
        }
        return messages;
    }

    std::size_t count(std::string_view channel, std::string_view message) const {
        std::size_t found = 0;
        for (const std::string& line : lines(channel)) found += line == message ? 1 : 0;
        return found;
    }

    // Whether the channel holds the message at least `times` times within the patience.
    bool waitFor(std::string_view channel, std::string_view message, std::size_t times = 1) const {
        return eventually([&] { return count(channel, message) >= times; });
    }

private:
    TemporaryDirectory folder;
};

}  // namespace MoxaTest
