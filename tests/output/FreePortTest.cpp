// The free ports that tests give the outputs and servers they start later: below the range the system draws
// ephemeral ports from, free on every interface, and never given to two holders while both live, in one process
// or in two.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <stdexcept>
#include <vector>

#include "output/OutputTestSupport.h"

namespace FreePortTestFile {

using OutputTesting::freePort;

// The first port of the range that binds to port 0 and the source ports of outgoing connections come from.
unsigned firstEphemeralPort() {
    unsigned first = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first;
    return first;
}

std::vector<std::uint16_t> takePorts(std::size_t count) {
    std::vector<std::uint16_t> ports;
    while (ports.size() < count) ports.push_back(freePort());
    return ports;
}

TEST(FreePortTest, APortGivenLiesBelowTheEphemeralRangeAndIsFreeOnEveryInterface) {
    const unsigned ephemeral = firstEphemeralPort();
    ASSERT_GT(ephemeral, 0U);
    const std::uint16_t port = freePort();
    // So neither another server bound to port 0 nor an outgoing connection takes it before its server binds it.
    EXPECT_LT(port, ephemeral);
    // The engine's servers listen on every interface.
    EXPECT_NO_THROW(::close(TrelmarTools::listenOn("0.0.0.0", port, 1)));
}

// Ports taken while the earlier ones are held, here and in a process of its own while this one holds its own.
TEST(FreePortTest, NoTwoHoldersAreGivenTheSamePortInOneProcessOrInTwo) {
    constexpr std::size_t perProcess = 300;
    const std::vector<std::uint16_t> ours = takePorts(perProcess);
    int link[2];
    ASSERT_EQ(::pipe(link), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(link[0]);
        try {
            const std::vector<std::uint16_t> theirs = takePorts(perProcess);
            const auto size = static_cast<ssize_t>(theirs.size() * sizeof(std::uint16_t));
            ::_exit(::write(link[1], theirs.data(), static_cast<std::size_t>(size)) == size ? 0 : 1);
        } catch (const std::exception&) {
            ::_exit(2);
        }
    }
    ::close(link[1]);
    std::vector<std::uint16_t> theirs(perProcess);
    std::size_t received = 0;
    const std::size_t expected = theirs.size() * sizeof(std::uint16_t);
    for (ssize_t got = 1; got > 0 && received<expected; received += got> 0 ? static_cast<std::size_t>(got) : 0) {
        got = ::read(link[0], reinterpret_cast<char*>(theirs.data()) + received, expected - received);
    }
    ::close(link[0]);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    ASSERT_EQ(received, expected);

    std::set<std::uint16_t> distinct(ours.begin(), ours.end());
    EXPECT_EQ(distinct.size(), perProcess) << "a port was given twice in one process";
    distinct.insert(theirs.begin(), theirs.end());
    EXPECT_EQ(distinct.size(), 2 * perProcess) << "a port was given twice";
}

}  // namespace FreePortTestFile
