// The configuration channel inside one process: message builders, the serial port list, the update filter,
// the start-up window and the receiver query, against a manager with recording connections.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../../tools/fake-moxa/FakeMoxaTool.h"
#include "app/ConfigurationManager.h"
#include "app/RTKBaseUnit.h"
#include "app/RecordingConnection.h"
#include "app/RuntimeDirectory.h"
#include "core/StringUtils.h"
#include "input/MoxaFunctions.h"
#include "socketcomms/SerialPortCatalogue.h"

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

    auto second = connect();
    EXPECT_FALSE(first->closed) << "the earlier client is left open";
    EXPECT_EQ(second->take().size(), 2U);
    manager->onClientReceived(R"({"Export":"Alpha"})", *first);
    EXPECT_THAT(first->take(), IsEmpty()) << "only the current client is served";

    manager->onClientReceived(R"({"CancelAutoStart":true})", *second);
    EXPECT_THAT(second->take(), ElementsAre(R"({"CancelAutoStart":true})"));
    EXPECT_TRUE(configurations.findConfiguration("Alpha")->autoStart.cancelled);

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
        {R"({"Query":"Nobody"})", ""},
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

    // A model text of the wrong kind is a malformed frame; a model that is no receiver ends the connection.
    manager->onClientReceived(R"({"Query":["10.0.0.1",3]})", *client);
    EXPECT_THAT(client->take(), IsEmpty());
    EXPECT_THAT(runtime.traceLog("onClientRecieved"), HasSubstr("JSONExecption Thrown"));
    EXPECT_THROW(manager->onClientReceived(R"({"Query":["10.0.0.1","KR2"]})", *client), std::out_of_range);
    EXPECT_THROW(manager->onClientReceived(R"({"Query":["10.0.0.1","KR9"]})", *client), std::invalid_argument);
    EXPECT_THAT(client->take(), IsEmpty());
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

}  // namespace
