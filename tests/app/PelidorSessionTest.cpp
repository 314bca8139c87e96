// The configuration channel end to end: the real engine, a WebSocket client in the role of the configuration
// program, and the saved-configuration files on disk.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/WebSocket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/EngineProcess.h"
#include "app/RTKBaseUnit.h"
#include "core/JSON.h"

namespace PelidorSessionTestFile {

namespace {

namespace fs = std::filesystem;
using EngineTest::EngineProcess;
using Halvorn::String::JSON;
using testing::HasSubstr;
using testing::Not;
using testing::Optional;

constexpr int maxFrame = 10240;

std::string document(std::string_view name, std::string_view ip = "10.0.0.1", std::string_view receiver = "KR3") {
    return R"({"Configuration":{"Pelidor":{"Name":")" + std::string(name) + R"(","IP":")" + std::string(ip) +
           R"(","Receiver":")" + std::string(receiver) + R"("}}})";
}

// The saved form of a document: what the slot file holds and what Export hands out.
std::string savedText(std::string_view text) { return JSON::parse(text).toPrettyString(); }

std::string jsonString(std::string_view text) {
    std::ostringstream out;
    JSON::writeEscapedString(out, text);
    return out.str();
}

// The largest configuration a vessel realistically carries: every output type over every transport, the
// bridge alert link and its log, an external serial heading, user geoid tides, all six Moxa PC ports, eight
// vessel reference points, and three targets and three obstructions with their derived positions and rings.
JSON largestConfiguration() {
    const auto serial = [](std::string_view port, int baudRate, std::string_view parity = "None") {
        return JSON::Object{{"Port", JSON(port)},
                            {"BaudRate", JSON(baudRate)},
                            {"DataBits", JSON(8)},
                            {"StopBits", JSON(1)},
                            {"ParityBits", JSON(parity)}};
    };
    const auto output = [](std::string_view type, std::string_view method, JSON::Object settings) {
        JSON::Object element{{"Type", JSON(type)}, {"OutputMethod", JSON(method)}};
        element.insert(element.end(), settings.begin(), settings.end());
        return JSON(std::move(element));
    };
    JSON::Array outputs;
    for (std::string_view type : {"VMS", "Tides"}) {
        const bool tides = type == "Tides";
        const std::vector<std::pair<std::string_view, JSON::Object>> transports = {
            {"WebSocket", {{"Port", JSON(tides ? 9905 : 9902)}}},
            {"TCPSocket", {{"Port", JSON(tides ? 9900 : 9903)}}},
            {"UDPSocket", {{"Port", JSON(tides ? 9906 : 9904)}}},
            {"Serial", serial(tides ? "COM6" : "COM5", tides ? 9600 : 115200)},
            {"File",
             {{"FileName", JSON(tides ? "/var/lib/trelmar/Output/Tides/tides_sprint.txt"
                                      : "/var/lib/trelmar/Output/Monitoring/vms_output.json")}}},
        };
        for (const auto& [method, settings] : transports) {
            JSON::Object element = settings;
            if (tides) {
                element.emplace_back("OnChange", JSON(true));
                element.emplace_back("TidesOutput", JSON(method == "File" ? "Sprint" : "TideInfo"));
                element.emplace_back("UpdateTimestamp", JSON(true));
            }
            outputs.push_back(output(type, method, std::move(element)));
        }
    }
    outputs.push_back(output("BridgeAlert", "Serial", serial("COM7", 38400, "Even")));
    outputs.push_back(
        output("BridgeAlert", "File", {{"FileName", JSON("/var/lib/trelmar/Log/BridgeAlert/alerts.log")}}));

    JSON::Object moxa;
    for (int port = 1; port <= 6; ++port) {
        JSON::Object line = serial("", 115200);
        line.erase(line.begin());
        line.emplace_back("Protocol", JSON(port % 2 == 1 ? "RS422" : "RS232"));
        moxa.emplace_back("M" + std::to_string(port), JSON(std::move(line)));
    }
    JSON::Array references;
    for (int id = 1; id <= 8; ++id) {
        references.emplace_back(
            JSON::Object{{"ID", JSON(id)}, {"X", JSON(1.234 * (id - 1))}, {"Y", JSON(3.5 - 2.345 * id)}});
    }
    JSON::Array targets;
    for (int i = 0; i < 6; ++i) {
        const bool target = i < 3;
        targets.emplace_back(JSON::Object{
            {"ID", JSON(100 + i)},
            {"Target", JSON(target)},
            {"Name", JSON((target ? "Berth 12 North Bollard " : "Wreck Obstruction Area ") + std::to_string(i))},
            {"Geodetic", JSON(JSON::Object{{"Lat", JSON(51.9501234567891 + i * 0.001)},
                                           {"Long", JSON(4.12345678901234 + i * 0.001)}})},
            {"UTM", JSON(JSON::Object{{"Zone", JSON("31U")},
                                      {"Easting", JSON(596123.456789012 + i)},
                                      {"Northing", JSON(5756123.45678901 + i)}})},
            {"Rings", JSON(std::vector<double>{50.0, 100.0, 250.0, 500.0, 999.99})}});
    }
    JSON::Object heading = serial("COM3", 9600);
    heading.insert(heading.begin(), {{"Source", JSON("External")}, {"DisplayOffset", JSON(-1.25)}});

    JSON::Object pelidor{
        {"Name", JSON("MV Northern Surveyor - Rotterdam Harbour Approach")},
        {"IP", JSON("192.168.100.201")},
        {"Receiver", JSON("KR760")},
        {"Logging", JSON(JSON::Object{{"Directory", JSON("/var/lib/trelmar/Log/Data/Recordings")}, {"Age", JSON(31)}})},
        {"Heading", JSON(std::move(heading))},
        {"Tides", JSON(JSON::Object{{"GeoidModel", JSON("USER")},
                                    {"ReferencePoint", JSON("Antenna")},
                                    {"ReferenceHeight", JSON(12.345)},
                                    {"AveragingInterval", JSON(600)},
                                    {"GeoidSeperation", JSON(-23.456)}})},
        {"Outputs", JSON(std::move(outputs))},
        {"MoxaPc", JSON(std::move(moxa))},
        {"GNSS", JSON(JSON::Object{{"ScintillationDetection", JSON("Enabled")}})},
        {"Vessel", JSON(JSON::Object{{"Reference", JSON(std::move(references))}})},
        {"Targets", JSON(std::move(targets))},
    };
    return JSON(JSON::Object{{"Configuration", JSON(JSON::Object{{"Pelidor", JSON(std::move(pelidor))}})}});
}

// A connection in the role of the configuration program. Unlike a plain client it reports how the
// engine closed it.
class Pelidor {
public:
    Pelidor()
        : session("127.0.0.1", EngineTest::configurationPort),
          request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPRequest::HTTP_1_1),
          socket(session, request, response) {
        socket.setReceiveTimeout(Poco::Timespan(EngineTest::failsafe.count(), 0));
    }

    void send(std::string_view text) {
        socket.sendFrame(text.data(), static_cast<int>(text.size()), Poco::Net::WebSocket::FRAME_TEXT);
    }

    // The next text frame; empty once the engine closed the connection (closeStatus then tells how).
    std::optional<std::string> receive() {
        std::vector<char> buffer(1 << 20);
        while (true) {
            int flags = 0;
            int received = 0;
            try {
                received = socket.receiveFrame(buffer.data(), static_cast<int>(buffer.size()), flags);
            } catch (const Poco::Exception&) {
                return std::nullopt;
            }
            const int opcode = flags & Poco::Net::WebSocket::FRAME_OP_BITMASK;
            if (opcode == Poco::Net::WebSocket::FRAME_OP_TEXT) return std::string(buffer.data(), received);
            if (opcode == Poco::Net::WebSocket::FRAME_OP_CLOSE || received <= 0) {
                if (received >= 2)
                    closeStatus = (static_cast<unsigned char>(buffer[0]) << 8) | static_cast<unsigned char>(buffer[1]);
                return std::nullopt;
            }
        }
    }

    std::string exchange(std::string_view text) {
        send(text);
        return receive().value_or("<closed>");
    }

    // Sends the frame and shows that the engine answered nothing to it: the reply of a probe sent after it
    // on the same connection is the next frame to arrive.
    bool answersNothingTo(std::string_view text) {
        send(text);
        return exchange(R"({"Export":"?probe"})") == R"({"Export":["?probe.kjc",""]})";
    }

    // Ends the connection with a closing handshake.
    void close() { socket.shutdown(); }

    std::optional<int> closeStatus;

private:
    Poco::Net::HTTPClientSession session;
    Poco::Net::HTTPRequest request;
    Poco::Net::HTTPResponse response;
    Poco::Net::WebSocket socket;
};

class PelidorSessionTest : public testing::Test {
protected:
    void startEngine() {
        engine.start();
        ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
        // A client greeted before the start-up has ended is also sent the state it ends in; these come after it.
        ASSERT_TRUE(engine.waitForStartUp()) << engine.output();
    }

    // The state message of an engine with no running configuration and the given saved names.
    std::string idleState(const std::vector<std::string>& names) const {
        std::string list;
        for (const std::string& name : names) {
            // Appended piece by piece: GCC's -O3 takes a literal plus a temporary for an overlapping copy (-Wrestrict).
            list += list.empty() ? "[" : ",[";
            list += jsonString(name);
            list += R"(,"Tessaryn",false])";
        }
        const std::string logs = engine.directory().string() + "/Log/Data/";
        return R"({"Parameters":{"Pelidor":{"Receivers":{"Tessaryn":["KR760","KR3"]},"Logging":{"Directory":)" +
               jsonString(logs) + R"(,"Tides":)" + jsonString(logs + "Tides/") +
               R"(,"Durations":[0,3,7,14,31],"Rollover":3}}},"Version":"10.0.0.24","Data":0,"PelidorVersion":)" +
               jsonString(pelidorVersion) +
               R"(,"State":{"AutoStart":false,"Name":null,"ReceiverIP":null},"Mode":"Configuration","List":[)" + list +
               "]}";
    }
    std::string errors(const std::vector<std::string>& names, std::string_view text) const {
        std::string state = idleState(names);
        state.pop_back();
        return state + R"(,"Errors":[)" + jsonString(text) + "]}";
    }

    // A connection that the engine made its current client, which it greets with the state message. The
    // engine forgets a client that has gone a moment after that client saw its connection end, so until
    // then a new connection is still refused.
    std::unique_ptr<Pelidor> connectAsCurrent(const std::vector<std::string>& names) {
        const auto deadline = std::chrono::steady_clock::now() + EngineTest::failsafe;
        while (true) {
            auto client = std::make_unique<Pelidor>();
            std::optional<std::string> greeting = client->receive();
            if (greeting && greeting->find(R"("Mode":)") != std::string::npos) {
                EXPECT_EQ(*greeting, idleState(names));
                return client;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "never became the current client";
                return client;
            }
        }
    }

    std::array<std::string, 4> slots() const {
        std::array<std::string, 4> files;
        for (int slot = 0; slot < 4; ++slot)
            files[slot] = engine.readFile("Configurations/" + std::to_string(slot) + ".kjc");
        return files;
    }

    EngineProcess engine;
    std::string pelidorVersion;
};

TEST_F(PelidorSessionTest, FirstClientGetsTheStateAndLaterOnesTheSummaryBeforeTheyAreClosed) {
    pelidorVersion = "4.2.0.17";
    engine.writeFile("Common/pelidor.kif", pelidorVersion + "\n");
    engine.writeFile("Configurations/2.kjc", document("Alpha"));
    startEngine();

    auto first = std::make_unique<Pelidor>();
    EXPECT_EQ(first->receive(), idleState({"Alpha"}));

    Pelidor second;
    const std::string logs = engine.directory().string() + "/Log/Data/";
    EXPECT_EQ(second.receive(),
              R"({"Version":"10.0.0.24","Data":0,"PelidorVersion":"4.2.0.17",)"
              R"("State":{"AutoStart":false,"Name":null,"ReceiverIP":null},)"
              R"("Parameters":{"Pelidor":{"Receivers":{"Tessaryn":["KR760","KR3"]},"Logging":{"Directory":)" +
                  jsonString(logs) + R"(,"Tides":)" + jsonString(logs + "Tides/") +
                  R"(,"Durations":[0,3,7,14,31],"Rollover":3}}},"Configuration":null})");
    EXPECT_EQ(second.receive(), std::nullopt);
    EXPECT_EQ(second.closeStatus, 1000);
    EXPECT_TRUE(first->answersNothingTo(R"({"Stop":"yes"})")) << "the first client is still served";

    // Once the current client has gone, the next connection takes its place.
    first->close();
    first.reset();
    auto third = connectAsCurrent({"Alpha"});
    EXPECT_EQ(third->exchange(R"({"Delete":"Nobody"})"), idleState({"Alpha"}));
}

TEST_F(PelidorSessionTest, SavedConfigurationsRoundTripThroughTheirSlotFiles) {
    startEngine();
    Pelidor client;
    ASSERT_EQ(client.receive(), idleState({}));

    const std::string alpha = document("Alpha", "10.0.0.1", "KR760");
    EXPECT_EQ(client.exchange(R"({"Save":)" + alpha + "}"), idleState({"Alpha"}));
    EXPECT_EQ(engine.readFile("Configurations/0.kjc"), savedText(alpha));

    EXPECT_EQ(client.exchange(R"({"Get":"Alpha"})"), R"({"Get":)" + alpha + "}");
    const std::string exported = client.exchange(R"({"Export":"Alpha"})");
    EXPECT_EQ(exported, R"({"Export":["Alpha.kjc",)" + jsonString(savedText(alpha)) + "]}");

    // The exported text comes back as a new configuration under another name.
    std::string beta = JSON::parse(exported).at("Export").asArray()[1].get<std::string>();
    beta.replace(beta.find("Alpha"), 5, "Beta");
    EXPECT_EQ(client.exchange(R"({"Import":["Beta.kjc",)" + jsonString(beta) + "]}"), idleState({"Alpha", "Beta"}));
    EXPECT_EQ(engine.readFile("Configurations/1.kjc"), beta);

    // A rename keeps the slot; the old name is gone.
    const std::string gamma = document("Gamma", "10.0.0.3", "KR3");
    EXPECT_EQ(client.exchange(R"({"Save":{"OldName":"Alpha","Configuration":)" +
                              JSON::parse(gamma).at("Configuration").toString() + "}}"),
              idleState({"Gamma", "Beta"}));
    EXPECT_EQ(engine.readFile("Configurations/0.kjc"), savedText(gamma)) << "OldName is not saved";
    EXPECT_EQ(client.exchange(R"({"Export":"Alpha"})"), R"({"Export":["Alpha.kjc",""]})");

    // Deleting frees the slot, and the next save takes the first free one.
    EXPECT_EQ(client.exchange(R"({"Delete":"Gamma"})"), idleState({"Beta"}));
    EXPECT_EQ(engine.readFile("Configurations/0.kjc"), "");
    EXPECT_EQ(client.exchange(R"({"Save":)" + document("Delta") + "}"), idleState({"Delta", "Beta"}));
    EXPECT_EQ(engine.readFile("Configurations/0.kjc"), savedText(document("Delta")));

    // What was saved is what the next run starts with.
    engine.signal(SIGTERM);
    ASSERT_THAT(engine.wait(), Optional(0));
    startEngine();
    Pelidor next;
    EXPECT_EQ(next.receive(), idleState({"Delta", "Beta"}));
    EXPECT_EQ(next.exchange(R"({"Get":"Beta"})"), R"({"Get":)" + JSON::parse(beta).toString() + "}");
}

TEST_F(PelidorSessionTest, RefusedCommandsNameTheirReasonAndLeaveTheSlotsAlone) {
    const std::vector<std::string> names = {"Alpha", "Beta", "Gamma", "Delta"};
    for (int slot = 0; slot < 4; ++slot) {
        // Alpha's unit refuses its unit check, so its start fails at once.
        engine.writeFile("Configurations/" + std::to_string(slot) + ".kjc",
                         slot == 0 ? document(names[slot], EngineTest::rtkBaseAddress, "KR760")
                                   : document(names[slot], "10.0.0.1", "KR3"));
    }
    EngineTest::RTKBaseUnit refusing;
    startEngine();
    Pelidor client;
    ASSERT_EQ(client.receive(), idleState(names));
    const auto before = slots();

    struct Case {
        std::string frame;
        std::string error;
    };
    const std::vector<Case> cases = {
        {R"({"Get":"alpha"})", "Invalid or missing configuration 'alpha' requested"},
        {R"({"Save":)" + document("Epsilon", "10.0.0.300") + "}", "Invalid configuration file"},
        {R"({"Save":)" + document("Epsilon", "10.0.0.1", "KR2") + "}", "Invalid configuration file"},
        {R"({"Save":{"Configuration":{"Pelidor":{"Name":"","IP":"10.0.0.1","Receiver":"KR3"}}}})",
         "Invalid configuration file"},
        {R"({"Import":["x.kjc","{\"Configuration\":"]})", "Invalid configuration file"},
        {R"({"Import":["x.kjc","[]"]})", "Invalid configuration file"},
        // A member of the wrong kind where the conversion reads one: a navigation output's version as text, the older
        // flat layout's receiver as a number.
        {R"({"Save":{"Configuration":{"Pelidor":{"Name":"Epsilon","IP":"10.0.0.1","Receiver":"KR3",)"
         R"("Outputs":[{"Type":"SORKEL","Version":"4"}]}}}})",
         "Invalid configuration file"},
        {R"({"Save":{"General":{"Name":"Epsilon"},"Input":{"ReceiverIP":"10.0.0.1","Receiver":5},)"
         R"("Outputs":{"Encoders":[]}}})",
         "Invalid configuration file"},
        {R"({"Save":{"OldName":"Nobody","Configuration":{"Pelidor":{"Name":"Epsilon","IP":"10.0.0.1","Receiver":"KR3"}}}})",
         "Could not find the existing configuration 'Nobody' to overwrite"},
        {R"({"Save":)" + document("Beta") + "}",
         "A configuration with that name already exists - please try using a different name"},
        {R"({"Import":["Gamma.kjc",)" + jsonString(savedText(document("Gamma"))) + "]}",
         "A configuration with that name already exists - please try using a different name"},
        // A rename onto another saved configuration's name would hide one of the two behind the other.
        {R"({"Save":{"OldName":"Alpha","Configuration":{"Pelidor":{"Name":"Beta","IP":"10.0.0.1","Receiver":"KR3"}}}})",
         "A configuration with that name already exists - please try using a different name"},
        {R"({"Save":)" + document("Epsilon") + "}",
         "No more configurations can be saved - please try deleting one first"},
        {R"({"Start":["Epsilon","Tessaryn"]})", "Could not find configuration \"Epsilon\""},
        // A start that cannot run is refused the way a failed activation is, never as a success.
        {R"({"Start":["Alpha","Tessaryn"]})", std::string(EngineTest::rtkBaseRefusal)},
        // A query the engine cannot put to a receiver names why, and the connection serves on.
        {R"({"Query":"Epsilon"})", "Could not find configuration \"Epsilon\""},
        {R"({"Query":["127.0.0.1","KR1"]})", "Receiver type not supported"},
        {R"({"Query":["127.0.0.1","KR9"]})", "Could not decode receiver type"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(client.exchange(c.frame), errors(names, c.error)) << c.frame;
        EXPECT_EQ(slots(), before) << c.frame;
    }
    EXPECT_THAT(engine.traceLog("Configuration"), HasSubstr("Failed to switch: "));

    // A rename that keeps its own name rewrites its slot.
    const std::string changed = document("Alpha", "10.0.0.9");
    EXPECT_EQ(client.exchange(R"({"Save":{"OldName":"Alpha","Configuration":)" +
                              JSON::parse(changed).at("Configuration").toString() + "}}"),
              idleState(names));
    EXPECT_EQ(engine.readFile("Configurations/0.kjc"), savedText(changed));
}

TEST_F(PelidorSessionTest, FrameCommandsRunInTheirFixedOrder) {
    engine.writeFile("Configurations/0.kjc", document("Alpha"));
    startEngine();
    Pelidor client;
    ASSERT_EQ(client.receive(), idleState({"Alpha"}));

    // A failed save keeps the start from running: its Errors message is the only reply.
    client.send(R"({"Start":["Alpha","Tessaryn"],"Save":)" + document("Alpha") + "}");
    EXPECT_EQ(client.receive(), errors({"Alpha"},
                                       "A configuration with that name already exists - please try "
                                       "using a different name"));
    EXPECT_TRUE(client.answersNothingTo("{}"));
    EXPECT_THAT(engine.traceLog("Configuration"), Not(HasSubstr("Attempting to switch")));

    // A save refused for a member of the wrong kind is answered as any refused save, and the frame goes on.
    client.send(R"({"Export":"Alpha","Save":{"Configuration":{"Pelidor":{"Name":"Beta","IP":"10.0.0.1",)"
                R"("Receiver":"KR3","Outputs":[{"Type":"SORKEL","Version":"4"}]}}}})");
    EXPECT_EQ(client.receive(), errors({"Alpha"}, "Invalid configuration file"));
    EXPECT_EQ(client.receive(), R"({"Export":["Alpha.kjc",)" + jsonString(savedText(document("Alpha"))) + "]}");

    // Get comes first whatever the order in the frame; a failed import does not keep the export from running.
    client.send(R"({"Export":"Alpha","Import":["x","not json"],"Get":"Alpha"})");
    EXPECT_EQ(client.receive(), R"({"Get":)" + document("Alpha") + "}");
    EXPECT_EQ(client.receive(), errors({"Alpha"}, "Invalid configuration file"));
    EXPECT_EQ(client.receive(), R"({"Export":["Alpha.kjc",)" + jsonString(savedText(document("Alpha"))) + "]}");

    // A stop does not end the frame: the commands after it are carried out as they would be alone. With nothing
    // running "Stop" is answered by the state message; false does nothing.
    const std::string exported = R"({"Export":["Alpha.kjc",)" + jsonString(savedText(document("Alpha"))) + "]}";
    EXPECT_EQ(client.exchange(R"({"Stop":true,"Export":"Alpha"})"), idleState({"Alpha"}));
    EXPECT_EQ(client.receive(), exported);
    EXPECT_EQ(client.exchange(R"({"Stop":false,"StopConfiguration":true,"Export":"Alpha"})"),
              R"({"StopConfiguration":true})");
    EXPECT_EQ(client.receive(), exported);
    EXPECT_EQ(engine.readFile("Configurations/0.kjc"), savedText(document("Alpha")));

    // A query that fails names why, and the frame goes on.
    EXPECT_EQ(client.exchange(R"({"Export":"Alpha","Query":["127.0.0.1","KR1"]})"),
              errors({"Alpha"}, "Receiver type not supported"));
    EXPECT_EQ(client.receive(), exported);

    // Without a running configuration the commands that act on it are refused, each named, in one Errors message
    // after the answers to the others.
    EXPECT_EQ(client.exchange(R"({"AdminPIN":"1234","Autostart":true,"CancelAutoStart":true})"),
              R"({"CancelAutoStart":false})");
    const auto errorTexts = [](const std::optional<std::string>& text) {
        const JSON message = text ? JSON::parse(*text) : JSON();
        const JSON* texts = message.find("Errors");
        return texts != nullptr ? texts->toString() : std::string("no Errors message");
    };
    EXPECT_EQ(errorTexts(client.receive()),
              R"(["Autostart needs a running configuration - please start one first",)"
              R"("AdminPIN needs a running configuration - please start one first"])");
    EXPECT_EQ(errorTexts(client.exchange(R"({"Action":[],"Update":{}})")),
              R"(["Action needs a running configuration - please start one first",)"
              R"("Update needs a running configuration - please start one first"])");
    EXPECT_FALSE(fs::exists(engine.path("Resources/admin_pin.conf")));
    EXPECT_FALSE(fs::exists(engine.path("Resources/autostart.kif")));
}

TEST_F(PelidorSessionTest, MalformedFramesChangeNothingAndTheEngineKeepsServing) {
    engine.writeFile("Configurations/0.kjc", document("Alpha"));
    startEngine();
    auto client = std::make_unique<Pelidor>();
    ASSERT_EQ(client->receive(), idleState({"Alpha"}));
    const auto before = slots();

    struct Case {
        std::string frame;
        bool traced;  // the frame is dropped as malformed JSON
    };
    const std::vector<Case> cases = {
        {"not json", true},
        {R"({"Save":)" + document("Beta"), true},
        {"[" + document("Beta") + "]", false},
        {R"({"Get":5,"Delete":["Alpha"],"Export":null,"Save":"Beta","Import":"Beta","Start":"Alpha"})", false},
        {R"({"Import":["Beta.kjc"],"Start":["Alpha"],"Query":[]})", false},
        {R"({"Start":[5,"Tessaryn"]})", true},
        {R"({"Import":["Beta.kjc",5]})", true},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(client->answersNothingTo(c.frame)) << c.frame;
        EXPECT_EQ(slots(), before) << c.frame;
    }
    const std::string trace = engine.traceLog("onClientRecieved");
    std::size_t lines = 0;
    for (std::size_t at = trace.find("JSONExecption Thrown"); at != std::string::npos;
         at = trace.find("JSONExecption Thrown", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(
                         std::count_if(cases.begin(), cases.end(), [](const Case& c) { return c.traced; })));

    // An imported document with a value of the wrong kind is refused as a file.
    EXPECT_EQ(
        client->exchange(R"({"Import":["Beta.kjc",)" +
                         jsonString(R"({"Configuration":{"Pelidor":{"Name":"Beta","IP":"10.0.0.1","Receiver":"KR3",)"
                                    R"("Outputs":[{"Type":"SORKEL","Version":"x"}]}}})") +
                         "]}"),
        errors({"Alpha"}, "Invalid configuration file"));

    // A document that lacks a member the save must read is refused as a file, and the connection serves on.
    const std::string unreadable = R"({"Configuration":{"Pelidor":{"Name":"Beta","IP":"10.0.0.1","Receiver":"KR3",)"
                                   R"("Outputs":[{"Type":"SORKEL"}]}}})";
    for (const std::string& frame :
         {R"({"Save":)" + unreadable + "}", R"({"Import":["Beta.kjc",)" + jsonString(unreadable) + "]}"}) {
        EXPECT_EQ(client->exchange(frame), errors({"Alpha"}, "Invalid configuration file")) << frame;
        EXPECT_EQ(slots(), before) << frame;
    }

    // A frame over the limit ends the connection with "message too big".
    client->send(R"({"Save":)" + document(std::string(maxFrame, 'B')) + "}");
    EXPECT_EQ(client->receive(), std::nullopt);
    EXPECT_EQ(client->closeStatus, 1009);
    client = connectAsCurrent({"Alpha"});
    EXPECT_EQ(slots(), before);
    EXPECT_TRUE(engine.running());
}

TEST_F(PelidorSessionTest, LargestRealisticConfigurationSavesAndOnlyItsCompactTextImports) {
    startEngine();
    auto client = connectAsCurrent({});
    const JSON largest = largestConfiguration();
    const std::string name = largest.at("Configuration").at("Pelidor").at("Name").get<std::string>();

    const std::string save = R"({"Save":)" + largest.toString() + "}";
    std::cout << "Save frame of the largest configuration: " << save.size() << " bytes\n";
    EXPECT_EQ(client->exchange(save), idleState({name}));
    EXPECT_EQ(engine.readFile("Configurations/0.kjc"), largest.toPrettyString());
    EXPECT_EQ(client->exchange(R"({"Get":)" + jsonString(name) + "}"), R"({"Get":)" + largest.toString() + "}");

    // The saved file's own indented text, as Export hands it out, makes an Import frame over the limit.
    const std::string exported = largest.toPrettyString();
    const std::string importFile = R"({"Import":["copy.kjc",)" + jsonString(exported) + "]}";
    std::cout << "Import frame of its exported file: " << importFile.size() << " bytes\n";
    ASSERT_GT(importFile.size(), static_cast<std::size_t>(maxFrame));
    const auto before = slots();
    client->send(importFile);
    EXPECT_EQ(client->receive(), std::nullopt);
    EXPECT_EQ(client->closeStatus, 1009);
    EXPECT_EQ(slots(), before);

    // The same document as compact text fits, and imports as a new configuration.
    client = connectAsCurrent({name});
    std::string copy = largest.toString();
    copy.replace(copy.find(name), name.size(), "Copy");
    const std::string importCompact = R"({"Import":["copy.kjc",)" + jsonString(copy) + "]}";
    std::cout << "Import frame of its compact text: " << importCompact.size() << " bytes\n";
    EXPECT_EQ(client->exchange(importCompact), idleState({name, "Copy"}));
    EXPECT_EQ(engine.readFile("Configurations/1.kjc"), JSON::parse(copy).toPrettyString());
}

TEST_F(PelidorSessionTest, CurrentClientIsServedInOrderWhileOtherConnectionsAreRefused) {
    startEngine();
    auto client = connectAsCurrent({});
    constexpr int refusedConnections = 30;
    constexpr int rounds = 20;

    std::thread others([] {
        for (int i = 0; i < refusedConnections; ++i) {
            Pelidor other;
            // Half of them read the summary and wait to be closed; the others leave at once.
            if (i % 2 == 0) continue;
            std::optional<std::string> summary = other.receive();
            EXPECT_TRUE(summary && summary->starts_with(R"({"Version":"10.0.0.24",)")) << summary.value_or("<none>");
            EXPECT_EQ(other.receive(), std::nullopt);
        }
    });
    for (int round = 0; round < rounds; ++round) {
        const std::string name = "Run" + std::to_string(round);
        EXPECT_EQ(client->exchange(R"({"Save":)" + document(name) + "}"), idleState({name}));
        EXPECT_EQ(client->exchange(R"({"Get":)" + jsonString(name) + "}"), R"({"Get":)" + document(name) + "}");
        EXPECT_EQ(client->exchange(R"({"Delete":)" + jsonString(name) + "}"), idleState({}));
    }
    others.join();

    EXPECT_EQ(client->exchange(R"({"Export":"Run0"})"), R"({"Export":["Run0.kjc",""]})");
    engine.signal(SIGTERM);
    EXPECT_THAT(engine.wait(), Optional(0));
}

}  // namespace

}  // namespace PelidorSessionTestFile
