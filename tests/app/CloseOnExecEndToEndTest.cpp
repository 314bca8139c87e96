// No program the engine starts inherits its ports, connections or files: the real engine runs a KR3 configuration
// against the fake KR3 on 127.0.0.243 with a monitoring server over WebSocket, a tides server over TCP, a monitoring
// file, a recording, and a bridge alert serial line with its log, with a client on every server; then each descriptor
// it holds is looked up in /proc.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/EngineProcess.h"
#include "core/JSON.h"
#include "core/TemporaryDirectory.h"
#include "fake-bridge-alert/FakeBridgeAlertSystem.h"
#include "fake-kr3/FakeKR3.h"
#include "support/MonitorClientProcess.h"
#include "support/OpenDescriptors.h"

namespace CloseOnExecEndToEndTestFile {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using EngineTest::nextStateMessage;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeBridgeAlertSystem;
using Halvorn::TestPeers::FakeKR3;
using TestSupport::OpenDescriptor;
using TrelmarTesting::MonitorClientProcess;

constexpr std::string_view receiverAddress = "127.0.0.243";
constexpr std::uint16_t webSocketPort = 9951;
constexpr std::uint16_t tcpPort = 9952;

std::string document(const fs::path& recordings, const fs::path& statusFile) {
    return R"({"Configuration":{"Pelidor":{"Name":"Inherit","IP":")" + std::string(receiverAddress) +
           R"(","Receiver":"KR3","Logging":{"Directory":)" + JSON(recordings.string()).toString() +
           R"(,"Age":3},"Outputs":[)"
           R"({"Type":"VMS","OutputMethod":"WebSocket","Port":)" +
           std::to_string(webSocketPort) + "}," +
           R"({"Type":"Tides","OutputMethod":"TCPSocket","OnChange":false,"TidesOutput":"TideInfo","Port":)" +
           std::to_string(tcpPort) + "}," + R"({"Type":"VMS","OutputMethod":"File","FileName":)" +
           JSON(statusFile.string()).toString() + "}," +
           R"({"Type":"BridgeAlert","OutputMethod":"Serial","Port":"COM7","BaudRate":4800,"DataBits":8,)"
           R"("StopBits":1,"ParityBits":"None"},{"Type":"BridgeAlert","OutputMethod":"File"}]}}})";
}

// A monitoring client of the port, retried until the port takes it; null when it never does.
std::unique_ptr<MonitorClientProcess> connectMonitor(MonitorClientProcess::Transport transport, std::uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + EngineTest::failsafe;
    while (std::chrono::steady_clock::now() < deadline) {
        auto client = std::make_unique<MonitorClientProcess>(transport, port);
        if (auto first = client->next(); first && first->kind == "connected") return client;
    }
    return nullptr;
}

std::string describe(const std::vector<OpenDescriptor>& descriptors) {
    std::string text;
    for (const OpenDescriptor& descriptor : descriptors) {
        text += std::to_string(descriptor.number) + " " + descriptor.target +
                (descriptor.closeOnExec ? "" : " (inherited)") + "\n";
    }
    return text;
}

bool holds(const std::vector<OpenDescriptor>& descriptors, const std::function<bool(const std::string&)>& match) {
    return std::ranges::any_of(descriptors, [&](const OpenDescriptor& descriptor) { return match(descriptor.target); });
}

TEST(CloseOnExecEndToEnd, NoPortConnectionOrFileOfARunningConfigurationPassesToAProgramTheEngineStarts) {
    FakeBridgeAlertSystem bridge;
    FakeKR3 receiver{std::string(receiverAddress)};
    EngineTest::EngineProcess engine;
    TemporaryDirectory folders;
    const fs::path recordings = folders.path() / "ALF";
    const fs::path statusFile = folders.path() / "VMS" / "status.txt";
    fs::create_directories(recordings);
    engine.writeFile("Resources/serialports.map", "COM7=" + bridge.devicePath().string() + "\n");
    engine.writeFile("Resources/LeapSeconds.lsf", "2099-01-01 00:00:00\n57754,18\n");

    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.errors();
    EngineTest::ClientConnection pelidor;
    ASSERT_TRUE(EngineTest::greet(engine, pelidor)) << "no state message on connecting";
    pelidor.sendText(R"({"Save":)" + document(recordings, statusFile) + R"(,"Start":["Inherit",""]})");
    ASSERT_TRUE(nextStateMessage(pelidor)) << "no state message after Save";
    const auto started = nextStateMessage(pelidor);
    ASSERT_TRUE(started) << "no state message after Start";
    ASSERT_EQ(started->at("Mode").get<std::string>(), "Tessaryn") << started->toString() << engine.output();

    auto webSocketClient = connectMonitor(MonitorClientProcess::Transport::WebSocket, webSocketPort);
    ASSERT_TRUE(webSocketClient) << "nothing accepts monitoring clients on " << webSocketPort;
    auto tcpClient = connectMonitor(MonitorClientProcess::Transport::TCP, tcpPort);
    ASSERT_TRUE(tcpClient) << "nothing accepts monitoring clients on " << tcpPort;
    receiver.sendEpochs(1000, 100ms);
    ASSERT_TRUE(webSocketClient->waitForMessagePrefix(R"({"GNSS")")) << "no status message";

    // Everything is open once each kind of descriptor shows: the servers, their clients and the receiver's links
    // (three listening sockets, three accepted, two connected), the files and the serial line.
    const pid_t pid = engine.processId();
    const std::string events = fs::weakly_canonical(engine.path("Log/Events.db")).string();
    // The monitoring file's name gains the date.
    const std::string status = (fs::weakly_canonical(statusFile.parent_path()) / statusFile.stem()).string() + "_";
    const std::string line = fs::weakly_canonical(bridge.devicePath()).string();
    const std::string recordingFolder = fs::weakly_canonical(recordings).string() + "/";
    const std::string bridgeLogFolder = fs::weakly_canonical(engine.path("Log/Data")).string() + "/BAM_";
    std::vector<OpenDescriptor> descriptors;
    const bool allOpen = engine.waitFor([&] {
        descriptors = TestSupport::openDescriptors(pid);
        const auto sockets = std::ranges::count_if(
            descriptors, [](const OpenDescriptor& descriptor) { return descriptor.target.starts_with("socket:"); });
        return sockets >= 8 && holds(descriptors, [&](const std::string& target) { return target == events; }) &&
               holds(descriptors, [&](const std::string& target) { return target.starts_with(status); }) &&
               holds(descriptors, [&](const std::string& target) { return target == line; }) &&
               holds(descriptors, [&](const std::string& target) { return target.starts_with(recordingFolder); }) &&
               holds(descriptors, [&](const std::string& target) { return target.starts_with(bridgeLogFolder); });
    });
    ASSERT_TRUE(allOpen) << describe(descriptors);

    // Descriptors that live only while a call runs (a file read, a wait) must be close-on-exec as well: a series
    // of looks back to back catches those of the engine's busy threads.
    std::vector<OpenDescriptor> inherited;
    for (int look = 0; look < 200 && inherited.empty(); ++look) {
        for (const OpenDescriptor& descriptor : TestSupport::openDescriptors(pid)) {
            if (!descriptor.closeOnExec) inherited.push_back(descriptor);
        }
    }
    EXPECT_TRUE(inherited.empty()) << "a program the engine starts would inherit:\n"
                                   << describe(inherited) << "of:\n"
                                   << describe(descriptors);
}

}  // namespace

}  // namespace CloseOnExecEndToEndTestFile
