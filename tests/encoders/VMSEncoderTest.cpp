/*
 * Checks the monitoring encoder that sends JSON lines to its clients: a heartbeat from a timer
 * thread, status frames, and short notices. Most tests use a fixture with in-process recording
 * clients, while the last one runs client processes against a socket server. Because the heartbeat
 * runs on its own thread, tests wait for a count of messages before they read them, and clients
 * must outlive the encoder that sends to them. The time set on the encoder feeds the heartbeat,
 * whereas a status frame takes its time from one of its solutions.
 */
#include "encoders/VMSEncoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "EncoderTestSupport.h"
#include "core/TemporaryDirectory.h"
#include "core/TraceLogger.h"
#include "encoders/StatusMessage.h"
#include "socketcomms/SocketServer.h"
#include "support/MonitorClientProcess.h"

namespace VMSEncoderTestFile {

using EncoderTesting::makeStatus;
using EncoderTesting::patience;
using EncoderTesting::RecordingConnection;
using Halvorn::Core::DateTime;
using Halvorn::Core::GPSTime;
using Halvorn::Encoders::EngineStatus;
using Halvorn::Encoders::VMSConfiguration;
using Halvorn::Encoders::VMSEncoder;
using Halvorn::Events::EventLogger;
using Halvorn::SocketComms::ISocketConnection;
using Halvorn::SocketComms::SocketServer;
using Halvorn::String::JSON;
using Trelmar::GNSSData::SolutionInformation;
using TrelmarTesting::MonitorClientProcess;
using namespace std::chrono_literals;
using testing::ElementsAre;

namespace {

// A solution of the type at GPS week 2350, 302400 s + offset, dated with GPS - UTC 18 s.
SolutionInformation solutionAt(std::uint32_t type, double offsetSeconds) {
    SolutionInformation solution(type);
    // 302400 s is three and a half days into the GPS week, so offset 0 is Wednesday 12:00:00 GPS
    // time. Taking off the 18 s set next gives 11:59:42 UTC, the base of the expected timestamps.
    solution.setSolutionTime(GPSTime(2350, 302400.0 + offsetSeconds));
    solution.setUTCOffset(18.0, 0);
    return solution;
}

// 2025-01-22 11:59:42 UTC.
constexpr std::int64_t firstSolutionMilliseconds = 1737547182000;

class VMSEncoderTest : public testing::Test {
protected:
    // Building is kept apart from the fixture's member so that a test can also create and destroy
    // encoders of its own.
    std::unique_ptr<VMSEncoder> makeEncoder() {
        const EngineStatus status = makeStatus();
        return std::make_unique<VMSEncoder>(VMSConfiguration(), status.lbandInformation, status.gnssInformation,
                                            std::vector<Halvorn::Encoders::TidesInitialInformation>{},
                                            EventLogger::getInstance(),
                                            std::vector<Halvorn::Encoders::ScintillationInitialInformation>{});
    }

    // A client of the fixture's encoder, already in its client list and past its greeting (tested on its own);
    // it outlives the encoder.
    RecordingConnection& connect() {
        // The clients are held by pointer so that the references handed out by this method stay
        // valid when the vector grows.
        clients.push_back(std::make_unique<RecordingConnection>(*encoder));
        encoder->onClientConnect(*clients.back());
        // The greeting is dropped here, so counts and indexes in the tests start with the first
        // message after connecting.
        clients.back()->forget();
        return *clients.back();
    }

    // Declared first, so destroyed after the encoder whose heartbeat sends to them.
    std::vector<std::unique_ptr<RecordingConnection>> clients;
    std::unique_ptr<VMSEncoder> encoder = makeEncoder();
};

TEST_F(VMSEncoderTest, FirstHeartbeatBeforeAnyTimeCarriesZero) {
    RecordingConnection& client = connect();
    // The timer beats once as soon as it starts, so this wait does not depend on the heartbeat
    // period.
    encoder->startTimer();
    ASSERT_TRUE(client.waitForCount(1));
    EXPECT_EQ(client.received()[0], "{\"HB\":true,\"Timestamp\":0}\r\n");
}

TEST_F(VMSEncoderTest, HeartbeatCarriesTheTimeSet) {
    RecordingConnection& client = connect();
    encoder->setHeartbeatPeriod(10);
    encoder->startTimer();
    ASSERT_TRUE(client.waitForCount(1));
    encoder->setTime(DateTime(2024, 1, 1, 0, 0, 0));
    // The count is read after the time is set. A beat already under way may still carry the old
    // time, so the test waits for two more: the second must have started after the change. The
    // expected value is 2024-01-01 00:00:00 UTC in milliseconds.
    const std::size_t before = client.count();
    ASSERT_TRUE(client.waitForCount(before + 2));
    EXPECT_EQ(client.received().back(), "{\"HB\":true,\"Timestamp\":1704067200000}\r\n");
}

TEST_F(VMSEncoderTest, SecondStartTimerStartsNoSecondTimer) {
    RecordingConnection& client = connect();
    // The long period keeps a regular second beat out of the test, so a second message could only
    // come from a second timer.
    encoder->setHeartbeatPeriod(3600000);
    encoder->startTimer();
    encoder->startTimer();
    ASSERT_TRUE(client.waitForCount(1));
    // Every started timer beats once at its start; joining the one timer leaves exactly that beat.
    encoder.reset();
    EXPECT_EQ(client.count(), 1u);
}

TEST_F(VMSEncoderTest, ABeatThatThrowsDoesNotEndTheHeartbeat) {
    TemporaryDirectory logs;
    auto& trace = Halvorn::Logging::TraceLogger::instance();
    // The trace logger is shared by the whole process, so its output is directed to a temporary
    // directory. There the appearance of the Timer log can only come from this test.
    trace.setDirectories(logs.path() / "Trace/", logs.path() / "Archive/");
    RecordingConnection& client = connect();
    encoder->setTime(DateTime());  // not valid: the beat cannot convert it
    encoder->setHeartbeatPeriod(10);
    encoder->startTimer();
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // The log file is the visible sign that a beat has failed, since the client receives nothing
    // in that case. The deadline keeps the loop from running forever if no beat ever fails.
    while (!std::filesystem::exists(trace.logFilePath("Timer")) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(std::filesystem::exists(trace.logFilePath("Timer")));
    EXPECT_EQ(client.count(), 0u);
    // The timer is not started again, so the message that follows proves that the same heartbeat
    // survived the exception.
    encoder->setTime(DateTime(2024, 1, 1, 0, 0, 0));
    ASSERT_TRUE(client.waitForCount(1));
    EXPECT_EQ(client.received()[0], "{\"HB\":true,\"Timestamp\":1704067200000}\r\n");
}

TEST_F(VMSEncoderTest, DestroyedWhileABeatIsDueSendsNothingAfterwards) {
    for (int round = 0; round < 25; ++round) {
        auto beating = makeEncoder();
        RecordingConnection client(*beating);
        beating->onClientConnect(client);
        client.forget();
        beating->setHeartbeatPeriod(1);
        beating->startTimer();
        // Waiting for 1, 2 or 3 beats in turn, over 25 rounds with a short period, makes the
        // destruction fall at varying moments relative to the next beat.
        ASSERT_TRUE(client.waitForCount(1 + round % 3));
        beating.reset();
        // This has to follow the destruction: from here on a message counts as late, so a timer
        // that outlived its encoder would show up in the count.
        client.stopAccepting();
        EXPECT_EQ(client.late(), 0);
    }
}

std::vector<std::string> keysOf(const std::string& text) {
    std::vector<std::string> keys;
    const JSON message = JSON::parse(text);
    // Members are visited in the order of the text, which the ordered comparison in the status
    // test relies on. Its expected list is not alphabetical.
    for (const auto& member : message.asObject()) keys.push_back(member.first);
    return keys;
}

struct StatusCase {
    std::string name;
    std::int32_t selectedType;
    std::int64_t timestamp;
};

// The fixture already derives from testing::Test, so the parameter is added through
// WithParamInterface. TestWithParam would bring in a second Test base.
class StatusFrame : public VMSEncoderTest, public testing::WithParamInterface<StatusCase> {};

TEST_P(StatusFrame, HasTheEighteenMembersInOrderAndTheCurrentRecordsTime) {
    EngineStatus status = makeStatus();
    // The offsets of 0, 1 and 2 s make each solution recognizable by its timestamp. Selecting type
    // 2 gives the third one, 2000 ms after the first.
    status.solutions = {solutionAt(6, 0.0), solutionAt(1, 1.0), solutionAt(2, 2.0)};
    status.selectedSolutionType = GetParam().selectedType;
    RecordingConnection& client = connect();
    encoder->sendStatus(status);
    ASSERT_EQ(client.count(), 1u);
    const std::string text = client.received()[0];
    ASSERT_TRUE(text.ends_with("\r\n"));
    // The first line break character must be the one that ends the frame, so a client that reads
    // by lines gets the whole object as one line.
    EXPECT_EQ(text.find_first_of("\r\n"), text.size() - 2);
    EXPECT_THAT(keysOf(text),
                ElementsAre("GNSS", "LBand", "Trelmar", "Tide", "MF", "UHF", "PTP", "SBAS", "NTRIP", "INS", "Targets",
                            "Prediction", "3rdParty", "Spoofing", "RFSpectrum", "Interference", "System", "Timestamp"));
    EXPECT_EQ(JSON::parse(text).at("Timestamp").get<std::uint64_t>(), GetParam().timestamp);
}

// When no solution has the selected type, as with 5 and 11, the frame falls back to the time of
// the first solution in the list, here the one of type 6.
INSTANTIATE_TEST_SUITE_P(Cases, StatusFrame,
                         testing::Values(StatusCase{"SelectedTypeFound", 2, firstSolutionMilliseconds + 2000},
                                         StatusCase{"NoRecordOfTheSelectedType", 5, firstSolutionMilliseconds},
                                         StatusCase{"NoSolutionSelected", 11, firstSolutionMilliseconds}),
                         [](const testing::TestParamInfo<StatusCase>& info) { return info.param.name; });

TEST_F(VMSEncoderTest, StatusWithoutClientsIsNotBuilt) {
    EngineStatus status = makeStatus();
    // A solution that was never dated: building its "Timestamp" would throw.
    status.solutions = {SolutionInformation(1)};
    EXPECT_NO_THROW(encoder->sendStatus(status));
    RecordingConnection& client = connect();
    // The same status now throws because a client is present and the frame has to be built. The
    // exception reaches the caller of sendStatus.
    EXPECT_THROW(encoder->sendStatus(status), std::out_of_range);
    // The failed epoch sent nothing; the next one is built afresh.
    status.solutions = {solutionAt(1, 0.0)};
    encoder->sendStatus(status);
    ASSERT_EQ(client.count(), 1u);
    EXPECT_EQ(JSON::parse(client.received()[0]).at("Timestamp").get<std::uint64_t>(), firstSolutionMilliseconds);
}

TEST_F(VMSEncoderTest, EmptySolutionListSendsNothing) {
    RecordingConnection& client = connect();
    encoder->sendStatus(makeStatus());
    // The alert marks the end of the wait: it arrives as the first and only message, so the status
    // before it sent nothing and the client is still served.
    encoder->sendAlert("after");
    EXPECT_THAT(client.received(), ElementsAre("{\"Alert\":\"after\"}\r\n"));
}

// Five calls lead to four messages, because the first of the two UI notifications produces none.
// The rest arrive in the order of the calls, and the last alert shows quotes and backslashes being
// escaped.
TEST_F(VMSEncoderTest, NoticesGoToEveryClientAsTheirExactTexts) {
    RecordingConnection& first = connect();
    RecordingConnection& second = connect();
    encoder->sendAlert("x");
    encoder->sendDisconnect("Configuration stopped");
    encoder->sendUINotification("", true);
    encoder->sendUINotification("RFSpectrum", false);
    encoder->sendAlert("quote \" and \\");
    for (RecordingConnection* client : {&first, &second}) {
        EXPECT_THAT(client->received(),
                    ElementsAre("{\"Alert\":\"x\"}\r\n", "{\"Disconnect\":\"Configuration stopped\"}\r\n",
                                "{\"UINotification\":{\"FeatureName\":\"RFSpectrum\",\"Enabled\":false}}\r\n",
                                "{\"Alert\":\"quote \\\" and \\\\\"}\r\n"));
    }
}

TEST(VMSEncoderClientTextTest, HalfAnObjectClosesThatClientAloneAndValidJSONGetsNoReply) {
    const EngineStatus status = makeStatus();
    EncoderTesting::ObservedEncoder<VMSEncoder> encoder(VMSConfiguration(), status.lbandInformation,
                                                        status.gnssInformation, {}, EventLogger::getInstance(), {});
    // Port 0 lets the system choose a free port, so the clients ask the server for the actual
    // number after it has started.
    SocketServer server(encoder, 0);
    server.startTCP();
    MonitorClientProcess broken(MonitorClientProcess::Transport::TCP, server.getPort());
    MonitorClientProcess polite(MonitorClientProcess::Transport::TCP, server.getPort());
    ASSERT_TRUE(broken.waitForKind("connected"));
    ASSERT_TRUE(polite.waitForKind("connected"));
    // A client process can see its connection open before the encoder has handled it, so both
    // sides are awaited before anything is sent.
    ASSERT_TRUE(encoder.waitForConnects(2));
    // The greeting is consumed here so that the next message read from this client is the one
    // under test.
    ASSERT_TRUE(polite.waitForMessagePrefix("{\"Initial\":"));

    polite.send("{\"Request\":[1,2]}\r\n");
    // Waiting until the encoder has received the request gives a possible reply its chance to be
    // sent before the alert. A reply would then be read first and fail the comparison below.
    ASSERT_TRUE(encoder.waitForTexts(1));
    // The first half of an object that the client would complete in a second piece.
    broken.send("{\"Request\":");
    ASSERT_TRUE(broken.waitForKind("closed"));

    encoder.sendAlert("still here");
    // The next message is the alert itself, so the valid request was left unanswered and the other
    // client's closing did not disturb this connection. The client process reports the text
    // without its line end.
    const auto next = polite.next();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->kind, "message");
    EXPECT_EQ(next->text, "{\"Alert\":\"still here\"}");
    EXPECT_EQ(server.getConnectionCount(), 1u);
}

}  // namespace

}  // namespace VMSEncoderTestFile
