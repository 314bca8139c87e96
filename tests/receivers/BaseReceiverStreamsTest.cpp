/*
 * Runs the base driver's stream operations against real peers in the same process: loopback TCP
 * listeners, a pseudo-terminal and a fake SignalR hub. A typical test registers transports on a
 * TestDriver, each tied to a RecordingConnector, and calls startStreams or startPlayback, since
 * registering alone opens no link. It then plays the far side by accepting, sending or closing,
 * and waits on the connector's counters, which the transport threads change. Where transports run,
 * the connectors are declared before the driver, so they outlive the threads that call them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/TemporaryDirectory.h"
#include "receivers/DriverTestSupport.h"
#include "signalr-hub/FakeSignalRHub.h"
#include "socketcomms/ClientTestSupport.h"
#include "socketcomms/SerialPortCatalogue.h"

namespace BaseReceiverStreamsTestFile {

using namespace Trelmar::Configuration;
using namespace ReceiverTest;
using Halvorn::Logging::ALFStream;
using Halvorn::SocketComms::SerialConfiguration;
using Halvorn::SocketComms::SerialPortCatalogue;
using Halvorn::SocketComms::SocketConfiguration;
using Halvorn::SocketComms::Testing::readSome;
namespace ALFConstants = Halvorn::Logging::ALFConstants;
using ALFConstants::LiveStreams;

namespace {

// The far side of a serial line: the master of a pseudo-terminal whose slave the port opens.
class PseudoTerminal {
public:
    // Keeps the master end and only the path of the slave. The path has to be read while the slave
    // is still open, and the slave is then closed because the port under test opens it by name.
    PseudoTerminal() {
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        device = ::ttyname(slave);
        ::close(slave);
    }
    ~PseudoTerminal() { ::close(master); }
    // A copy would close the same master descriptor a second time.
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& path() const { return device; }
    // The assertion can stand here only because the function returns void. When it fails it leaves
    // this function alone, so the test is marked as failed but its next lines still run.
    void write(std::string_view bytes) const {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

private:
    int master = -1;
    std::string device;
};

// Fields not set here keep the defaults of SerialConfiguration. The name is not a device path: it
// has to be found in the SerialMap of the test before the port can open.
SerialConfiguration serialLine(std::string name) {
    SerialConfiguration configuration;
    configuration.portName = std::move(name);
    configuration.baudRate = 9600;
    configuration.dataBits = 8;
    configuration.stopBits = 1;
    return configuration;
}

// Serial ports named in a map of the test's own.
class SerialMap {
public:
    // Writes one line for each port, such as COM7=/dev/pts/3, and points the catalogue at the
    // directory that holds the file. The directory setting is static and so shared by the whole
    // process: a second map would replace the first.
    explicit SerialMap(const std::vector<std::pair<std::string, std::string>>& ports) {
        std::ofstream file(resources.path() / SerialPortCatalogue::mapFileName);
        for (const auto& [name, device] : ports) file << name << "=" << device << "\n";
        SerialPortCatalogue::setResourcesDirectory(resources.path());
    }
    // The body runs before the member is destroyed, so the catalogue has let go of the directory
    // by the time it is deleted.
    ~SerialMap() { SerialPortCatalogue::setResourcesDirectory({}); }

private:
    TemporaryDirectory resources;
};

// A listener that remembers its port: the fixture's servers take any free port on their own address.
struct Server {
    // Port 0 lets the system choose. Members are initialised in the order of their declaration, so
    // the descriptor must stay declared before the port, which is read back from the bound socket.
    // In the call to listenOn, port means the parameter.
    explicit Server(const std::string& address, std::uint16_t port = 0)
        : address(address),
          descriptor(TrelmarTools::listenOn(address, port, 16)),
          port(TrelmarTools::boundPort(descriptor)) {}
    ~Server() { close(); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    SocketConfiguration endpoint() const { return SocketConfiguration(address, port); }
    // A connected socket, or -1 after the timeout.
    int accept(std::chrono::milliseconds timeout = patience) const {
        // The poll puts a limit on a wait that accept alone would not have. After close() the
        // descriptor is -1, which poll ignores, so the call runs to its timeout and gives -1.
        pollfd entry{descriptor, POLLIN, 0};
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return -1;
        return ::accept4(descriptor, nullptr, nullptr, SOCK_CLOEXEC);
    }
    // May be called more than once. The reset to -1 keeps the destructor from closing a number
    // that the system may have given to another descriptor by then.
    void close() {
        if (descriptor >= 0) ::close(descriptor);
        descriptor = -1;
    }

    std::string address;
    int descriptor;
    std::uint16_t port;
};

// Closes a descriptor at scope end.
struct Descriptor {
    int value;
    ~Descriptor() {
        if (value >= 0) ::close(value);
    }
};

}  // namespace

TEST(BaseReceiverTest, LiveStreamsOfEveryKind) {
    const struct {
        StreamType type;
        std::string name;
        LiveStreams kind;
    } cases[] = {
        {StreamType::GPSReceiver, "GPS Receiver : IO", LiveStreams::GPSReceiver},
        {StreamType::LBandSBF, "LBand SBF : IO", LiveStreams::LBandSBF},
        {StreamType::MFInput, "MF Input : IO", LiveStreams::MFInput},
        {StreamType::RTCMInput, "RTCM Input : COM2 : IO", LiveStreams::RTCMInput1},
        {StreamType::HeadingInput, "Heading Input : IO", LiveStreams::HeadingInput},
        {StreamType::IPCInput, "IPC Input : IO", LiveStreams::IPCInput},
        {StreamType::INSInput, "INS Input : IO", LiveStreams::INSInput},
        {StreamType::PositionInput, "Position Input : IO", LiveStreams::PositionInput},
        {StreamType::InterferenceInput, "Interference Input : IO", LiveStreams::InterferenceInput},
        {StreamType::SecondaryPositionInput, "Secondary Position Input : IO", LiveStreams::SecondaryPositionInput},
    };
    TestDriver driver;
    for (const auto& c : cases) {
        // The name counts for the RTCM input alone.
        const ALFStream* stream = driver.getLiveStream(c.type, "COM2");
        // Has to end the test on failure, because the next lines dereference the stream.
        ASSERT_NE(stream, nullptr) << c.name;
        EXPECT_EQ(stream->getName(), c.name);
        EXPECT_EQ(stream->getTypePath(), ALFConstants::pathOf(c.kind)) << c.name;
    }
    // The casts make values that no case above uses. The refusal must carry the number, as in
    // "Unknown value for enum StreamType: -1"; an exception of another type is not caught here and
    // fails the test.
    for (int value : {10, -1}) {
        try {
            driver.getLiveStream(static_cast<StreamType>(value), "COM2");
            ADD_FAILURE() << value << " gave a stream";
        } catch (const std::out_of_range& error) {
            EXPECT_EQ(error.what(), "Unknown value for enum StreamType: " + std::to_string(value));
        }
    }
}

// The kinds are given as numbers rather than enumerators, so this test also pins the numeric
// values of the three kinds that have a static stream.
TEST(BaseReceiverTest, StaticStreamsOfTheThreeKindsThatHaveOne) {
    const struct {
        int value;
        std::string name;
        ALFConstants::TypePath path;
    } streams[] = {
        {0, "GNSS Raw Static Data", {0, 150, 1}},
        {1, "LBand Raw Static Data", {0, 150, 2}},
        {5, "IPC Raw Static Data", {0, 150, 3}},
    };
    TestDriver driver;
    for (const auto& s : streams) {
        const auto* stream = driver.addStaticStream(static_cast<StreamType>(s.value));
        ASSERT_NE(stream, nullptr) << s.name;
        EXPECT_EQ(stream->getDescriptor().name, s.name);
        EXPECT_EQ(stream->getDescriptor().typePath, s.path) << s.name;
    }
    // Two kinds of refusal are told apart by exception type: 2, 3 and 4 give invalid_argument with
    // a fixed text, while the values of the next loop give out_of_range with the number in the
    // text.
    for (int value : {2, 3, 4}) {
        try {
            driver.addStaticStream(static_cast<StreamType>(value));
            ADD_FAILURE() << value << " gave a static stream";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "Cannot add static stream for given value of enum StreamType") << value;
        }
    }
    for (int value : {6, 9, 10, -1}) {
        try {
            driver.addStaticStream(static_cast<StreamType>(value));
            ADD_FAILURE() << value << " gave a static stream";
        } catch (const std::out_of_range& error) {
            EXPECT_EQ(error.what(), "Unknown value for enum StreamType: " + std::to_string(value));
        }
    }
}

TEST(BaseReceiverTest, BaseOperationsReportNothingAndRefuseTheOtherModelsSettings) {
    TestDriver driver;
    EXPECT_TRUE(driver.preActivationCheck().hasValue());
    EXPECT_FALSE(driver.getModelInfo().has_value());
    EXPECT_TRUE(driver.takeErrors().empty());
    // The chain goes on to the next call only while the results are false, so a pass means that
    // all four ran and refused. A failure does not tell which one accepted.
    EXPECT_FALSE(driver.restart() || driver.restartCard("GNSS1") || driver.calibrateLeverArms("x") ||
                 driver.factoryReset());
    EXPECT_TRUE(driver.getModelName().empty());
    const auto member = driver.getSettingsJSON({1, 2});
    EXPECT_TRUE(member.first.empty());
    EXPECT_TRUE(member.second.isType(Halvorn::String::JSON::Type::Null));
    try {
        driver.getKR3Settings();
        ADD_FAILURE() << "KR3 settings from the base";
    } catch (const IncorrectReceiverType& error) {
        // The text is compared letter by letter, spelling included, so this line and the message
        // it checks must change together.
        EXPECT_STREQ(error.what(), "Excepected KR3 Receiver");
    }
    try {
        driver.getKR760Settings();
        ADD_FAILURE() << "KR760 settings from the base";
    } catch (const IncorrectReceiverType& error) {
        // The message has to survive a copy of the exception, as happens when one is caught by
        // value.
        const IncorrectReceiverType copy = error;
        EXPECT_STREQ(copy.what(), "Excepected KR760 Receiver");
    }
}

// A null stream means nothing to record: the caller gets its own pointer back and no splitter is
// made. With a stream the driver keeps the new splitter in recordingSplitters.
TEST(BaseReceiverTest, RecordThroughWithoutAStreamIsTheManagerItself) {
    TestDriver driver;
    ByteCollector manager;
    EXPECT_EQ(driver.recordThrough(&manager, nullptr), &manager);
    EXPECT_TRUE(driver.recordingSplitters.empty());

    // With a stream: the recorder first, then the connector's manager.
    ALFStream* stream = driver.getLiveStream(StreamType::GPSReceiver, "");
    auto* split = driver.recordThrough(&manager, stream);
    EXPECT_NE(split, &manager);
    EXPECT_EQ(driver.recordingSplitters.size(), 1u);
    const std::string text = "bytes";
    // No recording has been started, yet the manager must still receive the bytes.
    split->onData(std::as_bytes(std::span(text.data(), text.size())));
    EXPECT_EQ(manager.text(), "bytes");
}

// A server stopped and started again: the connector hears one loss, about one reconnect pause after it, and a
// connection each time the link stands.
TEST(BaseReceiverTest, TCPLinkLostAndRegainedReachesTheConnector) {
    // A fixed port, because the second server has to listen on the very endpoint that the client
    // keeps trying.
    constexpr std::uint16_t port = 3006;
    RecordingConnector connector;
    auto server = std::make_unique<Server>("127.0.0.56", port);
    TestDriver driver;
    driver.addTCPStream(server->endpoint(), std::nullopt, connector, nullptr);
    driver.startStreams({});

    Descriptor first{server->accept()};
    ASSERT_GE(first.value, 0);
    ASSERT_TRUE(connector.waitForConnects(1));
    // The listener goes before the link is closed. In the other order the client could reach the
    // old listener again and regain its link before any loss was reported.
    server.reset();
    const auto lost = RecordingConnector::Clock::now();
    ::close(first.value);
    // Already closed by hand, so the destructor must not close the number again.
    first.value = -1;

    ASSERT_TRUE(connector.waitForDisconnects(1));
    // The bound lies a little below the pause of about 1 s, which leaves room for timing
    // differences while still failing on a loss reported at once.
    EXPECT_GE(connector.lastDisconnectTime() - lost, 900ms);
    server = std::make_unique<Server>("127.0.0.56", port);
    Descriptor second{server->accept()};
    ASSERT_GE(second.value, 0);
    ASSERT_TRUE(connector.waitForConnects(2));
    // The waits return as soon as a count is at least the number asked for, so exact counts are
    // checked separately to catch surplus notices.
    EXPECT_EQ(connector.connectCount(), 2);
    EXPECT_EQ(connector.disconnectCount(), 1);
}

// The keep-alive byte goes to a silent peer after the interval; never without an interval, and never to a
// loopback address of the 127.0.0. block.
TEST(BaseReceiverTest, KeepAliveByteOnlyWithAnIntervalAndOnlyToARemotePeer) {
    Server remote("127.0.1.55");
    Server remoteWithoutInterval("127.0.1.56");
    Server local("127.0.0.59");
    RecordingConnector connectors[3];
    TestDriver driver;
    driver.addTCPStream(remote.endpoint(), 1, connectors[0], nullptr);
    driver.addTCPStream(remoteWithoutInterval.endpoint(), std::nullopt, connectors[1], nullptr);
    driver.addTCPStream(local.endpoint(), 1, connectors[2], nullptr);
    driver.startStreams({});
    Descriptor links[] = {{remote.accept()}, {remoteWithoutInterval.accept()}, {local.accept()}};
    for (const auto& link : links) ASSERT_GE(link.value, 0);

    // Two keep-alives on the first link span two intervals of silence on the others.
    EXPECT_EQ(readSome(links[0].value, 2), std::string(2, '\x05'));
    for (int i : {1, 2}) {
        char byte = 0;
        // Without blocking, recv gives -1 when no byte is waiting. A link closed by the driver
        // would give 0 and fail here too, so this also shows that the silent links are still up.
        EXPECT_EQ(::recv(links[i].value, &byte, 1, MSG_DONTWAIT), -1) << "link " << i << " got " << int(byte);
    }
}

TEST(BaseReceiverTest, SerialStreamDeliversBytesButNoLinkNotices) {
    PseudoTerminal line;
    SerialMap map({{"COM7", line.path()}});
    RecordingConnector connector;
    {
        TestDriver driver;
        auto* port = driver.addSerialStream(serialLine("COM7"), connector, nullptr);
        // The returned pointer is the element held by the driver, so it stays usable only as long
        // as the driver keeps that port.
        ASSERT_EQ(port, &driver.serialPorts.front());
        EXPECT_FALSE(port->isConnected());
        driver.startStreams({});
        ASSERT_TRUE(port->isConnected());
        line.write("$GPHDT,1.0,T*00\r\n");
        // The sentence has 17 bytes with its CR and LF. They may arrive in several chunks, so the
        // wait is for the collected length and not for one delivery.
        ASSERT_TRUE(connector.manager.waitForText([](const std::string& text) { return text.size() >= 17; }));
        driver.stopStreams();
        driver.startStreams({});
        EXPECT_TRUE(port->isConnected());
    }
    // Read after the driver's block, so that opening, stopping, restarting and destruction have
    // all had their chance to raise a notice.
    EXPECT_EQ(connector.connectCount(), 0);
    EXPECT_EQ(connector.disconnectCount(), 0);
}

// The streams are registered but never started, so the addresses need no listeners and the port
// names no map. The first and third clients share one endpoint on purpose.
TEST(BaseReceiverTest, EraseRemovesOnlyTheFirstExactMatch) {
    RecordingConnector connector;
    TestDriver driver;
    driver.addTCPStream(SocketConfiguration("127.0.0.59", 3006), std::nullopt, connector, nullptr);
    driver.addTCPStream(SocketConfiguration("127.0.0.59", 3007), std::nullopt, connector, nullptr);
    driver.addTCPStream(SocketConfiguration("127.0.0.59", 3006), std::nullopt, connector, nullptr);
    driver.addSerialStream(serialLine("COM3"), connector, nullptr);
    driver.addSerialStream(serialLine("COM4"), connector, nullptr);
    // Elements are recognised by address after the erasure, because the two clients on port 3006
    // have equal keys. This relies on a container that leaves the other elements in place.
    const auto* secondClient = &*std::next(driver.tcpClients.begin());
    const auto* lastClient = &driver.tcpClients.back();

    // Keys no transport has.
    driver.eraseTCPStream(SocketConfiguration("127.0.0.58", 3006));
    driver.eraseTCPStream(SocketConfiguration("127.0.0.59", 3008));
    driver.eraseSerialStream("COM5");
    // Neither a difference in case nor a trailing space, as in the next call, may match COM3.
    driver.eraseSerialStream("com3");
    driver.eraseSerialStream("COM3 ");
    EXPECT_EQ(driver.tcpClients.size(), 3u);
    EXPECT_EQ(driver.serialPorts.size(), 2u);

    // Of the clients on 3006, 3007 and 3006 the first goes, which leaves the one on 3007 in front
    // and the second 3006 at the back.
    driver.eraseTCPStream(SocketConfiguration("127.0.0.59", 3006));
    ASSERT_EQ(driver.tcpClients.size(), 2u);
    EXPECT_EQ(&driver.tcpClients.front(), secondClient);
    EXPECT_EQ(&driver.tcpClients.back(), lastClient);
    driver.eraseSerialStream("COM3");
    ASSERT_EQ(driver.serialPorts.size(), 1u);
    EXPECT_EQ(driver.serialPorts.front().getConfiguration().portName, "COM4");
}

TEST(BaseReceiverTest, DestroyingADriverWithConnectedLinksRaisesNoLinkLoss) {
    Server first("127.0.0.58");
    Server second("127.0.0.58");
    RecordingConnector connectors[2];
    std::vector<Descriptor> links;
    {
        TestDriver driver;
        driver.addTCPStream(first.endpoint(), 5, connectors[0], nullptr);
        driver.addTCPStream(second.endpoint(), std::nullopt, connectors[1], nullptr);
        driver.startStreams({});
        links.push_back({first.accept()});
        links.push_back({second.accept()});
        ASSERT_TRUE(connectors[0].waitForConnects(1));
        ASSERT_TRUE(connectors[1].waitForConnects(1));
    }
    // Read once the driver is gone, so a notice raised during its destruction would be counted.
    EXPECT_EQ(connectors[0].disconnectCount(), 0);
    EXPECT_EQ(connectors[1].disconnectCount(), 0);
}

// The peer never pauses: each driver is destroyed while its client reads, records and delivers.
TEST(BaseReceiverTest, DestroyedWhileThePeerStreamsWithoutPause) {
    TemporaryDirectory recordings;
    Server server("127.0.0.58");
    std::atomic<bool> serving{true};
    std::thread peer([&] {
        const std::string block(4096, 'x');
        while (serving) {
            // The short timeout lets the thread look at the flag again when no client comes.
            Descriptor link{server.accept(200ms)};
            if (link.value < 0) continue;
            // Sends until the driver's end goes away, then returns to accept the next driver.
            // Without MSG_NOSIGNAL a send to a closed link would raise SIGPIPE and end the whole
            // test process.
            while (serving && ::send(link.value, block.data(), block.size(), MSG_NOSIGNAL) > 0) {
            }
        }
    });
    // Each round cuts the client off at a different point of its work, so many rounds are needed
    // to meet the rare orderings.
    for (int i = 0; i < 100; ++i) {
        RecordingConnector connector;
        TestDriver driver;
        driver.startRecording(recordings.path(), 1000000, 0);
        // A live stream in place of null puts the recorder in the path of the bytes, so
        // destruction also meets a recording in progress.
        driver.addTCPStream(server.endpoint(), 5, connector, driver.getLiveStream(StreamType::GPSReceiver, ""));
        driver.startStreams({});
        ASSERT_TRUE(connector.manager.waitForText([](const std::string& text) { return !text.empty(); })) << i;
    }
    // The last driver is destroyed by now, so a send cannot stay blocked on it, and the thread
    // sees the flag after at most one accept timeout.
    serving = false;
    peer.join();
}

TEST(BaseReceiverTest, StartPlaybackStartsEveryTransportThenTheDriver) {
    PseudoTerminal line;
    SerialMap map({{"COM8", line.path()}});
    Server server("127.0.0.57");
    Halvorn::TestPeers::FakeSignalRHub hub("127.0.0.57", 0, "/api/status/gnss");
    RecordingConnector tcpConnector;
    RecordingConnector serialConnector;
    RecordingConnector hubConnector;
    TestDriver driver;
    driver.addTCPStream(server.endpoint(), std::nullopt, tcpConnector, nullptr);
    driver.addSerialStream(serialLine("COM8"), serialConnector, nullptr);
    // The hub was given port 0, so its real port must be asked for. The path has to be the one the
    // hub serves.
    driver.addSignalRStream(SocketConfiguration("127.0.0.57", hub.port()), "/api/status/gnss", hubConnector, nullptr);

    // A replay path starts nothing here.
    Trelmar::StartupSettings replay;
    replay.replayPath = "/nonexistent/replay.alf";
    driver.startStreams(replay);
    EXPECT_FALSE(driver.serialPorts.front().isConnected());
    // No connection is expected, so the whole timeout is always spent on a pass; hence 300 ms
    // instead of the usual patience.
    EXPECT_LT(server.accept(300ms), 0);
    EXPECT_EQ(hub.negotiationCount(), 0u);

    driver.startPlayback({});
    EXPECT_EQ(driver.startCount(), 1);
    // TestDriver::start takes this snapshot of the ports when it runs. A single true therefore
    // proves the order: the port was already open when the driver started.
    EXPECT_EQ(driver.serialOpenWhenStarted(), std::vector<bool>{true});
    Descriptor link{server.accept()};
    EXPECT_GE(link.value, 0);
    EXPECT_TRUE(tcpConnector.waitForConnects(1));
    EXPECT_TRUE(hub.waitForLinks(1, patience));
    // The driver starts its connectors; the base starts none of them.
    EXPECT_EQ(tcpConnector.startCount() + serialConnector.startCount() + hubConnector.startCount(), 0);
}

}  // namespace BaseReceiverStreamsTestFile
