// The receiver's ports and network changed on a running KR3 configuration, end to end: the real engine, the fake
// KR3 on 127.0.0.161 and the fake Moxa PC port-mode tool. The bridged ports M3 (COM3) and M4 (COM4) carry the
// receiver's TCP ports 3001 and 3002 (plain servers here) to pseudo-terminals. The receiver's LAN address then
// moves to 127.0.0.162, where another server stands for its port 3001; a monitoring client connects again to the
// restarted configuration.

#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "../../tools/fake-moxa/FakeMoxaTool.h"
#include "app/EngineProcess.h"
#include "core/JSON.h"
#include "core/TemporaryDirectory.h"
#include "fake-kr3/FakeKR3.h"
#include "input/MoxaTestSupport.h"
#include "output/OutputTestSupport.h"
#include "socketcomms/ClientTestSupport.h"
#include "support/MonitorClientProcess.h"

namespace ReceiverPortUpdateEndToEndTestFile {

namespace {

using namespace std::chrono_literals;
using EngineTest::nextMessageWith;
using EngineTest::nextStateMessage;
using Halvorn::SocketComms::Testing::LoopbackListener;
using Halvorn::SocketComms::Testing::writeText;
using Halvorn::String::JSON;
using Halvorn::TestPeers::CommandRule;
using Halvorn::TestPeers::FakeKR3;
using Halvorn::TestPeers::KR3Scenario;
using MoxaTest::PseudoTerminal;
using testing::Contains;
using testing::Not;
using TrelmarTesting::MonitorClientProcess;

constexpr const char* receiverAddress = "127.0.0.161";
constexpr const char* movedAddress = "127.0.0.162";
constexpr std::chrono::seconds patience{60};

const std::string bridgeLine = R"({"BaudRate":9600,"DataBits":8,"StopBits":1,"ParityBits":"None"})";

// Accepts a bridge's connection and sends the bytes to the serial line, where they must arrive; the descriptor.
int feedBridge(const LoopbackListener& receiverPort, const PseudoTerminal& line, const std::string& bytes) {
    const int link = receiverPort.accept(patience);
    if (link < 0) return link;
    writeText(link, bytes);
    EXPECT_EQ(line.read(bytes.size()), bytes);
    return link;
}

std::vector<std::string> commandLines(const FakeKR3& receiver) {
    std::vector<std::string> lines;
    for (const auto& command : receiver.commandLog()) lines.push_back(command.line);
    return lines;
}

// The saved configuration files of the engine, as text.
std::string savedConfigurations(const EngineTest::EngineProcess& engine) {
    std::string text;
    for (const auto& entry : std::filesystem::directory_iterator(engine.path("Configurations"))) {
        text += EngineTest::readWholeFile(entry.path());
    }
    return text;
}

std::string lanUpdate(const JSON& lan, std::string_view address) {
    JSON update = lan;
    update["Mode"] = JSON("Static");
    update["Address"] = JSON(address);
    return update.toString();
}

TEST(ReceiverPortUpdateEndToEnd, KR3PortsAndAddressChangedWhileRunning) {
    PseudoTerminal com3;
    PseudoTerminal com4;
    LoopbackListener icom1(receiverAddress, 3001);
    LoopbackListener icom2(receiverAddress, 3002);
    LoopbackListener movedICOM1(movedAddress, 3001);
    KR3Scenario scenario;
    scenario.initialCommands = {"ICOMCONFIG ICOM2 DISABLED"};
    // The HDR change that follows the move is refused: the move must still reach the saved configuration.
    scenario.rules = {CommandRule::refuse("ITFRONTENDMODE", "Invalid Message", true)};
    FakeKR3 receiver{receiverAddress, scenario};
    TrelmarTools::FakeMoxaTool tool;
    EngineTest::EngineProcess engine;
    engine.writeFile("Resources/serialports.map", "COM3=" + com3.path() + "\nCOM4=" + com4.path() + "\n");
    engine.writeFile("Resources/moxa.conf", "Folder=" + tool.folder().string() + "\n");
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    EngineTest::ClientConnection pelidor;
    ASSERT_TRUE(EngineTest::greet(engine, pelidor)) << "no state message on connecting";

    const std::uint16_t monitoringPort = OutputTesting::freePort();
    const std::string document =
        R"({"Configuration":{"Pelidor":{"Name":"Ports","IP":")" + std::string(receiverAddress) +
        R"(","Receiver":"KR3","MoxaPc":{"M3":)" + bridgeLine + R"(,"M4":)" + bridgeLine +
        R"(},"Outputs":[{"Type":"VMS","OutputMethod":"WebSocket","Port":)" + std::to_string(monitoringPort) + "}]}}}";
    pelidor.sendText(R"({"Save":)" + document + R"(,"Start":["Ports",""]})");
    ASSERT_TRUE(nextStateMessage(pelidor)) << "no state message after Save";
    // Both bridges carry data at once, so the start's data check ends without waiting.
    const int startLink3 = feedBridge(icom1, com3, "start3");
    const int startLink4 = feedBridge(icom2, com4, "start4");
    ASSERT_GE(startLink3, 0) << engine.output();
    ASSERT_GE(startLink4, 0) << engine.output();
    const auto started = nextStateMessage(pelidor, patience);
    ASSERT_TRUE(started) << "no state message after Start";
    ASSERT_EQ(started->at("Mode").get<std::string>(), "Tessaryn") << started->toString() << engine.output();
    const JSON receiverSection = started->at("Configuration").at("Receiver");
    ASSERT_EQ(receiverSection.at("IO").at("ICOM2").toString(), "{}");
    const JSON lan = receiverSection.at("IP");
    ASSERT_EQ(lan.at("Address").get<std::string>(), receiverAddress);
    const std::string savedAtStart = savedConfigurations(engine);
    // A monitoring client of the running configuration.
    std::optional<MonitorClientProcess> monitor;
    monitor.emplace(MonitorClientProcess::Transport::WebSocket, monitoringPort);
    ASSERT_TRUE(monitor->waitForKind("connected")) << "no monitoring output on " << monitoringPort;

    // An address that is no IPv4 address: the driver's refusal is the reply's error, nothing moves.
    pelidor.sendText(R"({"Update":{"Receiver":{"IP":)" + lanUpdate(lan, "192.168.1.300") + "}}}");
    const auto refused = nextMessageWith(pelidor, "Configuration", patience);
    ASSERT_TRUE(refused) << engine.output();
    const JSON* errors = refused->find("Configuration/Receiver/Errors");
    ASSERT_NE(errors, nullptr) << refused->toString();
    EXPECT_NE(errors->toString().find("Invalid IP address not sent to the receiver"), std::string::npos)
        << errors->toString();
    EXPECT_EQ(refused->at("Configuration").at("Pelidor").at("IP").get<std::string>(), receiverAddress);
    for (const std::string& line : commandLines(receiver)) EXPECT_FALSE(line.starts_with("IPCONFIG")) << line;
    EXPECT_EQ(savedConfigurations(engine), savedAtStart);

    // ICOM2 enabled: its bridge from COM4 is set up again towards the receiver's port 3002.
    pelidor.sendText(R"({"Update":{"Receiver":{"IO":{"ICOM2":{"Direction":"Output","Type":"SORKEL","Port":3002,)"
                     R"("Transport":"TCP"}}}}})");
    const auto enabled = nextMessageWith(pelidor, "Configuration", patience);
    ASSERT_TRUE(enabled) << engine.output();
    EXPECT_EQ(enabled->find("Configuration/Receiver/Errors"), nullptr) << enabled->toString();
    const int icom2Link = feedBridge(icom2, com4, "$GPZDA");
    EXPECT_GE(icom2Link, 0) << "no new bridge to the receiver's ICOM2\n" << engine.traceLog("MOXAPC");

    // The address moves, with a change of the HDR mode behind it in the same update that the receiver refuses.
    JSON hdr = receiverSection.at("HDRMode");
    hdr["L1"] = JSON(!hdr.at("L1").get<bool>());
    const std::size_t linesBefore = receiver.commandLog().size();
    pelidor.sendText(R"({"Update":{"Receiver":{"IP":)" + lanUpdate(lan, movedAddress) + R"(,"HDRMode":)" +
                     hdr.toString() + "}}}");
    const auto moved = nextMessageWith(pelidor, "Configuration", patience);
    ASSERT_TRUE(moved) << engine.output();
    const JSON* movedErrors = moved->find("Configuration/Receiver/Errors");
    ASSERT_NE(movedErrors, nullptr) << moved->toString();
    EXPECT_NE(movedErrors->toString().find("ITFRONTENDMODE"), std::string::npos) << movedErrors->toString();
    EXPECT_EQ(moved->at("Configuration").at("Pelidor").at("IP").get<std::string>(), movedAddress);
    EXPECT_EQ(moved->at("Configuration").at("Receiver").at("IP").at("Address").get<std::string>(), movedAddress);
    EXPECT_EQ(receiver.address(), movedAddress);
    // The slot is saved once the reply is out, errors or not.
    EXPECT_TRUE(MoxaTest::eventually([&] {
        return savedConfigurations(engine).find(std::string(R"("IP": ")") + movedAddress + "\"") != std::string::npos;
    })) << savedConfigurations(engine);

    // The receiver left its old address on IPCONFIG; what came after reached it on the new one.
    const std::vector<std::string> lines = commandLines(receiver);
    const std::vector<std::string> after(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end());
    const auto ipconfig = std::find_if(after.begin(), after.end(), [](const std::string& line) {
        return line.starts_with(std::string("IPCONFIG STATIC ") + movedAddress + " ");
    });
    ASSERT_NE(ipconfig, after.end()) << testing::PrintToString(after);
    const std::vector<std::string> onNewAddress(ipconfig + 1, after.end());
    EXPECT_THAT(onNewAddress, Contains("SAVECONFIG"));
    EXPECT_THAT(onNewAddress, Contains("SAVEETHERNETDATA"));
    EXPECT_THAT(onNewAddress, Contains(testing::StartsWith("ITFRONTENDMODE L1 ")));
    EXPECT_THAT(onNewAddress, Not(Contains(testing::StartsWith("IPCONFIG"))));
    EXPECT_TRUE(receiver.hasClient("ICOM7"));

    // The restarted configuration serves its monitoring output on the same port again.
    EXPECT_TRUE(monitor->waitForKind("closed")) << "the old monitoring output kept its client";
    monitor.emplace(MonitorClientProcess::Transport::WebSocket, monitoringPort);
    EXPECT_TRUE(monitor->waitForKind("connected")) << "no monitoring output on " << monitoringPort << " after the move";

    // The bridged COM3 now carries the port 3001 of the receiver's new address.
    const int movedLink = feedBridge(movedICOM1, com3, "moved");
    EXPECT_GE(movedLink, 0) << "the bridge did not follow the receiver\n" << engine.traceLog("MOXAPC");

    for (int link : {startLink3, startLink4, icom2Link, movedLink}) {
        if (link >= 0) ::close(link);
    }
}

// The receiver's address changes and the restart that follows fails in its start step (the recording folder can no
// longer be made: a file now stands where it was): the engine lives on with nothing running, and says so. The fake
// KR3 on 127.0.0.238 moves to 127.0.0.239.
TEST(ReceiverPortUpdateEndToEnd, ARestartThatFailsAfterAnAddressChangeLeavesNothingRunning) {
    constexpr const char* startAddress = "127.0.0.238";
    constexpr const char* newAddress = "127.0.0.239";
    FakeKR3 receiver{startAddress};
    TemporaryDirectory folders;
    const std::filesystem::path recordings = folders.path() / "Recordings";
    EngineTest::EngineProcess engine;
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    EngineTest::ClientConnection pelidor;
    ASSERT_TRUE(EngineTest::greet(engine, pelidor)) << "no state message on connecting";

    const std::uint16_t monitoringPort = OutputTesting::freePort();
    const std::string document =
        R"({"Configuration":{"Pelidor":{"Name":"Moving","IP":")" + std::string(startAddress) +
        R"(","Receiver":"KR3","Logging":{"Directory":)" + JSON((recordings / "ALF").string()).toString() +
        R"(},"Outputs":[{"Type":"VMS","OutputMethod":"WebSocket","Port":)" + std::to_string(monitoringPort) + "}]}}}";
    pelidor.sendText(R"({"Save":)" + document + R"(,"Start":["Moving",""]})");
    ASSERT_TRUE(nextStateMessage(pelidor)) << "no state message after Save";
    const auto started = nextStateMessage(pelidor, patience);
    ASSERT_TRUE(started) << engine.output();
    ASSERT_EQ(started->at("Mode").get<std::string>(), "Tessaryn") << started->toString();
    ASSERT_TRUE(EngineTest::portAccepts(monitoringPort));
    const JSON lan = started->at("Configuration").at("Receiver").at("IP");

    std::filesystem::remove_all(recordings);
    { std::ofstream(recordings) << "a file where the recording folder was"; }
    pelidor.sendText(R"({"Update":{"Receiver":{"IP":)" + lanUpdate(lan, newAddress) + "}}}");
    const auto failed = nextMessageWith(pelidor, "Errors", patience);
    ASSERT_TRUE(failed) << engine.output() << engine.errors();
    EXPECT_THAT(failed->at("Errors").toString(), testing::HasSubstr("Panic!"));
    EXPECT_EQ(failed->at("Mode").get<std::string>(), "Configuration");
    EXPECT_EQ(failed->at("Data").get<int>(), 0);
    EXPECT_EQ(receiver.address(), newAddress);

    // The engine serves on, and everything tells that nothing runs.
    pelidor.sendText(R"({"Delete":"Nobody"})");
    const auto state = nextStateMessage(pelidor, patience);
    ASSERT_TRUE(state) << engine.output() << engine.errors();
    EXPECT_TRUE(engine.running());
    EXPECT_EQ(state->at("Mode").get<std::string>(), "Configuration");
    EXPECT_EQ(state->at("State").toString(), R"({"AutoStart":false,"Name":null,"ReceiverIP":null})");
    EXPECT_FALSE(EngineTest::portAccepts(monitoringPort));
    EXPECT_TRUE(MoxaTest::eventually([&] { return !receiver.hasClient("ICOM6") && !receiver.hasClient("ICOM7"); }));
    // The slot follows the receiver to its new address; the auto-start keeps its choice for the next start.
    EXPECT_TRUE(MoxaTest::eventually([&] {
        return savedConfigurations(engine).find(std::string(R"("IP": ")") + newAddress + "\"") != std::string::npos;
    })) << savedConfigurations(engine);
    EXPECT_EQ(engine.readFile("Resources/autostart.kif"), "Moving");
    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait(), std::optional<int>(0)) << engine.errors();
}

}  // namespace

}  // namespace ReceiverPortUpdateEndToEndTestFile
