// The free ports that tests give the outputs and servers they start later: below the range the system draws
// ephemeral ports from, free on every interface, and never given to two holders while both live, in one process
// or in two. The reservations themselves are shown on a range of one port, taken from the shared one so that no
// other test comes near it.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "output/OutputTestSupport.h"

namespace FreePortTestFile {

using OutputTesting::freePort;
using TrelmarTools::PortReservations;

std::vector<std::uint16_t> takePorts(std::size_t count) {
    std::vector<std::uint16_t> ports;
    while (ports.size() < count) ports.push_back(freePort());
    return ports;
}

// Reads exactly `size` bytes, or fewer when the writer closes first; how many were read.
std::size_t readAll(int descriptor, void* into, std::size_t size) {
    std::size_t received = 0;
    while (received < size) {
        const ssize_t got = ::read(descriptor, static_cast<char*>(into) + received, size - received);
        if (got <= 0) break;
        received += static_cast<std::size_t>(got);
    }
    return received;
}

// A process of its own that runs `work` with the write end of a pipe and then ends; the parent keeps the read end.
class ChildWork {
public:
    explicit ChildWork(const std::function<bool(int)>& work) {
        int link[2];
        if (::pipe(link) != 0) throw std::runtime_error("pipe failed");
        child = ::fork();
        if (child < 0) throw std::runtime_error("fork failed");
        if (child == 0) {
            ::close(link[0]);
            bool done = false;
            try {
                done = work(link[1]);
            } catch (const std::exception&) {
            }
            ::_exit(done ? 0 : 1);
        }
        ::close(link[1]);
        output = link[0];
    }
    ~ChildWork() {
        ::close(output);
        if (child > 0) ended();
    }
    ChildWork(const ChildWork&) = delete;
    ChildWork& operator=(const ChildWork&) = delete;

    int reading() const { return output; }

    // Whether the child's work succeeded; waits for its end.
    bool ended() {
        int status = -1;
        const bool reaped = ::waitpid(child, &status, 0) == child;
        child = -1;
        return reaped && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    pid_t child = -1;
    int output = -1;
};

TEST(FreePortTest, APortGivenLiesBelowTheEphemeralRangeAndIsFreeOnEveryInterface) {
    const std::uint16_t port = freePort();
    // So neither another server bound to port 0 nor an outgoing connection takes it before its server binds it.
    EXPECT_LT(port, TrelmarTools::ephemeralPorts().first);
    // The engine's servers listen on every interface.
    EXPECT_NO_THROW(::close(TrelmarTools::listenOn("0.0.0.0", port, 1)));
}

// Ports taken while the earlier ones are held, here and in a process of its own while this one holds its own.
TEST(FreePortTest, NoTwoHoldersAreGivenTheSamePortInOneProcessOrInTwo) {
    constexpr std::size_t perProcess = 300;
    const std::vector<std::uint16_t> ours = takePorts(perProcess);
    std::vector<std::uint16_t> theirs(perProcess);
    const std::size_t size = theirs.size() * sizeof(std::uint16_t);
    {
        ChildWork child([&](int link) {
            const std::vector<std::uint16_t> taken = takePorts(perProcess);
            return ::write(link, taken.data(), size) == static_cast<ssize_t>(size);
        });
        ASSERT_EQ(readAll(child.reading(), theirs.data(), size), size);
        ASSERT_TRUE(child.ended());
    }
    std::set<std::uint16_t> distinct(ours.begin(), ours.end());
    EXPECT_EQ(distinct.size(), perProcess) << "a port was given twice in one process";
    distinct.insert(theirs.begin(), theirs.end());
    EXPECT_EQ(distinct.size(), 2 * perProcess) << "a port was given twice";
}

// The holder of the one port of a range is another process: the port is not given while it lives, and is once it
// has ended, without a word from it.
TEST(FreePortTest, APortIsGivenAgainOnlyOnceItsHoldingProcessEnded) {
    TemporaryDirectory folder;
    const std::uint16_t port = freePort();
    const PortReservations reservations(folder.path() / "ports", {port, port});
    int release[2];
    ASSERT_EQ(::pipe(release), 0);
    {
        ChildWork holder([&](int link) {
            ::close(release[1]);
            const std::uint16_t taken = reservations.take();
            if (::write(link, &taken, sizeof taken) != sizeof taken) return false;
            char ignored = 0;
            return ::read(release[0], &ignored, 1) == 0;  // until the parent closes its end
        });
        ::close(release[0]);
        // Closed before the holder is waited for, however this block is left.
        std::unique_ptr<int, void (*)(int*)> releasing(&release[1], [](int* end) { ::close(*end); });
        std::uint16_t taken = 0;
        ASSERT_EQ(readAll(holder.reading(), &taken, sizeof taken), sizeof taken);
        EXPECT_EQ(taken, port);
        EXPECT_THROW(reservations.take(), std::runtime_error);
        releasing.reset();
        ASSERT_TRUE(holder.ended());
    }
    EXPECT_EQ(reservations.take(), port);
    EXPECT_THROW(reservations.take(), std::runtime_error) << "given twice in one process";
}

// Whatever holds the port on some address keeps it from being given: a server on one address would keep the
// engine's server from binding it on every interface, as would a connection from it.
TEST(FreePortTest, APortBoundOnAnyAddressIsPassedOver) {
    struct Case {
        const char* name;
        std::function<int(std::uint16_t)> hold;  // a descriptor that holds the port
    };
    const int peer = TrelmarTools::listenOn("127.0.0.1", 0, 4);
    const std::vector<Case> cases{
        {"a server on 127.0.0.1", [](std::uint16_t port) { return TrelmarTools::listenOn("127.0.0.1", port, 1); }},
        {"a server on every interface", [](std::uint16_t port) { return TrelmarTools::listenOn("0.0.0.0", port, 1); }},
        {"a connection from the port",
         [&](std::uint16_t port) {
             const int link = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
             sockaddr_in from{};
             from.sin_family = AF_INET;
             from.sin_port = htons(port);
             from.sin_addr = TrelmarTools::requireDottedIPv4("127.0.0.1");
             sockaddr_in to = from;
             to.sin_port = htons(TrelmarTools::boundPort(peer));
             if (::bind(link, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
                 ::connect(link, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
                 throw std::runtime_error("cannot connect from the port");
             }
             return link;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory folder;
        const std::uint16_t port = freePort();
        const PortReservations reservations(folder.path() / "ports", {port, port});
        const int held = c.hold(port);
        EXPECT_THROW(reservations.take(), std::runtime_error);
        ::close(held);
    }
    ::close(peer);
}

}  // namespace FreePortTestFile
