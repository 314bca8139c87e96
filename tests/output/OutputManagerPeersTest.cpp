/*
 * Runs an output manager against real peers: client processes on TCP and WebSocket ports, a serial
 * line and a file on disk. The fixture maps COM61 to its serial line and builds the manager under
 * a fixed clock. The tests then add encoders, start the manager and wait for heartbeats before
 * sending alerts, because a server has to be listening and a client listed before an alert can
 * reach it. They cover delivery, removal and stopping, outputs that fail to start, and outputs
 * added while the manager runs.
 */
#include "output/OutputManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Poco/Net/NetException.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "OutputTestSupport.h"
#include "core/Clock.h"
#include "socketcomms/SerialPortCatalogue.h"
#include "support/MonitorClientProcess.h"

namespace OutputManagerPeersTestFile {

using Halvorn::Core::ScopedClock;
using Halvorn::SocketComms::SerialPortCatalogue;
using OutputTesting::eventually;
using OutputTesting::file;
using OutputTesting::freePort;
using OutputTesting::refusesConnections;
using OutputTesting::serial;
using OutputTesting::SerialLine;
using OutputTesting::tcp;
using OutputTesting::webSocket;
using Trelmar::Output::OutputManager;
using TrelmarTesting::MonitorClientProcess;

namespace {

// Matches on the prefix, so the fields after HB don't matter: {"HB":true,"Timestamp":0} counts, an
// alert does not.
bool isHeartbeat(const MonitorClientProcess::Report& report) {
    return report.kind == "message" && report.text.starts_with("{\"HB\":true,");
}

// Looks through the reports collected so far, so the answer covers just the traffic up to the
// moment of the call.
bool sawInvalid(const MonitorClientProcess& client) {
    return std::any_of(client.seen.begin(), client.seen.end(),
                       [](const auto& report) { return report.kind == "invalid" || report.kind == "binary"; });
}

// A manager built on 2024-03-01 serving one output of each kind: TCP, WebSocket, the serial line COM61 and a
// dated file.
class OutputManagerPeersTest : public testing::Test, public OutputTesting::OutputManagerFixture {
protected:
    void SetUp() override {
        std::filesystem::create_directories(directory.path() / "Resources");
        // The temporary stream closes at the end of this statement, so the map is on disk before
        // the catalogue is pointed at its directory.
        std::ofstream(directory.path() / "Resources" / SerialPortCatalogue::mapFileName)
            << "COM61=" << line.path().string() << "\n";
        SerialPortCatalogue::setResourcesDirectory(directory.path() / "Resources");
        {
            // 1709294400 is noon UTC on 2024-03-01, so the date is the same in nearly all time
            // zones. The clock is replaced just while the manager is built; the rest of the test
            // runs on the normal one.
            ScopedClock clock([] { return std::chrono::system_clock::from_time_t(1709294400); });
            manager = std::make_unique<OutputManager>(logger, almanacs);
        }
        manager->setConfiguration({1, 2}, {0});
        tcpPort = freePort();
        webSocketPort = freePort();
    }
    void TearDown() override {
        // The manager goes first, while the catalogue's directory is still set. That directory is
        // set through a static call and would otherwise outlast this fixture.
        manager.reset();
        SerialPortCatalogue::setResourcesDirectory({});
    }

    // The encoder is given status.txt; the file expected on disk carries the manager's date before
    // the extension.
    std::filesystem::path datedFile() const { return directory.path() / "vms" / "status_20240301.txt"; }

    // Declared before the manager, so it is also destroyed after it.
    SerialLine line;
    std::uint16_t tcpPort = 0;
    std::uint16_t webSocketPort = 0;
    std::unique_ptr<OutputManager> manager;
};

TEST_F(OutputManagerPeersTest, AlertReachesEveryKindOfClientAsOneMessageBetweenHeartbeats) {
    ASSERT_TRUE(manager->addEncoder(monitoring(), tcp(tcpPort)));
    ASSERT_TRUE(manager->addEncoder(monitoring(), webSocket(webSocketPort)));
    ASSERT_TRUE(manager->addEncoder(monitoring(), serial("COM61")));
    ASSERT_TRUE(manager->addEncoder(monitoring(), file(directory.path() / "vms" / "status.txt")));
    manager->start();

    MonitorClientProcess tcpClient(MonitorClientProcess::Transport::TCP, tcpPort);
    MonitorClientProcess webSocketClient(MonitorClientProcess::Transport::WebSocket, webSocketPort);
    // A client that has had a heartbeat is in its encoder's client list.
    ASSERT_TRUE(tcpClient.waitFor(isHeartbeat));
    ASSERT_TRUE(webSocketClient.waitFor(isHeartbeat));
    ASSERT_TRUE(line.waitForLine("{\"HB\":true,\"Timestamp\":0}"));

    manager->sendAlert("x");

    // The check for invalid reports comes last, so it also covers what arrived around the alert.
    for (MonitorClientProcess* client : {&tcpClient, &webSocketClient}) {
        ASSERT_TRUE(client->waitForMessage("{\"Alert\":\"x\"}"));
        ASSERT_TRUE(client->waitFor(isHeartbeat));
        EXPECT_FALSE(sawInvalid(*client));
    }
    EXPECT_TRUE(line.waitForLine("{\"Alert\":\"x\"}"));
    // The file is read afresh on each try, since the alert may not have been written yet when the
    // other peers already have it.
    ASSERT_TRUE(eventually([&] {
        const auto lines = OutputTesting::fileLines(datedFile());
        return std::find(lines.begin(), lines.end(), "{\"Alert\":\"x\"}") != lines.end();
    }));
    // The file is greeted like any client when it opens.
    const auto fileLines = OutputTesting::fileLines(datedFile());
    // Guards front() and the std::next below, which need at least one line.
    ASSERT_FALSE(fileLines.empty());
    EXPECT_TRUE(fileLines.front().starts_with("{\"Initial\":")) << fileLines.front().substr(0, 80);
    // Starts at the second line, past the greeting. Heartbeats may fall before or after the alert,
    // so either text is accepted at each position.
    for (auto text = std::next(fileLines.begin()); text != fileLines.end(); ++text) {
        EXPECT_TRUE(*text == "{\"Alert\":\"x\"}" || text->starts_with("{\"HB\":true,")) << *text;
    }

    // Noise on the serial line's receive wire leaves the output sending.
    line.write("\x01\x7f{\"half\":\r\n");
    line.write("$GPGGA,noise*00\r\n");
    manager->sendAlert("y");
    EXPECT_TRUE(line.waitForLine("{\"Alert\":\"y\"}"));

    // A removed output stops listening; the others still serve.
    manager->removeEncoder(tcp(tcpPort));
    EXPECT_TRUE(tcpClient.waitForKind("closed"));
    EXPECT_TRUE(refusesConnections(tcpPort));
    manager->sendAlert("z");
    EXPECT_TRUE(webSocketClient.waitForMessage("{\"Alert\":\"z\"}"));

    manager->stop();
    // 1000 is the WebSocket status code for a normal closure, so the client must see a proper
    // close and not just a dropped connection.
    const auto closed = webSocketClient.waitForKind("closed");
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->text, "1000");
    EXPECT_TRUE(refusesConnections(webSocketPort));
    EXPECT_TRUE(SerialPortCatalogue::probe(line.path()));
}

// Each output starts on its own. One that cannot (a port another socket holds, a serial line with no device) is
// dropped with its encoder and named, with why and, for a server, what its start threw; the others serve. Added
// again, it starts once it can.
TEST_F(OutputManagerPeersTest, AnOutputThatCannotStartIsDroppedAndTheOthersStart) {
    // The port is taken before the manager starts. Adding the encoder still succeeds, as the
    // conflict shows up at start.
    const std::uint16_t heldPort = freePort();
    TrelmarTools::HeldPort held(heldPort);
    ASSERT_TRUE(manager->addEncoder(monitoring(), tcp(heldPort)));
    ASSERT_TRUE(manager->addEncoder(monitoring(), webSocket(webSocketPort)));
    // The map file names COM61 alone, so COM62 leads to no device.
    ASSERT_TRUE(manager->addEncoder(monitoring(), serial("COM62")));
    ASSERT_TRUE(manager->addEncoder(monitoring(), serial("COM61")));

    const std::vector<OutputManager::StartFailure> failures = manager->start();
    // Must be fatal, as the checks below index both entries. Failures are expected in the order
    // the outputs were added: TCP first, then COM62.
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].output, "VMS output on TCPSocket port " + std::to_string(heldPort));
    EXPECT_EQ(failures[0].reason, "Net Exception: Address already in use: 0.0.0.0:" + std::to_string(heldPort));
    // Rethrowing checks the exception's type as well as the text above. The serial failure carries
    // a null pointer instead, which must not be rethrown.
    EXPECT_THROW(std::rethrow_exception(failures[0].error), Poco::Net::NetException);
    EXPECT_EQ(failures[1].output, "VMS output on serial port COM62");
    EXPECT_THAT(failures[1].reason, testing::StartsWith("Failed to open port COM62: "));
    EXPECT_EQ(failures[1].error, nullptr);

    // Four were added and two failed, which leaves the WebSocket and COM61.
    EXPECT_EQ(manager->getEncoderCount(), 2u);
    {
        // The manager's mutex is held for the lookups and released at the end of the block, before
        // the waits on the peers.
        std::lock_guard lock(manager->getMutex());
        EXPECT_TRUE(manager->findTransport(tcp(heldPort)).empty());
        EXPECT_TRUE(manager->findTransport(serial("COM62")).empty());
    }
    MonitorClientProcess client(MonitorClientProcess::Transport::WebSocket, webSocketPort);
    EXPECT_TRUE(client.waitFor(isHeartbeat));
    EXPECT_TRUE(line.waitForLine("{\"HB\":true,\"Timestamp\":0}"));
    EXPECT_EQ(manager->getMonitoringWebSocketPorts(), std::vector<std::uint16_t>{webSocketPort});

    // The port has to be free before startServers tries it again.
    held.release();
    ASSERT_TRUE(manager->addEncoder(monitoring(), tcp(heldPort)));
    // An empty result also means that the outputs already running are not reported as failures.
    EXPECT_TRUE(manager->startServers().empty());
    MonitorClientProcess tcpClient(MonitorClientProcess::Transport::TCP, heldPort);
    EXPECT_TRUE(tcpClient.waitFor(isHeartbeat));
}

TEST_F(OutputManagerPeersTest, OutputsAddedToARunningManagerStartWithTheServers) {
    manager->start();
    ASSERT_TRUE(manager->addEncoder(monitoring(), webSocket(webSocketPort)));
    // Adding to a running manager doesn't open the port; the refusal here shows that startServers
    // does.
    EXPECT_TRUE(refusesConnections(webSocketPort));
    manager->startServers();
    MonitorClientProcess client(MonitorClientProcess::Transport::WebSocket, webSocketPort);
    const auto beat = client.waitFor(isHeartbeat);
    ASSERT_TRUE(beat);
    EXPECT_EQ(beat->text, "{\"HB\":true,\"Timestamp\":0}");
}

}  // namespace

}  // namespace OutputManagerPeersTestFile
