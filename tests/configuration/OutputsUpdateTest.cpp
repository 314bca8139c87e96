// The outputs update of a running configuration against its real output manager: monitoring and tide outputs
// on free ports reached with tools/monitor-client, a tide file in the temporary folder, and a bridge alert link
// to the simulated bridge alert system on a pseudo-terminal (named COM7 in Resources/serialports.map).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridgealert/BridgeAlertManager.h"
#include "configuration/RunningConfiguration.h"
#include "fake-bridge-alert/FakeBridgeAlertSystem.h"
#include "output/OutputManager.h"
#include "output/OutputTestSupport.h"
#include "socketcomms/SerialPortCatalogue.h"
#include "support/MonitorClientProcess.h"
#include "support/TideRecords.h"

namespace OutputsUpdateTestFile {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace ActivationTest;
using Halvorn::SocketComms::SerialPortCatalogue;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeBridgeAlertSystem;
using OutputTesting::eventually;
using OutputTesting::refusesConnections;
using OutputTesting::tcp;
using testing::ElementsAre;
using TrelmarTesting::MonitorClientProcess;

// The factory in SetUp hands this to each BridgeAlertManager. The bridge tests wait for several
// ALC sentences in a row with limits of 5 s, so a period near that limit would make them time out.
constexpr auto alcPeriod = 100ms;
// The whole line expected for second 1200 of the scenario (10:00:00 plus 20 minutes). It is
// compared as a whole, so a change of field order, rounding or checksum shows up as a failure.
const std::string tideInfo1020 =
    "$VrelTide,20240131,10:20:00,2,600,300,5130.0000,N,00115.0000,W,5.50,0.05,0.00,5.50,5.50,5.20,0.30,3.50,2.00,"
    "40.00,0.00,-3.20,USER*05";

// A tides processor that plays the scripted scenario: the record of the epoch the solution's time names.
class ScenarioTides : public Trelmar::Output::ITidesProcessor {
public:
    // The epoch number is the distance in seconds from 10:00:00, so a solution at 10:20:00 gives
    // 1200 and gets record 1200. The cast cuts off fractions, which is harmless here because the
    // test sends whole seconds only.
    Halvorn::Encoders::TideInformation update(const Trelmar::GNSSData::SolutionInformation& solution) override {
        const double start = TrelmarTesting::gpsTimeOf(Halvorn::Core::DateTime(2024, 1, 31, 10, 0, 0)).seconds;
        return TrelmarTesting::scenarioTideRecord(static_cast<int>(solution.getSolutionTime().seconds - start));
    }
    void updateTime(const Halvorn::Core::DateTime&) override {}
    // Nothing but update is scripted: no new history is reported and the history list is empty, so
    // the tide lines a client sees come from the epochs the test sends.
    bool hasNewHistory() override { return false; }
    std::vector<Halvorn::Encoders::TidesInitialInformation> getTidesHistory() override { return {}; }
};

// Each test starts a configuration from baseOutputs, calls update with a changed list, and then
// looks at the effect from outside: through a socket client, the simulated bridge, the log folder
// or the trace lines. The string helpers build single JSON elements and list joins them, so an old
// and a new list can differ in exactly one setting.
class OutputsUpdate : public RunningConfiguration {
public:
    // The map file and the factory have to be in place before a test calls start, since the
    // configuration looks up COM7 and creates its bridge alert manager from them.
    void SetUp() override {
        RunningConfiguration::SetUp();
        // The stream is a temporary, so it is closed at the end of this statement and the map is
        // complete before the catalogue is pointed at its folder.
        std::ofstream(root.path() / "Resources" / SerialPortCatalogue::mapFileName)
            << "COM7=" << bridge.devicePath().string() << "\n";
        SerialPortCatalogue::setResourcesDirectory(root.path() / "Resources");
        Trelmar::Configuration::setBridgeAlertFactory(
            [](const Halvorn::SocketComms::SerialConfiguration& serial, const std::optional<fs::path>& logs) {
                return std::make_shared<Trelmar::BridgeAlert::BridgeAlertManager>(serial, logs, alcPeriod);
            });
    }
    // The base part goes first, so that the factory and the serial port map stay valid while it
    // runs. Both are set through static functions and would otherwise carry over into the next
    // test of the process.
    void TearDown() override {
        RunningConfiguration::TearDown();
        Trelmar::Configuration::setBridgeAlertFactory({});
        SerialPortCatalogue::setResourcesDirectory({});
    }

    // The text in extra goes straight in front of the closing brace, so it must bring its own
    // leading comma, as in the UpdateTimestamp case of the table.
    std::string tidesTCP(std::uint16_t port, bool onChange = false, std::string_view extra = "") const {
        return R"({"Type":"Tides","OutputMethod":"TCPSocket","Port":)" + std::to_string(port) + R"(,"OnChange":)" +
               (onChange ? "true" : "false") + R"(,"TidesOutput":"TideInfo")" + std::string(extra) + "}";
    }
    std::string tidesFile() const {
        return R"({"Type":"Tides","OutputMethod":"File","FileName":")" +
               (root.path() / "tides" / "tides.txt").string() + R"(","OnChange":true,"TidesOutput":"TideInfo"})";
    }
    std::string monitoring() const {
        return R"({"Type":"VMS","OutputMethod":"WebSocket","Port":)" + std::to_string(monitoringPort) + "}";
    }
    // Only the baud rate varies: bridgeSerial(4800) and bridgeSerial(9600) name the same line,
    // COM7, and differ in that one setting.
    static std::string bridgeSerial(int baudRate) {
        return R"({"Type":"BridgeAlert","OutputMethod":"Serial","Port":"COM7","BaudRate":)" + std::to_string(baudRate) +
               R"(,"DataBits":8,"StopBits":1,"ParityBits":"None"})";
    }
    static constexpr const char* bridgeFile = R"({"Type":"BridgeAlert","OutputMethod":"File"})";

    // The outputs every test starts from.
    std::vector<std::string> baseOutputs() const {
        // The positions matter: the table test replaces element 1 (TCP tide output) and element 3
        // (serial bridge link) by index and erases begin() + 3. A new output belongs at the end.
        return {monitoring(), tidesTCP(tidesPort), tidesFile(), bridgeSerial(4800), bridgeFile};
    }
    // The text is just "[" before the first element, so its size is 1 and no comma is written;
    // each later element gets one in front. No elements give "[]".
    static std::string list(const std::vector<std::string>& elements) {
        std::string text = "[";
        for (const std::string& element : elements) text += (text.size() > 1 ? "," : "") + element;
        return text + "]";
    }

    // Updates the outputs as the section update does; the document then lists those that run.
    std::vector<std::string> update(const std::string& outputs) {
        // The returned texts are the errors; an empty vector means that the whole list was taken
        // over.
        return configuration->updateOutputs(JSON::parse(outputs), settings);
    }
    // The "updateOutputs" trace lines written since the last call.
    std::vector<std::string> newTraceLines() {
        // traceMessages returns the whole log each time, so traceSeen remembers how much was
        // already handed out: with 4 lines seen and 7 present, the last 3 come back. Should the
        // log hold fewer lines than were seen, std::min keeps the start iterator inside the vector
        // and the result is empty.
        std::vector<std::string> lines = traceMessages("updateOutputs");
        std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(std::min(traceSeen, lines.size())),
                                       lines.end());
        traceSeen = lines.size();
        return fresh;
    }

    // A member, so it exists before SetUp, which writes its device path into the port map, and it
    // outlives TearDown, when the configuration using the line is taken down.
    FakeBridgeAlertSystem bridge;
    std::uint16_t monitoringPort = OutputTesting::freePort();
    std::uint16_t tidesPort = OutputTesting::freePort();
    std::size_t traceSeen = 0;
};

// The ALC sentences of the bridge alert log in the log folder, whatever its date.
std::size_t loggedALCs(const fs::path& logDirectory) {
    std::size_t count = 0;
    // Without this check directory_iterator would throw while the log has not been made yet; a
    // missing folder simply counts as no sentences.
    if (!fs::exists(logDirectory / "Data")) return 0;
    // The counts of all files are added up, so a log that continues in a second file at midnight
    // does not make the number fall back.
    for (const fs::directory_entry& entry : fs::directory_iterator(logDirectory / "Data")) {
        std::ifstream input(entry.path());
        for (std::string line; std::getline(input, line);) {
            if (line.find("[OUT] ALC") != std::string::npos) ++count;
        }
    }
    return count;
}

// The tide lines a TCP client got: the monitoring client reports each line that is not JSON as "invalid", quoted.
std::vector<std::string> tideLines(const MonitorClientProcess& client) {
    std::vector<std::string> lines;
    for (const auto& report : client.seen) {
        // Cuts the quote at each end: a report text of 5 characters, "abc" with its quotes, gives
        // substr(1, 3), which is abc. The text must hold at least the two quotes, or the unsigned
        // length would wrap round.
        if (report.kind == "invalid") lines.push_back(report.text.substr(1, report.text.size() - 2));
    }
    return lines;
}

// A table test: every case starts a new configuration from the same outputs, lets arrange build
// the new list, and compares the errors, the trace lines and the list the document holds
// afterwards.
TEST_F(OutputsUpdate, EdgeCasesAndTheTraceLinesTheyGive) {
    // Compared character by character: the space at the end of "output encoder removed " and the
    // double space in "output  encoder updated" belong to the expected texts.
    const std::vector<std::string> done{"updating outputs", "outputs loaded", "servers started"};
    const std::vector<std::string> removed{"updating outputs", "output encoder removed ", "outputs loaded",
                                           "servers started"};
    struct Case {
        std::string name;
        // Returns the new list; may change the document's current one first.
        std::function<std::string(OutputsUpdate&)> arrange;
        std::vector<std::string> errors;
        std::vector<std::string> trace;
        // The list the document holds after an update with errors; null: the one it held before.
        std::function<std::string(OutputsUpdate&)> listedAfterErrors;
    };
    // Gives an arrange function that swaps one element of the base list. Index and element are
    // captured by value because the returned function is called long after this one has ended, and
    // the element is built only then, from the fixture of the running test.
    const auto replaced = [](std::size_t index, std::function<std::string(OutputsUpdate&)> element) {
        return [index, element](OutputsUpdate& test) {
            std::vector<std::string> outputs = test.baseOutputs();
            outputs[index] = element(test);
            return list(outputs);
        };
    };
    const auto base = [](OutputsUpdate& test) { return list(test.baseOutputs()); };
    const std::vector<Case> cases = {
        {"the same list", base, {}, done},
        {"OnChange of the TCP tide output changed",
         replaced(1, [](OutputsUpdate& test) { return test.tidesTCP(test.tidesPort, true); }),
         {},
         {"updating outputs", "output  encoder updated", "outputs loaded", "servers started"}},
        {"Port of the TCP tide output changed",
         replaced(1, [](OutputsUpdate& test) { return test.tidesTCP(OutputTesting::freePort()); }),
         {},
         removed},
        {"OnChange of the TCP tide output changed after an old element without a method",
         [](OutputsUpdate& test) {
             // A KR760's navigation sentence output: it creates nothing, and the update takes it down.
             JSON::Array& old = test.pelidor().at("Outputs").asArray();
             // The extra element in front shifts the old list by one: the TCP tide output is
             // element 2 there but element 1 in the new list. The expected "updated" line thus
             // shows that outputs are paired by what they are, not by position.
             old.insert(old.begin(), JSON::parse(R"({"Type":"SORKEL","Version":4,"NavPoint":1})"));
             std::vector<std::string> outputs = test.baseOutputs();
             outputs[1] = test.tidesTCP(test.tidesPort, true);
             return list(outputs);
         },
         {},
         {"updating outputs", "output  encoder updated", "outputs loaded", "servers started"}},
        {"only UpdateTimestamp of the TCP tide output changed",
         replaced(
             1, [](OutputsUpdate& test) { return test.tidesTCP(test.tidesPort, false, R"(,"UpdateTimestamp":true)"); }),
         {},
         done},
        {"bridge alert baud rate changed", replaced(3, [](OutputsUpdate&) { return bridgeSerial(9600); }), {}, removed},
        {"bridge alert line removed",
         [](OutputsUpdate& test) {
             std::vector<std::string> outputs = test.baseOutputs();
             // Element 3 is the serial link; the bridge alert file output behind it stays in the
             // list.
             outputs.erase(outputs.begin() + 3);
             return list(outputs);
         },
         {},
         removed},
        {"an old element without Type",
         [](OutputsUpdate& test) {
             // Placed last, so the elements before it have been dealt with when the update meets
             // it. That is why the trace ends after "updating outputs".
             test.pelidor().at("Outputs").asArray().push_back(JSON::parse(R"({"OutputMethod":"TCPSocket","Port":7})"));
             return list(test.baseOutputs());
         },
         {"Error configuring outputs"},
         {"updating outputs"},
         // The update stopped on it, after taking down the bridge alert file element (which names no endpoint, so it
         // is never the same output as a new one): the document lists what still runs.
         [](OutputsUpdate& test) {
             return list({test.monitoring(), test.tidesTCP(test.tidesPort), test.tidesFile(), bridgeSerial(4800),
                          R"({"OutputMethod":"TCPSocket","Port":7})"});
         }},
        {"current Outputs null",
         [](OutputsUpdate& test) {
             // With no current elements to compare there is nothing to take down, so no "removed"
             // line is expected, and the document holds the full new list again.
             test.pelidor()["Outputs"] = JSON();
             return list(test.baseOutputs());
         },
         {},
         done},
        {"current Outputs missing",
         [](OutputsUpdate& test) {
             test.pelidor().erase("Outputs");
             return list(test.baseOutputs());
         },
         {},
         done},
        {"current Outputs not a list",
         [](OutputsUpdate& test) {
             // Refused before the first trace line. With no listedAfterErrors given, the document
             // has to keep this empty object.
             test.pelidor()["Outputs"] = JSON(JSON::Object{});
             return list(test.baseOutputs());
         },
         {"Error configuring outputs"},
         {}},
        {"new Outputs not a list", [](OutputsUpdate&) { return std::string("{}"); }, {"Error configuring outputs"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(R"("Outputs":)" + list(baseOutputs()));
        // Discards what has been traced so far, so the next call returns the lines of the update
        // alone.
        newTraceLines();
        // Runs after start, because it may edit the document of the running configuration, and
        // before the list is noted, so that "before" includes such an edit.
        const std::string outputs = c.arrange(*this);
        const auto current = [this] {
            // A missing member reads "missing" and a null one "null", so the two cases cannot be
            // mistaken for each other.
            const JSON* held = pelidor().find("Outputs");
            return held != nullptr ? held->toString() : std::string("missing");
        };
        const std::string before = current();
        EXPECT_EQ(update(outputs), c.errors);
        EXPECT_EQ(newTraceLines(), c.trace);
        if (!c.errors.empty()) {
            // Parsing the expected text and writing it out again gives it the same form as the
            // document's own output, so layout differences do not count.
            EXPECT_EQ(current(), c.listedAfterErrors ? JSON::parse(c.listedAfterErrors(*this)).toString() : before);
        } else {
            EXPECT_EQ(current(), JSON::parse(outputs).toString());
        }
    }
}

// The client connects before the update and stays connected through it. The first run sends a line
// each epoch, the second only at interval ends, and the absence of a "closed" report shows that
// the same connection served both.
TEST_F(OutputsUpdate, ATideOutputWhoseOnChangeChangedKeepsItsClientAndFollowsTheNewOption) {
    start(R"("Outputs":)" + list(baseOutputs()));
    ScenarioTides tides;
    outputs().setTidesProcessor(&tides);
    MonitorClientProcess client(MonitorClientProcess::Transport::TCP, tidesPort);
    ASSERT_TRUE(client.waitForKind("connected"));
    // The client may report its connection before the output manager has taken it in; lines sent
    // in that gap would not reach it.
    ASSERT_TRUE(eventually([&] { return outputs().hasClients(tcp(tidesPort)); }));
    // Sends the seconds from..to, both included, as one epoch each. The time comes from the same
    // scenario record that ScenarioTides looks up again, so run(1200, 1800) covers 10:20:00 to
    // 10:30:00.
    const auto run = [&](int from, int to) {
        for (int second = from; second <= to; ++second) {
            Trelmar::GNSSData::SolutionInformation solution(static_cast<Trelmar::GNSSData::SolutionType>(1));
            solution.setGood();
            solution.setSolutionTime(TrelmarTesting::scenarioTideRecord(second).getSolutionTime());
            outputs().processEpoch({solution}, 1, false, std::nullopt);
        }
    };
    // Every epoch: the countdown lines of the first interval.
    run(1, 1199);
    ASSERT_TRUE(client.waitFor([](const auto& report) { return report.kind == "invalid"; }));

    ASSERT_EQ(update(list({monitoring(), tidesTCP(tidesPort, true), tidesFile(), bridgeSerial(4800), bridgeFile})),
              std::vector<std::string>{});
    // On change: only the interval ends of 10:20 and 10:30, nothing in between.
    run(1200, 1800);
    // TCP keeps the order, so once the 10:30 line is here, every line sent before it has arrived
    // as well and can be counted.
    ASSERT_TRUE(client.waitFor([](const auto& report) { return report.text.find("10:30:00") != std::string::npos; }));
    std::vector<std::string> lines = tideLines(client);
    // The lines of the first run carry the interval end 10:10:00. How many there are does not
    // matter; once they are dropped, exactly the two on-change lines may remain.
    std::erase_if(lines, [](const std::string& line) { return line.starts_with("$VrelTide,20240131,10:10:00,"); });
    ASSERT_EQ(lines.size(), 2U) << testing::PrintToString(lines);
    EXPECT_EQ(lines[0], tideInfo1020);
    EXPECT_THAT(lines[1], testing::StartsWith("$VrelTide,20240131,10:30:00,"));
    EXPECT_TRUE(std::none_of(client.seen.begin(), client.seen.end(),
                             [](const auto& report) { return report.kind == "closed"; }));
    // The output manager was given the address of a local object, so it must let go of it before
    // the test ends.
    outputs().setTidesProcessor(nullptr);
}

TEST_F(OutputsUpdate, ATideOutputMovedToAnotherPortLeavesTheOldOne) {
    start(R"("Outputs":)" + list(baseOutputs()));
    const std::uint16_t other = OutputTesting::freePort();
    ASSERT_EQ(update(list({monitoring(), tidesTCP(other), tidesFile(), bridgeSerial(4800), bridgeFile})),
              std::vector<std::string>{});
    // Moving an output has to close the old listener too, not just open one on the new port.
    EXPECT_TRUE(refusesConnections(tidesPort));
    MonitorClientProcess client(MonitorClientProcess::Transport::TCP, other);
    ASSERT_TRUE(client.waitForKind("connected"));
    EXPECT_TRUE(eventually([&] { return outputs().hasClients(tcp(other)); }));
}

TEST_F(OutputsUpdate, ABridgeAlertLineWithANewBaudRateIsOpenedAgain) {
    start(R"("Outputs":)" + list(baseOutputs()));
    ASSERT_TRUE(bridge.waitForAccepted(1, 5s));
    ASSERT_EQ(update(list({monitoring(), tidesTCP(tidesPort), tidesFile(), bridgeSerial(9600), bridgeFile})),
              std::vector<std::string>{});
    // Counted after the update, so sentences accepted earlier at 4800 baud cannot satisfy the
    // wait; one more has to arrive over the line opened at 9600.
    const std::size_t before = bridge.accepted().size();
    ASSERT_TRUE(bridge.waitForAccepted(before + 1, 5s));
    EXPECT_THAT(bridge.accepted().back().text, testing::StartsWith("$GNALC,"));
    EXPECT_THAT(bridge.rejected(), testing::IsEmpty());
}

// That nothing arrives cannot be waited for, so the bridge alert log serves as the clock: it grows
// with each sentence, while the number received on the line must stand still.
TEST_F(OutputsUpdate, ARemovedBridgeAlertLineGetsNothingMoreWhileTheLogGoesOn) {
    start(R"("Outputs":)" + list(baseOutputs()));
    ASSERT_TRUE(bridge.waitForAccepted(1, 5s));
    ASSERT_EQ(update(list({monitoring(), tidesTCP(tidesPort), tidesFile(), bridgeFile})), std::vector<std::string>{});
    // A sentence written just before the line closed may still be on its way: count from the next logged one.
    const std::size_t logged = loggedALCs(settings.logDirectory);
    ASSERT_TRUE(eventually([&] { return loggedALCs(settings.logDirectory) > logged; }));
    const std::size_t received = bridge.accepted().size();
    // With 7 logged at first, the earlier wait ends at 8 or more and this one at 10 or more, so
    // the alerts demonstrably went on after the received count was taken.
    ASSERT_TRUE(eventually([&] { return loggedALCs(settings.logDirectory) > logged + 2; }));
    EXPECT_EQ(bridge.accepted().size(), received);
}

// A tide file whose folder cannot be made (it lies below a regular file) is named; the outputs around it run, and the
// document lists them alone.
TEST_F(OutputsUpdate, ATideFileThatCannotBeMadeIsNamedAndTheOthersRun) {
    start(R"("Outputs":)" + list({monitoring()}));
    // A regular file cannot be a parent folder, so making the tide file fails whatever rights the
    // test runs with.
    std::ofstream(root.path() / "blocker") << "a regular file";
    const std::string below = (root.path() / "blocker" / "tides.txt").string();
    const std::string tidesBelow = R"({"Type":"Tides","OutputMethod":"File","FileName":")" + below +
                                   R"(","OnChange":true,"TidesOutput":"TideInfo"})";
    // The failing output stands in the middle, so the one after it shows that the update carries
    // on.
    const std::string sent = list({monitoring(), tidesBelow, tidesTCP(tidesPort)});
    EXPECT_THAT(update(sent),
                ElementsAre("Error configuring outputs", "Tides output on file " + below + " could not be started"));
    EXPECT_EQ(pelidor().at("Outputs").toString(), JSON::parse(list({monitoring(), tidesTCP(tidesPort)})).toString());
    // What runs changed, not the file: the configuration manager stores the outputs as sent.
    EXPECT_EQ(configuration->getSavedPelidorJSON().at("Configuration").at("Pelidor").at("Outputs").toString(),
              JSON::parse(list({monitoring()})).toString());
    MonitorClientProcess client(MonitorClientProcess::Transport::TCP, tidesPort);
    EXPECT_TRUE(client.waitForKind("connected"));
}

TEST_F(OutputsUpdate, AConfigurationSavedWithoutOutputsGainsATideOutput) {
    // Starts without an "Outputs" member. newTraceLines has not been called yet, so the three
    // expected lines are the entire log: the start itself adds none.
    start("");
    EXPECT_EQ(update(list({tidesTCP(tidesPort)})), std::vector<std::string>{});
    EXPECT_THAT(newTraceLines(), ElementsAre("updating outputs", "outputs loaded", "servers started"));
    MonitorClientProcess client(MonitorClientProcess::Transport::TCP, tidesPort);
    ASSERT_TRUE(client.waitForKind("connected"));
    EXPECT_TRUE(eventually([&] { return outputs().hasClients(tcp(tidesPort)); }));
}

}  // namespace

}  // namespace OutputsUpdateTestFile
