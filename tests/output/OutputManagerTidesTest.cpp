/*
 * Plays a scripted twenty-minute tide scenario, 10:00:01 to 10:20:00, through a real output
 * manager and checks exactly which lines come out on a TCP client, a serial line and a dated file.
 * run() turns each second into one solution for processEpoch, and ScenarioTides turns that
 * solution's time back into the scripted record, from which the output's line is made. Other tests
 * add, update, remove and stop outputs and check refusals, open ports and the encoder count.
 * Receivers have to be attached before the epochs run, because the tests compare whole lists of
 * lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ListeningOutputManager.h"
#include "OutputTestSupport.h"
#include "output/OutputManager.h"
#include "socketcomms/SerialPortCatalogue.h"
#include "support/MonitorClientProcess.h"
#include "support/TideRecords.h"

namespace OutputManagerTidesTestFile {

using Halvorn::Encoders::TideInformation;
using Halvorn::Encoders::TidesConfiguration;
using Halvorn::Encoders::TidesOutputFormat;
using Halvorn::Encoders::TransportConfiguration;
using Halvorn::SocketComms::SerialPortCatalogue;
using OutputTesting::eventually;
using OutputTesting::file;
using OutputTesting::refusesConnections;
using OutputTesting::serial;
using OutputTesting::SerialLine;
using OutputTesting::tcp;
using OutputTesting::webSocket;
using testing::ElementsAre;
using Trelmar::GNSSData::SolutionInformation;
using TrelmarTesting::MonitorClientProcess;
using TrelmarTesting::tidesOutput;

namespace {

// The line for the interval ended at 10:10:00, number 1, with no statistics: the fields after the
// count of 0 stay empty.
const std::string filler1010 = "$VrelTide,20240131,10:10:00,1,600,0,,,,,,,,,,,,,,,,,*21";
// The line for the next interval, number 2, whose end at second 1200 is the first to carry
// statistics.
const std::string tideInfo1020 =
    "$VrelTide,20240131,10:20:00,2,600,300,5130.0000,N,00115.0000,W,5.50,0.05,0.00,5.50,5.50,5.20,0.30,3.50,2.00,"
    "40.00,0.00,-3.20,USER*05";

// A tides processor that plays the scripted scenario: the record of the epoch the solution's time names.
class ScenarioTides : public Trelmar::Output::ITidesProcessor {
public:
    TideInformation update(const SolutionInformation& solution) override {
        const double start = TrelmarTesting::gpsTimeOf(Halvorn::Core::DateTime(2024, 1, 31, 10, 0, 0)).seconds;
        // run() took the solution's time from the same script, so the difference is the second it
        // asked for: 10:20:00 gives 1200. The result depends on nothing but that time, so a
        // scenario can be split over several runs.
        return TrelmarTesting::scenarioTideRecord(static_cast<int>(solution.getSolutionTime().seconds - start));
    }
    void updateTime(const Halvorn::Core::DateTime&) override {}
    bool hasNewHistory() override { return false; }
    std::vector<Halvorn::Encoders::TidesInitialInformation> getTidesHistory() override { return {}; }
};

// The tide lines a TCP client got: the monitoring client reports each line that is not JSON as "invalid", quoted.
std::vector<std::string> tideLines(const MonitorClientProcess& client) {
    std::vector<std::string> lines;
    for (const auto& report : client.seen) {
        // Drops the quote at each end: a text of 5 characters, "abc" with its quotes, gives
        // substr(1, 3), which is abc.
        if (report.kind == "invalid") lines.push_back(report.text.substr(1, report.text.size() - 2));
    }
    return lines;
}

bool sawClose(const MonitorClientProcess& client) {
    return std::any_of(client.seen.begin(), client.seen.end(),
                       [](const auto& report) { return report.kind == "closed"; });
}

class OutputManagerTidesTest : public OutputTesting::ListeningOutputManager {
protected:
    OutputManagerTidesTest() {
        std::filesystem::create_directories(directory.path() / "Resources");
        // The temporary stream is closed at the end of this statement, so the map is complete on
        // disk before the catalogue is pointed at its folder. It maps COM81 to the pseudo-terminal
        // of `line`.
        std::ofstream(directory.path() / "Resources" / SerialPortCatalogue::mapFileName)
            << "COM81=" << line.path().string() << "\n";
        SerialPortCatalogue::setResourcesDirectory(directory.path() / "Resources");
        manager.setTidesProcessor(&processor);
    }
    // Stops the manager while the processor and the serial line still exist: they are members of
    // this class and are destroyed before the manager in the base. The catalogue's folder is
    // static state that would otherwise outlive the temporary directory.
    ~OutputManagerTidesTest() override {
        manager.stop();
        SerialPortCatalogue::setResourcesDirectory({});
    }

    // The scenario's epochs from..to, seconds after 10:00:00, one Vrel solution each.
    void run(int from, int to) {
        // Both ends are included, so run(1, 905) followed by run(906, 1200) plays each second
        // once.
        for (int second = from; second <= to; ++second) {
            SolutionInformation solution(static_cast<Trelmar::GNSSData::SolutionType>(1));
            solution.setGood();
            solution.setSolutionTime(TrelmarTesting::scenarioTideRecord(second).getSolutionTime());
            manager.processEpoch({solution}, 1, false, std::nullopt);
        }
    }

    // A started output with a connected TCP client.
    std::unique_ptr<MonitorClientProcess> tcpClient(const TidesConfiguration& configuration) {
        // EXPECT is used because ASSERT cannot return from a function that gives a value; a
        // failure here does not end the test.
        EXPECT_TRUE(manager.addEncoder(configuration, tcp(port)));
        manager.start();
        auto client = std::make_unique<MonitorClientProcess>(MonitorClientProcess::Transport::TCP, port);
        EXPECT_TRUE(client->waitForKind("connected"));
        // The client may see its connection before the manager counts it, so both sides are
        // awaited before a test sends epochs.
        EXPECT_TRUE(eventually([&] { return manager.hasClients(tcp(port)); }));
        return client;
    }

    ScenarioTides processor;
    SerialLine line;
    std::uint16_t port = OutputTesting::freePort();
};

TEST_F(OutputManagerTidesTest, TideInfoOnChangeOverTCPSendsOnlyTheSecondIntervalEnd) {
    auto client = tcpClient(tidesOutput(TidesOutputFormat::TideInfo, true));
    run(1, 1200);
    // TCP keeps the order, so an unwanted 10:10:00 line would arrive first, end this wait and make
    // the list below differ.
    ASSERT_TRUE(client->waitFor([](const auto& report) { return report.kind == "invalid"; }));
    EXPECT_THAT(tideLines(*client), ElementsAre(tideInfo1020));
}

TEST_F(OutputManagerTidesTest, TideInfoEveryEpochOverTCPSendsOneLineASecondAfterTheCountdown) {
    auto client = tcpClient(tidesOutput(TidesOutputFormat::TideInfo, false));
    run(1, 1200);
    ASSERT_TRUE(client->waitFor([](const auto& report) { return report.text == "\"" + tideInfo1020 + "\""; }));
    // Lines begin at second 901: seconds 901 to 1199 give 299 fillers, and second 1200 gives the
    // full line. Waiting for that last line means the earlier ones have arrived too.
    std::vector<std::string> expected(299, filler1010);
    expected.push_back(tideInfo1020);
    EXPECT_EQ(tideLines(*client), expected);
}

TEST_F(OutputManagerTidesTest, SprintOnChangeOverSerial) {
    ASSERT_TRUE(manager.addEncoder(tidesOutput(TidesOutputFormat::Sprint, true), serial("COM81")));
    manager.start();
    ASSERT_TRUE(eventually([&] { return manager.hasClients(serial("COM81")); }));
    run(1, 1200);
    ASSERT_TRUE(line.waitForLine("10,20,31,01,2024,-0.30*29"));
    // waitForLine keeps each line it reads, so this also shows that nothing came before the
    // expected one.
    EXPECT_THAT(line.lines, ElementsAre("10,20,31,01,2024,-0.30*29"));
}

TEST_F(OutputManagerTidesTest, TideInfoOnChangeToAFileFlushesTheEarlierIntervalIntoItsDatedFile) {
    const auto folder = directory.path() / "tides";
    std::filesystem::create_directories(folder);
    // The line ends in CR LF because fileLines leaves out a tail without it.
    std::ofstream(folder / "tides_20240131.txt") << "left from before\r\n";
    ASSERT_TRUE(manager.addEncoder(tidesOutput(TidesOutputFormat::TideInfo, true, true), file(folder / "tides.txt")));
    manager.start();
    // Stops one epoch short of the second interval end: the 10:10:00 interval is over, yet nothing
    // has been written for it. Epoch 1200 then brings both lines, the earlier one first.
    run(1, 1199);
    EXPECT_THAT(OutputTesting::fileLines(folder / "tides_20240131.txt"), ElementsAre("left from before"));
    run(1200, 1200);
    // What the file held before stays.
    EXPECT_THAT(OutputTesting::fileLines(folder / "tides_20240131.txt"),
                ElementsAre("left from before", filler1010, tideInfo1020));
    EXPECT_FALSE(std::filesystem::exists(folder / "tides.txt"));
}

TEST_F(OutputManagerTidesTest, SecondTidesOutputOnATransportInUseIsRefused) {
    const auto path = directory.path() / "tides.txt";
    const TidesConfiguration configuration = tidesOutput(TidesOutputFormat::Sprint, false);
    for (const TransportConfiguration& transport : {tcp(port), serial("COM81"), file(path)}) {
        ASSERT_TRUE(manager.addEncoder(configuration, transport));
    }
    // Besides the three transports in use, the list has a web socket and a UDP socket on the TCP
    // output's port and a transport with nothing set. Each is refused on adding, and the count
    // stays at 3.
    for (const TransportConfiguration& transport : {tcp(port), webSocket(port), serial("COM81"), file(path),
                                                    OutputTesting::udp(port), TransportConfiguration{}}) {
        EXPECT_FALSE(manager.addEncoder(configuration, transport));
    }
    EXPECT_EQ(manager.getEncoderCount(), 3U);
}

TEST_F(OutputManagerTidesTest, UpdateKeepsTheClientAndChangesItsLines) {
    auto client = tcpClient(tidesOutput(TidesOutputFormat::TideInfo, false));
    // Seconds 901 to 905 send one filler each; all five are awaited so that they are in before the
    // output changes.
    run(1, 905);
    for (int count = 0; count < 5; ++count) {
        ASSERT_TRUE(client->waitForKind("invalid"));
    }
    manager.updateEncoder(tidesOutput(TidesOutputFormat::TideInfo, true), tcp(port));
    // Now on change, seconds 906 to 1199 add no line and second 1200 adds the full one, on the
    // same connection.
    run(906, 1200);
    ASSERT_TRUE(client->waitFor([](const auto& report) { return report.text == "\"" + tideInfo1020 + "\""; }));
    EXPECT_EQ(tideLines(*client),
              (std::vector<std::string>{filler1010, filler1010, filler1010, filler1010, filler1010, tideInfo1020}));
    EXPECT_FALSE(sawClose(*client));
    EXPECT_TRUE(manager.hasClients(tcp(port)));
}

TEST_F(OutputManagerTidesTest, RemoveClosesThePortAndStopLeavesNothingListening) {
    auto client = tcpClient(tidesOutput(TidesOutputFormat::Sprint, false));
    manager.removeEncoder(tcp(port));
    EXPECT_TRUE(client->waitForKind("closed"));
    EXPECT_TRUE(refusesConnections(port));
    EXPECT_EQ(manager.getEncoderCount(), 0U);

    const std::uint16_t tidesPort = OutputTesting::freePort();
    const std::uint16_t monitoringPort = OutputTesting::freePort();
    ASSERT_TRUE(manager.addEncoder(tidesOutput(TidesOutputFormat::TideInfo, false), tcp(tidesPort)));
    ASSERT_TRUE(manager.addEncoder(tidesOutput(TidesOutputFormat::Sprint, true), serial("COM81")));
    ASSERT_TRUE(manager.addEncoder(monitoring(), webSocket(monitoringPort)));
    // Both ports accept connections after this call, which shows that the refusals after stop()
    // come from stopping.
    manager.startServers();
    EXPECT_FALSE(refusesConnections(tidesPort));
    EXPECT_FALSE(refusesConnections(monitoringPort));
    manager.stop();
    EXPECT_TRUE(refusesConnections(tidesPort));
    EXPECT_TRUE(refusesConnections(monitoringPort));
    EXPECT_EQ(manager.getEncoderCount(), 0U);
    run(1, 1200);  // no encoder is left to be called
}

}  // namespace

}  // namespace OutputManagerTidesTestFile
