// The receiver's own settings changed on a running configuration, end to end: the real engine runs a configuration
// against the fake KR3 (127.0.0.135) or the fake KR760 (127.0.0.136), Pelidor's "Update" changes the elevation
// mask, the driver sends it to the receiver, and the reply carries what the receiver reports back. Two more fake
// KR760s take a port change (127.0.0.134: COM2 at 9600 baud) and a Wi-Fi change (127.0.0.215). A replayed
// configuration (127.0.0.137, address text only) has no receiver to change.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/EngineProcess.h"
#include "app/EpochLogs.h"
#include "core/JSON.h"
#include "core/TemporaryDirectory.h"
#include "fake-kr3/FakeKR3.h"
#include "fake-kr760/FakeKR760.h"
#include "logging/ALFLogger.h"

namespace {

using namespace std::chrono_literals;
using Halvorn::String::JSON;
using Halvorn::TestPeers::CommandRule;
using Halvorn::TestPeers::FakeKR3;
using Halvorn::TestPeers::FakeKR760;
using Halvorn::TestPeers::KR3Scenario;

constexpr std::chrono::seconds patience{60};

// The slot's file is replaced as a whole on every save, so a save shows as a new inode.
ino_t inodeOf(const std::filesystem::path& file) {
    struct stat status {};
    return ::stat(file.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Saves and starts a configuration of the model at the address; returns the running document.
std::optional<JSON> startRunning(EngineTest::EngineProcess& engine, EngineTest::ClientConnection& pelidor,
                                 std::string_view address, std::string_view model) {
    const std::string document = R"({"Configuration":{"Pelidor":{"Name":"Mask","IP":")" + std::string(address) +
                                 R"(","Receiver":")" + std::string(model) + R"("}}})";
    pelidor.sendText(R"({"Save":)" + document + R"(,"Start":["Mask",""]})");
    if (!EngineTest::nextStateMessage(pelidor, patience)) return std::nullopt;
    const auto started = EngineTest::nextStateMessage(pelidor, patience);
    if (!started || started->at("Mode").get<std::string>() != "Tessaryn") {
        ADD_FAILURE() << (started ? started->toString() : "no state message after Start") << engine.output();
        return std::nullopt;
    }
    pelidor.sendText(R"({"Get":"Mask"})");
    const auto got = EngineTest::nextMessageWith(pelidor, "Get");
    if (!got) return std::nullopt;
    return got->at("Get");
}

// The "Update" whose "Receiver" holds the running "GNSS" section with another elevation mask; its reply.
std::optional<JSON> updateMask(EngineTest::ClientConnection& pelidor, const JSON& running, int mask) {
    JSON gnss = running.at("Configuration").at("Receiver").at("GNSS");
    gnss["ElevationMask"] = mask;
    const JSON receiver(JSON::Object{{"GNSS", gnss}});
    pelidor.sendText(JSON(JSON::Object{{"Update", JSON(JSON::Object{{"Receiver", receiver}})}}).toString());
    std::optional<JSON> reply = EngineTest::nextMessageWith(pelidor, "Configuration/Receiver", patience);
    // The slot is saved after the reply; the next command is served once that is done.
    pelidor.sendText(R"({"Get":"Mask"})");
    if (!EngineTest::nextMessageWith(pelidor, "Get")) return std::nullopt;
    return reply;
}

TEST(ReceiverUpdateEndToEnd, AKR3TakesANewElevationMaskAndReportsARefusal) {
    KR3Scenario scenario;
    scenario.rules = {CommandRule::refuse("ELEVATIONCUTOFF ALL 15", "Invalid value")};
    FakeKR3 receiver{"127.0.0.135", scenario};
    EngineTest::EngineProcess engine;
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.errors();
    EngineTest::ClientConnection pelidor;
    ASSERT_TRUE(EngineTest::nextStateMessage(pelidor)) << "no state message on connecting";
    const std::optional<JSON> running = startRunning(engine, pelidor, "127.0.0.135", "KR3");
    ASSERT_TRUE(running);
    const std::filesystem::path slot = engine.path("Configurations/0.kjc");
    const ino_t started = inodeOf(slot);

    const std::optional<JSON> applied = updateMask(pelidor, *running, 10);
    ASSERT_TRUE(applied) << engine.output();
    const auto lines = receiver.commandLog();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const auto& command) { return command.line == "ELEVATIONCUTOFF ALL 10"; }));
    EXPECT_FALSE(applied->at("Configuration").at("Receiver").contains("Errors")) << applied->toString();
    EXPECT_EQ(applied->at("Configuration").at("Receiver").at("GNSS").at("ElevationMask").toString(), "10");
    const JSON saved = JSON::parse(engine.readFile("Configurations/0.kjc"));
    EXPECT_NE(inodeOf(slot), started) << "the slot was not saved";
    ASSERT_EQ(saved.at("Configuration").asObject().size(), 1U) << saved.toString();
    EXPECT_TRUE(saved.at("Configuration").contains("Pelidor", JSON::Type::Object));

    const ino_t savedInode = inodeOf(slot);
    const std::optional<JSON> refused = updateMask(pelidor, *running, 15);
    ASSERT_TRUE(refused) << engine.output();
    const JSON* errors = refused->find("Configuration/Receiver/Errors");
    ASSERT_NE(errors, nullptr) << refused->toString();
    ASSERT_EQ(errors->asArray().size(), 1U) << errors->toString();
    EXPECT_THAT(errors->asArray().front().get<std::string>(), testing::HasSubstr("Invalid value"));
    EXPECT_EQ(refused->at("Configuration").at("Receiver").at("GNSS").at("ElevationMask").toString(), "10");
    EXPECT_EQ(inodeOf(slot), savedInode) << "the slot was rewritten";
}

TEST(ReceiverUpdateEndToEnd, AKR760TakesANewElevationMaskOverItsRestResource) {
    FakeKR760 receiver{"127.0.0.136"};
    EngineTest::EngineProcess engine;
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.errors();
    EngineTest::ClientConnection pelidor;
    ASSERT_TRUE(EngineTest::nextStateMessage(pelidor, patience)) << "no state message on connecting";
    const std::optional<JSON> running = startRunning(engine, pelidor, "127.0.0.136", "KR760");
    ASSERT_TRUE(running);
    const std::size_t before = receiver.http().requests().size();

    const std::optional<JSON> applied = updateMask(pelidor, *running, 15);
    ASSERT_TRUE(applied) << engine.output();
    std::vector<std::string> elevation;
    const auto requests = receiver.http().requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
        if (requests[i].path == "/api/gnss/elevation") elevation.push_back(requests[i].method + " " + requests[i].body);
    }
    // The write and its re-read come first; the settings read back for the reply may read it again.
    ASSERT_GE(elevation.size(), 2U);
    EXPECT_THAT(std::vector(elevation.begin(), elevation.begin() + 2), testing::ElementsAre("POST 15", "GET "));
    EXPECT_FALSE(applied->at("Configuration").at("Receiver").contains("Errors")) << applied->toString();
    EXPECT_EQ(applied->at("Configuration").at("Receiver").at("GNSS").at("ElevationMask").toString(), "15");
}

TEST(ReceiverUpdateEndToEnd, AKR760SerialPortTakesANewBaudRate) {
    FakeKR760 receiver{"127.0.0.134"};
    EngineTest::EngineProcess engine;
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.errors();
    EngineTest::ClientConnection pelidor;
    ASSERT_TRUE(EngineTest::nextStateMessage(pelidor, patience)) << "no state message on connecting";
    const std::optional<JSON> running = startRunning(engine, pelidor, "127.0.0.134", "KR760");
    ASSERT_TRUE(running);
    // COM2 starts unused; it becomes an RTCM input at 9600 baud.
    ASSERT_EQ(running->at("Configuration").at("Receiver").at("IO").at("COM2").toString(), "{}");
    const JSON com2 = JSON::parse(R"({"Direction":"Input","Type":"RTCM","Source":"External","Protocol":"RS232",)"
                                  R"("BaudRate":9600,"StopBits":1,"DataBits":8,"ParityBits":"None"})");
    const std::size_t before = receiver.http().requests().size();

    const JSON io(JSON::Object{{"COM2", com2}});
    const JSON update(JSON::Object{{"IO", io}});
    pelidor.sendText(JSON(JSON::Object{{"Update", JSON(JSON::Object{{"Receiver", update}})}}).toString());
    const std::optional<JSON> applied = EngineTest::nextMessageWith(pelidor, "Configuration/Receiver", patience);
    ASSERT_TRUE(applied) << engine.output();
    std::vector<std::string> serial;
    const auto requests = receiver.http().requests();
    for (std::size_t i = before; i < requests.size(); ++i) {
        if (requests[i].path == "/api/com/serial") serial.push_back(requests[i].method);
    }
    // The write and its re-read come first; the settings read back for the reply may read it again.
    ASSERT_GE(serial.size(), 2U);
    EXPECT_THAT(std::vector(serial.begin(), serial.begin() + 2), testing::ElementsAre("POST", "GET"));
    EXPECT_FALSE(applied->at("Configuration").at("Receiver").contains("Errors")) << applied->toString();
    EXPECT_EQ(applied->at("Configuration").at("Receiver").at("IO").at("COM2").at("BaudRate").toString(), "9600");
}

TEST(ReceiverUpdateEndToEnd, AKR760WiFiSwitchedOffKeepsItsStoredPassword) {
    FakeKR760 receiver{"127.0.0.215"};
    EngineTest::EngineProcess engine;
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.errors();
    EngineTest::ClientConnection pelidor;
    ASSERT_TRUE(EngineTest::nextStateMessage(pelidor, patience)) << "no state message on connecting";
    const std::optional<JSON> running = startRunning(engine, pelidor, "127.0.0.215", "KR760");
    ASSERT_TRUE(running);
    const JSON ip = running->at("Configuration").at("Receiver").at("IP");
    ASSERT_EQ(ip.at("WiFi").at("Password").get<std::string>(), "********");
    const auto wifiWrites = [&](std::size_t from) {
        std::vector<std::string> bodies;
        const auto requests = receiver.http().requests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            if (requests[i].path == "/api/system/wifi" && requests[i].method == "POST") bodies.push_back(requests[i].body);
        }
        return bodies;
    };
    const auto sendIP = [&](const JSON& changed) {
        const JSON update(JSON::Object{{"IP", changed}});
        pelidor.sendText(JSON(JSON::Object{{"Update", JSON(JSON::Object{{"Receiver", update}})}}).toString());
        return EngineTest::nextMessageWith(pelidor, "Configuration/Receiver", patience);
    };

    // The access point's name alone is not the engine's to change: nothing is posted.
    std::size_t before = receiver.http().requests().size();
    JSON renamed = ip;
    renamed.at("WiFi")["AccessPoint"] = JSON("Elsewhere");
    const std::optional<JSON> unchanged = sendIP(renamed);
    ASSERT_TRUE(unchanged) << engine.output();
    EXPECT_TRUE(wifiWrites(before).empty());

    // Switched off: the Wi-Fi resource is posted with the password the receiver holds, not the mask shown.
    before = receiver.http().requests().size();
    JSON off = ip;
    off.at("WiFi")["State"] = JSON("Off");
    const std::optional<JSON> applied = sendIP(off);
    ASSERT_TRUE(applied) << engine.output();
    const std::vector<std::string> posted = wifiWrites(before);
    ASSERT_EQ(posted.size(), 1U);
    const JSON body = JSON::parse(posted.front());
    EXPECT_EQ(body.at("WifiMode").toString(), "false") << posted.front();
    EXPECT_EQ(body.at("ApPassword").get<std::string>(), "secret") << posted.front();
    EXPECT_FALSE(applied->at("Configuration").at("Receiver").contains("Errors")) << applied->toString();
    EXPECT_EQ(applied->at("Configuration").at("Receiver").at("IP").at("WiFi").at("State").get<std::string>(), "Off");
}

TEST(ReceiverUpdateEndToEnd, AReplayedConfigurationIgnoresTheReceiverPart) {
    TemporaryDirectory recordings;
    {
        Halvorn::Logging::ALFLogger recorder;
        const Halvorn::Logging::ALFStream& stream = recorder.createGPSReceiverStream();
        recorder.startRecording(recordings.path() / "", Halvorn::Logging::ALFLogger::defaultMaximumFileSize, 0);
        // Ten minutes of epochs at the recorded pace: the replay outlasts the test.
        for (std::uint32_t epoch = 0; epoch < 600; ++epoch) {
            for (const auto& frame : EngineTest::epochLogs(EngineTest::epochHeader(2299, 295219 + epoch),
                                                           EngineTest::solutionAtSea(8, 5.5F, 0.05F, {1, 2, 3, 4}))) {
                recorder.onStreamData(stream, frame);
            }
        }
    }
    const std::filesystem::path recording = std::filesystem::directory_iterator(recordings.path())->path();
    EngineTest::EngineProcess engine;
    engine.writeFile("Configurations/Replay.kjc",
                     R"({"Configuration":{"Pelidor":{"Name":"Replay","IP":"127.0.0.137","Receiver":"KR3"}}})");
    engine.start({"--config", "Replay", "--replay", recording.string()});
    ASSERT_TRUE(engine.waitForPort()) << engine.errors();
    EngineTest::ClientConnection pelidor;
    // The greeting may come before the auto-start has finished; its own state message follows then.
    std::optional<JSON> state;
    do {
        state = EngineTest::nextStateMessage(pelidor, patience);
    } while (state && state->at("Mode").get<std::string>() != "Tessaryn");
    ASSERT_TRUE(state) << engine.output();
    // A client that connects to a running configuration is sent its document after the state.
    ASSERT_TRUE(EngineTest::nextMessageWith(pelidor, "Configuration/Pelidor"));

    pelidor.sendText(R"({"Update":{"Receiver":{"Spoofing":{"Enabled":true},"PTP":{"Status":"Disabled"}}}})");
    pelidor.sendText(R"({"Get":"Replay"})");
    const auto next = pelidor.receiveText();
    ASSERT_TRUE(next) << engine.output();
    EXPECT_TRUE(JSON::parse(*next).contains("Get")) << "the receiver part replied: " << *next;
    EXPECT_TRUE(engine.running());
}

}  // namespace