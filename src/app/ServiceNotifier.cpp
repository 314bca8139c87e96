/*
 * Builds short state texts and sends them as datagrams to a unix socket. The constructor fixes the
 * destination once, and an empty address makes the send step return at once. Stopping and progress
 * reports share a mutex and a flag, while ready and status use neither and go out even after a
 * stop.
 */
#include "app/ServiceNotifier.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/TextFiles.h"
#include "core/TraceLogger.h"

namespace Trelmar {

namespace {

constexpr std::size_t socketPathSize = sizeof(sockaddr_un::sun_path);

}  // namespace

const ServiceNotifier& ServiceNotifier::instance() {
    static const ServiceNotifier notifier([] {
        const char* name = std::getenv("NOTIFY_SOCKET");
        return std::string_view(name != nullptr ? name : "");
    }());
    return notifier;
}

ServiceNotifier::ServiceNotifier(std::string_view socketName) {
    // A lone "/" or "@" names no socket, and an empty text has no front() to read.
    if (socketName.size() < 2) return;
    // The NUL replaces the '@', so a name may fill sun_path; a path must leave one byte for its
    // terminator.
    if (socketName.front() == '@' && socketName.size() <= socketPathSize) {
        address.assign(1, '\0');
        address.append(socketName.substr(1));
    } else if (socketName.front() == '/' && socketName.size() < socketPathSize &&
               socketName.find('\0') == std::string_view::npos) {
        address = socketName;
    }
}

void ServiceNotifier::ready() const { send("READY=1"); }

void ServiceNotifier::stopping() const {
    // Held across the send, so a progress message already past its check goes out first.
    std::lock_guard lock(orderMutex);
    stopped = true;
    send("STOPPING=1");
}

void ServiceNotifier::status(std::string_view text) const { send("STATUS=" + printableText(text)); }

void ServiceNotifier::progress(std::string_view text) const {
    std::lock_guard lock(orderMutex);
    if (!stopped) status(text);
}

void ServiceNotifier::send(std::string_view message) const {
    if (!isEnabled()) return;
    sockaddr_un target{};
    target.sun_family = AF_UNIX;
    std::memcpy(target.sun_path, address.data(), address.size());
    // A path is passed with its terminating NUL, an abstract name with exactly its own bytes.
    const std::size_t pathLength = address.size() + (address.front() == '\0' ? 0 : 1);
    // "/run/x" counts 6 + 1 bytes, "@ab" just 3: further zeros would become part of an abstract
    // name.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + pathLength);

    // A socket of its own per message, closed on exec so that no tool the engine runs inherits it.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int error = 0;
    if (fd < 0) {
        error = errno;
    } else {
        if (::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target),
                     length) < 0) {
            // Saved before close(), which may overwrite errno.
            error = errno;
        }
        ::close(fd);
    }
    if (error != 0) {
        Halvorn::Logging::TraceLogger::instance().write(
            "General", "Could not tell the service manager '" + std::string(message) + "': " + std::strerror(error),
            true, &std::cout, true, true);
    }
}

}  // namespace Trelmar
