// The receiver's own settings changed on a running configuration, end to end: the real engine runs a configuration
// against the fake KR3 (127.0.0.135) or the fake KR760 (127.0.0.136), Pelidor's "Update" changes the elevation
// mask, the driver sends it to the receiver, and the reply carries what the receiver reports back. Two more fake
// KR760s take a port change (127.0.0.134: COM2 at 9600 baud) and a Wi-Fi change (127.0.0.215), a fourth has its
// LAN1 switched on under DHCP (127.0.0.216). A replayed configuration (127.0.0.137, address text only) has no
// receiver to change.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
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

namespace ReceiverUpdateEndToEndTestFile {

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

// The engine running a configuration of one model at one address, with Pelidor connected.
struct RunningEngine {
    EngineTest::EngineProcess engine;
    std::unique_ptr<EngineTest::ClientConnection> pelidor;
    JSON running;  // the running document

    // False, with the failure recorded, when the engine or the configuration did not start.
    bool start(std::string_view address, std::string_view model) {
        engine.start();
        if (!engine.waitForPort()) {
            ADD_FAILURE() << engine.errors();
            return false;
        }
        pelidor = std::make_unique<EngineTest::ClientConnection>();
        if (!EngineTest::greet(engine, *pelidor)) {
            ADD_FAILURE() << "no state message on connecting";
            return false;
        }
        std::optional<JSON> document = startRunning(engine, *pelidor, address, model);
        if (!document) return false;
        running = std::move(*document);
        return true;
    }

    // Sends an "Update" with this "Receiver" part; the reply.
    std::optional<JSON> update(const JSON& receiverPart, std::chrono::seconds limit = patience) {
        pelidor->sendText(JSON(JSON::Object{{"Update", JSON(JSON::Object{{"Receiver", receiverPart}})}}).toString());
        return EngineTest::nextMessageWith(*pelidor, "Configuration/Receiver", limit);
    }
};

// The "Update" whose "Receiver" holds the running "GNSS" section with another elevation mask; its reply.
std::optional<JSON> updateMask(RunningEngine& run, int mask) {
    JSON gnss = run.running.at("Configuration").at("Receiver").at("GNSS");
    gnss["ElevationMask"] = mask;
    std::optional<JSON> reply = run.update(JSON(JSON::Object{{"GNSS", gnss}}));
    // The slot is saved after the reply; the next command is served once that is done.
    run.pelidor->sendText(R"({"Get":"Mask"})");
    if (!EngineTest::nextMessageWith(*run.pelidor, "Get")) return std::nullopt;
    return reply;
}

// The requests the fake KR760 took from the index on whose path begins with the prefix, in order.
std::vector<Halvorn::TestPeers::RecordedRequest> requestsTo(FakeKR760& receiver, std::size_t from,
                                                            std::string_view prefix) {
    std::vector<Halvorn::TestPeers::RecordedRequest> found;
    const auto requests = receiver.http().requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
        if (requests[i].path.starts_with(prefix)) found.push_back(requests[i]);
    }
    return found;
}

// "METHOD body" of each request.
std::vector<std::string> methodsAndBodies(const std::vector<Halvorn::TestPeers::RecordedRequest>& requests) {
    std::vector<std::string> lines;
    for (const auto& request : requests) lines.push_back(request.method + " " + request.body);
    return lines;
}

TEST(ReceiverUpdateEndToEnd, AKR3TakesANewElevationMaskAndReportsARefusal) {
    KR3Scenario scenario;
    scenario.rules = {CommandRule::refuse("ELEVATIONCUTOFF ALL 15", "Invalid value")};
    FakeKR3 receiver{"127.0.0.135", scenario};
    RunningEngine run;
    ASSERT_TRUE(run.start("127.0.0.135", "KR3"));
    const std::filesystem::path slot = run.engine.path("Configurations/0.kjc");
    const ino_t started = inodeOf(slot);

    const std::optional<JSON> applied = updateMask(run, 10);
    ASSERT_TRUE(applied) << run.engine.output();
    const auto lines = receiver.commandLog();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const auto& command) { return command.line == "ELEVATIONCUTOFF ALL 10"; }));
    EXPECT_FALSE(applied->at("Configuration").at("Receiver").contains("Errors")) << applied->toString();
    EXPECT_EQ(applied->at("Configuration").at("Receiver").at("GNSS").at("ElevationMask").toString(), "10");
    const JSON saved = JSON::parse(run.engine.readFile("Configurations/0.kjc"));
    EXPECT_NE(inodeOf(slot), started) << "the slot was not saved";
    ASSERT_EQ(saved.at("Configuration").asObject().size(), 1U) << saved.toString();
    EXPECT_TRUE(saved.at("Configuration").contains("Pelidor", JSON::Type::Object));

    const ino_t savedInode = inodeOf(slot);
    const std::optional<JSON> refused = updateMask(run, 15);
    ASSERT_TRUE(refused) << run.engine.output();
    const JSON* errors = refused->find("Configuration/Receiver/Errors");
    ASSERT_NE(errors, nullptr) << refused->toString();
    ASSERT_EQ(errors->asArray().size(), 1U) << errors->toString();
    EXPECT_THAT(errors->asArray().front().get<std::string>(), testing::HasSubstr("Invalid value"));
    EXPECT_EQ(refused->at("Configuration").at("Receiver").at("GNSS").at("ElevationMask").toString(), "10");
    EXPECT_EQ(inodeOf(slot), savedInode) << "the slot was rewritten";
}

TEST(ReceiverUpdateEndToEnd, AKR760TakesANewElevationMaskOverItsRestResource) {
    FakeKR760 receiver{"127.0.0.136"};
    RunningEngine run;
    ASSERT_TRUE(run.start("127.0.0.136", "KR760"));
    const std::size_t before = receiver.http().requests().size();

    const std::optional<JSON> applied = updateMask(run, 15);
    ASSERT_TRUE(applied) << run.engine.output();
    const auto elevation = methodsAndBodies(requestsTo(receiver, before, "/api/gnss/elevation"));
    // The write and its re-read come first; the settings read back for the reply may read it again.
    ASSERT_GE(elevation.size(), 2U);
    EXPECT_THAT(std::vector(elevation.begin(), elevation.begin() + 2), testing::ElementsAre("POST 15", "GET "));
    EXPECT_FALSE(applied->at("Configuration").at("Receiver").contains("Errors")) << applied->toString();
    EXPECT_EQ(applied->at("Configuration").at("Receiver").at("GNSS").at("ElevationMask").toString(), "15");
}

TEST(ReceiverUpdateEndToEnd, AKR760SerialPortTakesANewBaudRate) {
    FakeKR760 receiver{"127.0.0.134"};
    RunningEngine run;
    ASSERT_TRUE(run.start("127.0.0.134", "KR760"));
    // COM2 starts unused; it becomes an RTCM input at 9600 baud.
    ASSERT_EQ(run.running.at("Configuration").at("Receiver").at("IO").at("COM2").toString(), "{}");
    const JSON com2 = JSON::parse(R"({"Direction":"Input","Type":"RTCM","Source":"External","Protocol":"RS232",)"
                                  R"("BaudRate":9600,"StopBits":1,"DataBits":8,"ParityBits":"None"})");
    const std::size_t before = receiver.http().requests().size();

    const std::optional<JSON> applied = run.update(JSON(JSON::Object{{"IO", JSON(JSON::Object{{"COM2", com2}})}}));
    ASSERT_TRUE(applied) << run.engine.output();
    const auto serial = requestsTo(receiver, before, "/api/com/serial");
    // The write and its re-read come first; the settings read back for the reply may read it again.
    ASSERT_GE(serial.size(), 2U);
    EXPECT_EQ(serial[0].method, "POST");
    EXPECT_EQ(serial[1].method, "GET");
    EXPECT_FALSE(applied->at("Configuration").at("Receiver").contains("Errors")) << applied->toString();
    EXPECT_EQ(applied->at("Configuration").at("Receiver").at("IO").at("COM2").at("BaudRate").toString(), "9600");
}

TEST(ReceiverUpdateEndToEnd, AKR760WiFiSwitchedOffKeepsItsStoredPassword) {
    FakeKR760 receiver{"127.0.0.215"};
    RunningEngine run;
    ASSERT_TRUE(run.start("127.0.0.215", "KR760"));
    const JSON ip = run.running.at("Configuration").at("Receiver").at("IP");
    ASSERT_EQ(ip.at("WiFi").at("Password").get<std::string>(), "********");
    const auto wifiWrites = [&](std::size_t from) {
        std::vector<std::string> bodies;
        for (const auto& request : requestsTo(receiver, from, "/api/system/wifi")) {
            if (request.method == "POST") bodies.push_back(request.body);
        }
        return bodies;
    };

    // The access point's name alone is not the engine's to change: nothing is posted.
    std::size_t before = receiver.http().requests().size();
    JSON renamed = ip;
    renamed.at("WiFi")["AccessPoint"] = JSON("Elsewhere");
    const std::optional<JSON> unchanged = run.update(JSON(JSON::Object{{"IP", renamed}}));
    ASSERT_TRUE(unchanged) << run.engine.output();
    EXPECT_TRUE(wifiWrites(before).empty());

    // Switched off: the Wi-Fi resource is posted with the password the receiver holds, not the mask shown.
    before = receiver.http().requests().size();
    JSON off = ip;
    off.at("WiFi")["State"] = JSON("Off");
    const std::optional<JSON> applied = run.update(JSON(JSON::Object{{"IP", off}}));
    ASSERT_TRUE(applied) << run.engine.output();
    const std::vector<std::string> posted = wifiWrites(before);
    ASSERT_EQ(posted.size(), 1U);
    const JSON body = JSON::parse(posted.front());
    EXPECT_EQ(body.at("WifiMode").toString(), "false") << posted.front();
    EXPECT_EQ(body.at("ApPassword").get<std::string>(), "secret") << posted.front();
    EXPECT_FALSE(applied->at("Configuration").at("Receiver").contains("Errors")) << applied->toString();
    EXPECT_EQ(applied->at("Configuration").at("Receiver").at("IP").at("WiFi").at("State").get<std::string>(), "Off");
}

TEST(ReceiverUpdateEndToEnd, AKR760LANSwitchedOnUnderDHCPIsEnabledThenSetAndReadBackAfterItSettles) {
    FakeKR760 receiver{"127.0.0.216"};
    receiver.setResource("/api/com/lan/status", JSON(false));
    RunningEngine run;
    ASSERT_TRUE(run.start("127.0.0.216", "KR760"));
    JSON ip = run.running.at("Configuration").at("Receiver").at("IP");
    ASSERT_EQ(ip.at("LAN1").at("Mode").get<std::string>(), "Disabled") << ip.toString();
    const std::size_t before = receiver.http().requests().size();

    ip.at("LAN1") = JSON(JSON::Object{{"Mode", JSON("DHCP")}});
    // The receiver is given its full settle time before LAN1 is read back.
    const std::optional<JSON> applied = run.update(JSON(JSON::Object{{"IP", ip}}), std::chrono::seconds{120});
    ASSERT_TRUE(applied) << run.engine.output();
    const auto requests = requestsTo(receiver, before, "/api/com/lan");
    std::vector<std::string> lan;
    for (const auto& request : requests) lan.push_back(request.method + " " + request.path + " " + request.body);
    // Switched on first and read back (the state read brings the settings with it), then the settings under DHCP,
    // read back once the receiver had its time to take an address. The reply's own read may follow. The receiver
    // also notifies the change of state, which the engine reads again in its turn: that read (the state and the
    // settings it brings) may come before the settings are posted as well as after.
    const auto posted = std::ranges::find_if(
        lan, [](const std::string& line) { return line.starts_with(R"(POST /api/com/lan {"Dhcp":true,)"); });
    ASSERT_NE(posted, lan.end()) << testing::PrintToString(lan);
    const auto at = static_cast<std::size_t>(posted - lan.begin());
    ASSERT_GE(at, 3U) << testing::PrintToString(lan);
    ASSERT_LT(at + 1, lan.size()) << testing::PrintToString(lan);
    EXPECT_THAT(std::vector(lan.begin(), lan.begin() + 3),
                testing::ElementsAre("POST /api/com/lan/status true", "GET /api/com/lan/status ", "GET /api/com/lan "));
    std::vector<std::string> notifiedReads;
    for (std::size_t pair = 0; pair < (at - 3) / 2; ++pair) {
        notifiedReads.insert(notifiedReads.end(), {"GET /api/com/lan/status ", "GET /api/com/lan "});
    }
    EXPECT_EQ(std::vector(lan.begin() + 3, posted), notifiedReads) << testing::PrintToString(lan);
    EXPECT_EQ(lan[at + 1], "GET /api/com/lan ") << testing::PrintToString(lan);
    EXPECT_GE(requests[at + 1].timeMs - requests[at].timeMs, 39000) << "LAN1 was read back before it settled";
    EXPECT_FALSE(applied->at("Configuration").at("Receiver").contains("Errors")) << applied->toString();
    EXPECT_EQ(applied->at("Configuration").at("Receiver").at("IP").at("LAN1").at("Mode").get<std::string>(), "DHCP");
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
    // A client that connects to a running configuration is sent its state and then its document; one greeted before
    // the start-up has ended is sent the state and document it ends in once it has.
    const std::vector<JSON> greeting = EngineTest::readGreeting(engine, pelidor);
    ASSERT_GE(greeting.size(), 2U) << engine.output();
    EXPECT_EQ(greeting[greeting.size() - 2].at("Mode").toString(), R"("Tessaryn")");
    const JSON& document = greeting.back();
    EXPECT_TRUE(document.find("Mode") == nullptr && document.find("Configuration/Pelidor") != nullptr)
        << document.toString();

    pelidor.sendText(R"({"Update":{"Receiver":{"Spoofing":{"Enabled":true},"PTP":{"Status":"Disabled"}}}})");
    pelidor.sendText(R"({"Get":"Replay"})");
    const auto next = pelidor.receiveText();
    ASSERT_TRUE(next) << engine.output();
    EXPECT_TRUE(JSON::parse(*next).contains("Get")) << "the receiver part replied: " << *next;
    EXPECT_TRUE(engine.running());
}

}  // namespace

}  // namespace ReceiverUpdateEndToEndTestFile
