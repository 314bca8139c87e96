#pragma once

// A notify socket of the test's own, listening as systemd does for a Type=notify service: a datagram socket at a
// path in a temporary directory or under an abstract name, whose messages arrive with the sender's process id.

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace EngineTest {

class NotifySocket {
public:
    enum class Kind { Path, Abstract };

    struct Message {
        std::string text;
        pid_t sender = -1;
    };

    explicit NotifySocket(Kind kind) {
        address.sun_family = AF_UNIX;
        static std::atomic<int> counter{0};
        if (kind == Kind::Path) {
            std::string pattern = (std::filesystem::temp_directory_path() / "trelmar-notify-XXXXXX").string();
            if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
            directory = pattern;
            socketName = (directory / "notify").string();
            std::memcpy(address.sun_path, socketName.data(), socketName.size());
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName.size() + 1);
        } else {
            socketName = "@trelmar-test-notify-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
            std::memcpy(address.sun_path + 1, socketName.data() + 1, socketName.size() - 1);
            length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName.size());
        }
        fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
            ::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
            throw std::runtime_error("notify socket " + socketName + ": " + std::strerror(errno));
        }
    }

    ~NotifySocket() {
        ::close(fd);
        std::error_code ignored;
        if (!directory.empty()) std::filesystem::remove_all(directory, ignored);
    }

    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    // The value of NOTIFY_SOCKET that names this socket.
    const std::string& name() const { return socketName; }

    // Fills the socket's queue, as a manager that has read nothing for a while leaves it: a sender's next message then
    // waits until one is taken (the engine sends without a time-out, as sd_notify does).
    void fill() {
        const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (sender < 0) throw std::runtime_error(std::string("notify filler: ") + std::strerror(errno));
        constexpr std::string_view filler = "STATUS=";
        while (::sendto(sender, filler.data(), filler.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                        length) >= 0) {
        }
        const int error = errno;
        ::close(sender);
        if (error != EAGAIN) throw std::runtime_error(std::string("notify filler: ") + std::strerror(error));
    }

    // The next datagram within the limit, with the process id the kernel vouches for.
    std::optional<Message> receive(std::chrono::milliseconds limit) {
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
        char buffer[4096];
        iovec part{buffer, sizeof buffer};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr header{};
        header.msg_iov = &part;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t received = ::recvmsg(fd, &header, MSG_DONTWAIT);
        if (received < 0) return std::nullopt;
        Message message{std::string(buffer, static_cast<std::size_t>(received))};
        for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
            if (item->cmsg_level == SOL_SOCKET && item->cmsg_type == SCM_CREDENTIALS) {
                ucred credentials{};
                std::memcpy(&credentials, CMSG_DATA(item), sizeof credentials);
                message.sender = credentials.pid;
            }
        }
        return message;
    }

    // The next datagram that begins with prefix within the limit; the others before it are dropped.
    std::optional<Message> receiveStartingWith(std::string_view prefix, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            std::optional<Message> message = receive(left);
            if (!message) return std::nullopt;
            if (message->text.starts_with(prefix)) return message;
        }
        return std::nullopt;
    }

private:
    std::filesystem::path directory;
    std::string socketName;
    sockaddr_un address{};
    socklen_t length = 0;
    int fd = -1;
};

}  // namespace EngineTest
