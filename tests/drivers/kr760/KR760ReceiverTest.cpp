// The KR760 driver driven as the configuration drives it, against the fake KR760 on 127.0.0.212 (its heading
// devices on ports 4001 and 4002 of the same address).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "core/JSON.h"
#include "core/TemporaryDirectory.h"
#include "drivers/KR3ReceiverTestSupport.h"
#include "drivers/RecordingHeader.h"
#include "drivers/kr760/KR760ReceiverTestSupport.h"
#include "fake-kr760/FakeKR760.h"
#include "input/RecordingOutputManager.h"
#include "receivers/DriverTestSupport.h"
#include "receivers/settings/SettingsDescriptions.h"

namespace KR760ReceiverTestFile {

using namespace KR760DriverTest;
using Halvorn::Logging::ALFConstants::LiveStreams;
using Halvorn::SocketComms::SocketConfiguration;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using Halvorn::TestPeers::KR760Scenario;
using InputTest::RecordingOutputManager;
using Trelmar::Configuration::KR760Receiver;
using Trelmar::Configuration::KR760Settings;
using Trelmar::Configuration::ReceiverInformation;
using Trelmar::Configuration::ReceiverModel;
namespace fs = std::filesystem;

namespace {

// The calls made since the mark that change something, by name: queries ("get...") left out.
std::vector<std::string> changesSince(const RecordingOutputManager& output, std::size_t mark = 0) {
    const auto names = output.names();
    // The mark is capped at the number of names, so a mark past the end gives an empty list
    // instead of an iterator beyond the vector.
    std::vector<std::string> changes{names.begin() + static_cast<std::ptrdiff_t>(std::min(mark, names.size())),
                                     names.end()};
    std::erase_if(changes, [](const std::string& name) { return name.starts_with("get"); });
    return changes;
}

// Sends a record through each status hub and a log on each data port, each waited for in turn.
void feedEveryChannel(FakeKR760& receiver, RecordingOutputManager& output) {
    // The hubs and data ports are separate links with no order between them. Waiting for a call
    // after each record fixes the order in which the output manager hears them, which the
    // comparison of live run and replay depends on.
    for (const HubRecord& record : hubRecords) {
        const std::size_t before = output.names().size();
        receiver.sendStatus(record.hubPath, record.target, JSON::parse(record.argument));
        // Any new call counts as arrival; which call belongs to which hub is left to the
        // comparison with the replay.
        EXPECT_TRUE(KR3Test::eventually([&] { return output.names().size() > before; }))
            << record.hubPath << " reached no connector";
    }
    for (const std::uint16_t port : {FakeKR760::gnssDataPort, FakeKR760::lbandDataPort}) {
        const std::size_t before = output.count("setBeamStatusEvents");
        // Adding the port number to the time gives the two logs different times, so the second is
        // not a repeat of the first.
        receiver.queueFrames(
            port,
            {InputTest::logAt(Halvorn::TestPeers::LBandTrackStatBody{{{.beamName = "IOR", .status = 1, .cn0 = 30.0F}}},
                              2300, 100.0 + port)});
        EXPECT_TRUE(output.waitForCount("setBeamStatusEvents", before + 1)) << port << " reached no data input";
    }
}

// Starts a driver with all its channels, changes settings over REST, feeds the channels and then
// replays the recording into a second driver. The calls heard live, apart from queries and
// headings, must come back from the replay in the same order.
TEST(KR760ReceiverLiveTest, ALiveRunStartsEveryChannelAndItsRecordingReplaysTheSame) {
    KR3Test::openEvents();
    InputTest::TemporaryTrace trace;
    TemporaryDirectory recordings;
    RecordingOutputManager live;
    std::vector<std::string> liveCalls;
    {
        // Without notifications: what reaches the output manager after the changes comes from the channels alone.
        FakeKR760 receiver(address, KR760Scenario::fromJSON(JSON::parse(
                                        R"({"notifications":false,"resources":{"/api/corrections/rtk":true}})")));
        KR3DriverTest::HeadingDevice heading(address);
        KR760Receiver driver(&live, address, quickTimings());
        driver.startRecording(recordings.path(), 10240000, 72);
        const auto checked = driver.connectAndValidate();
        ASSERT_TRUE(checked.hasValue()) << checked.error();
        // Counted after the check, so that the requests of the start-up read can be told from
        // those of the check.
        const std::size_t checkRequests = receiver.http().requests().size();
        driver.createDataStreams(true, checked.value());
        driver.addTCPHeadingInput(0.0, true, true, true, SocketConfiguration(address, KR3DriverTest::headingPort));
        driver.enableINSMonitoring();
        driver.startPlayback({});

        // start returned after the start-up read and the log requests.
        const auto commands = receiver.commandLog();
        ASSERT_EQ(commands.size(), 8U);
        // rfind with position 0 finds the text only at the very start, so this tests that the line
        // begins with LOG USB2.
        for (const auto& command : commands) EXPECT_EQ(command.line.rfind("LOG USB2 ", 0), 0U) << command.line;
        // A lower bound: the start-up read must make at least 51 requests on top of those the
        // check had made.
        EXPECT_GE(receiver.http().requests().size() - checkRequests, 51U);
        for (const auto path : FakeKR760::hubPaths) EXPECT_TRUE(receiver.hub(path).waitForLinks(1, 5s)) << path;
        // The links are made in the background, hence the polling. One client served on a port
        // means that it was linked once.
        EXPECT_TRUE(KR3Test::eventually([&] {
            return receiver.clientsServed(FakeKR760::gnssDataPort) == 1 &&
                   receiver.clientsServed(FakeKR760::lbandDataPort) == 1;
        }));

        const KR760Settings settings = driver.getKR760Settings();
        // The password is held as a mask, so the settings given out by the driver do not show it.
        EXPECT_EQ(settings.wifi.password, "********");
        // The scenario sets the RTK resource to true, and the driver presents that as Auto.
        EXPECT_EQ(settings.corrections.rtk, "Auto");
        EXPECT_EQ(driver.getReceiverInfo().serialNumber, 4242U);
        EXPECT_EQ(driver.takeErrors(), std::vector<std::string>{});

        // Changes go to the REST resources, and the re-read brings them back.
        KR760Settings changed = settings;
        // The new value is the opposite of the one just read, so it is a real change whatever the
        // unit started with. The spoofing setting below is changed the same way.
        changed.corrections.sbas = !settings.corrections.sbas;
        const std::size_t posted = receiver.http().requests().size();
        driver.applyCorrectionsSettings(changed.corrections);
        driver.applySpoofingDetection(!settings.spoofing.enabled);
        Trelmar::Configuration::GNSSSettings gnss = settings.gnss;
        // Five degrees more, in radians: 5 * pi / 180 is about 0.0873.
        gnss.elevationMask += 5.0 * std::numbers::pi / 180.0;
        driver.applyGNSSSettings(gnss);
        std::vector<std::string> posts;
        const auto requests = receiver.http().requests();
        for (std::size_t i = posted; i < requests.size(); ++i) {
            // Only the POST requests are kept, since the re-reads add requests of their own in
            // between. Three changes must give three posts in the order of the calls.
            if (requests[i].method == "POST") posts.push_back(requests[i].target);
        }
        EXPECT_EQ(posts, (std::vector<std::string>{"/api/corrections/sbas", "/api/gnss/spoofing", "/api/gnss/elevation"}));
        // Compared with a tolerance, since the angle has gone to the unit and back; 1e-6 radians
        // is about 0.00006 degrees.
        EXPECT_NEAR(driver.getKR760Settings().gnss.elevationMask, gnss.elevationMask, 1e-6);
        EXPECT_EQ(driver.getKR760Settings().corrections.sbas, changed.corrections.sbas);
        EXPECT_EQ(driver.getKR760Settings().spoofing.enabled, !settings.spoofing.enabled);
        EXPECT_EQ(driver.takeErrors(), std::vector<std::string>{});

        // Set after the start and the settings changes, so that what they caused stays out of the
        // list compared with the replay.
        const std::size_t mark = live.names().size();
        feedEveryChannel(receiver, live);
        liveCalls = changesSince(live, mark);
        ASSERT_TRUE(KR3Test::eventually([&] { return heading.port.hasClient(); }));
        heading.port.send(KR3DriverTest::headingSentence);
        // The heading has to arrive before the scope ends, because the driver is destroyed there
        // and the replay expects this sentence in the file.
        EXPECT_TRUE(live.waitForCount("setHeading", 1));
    }

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(recordings.path())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1U);
    // Static streams first, then the live ones; within each kind the driver's order. Port 5001 is never recorded.
    EXPECT_EQ(DriverTest::headerNames(files.front()),
              (std::vector<std::string>{"GNSS Raw Static Data", "IPC Raw Static Data", "LBand Raw Static Data",
                                        "GPS Receiver : IO", "LBand SBF : IO", "MF Input : IO", "INS Input : IO",
                                        "Position Input : IO", "Interference Input : IO",
                                        "Secondary Position Input : IO", "Heading Input : IO"}));

    Halvorn::Logging::ALFReader reader;
    const auto streams = reader.readLiveStreams(files.front());
    RecordingOutputManager replayed;
    ReceiverTest::TerminateCounter terminate;
    // The fake unit is gone by now, so what this driver reports comes from the file and from the
    // information passed in.
    KR760Receiver driver(&replayed, address, quickTimings());
    ReceiverInformation information;
    // Differs from the live unit's 4242, so the last check shows that the replay reports the
    // number it was given.
    information.serialNumber = 77;
    driver.createConnectors(streams, "External", 0.0, information);
    ASSERT_TRUE(ReceiverTest::replayToEnd(driver, terminate, files.front()));
    // The heading input of the replay hears the recorded sentence too (and its watchdog speaks up at once); the
    // rest is what the live run heard, in its order.
    const auto notHeading = [](std::vector<std::string> names) {
        // Drops every call with Heading anywhere in its name. The live list was taken before the
        // heading sentence was sent, so without this the replay would have calls that the live
        // list lacks.
        std::erase_if(names, [](const std::string& name) { return name.find("Heading") != std::string::npos; });
        return names;
    };
    EXPECT_EQ(notHeading(changesSince(replayed)), notHeading(liveCalls));
    // One sentence was recorded, so exactly one heading may come out. The comparison above left
    // headings out, which makes this the check for that stream.
    EXPECT_EQ(replayed.count("setHeading"), 1U);
    EXPECT_EQ(driver.getReceiverInfo().serialNumber, 77U);
}

// Connectors made for a replay come without a client to the unit. Operations that would need one
// must return without an error, a call to the output manager that changes something, or a claim of
// success.
TEST(KR760ReceiverReplayTest, WithoutAClientEveryOperationAnswersEmpty) {
    RecordingOutputManager output;
    KR760Receiver driver(&output, address, quickTimings());
    ReceiverInformation information;
    information.serialNumber = 9;
    driver.createConnectors({{LiveStreams::LBandSBF, "LBand SBF : IO"}, {LiveStreams::IPCInput, "IPC Input : IO"}},
                            "GNSS", 0.0, information);
    driver.enableGNSSHeading(1.0);
    driver.disableGNSSHeading();
    driver.enableINSMonitoring();
    driver.disableINSMonitoring();
    driver.enableRTKMonitoring();
    driver.disableRTKMonitoring();
    driver.attachScintillationMonitor(nullptr);
    driver.detachScintillationMonitor();
    driver.applyWiFi({});
    driver.applyLANSettings({});
    driver.applySerialPorts({});
    driver.applyICOMPorts({});
    driver.retryICOMStreams();
    driver.saveConfiguration();
    // The callback fails the test if it is called, so an upgrade without a client may not report
    // anything.
    driver.upgradeFirmware({"a.hex"}, [](std::string_view) { ADD_FAILURE() << "no upgrade without a client"; });
    EXPECT_FALSE(driver.restart());
    EXPECT_FALSE(driver.restartCard("GNSS1"));
    EXPECT_FALSE(driver.factoryReset());
    EXPECT_EQ(driver.getKR760Settings().corrections, KR760Settings{}.corrections);
    EXPECT_EQ(driver.takeErrors(), std::vector<std::string>{});
    // The serial number comes from the information passed to createConnectors. No model was set in
    // it, so the model information stays empty.
    EXPECT_EQ(driver.getReceiverInfo().serialNumber, 9U);
    EXPECT_FALSE(driver.getModelInfo().has_value());
    // Before a model is known, the description offers what a unit without any capability has.
    EXPECT_EQ(driver.getSettingsJSON({450125000}).second.toString(),
              Trelmar::Configuration::describeKR760Settings(ReceiverModel{}, {450125000}).second.toString());
    // Queries are left out of the list, so the operations above may ask the output manager for
    // values but not change any.
    EXPECT_EQ(changesSince(output), std::vector<std::string>{});
}

}  // namespace

namespace {

// Whether the heading input was told its link was lost (504 raised).
bool linkLossRaised(const RecordingOutputManager& output) {
    for (const auto& call : output.callsTo("raiseHeadingEvent")) {
        const auto& [event, active] = call.as<std::int32_t, bool>();
        // Both parts must match: 504 with false does not count as a lost link.
        if (event == 504 && active) return true;
    }
    return false;
}

// Replaces a heading input on port 4001 by one on port 4002 while sentences are still arriving.
// The old link has to close, the new one has to deliver, and the change must not be reported as a
// lost link.
TEST(KR760ReceiverHeadingTest, AHeadingInputReplacedAfterARemovalThatMatchedNothingGoesAfterItsLink) {
    KR3Test::openEvents();
    InputTest::TemporaryTrace trace;
    RecordingOutputManager output;
    KR3DriverTest::HeadingDevice first(address);
    // A plain port rather than a HeadingDevice, because the test sends a single sentence here at a
    // moment of its choosing.
    Halvorn::TestPeers::SingleClientPort second{"second heading", 4002, {}};
    second.listen(address);
    KR760Receiver driver(&output, address, quickTimings());
    driver.addTCPHeadingInput(0.0, true, true, false, SocketConfiguration(address, KR3DriverTest::headingPort));
    driver.startStreams({});
    ASSERT_TRUE(KR3Test::eventually([&] { return first.port.hasClient(); }));
    // Streaming begins once the client is there and goes on through the replacement, so the old
    // link is busy while its input is taken away.
    first.startStreaming();
    ASSERT_TRUE(output.waitForCount("setHeading", 1));

    // The configuration's removal names settings no transport has; the new input replaces the old one while
    // the old link still delivers a sentence every millisecond.
    driver.removeTCPStream(SocketConfiguration(address, 4999));
    driver.addTCPHeadingInput(0.0, true, true, false, SocketConfiguration(address, 4002));
    driver.startStreams({});
    EXPECT_TRUE(KR3Test::eventually([&] { return !first.port.hasClient(); })) << "the old link was kept";
    ASSERT_TRUE(KR3Test::eventually([&] { return second.hasClient(); }));
    // Read after the old link has closed. While it was streaming the count rose by itself, and the
    // next heading could not have been credited to the second port.
    const std::size_t before = output.count("setHeading");
    second.send(KR3DriverTest::headingSentence);
    EXPECT_TRUE(output.waitForCount("setHeading", before + 1)) << "the new input hears nothing";
    first.stopStreaming();
    // Checked last, so that an event raised at any point of the replacement would be found.
    EXPECT_FALSE(linkLossRaised(output)) << "an orderly replacement is no lost link";
}

}  // namespace

}  // namespace KR760ReceiverTestFile
