// The KR3 unit interrogation against the fake KR3 on 127.0.0.38 (127.0.0.247 for logs it cannot decode), and
// against 127.0.0.39 where nothing listens.

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <future>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/TemporaryDirectory.h"
#include "core/TraceLogger.h"
#include "fake-kr3/FakeKR3.h"
#include "net/LoopbackSocket.h"
#include "receivers/KR3Interrogator.h"
#include "receivers/kr3/KR3UnitCheckTestSupport.h"

namespace KR3InterrogatorTestFile {

using namespace std::chrono_literals;
using Halvorn::TestPeers::CommandRule;
using Halvorn::TestPeers::FakeKR3;
using Halvorn::TestPeers::KR3Scenario;
using KR3UnitCheckTest::sendAfter;
using KR3UnitCheckTest::undecodable;
using Trelmar::Configuration::InterrogationResult;
using Trelmar::Configuration::Interrogator;

namespace {

const std::string address = "127.0.0.38";
const std::string silentAddress = "127.0.0.39";
// The receiver that sends logs the check cannot decode.
const std::string unreadableAddress = "127.0.0.247";
// An unanswered request costs 3 x 300 ms, so with the settle time a run without any reply takes
// about 1 s.
const Trelmar::Configuration::InterrogationTimings shortTimings{.settle = 100ms, .replyWait = 300ms, .attempts = 3};

InterrogationResult interrogate(const std::string& where = address) {
    return Interrogator(shortTimings).interrogate(where);
}

// Keeps only the text of each command, in order and with repeats, so a test can compare the whole
// conversation and see how often a request was made.
std::vector<std::string> commandLines(const FakeKR3& receiver) {
    std::vector<std::string> lines;
    for (const auto& command : receiver.commandLog()) lines.push_back(command.line);
    return lines;
}

// Component 1 carries the software version that the check judges; the rest of the scenario stays
// at its defaults.
KR3Scenario withSoftwareVersion(const std::string& version) {
    KR3Scenario scenario;
    scenario.version.components[1].softwareVersion = version;
    return scenario;
}

}  // namespace

TEST(KR3InterrogatorTest, AGoodUnitGivesItsCardVersionAndSerial) {
    // Values set by the test and expected back below: the serial number travels in the information
    // log and the software version in the version log, so both logs must have been read.
    KR3Scenario scenario;
    scenario.halvornInfo.serialNumber = 3000777;
    scenario.version.components[1].softwareVersion = "5.3.7";
    FakeKR3 receiver(address, scenario);

    const auto result = interrogate();

    // The order matters: the information log is asked for only after the version has been
    // accepted. One request each shows that nothing was repeated.
    EXPECT_EQ(commandLines(receiver), (std::vector<std::string>{"LOG VERSIONB ONCE", "LOG HALVORNINFOB ONCE"}));
    EXPECT_TRUE(result.connected);
    EXPECT_TRUE(result.linkKept);
    EXPECT_TRUE(result.replied);
    EXPECT_TRUE(result.versionReceived);
    EXPECT_TRUE(result.versionCompatible);
    EXPECT_TRUE(result.constellationsKnown);
    EXPECT_TRUE(result.cardDetailsReceived);
    const auto& information = result.information;
    EXPECT_EQ(information.constellations, (std::set<std::int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(information.signals,
              (std::map<std::int32_t, std::map<std::string, bool>>{{1, {{"L1", true}, {"L2", true}}},
                                                                   {2, {{"L1", true}, {"L2", true}}},
                                                                   {3, {{"B1", true}, {"B2B", true}}},
                                                                   {4, {{"E1", true}, {"E5B", true}}}}));
    EXPECT_EQ(information.gnssCard.name, "NovAtel OEM7720-1.01");
    EXPECT_EQ(information.gnssCard.model, "FFNRZNTBN");
    // The card has a serial number of its own, as text, apart from the unit's number in the next
    // line.
    EXPECT_EQ(information.gnssCard.serialNumber, "KRF3000001");
    EXPECT_EQ(information.serialNumber, 3000777U);
    // Guards the dereferences that follow, since the model is optional.
    ASSERT_TRUE(information.model);
    EXPECT_EQ(information.model->version, "5.3.7");
    // The default card's model letters give heading (fifth letter Z) and INS.
    EXPECT_TRUE(information.model->headingModel);
}

TEST(KR3InterrogatorTest, NothingListening) {
    const auto before = std::chrono::steady_clock::now();
    const auto result = interrogate(silentAddress);
    EXPECT_FALSE(result.connected);
    // True although there never was a link: the flag turns false only when an established link is
    // lost.
    EXPECT_TRUE(result.linkKept);
    EXPECT_FALSE(result.replied);
    // The attempts are made even without a connection: 100 ms to settle and three waits of 300 ms
    // give at least 1000 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - before, shortTimings.settle + 3 * shortTimings.replyWait);
}

TEST(KR3InterrogatorTest, APortHeldByAnotherClientLosesTheLink) {
    FakeKR3 receiver(address);
    // This client takes the port first. The loop after it waits until the receiver has registered
    // it; otherwise the interrogation could win the port and keep its link.
    const int other = TrelmarTools::connectTo(address, FakeKR3::commandPort);
    while (receiver.clientsServed("ICOM7") < 1) std::this_thread::sleep_for(2ms);

    // The client reports the loss after its reconnection pause (1 s), well within the receiver's own settle time.
    auto timings = shortTimings;
    // With the short timings the run lasts about 100 + 3 x 300 = 1000 ms, right at the moment the
    // loss is reported. Settling for 1500 ms puts the notice well inside the run.
    timings.settle = 1500ms;
    const auto result = Interrogator(timings).interrogate(address);
    ::close(other);

    EXPECT_TRUE(result.connected);
    EXPECT_FALSE(result.linkKept);
    EXPECT_FALSE(result.versionReceived);
}

TEST(KR3InterrogatorTest, AnsweredRequestsWithoutLogs) {
    KR3Scenario scenario;
    // The rule acknowledges the command but lets no log follow it.
    scenario.rules = {CommandRule::ok("LOG VERSIONB ONCE")};
    FakeKR3 receiver(address, scenario);

    const auto result = interrogate();

    EXPECT_EQ(commandLines(receiver), std::vector<std::string>(3, "LOG VERSIONB ONCE"));
    EXPECT_TRUE(result.connected);
    EXPECT_TRUE(result.linkKept);
    // An acknowledgement alone is not a reply: the flag needs a log to arrive.
    EXPECT_FALSE(result.replied);
    EXPECT_FALSE(result.versionReceived);
}

TEST(KR3InterrogatorTest, NoInformationLogAfterItsAttempts) {
    KR3Scenario scenario;
    scenario.rules = {CommandRule::ok("LOG HALVORNINFOB ONCE")};
    FakeKR3 receiver(address, scenario);

    const auto result = interrogate();

    // The attempts are counted for each request separately: one version request, answered at once,
    // then three for the information log.
    EXPECT_EQ(commandLines(receiver), (std::vector<std::string>{"LOG VERSIONB ONCE", "LOG HALVORNINFOB ONCE",
                                                                "LOG HALVORNINFOB ONCE", "LOG HALVORNINFOB ONCE"}));
    EXPECT_TRUE(result.versionCompatible);
    EXPECT_TRUE(result.constellationsKnown);
    EXPECT_FALSE(result.cardDetailsReceived);
}

// A cancelled activation must not wait for a receiver: a stop ends the interrogation at its next wait. With the
// receiver's own timings an unanswered request is asked three times, 3 s apart.
TEST(KR3InterrogatorTest, AStopEndsTheInterrogationAtItsNextWait) {
    struct Case {
        const char* name;
        bool stoppedBefore;  // otherwise the stop comes with the first request, which is not answered
        std::vector<std::string> asked;
    };
    // In the first case no command may reach the receiver at all; in the second the one request is
    // out before the stop, and no repeat may follow.
    for (const Case& c : {Case{"stopped before it began", true, {}},
                          Case{"stopped while it waits for a reply", false, {"LOG VERSIONB ONCE"}}}) {
        SCOPED_TRACE(c.name);
        KR3Scenario scenario;
        scenario.rules = {CommandRule::silent("LOG VERSIONB ONCE")};
        FakeKR3 receiver(address, scenario);
        std::stop_source stop;
        if (c.stoppedBefore) stop.request_stop();
        // Called when the receiver logs a command, which places the stop inside the wait for the
        // reply without any sleep in the test.
        receiver.setCommandListener([&stop](const Halvorn::TestPeers::LoggedCommand&) { stop.request_stop(); });

        // Empty braces select the default timings, so the short ones cannot hide a stop that is
        // ignored: the repeated requests would show in the command log.
        const auto result = Interrogator({}, stop.get_token()).interrogate(address);

        EXPECT_EQ(commandLines(receiver), c.asked);
        EXPECT_FALSE(result.versionReceived);
    }
}

struct VersionRow {
    // Becomes part of the test's name, for which GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    KR3Scenario scenario;
    bool compatible;
    // Empty when the unit is expected to name no software version, in which case the result has no
    // model either.
    std::optional<std::string> version;
};

class KR3InterrogatorVersionTest : public testing::TestWithParam<VersionRow> {};

// A refused version is still reported: 5.30.1 ends the check, but the model carries that text so
// the caller can show it. Everything after the version step must then be missing.
TEST_P(KR3InterrogatorVersionTest, OnlyAcceptedVersionsGoOn) {
    const auto& row = GetParam();
    FakeKR3 receiver(address, row.scenario);

    const auto result = interrogate();

    EXPECT_TRUE(result.versionReceived);
    EXPECT_EQ(result.versionCompatible, row.compatible);
    EXPECT_EQ(result.constellationsKnown, row.compatible);
    // Turns the optional model into an optional string, so a missing model and a wrong version are
    // both caught by one comparison.
    EXPECT_EQ(result.information.model ? std::optional(result.information.model->version) : std::nullopt, row.version);
    // The card and the information log are asked for only on an accepted version.
    EXPECT_EQ(result.cardDetailsReceived, row.compatible);
    EXPECT_EQ(result.information.gnssCard.model.empty(), !row.compatible);
}

INSTANTIATE_TEST_SUITE_P(Rows, KR3InterrogatorVersionTest,
                         testing::Values(VersionRow{"Other", withSoftwareVersion("5.30.1"), false, "5.30.1"},
                                         VersionRow{"NotAPrefix", withSoftwareVersion("0.1.6"), false, "0.1.6"},
                                         VersionRow{"Test", withSoftwareVersion("0.16.2"), true, "0.16.2"},
                                         VersionRow{"NoSoftwareComponent",
                                                    [] {
                                                        KR3Scenario scenario;
                                                        // The software component is the last one, so this
                                                        // leaves a version log that arrives and decodes but
                                                        // names no software version.
                                                        scenario.version.components.pop_back();
                                                        return scenario;
                                                    }(),
                                                    false, std::nullopt}),
                         [](const testing::TestParamInfo<VersionRow>& info) { return info.param.name; });

namespace {

// Longer waits than shortTimings, because the undecodable log is sent from outside the receiver's
// own replies and must arrive while the request is still being waited for.
const Trelmar::Configuration::InterrogationTimings patientTimings{.settle = 300ms, .replyWait = 1s, .attempts = 3};

}  // namespace

// A log that cannot be decoded is no answer: it keeps the link (which it once broke, so that the check blamed
// another Pelidor instance), it is traced and counted, and the request is made again.
TEST(KR3InterrogatorTest, AnUndecodableLogIsCountedAsNoAnswer) {
    using Count = std::uint32_t InterrogationResult::*;
    struct Row {
        const char* request;
        std::uint16_t messageId;
        // It is 1 for the version log, sent after the first request, and 2 for the information
        // log, whose request comes after the version request.
        std::size_t linesBefore;  // command lines the unit has read when the log goes out
        std::vector<std::string> lines;
        bool versionCompatible;
        // Pointers to members let one loop body check both counters: the one that must rise and
        // the one that must stay at zero.
        Count counted;
        Count notCounted;
    };
    const Row rows[] = {
        {"LOG VERSIONB ONCE", 37, 1, std::vector<std::string>(3, "LOG VERSIONB ONCE"), false,
         &InterrogationResult::unreadableVersionLogs, &InterrogationResult::unreadableInformationLogs},
        {"LOG HALVORNINFOB ONCE",
         1728,
         2,
         {"LOG VERSIONB ONCE", "LOG HALVORNINFOB ONCE", "LOG HALVORNINFOB ONCE", "LOG HALVORNINFOB ONCE"},
         true,
         &InterrogationResult::unreadableInformationLogs,
         &InterrogationResult::unreadableVersionLogs},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        // A new directory for each row, so the first line read from the trace below belongs to
        // this row and not to the one before.
        TemporaryDirectory traceDirectory;
        auto& trace = Halvorn::Logging::TraceLogger::instance();
        // Appending an empty path component leaves the path with a trailing separator.
        trace.setDirectories(traceDirectory.path() / "", traceDirectory.path() / "Archive" / "");
        KR3Scenario scenario;
        // The request is acknowledged without its log, which leaves the undecodable one as the
        // only log to arrive for it.
        scenario.rules = {CommandRule::ok(row.request)};
        FakeKR3 receiver(unreadableAddress, scenario);
        // Started before the interrogation, which blocks this thread until it ends. The result is
        // fetched afterwards and tells whether the log really went out.
        auto sent = sendAfter(receiver, row.linesBefore, undecodable(row.messageId, 2));

        const auto result = Interrogator(patientTimings).interrogate(unreadableAddress);

        EXPECT_TRUE(sent.get());
        EXPECT_EQ(commandLines(receiver), row.lines);
        EXPECT_TRUE(result.linkKept);
        // Unlike a bare acknowledgement, an unreadable log does count as a reply, although the
        // step it belongs to still fails.
        EXPECT_TRUE(result.replied);
        EXPECT_EQ(result.versionCompatible, row.versionCompatible);
        EXPECT_FALSE(result.cardDetailsReceived);
        // One, not three: the counter follows the logs that arrived and not the requests that were
        // repeated.
        EXPECT_EQ(result.*row.counted, 1U);
        EXPECT_EQ(result.*row.notCounted, 0U);
        std::ifstream traced(trace.logFilePath("ReceiverErrors"));
        std::string line;
        ASSERT_TRUE(std::getline(traced, line));
        const std::string named = "KR3 unit check: message " + std::to_string(row.messageId) + " could not be decoded";
        EXPECT_NE(line.find(named), std::string::npos) << line;
    }
}

TEST(KR3InterrogatorTest, AnUndecodableVersionLogBeforeAGoodOneIsOvercome) {
    FakeKR3 receiver(unreadableAddress);
    // Sent as soon as the link is taken on: during the settle time, before the first request.
    auto sent = sendAfter(receiver, 0, undecodable(37, 2));

    const auto result = Interrogator(patientTimings).interrogate(unreadableAddress);

    EXPECT_TRUE(sent.get());
    EXPECT_TRUE(result.linkKept);
    EXPECT_TRUE(result.versionCompatible);
    EXPECT_TRUE(result.cardDetailsReceived);
    // The count stays after the good log has been read, so a successful result can still show that
    // something unreadable came in.
    EXPECT_EQ(result.unreadableVersionLogs, 1U);
}

TEST(KR3CompatibleVersionTest, IsAnExactPrefix) {
    // These fit the prefixes "5.3." and "0.16.", with any text allowed after the final dot, so
    // 5.3.12 passes as well as 5.3.0.
    for (const char* version : {"5.3.0", "5.3.12", "0.16.3"})
        EXPECT_TRUE(Trelmar::Configuration::isCompatibleKR3Version(version)) << version;
    // The final dot is part of the prefix, which rules out both 5.30.1 and a bare 5.3. The match
    // starts at the first character, so v5.3.0 fails, and an empty version is refused.
    for (const char* version : {"5.30.1", "5.3", "0.1.6", "v5.3.0", ""})
        EXPECT_FALSE(Trelmar::Configuration::isCompatibleKR3Version(version)) << version;
}

}  // namespace KR3InterrogatorTestFile
