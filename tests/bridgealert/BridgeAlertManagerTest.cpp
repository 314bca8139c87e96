/*
 * Drives a BridgeAlertManager over a simulated serial bridge and compares three records of what
 * happened: the sentences the bridge accepted, the lines in the dated BAM log, and the trace
 * lines. ManagerBench sets up the surroundings and a manager, and waits for the first list so that
 * later sentences follow it in a known order. A table of scenarios raises and resolves events and
 * writes commands, waiting for each command to be logged before the next step. The separate tests
 * then cover the periodic list, the change of date, missing or unusable log directories,
 * disabling, a missing port and use from many threads.
 */
#include "bridgealert/BridgeAlertManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bridgealert/BridgeAlertTestSupport.h"

namespace BridgeAlertManagerTestFile {

using namespace BridgeAlertTest;
using namespace std::chrono_literals;
using Halvorn::TestPeers::FakeBridgeAlertSystem;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using Trelmar::BridgeAlert::BridgeAlertManager;

namespace {

// A period no test waits out: the only ALC is then the one sent at construction.
constexpr auto noPeriodicALC = 1h;
// Short enough for several periodic lists to arrive while a test runs.
constexpr auto shortALC = 20ms;
constexpr std::string_view connected = "Connection state changed for Serial:Connected";

// The result is written to the bridge as it is, whereas sentences built with checked() get their
// "\r\n" appended by the caller.
std::string acn(std::string_view identifier, char command) {
    return FakeBridgeAlertSystem::makeACN(identifier, command);
}

// A manager on the simulated bridge, made at 2024-06-15 10:30:15 with the log directory `<folder>/Log`.
class ManagerBench {
public:
    // With the default period the first list stays the only periodic one, so exact sequences can
    // be compared; pass shortALC to see it repeat. Without a log, waitForCommands() and
    // settledSentences() are of no use, because both count log lines.
    explicit ManagerBench(std::chrono::milliseconds alcPeriod = noPeriodicALC, bool withLog = true)
        : logDirectory(folder.path() / "Log"),
          manager(std::make_unique<BridgeAlertManager>(
              serialLine(), withLog ? std::optional(logDirectory) : std::nullopt, alcPeriod)) {
        // The timer sends the first list on its own thread: wait for it, so that it comes first.
        EXPECT_TRUE(line.bridge.waitForAccepted(1, patience));
    }

    // The day goes into the name unpadded, so 16 gives BAM_2024_06_16.txt.
    std::filesystem::path bamFile(int day = 15) const {
        return logDirectory / "Data" / ("BAM_2024_06_" + std::to_string(day) + ".txt");
    }
    std::vector<std::string> bam(int day = 15) const { return fileLines(bamFile(day)); }
    std::vector<std::string> traces() const { return trace.lines(traceChannel); }

    // Once the manager has logged `count` received commands: any call made after that waits until they are
    // handled, since handling holds the manager's lock.
    bool waitForCommands(std::size_t count) const {
        // The count is a running total over the file of the 15th, so a test that moves the date
        // must look at bam(16) itself, as the date test does.
        return eventually([&] { return linesWith(bam(), "[IN] ACN: ").size() >= count; });
    }

    // Everything the manager sent so far, once the bridge holds it: the log lists every sentence sent, and no
    // other sentence follows while the periodic ALC is off.
    std::vector<std::string> settledSentences() {
        // This also puts the manager back on the 15th, the day whose file is counted next.
        manager->setTime(testTime());  // waits for work in progress
        const std::size_t sent = linesWith(bam(), "[OUT] ").size();
        EXPECT_TRUE(line.bridge.waitForAccepted(sent, patience));
        return line.accepted();
    }

    // The member order matters. The manager is declared last, so it is built once the trace
    // folder, clock, line and log path exist, and it is destroyed first, while its threads may
    // still use them.
    TraceFolder trace;
    TestClock clock;
    TemporaryDirectory folder;
    BridgeLine line;
    std::filesystem::path logDirectory;
    std::unique_ptr<BridgeAlertManager> manager;
};

// ---------------------------------------------------------------------------------------------------------------
// Alert states and commands, as a table of scenarios

struct Step {
    // SplitCommand writes the same kind of bytes as Command, but in two halves with a pause
    // between them, so that the manager has to join the reads.
    enum class Kind { Raise, Resolve, Command, SplitCommand };
    Kind kind;
    // Read for Raise and Resolve only; the command steps leave it at 0.
    int event = 0;
    std::string bytes;  // commands as written by the bridge
};

Step raise(int event) { return {Step::Kind::Raise, event, {}}; }
Step resolve(int event) { return {Step::Kind::Resolve, event, {}}; }
Step command(std::string bytes) { return {Step::Kind::Command, 0, std::move(bytes)}; }
Step splitCommand(std::string bytes) { return {Step::Kind::SplitCommand, 0, std::move(bytes)}; }

// One scenario: the steps run in order on a fresh bench, then the sentences and traces must match
// exactly, with nothing extra.
struct ScenarioRow {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> sentences;  // what the bridge receives after the first ALC, in order
    std::vector<std::string> traces;     // trace lines after construction
};

class ManagerScenarioTest : public testing::TestWithParam<ScenarioRow> {};

// Runs the steps of one row, collecting the command lines the manager should keep, and then checks
// bridge, log and trace against the row. Comparing whole lists also proves the silent cases: a
// step that should send nothing fails the test if it adds a sentence.
TEST_P(ManagerScenarioTest, SendsAndTracesAsTheAlertsChange) {
    ManagerBench bench;
    bench.manager->setTime(testTime());
    // Opening the line leaves traces of its own; they are counted here and skipped in the
    // comparison at the end.
    const std::size_t constructionTraces = bench.traces().size();

    std::vector<std::string> commands;
    for (const Step& step : GetParam().steps) {
        switch (step.kind) {
            case Step::Kind::Raise:
            case Step::Kind::Resolve:
                bench.manager->setEventState(step.event, step.kind == Step::Kind::Raise);
                // Goes straight to the next step: events are not commands, so there is no received
                // line to wait for.
                continue;
            case Step::Kind::Command:
                bench.line.bridge.write(step.bytes);
                break;
            case Step::Kind::SplitCommand:
                // The 37 bytes of acknowledgeSpoofing are cut after 18, giving
                // "$GNACN,103015.25,Q" and, 200 ms later, the rest with the line end.
                bench.line.bridge.writeSplit(step.bytes, step.bytes.size() / 2, 200ms);
                break;
        }
        // Every line the manager keeps is logged as received; an over-long one is dropped.
        std::string_view rest = step.bytes;
        // `end` is the index of the '\n', so the line with its '\r' has `end` characters and its
        // text `end - 1`; commands must therefore end in "\r\n". In the over-long row the first
        // '\n' is at index 336 (300 '$' and 36 characters), so that line is skipped, and only the
        // second acknowledgement is expected in the log.
        for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
            if (end <= BridgeAlertManager::maxLineLength) commands.emplace_back(rest.substr(0, end - 1));
        }
        // Waiting here, with the total so far, makes the next step act on the state this command
        // left behind. Without it a resolve could overtake the acknowledgement before it.
        ASSERT_TRUE(bench.waitForCommands(commands.size())) << step.bytes;
    }

    // The list sent at construction comes before whatever the row expects.
    std::vector<std::string> expected{std::string(emptyALC)};
    expected.insert(expected.end(), GetParam().sentences.begin(), GetParam().sentences.end());
    EXPECT_THAT(bench.settledSentences(), ElementsAreArray(expected));
    EXPECT_THAT(bench.line.bridge.rejected(), IsEmpty());

    // The log holds every sentence sent and every command accepted, each without its line end.
    std::vector<std::string> sentOut, receivedIn;
    for (const auto& sentence : expected) {
        // Characters 3 to 5 name the sentence type in the log: "$GNALF,..." gives "ALF",
        // "$GNARC,..." gives "ARC".
        sentOut.push_back("20240615_10:30:15 [OUT] " + sentence.substr(3, 3) + ": " + sentence);
    }
    for (const auto& text : commands) receivedIn.push_back("20240615_10:30:15 [IN] ACN: " + text);
    // Sent and received lines are compared separately, so the order between the two directions is
    // not checked.
    EXPECT_THAT(linesWith(bench.bam(), "[OUT]"), ElementsAreArray(sentOut));
    EXPECT_THAT(linesWith(bench.bam(), "[IN]"), ElementsAreArray(receivedIn));

    const auto traces = bench.traces();
    EXPECT_THAT(std::vector(traces.begin() + std::ptrdiff_t(constructionTraces), traces.end()),
                ElementsAreArray(GetParam().traces));
}

// The number before ",0," counts the changes of an alert: 1 when raised, 2 when acknowledged, 3
// when cleared after that. Clearing an unacknowledged alert gives 2 instead, hence two cleared
// sentences with different checksums. Raising it again starts over at 1. The time 103015.25 is
// fixed by the test clock.
const std::string spoofingRaised = "$GNALF,1,1,,103015.25,B,W,V,QVT,100001,,1,0,SPOOFINGDETECT*52";
const std::string spoofingAcknowledged = "$GNALF,1,1,,103015.25,B,W,A,QVT,100001,,2,0,SPOOFINGDETECT*46";
const std::string spoofingClearedAfterAcknowledge = "$GNALF,1,1,,103015.25,B,W,N,QVT,100001,,3,0,SPOOFINGDETECT*48";
const std::string spoofingCleared = "$GNALF,1,1,,103015.25,B,W,N,QVT,100001,,2,0,SPOOFINGDETECT*49";
const std::string jammingRaised = "$GNALF,1,1,,103015.25,B,W,V,QVT,100002,,1,0,JAMMINGDETECT*1F";
const std::string jammingCleared = "$GNALF,1,1,,103015.25,B,W,N,QVT,100002,,2,0,JAMMINGDETECT*04";
const std::string acknowledgeSpoofing = "$GNACN,103015.25,QVT,100001,,A,C*3B\r\n";

std::string checked(std::string_view sentence) { return FakeBridgeAlertSystem::withChecksum(sentence); }

// Repeated raises, resolves and acknowledgements send nothing new. An acknowledgement is answered
// by the changed alert and then at once by a list. Events 2004 and 2005 share alert 100002 as a
// single state, not a count: raising the second sends nothing, and resolving it clears the alert
// although 2004 was not resolved. A resolve with no raise before it still sends a cleared
// sentence, with number 2. With two acknowledgements in one read, the first list still shows
// 100002 at 1 and the second shows it at 2.
INSTANTIATE_TEST_SUITE_P(
    Alerts, ManagerScenarioTest,
    testing::Values(
        ScenarioRow{"RaiseAcknowledgeResolveRaise",
                    {raise(206), raise(206), command(acknowledgeSpoofing), command(acknowledgeSpoofing), resolve(206),
                     resolve(206), raise(206)},
                    {spoofingRaised, spoofingAcknowledged, "$GNALC,01,01,,1,QVT,100001,,2*17",
                     spoofingClearedAfterAcknowledge, spoofingRaised},
                    {}},
        ScenarioRow{"ResolveUnacknowledged", {raise(206), resolve(206)}, {spoofingRaised, spoofingCleared}, {}},
        ScenarioRow{"ResolveNeverRaisedThenTwoJammingEvents",
                    {resolve(2004), resolve(2004), raise(2004), raise(2005), resolve(2005)},
                    {jammingCleared, jammingRaised, jammingCleared},
                    {}},
        ScenarioRow{"OtherEventsIgnored", {raise(205), resolve(292), raise(2003)}, {}, {}},
        ScenarioRow{"SilenceAll",
                    {raise(2004), raise(206), resolve(206), command("$GNACN,103015.25,,0,,S,C*4A\r\n")},
                    {jammingRaised, spoofingRaised, spoofingCleared, "$GNARC,103015.25,QVT,100002,,S*59"},
                    {}},
        ScenarioRow{"RepeatAll",
                    {raise(206), raise(2004), command(checked("$GNACN,103015.25,,0,,Q,C*") + "\r\n")},
                    {spoofingRaised, jammingRaised, spoofingRaised, jammingRaised},
                    {}},
        ScenarioRow{"RepeatAllWithNoneActive",
                    {resolve(2004), command("$GNACN,103015.25,,0,,Q,C*48\r\n")},
                    {jammingCleared},
                    {}},
        ScenarioRow{"RepeatOne", {raise(2004), command(acn("100002", 'Q'))}, {jammingRaised, jammingRaised}, {}},
        ScenarioRow{"SilenceOne",
                    {raise(2004), command("$GNACN,103015.25,QVT,100002,,S,C*2A\r\n")},
                    {jammingRaised},
                    {"Invalid command received in ACN message."}},
        ScenarioRow{"AcknowledgeAllFindsNoAlertZero",
                    {raise(2004), command(checked("$GNACN,103015.25,,0,,A,C*") + "\r\n")},
                    {jammingRaised},
                    {}},
        ScenarioRow{"UnknownIdentifier", {raise(2004), command(acn("100003", 'A'))}, {jammingRaised}, {}},
        ScenarioRow{"InactiveKnownAlert",
                    {resolve(2004), command(acn("100002", 'A'))},
                    {jammingCleared},
                    {"Alert state is not active for the given identifier."}},
        ScenarioRow{"BeforeAnyEvent",
                    {command(acknowledgeSpoofing)},
                    {},
                    {"No alert states available to process ACN message."}},
        ScenarioRow{"UnreadableIdentifier",
                    {raise(206), command("$GNACN,103015.25,QVT,x1,,A,C*72\r\n")},
                    {spoofingRaised},
                    {"Invalid ACN message received."}},
        ScenarioRow{"NotACommand",
                    {raise(206), command(FakeBridgeAlertSystem::makeACN("100001", 'A', "QVT", "R"))},
                    {spoofingRaised},
                    {"Invalid ACN message received."}},
        ScenarioRow{"AcknowledgementInTwoReads",
                    {raise(206), splitCommand(acknowledgeSpoofing)},
                    {spoofingRaised, spoofingAcknowledged, "$GNALC,01,01,,1,QVT,100001,,2*17"},
                    {}},
        ScenarioRow{"TwoAcknowledgementsInOneRead",
                    {raise(206), raise(2004), command(acknowledgeSpoofing + acn("100002", 'A'))},
                    {spoofingRaised, jammingRaised, spoofingAcknowledged,
                     checked("$GNALC,01,01,,2,QVT,100001,,2,QVT,100002,,1*"),
                     "$GNALF,1,1,,103015.25,B,W,A,QVT,100002,,2,0,JAMMINGDETECT*0B",
                     checked("$GNALC,01,01,,2,QVT,100001,,2,QVT,100002,,2*")},
                    {}},
        ScenarioRow{"OverlongLineDroppedUpToItsEnd",
                    {raise(206), command(std::string(300, '$') + acknowledgeSpoofing + acknowledgeSpoofing)},
                    {spoofingRaised, spoofingAcknowledged, "$GNALC,01,01,,1,QVT,100001,,2*17"},
                    {}}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------------------------------

TEST(BridgeAlertManagerTest, SendsTheFirstListAtOnceThenOncePerPeriod) {
    ManagerBench bench(shortALC);
    ASSERT_TRUE(bench.line.bridge.waitForAccepted(3, patience));
    const auto sent = bench.line.accepted();
    // More lists may have arrived by now, so only the first three are compared.
    EXPECT_THAT(std::vector(sent.begin(), sent.begin() + 3), ElementsAre(emptyALC, emptyALC, emptyALC));
    // Both the port and the transport report the opened line.
    const auto traces = bench.traces();
    EXPECT_THAT(std::vector(traces.begin(), traces.begin() + 2), ElementsAre(connected, connected));
    EXPECT_EQ(bench.bam().front(), "20240615_10:30:15 [OUT] ALC: $GNALC,01,01,,0*77");
}

TEST(BridgeAlertManagerTest, BeginsANewLogFileWithTheDate) {
    ManagerBench bench;
    bench.manager->setTime(testTime());
    bench.manager->setEventState(206, true);
    // Only the date moves on; the time of day stays, so the sentences keep 103015.25 while the
    // file name and the line prefix change to the 16th.
    bench.manager->setTime(testTime(16));
    bench.manager->setEventState(206, false);
    bench.line.bridge.write(acknowledgeSpoofing);
    // Two lines are expected: the cleared alert and the acknowledgement, which is logged although
    // the alert is no longer active and so brings no reply.
    ASSERT_TRUE(eventually([&] { return bench.bam(16).size() == 2; }));

    EXPECT_THAT(bench.bam(), ElementsAre("20240615_10:30:15 [OUT] ALC: $GNALC,01,01,,0*77",
                                         "20240615_10:30:15 [OUT] ALF: " + spoofingRaised));
    EXPECT_THAT(bench.bam(16), ElementsAre("20240616_10:30:15 [OUT] ALF: " + spoofingCleared,
                                           "20240616_10:30:15 [IN] ACN: $GNACN,103015.25,QVT,100001,,A,C*3B"));
}

TEST(BridgeAlertManagerTest, WithoutALogDirectoryWritesNoFile) {
    ManagerBench bench(noPeriodicALC, false);
    bench.manager->setTime(testTime());
    bench.manager->setEventState(206, true);
    // The first list and the raised alert make two. There is no log to count from here, so the
    // number is given directly.
    ASSERT_TRUE(bench.line.bridge.waitForAccepted(2, patience));
    EXPECT_EQ(bench.line.accepted().back(), spoofingRaised);
    EXPECT_FALSE(std::filesystem::exists(bench.logDirectory));
}

TEST(BridgeAlertManagerTest, ALogDirectoryThatCannotBeMadeNeverStopsTheAlerts) {
    TraceFolder trace;
    TestClock clock;
    TemporaryDirectory folder;
    BridgeLine line;
    const auto logDirectory = folder.path() / "Log";
    // A plain file at this path keeps the "Data" folder from being created beneath it. The
    // temporary stream is closed at the end of the statement, before the manager starts.
    std::ofstream(logDirectory) << "a file where the log directory should be";

    BridgeAlertManager manager(serialLine(), logDirectory, shortALC);
    manager.setTime(testTime());
    manager.setEventState(206, true);
    line.bridge.write(acknowledgeSpoofing);
    const std::string acknowledgedList = "$GNALC,01,01,,1,QVT,100001,,2*17";
    // The periodic list goes on and follows the acknowledged alert.
    ASSERT_TRUE(eventually([&] {
        const auto sent = line.accepted();
        // One such list answers the acknowledgement itself, so three prove that the periodic ones
        // go on as well.
        return std::count(sent.begin(), sent.end(), acknowledgedList) >= 3;
    }));
    const auto sent = line.accepted();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), spoofingRaised), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), spoofingAcknowledged), 1);

    const auto traces = trace.lines(traceChannel);
    const std::string failed =
        "Failed to open BAM log file: " + (logDirectory / "Data" / "BAM_2024_06_15.txt").string();
    // The failure to open is traced once for the date, not again for each message that could not
    // be logged.
    EXPECT_EQ(std::count(traces.begin(), traces.end(), failed), 1);
    // Three lists, two alert sentences and the received command already make six messages, so five
    // is a lower bound that does not depend on timing.
    EXPECT_GE(std::count(traces.begin(), traces.end(), "BAM log file is not open. Unable to log message."), 5);
}

TEST(BridgeAlertManagerTest, WhileDisabledNothingReachesTheBridge) {
    ManagerBench bench(shortALC);
    bench.manager->setTime(testTime());
    ASSERT_TRUE(bench.line.bridge.waitForAccepted(2, patience));

    bench.manager->setDisabled(true);
    // Taken after disabling, so lists sent up to then are included and the number must stay as it
    // is.
    const std::size_t before = bench.line.bridge.accepted().size();
    bench.manager->setEventState(206, true);
    // The periodic list goes on in the log only.
    ASSERT_TRUE(
        eventually([&] { return linesWith(bench.bam(), "[OUT] ALC: $GNALC,01,01,,1,QVT,100001,,1*14").size() >= 2; }));
    EXPECT_EQ(bench.line.bridge.accepted().size(), before);
    // The alert is logged as sent even though the bridge did not get it.
    EXPECT_THAT(linesWith(bench.bam(), "[OUT] ALF: "), ElementsAre("20240615_10:30:15 [OUT] ALF: " + spoofingRaised));
    EXPECT_TRUE(bench.trace.waitFor(traceChannel, "Connection state changed for Serial:Disconnected"));

    // Enabled again without a line: the list finds no port.
    bench.manager->setDisabled(false);
    // Enabling alone does not bring the line back; the next periodic list runs into the missing
    // port and leaves this trace. Setting the serial configuration below opens it again.
    EXPECT_TRUE(bench.trace.waitFor(traceChannel, "Transport error (Serial): Component not available"));

    bench.manager->setSerialConfiguration(serialLine());
    ASSERT_TRUE(eventually([&] {
        const auto sent = bench.line.accepted();
        return std::find(sent.begin(), sent.end(), "$GNALC,01,01,,1,QVT,100001,,1*14") != sent.end();
    }));
    const auto sent = bench.line.accepted();
    // An alert raised while disabled is not sent afterwards; the bridge learns of it from the
    // list, which carries 100001 with number 1.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), spoofingRaised), 0);
    EXPECT_THAT(bench.line.bridge.rejected(), IsEmpty());
}

TEST(BridgeAlertManagerTest, AMissingLineIsTracedAndTheManagerRunsOn) {
    TraceFolder trace;
    TestClock clock;
    BridgeLine line;
    // The simulated line does not provide COM9, so opening fails during construction and must show
    // up as a trace, not as an exception.
    BridgeAlertManager manager(serialLine("COM9"), std::nullopt, noPeriodicALC);
    const std::string missing = "Transport error (Serial): Failed to open port COM9: No such file or directory";
    EXPECT_TRUE(trace.waitFor(traceChannel, missing));
    EXPECT_EQ(trace.count(traceChannel, std::string(connected)), 0u);

    // A line set later is opened and used.
    manager.setSerialConfiguration(serialLine());
    manager.setTime(testTime());
    manager.setEventState(2004, true);
    EXPECT_TRUE(eventually([&] {
        const auto sent = line.accepted();
        return std::find(sent.begin(), sent.end(), jammingRaised) != sent.end();
    }));
}

// Runs events, date changes, commands, the 10 ms list and line changes against one manager at the
// same time. The sentences are not compared, since their order is open; the test passes if nothing
// crashes or hangs and the line still carries sentences afterwards.
TEST(BridgeAlertManagerTest, SurvivesEventsCommandsAndLineChangesFromManyThreads) {
    ManagerBench bench(10ms);
    std::atomic<bool> stop{false};
    auto events = [&](int first, int second) {
        for (int i = 0; !stop; ++i) {
            // Two out of three calls raise and the third resolves, while the parity of `i` picks
            // the event, so both events of the jamming thread get raised and resolved. The date
            // flips between the 15th and 16th on each pass, which makes the log change files while
            // other threads write to it.
            bench.manager->setEventState(i % 2 ? first : second, i % 3 != 0);
            bench.manager->setTime(testTime(15 + i % 2));
        }
    };
    std::jthread spoofing([&] { events(206, 206); });
    std::jthread jamming([&] { events(2004, 2005); });
    std::jthread commands([&] {
        while (!stop) {
            // Three commands in one write, so a single read may hold several lines or end inside
            // one.
            bench.line.bridge.write(acknowledgeSpoofing + acn("100002", 'A') + acn("0", 'Q'));
            std::this_thread::sleep_for(1ms);
        }
    });
    // Ends enabled, so that the bridge reads what the commands thread writes until it stops.
    for (int i = 0; i < 20; ++i) {
        // Even passes disable, odd ones enable and set the line again; the last pass, 19, is odd.
        bench.manager->setDisabled(i % 2 == 0);
        if (i % 2) bench.manager->setSerialConfiguration(serialLine());
    }
    // Must come before the joins, because the three loops end only on this flag.
    stop = true;
    spoofing.join();
    jamming.join();
    commands.join();

    // The line still works.
    const std::size_t before = bench.line.bridge.accepted().size();
    // The other threads have ended, so the periodic list is what keeps new sentences coming.
    EXPECT_TRUE(bench.line.bridge.waitForAccepted(before + 2, patience));
}

}  // namespace

}  // namespace BridgeAlertManagerTestFile
