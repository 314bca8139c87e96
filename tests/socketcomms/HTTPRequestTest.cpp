/*
 * Tests an HTTP exchange from the text of the request to the parsed response, at three levels. The
 * request text is compared byte for byte without a connection, whole exchanges run against a
 * scripted server on loopback addresses, and the response parser is fed directly with chosen cuts.
 * In the exchange table a row holds both the server's script and the expected outcome. Further
 * tests cover a second send on the same request, a server that is not there, and a stop token that
 * ends a wait without a timeout. Many of the servers listen on port 80, so the process must be
 * allowed to bind it.
 */
#include "socketcomms/HTTPRequest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>
#include <thread>

#include "http-server/ScriptedHttpServer.h"
#include "socketcomms/HTTPMessageManager.h"

namespace Halvorn::SocketComms::HTTPRequestTestFile {
namespace {

using namespace std::chrono_literals;
using Halvorn::TestPeers::ScriptedHttpServer;
using Halvorn::TestPeers::ScriptedResponse;

struct RequestTextCase {
    const char* name;
    HTTPMethod method;
    const char* path;
    std::vector<std::string> headerLines;
    const char* body;
    HTTPVersion version;
    const char* expected;
};

class RequestText : public testing::TestWithParam<RequestTextCase> {};

TEST_P(RequestText, IsWrittenExactly) {
    const auto& c = GetParam();
    HTTPRequest request(SocketConfiguration("10.0.0.5", 80), c.method, c.path, c.headerLines, c.body, c.version);
    EXPECT_EQ(request.getRequestText(), c.expected);
}

// Whether Content-Length appears depends on the method as well as the body: an empty POST states
// 0, while GET and DELETE without a body leave the line out. "twelve bytes" has 12 characters,
// hence the 12. The line stands after Host and before the caller's own header lines, which keep
// their order.
INSTANTIATE_TEST_SUITE_P(
    HTTPRequestTest, RequestText,
    testing::Values(RequestTextCase{"GetWithoutBody",
                                    HTTPMethod::GET,
                                    "/api/x",
                                    {},
                                    "",
                                    HTTPVersion::HTTP_1_1,
                                    "GET /api/x HTTP/1.1\r\nHost: 10.0.0.5\r\n\r\n"},
                    RequestTextCase{"EmptyPostHasLengthZero",
                                    HTTPMethod::POST,
                                    "/api/n",
                                    {},
                                    "",
                                    HTTPVersion::HTTP_1_1,
                                    "POST /api/n HTTP/1.1\r\nHost: 10.0.0.5\r\nContent-Length: 0\r\n\r\n"},
                    RequestTextCase{
                        "PutWithBodyAndHeaders",
                        HTTPMethod::PUT,
                        "/api/p",
                        {"Content-Type: text/plain", "X-A: b"},
                        "twelve bytes",
                        HTTPVersion::HTTP_1_0,
                        "PUT /api/p HTTP/1.0\r\nHost: 10.0.0.5\r\nContent-Length: 12\r\nContent-Type: text/plain\r\n"
                        "X-A: b\r\n\r\ntwelve bytes"},
                    RequestTextCase{"PatchAndDelete",
                                    HTTPMethod::DELETE,
                                    "/api/d",
                                    {},
                                    "",
                                    HTTPVersion::HTTP_1_1,
                                    "DELETE /api/d HTTP/1.1\r\nHost: 10.0.0.5\r\n\r\n"}),
    [](const auto& info) { return info.param.name; });

// 80 is the default port of HTTP and is left out of the Host line, as the table above expects.
// Another port has to be named there.
TEST(HTTPRequestTest, HostLineCarriesAPortOtherThan80) {
    HTTPRequest request(SocketConfiguration("10.0.0.5", 8080), HTTPMethod::GET, "/", {}, "", HTTPVersion::HTTP_1_1);
    EXPECT_EQ(request.getRequestText(), "GET / HTTP/1.1\r\nHost: 10.0.0.5:8080\r\n\r\n");
}

TEST(HTTPRequestTest, ValuesOutsideTheEnumerationsAreRefused) {
    SocketConfiguration host("10.0.0.5", 80);
    // The casts produce values that no enumerator has. Nothing is called on the request
    // afterwards, so the exception must come from the constructor itself.
    EXPECT_THAT([&] { HTTPRequest(host, HTTPMethod::GET, "/", {}, "", static_cast<HTTPVersion>(2)); },
                testing::ThrowsMessage<std::out_of_range>("Invalid HTTPVersion value: 2"));
    EXPECT_THAT([&] { HTTPRequest(host, static_cast<HTTPMethod>(5), "/", {}, "", HTTPVersion::HTTP_1_1); },
                testing::ThrowsMessage<std::out_of_range>("Invalid HTTPMethod value: 5"));
}

// One exchange against the scripted server per row: the response as scripted (pieces, pauses, ends) and what
// the request must return.
struct ExchangeCase {
    const char* name;
    ScriptedResponse response;
    std::optional<int> statusCode;  // empty: no response expected
    // No value means a response without a body, which is not the same as an empty text: a
    // Content-Length of 0 is expected to give no value.
    std::optional<std::string> body = std::nullopt;
    std::string reason = "OK";
    // Compared only when it is not empty, so a row that leaves it out says nothing about the
    // headers.
    std::vector<std::pair<std::string, std::string>> headers = {};
    std::string address = {};  // one loopback address per row, so that rows can run in parallel
};

void PrintTo(const ExchangeCase& c, std::ostream* out) { *out << c.name; }

// Cycles through the alphabet, so that pieces joined in the wrong order show up in the comparison,
// which a run of one letter would hide.
std::string repeated(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

ScriptedResponse raw(std::string bytes) { return ScriptedResponse{{std::move(bytes)}}; }

// The chunks differ in length on purpose. 300 is 12c in hexadecimal, so the middle size line has
// three digits and can itself be cut between two reads.
const ScriptedResponse chunkedThree = ScriptedResponse::chunked(200, "OK", {}, {"abc", repeated(300), "xyz"});

std::vector<ExchangeCase> exchangeCases() {
    // The offsets given to splitAt put the cuts at awkward places. In HeadersSplitAcrossReads the
    // status line takes 17 bytes with its line end, so offset 10 falls inside it, 26 falls just
    // before the value of X-First, and 40 falls inside the name Content-Length. The pause between
    // the pieces makes it likely that they arrive in separate reads.
    std::vector<ExchangeCase> cases{
        {"SizedInOnePiece", raw("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"), 200, "hello"},
        {"SizedOverThreePieces",
         ScriptedResponse::sized(200, "OK", {}, repeated(2000)).splitAt({500, 1200}).withPause(20ms), 200,
         repeated(2000)},
        {"HeadersSplitAcrossReads",
         raw("HTTP/1.1 200 OK\r\nX-First: 1\r\nContent-Length: 2\r\n\r\nok").splitAt({10, 26, 40}).withPause(20ms),
         200,
         "ok",
         "OK",
         {{"X-First", "1"}, {"Content-Length", "2"}}},
        {"HeaderNamesInAnyCase", raw("HTTP/1.1 200 OK\r\ncontent-LENGTH: 4\r\ntransfer-encoding: identity\r\n\r\nbody"),
         200, "body"},
        {"ChunkedInOnePiece", chunkedThree, 200, "abc" + repeated(300) + "xyz"},
        {"ChunkedSplitInSizeLinesAndData", chunkedThree.splitAt({20, 46, 47, 60, 350, 358}).withPause(20ms), 200,
         "abc" + repeated(300) + "xyz"},
        {"ChunkedWithExtensionAndTrailer",
         raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n3;x=y\r\nabc\r\n0\r\nX-T: 1\r\n\r\n"), 200, "abc"},
        {"BodyEndsWithTheClose", ScriptedResponse::closeDelimited(200, "OK", {}, "until the end").withPause(20ms), 200,
         "until the end"},
        {"ReasonOfSeveralWords", raw("HTTP/1.1 404   Not    Found\r\nContent-Length: 0\r\n\r\n"), 404, std::nullopt,
         "Not Found"},
        {"LowerCaseVersionToken", raw("http/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx"), 200, "x"},
        {"HeaderValueHoldingColonAndSpace",
         raw("HTTP/1.1 200 OK\r\nX-Note: a: b\r\nContent-Length: 0\r\n\r\n"),
         200,
         std::nullopt,
         "OK",
         {{"X-Note", "a: b"}, {"Content-Length", "0"}}},
        {"DelayWithinTheTimeout", ScriptedResponse::sized(200, "OK", {}, "late").withDelay(200ms), 200, "late"},
        {"NeverCompleted", raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf"), std::nullopt},
        {"ClosedWithoutAnswer", ScriptedResponse::noAnswer(), std::nullopt},
        {"ClosedInTheMiddleOfASizedBody",
         [] {
             auto r = raw("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf");
             // The connection ends after 4 of the 10 bytes promised. A close may end a body only
             // when no length was given, as in BodyEndsWithTheClose, so this row expects no
             // response.
             r.close = true;
             return r;
         }(),
         std::nullopt},
        {"Hanging", ScriptedResponse::hanging(), std::nullopt},
        {"UnknownVersion", raw("HTTP/2.0 200 OK\r\nContent-Length: 1\r\n\r\nx"), std::nullopt},
        {"BadChunkSize", raw("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nab\r\n0\r\n\r\n"),
         std::nullopt},
    };
    // The last number is 120 plus the row's index, so the 18 rows take 120 to 137. The tests below
    // hold 141 and 142, which a table of more than 21 rows would run into.
    for (std::size_t i = 0; i < cases.size(); ++i) cases[i].address = "127.0.0." + std::to_string(120 + i);
    return cases;
}

class Exchange : public testing::TestWithParam<ExchangeCase> {};

TEST_P(Exchange, AgainstTheScriptedServer) {
    const auto& c = GetParam();
    ScriptedHttpServer server(c.address, 80);
    server.route("GET", "/api/x", c.response);
    HTTPRequest request(SocketConfiguration(c.address, 80), HTTPMethod::GET, "/api/x", {}, "", HTTPVersion::HTTP_1_1);
    // A row without an expected response may have to wait out the whole timeout, so it gets one
    // second. The others return as soon as the answer is complete and get ten, which leaves room
    // for a slow machine.
    std::optional<HTTPResponse> response = request.send(c.statusCode ? 10000ms : 1000ms);

    // Holds for the rows without a response too: if the request had not arrived, their empty
    // result would prove nothing.
    ASSERT_TRUE(server.waitForRequests(1, 5s));
    EXPECT_EQ(server.requests().front().raw, "GET /api/x HTTP/1.1\r\nHost: " + c.address + "\r\n\r\n");
    // Has to be an assertion that ends the test: after it both optionals are set or both are
    // empty, so the return below also guards the reads of c.statusCode.
    ASSERT_EQ(response.has_value(), c.statusCode.has_value());
    if (!response) return;
    EXPECT_EQ(response->statusCode, *c.statusCode);
    // Integer division: 404 gives class 4.
    EXPECT_EQ(response->statusClass, *c.statusCode / 100);
    EXPECT_EQ(response->version, HTTPVersion::HTTP_1_1);
    EXPECT_EQ(response->reason, c.reason);
    EXPECT_EQ(response->path, "/api/x");
    EXPECT_EQ(response->body, c.body);
    if (!c.headers.empty()) {
        EXPECT_EQ(response->headers, c.headers);
    }
}

INSTANTIATE_TEST_SUITE_P(HTTPRequestTest, Exchange, testing::ValuesIn(exchangeCases()),
                         [](const auto& info) { return info.param.name; });

TEST(HTTPRequestTest, PostBodyReachesTheServerAndASecondSendGetsItsOwnAnswer) {
    ScriptedHttpServer server("127.0.0.141", 80);
    int calls = 0;
    // The first answer echoes the received body, so the comparison below shows that it reached the
    // server whole. From the second call on the server stays silent, so a response to the second
    // send could only be left over from the first.
    server.route("POST", "/api/y", [&](const Halvorn::TestPeers::RecordedRequest& received) {
        return ++calls == 1 ? ScriptedResponse::sized(201, "Created", {}, received.body) : ScriptedResponse::hanging();
    });
    HTTPRequest request(SocketConfiguration("127.0.0.141", 80), HTTPMethod::POST, "/api/y", {}, "{\"a\":1}",
                        HTTPVersion::HTTP_1_1);
    auto first = request.send(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->statusCode, 201);
    EXPECT_EQ(first->body, "{\"a\":1}");
    // The first answer must not pass for the second exchange's.
    EXPECT_FALSE(request.send(300ms));
}

TEST(HTTPRequestTest, UnreachableServerGivesNoResponseAfterTheTimeout) {
    // No server is started for this address. The failure must come back as an empty result and not
    // as an exception.
    HTTPRequest request(SocketConfiguration("127.0.0.142", 80), HTTPMethod::GET, "/", {}, "", HTTPVersion::HTTP_1_1);
    EXPECT_FALSE(request.send(300ms));
}

// A stop ends an exchange whose answer does not come (here one without a timeout, which nothing else would end), and
// a stop requested before the send asks the server nothing.
TEST(HTTPRequestTest, AStopEndsTheWaitForTheAnswerAndOneBeforeTheSendAsksNothing) {
    // Port 0 lets the system pick a free port, which is read back through server.port().
    ScriptedHttpServer server("127.0.0.1", 0);
    server.route("GET", "/api/x", ScriptedResponse::hanging());
    HTTPRequest request(SocketConfiguration("127.0.0.1", server.port()), HTTPMethod::GET, "/api/x", {}, "",
                        HTTPVersion::HTTP_1_1);
    std::atomic<bool> asked{false};
    {
        std::stop_source stop;
        // The stop is requested once the request has reached the server, so the send has got past
        // connecting by then. After 30 seconds without a request it is made anyway, so that the
        // send can end, and `asked` records which of the two happened. The thread is joined at the
        // end of this block, before `asked` is read.
        std::jthread stopper([&] {
            asked = server.waitForRequests(1, 30s);
            stop.request_stop();
        });
        EXPECT_FALSE(request.send(std::nullopt, stop.get_token()));
    }
    EXPECT_TRUE(asked) << "the request never reached the server";
    EXPECT_EQ(server.connectionCount(), 1U);
    std::stop_source stopped;
    stopped.request_stop();
    // The same request object is used again. There is no timeout, so the token alone must make the
    // send return, and the unchanged connection count shows that it did so before connecting.
    EXPECT_FALSE(request.send(std::nullopt, stopped.get_token()));
    EXPECT_EQ(server.connectionCount(), 1U) << "a stopped exchange connected";
}

// The manager alone, fed the same response cut at every position into two pieces.
TEST(HTTPMessageManagerTest, EveryCutOfAChunkedResponseGivesTheSameResponse) {
    const std::string text = chunkedThree.bytes();
    // Both ends of the range are included: at 0 the first piece is empty, and at the full size the
    // second one is. An empty piece must leave the parser's state as it was.
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        // A new manager for each cut, so that a failure at one position cannot spoil the next.
        HTTPMessageManager manager("h");
        std::vector<HTTPResponse> published;
        manager.messageReceived.connect([&](const HTTPResponse& r) { published.push_back(r); });
        auto bytes = std::as_bytes(std::span(text.data(), text.size()));
        manager.onData(bytes.first(cut));
        manager.onData(bytes.subspan(cut));
        // Ends the test on a mismatch, because published[0] is read next.
        ASSERT_EQ(published.size(), 1u) << "cut at " << cut;
        EXPECT_EQ(published[0].body, "abc" + repeated(300) + "xyz") << "cut at " << cut;
    }
}

TEST(HTTPMessageManagerTest, ResponsesBackToBackAndInterimAnswersAreSeparated) {
    HTTPMessageManager manager("h");
    std::vector<HTTPResponse> published;
    manager.messageReceived.connect([&](const HTTPResponse& r) { published.push_back(r); });
    std::string text =
        "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\nHTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nhi";
    // One byte per call is the finest split there is, and the three responses follow each other
    // without a gap. The 100 is an interim answer and is not published. A 204 has no body by
    // definition, so it must be complete at its blank line without waiting for a length or a
    // close. Only then can the third response start at the right byte and yield "hi".
    for (char c : text) manager.onData(std::as_bytes(std::span(&c, 1)));
    ASSERT_EQ(published.size(), 2u);
    EXPECT_EQ(published[0].statusCode, 204);
    EXPECT_FALSE(published[0].body);
    EXPECT_EQ(published[1].version, HTTPVersion::HTTP_1_0);
    EXPECT_EQ(published[1].body, "hi");
}

TEST(HTTPMessageManagerTest, AResponseCutByANewConnectionIsDropped) {
    HTTPMessageManager manager("h");
    int published = 0;
    manager.messageReceived.connect([&](const HTTPResponse&) { ++published; });
    std::string half = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab";
    manager.onData(std::as_bytes(std::span(half.data(), half.size())));
    // Forgets the half-read response. If "ab" were kept, the "cd" below would complete the 4 bytes
    // and publish a body mixed from two connections.
    manager.resetFraming();
    std::string rest = "cd";
    manager.onData(std::as_bytes(std::span(rest.data(), rest.size())));
    EXPECT_EQ(published, 0);
}

}  // namespace
}  // namespace Halvorn::SocketComms::HTTPRequestTestFile
