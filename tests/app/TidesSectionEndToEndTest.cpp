// A USER "Tides" section whose "GeoidSeperation" is null, end to end: the real engine starts such a configuration
// against the fake KR3 on 127.0.0.240, and an "Update" to such a section applies it and every section after it.
// Each is seen in the monitoring status written to a file output once Vrel epochs flow: the tide section carries the
// section's waterline height and no separation of its own (the USER model has no grid, so 0.00). And a "TidesReset"
// beside an "AlertAck" that is no Boolean is carried out.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/EngineProcess.h"
#include "app/EpochLogs.h"
#include "core/JSON.h"
#include "fake-kr3/FakeKR3.h"

namespace TidesSectionEndToEndTestFile {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR3;

constexpr const char* receiverAddress = "127.0.0.240";
// 2024-01-31 10:00:01 UTC is week 2299, 295219 s GPS.
constexpr std::uint16_t gpsWeek = 2299;
constexpr std::uint32_t firstSecond = 295219;

std::string tidesSection(double referenceHeight, std::string_view separation) {
    return R"({"GeoidModel":"USER","GeoidSeperation":)" + std::string(separation) +
           R"(,"ReferencePoint":"Antenna","ReferenceHeight":)" + JSON(referenceHeight).toString() +
           R"(,"AveragingInterval":600})";
}

std::string statusOutputs(const fs::path& file) {
    return R"([{"Type":"VMS","OutputMethod":"File","FileName":)" + JSON(file.string()).toString() + "}]";
}

// The "Tide" section of the newest status line in the folder's files that has one.
std::optional<JSON> latestTide(const fs::path& folder) {
    if (!fs::exists(folder)) return std::nullopt;
    std::optional<JSON> latest;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::ifstream file(entry.path());
        for (std::string line; std::getline(file, line);) {
            try {
                JSON message = JSON::parse(line);
                if (const JSON* tide = message.find("Tide"); tide != nullptr && tide->contains("WaterlineHeight")) {
                    latest = *tide;
                }
            } catch (const std::exception&) {
            }
        }
    }
    return latest;
}

class TidesSectionEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        engine.start();
        ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
        pelidor.emplace();
        ASSERT_TRUE(EngineTest::greet(engine, *pelidor)) << "no state message on connecting";
    }

    // Saves and starts the configuration; its state message.
    std::optional<JSON> start(const std::string& tides, const fs::path& statusFile) {
        const std::string document = R"({"Configuration":{"Pelidor":{"Name":"Tides","IP":")" +
                                     std::string(receiverAddress) + R"(","Receiver":"KR3","Tides":)" + tides +
                                     R"(,"Outputs":)" + statusOutputs(statusFile) + "}}}";
        pelidor->sendText(R"({"Save":)" + document + R"(,"Start":["Tides",""]})");
        if (!EngineTest::nextStateMessage(*pelidor)) return std::nullopt;
        return EngineTest::nextStateMessage(*pelidor);
    }

    // Releases Vrel epochs one by one until the tide section of the folder's status meets the condition.
    bool tideStatusReaches(const fs::path& folder, const std::function<bool(const JSON&)>& condition) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            const std::uint32_t second = firstSecond + static_cast<std::uint32_t>(epoch++);
            receiver.queueFrames(EngineTest::epochLogs(EngineTest::epochHeader(gpsWeek, second),
                                                       EngineTest::solutionAtSea(8, 5.5F, 0.05F, {1, 2, 3, 4, 5})));
            const auto deadline = std::chrono::steady_clock::now() + 200ms;
            while (std::chrono::steady_clock::now() < deadline) {
                if (const std::optional<JSON> tide = latestTide(folder); tide && condition(*tide)) return true;
                std::this_thread::sleep_for(10ms);
            }
        }
        return false;
    }

    static std::function<bool(const JSON&)> tideWith(double waterline, std::string_view undulation) {
        return [waterline, undulation = std::string(undulation)](const JSON& tide) {
            return tide.at("WaterlineHeight").getOr(-1.0) == waterline &&
                   tide.at("Undulation").toString() == undulation && tide.at("GeoidModel").getOr("") == "USER";
        };
    }

    FakeKR3 receiver{receiverAddress};
    EngineTest::EngineProcess engine;
    std::optional<EngineTest::ClientConnection> pelidor;
    int epoch = 0;
};

TEST_F(TidesSectionEndToEnd, AConfigurationWithANullSeparationStartsWithTidesOnTheModelsSeparation) {
    const fs::path status = engine.path("Status");
    const std::optional<JSON> started = start(tidesSection(2.0, "null"), status / "status.txt");
    ASSERT_TRUE(started) << engine.output();
    ASSERT_EQ(started->at("Mode").get<std::string>(), "Tessaryn") << started->toString() << engine.output();
    EXPECT_EQ(started->at("Configuration").at("Pelidor").at("Tides").at("GeoidSeperation").toString(), "null");
    EXPECT_TRUE(tideStatusReaches(status, tideWith(2.0, "0.00"))) << latestTide(status).value_or(JSON()).toString();
}

// The update of a running configuration to a null separation applies the tides and the outputs after them.
TEST_F(TidesSectionEndToEnd, AnUpdateToANullSeparationAppliesItAndTheSectionsAfterIt) {
    const fs::path before = engine.path("StatusBefore");
    const fs::path after = engine.path("StatusAfter");
    const std::optional<JSON> started = start(tidesSection(2.0, "40.0"), before / "status.txt");
    ASSERT_TRUE(started) << engine.output();
    ASSERT_EQ(started->at("Mode").get<std::string>(), "Tessaryn") << started->toString() << engine.output();
    ASSERT_TRUE(tideStatusReaches(before, tideWith(2.0, "40.00")));

    pelidor->sendText(R"({"Update":{"Pelidor":{"Tides":)" + tidesSection(3.0, "null") + R"(,"Outputs":)" +
                      statusOutputs(after / "status.txt") + "}}}");
    const std::optional<JSON> reply = EngineTest::nextMessageWith(*pelidor, "Configuration");
    ASSERT_TRUE(reply) << engine.output();
    EXPECT_EQ(reply->find("Errors"), nullptr) << reply->toString();
    const JSON& pelidorSection = reply->at("Configuration").at("Pelidor");
    EXPECT_EQ(pelidorSection.at("Tides").at("GeoidSeperation").toString(), "null");
    EXPECT_EQ(pelidorSection.at("Outputs").toString(), JSON::parse(statusOutputs(after / "status.txt")).toString());
    EXPECT_TRUE(tideStatusReaches(after, tideWith(3.0, "0.00"))) << latestTide(after).value_or(JSON()).toString();
}

// An "AlertAck" that is no Boolean counts as false (a true one would stop the configuration and end the frame): the
// frame's "TidesReset" is carried out.
TEST_F(TidesSectionEndToEnd, ATidesResetBesideAnAlertAckThatIsNoBooleanIsCarriedOut) {
    const std::optional<JSON> started = start(tidesSection(2.0, "40.0"), engine.path("Status") / "status.txt");
    ASSERT_TRUE(started) << engine.output();
    ASSERT_EQ(started->at("Mode").get<std::string>(), "Tessaryn") << started->toString() << engine.output();
    pelidor->sendText(R"({"AlertAck":1,"TidesReset":true})");
    const std::optional<JSON> reply = EngineTest::nextMessageWith(*pelidor, "TidesReset");
    ASSERT_TRUE(reply) << engine.output();
    EXPECT_EQ(reply->toString(), R"({"TidesReset":true})");
}

}  // namespace

}  // namespace TidesSectionEndToEndTestFile
