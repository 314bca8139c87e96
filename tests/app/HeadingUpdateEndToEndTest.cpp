// A heading source changed on a running configuration, end to end: the real engine runs a KR3 configuration
// against the fake KR3 on 127.0.0.130, Pelidor's "Update" names an NMEA heading device on 127.0.0.129:5000, and the
// device's heading reaches the monitoring status (written to a file output) once epochs flow; a null heading closes
// the device's link.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/EngineProcess.h"
#include "core/JSON.h"
#include "fake-kr3/FakeKR3.h"
#include "fake-kr3/SingleClientPort.h"
#include "input/NovAtelInputTestSupport.h"

namespace HeadingUpdateEndToEndTestFile {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR3;
using Halvorn::TestPeers::KR3Scenario;
using Halvorn::TestPeers::SingleClientPort;

constexpr const char* receiverAddress = "127.0.0.130";
constexpr const char* headingAddress = "127.0.0.129";
constexpr std::uint16_t headingPort = 5000;
constexpr const char* headingSentence = "$HEHDT,123.4,T*2B\r\n";

// Whether one of the status files in the folder holds the text.
bool statusHolds(const fs::path& folder, const std::string& text) {
    if (!fs::exists(folder)) return false;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::ifstream file(entry.path());
        for (std::string line; std::getline(file, line);) {
            if (line.find(text) != std::string::npos) return true;
        }
    }
    return false;
}

bool within(std::chrono::milliseconds limit, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(HeadingUpdateEndToEnd, AnExternalHeadingNamedByAnUpdateReachesTheStatusAndNullClosesItsLink) {
    FakeKR3 receiver{receiverAddress, KR3Scenario{}};
    SingleClientPort heading{"heading", headingPort, {}};
    heading.listen(headingAddress);
    EngineTest::EngineProcess engine;
    const fs::path status = engine.path("Status");

    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    EngineTest::ClientConnection pelidor;
    ASSERT_TRUE(EngineTest::greet(engine, pelidor)) << "no state message on connecting";

    const std::string document = R"({"Configuration":{"Pelidor":{"Name":"Heading","IP":")" +
                                 std::string(receiverAddress) +
                                 R"(","Receiver":"KR3","Outputs":[{"Type":"VMS","OutputMethod":"File","FileName":)" +
                                 JSON((status / "status.txt").string()).toString() + "}]}}}";
    pelidor.sendText(R"({"Save":)" + document + R"(,"Start":["Heading",""]})");
    ASSERT_TRUE(EngineTest::nextStateMessage(pelidor)) << "no state message after Save";
    const auto started = EngineTest::nextStateMessage(pelidor);
    ASSERT_TRUE(started) << "no state message after Start";
    ASSERT_EQ(started->at("Mode").get<std::string>(), "Tessaryn") << started->toString() << engine.output();

    pelidor.sendText(R"({"Update":{"Pelidor":{"Heading":{"Source":"External","IP":")" + std::string(headingAddress) +
                     R"(","Port":5000}}}})");
    const auto updated = EngineTest::nextMessageWith(pelidor, "Parameters");
    ASSERT_TRUE(updated) << engine.output();
    EXPECT_EQ(updated->at("Configuration").at("Pelidor").at("Heading").at("IP").get<std::string>(), headingAddress);
    ASSERT_TRUE(within(2s, [&] { return heading.hasClient(); })) << "the engine did not connect to the device";

    // Each epoch released on the data port gives one status; the device's latest heading goes with it.
    bool reached = false;
    for (int epoch = 0; epoch < 100 && !reached; ++epoch) {
        heading.send(headingSentence);
        receiver.queueFrames({InputTest::epochAt(2350, 302400.0 + epoch)});
        reached = within(200ms, [&] { return statusHolds(status, R"("ExternalHDG":123.4)"); });
    }
    EXPECT_TRUE(reached) << "no status with the external heading";

    pelidor.sendText(R"({"Update":{"Pelidor":{"Heading":null}}})");
    const auto cleared = EngineTest::nextMessageWith(pelidor, "Parameters");
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->at("Configuration").at("Pelidor").at("Heading").isType(JSON::Type::Null));
    EXPECT_TRUE(within(EngineTest::failsafe, [&] { return !heading.hasClient(); })) << "the device's link stayed open";
}

}  // namespace

}  // namespace HeadingUpdateEndToEndTestFile
