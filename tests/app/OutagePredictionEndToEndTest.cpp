// The outage prediction on a first start, end to end: the real engine without a leap-second file runs a KR3
// configuration against the fake KR3 on 127.0.0.248; its data port brings GPS almanacs without their UTC page (so
// the leap-second table stays empty) and then epochs, and a monitoring client keeps getting one status message per
// epoch while the prediction cannot be made.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/EngineProcess.h"
#include "app/EpochLogs.h"
#include "fake-kr3/FakeKR3.h"
#include "support/MonitorClientProcess.h"

namespace OutagePredictionEndToEndTestFile {

namespace {

using Halvorn::TestPeers::Bytes;
using Halvorn::TestPeers::FakeKR3;
using Halvorn::TestPeers::KR3Scenario;
using TrelmarTesting::MonitorClientProcess;

constexpr const char* receiverAddress = "127.0.0.248";
constexpr std::uint16_t monitoringPort = 9950;
constexpr std::uint16_t gpsWeek = 2350;
constexpr std::uint32_t firstSecond = 302400;
// Week 2350, 302400 s is 2025-01-22 11:59:42 UTC.
constexpr std::int64_t firstTimestamp = 1737547182000;

// The epoch `second` seconds after the first: nine GPS satellites and a solution at 51.5 N with a 10 degree mask,
// under which the almanacs below leave the geometry poor now and then over the day (so the prediction has outages
// to date).
std::vector<Bytes> epochFrames(std::uint32_t second) {
    auto solution = EngineTest::solutionAtSea(1, 5.0F, 0.5F, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    solution.elevationMaskDegrees = 10.0F;
    return EngineTest::epochLogs(EngineTest::epochHeader(gpsWeek, firstSecond + second), solution);
}

// 24 healthy GPS almanacs in six planes of four, in broadcast units, and the week page: no UTC page (page 18).
Bytes almanacLog() {
    auto semicircles = [](double degrees, int scale) {
        const double wrapped = degrees > 180.0 ? degrees - 360.0 : degrees;
        return static_cast<std::int32_t>(std::lround(std::ldexp(wrapped / 180.0, scale)));
    };
    Halvorn::TestPeers::RawAlmanacBody body;
    for (std::uint16_t plane = 0; plane < 6; ++plane) {
        for (std::uint16_t k = 0; k < 4; ++k) {
            body.subframes.push_back(
                Halvorn::TestPeers::gpsAlmanacPage({.prn = static_cast<std::uint16_t>(plane * 4 + k + 1),
                                                    .eccentricity = 10486,  // 0.005
                                                    .toa = 73,              // 299008 s
                                                    .deltaInclination = semicircles(1.0, 19),
                                                    .sqrtA = 10554573,  // 5153.6
                                                    .longitudeOfAscendingNode = semicircles(60.0 * plane, 23),
                                                    .meanAnomaly = semicircles(90.0 * k + 15.0 * plane, 23)}));
        }
    }
    body.subframes.push_back(Halvorn::TestPeers::gpsWeekPage(static_cast<std::uint8_t>(gpsWeek % 256)));
    return Halvorn::TestPeers::logFrame(body, EngineTest::epochHeader(gpsWeek, firstSecond));
}

std::optional<std::int64_t> statusTimestamp(const MonitorClientProcess::Report& report) {
    if (report.kind != "message" || !report.text.starts_with("{\"GNSS\"")) return std::nullopt;
    const auto key = report.text.rfind("\"Timestamp\":");
    if (key == std::string::npos) return std::nullopt;
    return std::stoll(report.text.substr(key + 12));
}

TEST(OutagePredictionEndToEnd, WithoutLeapSecondsStatusMessagesKeepComingAndTheFailureIsTracedOnce) {
    FakeKR3 receiver{receiverAddress, KR3Scenario{}};
    EngineTest::EngineProcess engine;
    ASSERT_FALSE(std::filesystem::exists(engine.path("Resources/LeapSeconds.lsf")));

    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    EngineTest::ClientConnection pelidor;
    ASSERT_TRUE(EngineTest::greet(engine, pelidor)) << "no state message on connecting";
    const std::string document = R"({"Configuration":{"Pelidor":{"Name":"Prediction","IP":")" +
                                 std::string(receiverAddress) +
                                 R"(","Receiver":"KR3","Outputs":[{"Type":"VMS","OutputMethod":"WebSocket","Port":)" +
                                 std::to_string(monitoringPort) + "}]}}}";
    pelidor.sendText(R"({"Save":)" + document + R"(,"Start":["Prediction",""]})");
    ASSERT_TRUE(EngineTest::nextStateMessage(pelidor)) << "no state message after Save";
    const auto started = EngineTest::nextStateMessage(pelidor);
    ASSERT_TRUE(started) << "no state message after Start";
    ASSERT_EQ(started->at("Mode").get<std::string>(), "Tessaryn") << started->toString() << engine.output();

    MonitorClientProcess monitor(MonitorClientProcess::Transport::WebSocket, monitoringPort);
    ASSERT_TRUE(monitor.waitForMessagePrefix("{\"Initial\"")) << engine.output();

    // The almanacs come after the first epoch; every epoch after them still gets its status message.
    std::size_t frames = 0;
    for (std::uint32_t second = 0; second < 6; ++second) {
        SCOPED_TRACE("epoch " + std::to_string(second));
        std::vector<Bytes> queued = epochFrames(second);
        if (second == 1) queued.insert(queued.begin(), almanacLog());
        frames += queued.size();
        receiver.queueFrames(queued);
        ASSERT_TRUE(receiver.waitUntilFramesSent(frames, std::chrono::seconds(20)));
        const std::int64_t expected = firstTimestamp + 1000LL * second;
        ASSERT_TRUE(monitor.waitFor([&](const auto& report) { return statusTimestamp(report) == expected; }))
            << engine.traceLog("OutputManager");
    }
    const std::string trace = engine.traceLog("OutputManager");
    EXPECT_THAT(trace, testing::HasSubstr("DOP outage prediction failed: Leap second manager is empty."));
    EXPECT_EQ(trace.find("DOP outage prediction failed"), trace.rfind("DOP outage prediction failed")) << trace;
}

}  // namespace

}  // namespace OutagePredictionEndToEndTestFile
