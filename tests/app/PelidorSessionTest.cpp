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
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/EngineProcess.h"
#include "core/JSON.h"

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
        // The port opens before the saved configurations are loaded; the version line of this run follows
        // the start-up.
        const auto deadline = std::chrono::steady_clock::now() + EngineTest::failsafe;
        while (versionLines() == runs) {
            ASSERT_TRUE(engine.running() && std::chrono::steady_clock::now() < deadline) << engine.output();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ++runs;
    }
    int versionLines() const {
        const std::string trace = engine.traceLog("General");
        int lines = 0;
        for (auto at = trace.find(",Trelmar Version "); at != std::string::npos;
             at = trace.find(",Trelmar Version ", at + 1)) {
            ++lines;
        }
        return lines;
    }

    // The state message of an engine with no running configuration and the given saved names.
    std::string idleState(const std::vector<std::string>& names) const {
        std::string list;
        for (const std::string& name : names)
            list += (list.empty() ? "" : ",") + ("[" + jsonString(name) + R"(,"Tessaryn",false])");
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
    int runs = 0;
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
        engine.writeFile("Configurations/" + std::to_string(slot) + ".kjc", document(names[slot]));
    }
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
        // Starting a saved configuration is refused the way a failed activation is, never as a success.
        {R"({"Start":["Alpha","Tessaryn"]})", "Starting a configuration is not supported by this engine yet"},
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

    // Get comes first whatever the order in the frame; a failed import does not keep the export from running.
    client.send(R"({"Export":"Alpha","Import":["x","not json"],"Get":"Alpha"})");
    EXPECT_EQ(client.receive(), R"({"Get":)" + document("Alpha") + "}");
    EXPECT_EQ(client.receive(), errors({"Alpha"}, "Invalid configuration file"));
    EXPECT_EQ(client.receive(), R"({"Export":["Alpha.kjc",)" + jsonString(savedText(document("Alpha"))) + "]}");

    // "Stop" ends the frame even with nothing running; false lets the rest run.
    EXPECT_TRUE(client.answersNothingTo(R"({"Stop":true,"Delete":"Alpha"})"));
    EXPECT_EQ(client.exchange(R"({"Stop":false,"StopConfiguration":true,"Delete":"Alpha"})"),
              R"({"StopConfiguration":true})");
    EXPECT_EQ(engine.readFile("Configurations/0.kjc"), savedText(document("Alpha")));

    // Without a running configuration the frame ends after CancelAutoStart.
    EXPECT_EQ(client.exchange(R"({"AdminPIN":"1234","Autostart":true,"CancelAutoStart":true})"),
              R"({"CancelAutoStart":false})");
    EXPECT_TRUE(client.answersNothingTo(R"({"AdminPIN":"1234","Action":[],"Update":{}})"));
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
        {R"({"Save":{"Configuration":{"Pelidor":{"Name":"Beta","IP":"10.0.0.1","Receiver":"KR3",)"
         R"("Outputs":[{"Type":"SORKEL","Version":"x"}]}}}})",
         true},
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

    // A document that lacks a member the save must read ends the connection, and the engine serves the next.
    const std::string unreadable = R"({"Configuration":{"Pelidor":{"Name":"Beta","IP":"10.0.0.1","Receiver":"KR3",)"
                                   R"("Outputs":[{"Type":"SORKEL"}]}}})";
    for (const std::string& frame :
         {R"({"Save":)" + unreadable + "}", R"({"Import":["Beta.kjc",)" + jsonString(unreadable) + "]}"}) {
        client->send(frame);
        EXPECT_EQ(client->receive(), std::nullopt) << frame;
        client = connectAsCurrent({"Alpha"});
    }

    // A frame over the limit ends the connection with "message too big".
    client->send(R"({"Save":)" + document(std::string(maxFrame, 'B')) + "}");
    EXPECT_EQ(client->receive(), std::nullopt);
    EXPECT_EQ(client->closeStatus, 1009);
    client = connectAsCurrent({"Alpha"});
    EXPECT_EQ(slots(), before);
    EXPECT_TRUE(engine.running());
}

}  // namespace
