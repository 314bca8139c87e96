#pragma once

// What the NovAtel data input tests share: logs built by tools/novatel-logs at a chosen GPS time, fed to a
// connector's message manager as a receiver's data port would deliver them, and the "ReceiverErrors" trace of a
// temporary trace folder.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "core/TemporaryDirectory.h"
#include "core/TraceLogger.h"
#include "input/TessarynCombinedNovAtel.h"
#include "novatel-logs/NovAtelDataLogBodies.h"

namespace InputTest {

using Halvorn::TestPeers::Bytes;

inline constexpr double degree = 0.017453292519943295;

// A log of the body at GPS week and seconds of week (whole milliseconds), with the header sequence given.
template <typename Body>
Bytes logAt(const Body& body, std::uint16_t week, double seconds, std::uint16_t sequence = 0) {
    Halvorn::TestPeers::LogHeader header;
    header.week = week;
    header.milliseconds = static_cast<std::uint32_t>(std::llround(seconds * 1000.0));
    header.sequence = sequence;
    return Halvorn::TestPeers::logFrame(body, header);
}

inline void feed(Trelmar::Input::TessarynCombinedNovAtel& input, std::span<const std::byte> bytes) {
    input.getMessageManager()->onData(bytes);
}

inline Bytes concatenate(const std::vector<Bytes>& frames) {
    Bytes all;
    for (const auto& frame : frames) all.insert(all.end(), frame.begin(), frame.end());
    return all;
}

// One epoch of the data port: GPS 3 tracked and used by a single-point solution, both stamped with the time.
inline Bytes epochAt(std::uint16_t week, double seconds) {
    const Halvorn::TestPeers::SatelliteSignalsBody signals{
        .satellites = {
            {.system = 0, .satelliteId = 3, .status = 3, .elevationDegrees = 40.0F, .signals = {{33, 45.0F}}}}};
    Halvorn::TestPeers::PositionSolutionBody solution{.solutionType = 1, .flags = 0x1};
    solution.systems = {Halvorn::TestPeers::usedPRNs(0, {3})};
    return concatenate({logAt(signals, week, seconds), logAt(solution, week, seconds, 0)});
}

inline Bytes readCapture(const std::string& name) {
    std::ifstream in(std::string(TRELMAR_TEST_DATA_DIR) + "/novatel/" + name, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* first = reinterpret_cast<const std::byte*>(content.data());
    return Bytes(first, first + content.size());
}

// The trace log in a temporary folder for the life of the object.
class TemporaryTrace {
public:
    TemporaryTrace() {
        Halvorn::Logging::TraceLogger::instance().setDirectories(directory.path() / "",
                                                                 directory.path() / "Archive" / "");
    }
    std::vector<std::string> lines(const std::string& channel = "ReceiverErrors") const {
        std::ifstream file(Halvorn::Logging::TraceLogger::instance().logFilePath(channel));
        std::vector<std::string> result;
        for (std::string line; std::getline(file, line);) result.push_back(line);
        return result;
    }

private:
    TemporaryDirectory directory;
};

}  // namespace InputTest
