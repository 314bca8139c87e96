// The KR3 command connector's command side against the fake KR3 on 127.0.0.24 (127.0.0.245 for commands sent from
// several threads), through a real TCP client.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "input/kr3/KR3ConnectorTestSupport.h"

namespace KR3CommandChannelTestFile {

using namespace KR3Test;
using Halvorn::TestPeers::CommandRule;
using Halvorn::TestPeers::KR3Scenario;
using Trelmar::Input::KR3CommandTimings;
using Trelmar::Input::KR3NovAtelConfiguration;

namespace {

const std::string address = "127.0.0.24";
// Where the tests of commands sent from several threads find their receiver.
const std::string turnsAddress = "127.0.0.245";

std::int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST(KR3CommandChannelTest, StartSendsEveryRequestInOrderSpacedAndReturnsOnceThePortLogsArrived) {
    const KR3CommandTimings timings{.replyWait = 2s, .spacing = 30ms, .logWait = 20s};
    Channel channel(address, {}, timings);

    const auto before = std::chrono::steady_clock::now();
    channel.connector.start();
    EXPECT_LT(std::chrono::steady_clock::now() - before, timings.logWait);

    const auto log = channel.receiver.commandLog();
    EXPECT_EQ(channel.commandLines(), startLines());
    for (std::size_t i = 1; i < log.size(); ++i)
        EXPECT_GE(log[i].timeMs - log[i - 1].timeMs, timings.spacing.count() - 1) << log[i].line;
    EXPECT_TRUE(channel.connector.takeErrors().empty());
    // The logs asked for were applied: the LAN of IPSTATUS and the model of VERSION.
    EXPECT_EQ(channel.connector.getSettings().lan.address, address);
    const auto model =
        channel.output.last("setReceiverCapabilities").only<std::optional<Trelmar::Configuration::ReceiverModel>>();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->version, "5.3.0");
    EXPECT_TRUE(model->headingModel);
    EXPECT_TRUE(model->spanModel);
}

TEST(KR3CommandChannelTest, StartReturnsAfterTheLogWaitWhenNoLogListComes) {
    KR3Scenario scenario;
    scenario.rules = {CommandRule::ok("LOG ICOM7 LOGLISTB")};
    Channel channel(address, scenario);

    const auto before = std::chrono::steady_clock::now();
    channel.connector.start();
    EXPECT_GE(std::chrono::steady_clock::now() - before, shortTimings().logWait);
    EXPECT_EQ(channel.commandLines(), startLines());
}

TEST(KR3CommandChannelTest, AnIPStatusBeforeTheLogListWakesNothingUntilTheLogList) {
    KR3Scenario scenario;
    scenario.rules = {CommandRule::ok("LOG ICOM7 LOGLISTB")};
    Channel channel(address, scenario, {.replyWait = 2s, .spacing = 0ms, .logWait = 20s});

    std::atomic<bool> returned = false;
    auto started = std::async(std::launch::async, [&] {
        channel.connector.start();
        returned = true;
    });
    ASSERT_TRUE(channel.receiver.waitForCommands(startLines().size(), 20s));
    ASSERT_TRUE(eventually([&] { return channel.connector.getSettings().lan.address == address; }));
    channel.deliver({});
    EXPECT_FALSE(returned);

    ASSERT_TRUE(channel.receiver.send("ICOM7", Halvorn::TestPeers::logFrame(Halvorn::TestPeers::LogListBody{})));
    EXPECT_EQ(started.wait_for(10s), std::future_status::ready);
}

struct CommandRow {
    const char* name;
    std::string command;
    std::vector<CommandRule> rules;
    bool singleAttempt;
    std::size_t timesSent;
    std::vector<std::string> errors;
};

class KR3SendCommandTest : public testing::TestWithParam<CommandRow> {};

TEST_P(KR3SendCommandTest, AnswersRefusalsAndSilence) {
    const CommandRow& row = GetParam();
    KR3Scenario scenario;
    scenario.rules = row.rules;
    Channel channel(address, scenario);

    const auto before = std::chrono::steady_clock::now();
    channel.connector.sendCommand(row.command, row.singleAttempt);
    const auto took = std::chrono::steady_clock::now() - before;

    const auto log = channel.receiver.commandLog();
    ASSERT_EQ(log.size(), row.timesSent);
    for (const auto& entry : log) EXPECT_EQ(entry.line, row.command);
    // A command is sent again only after a whole reply wait without an answer, and the call waits out each such wait.
    // Measured on the caller's clock: the fake's times of arrival are late by however long its reader was kept from
    // running, which can shorten the gap it sees between two sendings.
    if (log.size() == 2) {
        const int unanswered = row.errors.empty() ? 1 : 2;
        EXPECT_GE(took, unanswered * shortTimings().replyWait);
    }
    EXPECT_EQ(channel.connector.takeErrors(), row.errors);
    // Each error also went to the trace.
    const auto traced = channel.trace.lines();
    ASSERT_EQ(traced.size(), row.errors.size());
    for (std::size_t i = 0; i < traced.size(); ++i) EXPECT_TRUE(traced[i].ends_with(row.errors[i])) << traced[i];
}

INSTANTIATE_TEST_SUITE_P(
    Rows, KR3SendCommandTest,
    testing::Values(
        CommandRow{"Ok", "SAVECONFIG", {}, false, 1, {}},
        CommandRow{"Refused",
                   "PPSCONTROL BOGUS",
                   {},
                   false,
                   1,
                   {"Error during command \"PPSCONTROL BOGUS\": \"Invalid Message. Field = 2\""}},
        CommandRow{"Silent",
                   "SAVECONFIG",
                   {CommandRule::silent("SAVECONFIG")},
                   false,
                   2,
                   {"Timed out waiting for a response from command \"SAVECONFIG\""}},
        CommandRow{
            "SilentOnceIsAnsweredOnTheResend", "SAVECONFIG", {CommandRule::silentOnce("SAVECONFIG")}, false, 2, {}},
        CommandRow{"SilentSingleAttempt", "SAVECONFIG", {CommandRule::silent("SAVECONFIG")}, true, 1, {}}),
    [](const testing::TestParamInfo<CommandRow>& info) { return info.param.name; });

TEST(KR3CommandChannelTest, AReplyBetweenCommandsIsDiscardedAndErrorsAreTakenOnce) {
    Channel channel(address);
    const std::string stray = "\r\n<ERROR:Invalid Message. Field = 3\r\n[ICOM7]";
    ASSERT_TRUE(channel.receiver.send("ICOM7", std::as_bytes(std::span(stray))));
    channel.deliver({});

    channel.connector.sendCommand("SAVECONFIG", false);
    EXPECT_TRUE(channel.connector.takeErrors().empty());

    channel.connector.sendCommand("PPSCONTROL BOGUS", false);
    EXPECT_EQ(channel.connector.takeErrors().size(), 1U);
    EXPECT_TRUE(channel.connector.takeErrors().empty());
}

// Two threads send at once: the second command waits until the first has its answer, and the refusal of the
// second reaches its own caller, not the first.
TEST(KR3CommandChannelTest, CommandsFromTwoThreadsGoOneAtATimeEachWithItsOwnReply) {
    const std::string first = "LOG VERSIONB";
    const std::string second = "LUA START \"factoryreset.lua\"";
    const auto firstReplyDelay = 300ms;
    KR3Scenario scenario;
    scenario.rules = {CommandRule::delayed(first, firstReplyDelay), CommandRule::refuse(second, "Invalid file")};
    Channel channel(turnsAddress, scenario, {.replyWait = 5s, .spacing = 20ms});

    auto firstCall = std::async(std::launch::async, [&] { return channel.connector.sendCommand(first, false); });
    ASSERT_TRUE(channel.receiver.waitForCommands(1, 20s));
    // The first command now waits for its reply, which the receiver holds back.
    auto secondCall = std::async(std::launch::async, [&] { return channel.connector.sendCommand(second, false); });

    EXPECT_EQ(firstCall.get(), Trelmar::Input::CommandOutcome::Answered);
    EXPECT_EQ(secondCall.get(), Trelmar::Input::CommandOutcome::Refused);
    EXPECT_EQ(channel.connector.takeErrors(),
              std::vector<std::string>{"Error during command \"" + second + "\": \"Invalid file\""});
    const auto log = channel.receiver.commandLog();
    ASSERT_EQ(channel.commandLines(), (std::vector<std::string>{first, second}));
    EXPECT_GE(log[1].timeMs - log[0].timeMs, firstReplyDelay.count());
    // The trace shows them in the order they went out.
    const auto sent = channel.trace.lines("SentCommands");
    ASSERT_EQ(sent.size(), 2U);
    EXPECT_TRUE(sent[0].ends_with(first)) << sent[0];
    EXPECT_TRUE(sent[1].ends_with(second)) << sent[1];
}

TEST(KR3CommandChannelTest, SaveConfigurationSavesBoth) {
    Channel channel(address);
    channel.connector.saveConfiguration();
    EXPECT_EQ(channel.commandLines(), (std::vector<std::string>{"SAVECONFIG", "SAVEETHERNETDATA"}));
    EXPECT_TRUE(channel.connector.takeErrors().empty());
}

TEST(KR3CommandChannelTest, AReconnectionWhileAStartupIsAwaitedAsksForTheRebootLogsAtOnce) {
    KR3Scenario scenario;
    scenario.initialCommands = {"TRACKSV GLONASS 0 NEVER"};
    const KR3CommandTimings timings{.replyWait = 2s, .spacing = 20ms, .logWait = 2s};
    Channel channel(address, scenario, timings);
    channel.connector.setAwaitingStartup(true);

    const std::int64_t closed = steadyMs();
    ASSERT_TRUE(channel.reconnect());
    ASSERT_TRUE(channel.receiver.waitForCommands(4, 20s));

    const auto log = channel.receiver.commandLog();
    EXPECT_EQ(channel.commandLines(),
              (std::vector<std::string>{"LOG LUASTATUSB", "LOG VERSIONB", "LOG TRACKSVB", "LOG TRACKSIGNALB"}));
    // The client wrote and read while the requests went out one by one.
    EXPECT_LT(log.front().timeMs - closed, timings.replyWait.count());
    // Their logs were applied: the tracking of the rebooted receiver, its card.
    EXPECT_TRUE(eventually([&] { return !channel.connector.getSettings().gnss.signalTracking.glonass; }));
    EXPECT_TRUE(eventually([&] { return channel.output.count("setGNSSInformation") == 1; }));

    // The script status ended the wait: the next reconnection asks for nothing.
    ASSERT_TRUE(channel.reconnect());
    channel.deliver({});
    EXPECT_EQ(channel.receiver.commandLog().size(), 4U);
}

TEST(KR3CommandChannelTest, AReconnectionWithNothingPendingSendsNothing) {
    Channel channel(address);
    ASSERT_TRUE(channel.reconnect());
    channel.deliver({});
    EXPECT_TRUE(channel.receiver.commandLog().empty());
}

TEST(KR3CommandChannelTest, DestroyingTheConnectorEndsTheWorkersReplyWait) {
    KR3Scenario scenario;
    scenario.rules = {CommandRule::silent("LOG LUASTATUSB")};
    auto channel = std::make_unique<Channel>(address, scenario, KR3CommandTimings{.replyWait = 60s});
    channel->connector.setAwaitingStartup(true);
    ASSERT_TRUE(channel->reconnect());
    ASSERT_TRUE(channel->receiver.waitForCommands(1, 20s));

    const auto before = std::chrono::steady_clock::now();
    channel.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
}

// A stop on the connector's token (a cancelled start, the end of the engine) ends the wait of the command in flight at
// once, from another thread, and every later command ends at once without going out; none of them leaves an error.
TEST(KR3CommandChannelTest, AStopEndsTheCommandInFlightAndEveryLaterOneAtOnce) {
    KR3Scenario scenario;
    scenario.commandAnswers.mode = Halvorn::TestPeers::KR3CommandAnswers::Mode::Never;
    std::stop_source stop;
    Channel channel(address, scenario, KR3CommandTimings{.replyWait = 60s}, {}, stop.get_token());
    auto inFlight = std::async(std::launch::async, [&] { return channel.connector.sendCommand("SAVECONFIG", false); });
    ASSERT_TRUE(channel.receiver.waitForCommands(1, 20s));

    const auto stopped = std::chrono::steady_clock::now();
    stop.request_stop();
    ASSERT_EQ(inFlight.wait_for(20s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    EXPECT_EQ(inFlight.get(), Trelmar::Input::CommandOutcome::Unanswered);
    EXPECT_EQ(channel.connector.sendCommand("LOG ICOM7 LOGLISTB", false), Trelmar::Input::CommandOutcome::Unanswered);
    channel.connector.refreshLogList();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s) << "a later command or log wait was awaited";
    EXPECT_EQ(channel.commandLines(), std::vector<std::string>{"SAVECONFIG"});
    EXPECT_TRUE(channel.connector.takeErrors().empty());
}

TEST(KR3CommandChannelFunctionsTest, StringsNotInKeepsOrderAndDuplicates) {
    const std::vector<std::string> excluded{"COM2", "ICOM1"};
    EXPECT_EQ(Trelmar::Input::stringsNotIn({"COM1", "COM2", "COM1", "ICOM1", "ICOM2"}, excluded),
              (std::vector<std::string>{"COM1", "COM1", "ICOM2"}));
    EXPECT_TRUE(Trelmar::Input::stringsNotIn({}, excluded).empty());
}

TEST(KR3CommandChannelFunctionsTest, ParityNamesAndReceiverPortNames) {
    EXPECT_EQ(Trelmar::Input::parityName(0), "None");
    EXPECT_EQ(Trelmar::Input::parityName(1), "Even");
    EXPECT_EQ(Trelmar::Input::parityName(2), "Odd");
    try {
        Trelmar::Input::parityName(5);
        FAIL();
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Unknown Parity setting: 5");
    }
    for (const char* name : {"COM1", "COM4", "COM6", "ICOM1", "ICOM7"})
        EXPECT_TRUE(Trelmar::Input::isReceiverPortName(name)) << name;
    for (const char* name : {"COM5", "COM7", "ICOM8", "com1", ""})
        EXPECT_FALSE(Trelmar::Input::isReceiverPortName(name)) << name;
}

}  // namespace

}  // namespace KR3CommandChannelTestFile
