// The bridge alert line end to end: the real engine starts a KR3 configuration against the fake KR3 on 127.0.0.163
// whose outputs name a bridge alert serial line on COM7 (the simulated bridge alert system's pseudo-terminal) and
// the bridge alert log; the first alert list reaches the bridge and the log, and a stop lets go of the line.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/EngineProcess.h"
#include "core/JSON.h"
#include "fake-bridge-alert/FakeBridgeAlertSystem.h"
#include "fake-kr3/FakeKR3.h"

namespace BridgeAlertEndToEndTestFile {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using EngineTest::nextStateMessage;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeBridgeAlertSystem;
using Halvorn::TestPeers::FakeKR3;
using Halvorn::TestPeers::KR3Scenario;

constexpr const char* receiverAddress = "127.0.0.163";
constexpr std::string_view emptyALC = "$GNALC,01,01,,0*77";

std::string document() {
    return R"({"Configuration":{"Pelidor":{"Name":"Bridge","IP":")" + std::string(receiverAddress) +
           R"(","Receiver":"KR3","Outputs":[)"
           R"({"Type":"BridgeAlert","OutputMethod":"Serial","Port":"COM7","BaudRate":4800,"DataBits":8,)"
           R"("StopBits":1,"ParityBits":"None"},{"Type":"BridgeAlert","OutputMethod":"File"}]}}})";
}

// The BAM log's name for the UTC day of the wall clock now.
std::string todaysLogName() {
    const auto day =
        std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    char name[32];
    std::snprintf(name, sizeof name, "BAM_%04d_%02u_%02u.txt", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return name;
}

// Whether some other process holds the serial line's device (the engine locks it while the port is open).
bool deviceHeld(const fs::path& device) {
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return true;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return held;
}

TEST(BridgeAlertEndToEnd, AStartedConfigurationSendsTheAlertListToTheBridgeAndLogsItAndAStopClosesTheLine) {
    FakeBridgeAlertSystem bridge;
    FakeKR3 receiver{receiverAddress, KR3Scenario{}};
    EngineTest::EngineProcess engine;
    engine.writeFile("Resources/serialports.map", "COM7=" + bridge.devicePath().string() + "\n");

    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    EngineTest::ClientConnection pelidor;
    ASSERT_TRUE(EngineTest::greet(engine, pelidor)) << "no state message on connecting";

    const std::string dayBefore = todaysLogName();
    pelidor.sendText(R"({"Save":)" + document() + R"(,"Start":["Bridge",""]})");
    const auto saved = nextStateMessage(pelidor);
    ASSERT_TRUE(saved) << "no state message after Save";
    const auto started = nextStateMessage(pelidor);
    ASSERT_TRUE(started) << "no state message after Start";
    ASSERT_EQ(started->at("Mode").get<std::string>(), "Tessaryn") << started->toString() << engine.output();

    // The manager sends the (empty) alert list as soon as it is made, which is before the start is answered.
    ASSERT_TRUE(bridge.waitForAccepted(1, 1000ms)) << engine.output();
    EXPECT_EQ(bridge.accepted().front().text, emptyALC);
    EXPECT_TRUE(bridge.rejected().empty());
    EXPECT_TRUE(deviceHeld(bridge.devicePath()));

    const std::string dayAfter = todaysLogName();
    const fs::path data = engine.path("Log/Data");
    const fs::path log = fs::exists(data / dayBefore) ? data / dayBefore : data / dayAfter;
    ASSERT_TRUE(fs::exists(log)) << "no " << dayAfter << " in " << data;
    std::vector<std::string> lines;
    {
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.front(), testing::MatchesRegex(R"(20[0-9]{6}_[0-9]{2}:[0-9]{2}:[0-9]{2} \[OUT\] ALC: )"
                                                     R"(\$GNALC,01,01,,0\*77)"));

    pelidor.sendText(R"({"Stop":true})");
    const auto stopped = nextStateMessage(pelidor);
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->at("Mode").get<std::string>(), "Configuration") << stopped->toString();
    EXPECT_TRUE(engine.waitFor([&] { return !deviceHeld(bridge.devicePath()); }, 10s))
        << "the engine still holds the bridge alert line after the stop";
}

}  // namespace

}  // namespace BridgeAlertEndToEndTestFile
