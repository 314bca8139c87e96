#pragma once

// What the bridge alert tests share: the simulated bridge alert system on COM7 of a temporary port map, the
// trace log in a temporary folder, the fixed times of the tests and the lines of a BAM log.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/Clock.h"
#include "core/DateTime.h"
#include "core/TemporaryDirectory.h"
#include "fake-bridge-alert/FakeBridgeAlertSystem.h"
#include "input/MoxaTestSupport.h"
#include "socketcomms/SerialConfiguration.h"

namespace BridgeAlertTest {

using MoxaTest::eventually;
using MoxaTest::patience;
using MoxaTest::TraceFolder;

inline constexpr std::string_view bridgePort = "COM7";
inline constexpr std::string_view traceChannel = "BridgeAlertManager";
inline constexpr std::string_view emptyALC = "$GNALC,01,01,,0*77";

inline Halvorn::SocketComms::SerialConfiguration serialLine(std::string_view portName = bridgePort) {
    Halvorn::SocketComms::SerialConfiguration line;
    line.portName = std::string(portName);
    line.baudRate = 4800;
    line.dataBits = 8;
    line.stopBits = 1;
    return line;
}

// 2024-06-15 10:30:15.250 UTC, or the same time of another day.
inline Halvorn::Core::DateTime testTime(int day = 15) {
    Halvorn::Core::DateTime time(2024, 6, day, 10, 30, 15);
    time.millisecond = 250;
    return time;
}

// The wall clock standing at 2024-06-15 10:30:15 UTC while this object lives.
class TestClock {
public:
    TestClock()
        : clock([] {
              using namespace std::chrono;
              return Halvorn::Core::Clock::WallTime(sys_days(year(2024) / June / 15) + hours(10) + minutes(30) +
                                                    seconds(15));
          }) {}

private:
    Halvorn::Core::ScopedClock clock;
};

// The simulated bridge alert system, reachable as COM7 while this object lives.
class BridgeLine {
public:
    BridgeLine() { ports.write({{std::string(bridgePort), bridge.devicePath().string()}}); }

    Halvorn::TestPeers::FakeBridgeAlertSystem bridge;

    std::vector<std::string> accepted() const {
        std::vector<std::string> texts;
        for (const auto& sentence : bridge.accepted()) texts.push_back(sentence.text);
        return texts;
    }

private:
    MoxaTest::PortMap ports;
};

// The lines of a BAM log file; none when it does not exist.
inline std::vector<std::string> fileLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream stream(file);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The lines of the log that hold the marker ("[IN]", "[OUT]").
inline std::vector<std::string> linesWith(const std::vector<std::string>& lines, std::string_view marker) {
    std::vector<std::string> found;
    for (const auto& line : lines) {
        if (line.find(marker) != std::string::npos) found.push_back(line);
    }
    return found;
}

}  // namespace BridgeAlertTest
