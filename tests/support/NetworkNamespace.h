#pragma once

// A network namespace of the test's own, joined to the test's namespace by a virtual Ethernet pair, for peers
// that must vanish without closing their connections: the peer's sockets live in the namespace, and cutting
// its link leaves whatever the other side sends unanswered, as when a laptop drops off the network.
//
// Made with iproute2 (`ip`, run by path with an argument vector). Where namespaces cannot be made (no
// privileges, no `ip`), `create` says why and the test skips. The /30 subnet 10.213.a.b is derived from the
// process id, so tests of several processes can hold namespaces at the same time.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/CommandLine.h"

extern char** environ;

namespace TestSupport {

class NetworkNamespace {
public:
    // The namespace, or null with the reason in whyNot.
    static std::unique_ptr<NetworkNamespace> create(std::string& whyNot) {
        std::unique_ptr<NetworkNamespace> made(new NetworkNamespace);
        if (!made->build(whyNot)) return nullptr;
        return made;
    }

    ~NetworkNamespace() {
        if (linkMade) run({"link", "del", hostLink});
        if (namespaceMade) run({"netns", "del", name});
    }
    NetworkNamespace(const NetworkNamespace&) = delete;
    NetworkNamespace& operator=(const NetworkNamespace&) = delete;

    // The test's end of the link, which a server listening on every interface answers on.
    const std::string& hostAddress() const { return host; }

    // A TCP connection made from inside the namespace to hostAddress():port; the descriptor, which the
    // caller closes. std::runtime_error when it cannot be made.
    int connect(std::uint16_t port, int receiveTimeoutSeconds = 10) const {
        int descriptor = -1;
        std::string failure;
        // Joining a namespace changes only the joining thread, so a thread of its own makes the socket.
        std::thread inside([&] {
            const int space = ::open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            if (space < 0 || ::setns(space, CLONE_NEWNET) != 0) {
                failure = "cannot join the namespace";
                if (space >= 0) ::close(space);
                return;
            }
            ::close(space);
            descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            timeval timeout{receiveTimeoutSeconds, 0};
            ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            ::inet_pton(AF_INET, host.c_str(), &address.sin_addr);
            if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                failure = "connect from the namespace failed";
                ::close(descriptor);
                descriptor = -1;
            }
        });
        inside.join();
        if (descriptor < 0) throw std::runtime_error(failure);
        return descriptor;
    }

    // The namespace drops off the network: its link goes down, and nothing sent to it is answered any more.
    // Its sockets stay open and send nothing either.
    void cutOff() {
        if (!run({"-n", name, "link", "set", peerLink, "down"})) throw std::runtime_error("cannot cut the link");
    }

private:
    NetworkNamespace() {
        const auto pid = static_cast<unsigned>(::getpid());
        const std::string tag = std::to_string(pid);
        name = "trelmar-test-" + tag;
        hostLink = "tv" + tag + "h";
        peerLink = "tv" + tag + "p";
        const std::string subnet = "10.213." + std::to_string((pid >> 6) & 0xFF) + ".";
        const unsigned base = (pid & 0x3F) << 2;
        host = subnet + std::to_string(base + 1);
        peer = subnet + std::to_string(base + 2);
    }

    bool build(std::string& whyNot) {
        if (::access(ipTool, X_OK) != 0) {
            whyNot = std::string(ipTool) + " is not available";
            return false;
        }
        namespaceMade = run({"netns", "add", name});
        if (!namespaceMade) {
            whyNot = "network namespaces cannot be made here (ip netns add failed)";
            return false;
        }
        linkMade = run({"link", "add", hostLink, "type", "veth", "peer", "name", peerLink});
        if (!linkMade) {
            whyNot = "virtual Ethernet pairs cannot be made here";
            return false;
        }
        const bool ready =
            run({"link", "set", peerLink, "netns", name}) && run({"addr", "add", host + "/30", "dev", hostLink}) &&
            run({"link", "set", hostLink, "up"}) && run({"-n", name, "addr", "add", peer + "/30", "dev", peerLink}) &&
            run({"-n", name, "link", "set", peerLink, "up"}) && run({"-n", name, "link", "set", "lo", "up"});
        if (!ready) whyNot = "the namespace's link could not be set up";
        return ready;
    }

    // Runs `ip` with the arguments, its output discarded; whether it succeeded.
    static bool run(const std::vector<std::string>& arguments) {
        const CommandLine command(ipTool, arguments);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t child = -1;
        const int failed = ::posix_spawn(&child, command.program(), &actions, nullptr, command.argv(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) return false;
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    static constexpr const char* ipTool = "/usr/sbin/ip";

    std::string name;
    std::string hostLink;
    std::string peerLink;
    std::string host;
    std::string peer;
    bool namespaceMade = false;
    bool linkMade = false;
};

}  // namespace TestSupport
