// The KR3 command connector's restart, factory reset and firmware upgrade against the fake KR3 on 127.0.0.36
// (127.0.0.245 for commands sent from several threads), through a real TCP client; and the upgrade status texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "input/kr3/KR3ConnectorTestSupport.h"

namespace KR3MaintenanceTestFile {

using namespace KR3Test;
using Halvorn::String::JSON;
using Halvorn::TestPeers::CommandRule;
using Halvorn::TestPeers::KR3Scenario;
using Trelmar::Input::KR3CommandTimings;
using Trelmar::Input::KR3NovAtelConfiguration;
using Trelmar::Input::makeUpgradeStatus;
using Trelmar::Input::UpgradeKind;
using Trelmar::Input::UpgradeState;
using Trelmar::Input::UpgradeStatus;

namespace {

// Checks the long operations of the connector: restart, factory reset and firmware upgrade, each
// judged by its result, the commands received and the errors kept. After a reboot the connector
// reconnects, and its worker sends the restart requests while the operation may still be sending
// its own commands. The tests therefore compare the two groups separately where they can mix, and
// wait for the expected number of lines before reading the log. An upgrade sends its set-up, loads
// the files one by one, restarts the receiver if all went well and deletes the files.
const std::string address = "127.0.0.36";
// The receiver of the tests of commands sent from several threads.
const std::string turnsAddress = "127.0.0.245";

// Pauses and polls are a few milliseconds to keep the tests quick, while the waits for a reboot, a
// script or an upgrade are 5 s. A test of a time-out lowers just the limit it means to reach.
KR3CommandTimings maintenanceTimings() {
    return {.replyWait = 300ms,
            .spacing = 10ms,
            .logWait = 300ms,
            .rebootPause = 20ms,
            .startupWait = 5s,
            .factoryResetWait = 5s,
            .upgradePoll = 10ms,
            .upgradeLimit = 5s};
}

// Copies the connector's own list into strings, so the expected lines follow that list when it
// changes. The line counts in the tests do not: they assume four requests.
std::vector<std::string> restartRequests() {
    return {KR3NovAtelConfiguration::restartLogRequests.begin(), KR3NovAtelConfiguration::restartLogRequests.end()};
}

// Keeps the order of the parts, which is the order in which the commands are expected.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// These three lines come before any file and are sent even for an empty list of files.
const std::vector<std::string> upgradeSetUp{"IPSERVICE SOFTLOADFILE ENABLE", "SAVECONFIG",
                                            "LOG SOFTLOADSTATUSB ONCHANGED"};

// The lines split into the restart requests and the others, each in order.
std::pair<std::vector<std::string>, std::vector<std::string>> splitRestartRequests(
    const std::vector<std::string>& lines) {
    // A line is sorted by its text alone, so this works as long as no operation sends a command
    // that equals a restart request. The order within each group is kept, but the order between
    // the groups is lost.
    const auto requests = restartRequests();
    std::pair<std::vector<std::string>, std::vector<std::string>> parts;
    for (const auto& line : lines)
        (std::find(requests.begin(), requests.end(), line) != requests.end() ? parts.first : parts.second)
            .push_back(line);
    return parts;
}

// The command lines once the fake has logged at least count of them.
std::vector<std::string> linesAfter(Channel& channel, std::size_t count) {
    // The worker may still be sending when an operation returns, so reading the log at once could
    // miss lines. If the count is not reached the lines so far are still returned, and the
    // caller's comparison then shows which are missing.
    EXPECT_TRUE(channel.receiver.waitForCommands(count, TrelmarTesting::Waitable::patience));
    return channel.commandLines();
}

}  // namespace

struct UpgradeStatusRow {
    UpgradeStatus status;
    const char* json;
};

class UpgradeStatusTextTest : public testing::TestWithParam<UpgradeStatusRow> {};

TEST_P(UpgradeStatusTextTest, GivesTheControlChannelsText) {
    // Compares the whole text, so the order of the keys counts as well.
    EXPECT_EQ(makeUpgradeStatus(GetParam().status).toString(), GetParam().json);
}

// The kind selects the keys: Unit has a single one, Firmware and Script have a flag and a
// progress. For Fail and Error a message replaces the word of the state, so Error with "Disk full"
// shows "Disk full", and an empty message leaves "Error". An unknown state or the kind None gives
// null.
INSTANTIATE_TEST_SUITE_P(Rows, UpgradeStatusTextTest,
                         testing::Values(UpgradeStatusRow{{UpgradeKind::Unit, UpgradeState::InProgress, ""},
                                                          R"({"KR760UpgradeStatus":"InProgress"})"},
                                         UpgradeStatusRow{{UpgradeKind::Firmware, UpgradeState::NotStarted, ""},
                                                          R"({"FWUpdate":true,"FWProgress":"NotStarted"})"},
                                         UpgradeStatusRow{{UpgradeKind::Script, UpgradeState::Complete, ""},
                                                          R"({"LuaUpdate":true,"LuaProgress":"Complete"})"},
                                         UpgradeStatusRow{{UpgradeKind::Firmware, UpgradeState::Error, ""},
                                                          R"({"FWUpdate":true,"FWProgress":"Error"})"},
                                         UpgradeStatusRow{{UpgradeKind::Unit, UpgradeState::Fail, ""},
                                                          R"({"KR760UpgradeStatus":"Fail"})"},
                                         UpgradeStatusRow{{UpgradeKind::Unit, UpgradeState::Error, "Disk full"},
                                                          R"({"KR760UpgradeStatus":"Disk full"})"},
                                         UpgradeStatusRow{{UpgradeKind::Script, UpgradeState::Fail, "Bad script"},
                                                          R"({"LuaUpdate":true,"LuaProgress":"Bad script"})"},
                                         // The message belongs to the failure states only.
                                         UpgradeStatusRow{{UpgradeKind::Firmware, UpgradeState::Complete, "ignored"},
                                                          R"({"FWUpdate":true,"FWProgress":"Complete"})"},
                                         UpgradeStatusRow{{UpgradeKind::Firmware, UpgradeState(7), ""}, "null"},
                                         UpgradeStatusRow{{UpgradeKind::None, UpgradeState::Complete, ""}, "null"}));

TEST(KR3MaintenanceTest, RestartColdStartsAndReturnsOnceTheStartupScriptReported) {
    Channel channel(address, {}, maintenanceTimings());

    EXPECT_TRUE(channel.connector.restart());
    // One client for the first connection and one for the reconnection after the reboot.
    EXPECT_EQ(channel.receiver.clientsServed("ICOM7"), 2U);
    // Five lines are the cold start and the four restart requests.
    EXPECT_EQ(linesAfter(channel, 5), joined({{"FRESET COLDSTART"}, restartRequests()}));
    EXPECT_TRUE(channel.connector.takeErrors().empty());
}

TEST(KR3MaintenanceTest, RestartIsAFailureWhenTheReceiverStaysDown) {
    KR3Scenario scenario;
    // The reboot takes far longer than the 300 ms allowed for the start, so the receiver cannot be
    // back in time.
    scenario.timings.reboot = 30s;
    auto timings = maintenanceTimings();
    timings.startupWait = 300ms;
    Channel channel(address, scenario, timings);

    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(channel.connector.restart());
    EXPECT_GE(std::chrono::steady_clock::now() - before, timings.startupWait);
    // No restart requests appear, because they are sent after a reconnection and there was none.
    EXPECT_EQ(channel.commandLines(), std::vector<std::string>{"FRESET COLDSTART"});
}

struct FactoryResetRow {
    // Becomes part of the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    const char* model;
    Trelmar::Configuration::SignalTrackingSettings tracking;
};

class KR3FactoryResetTest : public testing::TestWithParam<FactoryResetRow> {};

TEST_P(KR3FactoryResetTest, RebootsRunsTheScriptAndTakesTheFactoryView) {
    KR3Scenario scenario;
    // The model is set before the channel connects, since the signals expected after the reset
    // depend on the model that the receiver reports.
    scenario.version.components[0].model = GetParam().model;
    Channel channel(address, scenario, maintenanceTimings());
    // A unit set up away from the factory's state: GLONASS and L5 off, a notch filter, HDR on L1.
    channel.deliver({logFrame(Halvorn::TestPeers::TrackSVBody{.system = 1, .svId = 0, .condition = 1}),
                     logFrame(Halvorn::TestPeers::TrackSignalBody{.signal = 4, .enabled = false}),
                     logFrame(Halvorn::TestPeers::ITProgFiltConfigBody{.frequency = 0,
                                                                       .filterId = 0,
                                                                       .enabled = true,
                                                                       .mode = 0,
                                                                       .centreFrequency = 1575.42F,
                                                                       .bandwidth = 0.5F}),
                     logFrame(Halvorn::TestPeers::ITFrontEndModeBody{.band = 2, .mode = 1})});
    // Proves that the events and the HDR mode were set. Otherwise the checks after the reset would
    // also pass if nothing had been cleared.
    ASSERT_TRUE(isActive(265));
    ASSERT_TRUE(isActive(258));
    ASSERT_TRUE(channel.connector.getSettings().hdrMode.l1);

    EXPECT_TRUE(channel.connector.factoryReset());

    // The requests of the reconnection are sent by the connector's worker, between the operation's commands.
    const auto [requests, operation] = splitRestartRequests(channel.commandLines());
    EXPECT_EQ(requests, restartRequests());
    // Once the script has reported, the connector sends its start lines again to read the
    // receiver's new state.
    EXPECT_EQ(operation, joined({{"FRESET COMMAND", "LUA START \"factoryreset.lua\""}, startLines()}));
    const auto settings = channel.connector.getSettings();
    // Default-constructed settings hold the factory filters, so the expectation follows their
    // definition.
    const Trelmar::Configuration::KR3Settings factory;
    EXPECT_EQ(settings.gnss.signalTracking, GetParam().tracking);
    EXPECT_EQ(settings.interferenceMitigation.filters, factory.defaultFilters);
    EXPECT_EQ(settings.defaultFilters, factory.defaultFilters);
    EXPECT_FALSE(settings.hdrMode.l1);
    // Covers more events than the two seen active above; the streamed number tells which one
    // failed.
    for (const int event : {255, 258, 265, 267, 275, 277, 278, 285, 287, 288}) EXPECT_FALSE(isActive(event)) << event;
    EXPECT_TRUE(channel.connector.takeErrors().empty());
}

// The two models differ in their signals: DualBand gets GLONASS and no L5 signals, while L5Card
// loses GLONASS and gains the three L5 settings.
INSTANTIATE_TEST_SUITE_P(Rows, KR3FactoryResetTest,
                         testing::Values(FactoryResetRow{"DualBand",
                                                         "FFNRZNTBN",
                                                         {.gps = true,
                                                          .glonass = true,
                                                          .glonassL2 = true,
                                                          .galileo = true,
                                                          .galileoE5B = true,
                                                          .beiDou = true,
                                                          .beiDouB2B = true}},
                                         FactoryResetRow{"L5Card",
                                                         "MFDRZNTBN",
                                                         {.gps = true,
                                                          .glonass = false,
                                                          .glonassL2 = false,
                                                          .galileo = true,
                                                          .galileoE5B = true,
                                                          .beiDou = true,
                                                          .beiDouB2B = true,
                                                          .gpsL5AndSBASL5 = true,
                                                          .galileoAltBOCAndE5A = true,
                                                          .beiDouB2A = true}}),
                         [](const testing::TestParamInfo<FactoryResetRow>& info) { return info.param.name; });

TEST(KR3MaintenanceTest, FactoryResetFailsWhenTheScriptNeverReports) {
    KR3Scenario scenario;
    // The script command is accepted but the script itself does not run, so the wait for its
    // report has to time out.
    scenario.rules = {CommandRule::ok("LUA START \"factoryreset.lua\"")};
    auto timings = maintenanceTimings();
    timings.factoryResetWait = 300ms;
    Channel channel(address, scenario, timings);
    // Gives the view a value that differs from the factory's, so that the last check can tell
    // whether it was reset.
    channel.deliver({logFrame(Halvorn::TestPeers::ITFrontEndModeBody{.band = 2, .mode = 1})});

    EXPECT_FALSE(channel.connector.factoryReset());

    // Six lines are the two of the reset and the four restart requests. The start lines are
    // absent, as they follow a script that reported.
    const auto [requests, operation] = splitRestartRequests(linesAfter(channel, 6));
    EXPECT_EQ(requests, restartRequests());
    EXPECT_EQ(operation, (std::vector<std::string>{"FRESET COMMAND", "LUA START \"factoryreset.lua\""}));
    const auto trace = channel.trace.lines("KR3");
    // back() on an empty list is undefined, so the test has to stop here if there is no trace.
    ASSERT_FALSE(trace.empty());
    EXPECT_NE(trace.back().find("Factory Reset failed - no response after starting LUA"), std::string::npos);
    // The view is not reset.
    EXPECT_TRUE(channel.connector.getSettings().hdrMode.l1);
}

// After the reboot the connector's worker sends its requests while the factory reset goes on: the script command
// waits for its turn, and its refusal reaches the reset instead of passing for a request's answer.
TEST(KR3MaintenanceTest, AScriptRefusedWhileTheRebootRequestsGoOutIsTheResetsError) {
    KR3Scenario scenario;
    const std::string script = "LUA START \"factoryreset.lua\"";
    // The delay keeps a worker's request unanswered for 200 ms, time enough for the reset to reach
    // its script command. If that command did not wait its turn, the refusal could be taken as the
    // answer to LOG VERSIONB.
    scenario.rules = {CommandRule::delayed("LOG VERSIONB", 200ms), CommandRule::refuse(script, "Invalid file")};
    auto timings = maintenanceTimings();
    // Well above the 200 ms delay, so the slow answer does not count as a missing one and adds no
    // error of its own.
    timings.replyWait = 5s;
    timings.factoryResetWait = 300ms;
    Channel channel(turnsAddress, scenario, timings);

    EXPECT_FALSE(channel.connector.factoryReset());

    // Exactly one error, and it names the script: the refusal was matched to the right command.
    EXPECT_EQ(channel.connector.takeErrors(),
              std::vector<std::string>{"Error during command \"" + script + "\": \"Invalid file\""});
    const auto [requests, operation] = splitRestartRequests(linesAfter(channel, 6));
    EXPECT_EQ(requests, restartRequests());
    EXPECT_EQ(operation, (std::vector<std::string>{"FRESET COMMAND", script}));
}

class KR3UpgradeTest : public testing::Test {
protected:
    void upgrade(const std::vector<std::string>& files, KR3Scenario scenario = {},
                 KR3CommandTimings timings = maintenanceTimings()) {
        channel = std::make_unique<Channel>(address, std::move(scenario), timings);
        // The text is passed as a view, so each report is copied into a string to outlive the
        // call. The tests read the reports right after this returns, because the upgrade runs to
        // its end within the call.
        channel->connector.upgradeFirmware(files, [this](std::string_view text) { reports.emplace_back(text); });
    }

    // The reports without repeats of the one before.
    std::vector<std::string> changes() const {
        // Polling reports an unchanged status again and again, and how often depends on timing.
        // NotStarted, NotStarted, InProgress becomes NotStarted, InProgress; a status that returns
        // later is kept.
        std::vector<std::string> result;
        for (const auto& report : reports)
            if (result.empty() || result.back() != report) result.push_back(report);
        return result;
    }

    // Held by the fixture so that the receiver's log and the connector's errors can still be read
    // after the upgrade.
    std::unique_ptr<Channel> channel;
    std::vector<std::string> reports;
};

TEST_F(KR3UpgradeTest, NoFilesStillRestartsTheReceiver) {
    upgrade({});
    // Eight lines are the three of the set-up, the cold start and the four restart requests.
    EXPECT_EQ(linesAfter(*channel, 8), joined({upgradeSetUp, {"FRESET COLDSTART"}, restartRequests()}));
    EXPECT_EQ(reports, std::vector<std::string>{R"({"KR3Updated":true})"});
}

TEST_F(KR3UpgradeTest, EachFileReportsItsProgressThenTheReceiverRestartsAndTheFilesGo) {
    KR3Scenario scenario;
    // The fake must hold the files, as it refuses to load one that it lacks.
    scenario.files = {"a.shex", "b.lua"};
    // Slow enough that each file is polled before its first status comes.
    scenario.timings.softloadPace = 100ms;
    upgrade({"a.shex", "b.lua"}, scenario);

    // The ending decides the kind of report: a .shex file is shown as firmware, a .lua file as a
    // script. The final report comes once for the whole upgrade.
    EXPECT_EQ(changes(),
              (std::vector<std::string>{
                  R"({"FWUpdate":true,"FWProgress":"NotStarted"})", R"({"FWUpdate":true,"FWProgress":"InProgress"})",
                  R"({"FWUpdate":true,"FWProgress":"Complete"})", R"({"LuaUpdate":true,"LuaProgress":"NotStarted"})",
                  R"({"LuaUpdate":true,"LuaProgress":"InProgress"})", R"({"LuaUpdate":true,"LuaProgress":"Complete"})",
                  R"({"KR3Updated":true})"}));
    // Twelve lines are three for the set-up, five for loading, restarting and deleting, and four
    // restart requests. The deletions come after the cold start, so they may mix with the requests
    // of the reconnection.
    const auto [requests, operation] = splitRestartRequests(linesAfter(*channel, 12));
    EXPECT_EQ(requests, restartRequests());
    EXPECT_EQ(operation, joined({upgradeSetUp,
                                 {"SOFTLOADFILE INTERNAL_FLASH a.shex", "SOFTLOADFILE INTERNAL_FLASH b.lua",
                                  "FRESET COLDSTART", "FILEDELETE a.shex", "FILEDELETE b.lua"}}));
    EXPECT_TRUE(channel->connector.takeErrors().empty());
}

struct FailedUpgradeRow {
    const char* name;
    std::vector<std::uint32_t> softloadStatuses;
    // The files that the fake holds. Leaving a.shex out makes it refuse the command to load it.
    std::vector<std::string> held;
    const char* lastProgress;
    // True when a command was refused. A bad status or a time-out ends the file without adding to
    // the connector's errors.
    bool commandErrors;
};

class KR3FailedUpgradeTest : public KR3UpgradeTest, public testing::WithParamInterface<FailedUpgradeRow> {};

TEST_P(KR3FailedUpgradeTest, StopsAtTheFailedFileDeletesEveryFileAndDoesNotRestart) {
    const auto& row = GetParam();
    KR3Scenario scenario;
    scenario.files = row.held;
    scenario.softloadStatuses = row.softloadStatuses;
    auto timings = maintenanceTimings();
    // Reached just by the row whose file does not finish. The text reported there is fixed and
    // speaks of 30 minutes whatever limit is set.
    timings.upgradeLimit = 400ms;
    upgrade({"a.shex", "b.shex"}, scenario, timings);

    // Guards the access to the last report but one, which is the failed file's progress; the last
    // one is the result of the whole upgrade.
    ASSERT_GE(reports.size(), 2U);
    EXPECT_EQ(reports.end()[-2], row.lastProgress);
    EXPECT_EQ(reports.back(), R"({"KR3Updated":false})");
    // Six lines: three of the set-up, one load and two deletions. The second file is deleted
    // although it was not loaded, and there is no cold start.
    EXPECT_EQ(linesAfter(*channel, 6),
              joined({upgradeSetUp, {"SOFTLOADFILE INTERNAL_FLASH a.shex", "FILEDELETE a.shex", "FILEDELETE b.shex"}}));
    EXPECT_EQ(!channel->connector.takeErrors().empty(), row.commandErrors);
}

// In the last row the status 3 leaves the file unfinished, so the upgrade goes on polling until
// its limit of 400 ms.
INSTANTIATE_TEST_SUITE_P(
    Rows, KR3FailedUpgradeTest,
    testing::Values(
        FailedUpgradeRow{
            "ErrorStatus", {3, 20}, {"a.shex", "b.shex"}, R"({"FWUpdate":true,"FWProgress":"Error"})", false},
        // Refused: no status will come, so the file ends at once.
        FailedUpgradeRow{"Refused", {3, 8, 2}, {"b.shex"}, R"({"FWUpdate":true,"FWProgress":"Error"})", true},
        FailedUpgradeRow{
            "NeverFinishes",
            {3},
            {"a.shex", "b.shex"},
            R"({"FWUpdate":true,"FWProgress":"Unable to verify progress of upgrade, process has exceeded 30 minutes"})",
            false}),
    [](const testing::TestParamInfo<FailedUpgradeRow>& info) { return info.param.name; });

TEST_F(KR3UpgradeTest, AFileNameThatIsNotOneWordSendsNothing) {
    KR3Scenario scenario;
    scenario.files = {"x.shex"};
    // The second name carries a line break, and sent as it is it would reach the receiver as a
    // command of its own. The names are checked before anything is sent, so the valid first file
    // is not loaded either and even the set-up is missing.
    upgrade({"x.shex", "x.shex\r\nFRESET COLDSTART"}, scenario);

    EXPECT_EQ(reports, std::vector<std::string>{R"({"KR3Updated":false})"});
    EXPECT_EQ(channel->connector.takeErrors(), std::vector<std::string>{"Invalid firmware file name"});
    // A command after it is the first the receiver sees.
    channel->connector.sendCommand("SAVECONFIG", false);
    EXPECT_EQ(channel->commandLines(), std::vector<std::string>{"SAVECONFIG"});
}

}  // namespace KR3MaintenanceTestFile
