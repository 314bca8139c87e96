// The KR760 command channel: against the fake KR760's command port 5001 through a real TCP client (127.0.0.78;
// 127.0.0.79 for a port that is down at start), and on its own reply manager without a link.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fake-kr760/FakeKR760.h"
#include "input/KR760NovAtelConfiguration.h"
#include "input/NovAtelInputTestSupport.h"
#include "socketcomms/SocketConfiguration.h"
#include "socketcomms/TCPClient.h"

namespace KR760CommandChannelTestFile {

using Halvorn::TestPeers::CommandRule;
using Halvorn::TestPeers::FakeKR760;
using Halvorn::TestPeers::KR760Scenario;
using Trelmar::Input::KR760CommandTimings;
using Trelmar::Input::KR760NovAtelConfiguration;

namespace {

using namespace std::chrono_literals;

constexpr auto patience = 20s;

template <typename Condition>
bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// The requests as the fake logs them: without their CR LF.
std::vector<std::string> requestLines() {
    std::vector<std::string> lines;
    for (const char* request : KR760NovAtelConfiguration::startupLogRequests) {
        std::string line(request);
        lines.push_back(line.substr(2, line.size() - 4));
    }
    return lines;
}

// The message of each trace line ("time,message").
std::vector<std::string> messages(const std::vector<std::string>& lines) {
    std::vector<std::string> found;
    for (const auto& line : lines) found.push_back(line.substr(line.find(',') + 1));
    return found;
}

KR760Scenario withRules(std::vector<CommandRule> rules) {
    KR760Scenario scenario = KR760Scenario::defaults();
    scenario.rules = std::move(rules);
    return scenario;
}

// The fake, the connector and its client on the command port.
struct Channel {
    explicit Channel(const std::string& address, KR760CommandTimings timings,
                     KR760Scenario scenario = KR760Scenario::defaults())
        : receiver(address, std::move(scenario)),
          connector(timings),
          client(Halvorn::SocketComms::SocketConfiguration(address, FakeKR760::commandPort),
                 connector.getMessageManager(), 50ms) {
        client.start();
    }
    ~Channel() { client.stop(); }

    std::vector<std::string> commandLines() const {
        std::vector<std::string> lines;
        for (const auto& command : receiver.commandLog()) lines.push_back(command.line);
        return lines;
    }

    InputTest::TemporaryTrace trace;
    FakeKR760 receiver;
    KR760NovAtelConfiguration connector;
    Halvorn::SocketComms::TCPClient client;
};

TEST(KR760CommandChannelTest, StartSendsTheEightRequestsInOrderAtLeastThePauseApartEachLoggedOnce) {
    // The receiver's own waits.
    Channel channel("127.0.0.78", KR760CommandTimings{});
    channel.connector.start();

    EXPECT_EQ(channel.commandLines(), requestLines());
    const auto log = channel.receiver.commandLog();
    for (std::size_t i = 1; i < log.size(); ++i) EXPECT_GE(log[i].timeMs - log[i - 1].timeMs, 999) << log[i].line;
    EXPECT_EQ(messages(channel.trace.lines("SentCommands")), requestLines());
    EXPECT_TRUE(channel.trace.lines().empty());
}

TEST(KR760CommandChannelTest, RefusedSilentAndSilentOnceCommandsAreReportedAndStartGoesOn) {
    const auto lines = requestLines();
    Channel channel("127.0.0.78", KR760CommandTimings{.replyWait = 300ms, .pause = 20ms},
                    withRules({CommandRule::refuse(lines[1], "Invalid Message ID"), CommandRule::silent(lines[3]),
                               CommandRule::silentOnce(lines[5])}));
    channel.connector.start();

    EXPECT_EQ(channel.commandLines(), (std::vector<std::string>{lines[0], lines[1], lines[2], lines[3], lines[3],
                                                                lines[4], lines[5], lines[5], lines[6], lines[7]}));
    const auto log = channel.receiver.commandLog();
    // Times are the fake's receipts: on a loaded machine the first one may lag its send by tens of milliseconds,
    // so the gap may look shorter than the wait, but never like a resend that did not wait at all.
    EXPECT_GE(log[4].timeMs - log[3].timeMs, 200) << "the resend follows a whole wait";
    EXPECT_EQ(messages(channel.trace.lines()),
              (std::vector<std::string>{"Error during command \"" + lines[1] + "\": \"Invalid Message ID\"",
                                        "Timed out waiting for a response from command \"" + lines[3] + "\""}));
    EXPECT_EQ(messages(channel.trace.lines("SentCommands")), lines) << "logged once, resends included";
}

TEST(KR760CommandChannelTest, TimedOutCommandTakesTwoWaitsAndNoPause) {
    const KR760CommandTimings timings{.replyWait = 200ms, .pause = 5s};
    Channel channel("127.0.0.78", timings, withRules({CommandRule::silent("LOG USB2 RAWALMB")}));
    const auto before = std::chrono::steady_clock::now();
    channel.connector.sendCommand("LOG USB2 RAWALMB");
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, 2 * timings.replyWait);
    EXPECT_LT(took, timings.pause);
    EXPECT_EQ(channel.commandLines(), (std::vector<std::string>{"LOG USB2 RAWALMB", "LOG USB2 RAWALMB"}));
}

TEST(KR760CommandChannelTest, RequestsQueuedWhileThePortIsDownGoOutOnceItListens) {
    const std::string address = "127.0.0.79";
    InputTest::TemporaryTrace trace;
    KR760NovAtelConfiguration connector(KR760CommandTimings{.replyWait = 300ms, .pause = 20ms});
    Halvorn::SocketComms::TCPClient client(Halvorn::SocketComms::SocketConfiguration(address, FakeKR760::commandPort),
                                           connector.getMessageManager(), 50ms);
    client.start();
    auto started = std::async(std::launch::async, [&] { connector.start(); });
    ASSERT_TRUE(eventually([&] { return trace.lines("SentCommands").size() >= 2; }));

    FakeKR760 receiver(address);
    ASSERT_EQ(started.wait_for(patience), std::future_status::ready);
    started.get();
    client.stop();

    // Every request went out, in order, the early ones possibly twice.
    std::vector<std::string> first;
    for (const auto& command : receiver.commandLog())
        if (first.empty() || first.back() != command.line) first.push_back(command.line);
    EXPECT_EQ(first, requestLines());
}

// Without a link: the test reads what the connector queues and feeds the replies itself.
class UnlinkedChannel : public testing::Test {
protected:
    // Runs the command on a thread of its own and returns once it is queued (and so waits for its reply).
    std::future<void> sendAsync(const std::string& command, std::size_t queuedBefore = 0) {
        auto done = std::async(std::launch::async, [this, command] { connector.sendCommand(command); });
        EXPECT_TRUE(eventually([&] { return connector.getMessageManager()->getQueuedCount() > queuedBefore; }));
        return done;
    }
    void reply(const std::string& bytes) {
        connector.getMessageManager()->onData(std::as_bytes(std::span(bytes.data(), bytes.size())));
    }
    std::string nextQueued() {
        const auto bytes = connector.getMessageManager()->getNextMessage();
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }

    InputTest::TemporaryTrace trace;
    const KR760CommandTimings timings{.replyWait = 300ms, .pause = 400ms};
    KR760NovAtelConfiguration connector{timings};
};

TEST_F(UnlinkedChannel, RequestGoesOnTheWireBetweenTwoCRLFPairs) {
    auto done = sendAsync(KR760NovAtelConfiguration::startupLogRequests[0]);
    EXPECT_EQ(nextQueued(), "\r\n\r\nLOG USB2 RAWALMB\r\n\r\n");
    reply("\r\n<OK\r\n[ICOM1]");
    done.get();
    EXPECT_TRUE(trace.lines().empty());
}

TEST_F(UnlinkedChannel, OKWithABlankIsARefusalWithAnEmptyDetailAndThePause) {
    auto done = sendAsync("LOG USB2 RAWALMB");
    const auto replied = std::chrono::steady_clock::now();
    reply("\n<OK \r\n");
    done.get();
    EXPECT_GE(std::chrono::steady_clock::now() - replied, timings.pause);
    EXPECT_EQ(messages(trace.lines()), std::vector<std::string>{"Error during command \"LOG USB2 RAWALMB\": \"\""});
}

TEST_F(UnlinkedChannel, BytesBeforeTheReplyStartAreNoReply) {
    auto done = sendAsync("LOG USB2 RAWALMB");
    reply("[ICOM1]<ERROR:Invalid Message ID\r\n[ICOM1]<OK\r\n");
    done.get();
    EXPECT_EQ(connector.getMessageManager()->getQueuedCount(), 2u) << "sent twice";
    EXPECT_EQ(messages(trace.lines()),
              std::vector<std::string>{"Timed out waiting for a response from command \"LOG USB2 RAWALMB\""});
}

TEST_F(UnlinkedChannel, AReplyAfterATimeOutCountsForTheNextCommand) {
    connector.sendCommand("LOG USB2 RAWALMB");
    auto next = sendAsync("LOG USB2 GLORAWALMB", 2);
    // The late refusal of the first command.
    reply("\n<ERROR:Invalid Message ID\r\n");
    next.get();
    EXPECT_EQ(messages(trace.lines()),
              (std::vector<std::string>{"Timed out waiting for a response from command \"LOG USB2 RAWALMB\"",
                                        "Error during command \"LOG USB2 GLORAWALMB\": \"Invalid Message ID\""}));
}

// A stop on the connector's token (a cancelled start, the end of the engine) ends the wait of the command in flight at
// once, from another thread, without a time-out in the trace, and a later command goes nowhere.
TEST(KR760CommandChannelStopTest, AStopEndsTheCommandInFlightAndEveryLaterOneAtOnce) {
    InputTest::TemporaryTrace trace;
    std::stop_source stop;
    KR760NovAtelConfiguration connector(KR760CommandTimings{.replyWait = 60s, .pause = 20ms}, stop.get_token());
    auto inFlight = std::async(std::launch::async, [&] { connector.sendCommand("LOG USB2 RAWALMB"); });
    ASSERT_TRUE(eventually([&] { return connector.getMessageManager()->getQueuedCount() > 0; }));

    const auto stopped = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_EQ(inFlight.wait_for(patience), std::future_status::ready);
    inFlight.get();
    connector.sendCommand("LOG USB2 GLORAWALMB");
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    EXPECT_EQ(connector.getMessageManager()->getQueuedCount(), 1u) << "the later command went out";
    EXPECT_TRUE(trace.lines().empty()) << "a stopped command is no time-out";
}

}  // namespace

}  // namespace KR760CommandChannelTestFile
