// The configuration channel with a configuration running, inside one process: the manager starts saved
// configurations on scripted receiver drivers, its replies go to a recording connection, its monitoring output to
// a real WebSocket client.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/fake-moxa/FakeMoxaTool.h"
#include "../../tools/net/LoopbackSocket.h"
#include "../../tools/ws-client/RawWebSocketClient.h"
#include "app/ConfigurationManager.h"
#include "app/EngineProcess.h"
#include "app/RuntimeDirectory.h"
#include "configuration/FakeReceiver.h"
#include "configuration/RecordingReceiver.h"
#include "core/DateTime.h"
#include "events/EventLogger.h"
#include "input/MoxaFunctions.h"
#include "input/MoxaTestSupport.h"
#include "input/MoxaTool.h"
#include "output/OutputTestSupport.h"
#include "socketcomms/SerialPortCatalogue.h"
#include "support/MonitorClientProcess.h"

namespace RunningConfigurationTestFile {

namespace {

using Halvorn::Events::EventLogger;
using Halvorn::SocketComms::DataType;
using Halvorn::SocketComms::ISocketConnection;
using Halvorn::String::JSON;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using Trelmar::Configuration::ConfigurationManager;
namespace fs = std::filesystem;
using TrelmarTesting::MonitorClientProcess;
using TrelmarTools::HeldPort;

using EngineTest::portAccepts;
using OutputTesting::freePort;

class Client : public ISocketConnection {
public:
    void send(std::string_view data, DataType) override { sent.emplace_back(data); }
    void close() override { closed = true; }
    bool isLocal() const override { return true; }
    std::vector<std::string> take() { return std::exchange(sent, {}); }
    JSON takeOne() {
        std::vector<std::string> texts = take();
        EXPECT_EQ(texts.size(), 1U);
        return texts.empty() ? JSON() : JSON::parse(texts.front());
    }

    bool closed = false;

private:
    std::vector<std::string> sent;
};

std::optional<JSON> parsed(const std::string& text) {
    try {
        return JSON::parse(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool hasEvent(std::int32_t id) {
    for (const Halvorn::Events::Event& event : EventLogger::getInstance().getEvents(0, true)) {
        if (event.getEventID() == id) return true;
    }
    return false;
}

class RunningConfigurationTest : public testing::Test {
protected:
    void SetUp() override {
        script->information = ActivationTest::kr3Information();
        EventLogger::getInstance().open(runtime.path("Events.db"), 0, 0, 0);
        EventLogger::getInstance().setTime(Halvorn::Core::DateTime(2024, 3, 1, 12, 0, 0));
    }
    void TearDown() override {
        manager.reset();
        EventLogger::getInstance().shutdown();
    }

    std::string document(std::string_view name, std::string_view extra = "") {
        return R"({"Configuration":{"Pelidor":{"Name":")" + std::string(name) +
               R"(","IP":"127.0.0.42","Receiver":"KR3")" + (extra.empty() ? "" : "," + std::string(extra)) + "}}}";
    }
    ConfigurationManager& startManager() {
        manager = std::make_unique<ConfigurationManager>(runtime.settings);
        EXPECT_TRUE(manager->start());
        manager->completeStartup();
        manager->onClientConnect(client);
        client.take();
        return *manager;
    }
    void send(std::string_view frame) { manager->onClientReceived(frame, client); }

    RuntimeDirectory runtime;
    std::shared_ptr<ActivationTest::ReceiverScript> script = std::make_shared<ActivationTest::ReceiverScript>();
    ActivationTest::ScopedFakeReceivers receivers{script};
    std::unique_ptr<ConfigurationManager> manager;
    Client client;
};

TEST_F(RunningConfigurationTest, CommandsOfARunningConfiguration) {
    const std::uint16_t vmsPort = freePort();
    runtime.writeFile("Configurations/0.kjc",
                      document("Alpha", R"("Outputs":[{"Type":"VMS","OutputMethod":"WebSocket","Port":)" +
                                            std::to_string(vmsPort) + "}]"));
    startManager();

    send(R"({"Start":["Alpha",""]})");
    JSON state = client.takeOne();
    EXPECT_EQ(state.at("Mode").get<std::string>(), "Tessaryn");
    EXPECT_EQ(state.at("Data").get<int>(), vmsPort);
    EXPECT_EQ(state.at("State").toString(),
              R"({"AutoStart":true,"Name":"Alpha","LBand":4711,"ReceiverIP":"127.0.0.42","AdminPinSet":false})");
    EXPECT_EQ(state.at("Permissions").toString(),
              R"({"Heading":true,"INS":false,"MF":false,"UHF":false,"InterferenceMitigation":true,)"
              R"("SecondaryPositioning":false})");
    EXPECT_TRUE(state.at("Configuration").contains("Receiver", JSON::Type::Object));
    EXPECT_EQ(state.at("Parameters").at("Pelidor").at("Tides").at("ReferencePoint").toString(), R"(["Antenna"])");
    EXPECT_EQ(runtime.readFile("Resources/autostart.kif"), "Alpha");

    MonitorClientProcess monitor(MonitorClientProcess::Transport::WebSocket, vmsPort);
    ASSERT_TRUE(monitor.waitForKind("connected"));
    send(R"({"TidesReset":true})");
    EXPECT_THAT(client.take(), ElementsAre(R"({"TidesReset":true})"));
    // The monitoring clients hear of the user's reset (event 707).
    EXPECT_TRUE(monitor.waitFor([](const MonitorClientProcess::Report& report) {
        const std::optional<JSON> message = parsed(report.text);
        return message && message->isType(JSON::Type::Object) && message->contains("Event", JSON::Type::Array) &&
               message->at("Event").asArray().at(1).get<int>() == 707;
    }));

    send(R"({"Autostart":false})");
    EXPECT_EQ(client.takeOne().at("State").at("AutoStart").get<bool>(), false);
    EXPECT_EQ(runtime.readFile("Resources/autostart.kif"), "");
    send(R"({"AdminPIN":"1234"})");
    EXPECT_THAT(client.take(), ElementsAre(R"({"AdminPIN":true})"));
    EXPECT_TRUE(monitor.waitForMessage(R"({"UINotification":{"FeatureName":"AdminPinSet","Enabled":true}})"));

    // The alert's stop is answered by the state message; the reset after it finds nothing running and is refused.
    send(R"({"AlertAck":true,"TidesReset":true})");
    const std::vector<std::string> replies = client.take();
    ASSERT_EQ(replies.size(), 2U);
    state = JSON::parse(replies[0]);
    EXPECT_EQ(state.at("Mode").get<std::string>(), "Configuration");
    EXPECT_EQ(state.at("Data").get<int>(), 0);
    EXPECT_EQ(JSON::parse(replies[1]).at("Errors").toString(),
              R"(["TidesReset needs a running configuration - please start one first"])");
    EXPECT_EQ(manager->getActiveConfiguration(), nullptr);
    EXPECT_EQ(script->alive.load(), 0);

    // Without a running configuration these commands are refused, each named.
    send(R"({"TidesReset":true,"AdminPIN":"5678"})");
    EXPECT_EQ(client.takeOne().at("Errors").toString(),
              R"(["TidesReset needs a running configuration - please start one first",)"
              R"("AdminPIN needs a running configuration - please start one first"])");
}

// "AlertAck", "TidesReset" and "ClearNotifications" read their value as a Boolean with false as the fallback: a
// value of another kind does nothing, and the frame's other commands are carried out.
TEST_F(RunningConfigurationTest, FlagCommandsThatAreNotBooleansCountAsFalse) {
    runtime.writeFile("Configurations/0.kjc", document("Alpha"));
    startManager();
    send(R"({"Start":["Alpha",""]})");
    ASSERT_EQ(client.takeOne().at("Mode").get<std::string>(), "Tessaryn");
    struct Case {
        const char* frame;
        std::vector<std::string> replies;
    };
    const std::vector<Case> cases = {
        {R"({"AlertAck":1,"TidesReset":true})", {R"({"TidesReset":true})"}},
        {R"({"AlertAck":"true","ClearNotifications":true})", {R"({"ClearNotifications":true})"}},
        {R"({"TidesReset":"yes","ClearNotifications":true})", {R"({"ClearNotifications":true})"}},
        {R"({"TidesReset":true,"ClearNotifications":null})", {R"({"TidesReset":true})"}},
        {R"({"AlertAck":null,"TidesReset":1,"ClearNotifications":{},"AdminPIN":"1234"})", {R"({"AdminPIN":true})"}},
        {R"({"AlertAck":false,"TidesReset":false,"ClearNotifications":false})", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        send(c.frame);
        EXPECT_EQ(client.take(), c.replies);
        EXPECT_NE(manager->getActiveConfiguration(), nullptr);
    }
}

// A start that fails after it stopped what ran starts that again, as it ran: the reply names the failure and tells what
// runs.
TEST_F(RunningConfigurationTest, StartFailingAfterTheRunningOneStoppedStartsItAgain) {
    runtime.writeFile("NotADirectory", "a file");
    runtime.writeFile("Configurations/0.kjc", document("Alpha"));
    runtime.writeFile("Configurations/1.kjc",
                      document("Beta", R"("Logging":{"Directory":")" + runtime.path("NotADirectory").string() + "\"}"));
    startManager();
    send(R"({"Start":["Alpha",""]})");
    ASSERT_EQ(client.takeOne().at("Mode").get<std::string>(), "Tessaryn");
    EventLogger::getInstance().clearAllEvents();

    send(R"({"Start":["Beta",""]})");
    JSON errors = client.takeOne();
    EXPECT_EQ(errors.at("Mode").get<std::string>(), "Tessaryn");
    EXPECT_EQ(errors.at("State").at("Name").get<std::string>(), "Alpha");
    ASSERT_EQ(errors.at("Errors").asArray().size(), 1U);
    EXPECT_THAT(errors.at("Errors").asArray()[0].get<std::string>(),
                HasSubstr("Panic! std::exception thrown when starting configuration:\n"));
    EXPECT_THAT(runtime.traceLog("Configuration"), HasSubstr("Failed to switch: Panic!"));
    EXPECT_THAT(runtime.traceLog("Configuration"), HasSubstr("Configuration 'Alpha' runs again"));
    EXPECT_EQ(runtime.readFile("Resources/autostart.kif"), "Alpha");
    EXPECT_FALSE(hasEvent(311));
    ASSERT_NE(manager->getActiveConfiguration(), nullptr);
    EXPECT_EQ(manager->getActiveConfiguration()->getName(), "Alpha");
    EXPECT_FALSE(manager->findConfiguration("Beta")->isActive());
    EXPECT_EQ(script->alive.load(), 1);

    // The engine serves on.
    send(R"({"Get":"Alpha"})");
    EXPECT_TRUE(client.takeOne().contains("Get"));
}

TEST_F(RunningConfigurationTest, StartStopCyclesLeaveNoThreadBehind) {
    const std::uint16_t vmsPort = freePort();
    runtime.writeFile("Configurations/0.kjc",
                      document("Alpha", R"("Outputs":[{"Type":"VMS","OutputMethod":"WebSocket","Port":)" +
                                            std::to_string(vmsPort) + "}]"));
    startManager();
    const auto threads = [] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
        return count;
    };
    // A sanitizer may start a helper thread of its own with the first thread of the process: one is started
    // and ended before the count, so that only the engine's threads can tell.
    std::thread([] {}).join();
    const std::size_t before = threads();

    // A monitoring client that connects again and again while the outputs come and go. It is a socket of this
    // process, not a client program: a child started from here holds a copy of every descriptor of the process,
    // the output's listening socket among them, from its fork until it closes them before its exec, and a Start
    // in that moment finds the port still taken by the output it has just stopped (seen under load, about one run
    // in a hundred).
    std::atomic<bool> done{false};
    std::thread monitoring([&] {
        while (!done.load()) {
            try {
                TrelmarTools::RawWebSocketClient monitor(vmsPort, 0, 1);
                monitor.readUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
                if (monitor.handshake().find(" 101 ") != std::string::npos) (void)monitor.readFrame();
            } catch (const std::exception&) {
                // Refused or cut while no output serves: try again shortly.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    });
    for (int cycle = 0; cycle < 20; ++cycle) {
        send(R"({"Start":["Alpha",""]})");
        ASSERT_EQ(client.takeOne().at("Mode").get<std::string>(), "Tessaryn") << cycle;
        send(R"({"Stop":true})");
        ASSERT_EQ(client.takeOne().at("Mode").get<std::string>(), "Configuration") << cycle;
    }
    done = true;
    monitoring.join();
    EXPECT_EQ(script->alive.load(), 0);
    EXPECT_EQ(threads(), before);
}

// --- "Update" of the running configuration ---

class UpdateCommand : public RunningConfigurationTest {
protected:
    // Starts Alpha in slot 0 with the extra members and takes its reply.
    void startAlpha(std::string_view extra = "") {
        runtime.writeFile("Configurations/0.kjc", document("Alpha", extra));
        startManager();
        send(R"({"Start":["Alpha",""]})");
        ASSERT_EQ(client.takeOne().at("Mode").get<std::string>(), "Tessaryn");
        script->takeCalls();
    }
    std::vector<std::string> traceMessages(std::string_view channel) {
        std::vector<std::string> messages;
        std::istringstream log(runtime.traceLog(channel));
        for (std::string line; std::getline(log, line);) messages.push_back(line.substr(line.find(',') + 1));
        return messages;
    }
    JSON slot(int index) { return JSON::parse(runtime.readFile("Configurations/" + std::to_string(index) + ".kjc")); }
    std::string pelidorMember(const JSON& document, std::string_view member) {
        return document.at("Configuration").at("Pelidor").at(member).get<std::string>();
    }
    // Alpha runs from slot 0; a Save renames that slot "Zed", and another configuration named "Alpha", with a
    // receiver elsewhere, is saved into slot 1.
    void renameTheRunningSlotAndSaveAnotherAlpha() {
        JSON renamed = JSON::parse(document("Zed"));
        renamed["OldName"] = JSON("Alpha");
        send(JSON(JSON::Object{{"Save", renamed}}).toString());
        ASSERT_FALSE(client.takeOne().contains("Errors"));
        JSON other = JSON::parse(document("Alpha"));
        other["Configuration"]["Pelidor"]["IP"] = JSON(otherAddress);
        send(JSON(JSON::Object{{"Save", other}}).toString());
        ASSERT_FALSE(client.takeOne().contains("Errors"));
        ASSERT_EQ(pelidorMember(slot(1), "IP"), otherAddress);
    }

    static constexpr const char* otherAddress = "127.0.0.13";
};

TEST_F(UpdateCommand, AChangedHeadingIsAppliedInPlace) {
    startAlpha();
    const std::shared_ptr<Trelmar::Configuration::Configuration> running = manager->getActiveConfiguration();
    send(R"({"Update":{"Pelidor":{"Heading":{"Source":"External","IP":"127.0.0.128","Port":5000},"Name":7}}})");
    const JSON reply = client.takeOne();
    EXPECT_EQ(reply.at("Configuration").at("Pelidor").at("Heading").toString(),
              R"({"Source":"External","IP":"127.0.0.128","Port":5000})");
    EXPECT_EQ(reply.at("Configuration").at("Pelidor").at("Name").get<std::string>(), "Alpha");
    EXPECT_TRUE(reply.at("Configuration").contains("Receiver", JSON::Type::Object));
    EXPECT_TRUE(reply.at("Parameters").contains("Pelidor", JSON::Type::Object));
    EXPECT_EQ(manager->getActiveConfiguration(), running);
    EXPECT_THAT(script->takeCalls(), ElementsAre("addTCPHeadingInput 127.0.0.128:5000 unrecorded"));
    EXPECT_EQ(slot(0).at("Configuration").at("Pelidor").at("Heading").at("IP").get<std::string>(), "127.0.0.128");
    EXPECT_THAT(traceMessages("onClientRecieved"),
                ElementsAre("Update Pelidor update function passed", "trying to reload active settings",
                            "active config reloaded receiver settings", "reloaded receiver functions ",
                            "handleHoldActiveError", "send created from system config", "send sent"));
}

TEST_F(UpdateCommand, AChangedAddressRestartsTheConfiguration) {
    startAlpha();
    send(R"({"Update":{"Pelidor":{"IP":"127.0.0.43"}}})");
    const std::vector<std::string> replies = client.take();
    ASSERT_EQ(replies.size(), 2U);
    EXPECT_EQ(JSON::parse(replies[0]).at("Mode").get<std::string>(), "Configuration");
    const JSON started = JSON::parse(replies[1]);
    EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn");
    EXPECT_EQ(started.at("State").at("ReceiverIP").get<std::string>(), "127.0.0.43");
    EXPECT_THAT(script->takeCalls(), testing::Contains("created 127.0.0.43"));
    EXPECT_EQ(std::string(manager->getActiveConfiguration()->getIP()), "127.0.0.43");
    EXPECT_EQ(runtime.readFile("Resources/autostart.kif"), "Alpha");
    EXPECT_EQ(script->alive.load(), 1);
}

TEST_F(UpdateCommand, ANewNameMovesTheSlotAndTheAutoStart) {
    startAlpha();
    send(R"({"Update":{"Pelidor":{"Name":"Beta"}}})");
    EXPECT_EQ(client.takeOne().at("Configuration").at("Pelidor").at("Name").get<std::string>(), "Beta");
    EXPECT_EQ(slot(0).at("Configuration").at("Pelidor").at("Name").get<std::string>(), "Beta");
    EXPECT_EQ(runtime.readFile("Resources/autostart.kif"), "Beta");
    EXPECT_EQ(manager->findConfiguration("Alpha"), nullptr);
    EXPECT_EQ(manager->getActiveConfiguration()->getName(), "Beta");
}

TEST_F(UpdateCommand, TheTidesHoldOffEndsWhenNoTidesOutputRemains) {
    struct Case {
        std::string name;
        std::string outputs;  // the "Outputs" member of the update, or none
        bool holdOffAfter;
    };
    const std::string tidesOutput = R"([{"Type":"Tides","OutputMethod":"File","FileName":")" +
                                    runtime.path("tides.txt").string() +
                                    R"(","OnChange":true,"TidesOutput":"TideInfo"}])";
    const std::string monitoringOutput =
        R"([{"Type":"VMS","OutputMethod":"File","FileName":")" + runtime.path("status.txt").string() + R"("}])";
    for (const Case& c : {Case{"no outputs at all", "", false},
                          Case{"outputs without tides", R"(,"Outputs":)" + monitoringOutput, false},
                          Case{"a tides output", R"(,"Outputs":)" + tidesOutput, true}}) {
        SCOPED_TRACE(c.name);
        startAlpha();
        EventLogger::getInstance().setEventState(703, true, false, EventLogger::catalogueSeverity);
        send(R"({"Update":{"Pelidor":{"Heading":null)" + c.outputs + "}}}");
        const JSON reply = client.takeOne();
        EXPECT_TRUE(reply.contains("Parameters"));
        EXPECT_FALSE(reply.contains("Errors")) << reply.at("Errors").toString();
        EXPECT_EQ(hasEvent(703), c.holdOffAfter);
        send(R"({"Stop":true})");
        client.take();
        manager.reset();
    }
}

TEST_F(UpdateCommand, AFailingStepIsReportedAndTheChannelServesOn) {
    startAlpha();
    script->headingInputFailure = "x";
    send(R"({"Update":{"Pelidor":{"Heading":{"Source":"External","IP":"127.0.0.128","Port":5000}}}})");
    const JSON reply = client.takeOne();
    EXPECT_EQ(reply.at("Errors").toString(), R"(["x"])");
    EXPECT_EQ(reply.at("Mode").get<std::string>(), "Tessaryn");
    send(R"({"Get":"Alpha"})");
    EXPECT_TRUE(client.takeOne().contains("Get"));
}

TEST_F(UpdateCommand, CompletedTargetsAreSavedAndHeldAfterARestart) {
    startAlpha();
    send(R"({"Update":{"Pelidor":{"Targets":[{"ID":8,"Target":true,"Geodetic":{"Lat":50.0,"Long":1.0}},)"
         R"({"ID":9,"Target":false,"RAB":{"Bearing":0,"Range":500,"From":8}}]}}})");
    EXPECT_TRUE(client.takeOne().contains("Parameters"));
    const JSON saved = slot(0).at("Configuration").at("Pelidor").at("Targets").asArray().at(1);
    EXPECT_EQ(saved.find("RAB"), nullptr);
    EXPECT_TRUE(saved.contains("Geodetic", JSON::Type::Object));
    EXPECT_TRUE(saved.contains("UTM", JSON::Type::Object));

    send(R"({"Stop":true})");
    client.take();
    send(R"({"Start":["Alpha",""]})");
    ASSERT_EQ(client.takeOne().at("Mode").get<std::string>(), "Tessaryn");
    Trelmar::Output::OutputManager& outputs = *manager->getActiveConfiguration()->getOutputManager();
    EXPECT_NEAR(outputs.getTargetPosition(9).getFirst(),
                saved.at("Geodetic").at("Lat").get<double>() * 0.017453292519943295, 1e-12);
}

// A target placed beyond a pole is refused with its own text; the others run, and run again after a restart.
TEST_F(UpdateCommand, ATargetBeyondAPoleIsRefusedAndTheOthersRunAndStartAgain) {
    startAlpha();
    send(R"({"Update":{"Pelidor":{"Targets":[{"ID":8,"Target":true,"Geodetic":{"Lat":50.0,"Long":1.0}},)"
         R"({"ID":9,"Target":false,"RAB":{"Bearing":0,"Range":30000000,"From":8}},)"
         R"({"ID":10,"Target":false,"RAB":{"Bearing":90,"Range":500,"From":8}}]}}})");
    const JSON reply = client.takeOne();
    EXPECT_EQ(reply.at("Errors").toString(), R"(["Invalid position supplied in Obstruction ID 9."])");
    const auto held = [this](std::uint64_t id) {
        return manager->getActiveConfiguration()->getOutputManager()->getTargetPosition(id);
    };
    EXPECT_TRUE(held(8).isValid());
    EXPECT_TRUE(held(10).isValid());
    EXPECT_THROW(held(9), std::out_of_range);

    send(R"({"Stop":true})");
    client.take();
    send(R"({"Start":["Alpha",""]})");
    ASSERT_EQ(client.takeOne().at("Mode").get<std::string>(), "Tessaryn");
    EXPECT_NEAR(held(8).getFirst(), 50.0 * 0.017453292519943295, 1e-12);
    EXPECT_TRUE(held(10).isValid());
    EXPECT_THROW(held(9), std::out_of_range);
}

// The running configuration's slot stays its own, whatever object a Save or an Update put there and whatever it is
// named now: a Delete of it is refused, and the updates save into it under the name it carries.
TEST_F(UpdateCommand, TheRunningConfigurationsSlotCannotBeDeletedAfterASaveOrAnUpdate) {
    JSON saved = JSON::parse(document("Alpha", R"("Heading":{"Source":"GNSS"})"));
    saved["OldName"] = JSON("Alpha");
    JSON renamed = JSON::parse(document("Renamed"));
    renamed["OldName"] = JSON("Alpha");
    struct Case {
        std::string name;
        std::string before;  // the frame before the Delete
        std::string slotName;
    };
    const std::vector<Case> cases = {
        {"an Update", R"({"Update":{"Pelidor":{"Heading":null}}})", "Alpha"},
        {"a Save of a new document under its name", JSON(JSON::Object{{"Save", saved}}).toString(), "Alpha"},
        {"a Save that renames its slot", JSON(JSON::Object{{"Save", renamed}}).toString(), "Renamed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAlpha();
        send(c.before);
        ASSERT_FALSE(client.takeOne().contains("Errors"));

        send(R"({"Delete":")" + c.slotName + R"("})");
        const JSON refused = client.takeOne();
        EXPECT_EQ(refused.at("Errors").toString(),
                  R"(["The active configuration cannot be deleted - please stop it first"])");
        // Alpha runs on, and every record says so; the auto-start names its slot by the slot's name.
        EXPECT_EQ(refused.at("State").at("Name").get<std::string>(), "Alpha");
        EXPECT_EQ(script->alive.load(), 1);
        EXPECT_EQ(runtime.readFile("Resources/autostart.kif"), c.slotName);
        EXPECT_EQ(pelidorMember(slot(0), "Name"), c.slotName);
        EXPECT_NE(manager->findConfiguration(c.slotName), nullptr);

        // An Update writes into the slot as the Save left it, under the slot's name.
        send(R"({"Update":{"Pelidor":{"Heading":{"Source":"INS"}}}})");
        const JSON reply = client.takeOne();
        EXPECT_FALSE(reply.contains("Errors")) << reply.toString();
        EXPECT_EQ(slot(0).at("Configuration").at("Pelidor").at("Heading").toString(), R"({"Source":"INS"})");
        EXPECT_EQ(pelidorMember(slot(0), "Name"), c.slotName);
        EXPECT_EQ(runtime.readFile("Resources/autostart.kif"), c.slotName);
        // Once it is stopped, the slot can go.
        send(R"({"Stop":true})");
        client.take();
        send(R"({"Delete":")" + c.slotName + R"("})");
        EXPECT_FALSE(client.takeOne().contains("Errors"));
        EXPECT_EQ(runtime.readFile("Configurations/0.kjc"), "");
        manager.reset();
    }
}

// The running configuration is protected by the slot it was started from, and only by that: once a Save has renamed
// that slot, a configuration saved under the old name is another one, which is read and deleted as any other.
TEST_F(UpdateCommand, AConfigurationSavedUnderTheRunningOnesFormerNameIsAnotherOne) {
    startAlpha();
    renameTheRunningSlotAndSaveAnotherAlpha();

    send(R"({"Get":"Alpha"})");
    EXPECT_EQ(pelidorMember(client.takeOne().at("Get"), "IP"), otherAddress);
    send(R"({"Get":"Zed"})");
    EXPECT_EQ(pelidorMember(client.takeOne().at("Get"), "Name"), "Zed");

    send(R"({"Delete":"Alpha"})");
    const JSON deleted = client.takeOne();
    EXPECT_FALSE(deleted.contains("Errors")) << deleted.toString();
    EXPECT_EQ(runtime.readFile("Configurations/1.kjc"), "");
    // Alpha runs on under its own name, which no saved configuration carries now.
    EXPECT_EQ(deleted.at("State").at("Name").get<std::string>(), "Alpha");
    EXPECT_EQ(script->alive.load(), 1);
    send(R"({"Get":"Alpha"})");
    EXPECT_EQ(pelidorMember(client.takeOne().at("Get"), "IP"), "127.0.0.42");

    send(R"({"Delete":"Zed"})");
    EXPECT_EQ(client.takeOne().at("Errors").toString(),
              R"(["The active configuration cannot be deleted - please stop it first"])");
    EXPECT_EQ(pelidorMember(slot(0), "Name"), "Zed");
}

// The updates save into the slot the running configuration was started from, and the auto-start keeps naming that slot
// through its renames: neither ever reaches the other configuration that now carries the running one's former name.
TEST_F(UpdateCommand, UpdatesAndTheAutoStartKeepToTheRunningConfigurationsSlot) {
    startAlpha();
    renameTheRunningSlotAndSaveAnotherAlpha();
    const std::string other = runtime.readFile("Configurations/1.kjc");
    EXPECT_EQ(runtime.readFile("Resources/autostart.kif"), "Zed");
    send(R"({"Autostart":false})");
    client.take();
    send(R"({"Autostart":true})");
    EXPECT_TRUE(client.takeOne().at("State").at("AutoStart").get<bool>());
    EXPECT_EQ(runtime.readFile("Resources/autostart.kif"), "Zed");

    // The Update writes into the slot under the name the Save gave it, never the other configuration's.
    send(R"({"Update":{"Pelidor":{"Heading":{"Source":"INS"}}}})");
    const JSON applied = client.takeOne();
    EXPECT_FALSE(applied.contains("Errors")) << applied.toString();
    EXPECT_EQ(runtime.readFile("Configurations/1.kjc"), other);
    EXPECT_EQ(pelidorMember(slot(0), "Name"), "Zed");
    EXPECT_EQ(slot(0).at("Configuration").at("Pelidor").at("Heading").toString(), R"({"Source":"INS"})");
    EXPECT_EQ(runtime.readFile("Resources/autostart.kif"), "Zed");

    send(R"({"Update":{"Pelidor":{"Name":"Omega","Heading":{"Source":"INS"}}}})");
    const JSON reply = client.takeOne();
    EXPECT_FALSE(reply.contains("Errors")) << reply.toString();
    EXPECT_EQ(pelidorMember(slot(0), "Name"), "Omega");
    EXPECT_EQ(slot(0).at("Configuration").at("Pelidor").at("Heading").toString(), R"({"Source":"INS"})");
    EXPECT_EQ(runtime.readFile("Configurations/1.kjc"), other);
    EXPECT_EQ(runtime.readFile("Resources/autostart.kif"), "Omega");
    EXPECT_EQ(manager->getActiveConfiguration()->getName(), "Omega");
}

// "Data", the monitoring port the configuration client is told, follows the monitoring outputs through an Update that
// removes, moves or keeps them: it names one that serves while one does, and is 0 only when none does.
TEST_F(UpdateCommand, DataFollowsTheMonitoringOutputThroughUpdates) {
    const std::uint16_t first = freePort();
    const std::uint16_t second = freePort();
    const std::uint16_t moved = freePort();
    const auto monitoring = [](const std::vector<std::uint16_t>& ports) {
        std::string outputs;
        for (const std::uint16_t port : ports) {
            // Appended piece by piece: GCC's -O3 takes a literal plus a temporary for an overlapping copy (-Wrestrict).
            if (!outputs.empty()) outputs += ',';
            outputs += R"({"Type":"VMS","OutputMethod":"WebSocket","Port":)";
            outputs += std::to_string(port);
            outputs += '}';
        }
        return "[" + outputs + "]";
    };
    const auto data = [this] {
        // A Delete of no configuration answers with the state message.
        send(R"({"Delete":"Nobody"})");
        return client.takeOne().at("Data").get<int>();
    };
    struct Case {
        std::string name;
        std::vector<std::uint16_t> before;  // the monitoring outputs started with; "Data" names the last
        std::vector<std::uint16_t> after;   // those of the update
        std::uint16_t data;
    };
    const std::vector<Case> cases = {
        {"removed", {first}, {}, 0},
        {"moved", {first}, {moved}, moved},
        {"kept", {first}, {first}, first},
        {"the named one of two removed", {first, second}, {first}, first},
        {"the other one of two removed", {first, second}, {second}, second},
        {"both of two removed", {first, second}, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAlpha(R"("Outputs":)" + monitoring(c.before));
        EXPECT_EQ(data(), c.before.back());
        send(R"({"Update":{"Pelidor":{"Outputs":)" + monitoring(c.after) + "}}}");
        ASSERT_FALSE(client.takeOne().contains("Errors"));
        EXPECT_EQ(data(), c.data);
        for (const std::uint16_t port : {first, second, moved}) {
            EXPECT_EQ(portAccepts(port), std::ranges::find(c.after, port) != c.after.end()) << port;
        }
        send(R"({"Stop":true})");
        client.take();
        manager.reset();
    }
}

// --- The "Receiver" part of "Update", on a recording driver ---

class ReceiverUpdateCommand : public UpdateCommand {
protected:
    JSON running() { return manager->getActiveConfiguration()->getJSON(); }

    std::shared_ptr<ActivationTest::UpdateScript> update = std::make_shared<ActivationTest::UpdateScript>();
    ActivationTest::ScopedRecordingReceivers recording{script, update};
};

// A section the readers cannot take is ordinary input: the reply names the fault after what the driver collected,
// the members before it stay applied, and the channel serves on.
TEST_F(ReceiverUpdateCommand, AnUnreadableSectionEndsTheUpdateWithAnErrorReply) {
    startAlpha();
    update->errorsDuring = {{"applyPTPSettings", {"PTP refused"}}};
    JSON gnss = running().at("Configuration").at("Receiver").at("GNSS");
    gnss.erase("ElevationMask");
    const std::string before = runtime.readFile("Configurations/0.kjc");
    const JSON receiver(JSON::Object{{"PTP", JSON::parse(R"({"Status":"Disabled"})")}, {"GNSS", gnss}});
    send(JSON(JSON::Object{{"Update", JSON(JSON::Object{{"Receiver", receiver}})}}).toString());

    EXPECT_THAT(script->takeCalls(), ElementsAre("applyPTPSettings Disabled  ", "takeErrors"));
    const JSON reply = client.takeOne();
    EXPECT_EQ(reply.at("Configuration").at("Receiver").at("Errors").toString(),
              R"(["PTP refused","Key does not exist in object: ElevationMask"])");
    // The section was read back from the driver, not left with the update's copies.
    EXPECT_EQ(reply.at("Configuration").at("Receiver").at("PTP").toString(),
              running().at("Configuration").at("Receiver").at("PTP").toString());
    EXPECT_FALSE(running().at("Configuration").at("Receiver").contains("Errors"));
    EXPECT_EQ(runtime.readFile("Configurations/0.kjc"), before);
    EXPECT_FALSE(client.closed);
    send(R"({"Get":"Alpha"})");
    EXPECT_TRUE(client.takeOne().contains("Get"));
}

// With a "Pelidor" part applied in place, the frame's one reply is the receiver part's: the running document.
TEST_F(ReceiverUpdateCommand, APelidorAndReceiverFrameRepliesOnceWithTheRunningDocument) {
    startAlpha();
    send(R"({"Update":{"Pelidor":{"Heading":null},"Receiver":{"Spoofing":{"Enabled":true}}}})");
    EXPECT_THAT(script->takeCalls(), ElementsAre("applySpoofingDetection true", "takeErrors"));
    const std::vector<std::string> replies = client.take();
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_EQ(replies.front(), running().toString());
    EXPECT_TRUE(slot(0).at("Configuration").at("Pelidor").contains("Heading"));
    EXPECT_FALSE(slot(0).at("Configuration").contains("Receiver"));
}

// An exception that an activation step throws past the start step's own handling (the Moxa PC bridges of a KR760
// whose receiver section has no LAN1 entry) fails the start like any other failure: what it built is torn down, what
// it had stopped (the running configuration) is started again, and the manager names what runs.
TEST_F(ReceiverUpdateCommand, AStartThatThrowsOnAMoxaPCLeavesNothingHalfStarted) {
    TrelmarTools::FakeMoxaTool tool;
    Trelmar::Input::setMoxaTool(std::make_shared<Trelmar::Input::MoxaTool>(tool.folder()));
    const std::string beta = R"({"Configuration":{"Pelidor":{"Name":"Beta","IP":"127.0.0.42","Receiver":"KR760"}}})";
    // Started by the client while Alpha runs.
    {
        runtime.writeFile("Configurations/1.kjc", beta);
        startAlpha();
        send(R"({"Start":["Beta",""]})");
        const JSON reply = client.takeOne();
        ASSERT_TRUE(reply.contains("Errors")) << reply.toString();
        EXPECT_THAT(reply.at("Errors").toString(), HasSubstr("Panic!"));
        EXPECT_EQ(reply.at("Mode").get<std::string>(), "Tessaryn");
        EXPECT_EQ(reply.at("State").at("Name").get<std::string>(), "Alpha");
        ASSERT_NE(manager->getActiveConfiguration(), nullptr);
        EXPECT_EQ(manager->getActiveConfiguration()->getName(), "Alpha");
        EXPECT_FALSE(manager->findConfiguration("Beta")->isActive());
        EXPECT_EQ(script->alive.load(), 1);
        EXPECT_EQ(runtime.readFile("Resources/autostart.kif"), "Alpha");
        send(R"({"Get":"Beta"})");
        EXPECT_TRUE(client.takeOne().contains("Get"));
        manager.reset();
    }
    // Started at start-up: the engine goes on without it.
    {
        runtime.writeFile("Resources/autostart.kif", "Beta");
        manager = std::make_unique<ConfigurationManager>(runtime.settings);
        EXPECT_TRUE(manager->start());
        manager->completeStartup();
        EXPECT_THAT(runtime.traceLog("Configuration"), HasSubstr("Failure: Panic!"));
        EXPECT_EQ(manager->getActiveConfiguration(), nullptr);
        EXPECT_EQ(script->alive.load(), 0);
    }
    Trelmar::Input::setMoxaTool(std::make_shared<Trelmar::Input::MoxaTool>());
}

// --- What is saved and what runs ---
//
// The file of a configuration holds what the client sent last for each section; an Update applies to what runs only the
// sections it names. Each test looks at every view of the configuration (its file, its Export, its Get, the answer and
// what runs) and ends with a Stop and a Start, which sets up what the file holds.

class SavedAndRunning : public ReceiverUpdateCommand {
protected:
    void SetUp() override {
        ReceiverUpdateCommand::SetUp();
        // COM6 names a device that is not there until a test links it to a pseudo-terminal.
        runtime.writeFile("Resources/serialports.map", "COM6=" + runtime.path("com6").string() + "\n");
        Halvorn::SocketComms::SerialPortCatalogue::setResourcesDirectory(runtime.settings.resourcesDirectory);
    }
    void TearDown() override {
        Halvorn::SocketComms::SerialPortCatalogue::setResourcesDirectory({});
        ReceiverUpdateCommand::TearDown();
    }

    static std::string monitoring(std::uint16_t port) {
        return R"({"Type":"VMS","OutputMethod":"WebSocket","Port":)" + std::to_string(port) + "}";
    }
    static std::string list(const std::vector<std::string>& elements) {
        std::string text;
        for (const std::string& element : elements) {
            if (!text.empty()) text += ',';
            text += element;
        }
        return "[" + text + "]";
    }
    // A member of the document's "Pelidor" section as compact text; "missing" when it has none.
    static std::string member(const JSON& document, std::string_view key) {
        const JSON* value = document.find("Configuration/Pelidor");
        value = value == nullptr ? nullptr : value->find(key);
        return value == nullptr ? "missing" : value->toString();
    }

    // The views of a configuration's member: the slot's file, the Export and the Get of the names given.
    struct Views {
        std::string file;
        std::string exported;
        std::string got;
    };
    Views views(std::string_view key, std::string_view exportName, std::string_view getName, int slotIndex = 0) {
        Views seen;
        seen.file = member(slot(slotIndex), key);
        send(R"({"Export":")" + std::string(exportName) + R"("})");
        const std::string text = client.takeOne().at("Export").asArray().at(1).get<std::string>();
        seen.exported = text.empty() ? "not exported" : member(JSON::parse(text), key);
        send(R"({"Get":")" + std::string(getName) + R"("})");
        const JSON got = client.takeOne();
        seen.got = got.contains("Get", JSON::Type::Object) ? member(got.at("Get"), key) : got.toString();
        return seen;
    }
    // An Update of the "Pelidor" members; its answer.
    JSON updatePelidor(const std::string& members) {
        send(R"({"Update":{"Pelidor":)" + members + "}}");
        return client.takeOne();
    }
    static std::string errorsOf(const JSON& answer) {
        return answer.contains("Errors") ? answer.at("Errors").toString() : "none";
    }
    // The texts an answer names: an Errors message's, or those a receiver update's document holds.
    static std::string namedIn(const JSON& answer) {
        if (answer.contains("Errors")) return answer.at("Errors").toString();
        const JSON* texts = answer.find("Configuration/Receiver/Errors");
        return texts == nullptr ? "none" : texts->toString();
    }
    // The fake Moxa PC tool, the engine's for as long as this lives.
    struct ScopedMoxaTool {
        ScopedMoxaTool() { Trelmar::Input::setMoxaTool(std::make_shared<Trelmar::Input::MoxaTool>(tool.folder())); }
        ~ScopedMoxaTool() { Trelmar::Input::setMoxaTool(std::make_shared<Trelmar::Input::MoxaTool>()); }
        ScopedMoxaTool(const ScopedMoxaTool&) = delete;
        ScopedMoxaTool& operator=(const ScopedMoxaTool&) = delete;
        // How often the tool was run with these arguments.
        std::ptrdiff_t calls(std::string_view arguments) const { return std::ranges::count(tool.calls(), arguments); }

        TrelmarTools::FakeMoxaTool tool;
    };
    // Stops what runs, then starts the named configuration; the state message that answers the Start.
    JSON stopThenStart(std::string_view name) {
        send(R"({"Stop":true})");
        client.take();
        send(R"({"Start":[")" + std::string(name) + R"(",""]})");
        return client.takeOne();
    }
    // The state message's monitoring port: a Delete of no configuration answers with the state message.
    int data() {
        send(R"({"Delete":"Nobody"})");
        return client.takeOne().at("Data").get<int>();
    }
};

// An output the user tried and removed again is gone from the file: the next Start runs without it.
TEST_F(SavedAndRunning, AnOutputRemovedAfterItFailedIsGoneFromTheFileAndTheNextStartRuns) {
    const std::uint16_t vmsPort = freePort();
    const std::uint16_t heldPort = freePort();
    HeldPort held(heldPort);
    runtime.writeFile("NotADirectory", "a file");
    struct Case {
        std::string name;
        std::string failing;  // the output that cannot start
    };
    const std::vector<Case> cases = {
        {"a file whose folder cannot be made", R"({"Type":"VMS","OutputMethod":"File","FileName":")" +
                                                   runtime.path("NotADirectory/status.txt").string() + R"("})"},
        {"a WebSocket port another program holds", monitoring(heldPort)},
        {"a serial line whose device is absent",
         R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM6","BaudRate":9600,"DataBits":8,"StopBits":1,)"
         R"("ParityBits":"None","OnChange":true,"TidesOutput":"TideInfo"})"},
    };
    const std::string kept = list({monitoring(vmsPort)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAlpha(R"("Outputs":)" + kept);
        const JSON failed = updatePelidor(R"({"Outputs":)" + list({monitoring(vmsPort), c.failing}) + "}");
        // A serial line that does not open is only left out.
        if (c.name != "a serial line whose device is absent") {
            EXPECT_THAT(errorsOf(failed), HasSubstr("could not be started"));
        }
        const JSON answer = updatePelidor(R"({"Outputs":)" + kept + "}");
        EXPECT_EQ(errorsOf(answer), "none");
        EXPECT_EQ(member(answer, "Outputs"), kept);
        const Views seen = views("Outputs", "Alpha", "Alpha");
        EXPECT_EQ(seen.file, kept);
        EXPECT_EQ(seen.exported, kept);
        EXPECT_EQ(seen.got, kept);
        EXPECT_TRUE(portAccepts(vmsPort));

        const JSON started = stopThenStart("Alpha");
        EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
        EXPECT_EQ(views("Outputs", "Alpha", "Alpha").got, kept);
        EXPECT_TRUE(portAccepts(vmsPort));
        send(R"({"Stop":true})");
        client.take();
        manager.reset();
    }
}

// An Update that names the heading neither sets up nor names the outputs, one of which cannot start: its own steps all
// run (the receiver's settings read back, the tides hold-off resolved), and the file keeps the outputs as configured.
TEST_F(SavedAndRunning, AnUpdateThatDoesNotNameTheOutputsNeitherSetsThemUpNorNamesThem) {
    const std::uint16_t vmsPort = freePort();
    const std::uint16_t heldPort = freePort();
    std::optional<HeldPort> held(std::in_place, heldPort);
    const std::string configured = list({monitoring(vmsPort), monitoring(heldPort)});
    startAlpha(R"("Outputs":)" + list({monitoring(vmsPort)}));
    EXPECT_THAT(errorsOf(updatePelidor(R"({"Outputs":)" + configured + "}")), HasSubstr("could not be started"));

    EventLogger::getInstance().setEventState(703, true, false, EventLogger::catalogueSeverity);
    fs::remove(runtime.path("Log/Trace/onClientRecieved.log"));
    const JSON answer = updatePelidor(R"({"Heading":{"Source":"INS"}})");
    EXPECT_EQ(errorsOf(answer), "none");
    EXPECT_TRUE(answer.contains("Parameters"));
    EXPECT_THAT(traceMessages("onClientRecieved"), testing::Contains("active config reloaded receiver settings"));
    EXPECT_FALSE(hasEvent(703));
    EXPECT_EQ(member(answer, "Heading"), R"({"Source":"INS"})");
    EXPECT_EQ(member(answer, "Outputs"), list({monitoring(vmsPort)}));

    const Views outputs = views("Outputs", "Alpha", "Alpha");
    EXPECT_EQ(outputs.file, configured);
    EXPECT_EQ(outputs.exported, configured);
    EXPECT_EQ(outputs.got, list({monitoring(vmsPort)}));
    const Views heading = views("Heading", "Alpha", "Alpha");
    EXPECT_EQ(heading.file, R"({"Source":"INS"})");
    EXPECT_EQ(heading.exported, R"({"Source":"INS"})");
    EXPECT_EQ(heading.got, R"({"Source":"INS"})");
    EXPECT_TRUE(portAccepts(vmsPort));

    // Once the port is free, a Start sets up what the file holds.
    held.reset();
    const JSON started = stopThenStart("Alpha");
    EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
    EXPECT_EQ(views("Outputs", "Alpha", "Alpha").got, configured);
    EXPECT_TRUE(portAccepts(vmsPort));
    EXPECT_TRUE(portAccepts(heldPort));
}

// A stopped configuration shows its file, not its last run; its next Start tries again what could not start.
TEST_F(SavedAndRunning, AStoppedConfigurationShowsItsFileAndItsStartTriesAgainWhatCouldNotStart) {
    const std::uint16_t vmsPort = freePort();
    const std::string tidesOnCOM6 =
        R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM6","BaudRate":9600,"DataBits":8,"StopBits":1,)"
        R"("ParityBits":"None","OnChange":true,"TidesOutput":"TideInfo"})";
    const std::string configured = list({monitoring(vmsPort), tidesOnCOM6});
    startAlpha(R"("Outputs":)" + configured);
    const Views running = views("Outputs", "Alpha", "Alpha");
    EXPECT_EQ(running.file, configured);
    EXPECT_EQ(running.exported, configured);
    EXPECT_EQ(running.got, list({monitoring(vmsPort)}));

    send(R"({"Stop":true})");
    EXPECT_EQ(member(client.takeOne(), "Outputs"), "missing");
    const Views stopped = views("Outputs", "Alpha", "Alpha");
    EXPECT_EQ(stopped.file, configured);
    EXPECT_EQ(stopped.exported, configured);
    EXPECT_EQ(stopped.got, configured);
    EXPECT_FALSE(portAccepts(vmsPort));

    MoxaTest::PseudoTerminal com6;
    fs::create_symlink(com6.path(), runtime.path("com6"));
    const JSON started = stopThenStart("Alpha");
    EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
    EXPECT_EQ(views("Outputs", "Alpha", "Alpha").got, configured);
    EXPECT_TRUE(portAccepts(vmsPort));
}

// A Save that renames the running configuration's slot stands through a later Update: the Update writes the sections it
// names into the slot as the Save left it, and the configuration runs on under the name it was started with.
TEST_F(SavedAndRunning, ASaveThatRenamesTheRunningConfigurationStandsThroughAnUpdate) {
    startAlpha(R"("Heading":{"Source":"GNSS"})");
    JSON renamed = JSON::parse(document("Beta", R"("Heading":{"Source":"GNSS"},"Tides":null)"));
    renamed["OldName"] = JSON("Alpha");
    send(JSON(JSON::Object{{"Save", renamed}}).toString());
    ASSERT_EQ(errorsOf(client.takeOne()), "none");

    const JSON answer = updatePelidor(R"({"Heading":{"Source":"INS"}})");
    EXPECT_EQ(errorsOf(answer), "none");
    EXPECT_EQ(member(answer, "Name"), R"("Alpha")");
    EXPECT_EQ(member(answer, "Heading"), R"({"Source":"INS"})");
    EXPECT_EQ(member(answer, "Tides"), "missing");
    const Views name = views("Name", "Beta", "Alpha");
    EXPECT_EQ(name.file, R"("Beta")");
    EXPECT_EQ(name.exported, R"("Beta")");
    EXPECT_EQ(name.got, R"("Alpha")");
    const Views heading = views("Heading", "Beta", "Alpha");
    EXPECT_EQ(heading.file, R"({"Source":"INS"})");
    EXPECT_EQ(heading.exported, R"({"Source":"INS"})");
    EXPECT_EQ(heading.got, R"({"Source":"INS"})");
    // What the Save changed and the Update did not name stays as the Save left it.
    EXPECT_EQ(views("Tides", "Beta", "Alpha").file, "null");
    EXPECT_EQ(views("Name", "Alpha", "Alpha").exported, "not exported");
    EXPECT_EQ(runtime.readFile("Resources/autostart.kif"), "Beta");
    EXPECT_EQ(script->alive.load(), 1);

    const JSON started = stopThenStart("Beta");
    EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
    EXPECT_EQ(started.at("State").at("Name").get<std::string>(), "Beta");
    EXPECT_EQ(views("Heading", "Beta", "Beta").got, R"({"Source":"INS"})");
}

// A KR3 moved to a new address answers there only: the file follows it even when the restart on the new address
// fails and stops the configuration, so that the next Start finds the receiver.
TEST_F(SavedAndRunning, AReceiverMovedToANewAddressIsFollowedByTheFileWhenItsRestartFails) {
    startAlpha(R"("Logging":{"Directory":")" + runtime.path("Recordings").string() + R"("})");
    // An Update first: the slot then holds the saved configuration apart from the running one.
    ASSERT_EQ(errorsOf(updatePelidor(R"({"Heading":{"Source":"INS"}})")), "none");
    // The restart's start step cannot make the recordings folder.
    fs::remove_all(runtime.path("Recordings"));
    runtime.writeFile("Recordings", "a file");
    send(R"({"Update":{"Receiver":{"IP":{"Mode":"Static","Address":"127.0.0.43","SubnetMask":"255.255.255.0",)"
         R"("Gateway":"127.0.0.1","DNS":"127.0.0.53"}}}})");
    const JSON answer = client.takeOne();
    EXPECT_THAT(errorsOf(answer), HasSubstr("Panic!"));
    EXPECT_THAT(errorsOf(answer), Not(HasSubstr("Could not find")));
    EXPECT_EQ(manager->getActiveConfiguration(), nullptr);
    EXPECT_EQ(script->alive.load(), 0);

    const Views address = views("IP", "Alpha", "Alpha");
    EXPECT_EQ(address.file, R"("127.0.0.43")");
    EXPECT_EQ(address.exported, R"("127.0.0.43")");
    EXPECT_EQ(address.got, R"("127.0.0.43")");
    EXPECT_EQ(views("Heading", "Alpha", "Alpha").file, R"({"Source":"INS"})");

    fs::remove(runtime.path("Recordings"));
    script->takeCalls();
    const JSON started = stopThenStart("Alpha");
    EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
    EXPECT_EQ(started.at("State").at("ReceiverIP").get<std::string>(), "127.0.0.43");
    EXPECT_THAT(script->takeCalls(), testing::Contains("created 127.0.0.43"));
}

// The Moxa PC ports applied before a port that was refused run with their new settings: the running configuration
// shows them, and an Update back to their old settings applies those again.
TEST_F(SavedAndRunning, MoxaPortsAppliedBeforeARefusedPortAreShownAndCanBeSetBack) {
    TrelmarTools::FakeMoxaTool tool;
    Trelmar::Input::setMoxaTool(std::make_shared<Trelmar::Input::MoxaTool>(tool.folder()));
    const auto modeCalls = [&tool](std::string_view call) { return std::ranges::count(tool.calls(), call); };
    const std::string initial = R"({"M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS232"}})";
    startAlpha();
    ASSERT_EQ(views("MoxaPc", "Alpha", "Alpha").got, initial);
    // The start set the default section's modes.
    ASSERT_EQ(modeCalls("-p 0 -m 0"), 1);
    ASSERT_EQ(modeCalls("-p 1 -m 0"), 1);

    const std::string refused =
        R"({"M1":{"Protocol":"RS422"},"M2":{"Protocol":"RS422"},"M4":{"BaudRate":9600,"DataBits":8,"StopBits":1}})";
    const JSON answer = updatePelidor(R"({"MoxaPc":)" + refused + "}");
    EXPECT_EQ(errorsOf(answer), R"(["Incorrect configuration sent to MOXA PC"])");
    EXPECT_EQ(modeCalls("-p 0 -m 3"), 1);
    EXPECT_EQ(modeCalls("-p 1 -m 3"), 1);
    const Views applied = views("MoxaPc", "Alpha", "Alpha");
    EXPECT_EQ(applied.file, refused);
    EXPECT_EQ(applied.exported, refused);
    EXPECT_EQ(applied.got, R"({"M1":{"Protocol":"RS422"},"M2":{"Protocol":"RS422"}})");

    EXPECT_EQ(errorsOf(updatePelidor(R"({"MoxaPc":)" + initial + "}")), "none");
    EXPECT_EQ(modeCalls("-p 0 -m 0"), 2);
    EXPECT_EQ(modeCalls("-p 1 -m 0"), 2);
    const Views back = views("MoxaPc", "Alpha", "Alpha");
    EXPECT_EQ(back.file, initial);
    EXPECT_EQ(back.exported, initial);
    EXPECT_EQ(back.got, initial);

    const JSON started = stopThenStart("Alpha");
    EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
    EXPECT_EQ(views("MoxaPc", "Alpha", "Alpha").got, initial);
    send(R"({"Stop":true})");
    client.take();
    Trelmar::Input::setMoxaTool(std::make_shared<Trelmar::Input::MoxaTool>());
}

// An output that runs on while it cannot be taken down (its file's folder has become a file) stays listed, so that a
// later Update takes it down.
TEST_F(SavedAndRunning, AnOutputThatCouldNotBeTakenDownStaysListedUntilALaterUpdateTakesItDown) {
    const std::string fileOutput =
        R"({"Type":"VMS","OutputMethod":"File","FileName":")" + runtime.path("Status/status.txt").string() + R"("})";
    startAlpha(R"("Outputs":)" + list({fileOutput}));
    const auto encoders = [this] { return manager->getActiveConfiguration()->getOutputManager()->getEncoderCount(); };
    ASSERT_EQ(encoders(), 1U);
    fs::remove_all(runtime.path("Status"));
    runtime.writeFile("Status", "a file");

    const JSON failed = updatePelidor(R"({"Outputs":[]})");
    EXPECT_EQ(errorsOf(failed), R"(["Error configuring outputs"])");
    EXPECT_EQ(member(failed, "Outputs"), list({fileOutput}));
    EXPECT_EQ(encoders(), 1U);
    const Views runningOn = views("Outputs", "Alpha", "Alpha");
    EXPECT_EQ(runningOn.file, "[]");
    EXPECT_EQ(runningOn.exported, "[]");
    EXPECT_EQ(runningOn.got, list({fileOutput}));

    fs::remove(runtime.path("Status"));
    const JSON answer = updatePelidor(R"({"Outputs":[]})");
    EXPECT_EQ(errorsOf(answer), "none");
    EXPECT_EQ(encoders(), 0U);
    const Views removed = views("Outputs", "Alpha", "Alpha");
    EXPECT_EQ(removed.file, "[]");
    EXPECT_EQ(removed.exported, "[]");
    EXPECT_EQ(removed.got, "[]");

    const JSON started = stopThenStart("Alpha");
    EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
    EXPECT_EQ(encoders(), 0U);
}

// The output manager serves one output per port: of two monitoring outputs on one port, the second is named as not
// started and is not listed as running.
TEST_F(SavedAndRunning, OfTwoOutputsOnOnePortTheSecondIsNamedAndNotListed) {
    const std::uint16_t vmsPort = freePort();
    startAlpha();
    const std::string twice = list({monitoring(vmsPort), monitoring(vmsPort)});
    const JSON answer = updatePelidor(R"({"Outputs":)" + twice + "}");
    EXPECT_EQ(errorsOf(answer), R"(["Error configuring outputs","VMS output on WebSocket port )" +
                                    std::to_string(vmsPort) + R"( could not be started"])");
    EXPECT_EQ(member(answer, "Outputs"), list({monitoring(vmsPort)}));
    const Views seen = views("Outputs", "Alpha", "Alpha");
    EXPECT_EQ(seen.file, twice);
    EXPECT_EQ(seen.exported, twice);
    EXPECT_EQ(seen.got, list({monitoring(vmsPort)}));
    EXPECT_EQ(manager->getActiveConfiguration()->getOutputManager()->getEncoderCount(), 1U);

    const JSON started = stopThenStart("Alpha");
    EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
    EXPECT_EQ(views("Outputs", "Alpha", "Alpha").got, list({monitoring(vmsPort)}));
    EXPECT_TRUE(portAccepts(vmsPort));
}

// An Update applies each section it names as the engine reads and stores it, as a Start of the file would: a KR3's
// navigation sentence output is a setting of its receiver and leaves "Outputs", and a geoid model given by its number
// is read as its name. The answer, Get, the file and the next Start agree.
TEST_F(SavedAndRunning, AnUpdateAppliesEachSectionAsItIsStored) {
    const std::uint16_t vmsPort = freePort();
    const std::string tides = R"({"ReferencePoint":"Antenna","ReferenceHeight":1.5,"AveragingInterval":600,)";
    struct Case {
        std::string name;
        std::string key;
        std::string sent;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"a navigation sentence output beside a monitoring output", "Outputs",
         list({monitoring(vmsPort), R"({"Type":"SORKEL","Version":4,"NavPoint":1})"}), list({monitoring(vmsPort)})},
        {"a geoid model given by its number", "Tides", tides + R"("GeoidModel":0})",
         tides + R"("GeoidModel":"EGM96"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAlpha();
        const JSON answer = updatePelidor(R"({")" + c.key + R"(":)" + c.sent + "}");
        EXPECT_EQ(errorsOf(answer), "none");
        const std::string stored = JSON::parse(c.stored).toString();
        EXPECT_EQ(member(answer, c.key), stored);
        const Views updated = views(c.key, "Alpha", "Alpha");
        EXPECT_EQ(updated.file, stored);
        EXPECT_EQ(updated.exported, stored);
        EXPECT_EQ(updated.got, stored);

        const JSON started = stopThenStart("Alpha");
        EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
        EXPECT_EQ(views(c.key, "Alpha", "Alpha").got, stored);
        send(R"({"Stop":true})");
        client.take();
        manager.reset();
    }
}

// An output that a Start keeps and lists though it creates nothing (a monitoring output whose "Port" is text, a KR760's
// navigation sentence output, which has no "OutputMethod") is taken by an Update alike, whether it comes or goes: the
// other outputs of the list are set up or taken down, and nothing is named.
TEST_F(SavedAndRunning, AnOutputThatCreatesNothingIsTakenByAnUpdateAsByAStart) {
    const std::uint16_t vmsPort = freePort();
    const std::string textPort = R"({"Type":"VMS","OutputMethod":"WebSocket","Port":"9990"})";
    const std::string navigation = R"({"Type":"SORKEL","Version":4,"NavPoint":1})";
    struct Case {
        std::string name;
        std::string model;
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    const std::vector<Case> cases = {
        {"a port as text comes", "KR3", {monitoring(vmsPort)}, {textPort}},
        {"a port as text goes", "KR3", {textPort}, {monitoring(vmsPort)}},
        {"a KR760's navigation output comes", "KR760", {monitoring(vmsPort)}, {navigation, monitoring(vmsPort)}},
        {"a KR760's navigation output goes", "KR760", {navigation}, {monitoring(vmsPort)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JSON configured = JSON::parse(document("Alpha", R"("Outputs":)" + list(c.before)));
        configured["Configuration"]["Pelidor"]["Receiver"] = JSON(c.model);
        runtime.writeFile("Configurations/0.kjc", configured.toString());
        startManager();
        send(R"({"Start":["Alpha",""]})");
        ASSERT_EQ(member(client.takeOne(), "Outputs"), list(c.before));
        const JSON answer = updatePelidor(R"({"Outputs":)" + list(c.after) + "}");
        EXPECT_EQ(errorsOf(answer), "none");
        EXPECT_EQ(member(answer, "Outputs"), list(c.after));
        const Views updated = views("Outputs", "Alpha", "Alpha");
        EXPECT_EQ(updated.file, list(c.after));
        EXPECT_EQ(updated.got, list(c.after));
        const bool served = std::ranges::count(c.after, monitoring(vmsPort)) > 0;
        EXPECT_EQ(portAccepts(vmsPort), served);
        EXPECT_EQ(data(), served ? vmsPort : 0);

        const JSON started = stopThenStart("Alpha");
        EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
        EXPECT_EQ(views("Outputs", "Alpha", "Alpha").got, list(c.after));
        send(R"({"Stop":true})");
        client.take();
        manager.reset();
    }
}

// A target refused for want of a position (measured from a vessel point before the first fix) is kept in the file as
// the client sent it, beside the targets taken, which the file keeps completed: the client that edits from Export
// loses nothing, and the next Start takes it once it can be placed.
TEST_F(SavedAndRunning, ATargetRefusedInAnUpdateStaysInTheFileAsSent) {
    startAlpha(R"("Vessel":{"Reference":[{"ID":1,"X":0,"Y":0},{"ID":2,"X":1.5,"Y":-2}]})");
    const std::string placed = R"({"ID":10,"Name":"T10","Target":true,"Geodetic":{"Lat":50.0,"Long":1.0}})";
    const std::string fromVessel = R"({"ID":11,"Name":"T11","Target":true,"RAB":{"Bearing":90,"Range":500,"From":1}})";
    const JSON answer = updatePelidor(R"({"Targets":[)" + placed + "," + fromVessel + "]}");
    EXPECT_EQ(errorsOf(answer), R"(["Invalid position supplied in T11."])");
    const auto held = [this](std::uint64_t id) {
        return manager->getActiveConfiguration()->getOutputManager()->getTargetPosition(id);
    };
    EXPECT_TRUE(held(10).isValid());
    EXPECT_THROW(held(11), std::out_of_range);

    const Views targets = views("Targets", "Alpha", "Alpha");
    const JSON running = JSON::parse(targets.got);
    ASSERT_EQ(running.asArray().size(), 1U) << targets.got;
    EXPECT_TRUE(running.asArray()[0].contains("UTM", JSON::Type::Object));
    const std::string kept = "[" + running.asArray()[0].toString() + "," + JSON::parse(fromVessel).toString() + "]";
    EXPECT_EQ(targets.file, kept);
    EXPECT_EQ(targets.exported, kept);

    const JSON started = stopThenStart("Alpha");
    EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
    EXPECT_TRUE(held(10).isValid());
    EXPECT_THROW(held(11), std::out_of_range);
    const Views restarted = views("Targets", "Alpha", "Alpha");
    EXPECT_EQ(restarted.file, kept);
    EXPECT_EQ(restarted.got, targets.got);
}

// "Outputs": null asks for no outputs, as a Start reads it: every output is taken down, and the answer, Get, Export,
// the file and the next Start all agree that none runs.
TEST_F(SavedAndRunning, AnUpdateOfTheOutputsToNullTakesEveryOutputDown) {
    const std::uint16_t vmsPort = freePort();
    const std::string fileOutput =
        R"({"Type":"VMS","OutputMethod":"File","FileName":")" + runtime.path("Status/status.txt").string() + R"("})";
    startAlpha(R"("Outputs":)" + list({monitoring(vmsPort), fileOutput}));
    const auto encoders = [this] { return manager->getActiveConfiguration()->getOutputManager()->getEncoderCount(); };
    ASSERT_EQ(encoders(), 2U);
    ASSERT_TRUE(portAccepts(vmsPort));

    const JSON answer = updatePelidor(R"({"Outputs":null})");
    EXPECT_EQ(errorsOf(answer), "none");
    EXPECT_EQ(member(answer, "Outputs"), "null");
    EXPECT_EQ(encoders(), 0U);
    EXPECT_FALSE(portAccepts(vmsPort));
    const Views none = views("Outputs", "Alpha", "Alpha");
    EXPECT_EQ(none.file, "null");
    EXPECT_EQ(none.exported, "null");
    EXPECT_EQ(none.got, "null");

    const JSON started = stopThenStart("Alpha");
    EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
    EXPECT_EQ(started.at("Data").get<int>(), 0);
    EXPECT_EQ(views("Outputs", "Alpha", "Alpha").got, "null");
    EXPECT_EQ(encoders(), 0U);
    EXPECT_FALSE(portAccepts(vmsPort));
}

// A restart inside an Update (the receiver moved, or the configuration names another address) sets up the outputs as
// an Update does: those that ran run again, and one that cannot start is named while the others run on. The next
// Start, with the port free, runs them all.
TEST_F(SavedAndRunning, ARestartInsideAnUpdateNamesAnOutputThatCannotStartAndRunsTheOthers) {
    struct Case {
        std::string name;
        std::string frame;
        std::size_t replies;  // the last is the answer
    };
    const std::vector<Case> cases = {
        {"the receiver moved to a new address",
         R"({"Update":{"Receiver":{"IP":{"Mode":"Static","Address":"127.0.0.43","SubnetMask":"255.255.255.0",)"
         R"("Gateway":"127.0.0.1","DNS":"127.0.0.53"}}}})",
         1},
        {"the configuration names another address", R"({"Update":{"Pelidor":{"IP":"127.0.0.43"}}})", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint16_t vmsPort = freePort();
        const std::uint16_t heldPort = freePort();
        std::optional<HeldPort> held(std::in_place, heldPort);
        const std::string configured = list({monitoring(vmsPort), monitoring(heldPort)});
        startAlpha(R"("Outputs":)" + list({monitoring(vmsPort)}));
        ASSERT_THAT(errorsOf(updatePelidor(R"({"Outputs":)" + configured + "}")), HasSubstr("could not be started"));

        send(c.frame);
        const std::vector<std::string> replies = client.take();
        ASSERT_EQ(replies.size(), c.replies);
        const JSON answer = JSON::parse(replies.back());
        EXPECT_THAT(namedIn(answer),
                    HasSubstr("VMS output on WebSocket port " + std::to_string(heldPort) + " could not be started"));
        EXPECT_THAT(namedIn(answer), Not(HasSubstr("Panic!")));
        ASSERT_NE(manager->getActiveConfiguration(), nullptr);
        EXPECT_EQ(std::string(manager->getActiveConfiguration()->getIP()), "127.0.0.43");
        EXPECT_EQ(manager->getActiveConfiguration()->getOutputManager()->getEncoderCount(), 1U);
        EXPECT_TRUE(portAccepts(vmsPort));
        const Views outputs = views("Outputs", "Alpha", "Alpha");
        EXPECT_EQ(outputs.file, configured);
        EXPECT_EQ(outputs.exported, configured);
        EXPECT_EQ(outputs.got, list({monitoring(vmsPort)}));
        const Views address = views("IP", "Alpha", "Alpha");
        EXPECT_EQ(address.file, R"("127.0.0.43")");
        EXPECT_EQ(address.exported, R"("127.0.0.43")");
        EXPECT_EQ(address.got, R"("127.0.0.43")");

        held.reset();
        script->takeCalls();
        const JSON started = stopThenStart("Alpha");
        EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
        EXPECT_THAT(script->takeCalls(), testing::Contains("created 127.0.0.43"));
        EXPECT_EQ(views("Outputs", "Alpha", "Alpha").got, configured);
        EXPECT_TRUE(portAccepts(vmsPort));
        EXPECT_TRUE(portAccepts(heldPort));
        send(R"({"Stop":true})");
        client.take();
        manager.reset();
    }
}

// A Start sets the line modes of the Moxa PC's own ports as the file holds them: a mode the tool could not set at an
// Update is tried again, and a port whose mode could not be set is not shown as running with it, so that an Update
// that sends it again sets it.
TEST_F(SavedAndRunning, AStartSetsTheMoxaLineModesTheFileHolds) {
    ScopedMoxaTool moxa;
    startAlpha();
    const std::string both232 = R"({"M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS232"}})";
    ASSERT_EQ(views("MoxaPc", "Alpha", "Alpha").got, both232);
    // The start set the default section's modes.
    ASSERT_EQ(moxa.calls("-p 1 -m 0"), 1);

    const std::string sent = R"({"M1":{"Protocol":"RS422"},"M2":{"Protocol":"RS232"}})";
    moxa.tool.setExitStatus(1);
    const JSON answer = updatePelidor(R"({"MoxaPc":)" + sent + "}");
    EXPECT_EQ(errorsOf(answer), R"(["Failure configuring Moxa Port: M1"])");
    EXPECT_EQ(moxa.calls("-p 0 -m 3"), 1);
    const Views failed = views("MoxaPc", "Alpha", "Alpha");
    EXPECT_EQ(failed.file, sent);
    EXPECT_EQ(failed.exported, sent);
    EXPECT_EQ(failed.got, both232);

    // The tool works again: the Start sets both modes of the file.
    moxa.tool.setExitStatus(0);
    JSON started = stopThenStart("Alpha");
    EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
    EXPECT_EQ(moxa.calls("-p 0 -m 3"), 2);
    EXPECT_EQ(moxa.calls("-p 1 -m 0"), 2);
    EXPECT_EQ(views("MoxaPc", "Alpha", "Alpha").got, sent);

    // The tool fails at a Start: neither port shows a mode, and an Update of the same section sets both.
    moxa.tool.setExitStatus(1);
    started = stopThenStart("Alpha");
    EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
    EXPECT_EQ(moxa.calls("-p 0 -m 3"), 3);
    EXPECT_EQ(moxa.calls("-p 1 -m 0"), 3);
    EXPECT_EQ(views("MoxaPc", "Alpha", "Alpha").got, "{}");
    moxa.tool.setExitStatus(0);
    EXPECT_EQ(errorsOf(updatePelidor(R"({"MoxaPc":)" + sent + "}")), "none");
    EXPECT_EQ(moxa.calls("-p 0 -m 3"), 4);
    EXPECT_EQ(moxa.calls("-p 1 -m 0"), 4);
    const Views applied = views("MoxaPc", "Alpha", "Alpha");
    EXPECT_EQ(applied.file, sent);
    EXPECT_EQ(applied.exported, sent);
    EXPECT_EQ(applied.got, sent);

    started = stopThenStart("Alpha");
    EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
    EXPECT_EQ(views("MoxaPc", "Alpha", "Alpha").got, sent);
    send(R"({"Stop":true})");
    client.take();
}

// A configuration whose file has no Moxa PC section runs with the default one: its Start sets the line modes the
// default shows, whatever another configuration set before, and a line the tool could not set is not shown, so that an
// Update of it sets it.
TEST_F(SavedAndRunning, AStartSetsTheLineModesOfTheDefaultMoxaSection) {
    ScopedMoxaTool moxa;
    runtime.writeFile("Configurations/1.kjc", document("Beta"));
    startAlpha(R"("MoxaPc":{"M1":{"Protocol":"RS422"},"M2":{"Protocol":"RS422"}})");
    ASSERT_EQ(moxa.calls("-p 0 -m 3"), 1);
    ASSERT_EQ(moxa.calls("-p 1 -m 3"), 1);
    send(R"({"Stop":true})");
    client.take();

    moxa.tool.setPortFailing(0, true);
    send(R"({"Start":["Beta",""]})");
    const JSON answer = client.takeOne();
    EXPECT_EQ(answer.at("Mode").get<std::string>(), "Tessaryn") << answer.toString();
    EXPECT_EQ(moxa.calls("-p 0 -m 0"), 1);
    EXPECT_EQ(moxa.calls("-p 1 -m 0"), 1);
    const Views started = views("MoxaPc", "Beta", "Beta", 1);
    EXPECT_EQ(started.file, "missing");
    EXPECT_EQ(started.exported, "missing");
    EXPECT_EQ(started.got, R"({"M2":{"Protocol":"RS232"}})");

    moxa.tool.setPortFailing(0, false);
    const std::string both232 = R"({"M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS232"}})";
    EXPECT_EQ(errorsOf(updatePelidor(R"({"MoxaPc":)" + both232 + "}")), "none");
    EXPECT_EQ(moxa.calls("-p 0 -m 0"), 2);
    EXPECT_EQ(moxa.calls("-p 1 -m 0"), 1);
    const Views updated = views("MoxaPc", "Beta", "Beta", 1);
    EXPECT_EQ(updated.file, both232);
    EXPECT_EQ(updated.exported, both232);
    // The line set again comes after the one that ran on.
    EXPECT_EQ(updated.got, R"({"M2":{"Protocol":"RS232"},"M1":{"Protocol":"RS232"}})");

    const JSON restarted = stopThenStart("Beta");
    EXPECT_EQ(restarted.at("Mode").get<std::string>(), "Tessaryn") << restarted.toString();
    EXPECT_EQ(moxa.calls("-p 0 -m 0"), 3);
    EXPECT_EQ(moxa.calls("-p 1 -m 0"), 2);
    EXPECT_EQ(views("MoxaPc", "Beta", "Beta", 1).got, both232);
    send(R"({"Stop":true})");
    client.take();
}

// A bridged port of the Moxa PC that a Start does not set up is not shown as running: one refused for its serial line,
// and the ports after it, which the refusal leaves alone. An Update that sends them again, the refused one mended,
// sets them up.
TEST_F(SavedAndRunning, AStartShowsOnlyTheMoxaBridgesItSetUp) {
    ScopedMoxaTool moxa;
    // Nothing feeds the bridges: the start does not wait for their data.
    Trelmar::Configuration::setActivationTimings({.bridgeCheckLimit = std::chrono::seconds(0)});
    const auto bridged = [this](std::string_view serialPort) {
        return runtime.traceLog("MOXAPC").find("serial port: " + std::string(serialPort)) != std::string::npos;
    };
    const std::string lines = R"("M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS232"})";
    const std::string line = R"({"BaudRate":9600,"DataBits":8,"StopBits":1,"ParityBits":"None"})";
    const std::string configured =
        "{" + lines + R"(,"M3":)" + line + R"(,"M4":{"BaudRate":9600,"DataBits":8,"StopBits":1},"M5":)" + line + "}";
    startAlpha(R"("MoxaPc":)" + configured);
    const std::string setUp = "{" + lines + R"(,"M3":)" + line + "}";
    const Views started = views("MoxaPc", "Alpha", "Alpha");
    EXPECT_EQ(started.file, configured);
    EXPECT_EQ(started.exported, configured);
    EXPECT_EQ(started.got, setUp);
    EXPECT_TRUE(bridged("COM3"));
    EXPECT_FALSE(bridged("COM5"));

    const std::string mended = "{" + lines + R"(,"M3":)" + line + R"(,"M4":{},"M5":)" + line + "}";
    EXPECT_EQ(errorsOf(updatePelidor(R"({"MoxaPc":)" + mended + "}")), "none");
    EXPECT_TRUE(bridged("COM5"));
    const Views updated = views("MoxaPc", "Alpha", "Alpha");
    EXPECT_EQ(updated.file, mended);
    EXPECT_EQ(updated.exported, mended);
    EXPECT_EQ(updated.got, mended);

    const JSON restarted = stopThenStart("Alpha");
    EXPECT_EQ(restarted.at("Mode").get<std::string>(), "Tessaryn") << restarted.toString();
    EXPECT_EQ(views("MoxaPc", "Alpha", "Alpha").got, mended);
    send(R"({"Stop":true})");
    client.take();
    Trelmar::Configuration::setActivationTimings({});
}

// "MoxaPc": null asks for no Moxa PC configuration, as a Start reads it: every bridge is taken down, no mode is set,
// and the answer, Get, Export, the file and the next Start all agree on null.
TEST_F(SavedAndRunning, AnUpdateOfTheMoxaSectionToNullTakesEveryBridgeDown) {
    ScopedMoxaTool moxa;
    // Nothing feeds the bridge: the start does not wait for its data.
    Trelmar::Configuration::setActivationTimings({.bridgeCheckLimit = std::chrono::seconds(0)});
    MoxaTest::PseudoTerminal com3;
    runtime.writeFile("Resources/serialports.map",
                      "COM3=" + com3.path() + "\nCOM6=" + runtime.path("com6").string() + "\n");
    startAlpha(R"("MoxaPc":{"M1":{"Protocol":"RS422"},"M2":{"Protocol":"RS232"},)"
               R"("M3":{"BaudRate":9600,"DataBits":8,"StopBits":1,"ParityBits":"None"}})");
    ASSERT_FALSE(com3.isFree());
    const std::size_t calls = moxa.tool.calls().size();

    const JSON answer = updatePelidor(R"({"MoxaPc":null})");
    EXPECT_EQ(errorsOf(answer), "none");
    EXPECT_EQ(member(answer, "MoxaPc"), "null");
    EXPECT_TRUE(com3.isFree());
    const Views none = views("MoxaPc", "Alpha", "Alpha");
    EXPECT_EQ(none.file, "null");
    EXPECT_EQ(none.exported, "null");
    EXPECT_EQ(none.got, "null");

    const JSON started = stopThenStart("Alpha");
    EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
    EXPECT_EQ(views("MoxaPc", "Alpha", "Alpha").got, "null");
    EXPECT_TRUE(com3.isFree());
    EXPECT_EQ(moxa.tool.calls().size(), calls);
    send(R"({"Stop":true})");
    client.take();
    Trelmar::Configuration::setActivationTimings({});
}

// A "MoxaPc" section that is neither an object nor null names no port: an Update of it is answered as a refused Moxa PC
// configuration and what runs keeps its bridges and line modes, while the file keeps the section as sent; the next
// Start, which finds no port in it, sets up none.
TEST_F(SavedAndRunning, AMoxaSectionOfAnotherKindIsRefusedByAnUpdateAndSetsUpNothingAtTheNextStart) {
    ScopedMoxaTool moxa;
    // Nothing feeds the bridge: the start does not wait for its data.
    Trelmar::Configuration::setActivationTimings({.bridgeCheckLimit = std::chrono::seconds(0)});
    MoxaTest::PseudoTerminal com3;
    runtime.writeFile("Resources/serialports.map",
                      "COM3=" + com3.path() + "\nCOM6=" + runtime.path("com6").string() + "\n");
    const std::string configured = R"({"M1":{"Protocol":"RS422"},"M2":{"Protocol":"RS232"},)"
                                   R"("M3":{"BaudRate":9600,"DataBits":8,"StopBits":1,"ParityBits":"None"}})";
    startAlpha(R"("MoxaPc":)" + configured);
    ASSERT_FALSE(com3.isFree());
    const std::size_t calls = moxa.tool.calls().size();

    const JSON answer = updatePelidor(R"({"MoxaPc":[1]})");
    EXPECT_EQ(errorsOf(answer), R"(["Incorrect configuration sent to MOXA PC"])");
    EXPECT_EQ(member(answer, "MoxaPc"), configured);
    EXPECT_FALSE(com3.isFree());
    EXPECT_EQ(moxa.tool.calls().size(), calls);
    const Views refused = views("MoxaPc", "Alpha", "Alpha");
    EXPECT_EQ(refused.file, "[1]");
    EXPECT_EQ(refused.exported, "[1]");
    EXPECT_EQ(refused.got, configured);

    const JSON started = stopThenStart("Alpha");
    EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
    EXPECT_EQ(views("MoxaPc", "Alpha", "Alpha").got, "[1]");
    EXPECT_TRUE(com3.isFree());
    EXPECT_EQ(moxa.tool.calls().size(), calls);
    send(R"({"Stop":true})");
    client.take();
    Trelmar::Configuration::setActivationTimings({});
}

// A Moxa PC port whose "Protocol" is no text is named as not set, and the ports after it are set all the same.
TEST_F(SavedAndRunning, AMoxaPortWhoseProtocolIsNoTextIsNamedAndThePortsAfterItAreSet) {
    ScopedMoxaTool moxa;
    startAlpha();
    const std::string sent = R"({"M1":{"Protocol":5},"M2":{"Protocol":"RS422"}})";
    const JSON answer = updatePelidor(R"({"MoxaPc":)" + sent + "}");
    EXPECT_EQ(errorsOf(answer), R"(["Failure configuring Moxa Port: M1"])");
    EXPECT_EQ(moxa.calls("-p 1 -m 3"), 1);
    const Views seen = views("MoxaPc", "Alpha", "Alpha");
    EXPECT_EQ(seen.file, sent);
    EXPECT_EQ(seen.exported, sent);
    EXPECT_EQ(seen.got, R"({"M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS422"}})");

    const JSON started = stopThenStart("Alpha");
    EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
    EXPECT_EQ(moxa.calls("-p 1 -m 3"), 2);
    EXPECT_EQ(views("MoxaPc", "Alpha", "Alpha").got, R"({"M2":{"Protocol":"RS422"}})");
    send(R"({"Stop":true})");
    client.take();
}

// A document the engine cannot read as a configuration (a receiver model it does not know, a navigation sentence
// output, the first or a later one, without its version or with its version as text, no "Pelidor" section, the older
// flat layout with a receiver that is no text) is refused as an invalid configuration file, whether a Save, an Import
// or an Update brings it: nothing saved or running changes, and the channel serves on.
TEST_F(SavedAndRunning, ADocumentThatCannotBeReadAsAConfigurationIsRefusedAndNothingChanges) {
    const std::uint16_t vmsPort = freePort();
    const std::uint16_t otherPort = freePort();
    const std::string outputs = R"("Outputs":)" + list({monitoring(vmsPort)});
    const std::string other = list({monitoring(otherPort)});
    const std::string sorkel = R"([{"Type":"SORKEL","NavPoint":2}])";
    const auto import = [](const std::string& document) {
        return JSON(JSON::Object{{"Import", JSON(JSON::Array{JSON("Omega.kjc"), JSON(document)})}}).toString();
    };
    const std::string unknownModel =
        R"({"Configuration":{"Pelidor":{"Name":"Omega","IP":"127.0.0.42","Receiver":"KR9","Outputs":)" + other + "}}}";
    const std::string sorkelWithoutVersion =
        R"({"Configuration":{"Pelidor":{"Name":"Omega","IP":"127.0.0.42","Receiver":"KR3","Outputs":)" + sorkel + "}}}";
    const std::string noPelidor = R"({"Configuration":{"Name":"Omega"}})";
    const std::string sorkelVersionText = R"([{"Type":"SORKEL","Version":"4","NavPoint":2}])";
    const std::string textVersion = R"({"Configuration":{"Pelidor":{"Name":"Omega","IP":"127.0.0.42","Receiver":"KR3",)"
                                    R"("Outputs":[{"Type":"SORKEL","Version":"4","NavPoint":2}]}}})";
    const std::string flatNumberModel =
        R"({"General":{"Name":"Omega"},"Input":{"ReceiverIP":"127.0.0.42","Receiver":5},"Outputs":{"Encoders":[]}})";
    // Of two navigation outputs the second is read too: its version as text makes the document no configuration.
    const std::string twoSorkels =
        R"([{"Type":"SORKEL","Version":4,"NavPoint":1},{"Type":"SORKEL","Version":"4","NavPoint":1}])";
    const std::string secondVersionText =
        R"({"Configuration":{"Pelidor":{"Name":"Omega","IP":"127.0.0.42","Receiver":"KR3","Outputs":)" + twoSorkels +
        "}}}";
    struct Case {
        std::string name;
        std::string frame;
    };
    const std::vector<Case> cases = {
        {"a Save of an unknown model beside outputs", R"({"Save":)" + unknownModel + "}"},
        {"an Import of an unknown model beside outputs", import(unknownModel)},
        {"an Update of outputs and an unknown model",
         R"({"Update":{"Pelidor":{"Outputs":)" + other + R"(,"Receiver":"KR9"}}})"},
        {"a Save of a navigation output without its version", R"({"Save":)" + sorkelWithoutVersion + "}"},
        {"an Import of a navigation output without its version", import(sorkelWithoutVersion)},
        {"an Update of a navigation output without its version",
         R"({"Update":{"Pelidor":{"Outputs":)" + sorkel + "}}}"},
        {"a Save without a Pelidor section", R"({"Save":)" + noPelidor + "}"},
        {"an Import without a Pelidor section", import(noPelidor)},
        {"a Save of a navigation output whose version is text", R"({"Save":)" + textVersion + "}"},
        {"an Update of a navigation output whose version is text",
         R"({"Update":{"Pelidor":{"Outputs":)" + sorkelVersionText + "}}}"},
        {"a Save of the older flat layout whose receiver is a number", R"({"Save":)" + flatNumberModel + "}"},
        {"a Save of two navigation outputs, the second's version text", R"({"Save":)" + secondVersionText + "}"},
        {"an Import of two navigation outputs, the second's version text", import(secondVersionText)},
        {"an Update of two navigation outputs, the second's version text",
         R"({"Update":{"Pelidor":{"Outputs":)" + twoSorkels + "}}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startAlpha(outputs);
        const std::string file = runtime.readFile("Configurations/0.kjc");
        const Views before = views("Outputs", "Alpha", "Alpha");

        EXPECT_NO_THROW(send(c.frame));
        const std::vector<std::string> replies = client.take();
        EXPECT_EQ(replies.size(), 1U);
        EXPECT_EQ(replies.empty() ? "no reply" : errorsOf(JSON::parse(replies.back())),
                  R"(["Invalid configuration file"])");
        EXPECT_EQ(runtime.readFile("Configurations/0.kjc"), file);
        EXPECT_EQ(runtime.readFile("Configurations/1.kjc"), "");
        const Views after = views("Outputs", "Alpha", "Alpha");
        EXPECT_EQ(after.file, before.file);
        EXPECT_EQ(after.exported, before.exported);
        EXPECT_EQ(after.got, before.got);
        EXPECT_EQ(views("Name", "Omega", "Alpha").exported, "not exported");
        EXPECT_EQ(manager->getActiveConfiguration()->getOutputManager()->getEncoderCount(), 1U);
        EXPECT_TRUE(portAccepts(vmsPort));
        EXPECT_FALSE(portAccepts(otherPort));

        const JSON started = stopThenStart("Alpha");
        EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
        EXPECT_EQ(views("Outputs", "Alpha", "Alpha").got, before.got);
        EXPECT_TRUE(portAccepts(vmsPort));
        send(R"({"Stop":true})");
        client.take();
        manager.reset();
    }
}

// The "Receiver" part of an Update whose "Pelidor" part is refused as an invalid configuration file is carried out and
// answered, as beside any other refused "Pelidor" part.
TEST_F(SavedAndRunning, TheReceiverPartOfAnUpdateWhosePelidorPartIsRefusedIsApplied) {
    const std::uint16_t vmsPort = freePort();
    const std::string outputs = list({monitoring(vmsPort)});
    startAlpha(R"("Outputs":)" + outputs);
    const std::string file = runtime.readFile("Configurations/0.kjc");
    send(R"({"Update":{"Pelidor":{"Outputs":[{"Type":"SORKEL","Version":"4"}]},)"
         R"("Receiver":{"Spoofing":{"Enabled":true}}}})");
    const std::vector<std::string> replies = client.take();
    ASSERT_EQ(replies.size(), 2U);
    EXPECT_EQ(errorsOf(JSON::parse(replies[0])), R"(["Invalid configuration file"])");
    const JSON answer = JSON::parse(replies[1]);
    EXPECT_EQ(namedIn(answer), "none");
    EXPECT_EQ(member(answer, "Outputs"), outputs);
    EXPECT_THAT(script->takeCalls(), ElementsAre("applySpoofingDetection true", "takeErrors"));
    EXPECT_EQ(runtime.readFile("Configurations/0.kjc"), file);
    const Views seen = views("Outputs", "Alpha", "Alpha");
    EXPECT_EQ(seen.exported, outputs);
    EXPECT_EQ(seen.got, outputs);
    EXPECT_TRUE(portAccepts(vmsPort));

    const JSON started = stopThenStart("Alpha");
    EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
    EXPECT_EQ(views("Outputs", "Alpha", "Alpha").got, outputs);
    EXPECT_TRUE(portAccepts(vmsPort));
}

// "Outputs": null asks for no outputs, also from an Update that could not take them all down (a file output whose
// folder has become a file): a restart inside a later Update (the receiver moved) sets up none, and the answer, Get,
// the state message's "Data" and the ports that accept agree that none runs.
TEST_F(SavedAndRunning, OutputsAskedAsNullAreNoneAfterARestartThatFollowsAnUpdateThatCouldNotTakeThemDown) {
    const std::uint16_t vmsPort = freePort();
    const std::string fileOutput =
        R"({"Type":"VMS","OutputMethod":"File","FileName":")" + runtime.path("Out/status.txt").string() + R"("})";
    startAlpha(R"("Outputs":)" + list({fileOutput, monitoring(vmsPort)}));
    ASSERT_TRUE(portAccepts(vmsPort));
    fs::remove_all(runtime.path("Out"));
    runtime.writeFile("Out", "a file");
    EXPECT_EQ(errorsOf(updatePelidor(R"({"Outputs":null})")), R"(["Error configuring outputs"])");
    EXPECT_EQ(views("Outputs", "Alpha", "Alpha").file, "null");
    EXPECT_TRUE(portAccepts(vmsPort));

    send(R"({"Update":{"Receiver":{"IP":{"Mode":"Static","Address":"127.0.0.43","SubnetMask":"255.255.255.0",)"
         R"("Gateway":"127.0.0.1","DNS":"127.0.0.53"}}}})");
    const JSON answer = client.takeOne();
    EXPECT_EQ(namedIn(answer), "none");
    EXPECT_EQ(member(answer, "IP"), R"("127.0.0.43")");
    EXPECT_EQ(member(answer, "Outputs"), "null");
    const Views none = views("Outputs", "Alpha", "Alpha");
    EXPECT_EQ(none.file, "null");
    EXPECT_EQ(none.exported, "null");
    EXPECT_EQ(none.got, "null");
    EXPECT_EQ(data(), 0);
    EXPECT_FALSE(portAccepts(vmsPort));

    const JSON started = stopThenStart("Alpha");
    EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
    EXPECT_EQ(started.at("Data").get<int>(), 0);
    EXPECT_EQ(views("Outputs", "Alpha", "Alpha").got, "null");
    EXPECT_FALSE(portAccepts(vmsPort));
}

// The running configuration is the one of the slot it was started from: once a Save has renamed that slot, Get of the
// slot's new name shows what runs, under that name, while a configuration saved later under the former name shows its
// own file.
TEST_F(SavedAndRunning, GetOfTheRunningSlotUnderTheNameASaveGaveItShowsWhatRuns) {
    const std::uint16_t vmsPort = freePort();
    const std::uint16_t heldPort = freePort();
    std::optional<HeldPort> held(std::in_place, heldPort);
    startAlpha(R"("Outputs":)" + list({monitoring(vmsPort)}));
    const std::string configured = list({monitoring(vmsPort), monitoring(heldPort)});
    ASSERT_THAT(errorsOf(updatePelidor(R"({"Outputs":)" + configured + "}")), HasSubstr("could not be started"));
    JSON renamed = JSON::parse(document("Beta", R"("Outputs":)" + configured));
    renamed["OldName"] = JSON("Alpha");
    send(JSON(JSON::Object{{"Save", renamed}}).toString());
    ASSERT_EQ(errorsOf(client.takeOne()), "none");
    send(R"({"Save":)" + document("Alpha") + "}");
    ASSERT_EQ(errorsOf(client.takeOne()), "none");

    const Views beta = views("Outputs", "Beta", "Beta");
    EXPECT_EQ(beta.file, configured);
    EXPECT_EQ(beta.exported, configured);
    EXPECT_EQ(beta.got, list({monitoring(vmsPort)}));
    EXPECT_EQ(views("Name", "Beta", "Beta").got, R"("Beta")");
    const Views alpha = views("Outputs", "Alpha", "Alpha", 1);
    EXPECT_EQ(alpha.file, "missing");
    EXPECT_EQ(alpha.exported, "missing");
    EXPECT_EQ(alpha.got, "missing");
    EXPECT_EQ(data(), vmsPort);
    EXPECT_TRUE(portAccepts(vmsPort));

    held.reset();
    const JSON started = stopThenStart("Beta");
    EXPECT_EQ(started.at("Mode").get<std::string>(), "Tessaryn") << started.toString();
    EXPECT_EQ(views("Outputs", "Beta", "Beta").got, configured);
    EXPECT_TRUE(portAccepts(vmsPort));
    EXPECT_TRUE(portAccepts(heldPort));
}

// Each Moxa PC port takes its own keys ("Protocol" on M1 and M2, the four line keys on M3 to M6). A Start and an Update
// treat a port alike: what applies to it is applied (the mode set, the bridge's line set up), the port is shown without
// the keys that cannot apply to it, and these are named (in the Update's answer, each time it sends them; at the Start
// in the "MOXAPC" trace), while the file keeps the port as sent.
TEST_F(SavedAndRunning, AMoxaPortsKeysThatCannotApplyToItAreNamedAndNotShownByAStartAsByAnUpdate) {
    ScopedMoxaTool moxa;
    // Nothing feeds the bridge: the start does not wait for its data.
    Trelmar::Configuration::setActivationTimings({.bridgeCheckLimit = std::chrono::seconds(0)});
    MoxaTest::PseudoTerminal com3;
    runtime.writeFile("Resources/serialports.map",
                      "COM3=" + com3.path() + "\nCOM6=" + runtime.path("com6").string() + "\n");
    // The line speed of COM3: the bridge's, or one the test set (which only a bridge set up again changes).
    const auto speed = [&com3](std::optional<speed_t> set = std::nullopt) {
        termios settings{};
        const int line = ::open(com3.path().c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ::tcgetattr(line, &settings);
        if (set) {
            ::cfsetspeed(&settings, *set);
            ::tcsetattr(line, TCSANOW, &settings);
        }
        ::close(line);
        return ::cfgetospeed(&settings);
    };
    const std::string line = R"("BaudRate":9600,"DataBits":8,"StopBits":1,"ParityBits":"None")";
    const std::string slower = R"("BaudRate":4800,"DataBits":8,"StopBits":1,"ParityBits":"None")";
    const std::string configured = R"({"M1":{"Protocol":"RS422",)" + line + R"(},"M2":{"Protocol":"RS232"},)" +
                                   R"("M3":{"Protocol":"RS422",)" + line + "}}";
    startAlpha(R"("MoxaPc":)" + configured);
    EXPECT_EQ(moxa.calls("-p 0 -m 3"), 1);
    EXPECT_EQ(moxa.calls("-p 1 -m 0"), 1);
    EXPECT_EQ(speed(), B9600);
    const Views started = views("MoxaPc", "Alpha", "Alpha");
    EXPECT_EQ(started.file, configured);
    EXPECT_EQ(started.exported, configured);
    EXPECT_EQ(started.got, R"({"M1":{"Protocol":"RS422"},"M2":{"Protocol":"RS232"},"M3":{)" + line + "}}");
    EXPECT_THAT(runtime.traceLog("MOXAPC"),
                HasSubstr("Keys not applicable to Moxa Port: M1 (BaudRate, DataBits, StopBits, ParityBits)"));
    EXPECT_THAT(runtime.traceLog("MOXAPC"), HasSubstr("Keys not applicable to Moxa Port: M3 (Protocol)"));

    const std::string sent = R"({"M1":{"Protocol":"RS232",)" + line + R"(},"M3":{"Protocol":"RS232",)" + slower + "}}";
    const std::string named = R"x(["Keys not applicable to Moxa Port: M1 (BaudRate, DataBits, StopBits, ParityBits)",)x"
                              R"x("Keys not applicable to Moxa Port: M3 (Protocol)"])x";
    EXPECT_EQ(errorsOf(updatePelidor(R"({"MoxaPc":)" + sent + "}")), named);
    EXPECT_EQ(moxa.calls("-p 0 -m 0"), 1);
    EXPECT_EQ(speed(), B4800);
    const std::string updated = R"({"M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS232"},"M3":{)" + slower + "}}";
    const Views applied = views("MoxaPc", "Alpha", "Alpha");
    EXPECT_EQ(applied.file, sent);
    EXPECT_EQ(applied.exported, sent);
    EXPECT_EQ(applied.got, updated);

    // Sent again, nothing is set again, and what cannot apply is named again.
    const std::size_t calls = moxa.tool.calls().size();
    speed(B1200);
    EXPECT_EQ(errorsOf(updatePelidor(R"({"MoxaPc":)" + sent + "}")), named);
    EXPECT_EQ(moxa.tool.calls().size(), calls);
    EXPECT_EQ(speed(), B1200);
    EXPECT_EQ(views("MoxaPc", "Alpha", "Alpha").got, updated);

    const JSON restarted = stopThenStart("Alpha");
    EXPECT_EQ(restarted.at("Mode").get<std::string>(), "Tessaryn") << restarted.toString();
    EXPECT_EQ(moxa.calls("-p 0 -m 0"), 2);
    EXPECT_EQ(speed(), B4800);
    EXPECT_EQ(views("MoxaPc", "Alpha", "Alpha").got, R"({"M1":{"Protocol":"RS232"},"M3":{)" + slower + "}}");
    send(R"({"Stop":true})");
    client.take();
    Trelmar::Configuration::setActivationTimings({});
}

}  // namespace

}  // namespace RunningConfigurationTestFile
