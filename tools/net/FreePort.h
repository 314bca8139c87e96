#pragma once

// Free ports for servers that a test, tool or benchmark names before anything listens on them: an output the
// engine opens later, a peer that stops and listens again on the same port, a port where nothing may listen.
// Header-only.
//
// A port that a bind to port 0 gave and that was closed again is anyone's: servers of other tests bound to port 0
// and the source ports of outgoing connections draw from the same ephemeral range. These ports come from a range
// below it instead (tests/support/addresses.md), and each is held for the rest of the process by a lock on a file
// of its own, in a folder that every test process of the user shares: no two holders, in one process or in two,
// are given the same port, and a port is free again once its process ends, however it ends. The folder is the
// user's own and only the user's, so no other user can lock, remove or replace its files, nor lead them elsewhere.
// A port is given only when nothing is bound to it on any interface, as the engine's servers bind 0.0.0.0.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace TrelmarTools {

// Ports first to last, both included.
struct PortRange {
    unsigned first = 0;
    unsigned last = 0;
};

// The range that binds to port 0 and the source ports of outgoing connections come from, in this process's
// network namespace.
inline PortRange ephemeralPorts() {
    PortRange range;
    std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
    if (!(file >> range.first >> range.last) || range.first > range.last) {
        throw std::runtime_error("cannot read the ephemeral port range from /proc/sys/net/ipv4/ip_local_port_range");
    }
    return range;
}

// The ports tests are given: 20000-29999, cut below the ephemeral range where it starts inside them. No test,
// tool or part of the engine fixes a port of this range.
inline PortRange testPorts() {
    constexpr PortRange wanted{20000, 29999};
    const PortRange ephemeral = ephemeralPorts();
    if (ephemeral.last < wanted.first) return wanted;
    if (ephemeral.first > wanted.first) return {wanted.first, std::min(wanted.last, ephemeral.first - 1)};
    throw std::runtime_error("the ephemeral ports " + std::to_string(ephemeral.first) + "-" +
                             std::to_string(ephemeral.last) + " cover the first test port, " +
                             std::to_string(wanted.first) + ": raise the start of net.ipv4.ip_local_port_range");
}

// The ports of a range, each reserved through a lock on the file named after it in a folder of the user's own.
class PortReservations {
public:
    // Makes the folder, 0700, where it is missing. Throws where what lies at its path is not a folder that only
    // this user can open: a link, a file, another user's folder, or one that others may read or write. The folder
    // is held open, so that whatever later takes its name has no part in the reservations.
    PortReservations(std::string folder, PortRange range) : folder(std::move(folder)), range(range) {
        if (::mkdir(this->folder.c_str(), 0700) != 0 && errno != EEXIST) {
            throw std::system_error(errno, std::generic_category(), "cannot make " + this->folder);
        }
        directory = ::open(this->folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (directory < 0) {
            if (errno == ELOOP || errno == ENOTDIR) throw refused("it is a link or a file");
            throw std::system_error(errno, std::generic_category(), "cannot open " + this->folder);
        }
        struct stat status {};
        if (::fstat(directory, &status) != 0 || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
            ::close(directory);
            std::ostringstream found;
            found << "it belongs to user " << status.st_uid << " with mode 0" << std::oct << (status.st_mode & 07777);
            throw refused(found.str());
        }
    }
    ~PortReservations() { ::close(directory); }
    PortReservations(const PortReservations&) = delete;
    PortReservations& operator=(const PortReservations&) = delete;

    // A port of the range that no other holder has and that nothing is bound to on any interface, held until the
    // process ends; std::runtime_error when there is none.
    std::uint16_t take() const {
        // The search starts where the last one, of any process, ended: a port a process held a moment ago
        // rests until the others had their turn, away from peers that may still seek it.
        const int cursor = openFile("next", O_RDWR);
        if (!regularFile(cursor)) {
            ::close(cursor);
            throw std::runtime_error(folder + "/next is no regular file");
        }
        while (::flock(cursor, LOCK_EX) != 0 && errno == EINTR) {
        }
        const unsigned count = range.last - range.first + 1;
        const unsigned start = readCursor(cursor);
        for (unsigned step = 0; step < count; ++step) {
            const unsigned port = range.first + (start - range.first + step) % count;
            const int held = openFile(std::to_string(port), O_RDONLY);
            if (!regularFile(held) || ::flock(held, LOCK_EX | LOCK_NB) != 0 || !unbound(port)) {
                ::close(held);
                continue;
            }
            writeCursor(cursor, port == range.last ? range.first : port + 1);
            ::close(cursor);
            // `held` stays open, and with it the lock, until the process ends.
            return static_cast<std::uint16_t>(port);
        }
        ::close(cursor);
        throw std::runtime_error("no free port in " + std::to_string(range.first) + "-" + std::to_string(range.last) +
                                 " (reservations in " + folder + ")");
    }

private:
    std::runtime_error refused(const std::string& why) const {
        return std::runtime_error("the reservations of free ports need a folder that only its user can open, and " +
                                  folder + " is none: " + why + "; remove it, or name another folder in " +
                                  "TRELMAR_TEST_PORTS_FOLDER");
    }

    // The file of the folder, made when missing. Never waits: a fifo of that name opens at once, and is no
    // regular file. The descriptor is closed on exec, so a program the process starts holds no lock.
    int openFile(const std::string& name, int access) const {
        const int descriptor =
            ::openat(directory, name.c_str(), access | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (descriptor < 0) {
            throw std::system_error(errno, std::generic_category(), "cannot open " + folder + "/" + name);
        }
        return descriptor;
    }

    static bool regularFile(int descriptor) {
        struct stat status {};
        return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode);
    }

    unsigned readCursor(int cursor) const {
        char text[16] = {};
        const ssize_t got = ::pread(cursor, text, sizeof text - 1, 0);
        const unsigned long port = got > 0 ? std::strtoul(text, nullptr, 10) : 0;
        return port >= range.first && port <= range.last ? static_cast<unsigned>(port) : range.first;
    }

    static void writeCursor(int cursor, unsigned port) {
        const std::string text = std::to_string(port) + "\n";
        if (::pwrite(cursor, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
            (void)::ftruncate(cursor, static_cast<off_t>(text.size()));
        }
    }

    // Whether a socket could bind the port on every interface, which it cannot while anything is bound to it on
    // any address, a connection in TIME_WAIT included.
    static bool unbound(unsigned port) {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        return bound;
    }

    std::string folder;
    PortRange range;
    int directory = -1;
};

// The folder of the reservations that every test process of the user shares: TRELMAR_TEST_PORTS_FOLDER where set,
// so that a run of its own (in a network namespace of its own, say) keeps apart from the others.
inline std::string reservationFolder() {
    const char* named = std::getenv("TRELMAR_TEST_PORTS_FOLDER");
    return named != nullptr && *named != '\0' ? named : "/tmp/trelmar-test-ports-" + std::to_string(::geteuid());
}

// A free port of testPorts(), held until the process ends.
inline std::uint16_t freePort() {
    static const PortReservations reservations(reservationFolder(), testPorts());
    return reservations.take();
}

}  // namespace TrelmarTools
