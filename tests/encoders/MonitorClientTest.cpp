// The monitoring client of tools/monitor-client is the test peer of the monitoring outputs: it must report
// whatever a monitoring client could not take, not only what the engine sends when it is right.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../../tools/net/FreePort.h"
#include "EncoderTestSupport.h"
#include "socketcomms/BaseEncoder.h"
#include "socketcomms/SocketServer.h"
#include "support/MonitorClientProcess.h"

namespace MonitorClientTestFile {

using Halvorn::SocketComms::BaseEncoder;
using Halvorn::SocketComms::DataType;
using Halvorn::SocketComms::ISocketConnection;
using Halvorn::SocketComms::SocketServer;
using TrelmarTesting::MonitorClientProcess;

namespace {

// Sends what the test asks, and keeps what the clients send.
class ScriptedEncoder : public EncoderTesting::ObservedEncoder<BaseEncoder> {
public:
    // Adds no framing of its own, so a case must write the CR LF into its data and can leave it
    // out or split it.
    void send(std::string_view data, DataType type = DataType::Text) { sendAll(data, type); }
};

// One line of the client's output: what it saw, and the text it gave with it.
struct Expected {
    std::string kind;
    std::string text;
};

// The entries of sends go out as separate calls, so their number need not match that of the
// reports; one message may be spread over several sends.
struct FramingCase {
    std::string name;
    MonitorClientProcess::Transport transport;
    std::vector<std::pair<std::string, DataType>> sends;
    std::vector<Expected> reports;
};

class MonitorClientFraming : public testing::TestWithParam<FramingCase> {};

// Runs a real server and a client process: the scripted data is sent, the server is closed, and
// the client's reports up to "closed" are compared in order with the expected ones.
TEST_P(MonitorClientFraming, ReportsEachMessageAndWhatIsNotOne) {
    const FramingCase& c = GetParam();
    ScriptedEncoder encoder;
    // Held by pointer so that the server can be closed before the reports are read. The encoder is
    // declared first because the server works with it until then.
    auto server = std::make_unique<SocketServer>(encoder, 0);
    c.transport == MonitorClientProcess::Transport::TCP ? server->startTCP() : server->startWebSocket();
    // Comes after the start, since the server is asked for port 0 and getPort() has to supply the
    // one in use.
    MonitorClientProcess client(c.transport, server->getPort());
    ASSERT_TRUE(client.waitForKind("connected"));
    // The client's own "connected" does not show that the encoder knows of it yet. Data sent
    // before that could miss the client.
    ASSERT_TRUE(encoder.waitForConnects(1));
    for (const auto& [text, type] : c.sends) encoder.send(text, type);
    // The server's close comes after everything it sent; on TCP it also ends a remainder without its CR LF.
    server.reset();
    std::vector<Expected> reports;
    // Ends at "closed", or when the client has nothing more to report.
    while (auto report = client.next()) {
        if (report->kind == "closed") break;
        reports.push_back({report->kind, report->text});
    }
    // An ASSERT, because the loop below indexes both lists and would run past the shorter one.
    ASSERT_EQ(reports.size(), c.reports.size());
    for (std::size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].kind, c.reports[i].kind) << i;
        EXPECT_EQ(reports[i].text, c.reports[i].text) << i;
    }
}

constexpr auto tcp = MonitorClientProcess::Transport::TCP;
constexpr auto webSocket = MonitorClientProcess::Transport::WebSocket;
constexpr auto text = DataType::Text;

// TCP is a stream that the client cuts at CR LF, so two objects in one send are two messages and
// even a CR and LF sent apart still end one. A WebSocket message must hold exactly one object with
// its CR LF. Invalid text is reported as a quoted JSON string, and a binary message by its length:
// 7 bytes of object plus CR LF are 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, MonitorClientFraming,
    testing::Values(
        FramingCase{"TCPTwoMessagesInOneSend",
                    tcp,
                    {{"{\"A\":1}\r\n{\"B\":[2]}\r\n", text}},
                    {{"message", "{\"A\":1}"}, {"message", "{\"B\":[2]}"}}},
        FramingCase{
            "TCPMessageInPieces", tcp, {{"{\"A\":", text}, {"1}\r", text}, {"\n", text}}, {{"message", "{\"A\":1}"}}},
        FramingCase{"TCPArrayIsNoMessage", tcp, {{"[1,2]\r\n", text}}, {{"invalid", "\"[1,2]\""}}},
        FramingCase{"TCPBareLineFeed",
                    tcp,
                    {{"{\"A\":1}\n{\"B\":2}\r\n", text}},
                    {{"invalid", "\"{\\\"A\\\":1}\\n{\\\"B\\\":2}\""}}},
        FramingCase{"TCPNoCRLFAtTheEnd", tcp, {{"{\"A\":1}", text}}, {{"invalid", "\"{\\\"A\\\":1}\""}}},
        FramingCase{"WebSocketMessage", webSocket, {{"{\"A\":1}\r\n", text}}, {{"message", "{\"A\":1}"}}},
        FramingCase{"WebSocketWithoutCRLF", webSocket, {{"{\"A\":1}", text}}, {{"invalid", "\"{\\\"A\\\":1}\""}}},
        FramingCase{"WebSocketTwoObjects",
                    webSocket,
                    {{"{\"A\":1}\r\n{\"B\":2}\r\n", text}},
                    {{"invalid", "\"{\\\"A\\\":1}\\r\\n{\\\"B\\\":2}\\r\\n\""}}},
        FramingCase{"WebSocketBinary", webSocket, {{"{\"A\":1}\r\n", DataType::Binary}}, {{"binary", "9"}}}),
    [](const testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

// The data holds an escaped backslash, two characters on the wire. It must arrive with both, and
// with its CR LF, showing that the client neither unescapes nor escapes again.
TEST(MonitorClientTest, SendsTextAsItStands) {
    for (const auto transport : {tcp, webSocket}) {
        ScriptedEncoder encoder;
        SocketServer server(encoder, 0);
        transport == tcp ? server.startTCP() : server.startWebSocket();
        MonitorClientProcess client(transport, server.getPort());
        ASSERT_TRUE(client.waitForKind("connected"));
        client.send("{\"Ask\":\"a\\\\b\"}\r\n");
        // Waits for the text, since it arrives from another process some time after send()
        // returns.
        EXPECT_TRUE(encoder.waitForReceived("{\"Ask\":\"a\\\\b\"}\r\n"));
    }
}

// Nothing listens on the port, so the client must report the refusal as a kind of its own.
TEST(MonitorClientTest, NoServerIsReported) {
    MonitorClientProcess client(tcp, TrelmarTools::freePort());
    EXPECT_TRUE(client.waitForKind("refused"));
}

}  // namespace

}  // namespace MonitorClientTestFile
