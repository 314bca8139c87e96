// The "Action" command inside one process: a manager runs a configuration on a scripted driver that records the
// actions it is asked for and answers from the test; replies go to recording connections.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/ConfigurationManager.h"
#include "app/RecordingConnection.h"
#include "app/RuntimeDirectory.h"
#include "configuration/FakeReceiver.h"
#include "events/EventLogger.h"

namespace OperatorActionsTestFile {

namespace {

using Halvorn::String::JSON;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using Trelmar::Configuration::BaseReceiver;
using Trelmar::Configuration::ConfigurationManager;

// What the scripted driver's actions answer, what they were asked, and the progress callback of the last upgrade.
struct ActionScript {
    // Guards the list of calls, which record() extends and the fixture's actionCalls() empties.
    std::mutex mutex;
    std::vector<std::string> calls;
    // What act() returns for the next actions; a test sets it before sending the command.
    bool result = true;
    // Thrown by every action when set, as a driver that lost its link does.
    std::string failure;
    // Texts the upgrade reports before it returns.
    std::vector<std::string> progressTexts;
    // Kept after upgradeFirmware() has returned, so that a test can report progress when the
    // client, or even the driver, is gone.
    BaseReceiver::UpgradeProgress progress;
    // The settings the driver reports once an action ran.
    Trelmar::Configuration::KR3Settings after;

    void record(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
};

// A fake receiver whose actions all go through act(). It has its state in two shared scripts, so
// the test can set answers before the driver exists and read the calls after it is destroyed.
class ActingReceiver : public ActivationTest::FakeReceiver {
public:
    // The base class gets a copy of the script because bases are initialised before members; only
    // then is the parameter moved into this class's own pointer.
    ActingReceiver(std::shared_ptr<ActivationTest::ReceiverScript> script, std::shared_ptr<ActionScript> actions,
                   std::string address)
        : FakeReceiver(script, std::move(address)), script(std::move(script)), actions(std::move(actions)) {}

    bool restart() override { return act("restart"); }
    bool restartCard(std::string_view card) override { return act("restartCard " + std::string(card)); }
    bool factoryReset() override { return act("factoryReset"); }
    bool calibrateLeverArms(std::string_view mode) override { return act("calibrateLeverArms " + std::string(mode)); }
    void calibrateSpoofing() override { act("calibrateSpoofing"); }
    // The call is recorded before any text is reported, and a set failure throws there, so a
    // failing upgrade reports nothing and leaves the stored callback as it was. For a.shex and
    // b.lua the record reads "upgradeFirmware a.shex b.lua".
    void upgradeFirmware(const std::vector<std::string>& files, UpgradeProgress progress) override {
        std::string call = "upgradeFirmware";
        for (const std::string& file : files) call += " " + file;
        act(call);
        for (const std::string& text : actions->progressTexts) progress(text);
        // Moved only after the loop, which still calls it.
        actions->progress = std::move(progress);
    }

private:
    // The order is the point: the call is recorded even if it then fails, and a failure leaves the
    // settings untouched. Otherwise the new settings are in place before the action returns, also
    // when the result is false, so whoever reads the settings next gets them.
    bool act(std::string call) {
        actions->record(std::move(call));
        if (!actions->failure.empty()) throw std::runtime_error(actions->failure);
        std::lock_guard lock(script->mutex);
        script->kr3 = actions->after;
        return actions->result;
    }

    std::shared_ptr<ActivationTest::ReceiverScript> script;
    std::shared_ptr<ActionScript> actions;
};

using AppTest::RecordingConnection;

// Runs a real manager on the acting receiver. Tests fill the scripts first, call startRunning(),
// send frames and compare what the client and the driver recorded.
class OperatorActionsTest : public testing::Test {
protected:
    void SetUp() override {
        script->information = ActivationTest::kr3Information();
        // Differs from the settings the script starts with, so that a section read after an action
        // can be told from one read before it.
        actions->after.gnss.elevationMask = 0.25;
        // The factory is global to the process and holds its own references to both scripts;
        // TearDown() replaces it with an empty one so that the next test doesn't get this test's
        // driver.
        Trelmar::Configuration::setReceiverFactory(
            [script = script, actions = actions](
                Trelmar::Output::OutputManager&, std::string_view address,
                Trelmar::Configuration::ReceiverType) -> std::unique_ptr<BaseReceiver> {
                return std::make_unique<ActingReceiver>(script, actions, std::string(address));
            });
        Halvorn::Events::EventLogger::getInstance().open(runtime.path("Events.db"), 0, 0, 0);
        // "Alpha" is the name startRunning() asks for.
        runtime.writeFile("Configurations/0.kjc",
                          R"({"Configuration":{"Pelidor":{"Name":"Alpha","IP":"127.0.0.42","Receiver":"KR3"}}})");
    }
    void TearDown() override {
        // The client goes first because it was built on a reference to the manager. The event log
        // is shut down last, when no manager can use it any more.
        client.reset();
        manager.reset();
        Trelmar::Configuration::setReceiverFactory({});
        Halvorn::Events::EventLogger::getInstance().shutdown();
    }

    // A manager running "Alpha", with client connected and its start-up messages taken.
    void startRunning() {
        // The manager takes the settings here, so a test that changes them, such as the replay
        // path, must do it before this call.
        manager = std::make_unique<ConfigurationManager>(runtime.settings);
        client = AppTest::startAndConnect(*manager, "Alpha");
        // A fatal assertion needs a function without a return value, and it leaves only this
        // helper, not the calling test.
        ASSERT_NE(manager->getActiveConfiguration(), nullptr);
    }
    void send(std::string_view frame) { manager->onClientReceived(frame, *client); }
    // Takes the calls out, so each check sees only those made since the one before.
    std::vector<std::string> actionCalls() {
        std::lock_guard lock(actions->mutex);
        return std::exchange(actions->calls, {});
    }
    // The manager's own view of the settings, to set against the section a reply carries.
    std::string configurationSection() {
        return manager->getActiveConfiguration()->getJSON().at("Configuration").toString();
    }
    // Counts the trace of a malformed command. The log grows over a test, so callers compare
    // counts from before and after a frame. Both the log's name and the text must be spelt as the
    // engine writes them, or the count stays 0.
    std::size_t malformedTraces() {
        const std::string log = runtime.traceLog("onClientRecieved");
        std::size_t count = 0;
        for (std::size_t at = log.find("JSONExecption Thrown"); at != std::string::npos;
             at = log.find("JSONExecption Thrown", at + 1)) {
            ++count;
        }
        return count;
    }

    RuntimeDirectory runtime;
    std::shared_ptr<ActivationTest::ReceiverScript> script = std::make_shared<ActivationTest::ReceiverScript>();
    std::shared_ptr<ActionScript> actions = std::make_shared<ActionScript>();
    std::unique_ptr<ConfigurationManager> manager;
    std::unique_ptr<RecordingConnection> client;
};

// One refused frame and what should follow it. With both texts empty, the client must hear
// nothing.
struct RefusedRow {
    const char* name;
    const char* frame;
    // The one reply: its "Errors" text, or the exact text when it is no Errors message; empty: none.
    const char* errors;
    const char* exact;
    // Whether the frame adds one trace of malformed JSON. Silence alone doesn't tell: a missing
    // card and a missing calibration mode both get no reply, but only the latter is traced.
    bool malformed;
};

TEST_F(OperatorActionsTest, CommandsThatReachNoDriver) {
    const RefusedRow rows[] = {
        {"empty", R"({"Action":[]})", "Empty Action command received", "", false},
        {"unknown", R"({"Action":["Nope"]})", "Unknown Action: Nope", "", false},
        {"name in another case", R"({"Action":["receiverreboot"]})", "Unknown Action: receiverreboot", "", false},
        {"name not a string", R"({"Action":[5]})", "", "", true},
        {"not an array", R"({"Action":"ReceiverReboot"})", "", "", true},
        {"card missing", R"({"Action":["CardReboot"]})", "", "", false},
        {"card not a string", R"({"Action":["CardReboot",2]})", "", "", false},
        {"file not a string", R"({"Action":["ReceiverRemoteUpgrade",["a.bin",5]]})", "",
         R"({"ReceiverRemoteUpgrade":false,"Error":"File name provided is not a string"})", false},
        {"upgrade without files", R"({"Action":["ReceiverRemoteUpgrade"]})", "", "", true},
        {"upgrade files a string", R"({"Action":["ReceiverRemoteUpgrade","a.bin"]})", "", "", true},
        {"calibration without mode", R"({"Action":["AutomaticLeverArmsCalibration"]})", "", "", true},
        {"calibration mode a number", R"({"Action":["AutomaticLeverArmsCalibration",1]})", "", "", true},
    };
    // One manager and one client serve all rows, so a frame that broke the connection or stopped
    // the configuration would also show in the rows after it.
    startRunning();
    for (const RefusedRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t tracesBefore = malformedTraces();
        send(row.frame);
        const std::vector<std::string> replies = client->take();
        if (*row.errors != '\0') {
            ASSERT_EQ(replies.size(), 1U);
            // The whole array is compared, so a second error text beside the expected one would
            // fail.
            EXPECT_EQ(JSON::parse(replies[0]).at("Errors").toString(),
                      JSON(std::vector<std::string>{row.errors}).toString());
            EXPECT_EQ(JSON::parse(replies[0]).at("Mode").get<std::string>(), "Tessaryn");
        } else if (*row.exact != '\0') {
            EXPECT_THAT(replies, ElementsAre(row.exact));
        } else {
            EXPECT_THAT(replies, IsEmpty());
        }
        // For a malformed row the count rises by exactly one, for the others it stays the same.
        EXPECT_EQ(malformedTraces(), tracesBefore + (row.malformed ? 1 : 0));
        // The heart of the test: whatever the reply, the driver was never asked.
        EXPECT_THAT(actionCalls(), IsEmpty());
        EXPECT_FALSE(client->closed);
    }
}

// One action, the call the driver should see and the reply's shape. Lever arm calibration is the
// case to watch: the section is sent only for "ApplyResult" with a true result, while "Start" or a
// false result gives the result alone.
struct ActionRow {
    const char* name;
    const char* frame;
    const char* call;
    // Serves twice: as the driver's answer and as the value expected in the reply's first member.
    bool result;
    // The reply's members in order, "Configuration" standing for the section read back after the action.
    std::vector<std::string> members;
};

TEST_F(OperatorActionsTest, ActionsAnswerWithTheirResultAndTheSettingsReadAfterThem) {
    const ActionRow rows[] = {
        {"reboot", R"({"Action":["ReceiverReboot"]})", "restart", true, {"ReceiverReboot", "Configuration"}},
        {"reboot refused", R"({"Action":["ReceiverReboot"]})", "restart", false, {"ReceiverReboot", "Configuration"}},
        {"card reboot",
         R"({"Action":["CardReboot","GNSS2"]})",
         "restartCard GNSS2",
         false,
         {"CardReboot", "Configuration"}},
        {"factory reset",
         R"({"Action":["ReceiverFactoryReset"]})",
         "factoryReset",
         true,
         {"ReceiverFactoryReset", "Configuration"}},
        {"lever arms applied",
         R"({"Action":["AutomaticLeverArmsCalibration","ApplyResult"]})",
         "calibrateLeverArms ApplyResult",
         true,
         {"LeverArmCalibrated", "Configuration"}},
        {"lever arms not applied",
         R"({"Action":["AutomaticLeverArmsCalibration","ApplyResult"]})",
         "calibrateLeverArms ApplyResult",
         false,
         {"LeverArmCalibrated"}},
        {"lever arms started",
         R"({"Action":["AutomaticLeverArmsCalibration","Start"]})",
         "calibrateLeverArms Start",
         true,
         {"LeverArmCalibrated"}},
    };
    for (const ActionRow& row : rows) {
        SCOPED_TRACE(row.name);
        actions->result = row.result;
        // The previous row's action left the new settings in the script. Without this reset the
        // section would look the same before and after, and the comparison below would fail from
        // the second such row on.
        script->kr3 = {};
        startRunning();
        // Read before the action, as the configuration may take over new settings while it runs.
        const std::string before = configurationSection();
        send(row.frame);
        EXPECT_THAT(actionCalls(), ElementsAre(row.call));
        const std::vector<std::string> replies = client->take();
        ASSERT_EQ(replies.size(), 1U);
        const JSON reply = JSON::parse(replies[0]);
        std::vector<std::string> members;
        // Collected in the reply's own order, so members in the wrong order fail as well as
        // missing ones.
        for (const auto& [key, value] : reply.asObject()) members.push_back(key);
        EXPECT_EQ(members, row.members);
        EXPECT_EQ(reply.at(row.members[0]).toString(), row.result ? "true" : "false");
        // Two members mean that the section was read back.
        if (row.members.size() == 2) {
            // The settings the driver reports after the action, not those of before.
            EXPECT_EQ(reply.at("Configuration").toString(), configurationSection());
            EXPECT_NE(reply.at("Configuration").toString(), before);
        } else {
            // The driver already reports new settings here, as act() has set them; the
            // configuration keeps its old ones because this action doesn't read them back.
            EXPECT_EQ(configurationSection(), before);
        }
        // Compact, in the order written.
        EXPECT_EQ(replies[0], reply.toString());
        // Each row starts a manager of its own, and the client must be gone before the manager it
        // refers to.
        client.reset();
        manager.reset();
    }
}

TEST_F(OperatorActionsTest, SpoofingCalibrationSendsTheSectionThenTheStateMessage) {
    startRunning();
    const std::string before = configurationSection();
    send(R"({"Action":["SpoofingCalibrate"]})");
    EXPECT_THAT(actionCalls(), ElementsAre("calibrateSpoofing"));
    const std::vector<std::string> replies = client->take();
    ASSERT_EQ(replies.size(), 2U);
    // Compared as text: the section is the only member and there is no result beside it.
    EXPECT_EQ(replies[0], R"({"Configuration":)" + configurationSection() + "}");
    // Shows that the settings were read back after the calibration, not merely sent again.
    EXPECT_NE(configurationSection(), before);
    const JSON state = JSON::parse(replies[1]);
    EXPECT_EQ(state.at("Mode").get<std::string>(), "Tessaryn");
    EXPECT_TRUE(state.contains("State", JSON::Type::Object));
    EXPECT_FALSE(state.contains("Errors"));
}

TEST_F(OperatorActionsTest, UpgradeSendsItsProgressTextsInOrder) {
    actions->progressTexts = {R"({"FWUpdate":true,"FWProgress":"InProgress"})",
                              R"({"FWUpdate":true,"FWProgress":"Complete"})", R"({"KR3Updated":true})"};
    startRunning();
    send(R"({"Action":["ReceiverRemoteUpgrade",["a.shex","b.lua"]]})");
    EXPECT_THAT(actionCalls(), ElementsAre("upgradeFirmware a.shex b.lua"));
    // Equality covers order and number: the manager adds no reply of its own after the last text.
    EXPECT_EQ(client->take(), actions->progressTexts);

    // A Boolean, whatever its value, means no files.
    send(R"({"Action":["ReceiverRemoteUpgrade",false]})");
    // The bare name, with nothing after it, shows that the list of files was empty.
    EXPECT_THAT(actionCalls(), ElementsAre("upgradeFirmware"));
    EXPECT_EQ(client->take(), actions->progressTexts);
}

// Every kind of action is tried on one connection, with a driver that throws each time.
TEST_F(OperatorActionsTest, DriverFailureGivesAnErrorsMessageAndTheConnectionServesOn) {
    const char* frames[] = {
        R"({"Action":["ReceiverReboot"]})",       R"({"Action":["CardReboot","GNSS2"]})",
        R"({"Action":["ReceiverFactoryReset"]})", R"({"Action":["ReceiverRemoteUpgrade",true]})",
        R"({"Action":["SpoofingCalibrate"]})",    R"({"Action":["AutomaticLeverArmsCalibration","ApplyResult"]})",
    };
    actions->failure = "Link to the receiver lost";
    startRunning();
    for (const char* frame : frames) {
        SCOPED_TRACE(frame);
        send(frame);
        // The action was attempted once and not repeated after the failure.
        EXPECT_EQ(actionCalls().size(), 1U);
        const std::vector<std::string> replies = client->take();
        // One reply only: the error takes the place of the usual result and section, and the
        // failing upgrade sends no progress.
        ASSERT_EQ(replies.size(), 1U);
        EXPECT_EQ(JSON::parse(replies[0]).at("Errors").toString(), R"(["Link to the receiver lost"])");
        EXPECT_EQ(JSON::parse(replies[0]).at("Mode").get<std::string>(), "Tessaryn");
        EXPECT_FALSE(client->closed);
    }
    EXPECT_THAT(runtime.traceLog("Configuration"),
                HasSubstr("Action ReceiverReboot failed: Link to the receiver lost"));
    // A harmless command with a known answer shows that the client is still served after six
    // failures.
    send(R"({"ValidatePIN":"1234"})");
    EXPECT_THAT(client->take(), ElementsAre(R"({"ValidatePIN":false})"));
}

TEST_F(OperatorActionsTest, ProgressAfterTheClientLeftOrTheConfigurationStoppedIsDropped) {
    actions->progressTexts = {"first"};
    startRunning();

    // The client leaves and its connection is gone; the driver reports later on its own thread.
    send(R"({"Action":["ReceiverRemoteUpgrade",true]})");
    EXPECT_THAT(client->take(), ElementsAre("first"));
    client->close();
    client.reset();
    // The new client connects while the old upgrade's callback is still held by the script; its
    // greeting is taken off so that only a stray text could be left.
    auto next = std::make_unique<RecordingConnection>(*manager);
    manager->onClientConnect(*next);
    next->take();
    // The callback is copied into a thread of its own, and the join makes sure that the call has
    // finished before the check.
    std::thread late([progress = actions->progress] { progress("late"); });
    late.join();
    // The callback belongs to the client that asked, so its text must not reach whoever is
    // connected now.
    EXPECT_THAT(next->take(), IsEmpty());

    // The configuration stops while an upgrade of the same client still reports.
    client = std::move(next);
    // This upgrade replaces the stored callback with one made for the present client, so the
    // second half tests the stop and not the client's leaving.
    send(R"({"Action":["ReceiverRemoteUpgrade",true]})");
    EXPECT_THAT(client->take(), ElementsAre("first"));
    send(R"({"Stop":true})");
    EXPECT_EQ(JSON::parse(client->take().at(0)).at("Mode").get<std::string>(), "Configuration");
    // No driver is left, yet its callback can still be called, because the script and not the
    // driver holds it.
    EXPECT_EQ(script->alive.load(), 0);
    actions->progress("after the stop");
    EXPECT_THAT(client->take(), IsEmpty());
}

TEST_F(OperatorActionsTest, ConnectionThatBreaksDuringAnUpgradeIsNotSentTo) {
    actions->progressTexts = {"one", "two", "three"};
    startRunning();
    // One send succeeds and the next breaks the connection: "one" arrives, "two" fails, and
    // "three" is reported when the connection is already closed.
    client->failAfter = 1;
    send(R"({"Action":["ReceiverRemoteUpgrade",true]})");
    EXPECT_THAT(client->take(), ElementsAre("one"));
    EXPECT_TRUE(client->closed);
    // The driver goes on reporting, so it is the manager's side that must stop sending.
    EXPECT_EQ(client->sendsAfterClose, 0);

    // The engine serves the next client.
    auto next = std::make_unique<RecordingConnection>(*manager);
    manager->onClientConnect(*next);
    EXPECT_EQ(JSON::parse(next->take().at(0)).at("Mode").get<std::string>(), "Tessaryn");
    // Handed to the fixture so that TearDown() destroys it before the manager.
    client = std::move(next);
}

TEST_F(OperatorActionsTest, ReplayIgnoresActions) {
    // The replay of an empty recording ends at once, and its end asks the process to terminate.
    struct IgnoredTermination {
        // Keeps the former handler so that the destructor can put it back; the signal's setting is
        // process-wide and would otherwise stay changed for later tests.
        IgnoredTermination() { previous = std::signal(SIGTERM, SIG_IGN); }
        ~IgnoredTermination() { std::signal(SIGTERM, previous); }
        void (*previous)(int);
    } ignored;
    runtime.writeFile("x.alf", "");
    // Must come before startRunning(), where the manager is built from these settings.
    runtime.settings.replayPath = runtime.path("x.alf");
    startRunning();
    // Outside a replay these frames would give a reboot, an error reply, a malformed trace and an
    // upgrade; here all four must pass without effect.
    for (const char* frame : {R"({"Action":["ReceiverReboot"]})", R"({"Action":[]})", R"({"Action":[5]})",
                              R"({"Action":["ReceiverRemoteUpgrade",true]})"}) {
        SCOPED_TRACE(frame);
        send(frame);
        EXPECT_THAT(client->take(), IsEmpty());
    }
    EXPECT_THAT(actionCalls(), IsEmpty());
    // Even the frame with a number for a name leaves no trace, so actions are ignored before their
    // content is examined.
    EXPECT_EQ(malformedTraces(), 0U);
    // Done here and not left to TearDown(), which runs after the local guard is destroyed: the
    // manager must be gone while the termination signal is still ignored, or the replay's end
    // could kill the test process.
    client.reset();
    manager.reset();
}

}  // namespace

}  // namespace OperatorActionsTestFile
