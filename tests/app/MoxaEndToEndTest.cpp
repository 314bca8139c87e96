// The Moxa PC end to end: the real engine, told by Resources/moxa.conf where the port-mode tool lives (the fake
// tool's folder), starts a KR3 configuration against the fake KR3 on 127.0.0.116 whose bridged port M3 carries the
// receiver's TCP port 3001 (a plain server on 127.0.0.116 here) to COM3 (a pseudo-terminal). Without the file the
// engine offers the catalogue's serial ports and bridges nothing.

#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "../../tools/fake-moxa/FakeMoxaTool.h"
#include "app/EngineProcess.h"
#include "core/JSON.h"
#include "fake-kr3/FakeKR3.h"
#include "input/MoxaTestSupport.h"
#include "socketcomms/ClientTestSupport.h"

namespace MoxaEndToEndTestFile {

namespace {

using namespace std::chrono_literals;
using EngineTest::nextStateMessage;
using Halvorn::SocketComms::Testing::LoopbackListener;
using Halvorn::SocketComms::Testing::writeText;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR3;
using Halvorn::TestPeers::KR3Scenario;
using MoxaTest::PseudoTerminal;
using testing::ElementsAre;

constexpr const char* receiverAddress = "127.0.0.116";
constexpr std::uint16_t com3BridgePort = 3001;
constexpr std::chrono::seconds patience{60};

std::string document(std::string_view name, std::string_view moxaSection) {
    return R"({"Configuration":{"Pelidor":{"Name":")" + std::string(name) + R"(","IP":")" +
           std::string(receiverAddress) + R"(","Receiver":"KR3")" +
           (moxaSection.empty() ? "" : R"(,"MoxaPc":)" + std::string(moxaSection)) + "}}}";
}

const std::string bridgedCOM3 = R"({"M3":{"BaudRate":9600,"DataBits":8,"StopBits":1,"ParityBits":"None"}})";

std::string offeredSerialPorts(const JSON& state) {
    return state.at("Parameters").at("Pelidor").at("Serial").at("Ports").toString();
}

std::string runningMoxaSection(const JSON& state) {
    const JSON* section = state.at("Configuration").at("Pelidor").find("MoxaPc");
    return section == nullptr ? "none" : section->toString();
}

// Sends Save and Start for the document and returns the state message answering the Start. While the engine
// starts it, `whileStarting` plays the receiver's side of the bridges.
std::optional<JSON> saveAndStart(EngineTest::ClientConnection& pelidor, std::string_view name,
                                 std::string_view moxaSection, const std::function<void()>& whileStarting = {}) {
    pelidor.sendText(R"({"Save":)" + document(name, moxaSection) + R"(,"Start":[")" + std::string(name) + R"(",""]})");
    if (!nextStateMessage(pelidor)) return std::nullopt;
    if (whileStarting) whileStarting();
    return nextStateMessage(pelidor);
}

// Whether the peer has closed the connection.
bool closedByPeer(int connection) {
    char byte = 0;
    return MoxaTest::eventually([&] { return ::recv(connection, &byte, 1, MSG_DONTWAIT) == 0; });
}

// Accepts the bridge's connection, sends the bytes and reads them off the serial line; the descriptor.
int feedBridge(const LoopbackListener& receiverPort, const PseudoTerminal& com3, const std::string& bytes) {
    const int link = receiverPort.accept(patience);
    if (link < 0) return link;
    writeText(link, bytes);
    EXPECT_EQ(com3.read(bytes.size()), bytes);
    return link;
}

TEST(MoxaEndToEnd, TheToolsFolderSwitchesOnTheBridgesAndTheModePorts) {
    PseudoTerminal com3;
    LoopbackListener receiverPort(receiverAddress, com3BridgePort);
    FakeKR3 receiver{receiverAddress, KR3Scenario{}};
    TrelmarTools::FakeMoxaTool tool;
    {
        EngineTest::EngineProcess engine;
        engine.writeFile("Resources/serialports.map", "COM3=" + com3.path() + "\n");
        engine.writeFile("Resources/moxa.conf", "Folder=" + tool.folder().string() + "\n");
        engine.start();
        ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
        EngineTest::ClientConnection pelidor;
        ASSERT_TRUE(EngineTest::greet(engine, pelidor)) << "no state message on connecting";

        int link = -1;
        const auto started =
            saveAndStart(pelidor, "Bridged", bridgedCOM3, [&] { link = feedBridge(receiverPort, com3, "12345"); });
        ASSERT_GE(link, 0) << "the bridge did not connect\n" << engine.output();
        ASSERT_TRUE(started) << "no state message after Start";
        ASSERT_EQ(started->at("Mode").get<std::string>(), "Tessaryn") << started->toString() << engine.output();
        EXPECT_EQ(offeredSerialPorts(*started), R"(["COM1","COM2"])");
        EXPECT_EQ(runningMoxaSection(*started), bridgedCOM3);
        EXPECT_TRUE(engine.waitForTrace("MOXAPC", "[DataCheck] Data confirmed flowing on MOXA PC bridged ports"))
            << engine.traceLog("MOXAPC");
        writeText(link, "more");
        EXPECT_EQ(com3.read(4), "more");

        pelidor.sendText(R"({"Stop":true})");
        const auto stopped = nextStateMessage(pelidor);
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->at("Mode").get<std::string>(), "Configuration") << stopped->toString();
        EXPECT_TRUE(closedByPeer(link)) << "the bridge's link is still open after the stop";
        ::close(link);
        EXPECT_TRUE(com3.isFree());

        // Without a section of its own the configuration gains the default one: the mode ports and the mapped
        // port, which is bridged at once.
        link = -1;
        const auto plain = saveAndStart(pelidor, "Plain", "", [&] { link = feedBridge(receiverPort, com3, "678"); });
        ASSERT_GE(link, 0) << "the default section's bridge did not connect\n" << engine.output();
        ASSERT_TRUE(plain);
        ASSERT_EQ(plain->at("Mode").get<std::string>(), "Tessaryn") << plain->toString();
        EXPECT_EQ(runningMoxaSection(*plain),
                  R"({"M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS232"},)"
                  R"("M3":{"BaudRate":9600,"StopBits":1,"DataBits":8,"ParityBits":"None"}})");
        ::close(link);
        // The tool was asked once whether it works; the start of the default section set its two modes.
        EXPECT_THAT(tool.calls(), ElementsAre("-p 0", "-p 0 -m 0", "-p 1 -m 0"));
    }

    // Without the file: the catalogue's ports are offered and nothing is bridged.
    EngineTest::EngineProcess engine;
    engine.writeFile("Resources/serialports.map", "COM3=" + com3.path() + "\n");
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    EngineTest::ClientConnection pelidor;
    ASSERT_TRUE(EngineTest::greet(engine, pelidor)) << "no state message on connecting";
    const auto started = saveAndStart(pelidor, "Bridged", bridgedCOM3);
    ASSERT_TRUE(started);
    ASSERT_EQ(started->at("Mode").get<std::string>(), "Tessaryn") << started->toString() << engine.output();
    EXPECT_EQ(offeredSerialPorts(*started), R"(["COM3"])");
    EXPECT_TRUE(com3.isFree());
    EXPECT_EQ(engine.traceLog("MOXAPC"), "");
}

}  // namespace

}  // namespace MoxaEndToEndTestFile
