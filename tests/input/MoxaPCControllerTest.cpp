#include "input/MoxaPCController.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/fake-moxa/FakeMoxaTool.h"
#include "input/MoxaTestSupport.h"
#include "socketcomms/ClientTestSupport.h"

namespace MoxaPCControllerTestFile {

using namespace Trelmar::Input;
using namespace std::chrono_literals;
using Halvorn::SocketComms::SerialConfiguration;
using Halvorn::SocketComms::Testing::LoopbackListener;
using Halvorn::SocketComms::Testing::readSome;
using Halvorn::SocketComms::Testing::writeText;
using MoxaTest::eventually;
using MoxaTest::PortMap;
using MoxaTest::PseudoTerminal;
using MoxaTest::TraceFolder;
using testing::ElementsAre;
using TrelmarTools::FakeMoxaTool;

namespace {

SerialConfiguration line(const std::string& port) { return {port, 9600, 8, 1, 0}; }

// Whether the peer has closed the connection: the next read gives the end of the stream.
bool closedByPeer(int connection) {
    char byte = 0;
    return eventually([&] { return ::recv(connection, &byte, 1, MSG_DONTWAIT) == 0; });
}

// Nothing is waiting to be read on the connection right now.
bool nothingToRead(int connection) {
    char byte = 0;
    return ::recv(connection, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// An accepted connection, closed at scope end.
class Connection {
public:
    explicit Connection(int descriptor = -1) : descriptor(descriptor) {}
    ~Connection() { reset(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    Connection& operator=(int other) {
        reset();
        descriptor = other;
        return *this;
    }
    operator int() const { return descriptor; }
    void reset() {
        if (descriptor >= 0) ::close(descriptor);
        descriptor = -1;
    }

private:
    int descriptor;
};

class MoxaPCControllerTest : public testing::Test {
protected:
    std::shared_ptr<MoxaTool> availableTool() {
        auto tool = std::make_shared<MoxaTool>(fake.folder());
        EXPECT_TRUE(tool->isAvailable());
        return tool;
    }

    TraceFolder trace;
    FakeMoxaTool fake;
    PortMap map;
};

TEST_F(MoxaPCControllerTest, ReceiverBytesReachTheSerialPortOnlyAndAgainAfterTheLinkIsBack) {
    PseudoTerminal com3;
    map.write({{"COM3", com3.path()}});
    LoopbackListener receiverPort("127.0.0.114", 3001);
    MoxaPCController controller("127.0.0.114", availableTool());

    ASSERT_TRUE(controller.configurePort(line("COM3"), 3001));
    Connection link(receiverPort.accept());
    ASSERT_GE(link, 0);
    ASSERT_TRUE(trace.waitFor("MOXAPC", "[Bridge] TCP connected | serial port: COM3"));
    EXPECT_FALSE(controller.allBridgesReceivedData());

    writeText(link, "12345");
    EXPECT_EQ(com3.read(5), "12345");
    EXPECT_TRUE(controller.allBridgesReceivedData());
    EXPECT_THAT(trace.lines("MOXAPC"),
                ElementsAre("[Bridge] TCP connected | serial port: COM3",
                            "[Bridge] First TCP data received | size=5 | writing to serial port: COM3"));

    // A device on the serial port talks back: nothing of it reaches the receiver, while data still flows.
    com3.write("device reply");
    writeText(link, "678");
    EXPECT_EQ(com3.read(3), "678");
    EXPECT_TRUE(nothingToRead(link));

    // The receiver restarts: the link drops, the serial port closes, and both come back.
    link.reset();
    link = receiverPort.accept();
    ASSERT_GE(link, 0);
    ASSERT_TRUE(trace.waitFor("MOXAPC", "[Bridge] TCP connected | serial port: COM3", 2));
    EXPECT_THAT(trace.lines("MOXAPC"),
                ElementsAre("[Bridge] TCP connected | serial port: COM3",
                            "[Bridge] First TCP data received | size=5 | writing to serial port: COM3",
                            "[Bridge] TCP disconnected | closing serial port: COM3",
                            "[Bridge] TCP connected | serial port: COM3"));
    EXPECT_FALSE(controller.allBridgesReceivedData());
    EXPECT_FALSE(com3.isFree());

    writeText(link, "after");
    EXPECT_EQ(com3.read(5), "after");
    EXPECT_TRUE(controller.allBridgesReceivedData());
    EXPECT_EQ(trace.count("MOXAPC", "[Bridge] First TCP data received | size=5 | writing to serial port: COM3"), 2U);
}

TEST_F(MoxaPCControllerTest, ASerialPortThatWasBusyIsOpenedWhenTheLinkComesBack) {
    PseudoTerminal com3;
    map.write({{"COM3", com3.path()}});
    LoopbackListener receiverPort("127.0.0.114", 3002);
    MoxaPCController controller("127.0.0.114", availableTool());
    {
        // Another program holds the port while the bridge is built and first connects.
        const int holder = Halvorn::SocketComms::SerialPortCatalogue::openExclusive(com3.path());
        ASSERT_GE(holder, 0);
        ASSERT_TRUE(controller.configurePort(line("COM3"), 3002));
        Connection link(receiverPort.accept());
        ASSERT_TRUE(trace.waitFor("MOXAPC", "[Bridge] TCP connected | serial port: COM3"));
        writeText(link, "lost");
        ASSERT_TRUE(eventually([&] { return controller.allBridgesReceivedData(); }));
        EXPECT_EQ(com3.drain(), "");
        ::close(holder);
    }
    Connection link(receiverPort.accept());
    ASSERT_GE(link, 0);
    writeText(link, "found");
    EXPECT_EQ(com3.read(5), "found");
}

TEST_F(MoxaPCControllerTest, ConfiguringAndRemovingReplaceTheBridgeAndItsLink) {
    PseudoTerminal com3;
    PseudoTerminal com4;
    map.write({{"COM3", com3.path()}, {"COM4", com4.path()}});
    LoopbackListener port3001("127.0.0.115", 3001);
    LoopbackListener port3002("127.0.0.115", 3002);
    {
        // Without the tool nothing is bridged: no port opened, no link made.
        fake.setExitStatus(1);
        MoxaPCController off("127.0.0.115", std::make_shared<MoxaTool>(fake.folder()));
        EXPECT_TRUE(off.allBridgesReceivedData());
        EXPECT_FALSE(off.configurePort(line("COM3"), 3001));
        EXPECT_TRUE(com3.isFree());
        EXPECT_EQ(port3001.accept(0ms), -1);
        EXPECT_TRUE(off.allBridgesReceivedData());
        fake.setExitStatus(0);
    }
    MoxaPCController controller("127.0.0.115", availableTool());

    ASSERT_TRUE(controller.configurePort(line("COM3"), 3001));
    Connection first(port3001.accept());
    ASSERT_GE(first, 0);
    // Again for the same port: the first link is closed before the new bridge exists, and the new bridge gets
    // the serial port.
    ASSERT_TRUE(controller.configurePort(line("COM3"), 3001));
    EXPECT_TRUE(closedByPeer(first));
    Connection second(port3001.accept());
    ASSERT_GE(second, 0);
    writeText(second, "again");
    EXPECT_EQ(com3.read(5), "again");

    EXPECT_TRUE(controller.removePort("COM3", 3001));
    EXPECT_TRUE(closedByPeer(second));
    EXPECT_TRUE(com3.isFree());

    // A name without a bridge: the client of the TCP port goes all the same, the other bridge stays.
    ASSERT_TRUE(controller.configurePort(line("COM4"), 3002));
    Connection fourth(port3002.accept());
    ASSERT_GE(fourth, 0);
    ASSERT_TRUE(trace.waitFor("MOXAPC", "[Bridge] TCP connected | serial port: COM4"));
    EXPECT_TRUE(controller.removePort("COM9", 3002));
    EXPECT_TRUE(closedByPeer(fourth));
    EXPECT_EQ(trace.count("MOXAPC", "[Bridge] TCP disconnected | closing serial port: COM4"), 1U);

    // A bridge removed under another TCP port takes the client that feeds it along.
    ASSERT_TRUE(controller.configurePort(line("COM3"), 3001));
    Connection fifth(port3001.accept());
    ASSERT_GE(fifth, 0);
    EXPECT_TRUE(controller.removePort("COM3", 3003));
    EXPECT_TRUE(closedByPeer(fifth));
    EXPECT_TRUE(com3.isFree());
}

// A receiver port that streams to every connection it accepts, one after another, until stopped.
class StreamingPort {
public:
    StreamingPort(const std::string& address, std::uint16_t port)
        : listener(address, port), thread([this](std::stop_token stop) { serve(stop); }) {}

    // Whether the current connection was closed by the engine.
    bool waitForClose() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, MoxaTest::patience, [&] { return closes > 0; });
    }
    void resetCloses() {
        std::lock_guard lock(mutex);
        closes = 0;
    }

private:
    void serve(std::stop_token stop) {
        const std::string block(512, 'x');
        while (!stop.stop_requested()) {
            Connection link(listener.accept(100ms));
            if (link < 0) continue;
            std::unique_lock lock(mutex);
            // Writes until the engine closes the link; a short pause between blocks keeps the stream steady.
            while (!stop.stop_requested() && ::send(link, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
                changed.wait_for(lock, 1ms, [&] { return stop.stop_requested(); });
            }
            ++closes;
            changed.notify_all();
        }
    }

    LoopbackListener listener;
    std::mutex mutex;
    std::condition_variable changed;
    int closes = 0;
    std::jthread thread;
};

TEST_F(MoxaPCControllerTest, DestroyingOrClearingWhileFourPortsStreamFreesEveryPort) {
    std::array<PseudoTerminal, 4> ports;
    map.write(
        {{"COM3", ports[0].path()}, {"COM4", ports[1].path()}, {"COM5", ports[2].path()}, {"COM6", ports[3].path()}});
    std::vector<std::unique_ptr<StreamingPort>> receiver;
    for (std::uint16_t tcp = 3001; tcp <= 3004; ++tcp) {
        receiver.push_back(std::make_unique<StreamingPort>("127.0.0.117", tcp));
    }
    const std::shared_ptr<MoxaTool> tool = availableTool();
    const auto bridgeAll = [&](MoxaPCController& controller) {
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(controller.configurePort(line("COM" + std::to_string(3 + i)), std::uint16_t(3001 + i)));
        }
        // Every port streams before the controller goes; the pseudo-terminals are left unread, so writes block.
        ASSERT_TRUE(eventually([&] { return controller.allBridgesReceivedData(); }));
    };

    {
        MoxaPCController controller("127.0.0.117", tool);
        bridgeAll(controller);
    }
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(ports[i].isFree());
        EXPECT_TRUE(receiver[i]->waitForClose());
        receiver[i]->resetCloses();
    }

    MoxaPCController controller("127.0.0.117", tool);
    bridgeAll(controller);
    controller.clear();
    EXPECT_TRUE(controller.allBridgesReceivedData());
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(ports[i].isFree());
        EXPECT_TRUE(receiver[i]->waitForClose());
    }
}

}  // namespace

}  // namespace MoxaPCControllerTestFile
