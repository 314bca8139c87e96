// A KR760 configuration end to end: the real engine starts it against the fake KR760 on 127.0.0.213 with
// recording on and stops it, then replays that recording with the configuration named on its command line. Prints
// the time from "Start" to its state reply.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/EngineProcess.h"
#include "core/JSON.h"
#include "core/TemporaryDirectory.h"
#include "fake-kr760/FakeKR760.h"
#include "input/NovAtelInputTestSupport.h"

namespace KR760EndToEndTestFile {

namespace {

using namespace std::chrono_literals;
using EngineTest::EngineProcess;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
namespace fs = std::filesystem;

constexpr std::string_view receiverAddress = "127.0.0.213";
constexpr std::string_view configurationName = "E2E KR760";
constexpr std::chrono::seconds patience{60};

// Established TCP connections of the host with either end on the receiver's address (/proc/net/tcp writes
// 127.0.0.213 as D500007F).
std::size_t linksToTheReceiver() {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    std::size_t links = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "01" && (local.starts_with("D500007F:") || remote.starts_with("D500007F:"))) ++links;
    }
    return links;
}

// The recording's files in the order they were written (their names start with the time they were opened).
std::vector<fs::path> recordedFiles(const fs::path& directory) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(KR760EndToEnd, PelidorStartsAKR760ConfigurationThatRecordsStopsAndReplays) {
    EngineProcess engine;
    TemporaryDirectory folders;
    const fs::path alf = folders.path() / "ALF";
    fs::create_directories(alf);
    const JSON pelidorSection = JSON::parse(R"({"Name":")" + std::string(configurationName) + R"(","IP":")" +
                                            std::string(receiverAddress) + R"(","Receiver":"KR760","Logging":)" +
                                            R"({"Directory":)" + JSON(alf.string()).toString() + R"(,"Age":3}})");
    const JSON document(JSON::Object{{"Configuration", JSON(JSON::Object{{"Pelidor", pelidorSection}})}});

    {
        FakeKR760 receiver{std::string(receiverAddress)};
        engine.start();
        ASSERT_TRUE(engine.waitForPort()) << engine.errors();
        EngineTest::ClientConnection pelidor;
        ASSERT_TRUE(EngineTest::greet(engine, pelidor)) << "no state message on connecting";

        const auto startSent = std::chrono::steady_clock::now();
        pelidor.sendText(
            JSON(JSON::Object{{"Save", document},
                              {"Start", JSON(JSON::Array{JSON(std::string(configurationName)), JSON("")})}})
                .toString());
        ASSERT_TRUE(EngineTest::nextStateMessage(pelidor, patience)) << "no state message after Save";
        const auto started = EngineTest::nextStateMessage(pelidor, patience);
        const auto startReplied = std::chrono::steady_clock::now();
        ASSERT_TRUE(started) << "no state message after Start\n" << engine.output();
        ASSERT_EQ(started->at("Mode").toString(), JSON("Tessaryn").toString()) << started->toString();
        EXPECT_EQ(
            started->at("State").toString(),
            JSON::parse(R"({"AutoStart":true,"Name":")" + std::string(configurationName) +
                        R"(","LBand":4242,"ReceiverIP":")" + std::string(receiverAddress) + R"(","AdminPinSet":false})")
                .toString());
        const JSON* wifi = started->find("Configuration/Receiver/IP/WiFi");
        ASSERT_NE(wifi, nullptr) << started->toString();
        EXPECT_EQ(wifi->toString(), R"({"State":"On","AccessPoint":"KR760-AP","Password":"********"})");
        std::cout << "Start to its state reply: "
                  << std::chrono::duration<double, std::milli>(startReplied - startSent).count() << " ms\n";
        EXPECT_GT(linksToTheReceiver(), 0U);

        // Beam tracking logs on the main engine's data port, which the recording keeps: a few seconds of them, so
        // that its replay lasts long enough for a client to look at it.
        std::vector<Halvorn::TestPeers::Bytes> frames;
        for (int second = 0; second < 4; ++second) {
            frames.push_back(InputTest::logAt(
                Halvorn::TestPeers::LBandTrackStatBody{{{.beamName = "IOR", .status = 1, .cn0 = 30.0F}}}, 2300,
                100.0 + second));
        }
        receiver.queueFrames(FakeKR760::gnssDataPort, frames, 1s);
        ASSERT_TRUE(receiver.waitUntilFramesSent(FakeKR760::gnssDataPort, frames.size(), patience));

        pelidor.sendText(R"({"Stop":true})");
        const auto stopped = EngineTest::nextStateMessage(pelidor, patience);
        const auto stopReplied = std::chrono::steady_clock::now();
        ASSERT_TRUE(stopped);
        EXPECT_EQ(stopped->at("Mode").toString(), JSON("Configuration").toString());
        while (linksToTheReceiver() > 0 && std::chrono::steady_clock::now() < stopReplied + 1s) {
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(linksToTheReceiver(), 0U) << "links to the receiver outlived the stop by a second";
        engine.signal(SIGTERM);
        ASSERT_EQ(engine.wait(), std::optional<int>(0)) << engine.errors();
    }

    const std::vector<fs::path> recorded = recordedFiles(alf);
    ASSERT_FALSE(recorded.empty()) << "nothing was recorded";

    // The replay of that run, with an external MF link: no receiver to ask, so a client connecting meanwhile reads
    // the receiver's default section with the MF radio on; the engine ends by itself with the recording.
    engine.start(
        {"--config", std::string(configurationName), "--replay", recorded.front().string(), "--external", "M"});
    ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    EngineTest::ClientConnection pelidor;
    const auto replayed = EngineTest::nextMessageWith(pelidor, "Configuration/Receiver", patience);
    ASSERT_TRUE(replayed) << "no receiver section during the replay\n" << engine.output() << engine.errors();
    EXPECT_EQ(replayed->at("Mode").toString(), JSON("Tessaryn").toString());
    const JSON& corrections = replayed->find("Configuration/Receiver")->at("Corrections");
    EXPECT_EQ(corrections.at("LBand").toString(),
              R"([{"Card":"Primary","Mode":"AUTOMATIC"},{"Card":"Secondary","Mode":"AUTOMATIC"}])");
    EXPECT_EQ(corrections.at("MF").at("Active").toString(), "true");
    EXPECT_EQ(corrections.at("UHF").at("Active").toString(), "false");
    // The default, not what the receiver of the recorded run reported.
    EXPECT_NE(replayed->find("Configuration/Receiver/IP/WiFi")->toString(),
              R"({"State":"On","AccessPoint":"KR760-AP","Password":"********"})");
    EXPECT_EQ(engine.wait(), std::optional<int>(0)) << engine.output() << engine.errors();
    EXPECT_EQ(recordedFiles(alf), recorded) << "the replay recorded";
}

}  // namespace

}  // namespace KR760EndToEndTestFile
