// The KR3 driver driven as the configuration drives it, against the fake KR3 and NMEA heading devices:
// 127.0.0.196 (unit check), 127.0.0.197 with its heading device on 198 (live run), 127.0.0.199 with 233
// (recording and replay), 127.0.0.232 (heading device alone).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/TemporaryDirectory.h"
#include "drivers/KR3ReceiverTestSupport.h"
#include "drivers/RecordingHeader.h"
#include "fake-kr3/FakeKR3.h"
#include "input/RecordingOutputManager.h"
#include "receivers/DriverTestSupport.h"
#include "receivers/kr3/KR3UnitCheckTestSupport.h"
#include "receivers/settings/SettingsDescriptions.h"

namespace KR3ReceiverTestFile {

using namespace KR3DriverTest;
using Halvorn::SocketComms::SocketConfiguration;
using Halvorn::TestPeers::FakeKR3;
using Halvorn::TestPeers::KR3Scenario;
using InputTest::RecordingOutputManager;
using Trelmar::Configuration::InterrogationResult;
using Trelmar::Configuration::KR3Receiver;
using Trelmar::Configuration::KR3Settings;
using Trelmar::Configuration::LANSettings;
using Trelmar::Configuration::ReceiverInformation;
using Trelmar::Configuration::ReceiverModel;
namespace fs = std::filesystem;

namespace {

// A unit whose stored records name GPS as the timing source.
KR3Scenario unit(const std::string& cardModel = "FFNRZNTBN") {
    KR3Scenario scenario = KR3Test::scenarioWith({"SETTIMEBASE GPS 1 AUTO 0"});
    // Component 0 carries the card model, which the driver later reports through getModelName; the
    // software version sits in component 1, as the unit check below uses it.
    scenario.version.components[0].model = cardModel;
    return scenario;
}

// The mark is a size of the command log taken earlier, so the result holds what the unit read
// after that moment. With a mark equal to the log's size the loop does not run and the list is
// empty, which is how the tests state that nothing was sent.
std::vector<std::string> linesAfter(const FakeKR3& receiver, std::size_t mark) {
    std::vector<std::string> lines;
    const auto log = receiver.commandLog();
    for (std::size_t i = mark; i < log.size(); ++i) lines.push_back(log[i].line);
    return lines;
}

// Fills in the model alone; the serial number and the other fields keep their defaults until a
// caller sets them.
ReceiverInformation withModel(ReceiverModel model = {.version = "5.3.0"}) {
    ReceiverInformation information;
    information.model = model;
    return information;
}

}  // namespace

// Checks validate without any unit: each row takes a copy of a result that passes, spoils part of
// it and names the text expected. Several rows spoil later rules as well, so they also fix the
// order in which the rules are applied.
TEST(KR3ReceiverRulesTest, TheFirstFailedRuleGivesItsText) {
    InterrogationResult passing;
    // linkKept is not set here: the passing rows rely on its default, and the rows about a dropped
    // link clear it.
    passing.connected = passing.replied = passing.versionReceived = passing.constellationsKnown = true;
    passing.versionCompatible = passing.cardDetailsReceived = true;
    passing.information = withModel({.version = "5.3.7"});
    passing.information.serialNumber = 3000777;

    struct Row {
        const char* name;
        std::function<void(InterrogationResult&)> change;
        std::string error;  // empty: the information passes
    };
    // The text starts with a space because the version goes in front of it. Version 5.30.1 gives
    // "KR3 version: 5.30.1 is not compatible...", while an unknown version leaves two spaces after
    // the colon.
    const std::string incompatible =
        " is not compatible with this version of Pelidor software. Please ensure KR3 is at version 5.3 and try again.";
    const std::vector<Row> rows = {
        {"a good unit", [](auto&) {}, ""},
        {"link dropped after it was accepted", [](auto& r) { r.linkKept = false; },
         "There is already a Pelidor instance in use with this KR3 receiver. Only 1 Pelidor instance per receiver "
         "is allowed."},
        {"a dropped link outranks every later rule",
         [](auto& r) { r.linkKept = r.replied = r.versionCompatible = r.cardDetailsReceived = false; },
         "There is already a Pelidor instance in use with this KR3 receiver. Only 1 Pelidor instance per receiver "
         "is allowed."},
        {"nothing listening", [](auto& r) { r = InterrogationResult{}; },
         "Could not connect to the KR3. Ensure IP Address is correct."},
        {"connected but no log",
         [](auto& r) {
             // connected stays true, which separates this row from the one before it. The version
             // and card flags are cleared too, so the missing reply has to win over both of them.
             r.replied = r.versionReceived = r.versionCompatible = r.cardDetailsReceived = false;
             r.information = {};
         },
         "No response from KR3 receiver but a connection was made. Unit may not be configured for Pelidor. Please "
         "contact HALVORN support."},
        {"a version outside the accepted ones",
         [](auto& r) {
             // The serial number rule would fail here as well, so the row shows that the version
             // is judged first. The model is still present and supplies the version that the text
             // quotes.
             r.versionCompatible = r.cardDetailsReceived = false;
             r.information.model->version = "5.30.1";
         },
         "KR3 version: 5.30.1" + incompatible},
        {"no version log",
         [](auto& r) {
             // replied stays true, so the unit counts as answering. The information is emptied
             // along with the flag, so there is no model to take a version from and the text must
             // come out with an empty one.
             r.versionReceived = r.versionCompatible = false;
             r.information = {};
         },
         "KR3 version: " + incompatible},
        {"no unit information", [](auto& r) { r.cardDetailsReceived = false; },
         "Could not determine KR3 Serial Number."},
        // Logs that arrived but could not be decoded are named as the cause, not taken for silence or an old unit.
        {"only an undecodable version log",
         [](auto& r) {
             // The count is what tells this row from the one with no version log: both lack a
             // version after a reply, but one undecodable log changes the text from an
             // incompatible version to an unknown one.
             r.versionReceived = r.versionCompatible = r.cardDetailsReceived = false;
             r.unreadableVersionLogs = 1;
             r.information = {};
         },
         "The KR3 answered with a VERSION log that could not be decoded, so its software version is unknown. Please "
         "contact HALVORN support."},
        {"an undecodable version log before a good one", [](auto& r) { r.unreadableVersionLogs = 2; }, ""},
        {"only an undecodable information log",
         [](auto& r) {
             // The version rules still pass, so the check gets as far as the unit information.
             // There the count of 1 picks the decoding text in place of the plain missing serial
             // number.
             r.cardDetailsReceived = false;
             r.unreadableInformationLogs = 1;
         },
         "The KR3 answered with a HALVORNINFO log that could not be decoded, so its serial number is unknown. Please "
         "contact HALVORN support."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh copy for each row keeps one row's changes out of the next.
        InterrogationResult result = passing;
        row.change(result);
        // validate works on the result alone, so no driver or link is needed to call it.
        const auto checked = KR3Receiver::validate(result);
        if (row.error.empty()) {
            ASSERT_TRUE(checked.hasValue());
            // A passing result hands back the information it was given. The row with two
            // undecodable version logs ends here too: the count does not matter once a version has
            // been received.
            EXPECT_EQ(checked.value().serialNumber, 3000777U);
            EXPECT_EQ(checked.value().model->version, "5.3.7");
        } else {
            ASSERT_FALSE(checked.hasValue());
            EXPECT_EQ(checked.error(), row.error);
        }
    }
}

// Takes one address through a good unit, two other software versions, no unit at all and two units
// with undecodable logs. The fakes live in separate scopes because each must release the address
// before the next one listens on it.
TEST(KR3ReceiverCheckTest, TheUnitCheckAsksTheUnitAtTheAddress) {
    const std::string address = "127.0.0.196";
    RecordingOutputManager output;
    // Built before anything listens on the address and kept through the changes of unit, so its
    // later calls have to find whichever unit is there at the time.
    KR3Receiver driver(&output, address, quickTimings());
    {
        FakeKR3 receiver(address);
        const auto checked = driver.connectAndValidate();
        ASSERT_TRUE(checked.hasValue()) << checked.error();
        EXPECT_EQ(checked.value().serialNumber, 3000001U);
        EXPECT_EQ(checked.value().model->version, "5.3.0");
        EXPECT_EQ(checked.value().constellations.size(), 4U);
        EXPECT_TRUE(driver.waitUntilReady().hasValue());
    }
    // 5.30.1 begins with the same characters as the accepted 5.3, so a plain comparison of
    // prefixes would let it through. 0.16.2 is accepted although it looks nothing like 5.3.
    for (const char* version : {"5.30.1", "0.16.2"}) {
        KR3Scenario scenario;
        scenario.version.components[1].softwareVersion = version;
        FakeKR3 receiver(address, scenario);
        const auto checked = KR3Receiver::connectAndValidate(address, quickCheck);
        // The conversion to std::string makes this a comparison of text; two const char pointers
        // would be compared by address.
        if (std::string(version) == "0.16.2") {
            EXPECT_TRUE(checked.hasValue());
        } else {
            ASSERT_FALSE(checked.hasValue());
            EXPECT_EQ(checked.error(),
                      "KR3 version: 5.30.1 is not compatible with this version of Pelidor software. Please ensure KR3 "
                      "is at version 5.3 and try again.");
            // An answered VERSION request is a ready unit, whatever its version.
            EXPECT_TRUE(driver.waitUntilReady().hasValue());
        }
    }
    // The last fake of the loop went away with its scope, so nothing listens on the address now.
    const auto absent = driver.waitUntilReady();
    ASSERT_FALSE(absent.hasValue());
    EXPECT_EQ(absent.error(), "Could not connect to the KR3 receiver. system is not ready.");

    // A unit that answers a request with a log that cannot be decoded: the operator reads that cause, not that
    // another Pelidor instance holds the unit (a decoding failure once broke the link and was taken for that).
    const Trelmar::Configuration::InterrogationTimings patient{.settle = 300ms, .replyWait = 1s, .attempts = 3};
    struct Row {
        const char* request;
        std::uint16_t messageId;
        std::size_t linesBefore;  // command lines the unit has read when the log goes out
        std::string_view error;
    };
    // The second column pairs the request with the id of the log that answers it. The check asks
    // for the version first and the unit information second, so the unit has read one line when
    // the first log is due and two when the second is.
    const Row rows[] = {
        {"LOG VERSIONB ONCE", 37, 1, KR3Receiver::unreadableVersionError},
        {"LOG HALVORNINFOB ONCE", 1728, 2, KR3Receiver::unreadableInformationError},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.request);
        KR3Scenario scenario;
        // The rule names one request. In the second row the version request is left to the
        // scenario's usual answer, which must be accepted or the check would end before it reached
        // the unit information.
        scenario.rules = {Halvorn::TestPeers::CommandRule::ok(row.request)};
        FakeKR3 receiver(address, scenario);
        // Set up before the check starts, because connectAndValidate blocks this thread while the
        // undecodable log has to go out in the middle of it.
        auto sent =
            KR3UnitCheckTest::sendAfter(receiver, row.linesBefore, KR3UnitCheckTest::undecodable(row.messageId, 2));
        const auto checked = KR3Receiver::connectAndValidate(address, patient);
        // Waits for the sender and confirms that the log went out. Without this the check could
        // have failed for silence rather than for the log under test.
        EXPECT_TRUE(sent.get());
        ASSERT_FALSE(checked.hasValue());
        EXPECT_EQ(checked.error(), row.error);
    }
}

// Construction, unit check, connectors, heading input, start: the configuration's order on a live unit.
class KR3ReceiverLiveTest : public testing::Test {
protected:
    void SetUp() override { KR3Test::openEvents(); }

    // The information from the check goes into createDataStreams, and the heading input is added
    // before startPlayback so that it starts with the rest. The assertion inside leaves this
    // helper only, not the test that called it, so a failed check skips the start and the test
    // body still goes on.
    void bringUp(KR3Receiver& driver, FakeKR3& receiver, const std::string& headingAddress, bool record) {
        const auto checked = driver.connectAndValidate();
        ASSERT_TRUE(checked.hasValue()) << checked.error();
        // Taken between the check and the start, so that linesAfter shows the start commands
        // without the requests of the check.
        mark = receiver.commandLog().size();
        driver.createDataStreams(record, checked.value());
        driver.addTCPHeadingInput(0.0, true, true, record, SocketConfiguration(headingAddress, headingPort));
        driver.startPlayback({});
    }

    // Members of the fixture outlive the local variables of a test body. The output manager, whose
    // address the driver holds, is therefore still there while the driver is destroyed.
    InputTest::TemporaryTrace trace;
    RecordingOutputManager output;
    std::size_t mark = 0;
};

// Runs the driver against a live unit from start to a change of model. The settings read from the
// unit are the base for the later changes, so the steps depend on their order.
TEST_F(KR3ReceiverLiveTest, ALiveUnitIsStartedReadAndChanged) {
    FakeKR3 receiver("127.0.0.197", unit("MFD10"));
    HeadingDevice heading("127.0.0.198");
    // Declared after the unit and the heading device, so it is destroyed before them and closes
    // its links while they still exist.
    KR3Receiver driver(&output, "127.0.0.197", quickTimings());
    bringUp(driver, receiver, "127.0.0.198", false);

    EXPECT_EQ(linesAfter(receiver, mark), KR3Test::startLines());
    driver.disableINSMonitoring();
    driver.detachScintillationMonitor();
    if (driver.getKR3Settings().corrections.rtk == "Auto") driver.enableRTKMonitoring();
    EXPECT_EQ(driver.takeErrors(), std::vector<std::string>{});
    receiver.queueFrames({radioStatus(100.0)});
    EXPECT_TRUE(output.waitForCount("setPTPStatus", 1)) << "the data port's log never reached the data input";
    // The sentence is sent once, so the link has to be up first or nobody would receive it.
    ASSERT_TRUE(KR3Test::eventually([&] { return heading.port.hasClient(); }));
    heading.port.send(headingSentence);
    EXPECT_TRUE(output.waitForCount("setHeading", 1));

    KR3Settings settings = driver.getKR3Settings();
    EXPECT_EQ(settings.gnss.primaryTimingSource, "GPS") << "the fake's records were not read";
    // Ten degrees in radians, 10 * pi / 180 = 0.174533. The driver keeps angles in radians and the
    // command carries degrees, hence the 10 in ELEVATIONCUTOFF below.
    settings.gnss.elevationMask = 0.17453292519943295;
    mark = receiver.commandLog().size();
    driver.applyGNSSSettings(settings.gnss);
    // One changed field gives one command, followed by SAVECONFIG. The settings that were left as
    // read are not sent again.
    EXPECT_EQ(linesAfter(receiver, mark), (std::vector<std::string>{"ELEVATIONCUTOFF ALL 10", "SAVECONFIG"}));
    // The driver's own settings catch up some time after the command, so they are polled. The next
    // step needs this: applied too early, the same settings would still differ from the old mask
    // and be sent a second time.
    EXPECT_TRUE(KR3Test::eventually([&] { return driver.getKR3Settings().gnss == settings.gnss; }));
    mark = receiver.commandLog().size();
    driver.applyGNSSSettings(settings.gnss);
    // With nothing changed, not even SAVECONFIG goes out.
    EXPECT_EQ(linesAfter(receiver, mark), std::vector<std::string>{});

    // The unit has one LAN port: any other count sends nothing and says so.
    const LANSettings lan{.name = "LAN1", .mode = "DHCP"};
    driver.applyLANSettings({});
    driver.applyLANSettings({lan, lan});
    EXPECT_EQ(linesAfter(receiver, mark), std::vector<std::string>{});
    // The empty list and the list of two are refused separately, so the same text is there twice.
    EXPECT_EQ(driver.takeErrors(), std::vector<std::string>(2, "The KR3 takes exactly one LAN setting"));

    const auto model = driver.getModelInfo();
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(driver.getModelName(), "MFD10");
    const auto mfd = Trelmar::Configuration::describeKR3Settings(model->headingModel, true);
    const auto other = Trelmar::Configuration::describeKR3Settings(model->headingModel, false);
    // The two descriptions must differ, or the comparisons before and after the change of card
    // could not tell which one the driver gave.
    ASSERT_NE(mfd.second.toString(), other.second.toString());
    EXPECT_EQ(driver.getSettingsJSON({}).second.toString(), mfd.second.toString());

    // A VERSION log that arrives while the driver runs is enough to change the model. With MFD10
    // the description matched the one made with true; once the name becomes MF it must match the
    // one made with false, without a new unit check.
    auto version = KR3Scenario::defaultVersion();
    version.components[0].model = "MF";
    ASSERT_TRUE(receiver.send("ICOM7", Halvorn::TestPeers::logFrame(version)));
    ASSERT_TRUE(KR3Test::eventually([&] { return driver.getModelName() == "MF"; }));
    EXPECT_EQ(driver.getSettingsJSON({}).second.toString(), other.second.toString());
}

// Records a live run, then replays the file four times with different heading sources. The counts
// seen live are the measure for what each replay must deliver.
TEST_F(KR3ReceiverLiveTest, ARecordingReplaysIntoTheConnectorsOfItsStreams) {
    TemporaryDirectory recordings;
    {
        FakeKR3 receiver("127.0.0.199", unit());
        HeadingDevice heading("127.0.0.233");
        KR3Receiver driver(&output, "127.0.0.199", quickTimings());
        // Recording starts before the streams are created, and bringUp then creates them with
        // recording switched on.
        driver.startRecording(recordings.path(), 10240000, 72);
        bringUp(driver, receiver, "127.0.0.233", true);
        // The two status logs stand around the epochs, so the second setPTPStatus, from second
        // 103, shows that the batch was read to its end.
        receiver.queueFrames(
            {radioStatus(100.0), InputTest::epochAt(2300, 101.0), InputTest::epochAt(2300, 102.0), radioStatus(103.0)});
        ASSERT_TRUE(output.waitForCount("setPTPStatus", 2));
        ASSERT_TRUE(output.waitForCount("processEpoch", 1));
        ASSERT_TRUE(KR3Test::eventually([&] { return heading.port.hasClient(); }));
        heading.port.send(headingSentence);
        // The last wait before the scope ends. Leaving the scope destroys the driver and with it
        // the recording, so anything the replay needs has to have arrived by now.
        ASSERT_TRUE(output.waitForCount("setHeading", 1));
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(recordings.path())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1U);
    // The recorder lists static streams before live ones; within each kind, the driver's order.
    EXPECT_EQ(DriverTest::headerNames(files.front()),
              (std::vector<std::string>{"GNSS Raw Static Data", "IPC Raw Static Data", "GPS Receiver : IO",
                                        "IPC Input : IO", "Heading Input : IO"}));

    Halvorn::Logging::ALFReader reader;
    const auto streams = reader.readLiveStreams(files.front());
    // A list that names each stream twice keeps the first connector of each: the reader delivers to it.
    auto twice = streams;
    // Copied from streams and not from twice itself, since inserting a vector's own range into it
    // is not allowed. Three live streams become six entries.
    twice.insert(twice.end(), streams.begin(), streams.end());
    struct Row {
        const char* source;
        bool listedTwice;
        bool gnssHeading;      // the data input's epochs report a heading (here: that none was in the solution)
        bool externalHeading;  // a heading input gets the recorded sentences
    };
    // gnss/external turns on both kinds of heading, GNSS the one from the epochs alone and INS
    // neither. The last row repeats the first with the doubled list and expects the same outcome.
    for (const Row& row : {Row{"gnss/external", false, true, true}, Row{"GNSS", false, true, false},
                           Row{"INS", false, false, false}, Row{"gnss/external", true, true, true}}) {
        SCOPED_TRACE(std::string(row.source) + (row.listedTwice ? ", listed twice" : ""));
        // A new output manager for each row, so the counts start at zero.
        RecordingOutputManager replayed;
        ReceiverTest::TerminateCounter terminate;
        KR3Receiver driver(&replayed, "127.0.0.199", quickTimings());
        driver.createConnectors(row.listedTwice ? twice : streams, row.source, 0.0, withModel());
        ASSERT_TRUE(ReceiverTest::replayToEnd(driver, terminate, files.front()));
        // Two status logs were recorded, so two calls are due. The doubled list must give 2 as
        // well, not 4, because one connector of each pair receives the data.
        EXPECT_EQ(replayed.count("setPTPStatus"), 2U) << "stream 0 reached no data input";
        EXPECT_EQ(driver.getKR3Settings().gnss.primaryTimingSource, "GPS") << "stream 4 reached no command connector";
        // Compares whether there was such a call at all, not how many; a row that expects false
        // needs a count of exactly zero.
        EXPECT_EQ(replayed.count("setHeadingNoData") > 0, row.gnssHeading);
        EXPECT_EQ(replayed.count("setHeading") > 0, row.externalHeading);
    }
}

// The stream list leaves out the data and command streams, so the calls below have no connector to
// pass anything to. They must return quietly, and queries must answer with defaults or with the
// information given at creation.
TEST(KR3ReceiverReplayTest, WithoutConnectorsEveryForwardingCallDoesNothing) {
    RecordingOutputManager output;
    KR3Receiver driver(&output, "127.0.0.199", quickTimings());
    // A recording with the heading stream only.
    driver.createConnectors({{Halvorn::Logging::ALFConstants::LiveStreams::HeadingInput, "Heading Input : IO"}},
                            "External", 0.0, withModel({.version = "5.3.1", .headingModel = true}));
    driver.start();
    driver.enableGNSSHeading(1.0);
    driver.disableGNSSHeading();
    driver.attachScintillationMonitor(nullptr);
    driver.detachScintillationMonitor();
    driver.enableRTKMonitoring();
    driver.disableRTKMonitoring();
    driver.applySpoofingDetection(true);
    driver.calibrateSpoofing();
    // An empty list is reported as an error on a live unit; here it must leave none, as the check
    // of takeErrors below shows.
    driver.applyLANSettings({});
    driver.applyGNSSSettings({});
    driver.applyCorrectionsSettings({});
    driver.saveConfiguration();
    driver.setNTRIPCasterAccount({});
    driver.upgradeFirmware({"a.shex"}, [](std::string_view) { ADD_FAILURE() << "no upgrade without a connector"; });
    EXPECT_FALSE(driver.restart());
    EXPECT_FALSE(driver.factoryReset());
    // The name is empty while the model information is present: the information handed to
    // createConnectors supplies version 5.3.1 but does not supply a card name.
    EXPECT_EQ(driver.getModelName(), "");
    EXPECT_EQ(driver.getKR3Settings().gnss, KR3Settings{}.gnss);
    EXPECT_EQ(driver.takeErrors(), std::vector<std::string>{});
    ASSERT_TRUE(driver.getModelInfo().has_value());
    EXPECT_EQ(driver.getModelInfo()->version, "5.3.1");
    // The first argument matches the heading model flag given above, and the second is false since
    // there is no card name to say otherwise.
    EXPECT_EQ(driver.getSettingsJSON({}).second.toString(),
              Trelmar::Configuration::describeKR3Settings(true, false).second.toString());
    EXPECT_EQ(driver.getReceiverInfo().model->version, "5.3.1");
}

// Covers three ways a heading input can go: a removal that names other settings, a replacement
// without a removal, and a removal that matches. The device streams throughout, so sentences keep
// arriving while the input is taken away.
TEST(KR3ReceiverHeadingTest, AHeadingInputGoesOnlyAfterItsOwnLink) {
    KR3Test::openEvents();
    RecordingOutputManager output;
    HeadingDevice heading("127.0.0.232");
    heading.startStreaming();
    KR3Receiver driver(&output, "127.0.0.199", quickTimings());
    const SocketConfiguration device("127.0.0.232", headingPort);
    // Waits until the device has served the given number of links in total, then for one more
    // heading. The count is read after the link condition holds, so headings from before that
    // point do not satisfy the wait.
    const auto streamingTo = [&](std::size_t client) {
        return KR3Test::eventually([&] { return heading.port.clientsServed() == client; }) &&
               output.waitForCount("setHeading", output.count("setHeading") + 1);
    };

    driver.addTCPHeadingInput(0.0, true, true, false, device);
    driver.startStreams({});
    ASSERT_TRUE(streamingTo(1));
    // Settings that name no link: the input's own link still goes before the input.
    driver.removeTCPStream(SocketConfiguration("127.0.0.232", headingPort + 1));
    // The removal named port 4002 while the link is on 4001, yet the link has to close.
    EXPECT_TRUE(KR3Test::eventually([&] { return !heading.port.hasClient(); }));

    driver.addTCPHeadingInput(0.0, true, true, false, device);
    driver.startStreams({});
    ASSERT_TRUE(streamingTo(2));
    // A new input in place of a streaming one, without a removal first.
    driver.addTCPHeadingInput(0.0, true, true, false, device);
    driver.startStreams({});
    // The total of 3 proves that a new link was made; headings alone could have come from the old
    // one.
    ASSERT_TRUE(streamingTo(3));
    driver.removeTCPStream(device);
    EXPECT_TRUE(KR3Test::eventually([&] { return !heading.port.hasClient(); }));

    for (const auto& call : output.callsTo("raiseHeadingEvent")) {
        // The parentheses around the call keep the comma between the template arguments from
        // splitting the macro's arguments. The pair (504, true) is what a lost link raises, and
        // none of the removals above may cause it.
        EXPECT_NE((call.as<std::int32_t, bool>()), std::make_tuple(504, true)) << "a removal is no lost link";
    }
}

}  // namespace KR3ReceiverTestFile
