// The Python tools as a person runs them: a port they cannot use gets their usage, and Ctrl-C ends them quietly
// with the status a shell gives an interrupted program.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "http-server/ScriptedHttpServer.h"
#include "http-server/WebSocketPeer.h"
#include "net/LoopbackSocket.h"
#include "tools/ChildProgram.h"

namespace PythonToolsTestFile {

using Halvorn::TestPeers::RecordedRequest;
using Halvorn::TestPeers::ScriptedHttpServer;
using Halvorn::TestPeers::WebSocketPeer;
using testing::HasSubstr;
using testing::Not;
using ToolsTest::Program;

namespace {

// Debian's interpreter, which has the python3-websockets package the tools need.
const std::string python = "/usr/bin/python3";
const std::string monitorClient = TRELMAR_SOURCE_DIR "/tools/monitor-client/monitor_client.py";
const std::string wsClient = TRELMAR_SOURCE_DIR "/tools/ws-client/ws_client.py";

std::vector<std::string> withScript(const std::string& script, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), script);
    return arguments;
}

TEST(PythonToolsTest, APortItCannotUseGetsTheUsage) {
    struct Case {
        const std::string& script;
        std::vector<std::string> arguments;
        const char* usage;  // a line of the tool's usage
    };
    const std::vector<Case> cases{
        {monitorClient, {"tcp", "99999"}, "monitor_client.py tcp PORT [HOST]"},
        {monitorClient, {"ws", "65536", "127.0.0.1"}, "monitor_client.py tcp PORT [HOST]"},
        {monitorClient, {"ws", "0"}, "monitor_client.py tcp PORT [HOST]"},
        {monitorClient, {"tcp", "-9950"}, "monitor_client.py tcp PORT [HOST]"},
        {monitorClient, {"tcp", "\xd9\xa3"}, "monitor_client.py tcp PORT [HOST]"},  // an Arabic-Indic three
        {monitorClient, {"udp", "9950"}, "monitor_client.py tcp PORT [HOST]"},
        {wsClient, {"command", "99999", "{}"}, "command PORT TEXT [SECONDS]"},
        {wsClient, {"greet", "0"}, "command PORT TEXT [SECONDS]"},
        {wsClient, {"ping", "123456789012345678901234567890", "x"}, "command PORT TEXT [SECONDS]"},
        {wsClient,
         {"command", "\xef\xbc\x99\xef\xbc\x90\xef\xbc\x99\xef\xbc\x90", "{}"},  // 9090 in full width
         "command PORT TEXT [SECONDS]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script + " " + c.arguments[0] + " " + c.arguments[1]);
        Program tool(python, withScript(c.script, c.arguments), Program::Errors::WithOutput);
        tool.closeInput();
        const std::string printed = tool.readRest();
        EXPECT_EQ(tool.exitCodeWithin(), 2);
        EXPECT_THAT(printed, HasSubstr(c.usage));
        EXPECT_THAT(printed, Not(HasSubstr("Traceback")));
    }
}

// A WebSocket server on 127.0.0.1 that greets each client and then holds the link until the client closes it, when
// it answers the close and ends the connection as a real server does.
class GreetingServer {
public:
    explicit GreetingServer(std::string greeting) {
        server.webSocket("/", [greeting](WebSocketPeer& peer, const RecordedRequest&) {
            peer.sendText(greeting);
            while (!peer.isClosed()) {
                const auto frame = peer.receive(std::chrono::milliseconds(100));
                if (frame && frame->opcode() == 0x8) {
                    // The server ends the TCP connection after the closing handshake.
                    peer.sendClose(1000);
                    peer.cut();
                }
            }
        });
    }
    std::string port() const { return std::to_string(server.port()); }

private:
    ScriptedHttpServer server{"127.0.0.1"};
};

TEST(PythonToolsTest, CtrlCEndsItQuietlyWithStatus130) {
    // A monitoring output's greeting ends with CR LF; the configuration port's messages have no line end.
    GreetingServer monitoring("{\"Hello\":1}\r\n");
    GreetingServer configuration("{\"Hello\":1}");
    // A TCP peer that takes connections and says nothing: the kernel completes them from its backlog.
    const int tcpListener = TrelmarTools::listenOn("127.0.0.1", 0, 8);
    const std::string tcpPort = std::to_string(TrelmarTools::boundPort(tcpListener));
    struct Case {
        const std::string& script;
        std::vector<std::string> arguments;
        const char* running;  // the start of the line that shows it runs
    };
    const std::vector<Case> cases{
        {monitorClient, {"tcp", tcpPort}, "connected"},
        {monitorClient, {"ws", monitoring.port()}, "message "},
        {wsClient, {"command", configuration.port(), "{}", "60"}, "message {\"Hello\":1}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script + " " + c.arguments[0]);
        Program tool(python, withScript(c.script, c.arguments), Program::Errors::WithOutput);
        std::string line = tool.readLine();
        while (!line.empty() && !line.starts_with(c.running)) line = tool.readLine();
        ASSERT_THAT(line, testing::StartsWith(c.running));
        tool.signal(SIGINT);
        const std::string printed = tool.readRest();
        EXPECT_EQ(tool.exitCodeWithin(), 130);
        // At most the end of the connection, as it ends on "quit".
        EXPECT_THAT(printed, testing::AnyOf("", testing::StartsWith("closed ")));
        EXPECT_THAT(printed, Not(HasSubstr("Traceback")));
    }
    ::close(tcpListener);
}

// The monitoring client ends at the end of the commands on its stdin; a stdin that gives none (/dev/null) leaves it
// following the server until the server ends the connection.
TEST(PythonToolsTest, TheMonitorClientEndsWithItsCommandsOrWithTheServer) {
    struct Case {
        const char* name;
        Program::Input input;
        bool serverEnds;  // the server ends the connection (close code 1001) once the client runs
    };
    const std::vector<Case> cases{
        {"commands from a pipe that ends", Program::Input::Pipe, false},
        {"stdin at /dev/null", Program::Input::Null, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::promise<void> end;
        std::shared_future<void> ended = end.get_future().share();
        ScriptedHttpServer server{"127.0.0.1"};
        server.webSocket("/", [ended](WebSocketPeer& peer, const RecordedRequest&) {
            peer.sendText("{\"Hello\":1}\r\n");
            while (!peer.isClosed()) {
                if (ended.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready) {
                    peer.sendClose(1001);
                    peer.cut();
                    break;
                }
                const auto frame = peer.receive(std::chrono::milliseconds(50));
                if (frame && frame->opcode() == 0x8) {
                    peer.sendClose(1000);
                    peer.cut();
                }
            }
        });
        Program client(python, withScript(monitorClient, {"ws", std::to_string(server.port())}),
                       Program::Errors::WithOutput, c.input);
        EXPECT_EQ(client.readLine(), "connected");
        EXPECT_THAT(client.readLine(), testing::StartsWith("message "));
        if (c.serverEnds) {
            EXPECT_EQ(client.exitCodeWithin(std::chrono::milliseconds(500)), std::nullopt)
                << "it ended before the server did";
            end.set_value();
            EXPECT_THAT(client.readLine(), testing::MatchesRegex("closed [0-9.]+ 1001"));
        } else {
            client.closeInput();
        }
        const std::string printed = client.readRest();
        EXPECT_EQ(client.exitCodeWithin(), 0);
        EXPECT_THAT(printed, testing::AnyOf("", testing::StartsWith("closed ")));
        EXPECT_THAT(printed, Not(HasSubstr("Traceback")));
        if (!c.serverEnds) end.set_value();
    }
}

}  // namespace

}  // namespace PythonToolsTestFile
