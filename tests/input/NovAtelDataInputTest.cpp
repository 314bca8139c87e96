// The NovAtel data input on the logs that are not part of the solution epoch: logs built by tools/novatel-logs (and
// the recorded INSPVAX capture) fed to its message manager, the output side a recording stand-in, the almanac store
// and leap-second table its own, the static stream a real recorder's.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/GNSSTime.h"
#include "core/LeapSecondManager.h"
#include "gnssdata/AlmanacStore.h"
#include "gnssdata/ScintillationMonitor.h"
#include "input/NovAtelInputTestSupport.h"
#include "input/RecordingOutputManager.h"
#include "logging/ALFConstants.h"
#include "logging/ALFLogger.h"
#include "logging/ALFTestSupport.h"

namespace NovAtelDataInputTestFile {

using namespace InputTest;
using namespace Halvorn::TestPeers;
using Halvorn::Core::GPSTime;
using Halvorn::Core::MJDTime;
using Trelmar::Input::TessarynCombinedNovAtel;

namespace {

// Gives each test its own output, leap-second table and almanac store, so nothing carries over.
// The input is made in the test body and therefore goes before the members it points to.
class NovAtelDataInputTest : public testing::Test {
protected:
    // Builds an input of the given kind. Without a stream, the logs it handles have no static
    // stream to be kept in.
    std::unique_ptr<TessarynCombinedNovAtel> make(std::uint32_t kind,
                                                  Halvorn::Logging::ALFStaticStream* stream = nullptr) {
        auto input = std::make_unique<TessarynCombinedNovAtel>(&output, stream, kind, 1, almanacs, leapSeconds);
        // Drops the calls made during construction, so that a test sees only what its own steps
        // cause.
        output.clear();
        return input;
    }

    // Takes the output's mutex itself and copies the names, so it is called without holding the
    // lock and the result stays valid afterwards.
    std::vector<std::string> beamSatelliteNames() {
        std::lock_guard lock(output.getMutex());
        std::vector<std::string> names;
        for (const auto& satellite : output.getEngineStatus().lbandInformation.getBeamSatellites())
            names.push_back(satellite.name);
        return names;
    }

    TemporaryTrace trace;
    RecordingOutputManager output;
    Halvorn::Core::LeapSecondManager leapSeconds;
    // Has to stay below leapSeconds: members are built in the order of declaration, and the store
    // is given that table.
    Trelmar::GNSSData::AlmanacStore almanacs{leapSeconds};
};

// Monitoring is switched on, so it is the kind of input and not the switch that holds the attitude
// back. The empty call list also rules out a data link event from the log's time.
TEST_F(NovAtelDataInputTest, AnLBandInputTakesNoINSAttitudeAndNoTime) {
    const auto input = make(TessarynCombinedNovAtel::lbandKind);
    input->setINSMonitoring(true);
    output.clear();

    feed(*input, logAt(INSAttitudeBody{.azimuthDegrees = 10.0, .insStatus = 3}, 2300, 100.0));

    EXPECT_TRUE(output.calls().empty());
}

struct DataLinkTimeCase {
    const char* name;
    // Week and seconds of each log, in the order they are fed; resolves holds one answer for each
    // of them.
    std::vector<std::pair<std::uint16_t, double>> logTimes;
    std::vector<bool> resolves;
};

class DataLinkTimeTest : public NovAtelDataInputTest, public testing::WithParamInterface<DataLinkTimeCase> {};

TEST_P(DataLinkTimeTest, TheDataLinkEventIsResolvedAtMostOnceASecondOfLogTime) {
    const auto input = make(TessarynCombinedNovAtel::kr3Kind);
    std::vector<bool> resolved;
    for (const auto& [week, seconds] : GetParam().logTimes) {
        // Cleared before each log, so that a call found afterwards belongs to this log alone.
        output.clear();
        // A log the input does not otherwise handle: only its time counts.
        feed(*input, logAt(PPSControlBody{}, week, seconds));
        const auto calls = output.callsTo("setEventState");
        resolved.push_back(!calls.empty());
        // The flag is false when the event is resolved; losing the link sends the same number with
        // true.
        for (const auto& call : calls) EXPECT_EQ((call.as<std::int32_t, bool>()), std::make_tuple(202, false));
    }
    EXPECT_EQ(resolved, GetParam().resolves);
}

// In the first case 100.4 is too close to 100.0, while 101.0 is a full second after it. In the
// second, 50.0 neither resolves nor becomes the new reference: otherwise 100.9 would be more than
// 50 s later and resolve. In the third, a week has 604800 s, so 0.5 s into week 2301 is exactly
// one second after 604799.5 and the week number must enter the difference.
INSTANTIATE_TEST_SUITE_P(
    Times, DataLinkTimeTest,
    testing::Values(
        DataLinkTimeCase{"PointFourThenOneSecond", {{2300, 100.0}, {2300, 100.4}, {2300, 101.0}}, {true, false, true}},
        DataLinkTimeCase{"EarlierLogsNeverResolve", {{2300, 100.0}, {2300, 50.0}, {2300, 100.9}}, {true, false, false}},
        DataLinkTimeCase{"AcrossTheWeek", {{2300, 604799.5}, {2301, 0.5}}, {true, true}}),
    [](const auto& info) { return info.param.name; });

// Needs no log beforehand: the disconnection alone raises the event.
TEST_F(NovAtelDataInputTest, LosingTheLinkRaisesTheDataLinkEvent) {
    const auto input = make(TessarynCombinedNovAtel::kr3Kind);
    input->onDisconnected();
    EXPECT_EQ((output.last("setEventState").as<std::int32_t, bool>()), std::make_tuple(202, true));
}

// Feeds one log of each kept type before recording starts, so whatever the static stream holds in
// the file must come from the snapshots kept by the input and not from the feeding itself.
TEST_F(NovAtelDataInputTest, AlmanacsAndTheBeamTableAreKeptAsSnapshotsUnderTheirIds) {
    TemporaryDirectory recordings;
    Halvorn::Logging::ALFLogger recorder;
    // The returned stream is what the input writes its snapshots to, and its id later picks out
    // the records to compare.
    auto& statics = recorder.addStaticStream(
        Halvorn::Logging::ALFConstants::pathOf(Halvorn::Logging::ALFConstants::StaticStreams::GNSSRawStatic),
        "GNSS Raw Static Data");
    auto& live = recorder.createGPSReceiverStream();
    const auto input = make(TessarynCombinedNovAtel::kr3Kind, &statics);

    GPSAlmanacPageFields page;
    page.prn = 5;
    const Bytes gps = logAt(RawAlmanacBody{.subframes = {gpsAlmanacPage(page)}}, 2300, 10.0);
    const Bytes glonass = logAt(GLORawAlmanacBody{.strings = {glonassString5(100, 8)}}, 2300, 11.0);
    const Bytes qzss = logAt(QZSSAlmanacBody{{{.prn = 193, .week = 2300}}}, 2300, 12.0);
    const Bytes galileo = logAt(GalileoAlmanacBody{.prn = 1, .week = 1276}, 2300, 13.0);
    const Bytes beidou = logAt(BeiDouAlmanacBody{.prn = 64, .week = 944}, 2300, 14.0);
    const Bytes beams = logAt(LBandBeamTableBody{{{.name = "IOR", .longitudeDegrees = 64.5F}}}, 2300, 15.0);
    const Bytes ins = logAt(INSPVAXBody{.insStatus = 3}, 2300, 16.0);
    // With monitoring on, the INSPVAX log is not simply ignored, so its absence from the file
    // shows that it is not kept as a snapshot.
    input->setINSMonitoring(true);
    // The feeding order differs from the order expected below, for example QZSS third here and
    // last there, so the comparison shows that the keys decide and not the arrival.
    for (const Bytes& frame : {gps, glonass, qzss, galileo, beidou, beams, ins}) feed(*input, frame);

    recorder.startRecording(recordings.path() / "", 1000000, 0);
    // Data on another stream during the recording; the filter on the stream id leaves it out of
    // the comparison.
    live.onData(bytesOf("live"));
    recorder.stopRecording();

    std::vector<Bytes> snapshot;
    for (const auto& entry : std::filesystem::directory_iterator(recordings.path())) {
        // The payloads are collected whole, so the comparison covers each frame byte for byte and
        // also shows that there are no further records.
        for (const auto& record : ALFTest::parseFile(entry.path()))
            if (record.streamId == statics.getStreamId()) snapshot.push_back(record.payload);
    }
    // Keys in registration order: 3000, then 1000 + satellite index (GPS 1000, GLONASS 1032, BeiDou PRN 64 1119,
    // Galileo E01 1120, QZSS 1156). Nothing for INSPVAX.
    EXPECT_EQ(snapshot, (std::vector<Bytes>{beams, gps, glonass, beidou, galileo, qzss}));
}

struct BeamCase {
    const char* name;
    // These names go into both logs, the beam table and the tracking status, and the same kept
    // list is expected from both.
    std::vector<std::string> beams;
    std::vector<std::string> kept;
};

class BeamTest : public NovAtelDataInputTest, public testing::WithParamInterface<BeamCase> {};

// Follows the names along two paths: the table into the engine status, and the tracking log into
// the status event. Both must drop the same beams and keep the order of the others.
TEST_P(BeamTest, ExcludedBeamsAreRemovedByExactName) {
    const auto input = make(TessarynCombinedNovAtel::kr3Kind);
    LBandBeamTableBody table;
    LBandTrackStatBody tracking;
    for (const auto& name : GetParam().beams) {
        table.beams.push_back({.name = name, .longitudeDegrees = 25.0F});
        tracking.beams.push_back({.beamName = name, .status = 2, .cn0 = 40.0F});
    }
    feed(*input, logAt(table, 2300, 1.0));
    feed(*input, logAt(tracking, 2300, 2.0));

    // Called before the lock below is taken, as the helper locks the same mutex.
    EXPECT_EQ(beamSatelliteNames(), GetParam().kept);
    const auto [beamId, entries] =
        output.last("setBeamStatusEvents").as<std::int32_t, std::vector<Trelmar::GNSSData::BeamAssignment::Entry>>();
    // This kind of input reports as beam 0; the L-band kind reports as beam 1.
    EXPECT_EQ(beamId, 0);
    std::vector<std::string> tracked;
    for (const auto& entry : entries) {
        // Tracking status 2 sets the flag, whereas status 1 leaves it false in the L-band test
        // further down.
        EXPECT_TRUE(entry.flag);
        EXPECT_EQ(entry.value, 40.0);
        tracked.push_back(entry.name);
    }
    EXPECT_EQ(tracked, GetParam().kept);
    std::lock_guard lock(output.getMutex());
    const auto* beam = output.getEngineStatus().lbandInformation.findBeam(0);
    ASSERT_NE(beam, nullptr);
    // The event and the engine status must tell the same story, as they are two outlets for one
    // log.
    EXPECT_EQ(beam->entries, entries);
}

// AORE and POR go. AOR is only the start of AORE, and PORE only begins with POR, so both stay; a
// comparison by prefix would remove them.
INSTANTIATE_TEST_SUITE_P(Beams, BeamTest,
                         testing::Values(BeamCase{"ExcludedOnesGo", {"AORE", "IOR", "POR"}, {"IOR"}},
                                         BeamCase{"OnlyExactNamesGo", {"AOR", "PORE", "AORE"}, {"AOR", "PORE"}}),
                         [](const auto& info) { return info.param.name; });

TEST_F(NovAtelDataInputTest, BeamTableLongitudeIsKeptInRadiansWithoutGeometry) {
    const auto input = make(TessarynCombinedNovAtel::kr3Kind);
    feed(*input, logAt(LBandBeamTableBody{{{.name = "98W", .longitudeDegrees = -98.0F}}}, 2300, 1.0));
    std::lock_guard lock(output.getMutex());
    const auto& satellites = output.getEngineStatus().lbandInformation.getBeamSatellites();
    ASSERT_EQ(satellites.size(), 1U);
    // The log carries a float, but -98 is exact in it, so the conversion to radians can be checked
    // to double precision.
    EXPECT_DOUBLE_EQ(satellites[0].longitude, -98.0 * degree);
    // No position has been fed, so there is nothing to work out a geometry from, and the satellite
    // is listed all the same.
    EXPECT_FALSE(satellites[0].geometryValid);
}

// Two inputs can report to the same output, so each kind writes under its own beam number and does
// not overwrite the other's entries.
TEST_F(NovAtelDataInputTest, EachInputKindReportsItsOwnBeam) {
    const auto input = make(TessarynCombinedNovAtel::lbandKind);
    feed(*input, logAt(LBandTrackStatBody{{{.beamName = "IOR", .status = 1, .cn0 = 30.0F}}}, 2300, 1.0));
    const auto [beamId, entries] =
        output.last("setBeamStatusEvents").as<std::int32_t, std::vector<Trelmar::GNSSData::BeamAssignment::Entry>>();
    EXPECT_EQ(beamId, 1);
    ASSERT_EQ(entries.size(), 1U);
    EXPECT_FALSE(entries[0].flag);
    std::lock_guard lock(output.getMutex());
    EXPECT_EQ(output.getEngineStatus().lbandInformation.findBeam(1)->entries, entries);
}

// One value of the service flags with everything it should switch on; levels not named by the
// flags are expected to stay off.
struct EntitlementCase {
    const char* name;
    std::uint32_t serviceFlags;
    std::vector<std::int32_t> entitled;
    std::vector<bool> firstTierLevels;   // constellation codes 1 to 4 of PPP service 0
    std::vector<bool> secondTierLevels;  // codes 1 and 2 of PPP service 1
    bool pro;
};

class EntitlementTest : public NovAtelDataInputTest, public testing::WithParamInterface<EntitlementCase> {};

// Sends the same information twice. The levels are states and are checked after the first log,
// while the list of entitled services grows with each log: {0} becomes {0, 0}.
TEST_P(EntitlementTest, ServiceFlagsEnableTheLinkServicesAndAppendEntitlements) {
    const auto& row = GetParam();
    const auto input = make(TessarynCombinedNovAtel::kr3Kind);
    const Bytes info =
        logAt(HalvornInfoBody{.serialNumber = 1, .serviceFlags = row.serviceFlags, .serviceCode = ""}, 2300, 1.0);
    feed(*input, info);

    EXPECT_EQ(input->getEntitledServices(), row.entitled);
    EXPECT_EQ(output.count("updateLinkServices"), 1U);
    {
        // The block gives the lock back before the second log is fed, since the input works on the
        // same engine status.
        std::lock_guard lock(output.getMutex());
        auto& lband = output.getEngineStatus().lbandInformation;
        std::vector<bool> first, second;
        // Constellation codes start at 1, so index 0 of the expected list belongs to code 1.
        for (std::int32_t code = 1; code <= 4; ++code)
            first.push_back(lband.getPPPService(0).isConstellationEnabled(code));
        for (std::int32_t code = 1; code <= 2; ++code)
            second.push_back(lband.getPPPService(1).isConstellationEnabled(code));
        EXPECT_EQ(first, row.firstTierLevels);
        EXPECT_EQ(second, row.secondTierLevels);
        // isPro gives a number and not a bool, hence the comparison with 1 or 0.
        EXPECT_EQ(lband.getPPPService(0).isPro(), row.pro ? 1 : 0);
    }

    feed(*input,
         logAt(HalvornInfoBody{.serialNumber = 1, .serviceFlags = row.serviceFlags, .serviceCode = ""}, 2300, 2.0));
    std::vector<std::int32_t> twice = row.entitled;
    twice.insert(twice.end(), row.entitled.begin(), row.entitled.end());
    EXPECT_EQ(input->getEntitledServices(), twice);
}

// 512 opens codes 1 and 2 of service 0, and 1024 opens all four. 32 and 2048 are only tested
// together, so that case does not tell which bit gives the entitlement and which the pro level.
// Flag 1 entitles to service 2 without touching the levels of the other two.
INSTANTIATE_TEST_SUITE_P(
    Flags, EntitlementTest,
    testing::Values(EntitlementCase{"Bit512", 512, {0}, {true, true, false, false}, {false, false}, false},
                    EntitlementCase{"Bit1024", 1024, {0}, {true, true, true, true}, {false, false}, false},
                    EntitlementCase{
                        "SecondTierAndPro", 32 | 2048, {1}, {false, false, false, false}, {true, true}, true},
                    EntitlementCase{"StationServiceOnly", 1, {2}, {false, false, false, false}, {false, false}, false}),
    [](const auto& info) { return info.param.name; });

// Only the first field differs between the two logs. As it goes from 1 to 2, the first argument of
// the event turns from true to false and the status word falls from 1 to 0, while the second
// argument stays true.
TEST_F(NovAtelDataInputTest, LinkStatusRaisesTheLinkEventAndSetsTheStatusWord) {
    const auto input = make(TessarynCombinedNovAtel::kr3Kind);
    feed(*input, logAt(HalvornStatusBody{1, 2}, 2300, 1.0));
    EXPECT_EQ((output.last("setCorrectionLinkEvent").as<bool, bool>()), std::make_tuple(true, true));
    {
        std::lock_guard lock(output.getMutex());
        EXPECT_EQ(output.getEngineStatus().lbandInformation.getStatus(), 1);
        EXPECT_EQ(output.getEngineStatus().lbandInformation.getStatusFlags(), 1);
    }
    feed(*input, logAt(HalvornStatusBody{2, 2}, 2300, 2.0));
    EXPECT_EQ((output.last("setCorrectionLinkEvent").as<bool, bool>()), std::make_tuple(false, true));
    // Locked only after the second log has been handled, and held to the end of the test.
    std::lock_guard lock(output.getMutex());
    EXPECT_EQ(output.getEngineStatus().lbandInformation.getStatus(), 0);
}

struct PTPCase {
    std::uint32_t value;
    std::string status;
    std::string source;
};

class PTPTest : public NovAtelDataInputTest, public testing::WithParamInterface<PTPCase> {};

// Both texts come from the one status word and arrive in a single call, so they cannot be seen out
// of step.
TEST_P(PTPTest, RadioStatusGivesThePTPTexts) {
    const auto input = make(TessarynCombinedNovAtel::kr3Kind);
    feed(*input, logAt(RadioStatusBody{GetParam().value}, 2300, 1.0));
    EXPECT_EQ((output.last("setPTPStatus").as<std::string, std::string>()),
              std::make_tuple(GetParam().status, GetParam().source));
}

// A status can come without a source, as 8 and 2 show. The values 0 and 10 give two empty texts,
// which still reach the output as a call and differ from 3, where both texts say None.
INSTANTIATE_TEST_SUITE_P(Values, PTPTest,
                         testing::Values(PTPCase{6, "Good", "Transmitter"}, PTPCase{0, "", ""},
                                         PTPCase{9, "Good", "Receiver"}, PTPCase{3, "None", "None"},
                                         PTPCase{8, "Warning", ""}, PTPCase{2, "Error", ""}, PTPCase{10, "", ""}));

// The two logs must not pass unnoticed altogether: their contents are dropped, but their times
// still count for the data link.
TEST_F(NovAtelDataInputTest, TheKR760GNSSInputTakesNeitherInterferenceNorPTP) {
    const auto input = make(TessarynCombinedNovAtel::kr760GNSSKind);
    feed(*input, logAt(RadioStatusBody{6}, 2300, 1.0));
    feed(*input, logAt(ITDetectStatusBody{{{.rfPath = 2, .detectionType = 0}}}, 2300, 2.0));
    EXPECT_EQ(output.count("setPTPStatus"), 0U);
    EXPECT_EQ(output.count("setInterference"), 0U);
    // One call for each log, because their times lie a full second apart.
    EXPECT_EQ(output.count("setEventState"), 2U);
}

TEST_F(NovAtelDataInputTest, SpectrumBandAndTypeComeFromThePackedWord) {
    const auto input = make(TessarynCombinedNovAtel::kr3Kind);
    feed(*input, logAt(
                     PowerSpectralDensityBody{
                         .frequency = 6, .mode = 2, .start = 1575.4199F, .step = 0.0078125F, .samples = {51200, 25600}},
                     2300, 1.0));
    const auto spectrum = output.last("setRFSpectrum").only<Halvorn::Encoders::RFSpectrum>();
    EXPECT_EQ(spectrum.signalType, 19);
    EXPECT_EQ(spectrum.mode, 2);
    // Start and step are rounded to three decimals, which takes off the noise of the float fields:
    // 1575.4199 becomes 1575.42 and 0.0078125 becomes 0.008. That is why exact equality holds.
    EXPECT_EQ(spectrum.start, 1575.42);
    EXPECT_EQ(spectrum.step, 0.008);
    // Both samples fit value / 256 - 200: 51200 gives 200 - 200 = 0, and 25600 gives 100 - 200 =
    // -100.
    EXPECT_EQ(spectrum.power, (std::vector<double>{0.0, -100.0}));

    // Numbers without a counterpart give 0 for both fields, and the spectrum is still sent, here
    // without samples.
    feed(*input, logAt(PowerSpectralDensityBody{.frequency = 20, .mode = 5}, 2300, 2.0));
    const auto other = output.last("setRFSpectrum").only<Halvorn::Encoders::RFSpectrum>();
    EXPECT_EQ(other.signalType, 0);
    EXPECT_EQ(other.mode, 0);
}

// Four entries go in and two detections come out, so an entry that is not taken neither ends the
// list nor takes a place in it.
TEST_F(NovAtelDataInputTest, InterferenceOfTheL1AndL2PathsPassesAPathFourEntry) {
    const auto input = make(TessarynCombinedNovAtel::kr3Kind);
    feed(*input, logAt(ITDetectStatusBody{{
                           {.rfPath = 2, .detectionType = 0, .values = {1575.5F, 0, 0, 0}, .words = {0, 3}},
                           {.rfPath = 4, .detectionType = 0, .values = {1545.0F, 0, 0, 0}, .words = {0, 3}},
                           {.rfPath = 3, .detectionType = 0, .values = {1227.0F, 0, 0, 0}, .words = {0, 0x8}},
                           {.rfPath = 2, .detectionType = 1},
                       }},
                       2300, 1.0));
    const auto status = output.last("setInterference").only<Trelmar::GNSSData::InterferenceStatus>();
    const auto detections = status.getDetections();
    ASSERT_EQ(detections.size(), 2U);
    EXPECT_EQ(detections[0].getKind(), 0);
    EXPECT_DOUBLE_EQ(detections[0].getFrequency(), 1575.5);
    // The status is derived from the second word: 3 in the first entry, and the first detection
    // reports 3.
    EXPECT_EQ(detections[0].getStatus(), 3);
    EXPECT_EQ(detections[1].getKind(), 1);
    EXPECT_EQ(detections[1].getStatus(), 2);
    EXPECT_TRUE(status.isDetected(0));
    // Entries that are left out are normal input and write no trace line.
    EXPECT_TRUE(trace.lines().empty());
}

TEST_F(NovAtelDataInputTest, AnAnnouncedLeapSecondOnAnEmptyTableAddsTheEventAndTheCountBeforeIt) {
    TemporaryDirectory resources;
    const auto file = resources.path() / "LeapSeconds.lsf";
    // Set before the feeding, so that the additions to the table are also written to a file the
    // test can read.
    leapSeconds.setFilePath(file);
    const auto input = make(TessarynCombinedNovAtel::kr3Kind);
    // Page 18 read in week 2316 announces the change of 1 January 2017 (week 1930, 0 s) from 18 to 19 s.
    const Bytes almanac = logAt(RawAlmanacBody{.subframes = {gpsUTCPage(18, 137, 7, 19)}}, 2316, 302400.0);
    feed(*input, almanac);

    // add(T, n) keys n to T - 1 s, and a time equal to a key still gets the count before it.
    const MJDTime event = MJDTime(GPSTime(1930, 0.0)) + 19.0 - 1.0;
    // 1209600 s are two weeks, so the count in force before the change is entered for a time two
    // weeks before the almanac's own, less the one second that add takes off.
    const MJDTime before = MJDTime(GPSTime(2316, 302400.0 - 1209600.0)) - 1.0;
    // Just under the first key there is no count to give, and the table throws instead of
    // guessing; this pins the key to within a millisecond.
    EXPECT_THROW(leapSeconds.getLeapSeconds(event - 0.001), std::out_of_range);
    EXPECT_EQ(leapSeconds.getLeapSeconds(event + 0.001), 19.0);
    EXPECT_EQ(leapSeconds.getLeapSeconds(before - 0.001), 19.0);
    EXPECT_EQ(leapSeconds.getLeapSeconds(before + 0.001), 18.0);
    // Read while the table is still alive, so the file must already be complete when the feeding
    // returns.
    std::ifstream written(file);
    std::stringstream text;
    text << written.rdbuf();
    EXPECT_NE(text.str().find(",19\n"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find(",18\n"), std::string::npos) << text.str();

    // The same announcement 100 s later meets a table that is no longer empty. The limits checked
    // before must still hold, so a repeated page does no harm to them.
    feed(*input, logAt(RawAlmanacBody{.subframes = {gpsUTCPage(18, 137, 7, 19)}}, 2316, 302500.0));
    EXPECT_THROW(leapSeconds.getLeapSeconds(event - 0.001), std::out_of_range);
    EXPECT_EQ(leapSeconds.getLeapSeconds(before - 0.001), 19.0);
    EXPECT_EQ(leapSeconds.getLeapSeconds(before + 0.001), 18.0);
    EXPECT_TRUE(trace.lines().empty());
}

// The same type of log carries both satellite pages and the UTC page. Here only the former is
// present: the almanac must be stored although there is no leap second to read.
TEST_F(NovAtelDataInputTest, ARawAlmanacWithoutItsUTCPageLeavesTheLeapSecondsAlone) {
    const auto input = make(TessarynCombinedNovAtel::kr3Kind);
    GPSAlmanacPageFields page;
    page.prn = 7;
    feed(*input, logAt(RawAlmanacBody{.subframes = {gpsAlmanacPage(page)}}, 2316, 10.0));
    EXPECT_TRUE(leapSeconds.isEmpty());
    EXPECT_NE(almanacs.getAlmanac(GPSTime(2316, 10.0), {7, Halvorn::Constellations::Constellation::GPS}), nullptr);
}

// Kept in degrees as the log has them; the test converts them, because the output side works in
// radians.
struct INSCaptureRow {
    double headingDegrees;
    double headingSDDegrees;
};

// Monitoring has to be on before the capture is fed, as logs that arrive earlier are not kept for
// later.
TEST_F(NovAtelDataInputTest, RecordedINSPVAXLogsReachTheOutputWhileINSIsMonitored) {
    const auto input = make(TessarynCombinedNovAtel::kr3Kind);
    input->setINSMonitoring(true);
    feed(*input, readCapture("bestpos.gps"));

    const auto calls = output.callsTo("setINSData");
    const INSCaptureRow expected[] = {{90.00135296687192, 8.0}, {90.00230071985362, 8.000204086303711}};
    // A fatal check, since the loop below indexes two calls and would otherwise run past the end.
    ASSERT_EQ(calls.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& record = calls[i].only<Halvorn::Encoders::INSRecord>();
        EXPECT_EQ(record.status, 2) << i;
        EXPECT_EQ(record.detailedStatus, "INS Alignment-Aligned") << i;
        EXPECT_DOUBLE_EQ(record.heading, expected[i].headingDegrees * degree) << i;
        EXPECT_DOUBLE_EQ(record.headingSD, expected[i].headingSDDegrees * degree) << i;
    }
    const auto latest = input->getLatestINSPVAX();
    ASSERT_TRUE(latest.has_value());
    // The stored log is the second one, so a later INSPVAX replaces the earlier.
    EXPECT_DOUBLE_EQ(latest->azimuth, expected[1].headingDegrees * degree);
    EXPECT_TRUE(trace.lines().empty());
}

// The counterpart with the same capture: the switch holds back not only the calls but also the
// stored latest log, which stays empty.
TEST_F(NovAtelDataInputTest, INSLogsChangeNothingWhileINSIsNotMonitored) {
    const auto input = make(TessarynCombinedNovAtel::kr3Kind);
    feed(*input, readCapture("bestpos.gps"));
    feed(*input, logAt(INSAttitudeBody{.insStatus = 3}, 2300, 1.0));
    EXPECT_EQ(output.count("setINSData"), 0U);
    EXPECT_FALSE(input->getLatestINSPVAX().has_value());
}

TEST_F(NovAtelDataInputTest, INSAttitudeGivesARecordWithoutDeviationOrText) {
    const auto input = make(TessarynCombinedNovAtel::kr3Kind);
    input->setINSMonitoring(true);
    feed(*input,
         logAt(INSAttitudeBody{.rollDegrees = 2.0, .pitchDegrees = -1.0, .azimuthDegrees = 45.0, .insStatus = 3}, 2300,
               1.0));
    // The azimuth of the log becomes the heading of the record, and the three angles are converted
    // to radians.
    const auto record = output.last("setINSData").only<Halvorn::Encoders::INSRecord>();
    EXPECT_EQ(record.status, 2);  // INSATT carries no convergence flag
    EXPECT_DOUBLE_EQ(record.heading, 45.0 * degree);
    EXPECT_DOUBLE_EQ(record.roll, 2.0 * degree);
    EXPECT_DOUBLE_EQ(record.pitch, -1.0 * degree);
    EXPECT_EQ(record.headingSD, 0.0);
    EXPECT_EQ(record.detailedStatus, "");
    // Only INSPVAX fills the stored latest log; an attitude log reaches the output without
    // touching it.
    EXPECT_FALSE(input->getLatestINSPVAX().has_value());
}

// Four switches give three calls, in exactly this order: turning heading monitoring on reports
// nothing. INS and RTK monitoring were not turned on here, so switching off clears without asking
// for the earlier state.
TEST_F(NovAtelDataInputTest, SwitchingMonitoringOffClearsWhatItFed) {
    const auto input = make(TessarynCombinedNovAtel::kr3Kind);
    input->setHeadingMonitoring(true, 0.5);
    input->setHeadingMonitoring(false, 0.5);
    input->setINSMonitoring(false);
    input->setRTKMonitoring(false);
    EXPECT_EQ(output.names(), (std::vector<std::string>{"clearHeading", "clearINS", "setEventState"}));
    EXPECT_EQ((output.last("setEventState").as<std::int32_t, bool>()), std::make_tuple(1601, false));
}

// The history must come at the moment of attaching, without waiting for new data, and must be
// taken back on detaching so that the output does not go on showing it.
TEST_F(NovAtelDataInputTest, AttachingAScintillationMonitorHandsOnItsHistoryAndDetachingClearsIt) {
    TemporaryDirectory data;
    // Declared before the input, and so destroyed after it, because the input is only lent a
    // pointer.
    Trelmar::GNSSData::ScintillationMonitor monitor(data.path() / "SDZ4.db", &output);
    const auto input = make(TessarynCombinedNovAtel::kr3Kind);
    input->setScintillationMonitor(true, &monitor);
    EXPECT_EQ(output.names(), (std::vector<std::string>{"setScintillationHistory"}));
    // Separates the two halves: the zero count at the end then shows that detaching does not send
    // the history once more.
    output.clear();
    input->setScintillationMonitor(false, nullptr);
    EXPECT_EQ(output.count("clearScintillationHistory"), 1U);
    EXPECT_EQ(output.count("setScintillationHistory"), 0U);
}

}  // namespace

}  // namespace NovAtelDataInputTestFile
