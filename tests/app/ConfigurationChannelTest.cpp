// The configuration channel inside one process: message builders, the serial port list, the update filter,
// the start-up window and the receiver query, against a manager with recording connections.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../../tools/fake-moxa/FakeMoxaTool.h"
#include "app/ConfigurationManager.h"
#include "app/RTKBaseUnit.h"
#include "app/RecordingConnection.h"
#include "app/RuntimeDirectory.h"
#include "configuration/FakeReceiver.h"
#include "core/StringUtils.h"
#include "events/EventLogger.h"
#include "input/MoxaFunctions.h"
#include "socketcomms/ScopeExit.h"
#include "socketcomms/SerialPortCatalogue.h"

namespace ConfigurationChannelTestFile {

namespace {

using Halvorn::SocketComms::SerialPortCatalogue;
using Halvorn::String::JSON;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using Trelmar::Configuration::Configuration;
using Trelmar::Configuration::ConfigurationManager;

std::string document(std::string_view name, std::string_view ip, std::string_view receiver) {
    return R"({"Configuration":{"Pelidor":{"Name":")" + std::string(name) + R"(","IP":")" + std::string(ip) +
           R"(","Receiver":")" + std::string(receiver) + R"("}}})";
}

using AppTest::RecordingConnection;

// Pseudo-terminals standing in for serial ports, listed in the catalogue's map file.
class SerialPorts {
public:
    explicit SerialPorts(const std::filesystem::path& resources) {
        SerialPortCatalogue::setResourcesDirectory(resources);
    }
    ~SerialPorts() {
        SerialPortCatalogue::setResourcesDirectory({});
        for (int fd : descriptors) ::close(fd);
    }
    std::string open() {
        int master = -1;
        int slave = -1;
        char name[256] = {};
        if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        descriptors.push_back(master);
        descriptors.push_back(slave);
        return name;
    }

private:
    std::vector<int> descriptors;
};

class ConfigurationChannelTest : public testing::Test {
protected:
    ConfigurationManager& makeManager() {
        manager = std::make_unique<ConfigurationManager>(runtime.settings);
        manager->setQueryPause(std::chrono::milliseconds(0));
        return *manager;
    }
    // A manager past its start-up, as the engine is when a client arrives.
    ConfigurationManager& startManager() {
        ConfigurationManager& configurations = makeManager();
        EXPECT_TRUE(configurations.start());
        configurations.completeStartup();
        return configurations;
    }
    std::unique_ptr<RecordingConnection> connect() {
        auto connection = std::make_unique<RecordingConnection>(*manager);
        manager->onClientConnect(*connection);
        return connection;
    }
    std::shared_ptr<Configuration> configuration(std::string_view receiver) {
        return std::make_shared<Configuration>(runtime.path("standalone.kjc"),
                                               JSON::parse(document("Alpha", "10.0.0.1", receiver)));
    }

    RuntimeDirectory runtime;
    std::unique_ptr<ConfigurationManager> manager;
};

TEST_F(ConfigurationChannelTest, SettingLimitsOfAConfigurationAreWrittenWithTheirDecimals) {
    SerialPorts ports(runtime.settings.resourcesDirectory);
    runtime.writeFile("Resources/serialports.map", "COM1=" + ports.open() + "\n");

    JSON::Member parameters = ConfigurationManager::createParametersMessage("/d/", "/t/", configuration("KR3"));
    EXPECT_EQ(parameters.first, "Parameters");
    EXPECT_EQ(
        parameters.second.toString(),
        R"({"Pelidor":{"Receivers":{"Tessaryn":["KR760","KR3"]},)"
        R"("Logging":{"Directory":"/d/","Tides":"/t/","Durations":[0,3,7,14,31],"Rollover":3},)"
        R"("Serial":{"Ports":["COM1"],"BaudRates":[1200,2400,4800,9600,19200,38400,57600,115200],)"
        R"("StopBits":[1,2],"DataBits":[7,8],"ParityBits":["None","Odd","Even"],"Protocols":["RS232","RS422"],)"
        R"("Defaults":{"ExternalRate":9600,"OutputRate":9600,"StopBits":1,"DataBits":8,"ParityBits":"None"}},)"
        R"("TCPSockets":{"Min":9900,"Max":9999,"Defaults":{"Tides":9900,"SORKEL":9901}},)"
        R"("DOPThresholds":{"Min":1.0,"Max":99.0,"Defaults":{"HDOP":4.0,"PDOP":4.0,"VDOP":4.0}},)"
        R"("Heading":{"Source":["GNSS","INS","External"],"DisplayOffset":{"Min":0,"Max":360},)"
        R"("Defaults":{"Source":"GNSS","DisplayOffset":0}},)"
        R"("Tides":{"AveragingInterval":[60,120,300,600,1200,1800,3600],"ReferencePoint":["Antenna"],)"
        R"("ReferenceHeight":{"Min":0.00,"Max":999.99},"GeoidModel":["EGM96","EGM08","USER"],)"
        R"("GeoidSeperation":{"Min":-1000.00,"Max":1000.00},"Defaults":{"AveragingInterval":600,)"
        R"("ReferencePoint":"Antenna","ReferenceHeight":0.00,"GeoidModel":"EGM96","GeoidSeperation":0.00}},)"
        R"("Targets":{"Max":3,"RingsMax":999.99,"Defaults":{"Rings":[3,5]}},)"
        R"("Obstructions":{"Max":3,"RingsMax":999.99,"Defaults":{"Rings":[300,500]}},)"
        R"("GNSS":{"ScintillationDetection":["Disabled","Enabled"],"Defaults":{"ScintillationDetection":"Disabled"}}}})");

    JSON::Member kr760 = ConfigurationManager::createParametersMessage("/d/", "/t/", configuration("KR760"));
    EXPECT_EQ(kr760.second.at("Pelidor").at("Tides").at("ReferencePoint").toString(), R"(["Antenna","IMU"])");

    JSON::Member idle = ConfigurationManager::createParametersMessage("/d/", "/t/", nullptr);
    EXPECT_EQ(idle.second.toString(), R"({"Pelidor":{"Receivers":{"Tessaryn":["KR760","KR3"]},)"
                                      R"("Logging":{"Directory":"/d/","Tides":"/t/","Durations":[0,3,7,14,31],)"
                                      R"("Rollover":3}}})");
}

TEST_F(ConfigurationChannelTest, OnAMoxaPCTheSerialPortsOfferedAreItsTwoModePorts) {
    SerialPorts ports(runtime.settings.resourcesDirectory);
    runtime.writeFile("Resources/serialports.map", "COM3=" + ports.open() + "\nCOM4=" + ports.open() + "\n");
    const auto offered = [&] {
        return ConfigurationManager::createParametersMessage("/d/", "/t/", configuration("KR3"))
            .second.at("Pelidor")
            .at("Serial")
            .at("Ports")
            .toString();
    };

    TrelmarTools::FakeMoxaTool tool;
    Trelmar::Input::setMoxaTool(std::make_shared<Trelmar::Input::MoxaTool>(tool.folder()));
    const std::string onMoxaPC = offered();
    const std::vector<std::string> calls = tool.calls();
    Trelmar::Input::setMoxaTool(nullptr);

    EXPECT_EQ(onMoxaPC, R"(["COM1","COM2"])");
    EXPECT_THAT(calls, ElementsAre("-p 0"));
    EXPECT_EQ(offered(), R"(["COM3","COM4"])");
}

TEST_F(ConfigurationChannelTest, SerialPortsAreTheOpenableCOMNamesOnceEachInNumericOrder) {
    SerialPorts ports(runtime.settings.resourcesDirectory);
    const std::string com2 = ports.open();
    const std::string com3 = ports.open();
    const std::string com10 = ports.open();
    const std::string virtualPort = ports.open();
    const std::string held = ports.open();
    // A port another program holds cannot be offered.
    int holder = ::open(held.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    runtime.writeFile("Resources/serialports.map", "COM10=" + com10 + "\nCOM2=" + com2 + "\nCOM3=" + com3 +
                                                       "\nCNCA0=" + virtualPort + "\nCOM2=/dev/no-such-tty\n" +
                                                       "COM4=/dev/no-such-tty\nCOM5=" + held + "\n");

    EXPECT_THAT(Trelmar::Configuration::getAvailableSerialPorts(), ElementsAre("COM2", "COM3", "COM10"));
    ::close(holder);

    runtime.writeFile("Resources/serialports.map", "");
    EXPECT_THAT(Trelmar::Configuration::getAvailableSerialPorts(), IsEmpty());
}

TEST_F(ConfigurationChannelTest, MergeReplacesOnlyTopLevelMembersOfAcceptedKinds) {
    const JSON target = JSON::parse(
        R"({"Name":"Alpha","IP":"10.0.0.1","Receiver":"KR3","Logging":{"Age":3},"Heading":{"Source":"GNSS"},)"
        R"("Tides":{"GeoidModel":"EGM96"},"Vessel":{"Reference":[]},"Targets":[1],"Outputs":[{"Type":"VMS"}]})");
    struct Case {
        std::string update;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {R"({"Name":"Beta"})", true},
        {R"({"Name":5})", false},
        {R"({"IP":null})", false},
        {R"({"Receiver":["KR760"]})", false},
        {R"({"Logging":{"Directory":"/x"}})", true},
        {R"({"Logging":null})", false},
        {R"({"Heading":null})", true},
        {R"({"Heading":"GNSS"})", false},
        {R"({"Tides":{"GeoidModel":"USER"}})", true},
        {R"({"Vessel":[]})", false},
        {R"({"Targets":null})", true},
        {R"({"Targets":{"ID":1}})", false},
        {R"({"Outputs":null})", true},
        {R"({"Outputs":"none"})", false},
        {R"({"GNSS":7})", true},
    };
    for (const Case& c : cases) {
        const JSON update = JSON::parse(c.update);
        const JSON merged = Trelmar::Configuration::merge(target, update);
        const JSON& pelidor = merged.at("Configuration").at("Pelidor");
        const auto& [key, value] = update.asObject().front();
        const JSON* result = pelidor.find(key);
        if (c.accepted) {
            ASSERT_NE(result, nullptr) << c.update;
            EXPECT_EQ(result->toString(), value.toString()) << c.update;
        } else {
            EXPECT_EQ(pelidor.toString(), target.toString()) << c.update;
        }
    }
    // Sections are replaced whole, and members keep their places.
    const JSON merged = Trelmar::Configuration::merge(target, JSON::parse(R"({"Heading":{"Source":"INS"},"New":1})"));
    EXPECT_EQ(merged.toString(),
              R"({"Configuration":{"Pelidor":{"Name":"Alpha","IP":"10.0.0.1","Receiver":"KR3","Logging":{"Age":3},)"
              R"("Heading":{"Source":"INS"},"Tides":{"GeoidModel":"EGM96"},"Vessel":{"Reference":[]},"Targets":[1],)"
              R"("Outputs":[{"Type":"VMS"}],"New":1}}})");
}

TEST_F(ConfigurationChannelTest, ErrorsMessageIsTheStateMessageWithItsTextsLast) {
    ConfigurationManager& configurations = startManager();
    const std::vector<std::string> texts = {"first", "second"};
    JSON errors = configurations.createErrorsMessage(texts);
    ASSERT_FALSE(errors.asObject().empty());
    EXPECT_EQ(errors.asObject().back().first, "Errors");
    EXPECT_EQ(errors.asObject().back().second.toString(), R"(["first","second"])");
    errors.erase("Errors");
    EXPECT_EQ(errors.toString(), configurations.createStateMessage().toString());
}

TEST_F(ConfigurationChannelTest, StartUpWindowHandsTheChannelToTheNewestClient) {
    // A unit that refuses its unit check: the start fails at once.
    EngineTest::RTKBaseUnit refusing;
    runtime.writeFile("Configurations/1.kjc", document("Alpha", "127.0.0.213", "KR760"));
    runtime.writeFile("Resources/autostart.kif", "Alpha");
    ConfigurationManager& configurations = makeManager();
    // The start cannot bring the configuration up, but the window stays open until completeStartup.
    ASSERT_TRUE(configurations.start());
    ASSERT_TRUE(configurations.isStartingUp());

    auto first = connect();
    std::vector<std::string> greeting = first->take();
    ASSERT_EQ(greeting.size(), 2U);
    JSON state = JSON::parse(greeting[0]);
    EXPECT_EQ(state.at("State").toString(), R"({"AutoStart":false,"Name":"Alpha","ReceiverIP":"127.0.0.213"})");
    EXPECT_EQ(greeting[1], configurations.getStartupMessage().toString());

    // The client it displaces is told why and closed, rather than left with commands nobody answers.
    auto second = connect();
    EXPECT_TRUE(first->closed) << "the earlier client is left open";
    std::vector<std::string> told = first->take();
    ASSERT_EQ(told.size(), 1U);
    EXPECT_EQ(JSON::parse(told.front()).at("Errors").toString(),
              R"(["Another client has taken the channel to follow the auto-start - this connection is closed"])");
    EXPECT_EQ(second->take().size(), 2U);
    manager->onClientReceived(R"({"Export":"Alpha"})", *first);
    EXPECT_THAT(first->take(), IsEmpty()) << "only the current client is served";

    // The start has failed already: there is nothing left to cancel, and the answer says so.
    manager->onClientReceived(R"({"CancelAutoStart":true})", *second);
    EXPECT_THAT(second->take(), ElementsAre(R"({"CancelAutoStart":false})"));

    configurations.completeStartup();
    EXPECT_EQ(second->takeOne().at("Mode").get<std::string>(), "Configuration");
    manager->onClientReceived(R"({"CancelAutoStart":true})", *second);
    EXPECT_THAT(second->take(), ElementsAre(R"({"CancelAutoStart":false})"));

    auto late = connect();
    EXPECT_TRUE(late->closed);
    JSON summary = late->takeOne();
    std::vector<std::string> keys;
    for (const auto& [key, value] : summary.asObject()) keys.push_back(key);
    EXPECT_THAT(keys, ElementsAre("Version", "Data", "PelidorVersion", "State", "Parameters", "Configuration"));
    EXPECT_TRUE(summary.at("Configuration").isType(JSON::Type::Null));
}

TEST_F(ConfigurationChannelTest, CancelAutoStartOutsideTheWindowOrFalseCancelsNothing) {
    ConfigurationManager& configurations = makeManager();
    ASSERT_TRUE(configurations.start());
    auto client = connect();
    client->take();
    for (const char* frame : {R"({"CancelAutoStart":true})", R"({"CancelAutoStart":false})"}) {
        manager->onClientReceived(frame, *client);
        EXPECT_THAT(client->take(), ElementsAre(R"({"CancelAutoStart":false})")) << frame;
    }
    manager->onClientReceived(R"({"CancelAutoStart":"yes"})", *client);
    EXPECT_THAT(client->take(), IsEmpty());
}

TEST_F(ConfigurationChannelTest, QueryAnswersFromReplayWithoutAReceiver) {
    runtime.settings.replayPath = runtime.path("recording.alf");
    runtime.writeFile("Configurations/0.kjc", document("Alpha", "10.0.0.1", "KR760"));
    ConfigurationManager& configurations = startManager();
    auto client = connect();
    client->take();

    for (const char* frame : {R"({"Query":["10.0.0.1","KR3"]})", R"({"Query":["no address","kr760"]})",
                              R"({"Query":["10.0.0.1","KR2"]})", R"({"Query":"Alpha"})"}) {
        manager->onClientReceived(frame, *client);
        JSON reply = client->takeOne();
        EXPECT_EQ(reply.at("State").toString(), R"({"LBand":0})") << frame;
        reply["State"] = configurations.createAutoStartState().second;
        EXPECT_EQ(reply.toString(), configurations.createStateMessage().toString()) << frame;
    }
}

TEST_F(ConfigurationChannelTest, QueryOfALiveReceiverRunsItsUnitCheck) {
    runtime.writeFile("Configurations/0.kjc", document("Alpha", "127.0.0.213", "KR760"));
    startManager();
    auto client = connect();
    client->take();

    {
        EngineTest::RTKBaseUnit refusing;
        for (const char* frame : {R"({"Query":["127.0.0.213","KR760"]})", R"({"Query":"Alpha"})"}) {
            manager->onClientReceived(frame, *client);
            JSON reply = client->takeOne();
            EXPECT_EQ(reply.at("Errors").toString(), JSON(JSON::Array{JSON(EngineTest::rtkBaseRefusal)}).toString());
            EXPECT_FALSE(reply.at("State").contains("LBand")) << "never an answer that looks like one";
        }
        EXPECT_THAT(runtime.traceLog("Configuration"),
                    HasSubstr("Failed to query: " + std::string(EngineTest::rtkBaseRefusal)));
    }
    {
        Halvorn::TestPeers::FakeKR760 unit("127.0.0.213");
        manager->onClientReceived(R"({"Query":["127.0.0.213","KR760"]})", *client);
        JSON reply = client->takeOne();
        EXPECT_EQ(reply.at("State").toString(), R"({"LBand":4242})");
        EXPECT_FALSE(reply.contains("Errors"));
        EXPECT_EQ(reply.at("Mode").get<std::string>(), "Configuration");
    }

    struct Case {
        const char* frame;
        const char* reply;  // empty: no reply at all
    };
    const std::vector<Case> silent = {
        {R"({"Query":["10.0.0.1"]})", ""},
        {R"({"Query":["10.0.0.1","KR3","x"]})", ""},
        {R"({"Query":"Nobody"})", "Could not find configuration \\\"Nobody\\\""},
        {R"({"Query":{"IP":"10.0.0.1"}})", "Invalid receiver query request"},
        {R"({"Query":null})", "Invalid receiver query request"},
    };
    for (const Case& c : silent) {
        manager->onClientReceived(c.frame, *client);
        std::vector<std::string> replies = client->take();
        if (std::string_view(c.reply).empty()) {
            EXPECT_THAT(replies, IsEmpty()) << c.frame;
        } else {
            ASSERT_EQ(replies.size(), 1U) << c.frame;
            EXPECT_EQ(JSON::parse(replies[0]).at("Errors").toString(), "[\"" + std::string(c.reply) + "\"]");
        }
    }

    // A model text of the wrong kind is a malformed frame; a model the engine cannot query is refused with the reason.
    manager->onClientReceived(R"({"Query":["10.0.0.1",3]})", *client);
    EXPECT_THAT(client->take(), IsEmpty());
    EXPECT_THAT(runtime.traceLog("onClientRecieved"), HasSubstr("JSONExecption Thrown"));
    for (const auto& [frame, reason] : {std::pair{R"({"Query":["10.0.0.1","KR2"]})", "Receiver type not supported"},
                                        std::pair{R"({"Query":["10.0.0.1","KR9"]})", "Could not decode receiver type"}}) {
        EXPECT_NO_THROW(manager->onClientReceived(frame, *client)) << frame;
        EXPECT_EQ(client->takeOne().at("Errors").toString(), "[\"" + std::string(reason) + "\"]") << frame;
    }
}

TEST_F(ConfigurationChannelTest, SaveThatItsFileDidNotTakeIsNotReportedAsSaved) {
    // Nothing can be written where a directory stands, not even by root.
    std::filesystem::create_directories(runtime.path("Configurations/0.kjc"));
    ConfigurationManager& configurations = startManager();
    auto client = connect();
    client->take();

    manager->onClientReceived(R"({"Save":)" + document("Alpha", "10.0.0.1", "KR3") + "}", *client);
    JSON reply = client->takeOne();
    EXPECT_EQ(reply.at("Errors").toString(), R"(["The configuration file could not be written - nothing was saved"])");
    EXPECT_EQ(reply.at("List").toString(), "[]");
    EXPECT_EQ(configurations.findConfiguration("Alpha"), nullptr);

    // The slot's file can still be written once it is free again.
    std::filesystem::remove(runtime.path("Configurations/0.kjc"));
    manager->onClientReceived(R"({"Save":)" + document("Alpha", "10.0.0.1", "KR3") + "}", *client);
    EXPECT_EQ(client->takeOne().at("List").toString(), R"([["Alpha","Tessaryn",false]])");
    EXPECT_EQ(runtime.readFile("Configurations/0.kjc"),
              JSON::parse(document("Alpha", "10.0.0.1", "KR3")).toPrettyString());
}

TEST_F(ConfigurationChannelTest, NamesThatAreNotPrintableUTF8AreRefusedAndNeverForgeATraceLine) {
    startManager();
    auto client = connect();
    client->take();
    // A frame as a raw client could hand it over, past the WebSocket's own check.
    const auto documentNamed = [](std::string_view name) {
        return JSON(JSON::Object{{"Configuration", JSON(JSON::Object{{"Pelidor", JSON(JSON::Object{
                                                                                     {"Name", JSON(name)},
                                                                                     {"IP", JSON("10.0.0.1")},
                                                                                     {"Receiver", JSON("KR3")},
                                                                                 })}})}});
    };
    for (const std::string name : {"Evil\nForged line", "Evil\r", "A\tB", "Bell\x07"}) {
        SCOPED_TRACE(name);
        const JSON document = documentNamed(name);
        manager->onClientReceived(JSON(JSON::Object{{"Save", document}}).toString(), *client);
        EXPECT_EQ(client->takeOne().at("Errors").toString(), R"(["Invalid configuration file"])");
        const JSON import(JSON::Object{{"Import", JSON(JSON::Array{JSON("x.kjc"), JSON(document.toString())})}});
        manager->onClientReceived(import.toString(), *client);
        EXPECT_EQ(client->takeOne().at("Errors").toString(), R"(["Invalid configuration file"])");
    }
    // Bytes that are not UTF-8 cannot be written as JSON text by us: a raw client's frames carry them as they
    // are, in a saved document or inside the text of an imported one.
    const std::string rawDocument =
        "{\"Configuration\":{\"Pelidor\":{\"Name\":\"Evil\xFF\",\"IP\":\"10.0.0.1\","
        "\"Receiver\":\"KR3\"}}}";
    std::string escapedDocument;
    for (char c : rawDocument) {
        if (c == '"') escapedDocument += '\\';
        escapedDocument += c;
    }
    for (const std::string& frame :
         {"{\"Save\":" + rawDocument + "}", "{\"Import\":[\"x.kjc\",\"" + escapedDocument + "\"]}"}) {
        manager->onClientReceived(frame, *client);
        EXPECT_EQ(client->takeOne().at("Errors").toString(), R"(["Invalid configuration file"])") << frame;
    }
    for (int slot = 0; slot < ConfigurationManager::slotCount; ++slot) {
        EXPECT_EQ(runtime.readFile("Configurations/" + std::to_string(slot) + ".kjc"), "") << slot;
    }

    // Names in requests reach the trace log escaped, and replies quoting them are always UTF-8.
    manager->onClientReceived(
        JSON(JSON::Object{{"Start", JSON(JSON::Array{JSON("Evil\nForged line"), JSON("")})}}).toString(), *client);
    client->take();
    const std::string trace = runtime.traceLog("Configuration");
    EXPECT_THAT(trace, HasSubstr("Attempting to switch to configuration 'Evil\\u000AForged line'..."));
    EXPECT_THAT(trace, Not(HasSubstr("\nForged line")));
    manager->onClientReceived("{\"Get\":\"Evil\xFF\"}", *client);
    std::vector<std::string> replies = client->take();
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_TRUE(Halvorn::String::isValidUTF8(replies[0]));
    EXPECT_EQ(JSON::parse(replies[0]).at("Errors").toString(),
              "[\"Invalid or missing configuration 'Evil\xEF\xBF\xBD' requested\"]");
}

TEST_F(ConfigurationChannelTest, ExportSuggestsAFileNameWithoutPathSeparators) {
    runtime.writeFile("Configurations/0.kjc", document("../../etc/cron.d\\\\evil", "10.0.0.1", "KR3"));
    startManager();
    auto client = connect();
    client->take();
    manager->onClientReceived(R"({"Export":"../../etc/cron.d\\evil"})", *client);
    const JSON reply = client->takeOne();
    EXPECT_EQ(reply.at("Export").asArray()[0].get<std::string>(), ".._.._etc_cron.d_evil.kjc");
    const JSON exported = JSON::parse(reply.at("Export").asArray()[1].get<std::string>());
    EXPECT_EQ(exported.find("Configuration/Pelidor/Name")->get<std::string>(), "../../etc/cron.d\\evil");
}

// --- The start-up window: commands while the auto-start waits for its receiver ---

// A configuration client whose messages may come from any thread: the start-up posts its states on its own.
class ThreadedClient : public Halvorn::SocketComms::ISocketConnection {
public:
    void send(std::string_view data, Halvorn::SocketComms::DataType) override {
        {
            std::lock_guard lock(mutex);
            received.push_back(JSON::parse(data));
        }
        arrived.notify_all();
    }
    void close() override {}
    bool isLocal() const override { return true; }

    // The first message so far that holds, waiting for one; none when none came within the limit.
    std::optional<JSON> waitFor(const std::function<bool(const JSON&)>& holds,
                                std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex);
        std::optional<JSON> found;
        arrived.wait_for(lock, limit, [&] {
            for (const JSON& message : received) {
                if (holds(message)) {
                    found = message;
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    // Every message so far, in the order sent.
    std::vector<JSON> messages() {
        std::lock_guard lock(mutex);
        return received;
    }
    // The last state message so far.
    std::optional<JSON> lastStateMessage() {
        std::lock_guard lock(mutex);
        for (auto message = received.rbegin(); message != received.rend(); ++message) {
            if (message->contains("Mode")) return *message;
        }
        return std::nullopt;
    }

private:
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<JSON> received;
};

// An Errors message that refuses for the start-up of Alpha, and whose state names Alpha as the greeting does.
bool refusesForTheStartUp(const JSON& message) {
    const JSON* errors = message.find("Errors");
    const JSON* state = message.find("State");
    return errors != nullptr &&
           errors->toString().find("still starting its auto-start configuration 'Alpha'") != std::string::npos &&
           state != nullptr && state->toString() == R"({"AutoStart":false,"Name":"Alpha","ReceiverIP":"127.0.0.234"})";
}

// The engine's start-up on a thread of its own, as on the main thread, with scripted receivers: Alpha auto-starts
// (or is named on the command line) and its receiver does not answer until the test releases it. The scripted
// receivers take the address texts of Alpha and Beta, which nothing binds here.
class WaitingAutoStart {
public:
    // arrange changes the receivers' script before the start-up begins; a commandLine name is started as --config
    // starts it.
    explicit WaitingAutoStart(std::chrono::steady_clock::duration retryPeriod,
                              const std::function<void(ActivationTest::ReceiverScript&)>& arrange = {},
                              const std::string& commandLine = "") {
        script->information = ActivationTest::kr3Information();
        script->connectErrors = {"Connection refused"};
        script->readyAfter = -1;
        if (arrange) arrange(*script);
        Trelmar::Configuration::ActivationTimings timings;
        timings.retryPeriod = retryPeriod;
        Trelmar::Configuration::setActivationTimings(timings);
        Halvorn::Events::EventLogger::getInstance().open(runtime.path("Events.db"), 0, 0, 0);
        runtime.writeFile("Configurations/0.kjc", document("Alpha", "127.0.0.234", "KR3"));
        runtime.writeFile("Configurations/1.kjc", document("Beta", "127.0.0.235", "KR3"));
        runtime.writeFile("Resources/autostart.kif", "Alpha");
        runtime.settings.configurationName = commandLine;
        manager = std::make_unique<ConfigurationManager>(runtime.settings);
        manager->setQueryPause(std::chrono::milliseconds(0));
        starting = std::jthread([this] {
            startResult = manager->start();
            started = true;
        });
    }
    ~WaitingAutoStart() {
        // Whatever a failed test left waiting ends.
        manager->cancelActivationWaits();
        starting.join();
        manager.reset();
        Trelmar::Configuration::setActivationTimings({});
        Halvorn::Events::EventLogger::getInstance().shutdown();
    }
    WaitingAutoStart(const WaitingAutoStart&) = delete;
    WaitingAutoStart& operator=(const WaitingAutoStart&) = delete;

    // Whether the condition came true within the limit.
    template <typename Condition>
    static bool eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool waitingForTheReceiver() {
        return eventually([this] {
            const JSON message = manager->getStartupMessage();
            const JSON* state = message.find("AutoStartConnection/State");
            return state != nullptr && state->get<std::string>() == "Retrying";
        });
    }
    // The receiver answers at its next attempt.
    void release() {
        std::lock_guard lock(script->mutex);
        script->readyAfter = script->waits + 1;
    }

    RuntimeDirectory runtime;
    std::shared_ptr<ActivationTest::ReceiverScript> script = std::make_shared<ActivationTest::ReceiverScript>();
    ActivationTest::ScopedFakeReceivers receivers{script};
    std::unique_ptr<ConfigurationManager> manager;
    std::atomic<bool> started{false};
    std::atomic<bool> startResult{false};
    std::jthread starting;
};

// Each command is given again and again from a connection thread while the auto-start waits and while its
// activation completes, so that the sanitizer sees them side by side. Commands that would start, stop or change
// what runs are refused with an Errors message saying how to cancel the start; the others are served, the starting
// configuration from the copies taken before its activation. Afterwards Alpha alone runs and every record agrees.
TEST(StartUpWindow, CommandsDuringTheWaitLeaveOneTruthAboutWhatRuns) {
    const std::string gamma = document("Gamma", "127.0.0.236", "KR3");
    JSON overAlpha = JSON::parse(document("Alpha", "127.0.0.236", "KR3"));
    overAlpha["OldName"] = JSON("Alpha");
    // Waiting or just started (a client may connect between the end of the activation and that of the start-up).
    const auto stateOfAlpha = [](const JSON& message) {
        const JSON* name = message.find("State/Name");
        const JSON* address = message.find("State/ReceiverIP");
        return name != nullptr && name->toString() == R"("Alpha")" && address != nullptr &&
               address->toString() == R"("127.0.0.234")";
    };
    struct Case {
        std::string name;
        std::string frame;  // empty: new clients connect
        std::function<bool(const JSON&)> reply;
    };
    const std::vector<Case> cases = {
        {"connect", "", stateOfAlpha},
        {"Get", R"({"Get":"Alpha"})",
         [](const JSON& message) {
             const JSON* name = message.find("Get/Configuration/Pelidor/Name");
             return name != nullptr && name->get<std::string>() == "Alpha";
         }},
        {"Export", R"({"Export":"Alpha"})",
         [](const JSON& message) {
             return message.contains("Export") &&
                    message.at("Export").asArray().at(1).get<std::string>().find("127.0.0.234") != std::string::npos;
         }},
        {"Save", R"({"Save":)" + gamma + "}",
         [](const JSON& message) {
             return message.contains("List") && message.at("List").toString().find("Gamma") != std::string::npos;
         }},
        {"Save over it", JSON(JSON::Object{{"Save", overAlpha}}).toString(), refusesForTheStartUp},
        {"Delete", R"({"Delete":"Alpha"})", refusesForTheStartUp},
        {"Start it", R"({"Start":["Alpha",""]})", refusesForTheStartUp},
        {"Start another", R"({"Start":["Beta",""]})", refusesForTheStartUp},
        {"Query", R"({"Query":"Beta"})", refusesForTheStartUp},
        {"Stop", R"({"Stop":true})", refusesForTheStartUp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaitingAutoStart engine(std::chrono::milliseconds(10));
        ASSERT_TRUE(engine.waitingForTheReceiver());
        ThreadedClient client;
        engine.manager->onClientConnect(client);
        // The connection thread: the command, or a new client, again and again until the start-up has ended.
        std::vector<std::unique_ptr<ThreadedClient>> connected;
        std::jthread connection([&] {
            do {
                if (c.frame.empty()) {
                    connected.push_back(std::make_unique<ThreadedClient>());
                    engine.manager->onClientConnect(*connected.back());
                } else {
                    engine.manager->onClientReceived(c.frame, client);
                }
            } while (!engine.started);
        });
        ASSERT_TRUE(client.waitFor(c.reply)) << "no reply during the wait";
        engine.release();
        ASSERT_TRUE(WaitingAutoStart::eventually([&] { return engine.started.load(); }));
        connection.join();
        engine.manager->completeStartup();

        EXPECT_TRUE(engine.startResult);
        const std::shared_ptr<Configuration> alpha = engine.manager->findConfiguration("Alpha");
        ASSERT_NE(alpha, nullptr);
        EXPECT_EQ(engine.manager->getActiveConfiguration(), alpha);
        EXPECT_TRUE(alpha->isActive());
        EXPECT_EQ(engine.script->created.load(), 1) << "one activation, one driver";
        EXPECT_EQ(engine.script->alive.load(), 1);
        // Every client that connected during the wait read the state of the start-up.
        for (const auto& other : connected) EXPECT_TRUE(other->waitFor(stateOfAlpha, std::chrono::seconds(0)));
        ThreadedClient& current = connected.empty() ? client : *connected.back();
        const std::optional<JSON> state = current.lastStateMessage();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->at("Mode").get<std::string>(), "Tessaryn");
        EXPECT_EQ(state->at("State").at("Name").get<std::string>(), "Alpha");
        EXPECT_EQ(engine.runtime.readFile("Resources/autostart.kif"), "Alpha");
        EXPECT_THAT(engine.runtime.readFile("Configurations/0.kjc"), HasSubstr("127.0.0.234"));
        EXPECT_THAT(engine.runtime.readFile("Configurations/1.kjc"), HasSubstr("Beta"));
        EXPECT_EQ(engine.manager->findConfiguration("Gamma") != nullptr, c.name == "Save");
    }
}

// A client that connects as the auto-start opens the window is greeted with the state of the configuration being
// started and then with the auto-start's status, never with a status the start-up has not set yet. The opening lasts
// moments, so clients connect one after another until the window is open, start-up after start-up.
TEST(StartUpWindow, ClientAtItsOpeningIsGreetedWithTheStateAndTheAutoStartsStatus) {
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        // Before the engine: the start-up sends its statuses to the newest of them until it ends.
        std::vector<std::unique_ptr<ThreadedClient>> clients;
        WaitingAutoStart engine(std::chrono::milliseconds(10));
        bool open = false;
        while (!open && !engine.started) {
            open = engine.manager->isStartingUp();
            clients.push_back(std::make_unique<ThreadedClient>());
            engine.manager->onClientConnect(*clients.back());
        }
        ASSERT_TRUE(open) << "the start-up ended without its window";
        for (const auto& client : clients) {
            const std::vector<JSON> greeting = client->messages();
            ASSERT_FALSE(greeting.empty());
            // Clients greeted before the window, or refused beside the current one, are not told of Alpha.
            const JSON* name = greeting.front().find("State/Name");
            if (name == nullptr || name->toString() != R"("Alpha")") continue;
            ASSERT_GE(greeting.size(), 2U);
            ASSERT_TRUE(greeting[1].isType(JSON::Type::Object) && greeting[1].contains("AutoStartConnection"))
                << greeting[1].toString();
        }
    }
}

// A cancel and the end of the engine end the receiver's 30 s pause between two attempts at once; nothing runs then,
// and the auto-start choice stays for the next start.
TEST(StartUpWindow, CancelAndTheEndOfTheEngineEndTheWaitAtOnce) {
    struct Case {
        std::string name;
        std::function<void(ConfigurationManager&, ThreadedClient&)> cancel;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"CancelAutoStart",
         [](ConfigurationManager& manager, ThreadedClient& client) {
             manager.onClientReceived(R"({"CancelAutoStart":true})", client);
         },
         "Failure: Auto-Start sequence cancelled."},
        {"the end of the engine",
         [](ConfigurationManager& manager, ThreadedClient&) { manager.cancelActivationWaits(); },
         "The start was cancelled: the engine is ending."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WaitingAutoStart engine(std::chrono::seconds(30));
        ASSERT_TRUE(WaitingAutoStart::eventually([&] {
            return engine.runtime.traceLog("Configuration")
                       .find("No answer from the receiver at 127.0.0.234 (No answer 1): trying again every 30 s") !=
                   std::string::npos;
        }));
        ThreadedClient client;
        engine.manager->onClientConnect(client);
        c.cancel(*engine.manager, client);
        // Well before the pause would have ended.
        ASSERT_TRUE(WaitingAutoStart::eventually([&] { return engine.started.load(); }, std::chrono::seconds(20)))
            << "the wait went on";
        engine.manager->completeStartup();
        EXPECT_THAT(engine.runtime.traceLog("Configuration"), HasSubstr(c.failure));
        // The end of the engine is no failure of the start.
        EXPECT_THAT(engine.runtime.traceLog("Configuration"), Not(HasSubstr("Failure: The start was cancelled")));
        EXPECT_EQ(engine.manager->getActiveConfiguration(), nullptr);
        EXPECT_EQ(engine.script->alive.load(), 0);
        EXPECT_EQ(engine.runtime.readFile("Resources/autostart.kif"), "Alpha");
        EXPECT_TRUE(client.waitFor([](const JSON& message) {
            const JSON* state = message.find("AutoStartConnection/State");
            return state != nullptr && state->get<std::string>() == "Cancelled";
        }));
    }
}

// Holds the thread that reaches it until the test lets it go.
class Gate {
public:
    void pass() {
        std::unique_lock lock(mutex);
        reached = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    bool waitUntilReached() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [this] { return reached; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool reached = false;
    bool released = false;
};

// A CancelAutoStart sent while the start-up is held at the gate, which then lets it go on to its end: the reply, none
// when no reply came or the start-up did not end.
std::optional<JSON> cancelWhileHeld(WaitingAutoStart& engine, Gate& gate, ThreadedClient& client) {
    if (!gate.waitUntilReached()) {
        ADD_FAILURE() << "the start-up never reached the gate";
        return std::nullopt;
    }
    engine.manager->onClientConnect(client);
    engine.manager->onClientReceived(R"({"CancelAutoStart":true})", client);
    gate.release();
    std::optional<JSON> reply = client.waitFor([](const JSON& message) { return message.contains("CancelAutoStart"); });
    if (!WaitingAutoStart::eventually([&] { return engine.started.load(); })) {
        ADD_FAILURE() << "the start-up did not end after the cancel";
        return std::nullopt;
    }
    engine.manager->completeStartup();
    return reply;
}

// A CancelAutoStart answered true ends the start-up it was given for, whichever phase that is in: one that arrives
// after the window opened and before the connection phase began (while the driver is being built), and one that
// arrives after the receiver was checked, while the driver configures it.
TEST(StartUpWindow, ACancelAnsweredTrueEndsTheStartWhicheverPhaseItIsIn) {
    struct Case {
        std::string name;
        std::string heldAt;  // the driver's call the start-up is held at while the cancel comes
        bool receiverAnswers;
    };
    const std::vector<Case> cases = {
        {"before the connection phase", "created 127.0.0.234", false},
        {"while its receiver is configured", "start", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<Gate>();
        // Outlives the manager, which may still send to it.
        ThreadedClient client;
        WaitingAutoStart engine(std::chrono::milliseconds(10), [&](ActivationTest::ReceiverScript& script) {
            if (c.receiverAnswers) script.connectErrors.clear();
            script.onCall = [gate, heldAt = c.heldAt](const std::string& call) {
                if (call == heldAt) gate->pass();
            };
        });
        // However the test ends, the held start-up goes on before the engine is taken down.
        const Halvorn::SocketComms::ScopeExit letGo([&gate] { gate->release(); });
        const std::optional<JSON> reply = cancelWhileHeld(engine, *gate, client);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->toString(), R"({"CancelAutoStart":true})");

        const std::string trace = engine.runtime.traceLog("Configuration");
        EXPECT_EQ(engine.manager->getActiveConfiguration(), nullptr);
        EXPECT_EQ(engine.script->alive.load(), 0);
        EXPECT_THAT(trace, HasSubstr("Failure: Auto-Start sequence cancelled."));
        EXPECT_THAT(trace, Not(HasSubstr("Success")));
        EXPECT_TRUE(client.waitFor([](const JSON& message) {
            const JSON* state = message.find("AutoStartConnection/State");
            return state != nullptr && state->get<std::string>() == "Cancelled";
        }));
    }
}

// Once a start has failed, a cancel that comes while its driver is taken down is answered false, and the start ends
// as the failure it is: the auto-start tells no "Cancelled", and a command-line start counts as failed rather than
// cancelled (the engine then ends instead of serving on with nothing running).
TEST(StartUpWindow, ACancelWhileAFailedStartIsTakenDownIsAnsweredFalseAndTheFailureStands) {
    struct Case {
        std::string name;
        std::string commandLine;
        bool startResult;
    };
    const std::vector<Case> cases = {
        {"auto-start", "", true},
        {"command line", "Alpha", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto gate = std::make_shared<Gate>();
        // Outlives the manager, which may still send to it.
        ThreadedClient client;
        WaitingAutoStart engine(
            std::chrono::milliseconds(10),
            [&](ActivationTest::ReceiverScript& script) {
                script.connectErrors.clear();
                script.preActivationError = "Another engine is connected to the receiver";
                script.onCall = [gate](const std::string& call) {
                    if (call == "destroyed") gate->pass();
                };
            },
            c.commandLine);
        const Halvorn::SocketComms::ScopeExit letGo([&gate] { gate->release(); });
        const std::optional<JSON> reply = cancelWhileHeld(engine, *gate, client);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->toString(), R"({"CancelAutoStart":false})");

        EXPECT_EQ(engine.startResult.load(), c.startResult);
        EXPECT_THAT(engine.runtime.traceLog("Configuration"),
                    HasSubstr("Failure: Another engine is connected to the receiver"));
        EXPECT_EQ(engine.manager->getActiveConfiguration(), nullptr);
        EXPECT_EQ(engine.script->alive.load(), 0);
        for (const JSON& message : client.messages()) {
            const JSON* state = message.find("AutoStartConnection/State");
            EXPECT_FALSE(state != nullptr && state->get<std::string>() == "Cancelled") << message.toString();
        }
    }
}

// --- A client's Start that waits for its receiver ---

// Alpha runs and a client starts Beta, whose receiver never becomes ready. The client hears the wait as the
// auto-start's client does, from "Connecting" to "Timeout", then the Start's reply, which names Alpha: it runs on, and
// the auto-start file still names it.
TEST(ClientStartWait, AStartThatTimesOutTellsItsWaitAndLeavesWhatRanRunning) {
    RuntimeDirectory runtime;
    auto script = std::make_shared<ActivationTest::ReceiverScript>();
    script->information = ActivationTest::kr3Information();
    ActivationTest::ScopedFakeReceivers receivers{script};
    Trelmar::Configuration::ActivationTimings timings;
    timings.retryLimit = std::chrono::milliseconds(300);
    timings.retryPeriod = std::chrono::milliseconds(20);
    Trelmar::Configuration::setActivationTimings(timings);
    const Halvorn::SocketComms::ScopeExit restore([] { Trelmar::Configuration::setActivationTimings({}); });
    Halvorn::Events::EventLogger::getInstance().open(runtime.path("Events.db"), 0, 0, 0);
    const Halvorn::SocketComms::ScopeExit closeEvents([] { Halvorn::Events::EventLogger::getInstance().shutdown(); });
    runtime.writeFile("Configurations/0.kjc", document("Alpha", "127.0.0.234", "KR3"));
    runtime.writeFile("Configurations/1.kjc", document("Beta", "127.0.0.235", "KR3"));
    runtime.writeFile("Resources/autostart.kif", "Alpha");
    // Outlives the manager, which may still send to it.
    ThreadedClient client;
    auto manager = std::make_unique<ConfigurationManager>(runtime.settings);
    ASSERT_TRUE(manager->start());
    manager->completeStartup();
    const std::shared_ptr<Configuration> alpha = manager->getActiveConfiguration();
    ASSERT_NE(alpha, nullptr);
    manager->onClientConnect(client);
    {
        std::lock_guard lock(script->mutex);
        script->connectErrors = {"Connection refused"};
        script->readyAfter = -1;
    }

    manager->onClientReceived(R"({"Start":["Beta",""]})", client);
    const std::optional<JSON> reply = client.waitFor([](const JSON& message) { return message.contains("Errors"); });
    ASSERT_TRUE(reply);
    std::vector<std::string> states;
    for (const JSON& message : client.messages()) {
        if (const JSON* state = message.find("AutoStartConnection/State")) states.push_back(state->get<std::string>());
    }
    ASSERT_GE(states.size(), 3U) << testing::PrintToString(states);
    EXPECT_EQ(states.front(), "Connecting");
    EXPECT_EQ(states.back(), "Timeout");
    for (std::size_t i = 1; i + 1 < states.size(); ++i) EXPECT_EQ(states[i], "Retrying") << i;
    EXPECT_THAT(reply->at("Errors").toString(), HasSubstr("No answer"));
    EXPECT_EQ(reply->at("State").at("Name").get<std::string>(), "Alpha");
    EXPECT_EQ(reply->at("Mode").get<std::string>(), "Tessaryn");
    EXPECT_EQ(manager->getActiveConfiguration(), alpha);
    EXPECT_TRUE(alpha->isActive());
    EXPECT_EQ(script->alive.load(), 1) << "Beta's driver is gone, Alpha's runs";
    EXPECT_EQ(runtime.readFile("Resources/autostart.kif"), "Alpha");
    manager.reset();
}

}  // namespace

}  // namespace ConfigurationChannelTestFile
