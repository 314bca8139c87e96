// Operator actions end to end: the real engine runs a KR3 configuration against the fake KR3 of this process
// (127.0.0.138, and 127.0.0.139 for a receiver that refuses to reboot), and the configuration client asks it to
// reboot the receiver and its card, calibrate spoofing and upgrade the firmware.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/EngineProcess.h"
#include "core/JSON.h"
#include "fake-kr3/FakeKR3.h"
#include "input/KR3NovAtelConfiguration.h"

namespace OperatorActionsEndToEndTestFile {

namespace {

using namespace std::chrono_literals;
using Halvorn::String::JSON;
using Halvorn::TestPeers::CommandRule;
using Halvorn::TestPeers::FakeKR3;
using Halvorn::TestPeers::KR3Scenario;
using testing::ElementsAre;

// Makes the configuration that KR3Session saves. Its name, "Bridge", is the one the session then
// asks to start, so the two must stay the same. The address must be the one the fake receiver was
// built with, which the session ensures by using one argument for both.
std::string document(std::string_view address) {
    return R"({"Configuration":{"Pelidor":{"Name":"Bridge","IP":")" + std::string(address) + R"(","Receiver":"KR3"}}})";
}

// One running engine with its fake receiver and one client. The constructor returns only when the
// configuration runs, so a test can begin with its first action. It reports failure by throwing,
// since gtest's fatal assertions can't be used in a constructor.
class KR3Session {
public:
    explicit KR3Session(std::string_view address, KR3Scenario scenario) : receiver(std::string(address), scenario) {
        engine.start();
        if (!engine.waitForPort()) throw std::runtime_error("engine did not open its port: " + engine.output());
        // The connection is made only now, as there is no port to connect to before the engine has
        // opened it; hence the optional.
        client.emplace();
        if (!EngineTest::greet(engine, *client)) throw std::runtime_error("no greeting: " + engine.output());
        client->sendText(R"({"Save":)" + document(address) + R"(,"Start":["Bridge",""]})");
        // Save and Start are answered separately. This drops the answer to Save; the next message
        // is the answer to Start, and leaving it unread would shift every later reply by one.
        receive();
        const std::optional<JSON> started = receive();
        if (!started || started->at("Mode").get<std::string>() != "Tessaryn") {
            throw std::runtime_error("configuration did not start: " + engine.output());
        }
    }

    // Gives nothing when no message comes within the limit, so callers check the result before
    // they use it. The limit holds for one message, not for a whole exchange.
    std::optional<JSON> receive(std::chrono::milliseconds limit = 60s) {
        const std::optional<std::string> text = receiveText(limit);
        if (!text) return std::nullopt;
        return JSON::parse(*text);
    }
    // The unparsed text, for tests that compare a reply character by character.
    std::optional<std::string> receiveText(std::chrono::milliseconds limit = 60s) { return client->receiveText(limit); }
    // The command lines the fake logged after the first skipped ones.
    std::vector<std::string> linesAfter(std::size_t skipped) const {
        std::vector<std::string> lines;
        // Works on a copy of the log, so the loop's bounds hold. If nothing was logged after the
        // skipped lines, the result is empty, which is why callers check that before calling
        // front().
        const auto log = receiver.commandLog();
        for (std::size_t at = skipped; at < log.size(); ++at) lines.push_back(log[at].line);
        return lines;
    }

    // The declaration order matters: the receiver exists before the engine that connects to it,
    // and destruction runs backwards, client first, then engine, then receiver.
    FakeKR3 receiver;
    EngineTest::EngineProcess engine;
    std::optional<EngineTest::ClientConnection> client;
};

TEST(OperatorActionsEndToEnd, KR3RebootCardRebootSpoofingCalibrationAndUpgrade) {
    KR3Scenario scenario;
    scenario.initialCommands = {"SKDETECTCONFIG ENABLE"};
    // The same three names are upgraded at the end of this test: one .shex file and two .lua
    // files.
    scenario.files = {"a.shex", "b.lua", "c.lua"};
    KR3Session session("127.0.0.138", scenario);
    FakeKR3& receiver = session.receiver;

    // Reboot: the reset, then the requests of the rebooted receiver's settings, and the section read back.
    std::size_t seen = receiver.commandLog().size();
    session.client->sendText(R"({"Action":["ReceiverReboot"]})");
    std::optional<JSON> reply = session.receive();
    ASSERT_TRUE(reply);
    // Exactly two members, the result first and then the settings; the order is checked as well as
    // the content.
    ASSERT_EQ(reply->asObject().size(), 2U) << reply->toString();
    EXPECT_EQ(reply->asObject()[0].first, "ReceiverReboot");
    EXPECT_EQ(reply->at("ReceiverReboot").toString(), "true");
    EXPECT_TRUE(reply->at("Configuration").contains("Pelidor", JSON::Type::Object));
    EXPECT_TRUE(reply->at("Configuration").contains("Receiver", JSON::Type::Object));
    // The rebooted receiver's settings are asked for once it is back; the reply comes with its start-up report.
    const std::size_t rebootRequests = 1 + Trelmar::Input::KR3NovAtelConfiguration::restartLogRequests.size();
    // The count is of the whole log, so it starts from what was there before: with 20 lines seen
    // and 5 requests it waits for 26, the reset being the extra one. Reading the lines without
    // this wait could miss the last requests.
    EXPECT_TRUE(receiver.waitForCommands(seen + rebootRequests, 10s));
    const std::vector<std::string> rebootLines = session.linesAfter(seen);
    ASSERT_FALSE(rebootLines.empty());
    EXPECT_EQ(rebootLines.front(), "FRESET COLDSTART");
    for (const char* request : Trelmar::Input::KR3NovAtelConfiguration::restartLogRequests) {
        // The search starts after the reset, so a request sent before it would not count. The
        // order of the requests among themselves is left open, as are other lines between them.
        EXPECT_NE(std::find(rebootLines.begin() + 1, rebootLines.end(), request), rebootLines.end()) << request;
    }

    // The KR3 has no card to restart on its own.
    session.client->sendText(R"({"Action":["CardReboot","GNSS2"]})");
    reply = session.receive();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at("CardReboot").toString(), "false");
    EXPECT_TRUE(reply->contains("Configuration", JSON::Type::Object));

    // Spoofing calibration: the section, then the state message.
    seen = receiver.commandLog().size();
    session.client->sendText(R"({"Action":["SpoofingCalibrate"]})");
    reply = session.receive();
    ASSERT_TRUE(reply);
    // A single member: unlike the reboot, calibration gives no result of its own beside the
    // section.
    ASSERT_EQ(reply->asObject().size(), 1U) << reply->toString();
    EXPECT_TRUE(reply->at("Configuration").contains("Receiver", JSON::Type::Object));
    const std::optional<JSON> state = session.receive();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->at("Mode").get<std::string>(), "Tessaryn");
    EXPECT_TRUE(state->contains("Parameters", JSON::Type::Object));
    const std::vector<std::string> calibrationLines = session.linesAfter(seen);
    ASSERT_FALSE(calibrationLines.empty());
    EXPECT_EQ(calibrationLines.front(), "SKCALIBRATE START ALL");

    // A three-file upgrade: every status text, in order, ending with the outcome; the channel is held meanwhile.
    seen = receiver.commandLog().size();
    const auto upgradeStarted = std::chrono::steady_clock::now();
    session.client->sendText(R"({"Action":["ReceiverRemoteUpgrade",["a.shex","b.lua","c.lua"]]})");
    std::vector<std::string> progress;
    // Ends only at the closing text, so its place as the last message is part of the check. The
    // empty() test comes first because back() needs an element, and a silence of 60 s fails the
    // test instead of hanging it.
    while (progress.empty() || progress.back() != R"({"KR3Updated":true})") {
        const std::optional<std::string> text = session.receiveText();
        ASSERT_TRUE(text) << testing::PrintToString(progress);
        progress.push_back(*text);
    }
    // Printed for information; no limit is set on the time.
    std::cout << "3-file upgrade held the channel for "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       upgradeStarted)
                     .count()
              << " ms\n";
    std::vector<std::string> finals;
    for (const std::string& text : progress) {
        const JSON status = JSON::parse(text);
        // find gives a null pointer for a text without this member, so the pointer is tested
        // before the value is read. Texts of steps still in progress add nothing.
        if (const JSON* firmware = status.find("FWProgress"); firmware && firmware->get<std::string>() == "Complete") {
            finals.push_back("firmware");
        }
        if (const JSON* script = status.find("LuaProgress"); script && script->get<std::string>() == "Complete") {
            finals.push_back("script");
        }
    }
    // One entry for each file in the order requested: a.shex counts as firmware, b.lua and c.lua
    // as scripts.
    EXPECT_THAT(finals, ElementsAre("firmware", "script", "script"));
    const std::vector<std::string> upgradeLines = session.linesAfter(seen);
    std::vector<std::string> loads;
    for (const std::string& line : upgradeLines) {
        // Keeps only the lines that load, reset or delete; anything else the engine sent meanwhile
        // is left out, so the exact comparison below doesn't depend on it.
        if (line.starts_with("SOFTLOADFILE") || line.starts_with("FILEDELETE") || line == "FRESET COLDSTART") {
            loads.push_back(line);
        }
    }
    // All files are loaded before the one reset, and they are deleted only after it.
    EXPECT_THAT(loads, ElementsAre("SOFTLOADFILE INTERNAL_FLASH a.shex", "SOFTLOADFILE INTERNAL_FLASH b.lua",
                                   "SOFTLOADFILE INTERNAL_FLASH c.lua", "FRESET COLDSTART", "FILEDELETE a.shex",
                                   "FILEDELETE b.lua", "FILEDELETE c.lua"));

    // The channel serves on.
    session.client->sendText(R"({"ValidatePIN":"1"})");
    const std::optional<std::string> pin = session.receiveText();
    // Also shows that no upgrade text was left over, since that would be read here in place of the
    // PIN's answer.
    EXPECT_EQ(pin, std::optional<std::string>(R"({"ValidatePIN":false})"));
}

// The fake refuses the reset command itself, so the engine has nothing to wait for.
TEST(OperatorActionsEndToEnd, KR3RefusingTheResetGivesFalseAtOnce) {
    KR3Scenario scenario;
    scenario.rules = {CommandRule::refuse("FRESET COLDSTART", "Invalid Message. Field = 1")};
    KR3Session session("127.0.0.139", scenario);

    const std::size_t seen = session.receiver.commandLog().size();
    session.client->sendText(R"({"Action":["ReceiverReboot"]})");
    // Well before the 100 s a reboot is awaited.
    const std::optional<JSON> reply = session.receive(20s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at("ReceiverReboot").toString(), "false");
    EXPECT_TRUE(reply->contains("Configuration", JSON::Type::Object));
    // The reset is the only line: after a refusal the settings requests that follow a successful
    // reboot are not sent.
    EXPECT_THAT(session.linesAfter(seen), ElementsAre("FRESET COLDSTART"));
}

}  // namespace

}  // namespace OperatorActionsEndToEndTestFile
