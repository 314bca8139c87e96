// Tides from a recording end to end: the test records twenty minutes of one-second KR3 epochs (a satellite
// signals log and a Vrel position solution each) with the ALF recorder, and the real engine replays them at full
// speed with a configuration whose "Tides" File output writes TideInfo sentences on change. After the quarter-hour
// hold-off the dated file gets one sentence a minute, and the engine ends by itself at the end of the recording.
// The receiver address is only text: a replay opens no link to it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/EngineProcess.h"
#include "app/EpochLogs.h"
#include "core/JSON.h"
#include "core/TemporaryDirectory.h"
#include "logging/ALFLogger.h"

namespace TidesReplayEndToEndTestFile {

namespace {

namespace fs = std::filesystem;
using EngineTest::EngineProcess;
using Halvorn::String::JSON;
using Halvorn::TestPeers::Bytes;

constexpr std::string_view configurationName = "Tides Replay";
constexpr std::string_view receiverAddress = "127.0.0.120";
constexpr int epochCount = 1200;
// 2024-01-31 10:00:01 UTC is week 2299, 295219 s GPS (18 leap seconds).
constexpr std::uint16_t gpsWeek = 2299;
constexpr std::uint32_t firstSecond = 295219;

std::string document(const fs::path& tidesFile) {
    return R"({"Configuration":{"Pelidor":{"Name":")" + std::string(configurationName) + R"(","IP":")" +
           std::string(receiverAddress) +
           R"(","Receiver":"KR3","Tides":{"GeoidModel":"USER","GeoidSeperation":40.0,"ReferencePoint":"Antenna",)"
           R"("ReferenceHeight":2.0,"AveragingInterval":60},"Outputs":[{"Type":"Tides","OutputMethod":"File",)"
           R"("FileName":)" +
           JSON(tidesFile.string()).toString() + R"(,"OnChange":true,"TidesOutput":"TideInfo"}]}}})";
}

// Records every epoch into one ALF file of the directory and returns it.
fs::path recordEpochs(const fs::path& directory) {
    {
        Halvorn::Logging::ALFLogger recorder;
        const Halvorn::Logging::ALFStream& stream = recorder.createGPSReceiverStream();
        recorder.startRecording(directory / "", Halvorn::Logging::ALFLogger::defaultMaximumFileSize, 0);
        for (int epoch = 0; epoch < epochCount; ++epoch) {
            // A Vrel solution (raw type 8), 45.5 m ellipsoidal, height sigma 5 cm.
            const auto logs =
                EngineTest::epochLogs(EngineTest::epochHeader(gpsWeek, firstSecond + static_cast<std::uint32_t>(epoch)),
                                      EngineTest::solutionAtSea(8, 5.5F, 0.05F, {1, 2, 3, 4, 5, 6, 7, 8, 9}));
            for (const Bytes& frame : logs) recorder.onStreamData(stream, frame);
        }
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(directory)) files.push_back(entry.path());
    EXPECT_EQ(files.size(), 1U) << "the recording rolled over";
    return files.empty() ? fs::path() : files.front();
}

std::vector<std::string> crlfLines(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start) + " (no CR LF)");
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The sentence of the minute ending at 10:mm:00: counter mm, 60 samples, the same values every minute.
std::string sentenceAt(int minute) {
    char stamp[8];
    std::snprintf(stamp, sizeof stamp, "%02d", minute);
    std::string line = "$VrelTide,20240131,10:" + std::string(stamp) + ":00," + std::to_string(minute) +
                       ",60,60,5130.0000,N,00115.0000,W,5.50,0.05,0.00,5.50,5.50,,,3.50,2.00,40.00,,,USER";
    unsigned checksum = 0;
    for (std::size_t i = 1; i < line.size(); ++i) checksum ^= static_cast<unsigned char>(line[i]);
    char tail[4];
    std::snprintf(tail, sizeof tail, "*%02X", checksum);
    return line + tail;
}

TEST(TidesReplayEndToEnd, ABlastReplayWritesOneTideSentenceAMinuteAfterTheHoldOffAndEnds) {
    EngineProcess engine;
    TemporaryDirectory recordings;
    TemporaryDirectory output;
    const fs::path recording = recordEpochs(recordings.path());
    ASSERT_FALSE(recording.empty());
    engine.writeFile("Resources/LeapSeconds.lsf", "2099-01-01 00:00:00\n57754,18\n");
    engine.writeFile("Configurations/" + std::string(configurationName) + ".kjc",
                     document(output.path() / "tides.txt"));

    engine.start({"--config", std::string(configurationName), "--replay", recording.string(), "--blast"});
    ASSERT_EQ(engine.wait(), std::optional<int>(0)) << engine.output() << engine.errors();

    const fs::path dated = output.path() / "tides_20240131.txt";
    ASSERT_TRUE(fs::exists(dated)) << "no dated tides file; the engine said:\n" << engine.output();
    EXPECT_EQ(sentenceAt(16),
              "$VrelTide,20240131,10:16:00,16,60,60,5130.0000,N,00115.0000,W,5.50,0.05,0.00,5.50,"
              "5.50,,,3.50,2.00,40.00,,,USER*18");
    EXPECT_THAT(crlfLines(EngineTest::readWholeFile(dated)),
                testing::ElementsAre(sentenceAt(16), sentenceAt(17), sentenceAt(18), sentenceAt(19), sentenceAt(20)));
}

}  // namespace

}  // namespace TidesReplayEndToEndTestFile
