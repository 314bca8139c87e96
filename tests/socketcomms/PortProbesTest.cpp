/*
 * Probes TCP and serial ports in both states, free and taken, against real system objects. The TCP
 * cases use a loopback socket that is first just bound and then listening. The serial cases use a
 * pseudo-terminal, which a map file in a temporary directory names COM7; the fixture points the
 * static catalogue at that directory and undoes this afterwards.
 */
#include "socketcomms/PortProbes.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "socketcomms/SerialPortCatalogue.h"

namespace PortProbesTestFile {

using namespace Halvorn::SocketComms;

namespace {

// A TCP socket bound to an ephemeral loopback port; it refuses connections until `listen` is called, and
// keeps the port reserved either way.
class LoopbackSocket {
public:
    // The zeroed address leaves the port at 0, which asks the system to pick a free one;
    // getsockname then reads back which one it chose.
    LoopbackSocket() : fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            throw std::runtime_error("cannot bind a loopback socket");
        }
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { ::close(fd); }
    void listen() { ASSERT_EQ(::listen(fd, 4), 0); }

    int fd;
    std::uint16_t port = 0;
};

TEST(IsPortAvailableTest, ListeningPortIsTakenClosedPortIsFree) {
    LoopbackSocket socket;
    EXPECT_TRUE(isPortAvailable(socket.port, "127.0.0.1"));
    socket.listen();
    EXPECT_FALSE(isPortAvailable(socket.port, "127.0.0.1"));
    EXPECT_FALSE(isPortAvailable(socket.port, "localhost"));
}

TEST(IsPortAvailableTest, UnresolvableHostReachesTheCaller) {
    // The top-level name "invalid" is reserved and does not resolve, so the failure comes from the
    // lookup and must not be reported as a free or a taken port.
    EXPECT_ANY_THROW(isPortAvailable(9090, "no-such-host.invalid"));
}

class SerialProbeTest : public testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place.
        char templ[] = "/tmp/serialprobeXXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        resources = templ;
        char name[256] = {};
        ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
        device = name;
        // The temporary stream closes at the end of this statement, so the map is written out
        // before the catalogue is pointed at it.
        std::ofstream(resources / SerialPortCatalogue::mapFileName)
            << "COM7=" << device.string() << "\nCOM8=/dev/no-such-tty\n";
        SerialPortCatalogue::setResourcesDirectory(resources);
    }
    void TearDown() override {
        // The directory is static state that outlives the fixture; left set, it would name a
        // directory that is removed below.
        SerialPortCatalogue::setResourcesDirectory({});
        ::close(slave);
        ::close(master);
        std::filesystem::remove_all(resources);
    }

    std::filesystem::path resources;
    std::filesystem::path device;
    int master = -1;
    int slave = -1;
};

TEST_F(SerialProbeTest, AvailableUntilSomeoneHoldsThePort) {
    EXPECT_TRUE(isSerialPortAvailable("COM7"));
    const int held = SerialPortCatalogue::openExclusive(device);
    ASSERT_GE(held, 0);
    EXPECT_FALSE(isSerialPortAvailable("COM7"));
    ::close(held);
    EXPECT_TRUE(isSerialPortAvailable("COM7"));
}

// Three ways to fail: COM9 is not in the map, COM8 maps to a device that does not exist, and
// "com7" differs from the mapped name in case.
TEST_F(SerialProbeTest, UnknownNameOrMissingDeviceIsUnavailable) {
    EXPECT_FALSE(isSerialPortAvailable("COM9"));
    EXPECT_FALSE(isSerialPortAvailable("COM8"));
    EXPECT_FALSE(isSerialPortAvailable("com7"));
}

}  // namespace

}  // namespace PortProbesTestFile
