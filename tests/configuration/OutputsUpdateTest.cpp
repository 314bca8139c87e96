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

constexpr auto alcPeriod = 100ms;
const std::string tideInfo1020 =
    "$VrelTide,20240131,10:20:00,2,600,300,5130.0000,N,00115.0000,W,5.50,0.05,0.00,5.50,5.50,5.20,0.30,3.50,2.00,"
    "40.00,0.00,-3.20,USER*05";

// A tides processor that plays the scripted scenario: the record of the epoch the solution's time names.
class ScenarioTides : public Trelmar::Output::ITidesProcessor {
public:
    Halvorn::Encoders::TideInformation update(const Trelmar::GNSSData::SolutionInformation& solution) override {
        const double start = TrelmarTesting::gpsTimeOf(Halvorn::Core::DateTime(2024, 1, 31, 10, 0, 0)).seconds;
        return TrelmarTesting::scenarioTideRecord(static_cast<int>(solution.getSolutionTime().seconds - start));
    }
    void updateTime(const Halvorn::Core::DateTime&) override {}
    bool hasNewHistory() override { return false; }
    std::vector<Halvorn::Encoders::TidesInitialInformation> getTidesHistory() override { return {}; }
};

class OutputsUpdate : public RunningConfiguration {
public:
    void SetUp() override {
        RunningConfiguration::SetUp();
        std::ofstream(root.path() / "Resources" / SerialPortCatalogue::mapFileName)
            << "COM7=" << bridge.devicePath().string() << "\n";
        SerialPortCatalogue::setResourcesDirectory(root.path() / "Resources");
        Trelmar::Configuration::setBridgeAlertFactory(
            [](const Halvorn::SocketComms::SerialConfiguration& serial, const std::optional<fs::path>& logs) {
                return std::make_shared<Trelmar::BridgeAlert::BridgeAlertManager>(serial, logs, alcPeriod);
            });
    }
    void TearDown() override {
        RunningConfiguration::TearDown();
        Trelmar::Configuration::setBridgeAlertFactory({});
        SerialPortCatalogue::setResourcesDirectory({});
    }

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
    static std::string bridgeSerial(int baudRate) {
        return R"({"Type":"BridgeAlert","OutputMethod":"Serial","Port":"COM7","BaudRate":)" + std::to_string(baudRate) +
               R"(,"DataBits":8,"StopBits":1,"ParityBits":"None"})";
    }
    static constexpr const char* bridgeFile = R"({"Type":"BridgeAlert","OutputMethod":"File"})";

    // The outputs every test starts from.
    std::vector<std::string> baseOutputs() const {
        return {monitoring(), tidesTCP(tidesPort), tidesFile(), bridgeSerial(4800), bridgeFile};
    }
    static std::string list(const std::vector<std::string>& elements) {
        std::string text = "[";
        for (const std::string& element : elements) text += (text.size() > 1 ? "," : "") + element;
        return text + "]";
    }

    // Updates the outputs as the section update does: the document takes the new list only on success.
    std::string update(const std::string& outputs) {
        const JSON updated = JSON::parse(outputs);
        std::string error = configuration->updateOutputs(updated, settings);
        if (error.empty()) pelidor()["Outputs"] = updated;
        return error;
    }
    // The "updateOutputs" trace lines written since the last call.
    std::vector<std::string> newTraceLines() {
        std::vector<std::string> lines = traceMessages("updateOutputs");
        std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(std::min(traceSeen, lines.size())),
                                       lines.end());
        traceSeen = lines.size();
        return fresh;
    }

    FakeBridgeAlertSystem bridge;
    std::uint16_t monitoringPort = OutputTesting::freePort();
    std::uint16_t tidesPort = OutputTesting::freePort();
    std::size_t traceSeen = 0;
};

TEST_F(OutputsUpdate, AConfigurationSavedWithoutOutputsGainsATideOutput) {
    start("");
    EXPECT_EQ(update(list({tidesTCP(tidesPort)})), "");
    EXPECT_THAT(newTraceLines(), ElementsAre("updating outputs", "outputs loaded", "servers started"));
    MonitorClientProcess client(MonitorClientProcess::Transport::TCP, tidesPort);
    ASSERT_TRUE(client.waitForKind("connected"));
    EXPECT_TRUE(eventually([&] { return outputs().hasClients(tcp(tidesPort)); }));
}

}  // namespace
