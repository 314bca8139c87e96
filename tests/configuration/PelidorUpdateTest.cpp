// A running configuration's "Pelidor" section changed in place: a configuration started on the scripted receiver
// driver, its monitoring status written to a file output (where the feature notifications show), the process-wide
// event logger on a temporary Events.db, a test steady clock and the fake Moxa PC tool.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../../tools/fake-moxa/FakeMoxaTool.h"
#include "configuration/Configuration.h"
#include "configuration/FakeReceiver.h"
#include "configuration/RunningConfiguration.h"
#include "core/Clock.h"
#include "core/DateTime.h"
#include "core/TemporaryDirectory.h"
#include "core/TraceLogger.h"
#include "events/EventLogger.h"
#include "gnssdata/GNSSDataTestSupport.h"
#include "gnssdata/SatelliteList.h"
#include "gnssdata/ScintillationMonitor.h"
#include "input/MoxaFunctions.h"
#include "input/MoxaTool.h"
#include "output/OutputManager.h"
#include "output/OutputTestSupport.h"
#include "tides/TidesProcessorFixture.h"

namespace PelidorUpdateTestFile {

namespace {

namespace fs = std::filesystem;
using namespace ActivationTest;
using Halvorn::Core::Clock;
using Halvorn::Core::DateTime;
using Halvorn::Events::EventLogger;
using Halvorn::Logging::TraceLogger;
using Halvorn::String::JSON;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using Trelmar::StartupSettings;
using Trelmar::Configuration::Configuration;

// A file that cannot be opened gives no lines rather than an error, so callers may read files that
// are not there yet.
std::vector<std::string> lines(const fs::path& file) {
    std::vector<std::string> result;
    std::ifstream input(file);
    for (std::string line; std::getline(input, line);) result.push_back(line);
    return result;
}

// Searches the list that the process-wide logger returns; an id that is not in it, or an empty
// list, counts as not active.
bool isActive(std::int32_t id) {
    for (const Halvorn::Events::Event& event : EventLogger::getInstance().getEvents(0, true)) {
        if (event.getEventID() == id) return true;
    }
    return false;
}

// The interval text sits between two members and must bring its own trailing comma. It can be left
// out altogether and the section is still valid JSON, which gives the refused case without an
// averaging interval.
std::string tidesSection(const std::string& interval = R"("AveragingInterval":600,)") {
    return R"({"GeoidModel":"USER","ReferencePoint":"Antenna","ReferenceHeight":2.0,)" + interval +
           R"("GeoidSeperation":40.0})";
}

const std::string externalTcp = R"({"Source":"External","IP":"127.0.0.128","Port":5000})";
const std::string externalSerial =
    R"({"Source":"External","Port":"COM3","BaudRate":4800,"DataBits":8,"StopBits":1,"ParityBits":"None"})";

// Each test starts a configuration, sends it one or more sections through update, and then checks
// up to four things: the errors returned, the calls recorded by the scripted receiver, the section
// the document now holds, and the "updatePelidor" trace lines. Feature notifications are read back
// from the status file, which the output writes on its own time, so those checks poll.
class PelidorUpdate : public RunningConfiguration {
protected:
    void SetUp() override {
        RunningConfiguration::SetUp();
        // The source reads the member each time it is asked, so moving "now" forward in update
        // takes effect at once, without a real wait.
        Clock::setSteadySource([this] { return Clock::SteadyTime(now); });
    }
    // The clock source refers to this fixture, so it must be reset before the object goes; the
    // base part runs first, while the configuration can still ask for the time.
    void TearDown() override {
        RunningConfiguration::TearDown();
        Clock::reset();
    }

    // Starts a configuration whose "Pelidor" holds extra members besides the status file output.
    Configuration& start(const std::string& extra = "") {
        // JSON(...).toString() adds the quotes and escapes the path, so any file name gives valid
        // JSON. A non-empty extra gets its comma here and must not bring one.
        RunningConfiguration::start(R"("Outputs":[{"Type":"VMS","OutputMethod":"File","FileName":)" +
                                    JSON(statusFile.string()).toString() + "}]" + (extra.empty() ? "" : "," + extra));
        // Only a view of the configuration that the base class owns; a further start replaces it,
        // which the table tests do for each case.
        running = configuration.get();
        // Throws away the receiver calls and, below, the trace lines of the start, so that a test
        // sees just what its updates cause.
        script->takeCalls();
        fs::remove(TraceLogger::instance().logFilePath("updatePelidor"));
        return *running;
    }
    // An update of the sections the members name; its errors.
    std::vector<std::string> update(const std::string& members) {
        // Rate-limited notifications are told again once their interval has passed.
        now += std::chrono::seconds(5);
        return running->updatePelidor(JSON::parse(members), settings).errors;
    }
    // Tells a section that is absent ("missing") from one stored as null ("null"); several tests
    // depend on that difference.
    std::string section(std::string_view key) {
        const JSON* member = running->getJSON().at("Configuration").at("Pelidor").find(key);
        return member == nullptr ? "missing" : member->toString();
    }
    // Returns the lines written since the log file was last removed, so the lines of several
    // updates add up unless a test removes the file in between.
    std::vector<std::string> traceMessages() { return RunningConfiguration::traceMessages("updatePelidor"); }
    // Whether the monitoring status file tells the feature's state (the latest notification of that feature).
    bool tellsFeature(const std::string& name, bool enabled) {
        // The files are read afresh on every attempt, and a later matching line overrides an
        // earlier one, so a feature switched on and then off reads as off.
        return OutputTesting::eventually([&] {
            std::optional<bool> last;
            std::vector<std::string> written;
            // The output writes dated files beside the name it is given.
            for (const fs::directory_entry& entry : fs::directory_iterator(statusFile.parent_path())) {
                for (std::string& line : lines(entry.path())) written.push_back(std::move(line));
            }
            for (const std::string& line : written) {
                if (line.find(R"("FeatureName":")" + name + "\"") == std::string::npos) continue;
                last = line.find(R"("Enabled":true)") != std::string::npos;
            }
            // While no notification of the feature has been found, "last" is empty and equals
            // neither true nor false. Waiting for "disabled" therefore needs a real notification,
            // not just silence.
            return last == enabled;
        });
    }
    // Plays one epoch at the given time and returns the tide record the engine status then holds;
    // the result is empty when there is none.
    std::optional<Halvorn::Encoders::TideInformation> tidesEpoch(const DateTime& time) {
        using namespace Trelmar::Tides::Testing;
        Trelmar::Output::OutputManager& manager = *running->getOutputManager();
        // The manager gets the time first, so the solution that follows belongs to the current
        // moment.
        manager.updateTime(gpsTimeOf(time), leapSeconds, false);
        manager.processEpoch({solutionOf(time, {})}, 1, false, std::nullopt);
        // The lock covers the copy of the record: the return value is made before the guard is
        // released.
        std::lock_guard lock(manager.getMutex());
        return manager.getEngineStatus().tideInformation;
    }

    fs::path statusFile = root.path() / "Status" / "status.txt";
    // Each update adds 5 s to this, so the third update of a test runs at 1 h 0 min 15 s.
    std::chrono::steady_clock::duration now = std::chrono::hours(1);
    Configuration* running = nullptr;
};

// Each case starts anew with its own "before" members and sends one "Heading" section. The cases
// cover no change, a replaced source, switching off and a refused value.
TEST_F(PelidorUpdate, Heading) {
    struct Case {
        std::string name;
        std::string before;  // further "Pelidor" members of the running configuration
        std::string heading;
        std::vector<std::string> errors;
        std::vector<std::string> calls;
        std::string after;               // the document's "Heading" afterwards
        std::vector<std::string> trace;  // the "updatePelidor" lines
        std::optional<bool> feature;     // the "Heading" notification, when one is due
    };
    // An unchanged section causes neither receiver calls nor a heading trace line. When a serial
    // source is replaced, its stream is removed before the TCP input is added. The input is
    // recorded only where the running configuration has a "Logging" directory. A refused value
    // leaves the old heading in place, and "Pelidor Update complete correctly" still follows.
    const std::vector<Case> cases = {
        {"unchanged",
         R"("Heading":)" + externalTcp,
         externalTcp,
         {},
         {},
         externalTcp,
         {"Pelidor Update complete correctly"},
         std::nullopt},
        {"TCP replaces serial, recorded",
         R"("Logging":{"Directory":)" + JSON((root.path() / "ALF").string()).toString() + R"(},"Heading":)" +
             externalSerial,
         externalTcp,
         {},
         {"removeSerialStream COM3", "addTCPHeadingInput 127.0.0.128:5000 recorded"},
         externalTcp,
         {"Heading has been configured with no errors", "Pelidor Update complete correctly"},
         true},
        {"TCP without recording",
         "",
         externalTcp,
         {},
         {"addTCPHeadingInput 127.0.0.128:5000 unrecorded"},
         externalTcp,
         {"Heading has been configured with no errors", "Pelidor Update complete correctly"},
         true},
        {"null",
         R"("Heading":{"Source":"GNSS"})",
         "null",
         {},
         {"disableGNSSHeading"},
         "null",
         {"Heading has been configured with no errors", "Pelidor Update complete correctly"},
         false},
        {"a number",
         R"("Heading":)" + externalTcp,
         "5",
         {"Heading is not configured correctly"},
         {},
         externalTcp,
         {"Heading configuration failed", "Pelidor Update complete correctly"},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start(c.before);
        EXPECT_EQ(update(R"({"Heading":)" + c.heading + "}"), c.errors);
        EXPECT_EQ(script->takeCalls(), c.calls);
        // The expected text is parsed and written out again, so both sides have the same layout.
        EXPECT_EQ(section("Heading"), JSON::parse(c.after).toString());
        EXPECT_EQ(traceMessages(), c.trace);
        // An empty value means that the notification is not checked, not that its absence is
        // proved.
        if (c.feature) {
            EXPECT_TRUE(tellsFeature("Heading", *c.feature));
        }
    }
}

TEST_F(PelidorUpdate, UnchangedSectionsAreLeftAlone) {
    start();
    // Three members at once, none of which needs work from the receiver: null for a section that
    // was absent, a new name, and a logging folder.
    EXPECT_THAT(update(R"({"Tides":null,"Name":"Renamed","Logging":{"Directory":"elsewhere"}})"), IsEmpty());
    EXPECT_THAT(script->takeCalls(), IsEmpty());
    // A missing section counts as null and is stored so.
    EXPECT_EQ(section("Tides"), "null");
    EXPECT_EQ(section("Name"), R"("Renamed")");
    // "Logging" takes effect at the next start only.
    EXPECT_EQ(section("Logging"), "missing");
    // Neither the new name nor the two sections without effect leave a trace line of their own.
    EXPECT_THAT(traceMessages(), ElementsAre("Pelidor Update complete correctly"));
}

TEST_F(PelidorUpdate, VesselTargetsAndOutputs) {
    // One reference point is too few for an update but does not keep the configuration from
    // starting, which lets the test send the very same section again.
    const std::string onePoint = R"({"Reference":[{"ID":1,"X":0,"Y":0}]})";
    start(R"("Vessel":)" + onePoint);
    // An unchanged vessel section is handed over again: its refusal shows.
    EXPECT_THAT(update(R"({"Vessel":)" + onePoint + "}"),
                ElementsAre("Vessel Configuration does not have enough reference points"));
    // Two points are enough: the same kind of section is now taken without an error and stored.
    const std::string twoPoints = R"({"Reference":[{"ID":1,"X":0,"Y":0},{"ID":2,"X":1,"Y":1}]})";
    EXPECT_THAT(update(R"({"Vessel":)" + twoPoints + "}"), IsEmpty());
    EXPECT_EQ(section("Vessel"), JSON::parse(twoPoints).toString());

    // A target placed from another one is stored by its coordinates.
    EXPECT_THAT(update(R"({"Targets":[{"ID":8,"Target":true,"Geodetic":{"Lat":50.0,"Long":1.0}},)"
                       R"({"ID":9,"Target":false,"RAB":{"Bearing":0,"Range":500,"From":8}}]})"),
                IsEmpty());
    const JSON targets = JSON::parse(section("Targets"));
    // Stops the test here if a target is missing, before element 1 is looked at.
    ASSERT_EQ(targets.asArray().size(), 2U);
    // Target 9 was given as bearing 0, range 500 from target 8. The stored form has lost that
    // relation and holds computed coordinates instead, so it no longer depends on target 8.
    EXPECT_EQ(targets.asArray()[1].find("RAB"), nullptr);
    EXPECT_TRUE(targets.asArray()[1].contains("Geodetic", JSON::Type::Object));
    EXPECT_TRUE(targets.asArray()[1].contains("UTM", JSON::Type::Object));

    // The vessel and target updates have already written to this log; removing it leaves the lines
    // of the outputs update alone.
    fs::remove(TraceLogger::instance().logFilePath("updatePelidor"));
    const std::string outputs = R"([{"Type":"VMS","OutputMethod":"File","FileName":)" +
                                JSON((root.path() / "Other" / "status.txt").string()).toString() + "}]";
    EXPECT_THAT(update(R"({"Outputs":)" + outputs + "}"), IsEmpty());
    EXPECT_EQ(section("Outputs"), JSON::parse(outputs).toString());
    EXPECT_THAT(traceMessages(),
                ElementsAre("Outputs configuration successfully", "Pelidor Update complete correctly"));
}

TEST_F(PelidorUpdate, Tides) {
    using Trelmar::Tides::Testing::utc;
    start(R"("Tides":)" + tidesSection());
    // Makes sure that a tides processor is running before its section is refused; otherwise the
    // checks below would have nothing to preserve.
    ASSERT_TRUE(tidesEpoch(utc(10, 0, 1)));

    struct Refused {
        std::string name;
        std::string section;
    };
    // A refused section leaves the running processor with its settings; the document keeps the old section.
    for (const Refused& c :
         {Refused{"without an averaging interval", tidesSection("")},
          Refused{"interval 0", tidesSection(R"("AveragingInterval":0,)")}, Refused{"a text", R"("tides")"}}) {
        SCOPED_TRACE(c.name);
        fs::remove(TraceLogger::instance().logFilePath("updatePelidor"));
        // All three faults give the same error text, whether a member is missing, has an unusable
        // value or the section is not an object at all.
        EXPECT_THAT(update(R"({"Tides":)" + c.section + "}"), ElementsAre("Tides is not configured correctly"));
        EXPECT_THAT(traceMessages(), ElementsAre("Tides configuration failed", "Pelidor Update complete correctly"));
        EXPECT_EQ(section("Tides"), JSON::parse(tidesSection()).toString());
        // The document alone would not prove that the processor survived, so an epoch is sent
        // through it: its record must still show the 600 s interval of the first section.
        const auto record = tidesEpoch(utc(10, 0, 2));
        ASSERT_TRUE(record);
        EXPECT_EQ(record->getAveragingInterval(), 600U);
    }

    // Switched off: the open tides events end at once, then the processor goes (an epoch after it must not
    // reach it).
    EventLogger::getInstance().setEventState(701, true, false, EventLogger::catalogueSeverity);
    EventLogger::getInstance().setEventState(703, true, false, EventLogger::catalogueSeverity);
    fs::remove(TraceLogger::instance().logFilePath("updatePelidor"));
    EXPECT_THAT(update(R"({"Tides":null})"), IsEmpty());
    EXPECT_FALSE(isActive(701));
    EXPECT_FALSE(isActive(703));
    EXPECT_EQ(section("Tides"), "null");
    EXPECT_TRUE(tellsFeature("Tides", false));
    // The result does not matter. The call itself is the check: the output manager must no longer
    // hold on to the processor that has been removed.
    tidesEpoch(utc(10, 0, 3));
    EXPECT_THAT(traceMessages(), ElementsAre("Tides configuration successful", "Pelidor Update complete correctly"));
}

TEST_F(PelidorUpdate, TidesSwitchedOn) {
    using Trelmar::Tides::Testing::utc;
    start();
    // 900 differs from the 600 that tidesSection uses by default, so the value read back below can
    // only come from this section.
    EXPECT_THAT(update(R"({"Tides":)" + tidesSection(R"("AveragingInterval":900,)") + "}"), IsEmpty());
    EXPECT_THAT(traceMessages(), ElementsAre("Tides configuration successful", "Pelidor Update complete correctly"));
    const auto record = tidesEpoch(utc(10, 0, 1));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getAveragingInterval(), 900U);
    // The database appears in the configuration's folder once tides are switched on, although the
    // configuration was started without them.
    EXPECT_TRUE(fs::exists(root.path() / "Tides.db"));
    EXPECT_TRUE(tellsFeature("Tides", true));
}

// Walks one configuration through enabled, disabled, enabled again, a value of the wrong type and
// an unknown word. Each step builds on the state left by the one before, so their order cannot be
// changed freely.
TEST_F(PelidorUpdate, ScintillationDetection) {
    start();
    EXPECT_THAT(update(R"({"GNSS":{"ScintillationDetection":"Enabled"}})"), IsEmpty());
    EXPECT_THAT(script->takeCalls(), ElementsAre("attachScintillationMonitor"));
    // Kept for the comparison further down, after the feature has been switched off and on again.
    Trelmar::GNSSData::ScintillationMonitor* monitor = script->monitor.load();
    ASSERT_NE(monitor, nullptr);
    EXPECT_TRUE(fs::exists(root.path() / "SDZ4.db"));
    EXPECT_TRUE(tellsFeature("Scintillation", true));

    EXPECT_THAT(update(R"({"GNSS":{"ScintillationDetection":"Disabled"}})"), IsEmpty());
    EXPECT_THAT(script->takeCalls(), ElementsAre("detachScintillationMonitor"));
    EXPECT_TRUE(tellsFeature("Scintillation", false));

    EXPECT_THAT(update(R"({"GNSS":{"ScintillationDetection":"Enabled"}})"), IsEmpty());
    EXPECT_THAT(script->takeCalls(), ElementsAre("attachScintillationMonitor"));
    // Switching on again attaches the same monitor object; it was detached from the receiver but
    // not replaced.
    EXPECT_EQ(script->monitor.load(), monitor);

    EXPECT_THAT(update(R"({"GNSS":{"ScintillationDetection":5}})"),
                ElementsAre("Scintillation Detection must be a string."));
    // The refused number is not stored; the document keeps the last section that was taken.
    EXPECT_EQ(section("GNSS"), R"({"ScintillationDetection":"Enabled"})");

    // A string that is neither of the two known words is not an error: the update counts as
    // successful, makes no receiver call, and the feature is told as not enabled.
    EXPECT_THAT(update(R"({"GNSS":{"ScintillationDetection":"Maybe"}})"), IsEmpty());
    EXPECT_THAT(script->takeCalls(), IsEmpty());
    EXPECT_TRUE(tellsFeature("Scintillation", false));
    // The log was not removed between the steps, so this is the record of all five updates in
    // order, two lines each. Only the fourth, with the number, reports a failure.
    EXPECT_THAT(
        traceMessages(),
        ElementsAre("GNSS ScintillationDetection configuration successful", "Pelidor Update complete correctly",
                    "GNSS ScintillationDetection configuration successful", "Pelidor Update complete correctly",
                    "GNSS ScintillationDetection configuration successful", "Pelidor Update complete correctly",
                    "GNSS ScintillationDetection configuration failed", "Pelidor Update complete correctly",
                    "GNSS ScintillationDetection configuration successful", "Pelidor Update complete correctly"));
}

TEST_F(PelidorUpdate, AStepThatThrowsEndsTheUpdateWithItsText) {
    start();
    // Makes the scripted driver fail with this text when the heading input is added; the text must
    // come back unchanged as the only error.
    script->headingInputFailure = "x";
    EXPECT_THAT(update(R"({"Heading":)" + externalTcp + R"(,"Tides":)" + tidesSection() + "}"), ElementsAre("x"));
    // The steps after it did not run, and the failed section stays as it was.
    EXPECT_EQ(section("Heading"), "null");
    EXPECT_EQ(section("Tides"), "missing");
    EXPECT_FALSE(fs::exists(root.path() / "Tides.db"));
}

// The monitor started with the configuration publishes into the output manager of the restarted receiver.
TEST_F(PelidorUpdate, ScintillationMonitorFollowsARestartedReceiver) {
    start(R"("GNSS":{"ScintillationDetection":"Enabled"})");
    // Shows that the monitor was attached by the start itself, so that the check after the restart
    // says something about the restart.
    ASSERT_NE(script->monitor.load(), nullptr);
    running->restartReceiver(settings);
    // Read again after the restart, since the receiver that now runs must have been given the
    // monitor as well.
    Trelmar::GNSSData::ScintillationMonitor* monitor = script->monitor.load();
    ASSERT_NE(monitor, nullptr);

    using Trelmar::GNSSData::Testing::gps;
    Trelmar::GNSSData::SatelliteList satellites;
    satellites.add(Trelmar::GNSSData::SatelliteListEntry(gps(5), 1.0, 1.2, true));
    satellites.add(Trelmar::GNSSData::SatelliteListEntry(gps(12), 2.0, 0.9, true));
    for (int epoch = 0; epoch < 30; ++epoch) {
        Trelmar::GNSSData::SignalTable levels;
        // The first satellite stands at 40 for 15 epochs and at 44 for the next 15, which gives a
        // mean of 42 and a standard deviation of 2; the second stays at 35 and does not vary at
        // all. The variation of the first is what leads to the "Warning" expected below.
        levels[gps(5)]["L1"] = epoch < 15 ? 40.0 : 44.0;
        levels[gps(12)]["L1"] = 35.0;
        monitor->addEpoch(satellites, levels);
    }
    // Fetched only after the restart, so this is the output manager now in use; a monitor still
    // publishing into the earlier one would leave the status here unchanged.
    Trelmar::Output::OutputManager& manager = *running->getOutputManager();
    std::lock_guard lock(manager.getMutex());
    EXPECT_EQ(manager.getEngineStatus().gnssInformation.getScintillationStatus(), "Warning");
}

// Adds a fake Moxa tool to the fixture, whose exit status a test can set, so that both the success
// and the failure of a port change can be played.
class MoxaPelidorUpdate : public PelidorUpdate {
protected:
    void SetUp() override {
        PelidorUpdate::SetUp();
        // Installed before a test calls start, so the configuration works with the fake tool from
        // the beginning.
        Trelmar::Input::setMoxaTool(std::make_shared<Trelmar::Input::MoxaTool>(tool.folder()));
    }
    // The configuration is taken down while the fake tool is still installed; only then is a
    // default one put back, so that later tests do not look in the folder of this fixture.
    void TearDown() override {
        PelidorUpdate::TearDown();
        Trelmar::Input::setMoxaTool(std::make_shared<Trelmar::Input::MoxaTool>());
    }

    TrelmarTools::FakeMoxaTool tool;
};

TEST_F(MoxaPelidorUpdate, MoxaPcPorts) {
    const std::string initial = R"({"M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS232"}})";
    start();
    // The configuration was started without a "MoxaPc" section, so this is the default it fills
    // in: two ports, both RS232.
    ASSERT_EQ(section("MoxaPc"), initial);

    // A port section the controller cannot take: the line mode applied before the port it refused is kept, the rest
    // of the section is not.
    EXPECT_THAT(update(R"({"MoxaPc":{"M1":{"Protocol":"RS422"},"M4":{"BaudRate":9600,"DataBits":8,"StopBits":1}}})"),
                ElementsAre("Incorrect configuration sent to MOXA PC"));
    // M1 was switched to RS422 before M4 was refused, so the document shows a mixture: the new
    // mode of M1 and the old one of M2.
    const std::string applied = R"({"M1":{"Protocol":"RS422"},"M2":{"Protocol":"RS232"}})";
    EXPECT_EQ(section("MoxaPc"), applied);

    // The default section has no M3..M6 here: an update with outputs must not fail on the ports it lacks.
    fs::remove(TraceLogger::instance().logFilePath("updatePelidor"));
    // From here on the tool reports failure for every call. Both ports are named in the errors, so
    // a failure on M1 does not keep M2 from being tried.
    tool.setExitStatus(1);
    EXPECT_THAT(update(R"({"MoxaPc":{"M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS422"}},"Outputs":[]})"),
                ElementsAre("Failure configuring Moxa Port: M1", "Failure configuring Moxa Port: M2"));
    // The outputs in the same update leave trace lines of their own, so only the presence of the
    // two port lines is required.
    EXPECT_THAT(traceMessages(),
                testing::IsSupersetOf({"Failure configuring Moxa Port: M1", "Failure configuring Moxa Port: M2"}));
    // No port took its new mode, so the document still holds the modes that were last applied.
    EXPECT_EQ(section("MoxaPc"), applied);

    // The same section as before, now with a working tool: it is taken without errors and stored,
    // so the failed attempt left nothing behind that blocks a second one.
    tool.setExitStatus(0);
    EXPECT_THAT(update(R"({"MoxaPc":{"M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS422"}}})"), IsEmpty());
    EXPECT_EQ(section("MoxaPc"), R"({"M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS422"}})");
}

}  // namespace

}  // namespace PelidorUpdateTestFile
