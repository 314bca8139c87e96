// Outputs that cannot start, end to end: the real engine runs a KR3 configuration against the fake KR3 on
// 127.0.0.148 with a monitoring WebSocket on port 9961 while sockets of the test hold ports 9962 and 9964. An
// "Update" to the monitoring WebSockets 9961, 9962 and 9963 and a tide output on the serial line COM5 (a
// pseudo-terminal) starts every output it can, names the one it cannot, and "Data" names a port that serves; once the
// port is free, the same Update starts it. Whatever an Update's errors, the configuration it answers with lists the
// outputs that run, and a later Update is compared with them. A "Start" whose monitoring port is held fails as before
// and leaves nothing serving.

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "../../tools/net/LoopbackSocket.h"
#include "app/EngineProcess.h"
#include "core/JSON.h"
#include "fake-kr3/FakeKR3.h"
#include "input/MoxaTestSupport.h"
#include "socketcomms/SerialPortCatalogue.h"
#include "support/MonitorClientProcess.h"

namespace OutputStartEndToEndTestFile {

namespace {

using Halvorn::SocketComms::SerialPortCatalogue;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR3;
using testing::ElementsAre;
using testing::HasSubstr;
using TrelmarTesting::MonitorClientProcess;
using TrelmarTools::HeldPort;

constexpr const char* receiverAddress = "127.0.0.148";
constexpr std::uint16_t runningPort = 9961;
constexpr std::uint16_t heldPort = 9962;
constexpr std::uint16_t newPort = 9963;
constexpr std::uint16_t heldTCPPort = 9964;

std::string monitoring(std::uint16_t port) {
    return R"({"Type":"VMS","OutputMethod":"WebSocket","Port":)" + std::to_string(port) + "}";
}

const std::string tidesOnCOM5 =
    R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM5","BaudRate":9600,"DataBits":8,"StopBits":1,)"
    R"("ParityBits":"None","OnChange":true,"TidesOutput":"TideInfo"})";

// COM6 names a device that is not there until a test links it to a pseudo-terminal.
const std::string tidesOnCOM6 =
    R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM6","BaudRate":9600,"DataBits":8,"StopBits":1,)"
    R"("ParityBits":"None","OnChange":true,"TidesOutput":"TideInfo"})";

const std::string tidesOnHeldTCP = R"({"Type":"Tides","OutputMethod":"TCPSocket","Port":)" +
                                   std::to_string(heldTCPPort) + R"(,"OnChange":true,"TidesOutput":"TideInfo"})";

std::string list(const std::vector<std::string>& elements) {
    std::string text = "[";
    for (const std::string& element : elements) text += (text.size() > 1 ? "," : "") + element;
    return text + "]";
}

const std::string updatedOutputs =
    "[" + monitoring(runningPort) + "," + monitoring(heldPort) + "," + monitoring(newPort) + "," + tidesOnCOM5 + "]";

// The texts of the answer's "Errors".
std::vector<std::string> errorsOf(const JSON& answer) {
    std::vector<std::string> texts;
    for (const JSON& error : answer.at("Errors").asArray()) texts.push_back(error.get<std::string>());
    return texts;
}

// Whether a monitoring client on the port is greeted.
bool serves(std::uint16_t port) {
    MonitorClientProcess client(MonitorClientProcess::Transport::WebSocket, port);
    return client.waitForMessagePrefix(R"({"Initial":)").has_value();
}

// The monitoring WebSocket ports that the answer's running configuration lists.
std::set<std::uint16_t> listedWebSocketPorts(const JSON& answer) {
    std::set<std::uint16_t> ports;
    const JSON* outputs = answer.at("Configuration").at("Pelidor").find("Outputs");
    if (outputs == nullptr || !outputs->isType(JSON::Type::Array)) return ports;
    for (const JSON& output : outputs->asArray()) {
        if (output.at("OutputMethod").get<std::string>() == "WebSocket")
            ports.insert(output.at("Port").get<std::uint16_t>());
    }
    return ports;
}

// Of the engine's own monitoring ports, exactly those that the answer lists serve.
void expectServingAsListed(const JSON& answer) {
    const std::set<std::uint16_t> listed = listedWebSocketPorts(answer);
    EXPECT_EQ(listed.count(heldPort), 0U) << answer.toString();
    for (const std::uint16_t port : {runningPort, newPort}) {
        EXPECT_EQ(serves(port), listed.count(port) == 1) << "port " << port << " in " << answer.toString();
    }
}

class OutputStartEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        engine.writeFile("Resources/serialports.map",
                         "COM5=" + com5.path() + "\nCOM6=" + engine.path("com6").string() + "\n");
        engine.start();
        ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
        pelidor.emplace();
        ASSERT_TRUE(EngineTest::greet(engine, *pelidor)) << "no state message on connecting";
    }

    // Saves and starts a configuration with the outputs; the state message that answers the Start.
    std::optional<JSON> start(const std::string& outputs) {
        pelidor->sendText(R"({"Save":{"Configuration":{"Pelidor":{"Name":"Outputs","IP":")" +
                          std::string(receiverAddress) + R"(","Receiver":"KR3","Outputs":)" + outputs +
                          R"(}}},"Start":["Outputs",""]})");
        if (!EngineTest::nextStateMessage(*pelidor)) return std::nullopt;
        return EngineTest::nextStateMessage(*pelidor);
    }

    // Sends an Update of the outputs; its answer.
    std::optional<JSON> updateOutputs(const std::string& outputs) {
        pelidor->sendText(R"({"Update":{"Pelidor":{"Outputs":)" + outputs + "}}}");
        return EngineTest::nextMessageWith(*pelidor, "Configuration");
    }

    // Runs the configuration with the monitoring output on the running port alone.
    void startRunning() {
        const std::optional<JSON> started = start("[" + monitoring(runningPort) + "]");
        ASSERT_TRUE(started) << engine.output();
        ASSERT_EQ(started->at("Mode").get<std::string>(), "Tessaryn") << started->toString() << engine.output();
        ASSERT_TRUE(serves(runningPort));
    }

    // Whether a saved configuration file holds the text.
    bool savedConfigurationsMention(std::string_view text) const {
        for (const auto& entry : std::filesystem::directory_iterator(engine.path("Configurations"))) {
            if (EngineTest::readWholeFile(entry.path()).find(text) != std::string::npos) return true;
        }
        return false;
    }

    FakeKR3 receiver{receiverAddress};
    MoxaTest::PseudoTerminal com5;
    HeldPort held{heldPort};
    HeldPort heldTCP{heldTCPPort};
    EngineTest::EngineProcess engine;
    std::optional<EngineTest::ClientConnection> pelidor;
};

TEST_F(OutputStartEndToEnd, AnUpdateStartsEveryOutputItCanAndNamesTheOneItCannot) {
    startRunning();
    ASSERT_TRUE(SerialPortCatalogue::probe(com5.path()));

    const std::optional<JSON> reply = updateOutputs(updatedOutputs);
    ASSERT_TRUE(reply) << engine.output();
    ASSERT_NE(reply->find("Errors"), nullptr) << reply->toString();
    EXPECT_THAT(errorsOf(*reply),
                ElementsAre("Error configuring outputs", "VMS output on WebSocket port 9962 could not be started"));
    EXPECT_THAT(engine.traceLog("OutputManager"),
                HasSubstr("VMS output on WebSocket port 9962 not started: Net Exception: Address already in use"));

    EXPECT_TRUE(serves(runningPort));
    EXPECT_TRUE(serves(newPort));
    // The engine holds the serial line it opened.
    EXPECT_FALSE(SerialPortCatalogue::probe(com5.path()));
    const auto data = reply->at("Data").get<std::uint16_t>();
    EXPECT_NE(data, heldPort);
    EXPECT_TRUE(serves(data)) << "Data names port " << data;
}

TEST_F(OutputStartEndToEnd, AnOutputThatCouldNotStartStartsWhenALaterUpdateNamesItAgain) {
    startRunning();
    const std::optional<JSON> failed = updateOutputs(updatedOutputs);
    ASSERT_TRUE(failed) << engine.output();
    ASSERT_NE(failed->find("Errors"), nullptr) << failed->toString();

    held.release();
    const std::optional<JSON> reply = updateOutputs(updatedOutputs);
    ASSERT_TRUE(reply) << engine.output();
    EXPECT_EQ(reply->find("Errors"), nullptr) << reply->toString();
    EXPECT_EQ(reply->at("Configuration").at("Pelidor").at("Outputs").toString(),
              JSON::parse(updatedOutputs).toString());
    for (const std::uint16_t port : {runningPort, heldPort, newPort}) {
        EXPECT_TRUE(serves(port)) << port;
    }
}

TEST_F(OutputStartEndToEnd, GoingBackToTheOutputsBeforeAFailedUpdateStartsThemAgain) {
    startRunning();
    const std::optional<JSON> failed = updateOutputs("[" + monitoring(heldPort) + "]");
    ASSERT_TRUE(failed) << engine.output();
    EXPECT_THAT(errorsOf(*failed),
                ElementsAre("Error configuring outputs", "VMS output on WebSocket port 9962 could not be started"));
    expectServingAsListed(*failed);

    const std::optional<JSON> back = updateOutputs("[" + monitoring(runningPort) + "]");
    ASSERT_TRUE(back) << engine.output();
    EXPECT_EQ(back->find("Errors"), nullptr) << back->toString();
    EXPECT_TRUE(serves(runningPort));
    expectServingAsListed(*back);
}

TEST_F(OutputStartEndToEnd, AnOutputThatServesIsListedAndALaterUpdateWithoutItStopsIt) {
    startRunning();
    const std::optional<JSON> failed =
        updateOutputs("[" + monitoring(runningPort) + "," + monitoring(heldPort) + "," + monitoring(newPort) + "]");
    ASSERT_TRUE(failed) << engine.output();
    ASSERT_NE(failed->find("Errors"), nullptr) << failed->toString();
    EXPECT_EQ(failed->at("Configuration").at("Pelidor").at("Outputs").toString(),
              JSON::parse("[" + monitoring(runningPort) + "," + monitoring(newPort) + "]").toString());
    expectServingAsListed(*failed);

    const std::optional<JSON> reply = updateOutputs("[" + monitoring(runningPort) + "]");
    ASSERT_TRUE(reply) << engine.output();
    EXPECT_EQ(reply->find("Errors"), nullptr) << reply->toString();
    EXPECT_FALSE(EngineTest::portAccepts(newPort));
    expectServingAsListed(*reply);
}

TEST_F(OutputStartEndToEnd, AnOutputThatCannotBeSetUpSilencesNoOther) {
    startRunning();
    engine.writeFile("blocker", "a regular file");
    const std::string below = (engine.path("blocker") / "monitoring" / "vms.txt").string();
    const std::optional<JSON> reply =
        updateOutputs("[" + monitoring(runningPort) + R"(,{"Type":"VMS","OutputMethod":"File","FileName":")" + below +
                      R"("},)" + monitoring(newPort) + "]");
    ASSERT_TRUE(reply) << engine.output();
    ASSERT_NE(reply->find("Errors"), nullptr) << reply->toString();
    EXPECT_THAT(errorsOf(*reply),
                ElementsAre("Error configuring outputs", "VMS output on file " + below + " could not be started"));
    EXPECT_TRUE(serves(newPort));
    expectServingAsListed(*reply);
}

// The errors name the outputs in the order of the list: not TCP servers first, then WebSockets, then serial lines.
TEST_F(OutputStartEndToEnd, TheOutputsThatCouldNotStartAreNamedInTheOrderOfTheList) {
    startRunning();
    const std::optional<JSON> reply = updateOutputs(list({tidesOnCOM6, monitoring(heldPort), tidesOnHeldTCP}));
    ASSERT_TRUE(reply) << engine.output();
    ASSERT_NE(reply->find("Errors"), nullptr) << reply->toString();
    EXPECT_THAT(errorsOf(*reply),
                ElementsAre("Error configuring outputs", "Tides output on serial port COM6 could not be started",
                            "VMS output on WebSocket port 9962 could not be started",
                            "Tides output on TCPSocket port 9964 could not be started"));
}

TEST_F(OutputStartEndToEnd, AStartReportsTheFirstOutputOfTheListThatFailed) {
    const std::optional<JSON> started = start(list({monitoring(heldPort), tidesOnHeldTCP}));
    ASSERT_TRUE(started) << engine.output();
    ASSERT_NE(started->find("Errors"), nullptr) << started->toString();
    const std::string errors = started->at("Errors").toString();
    EXPECT_THAT(errors, HasSubstr(std::to_string(heldPort)));
    EXPECT_THAT(errors, testing::Not(HasSubstr(std::to_string(heldTCPPort))));
}

// A Start runs without a serial line that is not there, and keeps it configured: the same outputs, sent again once
// the device is there, open it.
TEST_F(OutputStartEndToEnd, ASerialOutputLeftOutOfAStartOpensWhenTheSameOutputsComeOnceItsDeviceIsThere) {
    const std::string outputs = list({monitoring(runningPort), tidesOnCOM6});
    const std::optional<JSON> started = start(outputs);
    ASSERT_TRUE(started) << engine.output();
    ASSERT_EQ(started->at("Mode").get<std::string>(), "Tessaryn") << started->toString() << engine.output();
    EXPECT_EQ(started->at("Configuration").at("Pelidor").at("Outputs").toString(),
              JSON::parse("[" + monitoring(runningPort) + "]").toString());
    EXPECT_TRUE(savedConfigurationsMention("COM6"));

    MoxaTest::PseudoTerminal com6;
    std::filesystem::create_symlink(com6.path(), engine.path("com6"));
    ASSERT_TRUE(SerialPortCatalogue::probe(com6.path()));
    const std::optional<JSON> reply = updateOutputs(outputs);
    ASSERT_TRUE(reply) << engine.output();
    EXPECT_EQ(reply->find("Errors"), nullptr) << reply->toString();
    EXPECT_EQ(reply->at("Configuration").at("Pelidor").at("Outputs").toString(), JSON::parse(outputs).toString());
    // The engine holds the line it opened.
    EXPECT_FALSE(SerialPortCatalogue::probe(com6.path()));
}

// The start of a configuration fails on a monitoring port it cannot take, as any failed start step does: nothing of
// it runs, and "Data" names no port.
TEST_F(OutputStartEndToEnd, AStartWhoseMonitoringPortIsHeldFailsAndLeavesNothingServing) {
    const std::optional<JSON> started = start("[" + monitoring(runningPort) + "," + monitoring(heldPort) + "]");
    ASSERT_TRUE(started) << engine.output();
    ASSERT_NE(started->find("Errors"), nullptr) << started->toString();
    EXPECT_THAT(started->at("Errors").toString(), HasSubstr("Panic! Exception thrown when starting configuration"));
    EXPECT_THAT(started->at("Errors").toString(), HasSubstr(std::to_string(heldPort)));
    EXPECT_EQ(started->at("Mode").get<std::string>(), "Configuration");
    EXPECT_EQ(started->at("Data").get<int>(), 0);
    EXPECT_FALSE(EngineTest::portAccepts(runningPort));
}

}  // namespace

}  // namespace OutputStartEndToEndTestFile
