// The KR3 command connector's status and port logs, each sent by the fake KR3 on 127.0.0.25 on the command link
// and read through a real TCP client.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "input/kr3/KR3ConnectorTestSupport.h"

namespace KR3StatusLogsTestFile {

using namespace KR3Test;
using namespace Halvorn::TestPeers;
using Trelmar::Configuration::FilterMode;
using Trelmar::Configuration::FilterSignal;
using Trelmar::Configuration::InputType;
using Trelmar::Configuration::InputUsage;
using Trelmar::Configuration::InterferenceFilter;
using Trelmar::Configuration::KR3Settings;
using Trelmar::Configuration::NoUsage;
using Trelmar::Configuration::OutputType;
using Trelmar::Configuration::OutputUsage;
using Trelmar::Configuration::PortOutputString;

namespace {

// Sends binary logs from the fake receiver to the connector and checks what they change: the
// current settings, the calls recorded by the output manager, events and trace lines. The tests
// read the results straight after deliver(), so they rely on it to return only once the frames
// have been handled. State stays in a channel between deliveries, and several tests use this to
// show that a later log depends on an earlier one. The port and bad-log rows instead get a new
// channel each, so that no row sees another's logs.
const std::string address = "127.0.0.25";

// Changes the first component, the card, and leaves the others at their defaults; the software
// version is checked through the last component.
VersionBody versionWithModel(const std::string& model) {
    VersionBody body = KR3Scenario::defaultVersion();
    body.components.front().model = model;
    return body;
}

// Message 2075: the data sources, each a name, a status, a further value, a port type and two 16-bit values.
struct Source {
    // Written into a fixed field of 8 characters.
    std::string name;
    std::uint32_t status;
    std::uint32_t portType;
};
// Writes the count and then 8 + 4 + 4 + 4 + 2 + 2 = 24 bytes for each source, so two sources make
// a body of 52 bytes. The values that no test varies are written as zero.
Bytes sourceStatusFrame(const std::vector<Source>& sources) {
    PayloadWriter body;
    body.putUInt32(static_cast<std::uint32_t>(sources.size()));
    for (const auto& source : sources)
        body.putChars(source.name, 8)
            .putUInt32(source.status)
            .putUInt32(0)
            .putUInt32(source.portType)
            .putUInt16(0)
            .putUInt16(0);
    LogHeader header;
    header.messageId = 2075;
    return buildFrame(header, body.bytes());
}

// Builds a new frame around the first bytes of the old body instead of cutting the old frame, so
// the body alone is too short and the framing still fits it. The message id has to be passed again
// because the header is new, and bodyBytes must not exceed the old body.
Bytes truncated(Bytes frame, std::uint16_t messageId, std::size_t bodyBytes) {
    LogHeader header;
    header.messageId = messageId;
    // Only a view into `frame`, which is held by value and lives until the new frame has been
    // built.
    const std::span<const std::byte> body(frame.data() + logHeaderLength, bodyBytes);
    return buildFrame(header, body);
}

// Copies the table under the output manager's lock, so the caller can compare it after the lock is
// released. Constellations without signals are left out, so an expected table lists just those
// that have some.
std::map<std::int32_t, std::map<std::string, bool>> trackedSignals(InputTest::RecordingOutputManager& output) {
    std::lock_guard lock(output.getMutex());
    std::map<std::int32_t, std::map<std::string, bool>> table;
    for (const auto& constellation : output.getEngineStatus())
        if (!constellation.getSignals().empty()) table[constellation.getConstellation()] = constellation.getSignals();
    return table;
}

// Each test gets a fixture of its own, and with it a new channel and connector with nothing
// delivered yet.
class KR3StatusLogsTest : public testing::Test {
protected:
    Channel channel{address};

    KR3Settings settings() { return channel.connector.getSettings(); }
    // The feature states in the order they were reported. Comparing the whole list also shows that
    // no other feature was reported.
    std::vector<std::pair<std::string, bool>> features() {
        std::vector<std::pair<std::string, bool>> result;
        for (const auto& call : channel.output.callsTo("setFeatureState")) {
            const auto& [name, on] = call.as<std::string, bool>();
            result.emplace_back(name, on);
        }
        return result;
    }
};

TEST_F(KR3StatusLogsTest, AnEmbeddedRecordIsHandledAsItsOwnLog) {
    // The outer log's body is a complete frame of another log. Mode 3 inside it must have the same
    // effect as if it had come alone.
    channel.deliver({logFrame(RXConfigBody{logFrame(PTPModeBody{3})})});
    EXPECT_EQ(settings().ptp.status, "Enabled");
    EXPECT_EQ(features(), (std::vector<std::pair<std::string, bool>>{{"PTP", true}}));
}

TEST_F(KR3StatusLogsTest, AConstellationSwitchedOffRaisesItsEventExceptGLONASSOnTheL5Card) {
    // Satellite 0 stands for the whole constellation; condition 1 switches it off and condition 2
    // on.
    channel.deliver({logFrame(TrackSVBody{.system = 1, .svId = 0, .condition = 1})});
    EXPECT_FALSE(settings().gnss.signalTracking.glonass);
    EXPECT_EQ(features(), (std::vector<std::pair<std::string, bool>>{{"SignalTracking_GLONASS", false}}));
    // The event is raised while the constellation is off and resolved by the report further down
    // that it is on again.
    EXPECT_TRUE(isActive(265));

    // One satellite does not count.
    channel.deliver({logFrame(TrackSVBody{.system = 1, .svId = 3, .condition = 2})});
    // Satellite 3 alone was reported as on, which must not bring the constellation back.
    EXPECT_FALSE(settings().gnss.signalTracking.glonass);

    channel.deliver({logFrame(TrackSVBody{.system = 1, .svId = 0, .condition = 2})});
    EXPECT_TRUE(settings().gnss.signalTracking.glonass);
    EXPECT_FALSE(isActive(265));
}

TEST_F(KR3StatusLogsTest, GLONASSReportsAreIgnoredOnTheL5Card) {
    // The card has to be known first, since it decides whether GLONASS reports count.
    channel.deliver({logFrame(versionWithModel("MFDRZNTBN"))});
    // Taken after the version log, which itself changes the tracking settings.
    const auto before = settings();
    // Drops the calls made for the version log, so that the empty feature list below speaks for
    // the GLONASS report alone.
    channel.output.clear();
    channel.deliver({logFrame(TrackSVBody{.system = 1, .svId = 0, .condition = 1})});
    EXPECT_EQ(settings().gnss, before.gnss);
    EXPECT_TRUE(features().empty());
    EXPECT_FALSE(isActive(265));
}

TEST_F(KR3StatusLogsTest, ASignalSwitchSetsItsMemberAndResolvesItsEvent) {
    // The dual-band card has no L5: the member is absent until the receiver reports the switch.
    channel.deliver(
        {logFrame(versionWithModel("FFNRZNTBN")), logFrame(TrackSignalBody{.signal = 4, .enabled = false})});
    // An absent value does not equal false, so this also proves that the member now exists.
    EXPECT_EQ(settings().gnss.signalTracking.gpsL5AndSBASL5, false);
    EXPECT_TRUE(isActive(258));

    channel.deliver({logFrame(TrackSignalBody{.signal = 4, .enabled = true})});
    // The same member now holds true, and the event raised for the switched-off signal is
    // resolved.
    EXPECT_EQ(settings().gnss.signalTracking.gpsL5AndSBASL5, true);
    EXPECT_FALSE(isActive(258));
}

TEST_F(KR3StatusLogsTest, TheSoftloadStatusCompletesOnlyAfterItsLastStep) {
    struct Row {
        std::vector<std::uint32_t> statuses;
        Trelmar::Input::UpgradeState state;
    };
    // The rows run in order on one connector and build on each other. Status 2 completes after an
    // 8 and stays complete when repeated. After a 3 the upgrade is in progress again, and the next
    // 2 leaves it there because no 8 came in between. Status 12 is an error and 1 sets the state
    // back to not started.
    for (const Row& row :
         {Row{{8, 2}, Trelmar::Input::UpgradeState::Complete}, Row{{2}, Trelmar::Input::UpgradeState::Complete},
          Row{{3}, Trelmar::Input::UpgradeState::InProgress}, Row{{2}, Trelmar::Input::UpgradeState::InProgress},
          Row{{12}, Trelmar::Input::UpgradeState::Error}, Row{{1}, Trelmar::Input::UpgradeState::NotStarted}}) {
        std::vector<Bytes> frames;
        for (const auto status : row.statuses) frames.push_back(logFrame(SoftloadStatusBody{status}));
        channel.deliver(frames);
        EXPECT_EQ(channel.connector.getUpgradeStatus().state, row.state) << row.statuses.front();
    }
}

TEST_F(KR3StatusLogsTest, AFilterReportReplacesItsEntryOfTheTwo) {
    // Numbers from the receiver start at 0 and those in the settings at 1, so filter 0 becomes the
    // entry with id 1. Frequency 0 is L1 and mode 0 is a notch.
    channel.deliver({logFrame(ITProgFiltConfigBody{.frequency = 0,
                                                   .filterId = 0,
                                                   .enabled = true,
                                                   .mode = 0,
                                                   .centreFrequency = 1575.420049F,
                                                   .bandwidth = 0.5F})});
    const auto filters = settings().interferenceMitigation.filters;
    ASSERT_EQ(filters.size(), 2U);
    // The reported float 1575.420049 is expected back as 1575.42.
    EXPECT_EQ(filters[0], (InterferenceFilter{1, FilterMode::Notch, FilterSignal::L1, 1575.42, 1, 1}));
    // The second entry still has its default value: a report touches only the filter it names.
    EXPECT_EQ(filters[1], KR3Settings().interferenceMitigation.filters[1]);
    EXPECT_EQ(features(), (std::vector<std::pair<std::string, bool>>{{"InterferenceMitigation", true}}));
}

// A list of ids, one reported id, and the ids with their modes that should result.
struct FilterListRow {
    const char* name;
    std::vector<std::uint32_t> before;
    std::uint32_t reported;
    std::vector<std::pair<std::uint32_t, FilterMode>> after;
};

class KR3FilterListTest : public testing::TestWithParam<FilterListRow> {};

TEST_P(KR3FilterListTest, KeepsTheFiltersInIdOrder) {
    const auto& row = GetParam();
    std::vector<InterferenceFilter> filters;
    // The entries start as Disable and the report is a Notch, so the modes afterwards show which
    // entry was replaced or added.
    for (const auto id : row.before) filters.push_back({id, FilterMode::Disable});
    // Called directly, without a receiver, because lists of other sizes than two are tried here.
    Trelmar::Input::updateFilterList(filters, {row.reported, FilterMode::Notch});
    std::vector<std::pair<std::uint32_t, FilterMode>> after;
    for (const auto& filter : filters) after.emplace_back(filter.id, filter.mode);
    EXPECT_EQ(after, row.after);
}

// A known id is replaced in place and a new one is inserted in id order, in front if it is
// smaller. A list of more than two is not touched, even where it holds the reported id. The row
// names become part of the test names, so they must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    Rows, KR3FilterListTest,
    testing::Values(FilterListRow{"Empty", {}, 2, {{2, FilterMode::Notch}}},
                    FilterListRow{"SameId", {1}, 1, {{1, FilterMode::Notch}}},
                    FilterListRow{"SecondAfterFirst", {1}, 2, {{1, FilterMode::Disable}, {2, FilterMode::Notch}}},
                    FilterListRow{"FirstBeforeSecond", {2}, 1, {{1, FilterMode::Notch}, {2, FilterMode::Disable}}},
                    FilterListRow{"TwoReplaceById", {1, 2}, 2, {{1, FilterMode::Disable}, {2, FilterMode::Notch}}},
                    FilterListRow{"MoreThanTwoLeftAlone",
                                  {1, 2, 2},
                                  1,
                                  {{1, FilterMode::Disable}, {2, FilterMode::Disable}, {2, FilterMode::Disable}}}),
    [](const testing::TestParamInfo<FilterListRow>& info) { return info.param.name; });

TEST_F(KR3StatusLogsTest, TheDataSourcesGiveTheCorrectionSourceState) {
    struct Row {
        std::vector<Source> sources;
        std::int32_t state;
        std::int32_t source;
        std::string text;
    };
    // Status 2 under the name NCOM1 gives state 1, locked. It is not enough by itself: XYZ with
    // the same status stays unlocked, as does an empty list. The last row has no client, and its
    // COM2 gives state 2 with source 1.
    for (const Row& row :
         {Row{{{"NCOM1", 2, 26}}, 1, 0, "Locked"}, Row{{{"XYZ", 2, 99}}, 0, 0, "Unlocked"}, Row{{}, 0, 0, "Unlocked"},
          // The receiver's client is not locked: the last other source decides, the client stays.
          Row{{{"NCOM1", 1, 26}, {"COM1", 3, 1}, {"ICOM2", 2, 99}}, 1, 0, "Locked"},
          Row{{{"COM2", 0, 2}}, 2, 1, "Unlocked"}}) {
        channel.deliver({sourceStatusFrame(row.sources)});
        // One channel serves all rows, so the latest call is the one that belongs to this row.
        const auto information = channel.output.last("setNTRIPInformation").only<Halvorn::Encoders::NTRIPInformation>();
        EXPECT_EQ(information.state, row.state) << row.sources.size();
        EXPECT_EQ(information.source, row.source) << row.sources.size();
        EXPECT_EQ(information.stateText, row.text) << row.sources.size();
    }
}

TEST_F(KR3StatusLogsTest, TheVersionChoosesTheSignalTableByCard) {
    // This card's table has L5, B2A, B2I and E5A, which the second card's table lacks.
    channel.deliver({logFrame(versionWithModel("MFDRZNTBN"))});
    EXPECT_EQ(channel.connector.getModelName(), "MFDRZNTBN");
    EXPECT_EQ(channel.connector.getModelInfo().version, "5.3.0");
    EXPECT_EQ(trackedSignals(channel.output), (std::map<std::int32_t, std::map<std::string, bool>>{
                                                  {1, {{"L1", true}, {"L2", true}, {"L5", true}}},
                                                  {2, {{"L1", true}, {"L2", true}}},
                                                  {3, {{"B1", true}, {"B2A", true}, {"B2B", true}, {"B2I", true}}},
                                                  {4, {{"E1", true}, {"E5A", true}, {"E5B", true}}}}));
    auto tracking = settings().gnss.signalTracking;
    // This card switches GLONASS off in the settings, although it was not reported as off by any
    // tracking log.
    EXPECT_FALSE(tracking.glonass);
    EXPECT_EQ(tracking.beiDouB2A, true);
    const auto cards =
        channel.output.last("setGNSSInformation").only<std::vector<Trelmar::Configuration::GNSSCardInfo>>();
    ASSERT_EQ(cards.size(), 1U);
    EXPECT_EQ(cards[0].model, "MFDRZNTBN");

    VersionBody other = versionWithModel("FFNRYNTGN");
    // The version text comes from the last component, while the model comes from the first.
    other.components.back().softwareVersion = "5.4.1";
    channel.deliver({logFrame(other)});
    EXPECT_EQ(channel.connector.getModelName(), "FFNRYNTGN");
    EXPECT_EQ(channel.connector.getModelInfo().version, "5.4.1");
    // The whole table is compared, so signals left over from the first card would fail here.
    EXPECT_EQ(trackedSignals(channel.output),
              (std::map<std::int32_t, std::map<std::string, bool>>{{1, {{"L1", true}, {"L2", true}}},
                                                                   {2, {{"L1", true}, {"L2", true}}},
                                                                   {3, {{"B1", true}, {"B2B", true}}},
                                                                   {4, {{"E1", true}, {"E5B", true}}}}));
    tracking = settings().gnss.signalTracking;
    // A version log sets the tracking anew: GLONASS, off for the card before, is on again.
    EXPECT_TRUE(tracking.glonass);
    // A signal the card does not have is absent, which is not the same as switched off.
    EXPECT_FALSE(tracking.beiDouB2A.has_value());
    // Heading from the fifth model letter (Y), INS from the eighth (G is none).
    const auto model = channel.connector.getModelInfo();
    EXPECT_TRUE(model.headingModel);
    EXPECT_FALSE(model.spanModel);
}

TEST_F(KR3StatusLogsTest, AnOEM6CardIsNeitherHeadingNorINSCapable) {
    VersionBody oem6 = versionWithModel("D2LRZNTBN");
    // The hardware version matters beside the model: cardWithoutCapabilities() changes nothing
    // else, and its log is dropped.
    oem6.components.front().hardwareVersion = "OEM628-1.01";
    channel.deliver({logFrame(oem6)});
    const auto model = channel.connector.getModelInfo();
    EXPECT_FALSE(model.headingModel);
    EXPECT_FALSE(model.spanModel);
}

TEST_F(KR3StatusLogsTest, SettingsLogsUpdateTheCurrentSettings) {
    // All in one delivery. Each log writes its own part of the settings, so the checks below can
    // be read against them one by one.
    channel.deliver(
        {logFrame(AntennaPowerBody{3}), logFrame(RTKSourceBody{.type = 10, .stationId = "ANY"}),
         logFrame(PPSControlBody{.switchCode = 1, .polarityPositive = true, .pulseWidth = 2500}),
         logFrame(SBASControlBody{.enabled = true}), logFrame(GGAQualityBody{{{17, 2}, {69, 5}}}),
         logFrame(SetTimeBaseBody{.primarySystem = 3}), logFrame(PPPSourceBody{5}),
         logFrame(ElevationCutoffBody{.constellation = 0, .angleDegrees = 10.0F}),
         logFrame(NMEAFormatBody{.field = 0, .format = "3.7"}), logFrame(ITSpectralAnalysisBody{{2, 6}}),
         logFrame(ITFrontEndModeBody{.band = 3, .mode = 1}),
         logFrame(AssignLBandBeamBody{.mode = 2, .beamName = "EU", .frequency = 1545000000, .baudRate = 1200}),
         logFrame(PTPTimescaleBody{0}), logFrame(PTPProfileBody{6})});
    const auto current = settings();
    // Power value 3 means the primary antenna has voltage and the secondary has none.
    EXPECT_TRUE(current.gnss.primaryAntennaVoltage);
    EXPECT_FALSE(current.gnss.secondaryAntennaVoltage);
    // Source type 10 with station ANY is read as Auto, the counterpart of the command RTKSOURCE
    // AUTO ANY.
    EXPECT_EQ(current.corrections.rtk, "Auto");
    EXPECT_TRUE(current.gnss.ppsEnabled);
    // The receiver's width is divided by 1000 and the rest dropped: 2500 gives 2, not 3.
    EXPECT_EQ(current.gnss.ppsPulseWidth, 2);
    EXPECT_TRUE(current.corrections.sbas);
    // Taken from the pair {69, 5}; the pair {17, 2} in the same log does not decide it.
    EXPECT_EQ(current.nmea.dqi, 5);
    EXPECT_EQ(current.gnss.primaryTimingSource, "BEIDOU");
    EXPECT_EQ(current.position.pppMode, "KASTO");
    // The log reports degrees and the settings hold radians.
    EXPECT_NEAR(current.gnss.elevationMask, 10.0 * InputTest::degree, 1e-9);
    // The digits after the point count: "3.7" gives 7.
    EXPECT_EQ(current.nmea.precision, 7);
    EXPECT_EQ(current.rfSpectrum.band, Trelmar::Configuration::RFSpectrumBand::LBand);
    // Band 3 is L2, and mode 1 switches it on.
    EXPECT_TRUE(current.hdrMode.l2);
    // Beam mode 2 is shown as USER, with the reported name beside it.
    EXPECT_EQ(current.corrections.lBandBeams.front().mode, "USER");
    EXPECT_EQ(current.corrections.lBandBeams.front().beam, "EU");
    EXPECT_EQ(current.ptp.timescale, "PTP");
    EXPECT_EQ(current.ptp.profile, "ITU-T");
    EXPECT_TRUE(channel.output.last("setRFSpectrumPath").only<bool>());
    // The engine status is read in place from here on, so the lock has to be held to the end of
    // the test, for the beam pointer as well.
    std::lock_guard lock(channel.output.getMutex());
    EXPECT_NEAR(channel.output.getEngineStatus().gnssInformation.getElevationMask(), 10.0 * InputTest::degree, 1e-9);
    const auto* beam = channel.output.getEngineStatus().lbandInformation.findBeam(0);
    // Must stop the test on null, because the next line reads through the pointer.
    ASSERT_NE(beam, nullptr);
    EXPECT_EQ(beam->mode, "USER");
}

// A row's logs are delivered together, and its check then gets the settings from before and after
// them.
struct PortRow {
    const char* name;
    std::vector<Bytes> frames;
    // The earlier settings let a check show that the other ports were left as they were.
    std::function<void(const KR3Settings& before, const KR3Settings& after)> check;
};

class KR3PortLogsTest : public testing::TestWithParam<PortRow> {};

TEST_P(KR3PortLogsTest, UpdatesThePorts) {
    // A channel for each row, so `before` holds the settings of a connector that has received
    // nothing.
    Channel channel(address);
    const auto before = channel.connector.getSettings();
    channel.deliver(GetParam().frames);
    GetParam().check(before, channel.connector.getSettings());
}

// Names just the three members the rows vary. The period is in seconds, so the expected rate is
// its inverse.
LogListEntry listed(std::uint32_t port, std::uint16_t id, double period) {
    return LogListEntry{.port = port, .messageId = id, .period = period};
}

// Port numbers depend on the log. COM1 is 32 in a log list but 1 in an interface mode or serial
// log, and 23 and 24 are the first and second network ports.
INSTANTIATE_TEST_SUITE_P(
    Rows, KR3PortLogsTest,
    testing::Values(
        PortRow{"LogListRates",
                {logFrame(LogListBody{{listed(32, 218, 0.2), listed(32, 227, 1.0)}})},
                [](const KR3Settings& before, const KR3Settings& after) {
                    // Port 32 is COM1. A period of 0.2 s gives 1 / 0.2 = 5 per second, and 1.0 s
                    // gives 1.
                    EXPECT_EQ(after.serialPorts[0].usage,
                              (Trelmar::Configuration::PortUsage{OutputUsage{
                                  OutputType::NMEA, std::vector<PortOutputString>{{"GGA", 5}, {"ZDA", 1}}}}));
                    EXPECT_EQ(after.serialPorts[1], before.serialPorts[1]);
                    EXPECT_EQ(after.icomPorts, before.icomPorts);
                }},
        PortRow{"PositionLogThenSentence",
                {logFrame(LogListBody{{listed(64, 42, 1.0), listed(64, 218, 0.0)}})},
                [](const KR3Settings&, const KR3Settings& after) {
                    // A period of 0.0 has no inverse and is taken as a rate of 1. BESTPOS, which
                    // is not a sentence, shares the NMEA list with GGA.
                    EXPECT_EQ(after.serialPorts[1].usage,
                              (Trelmar::Configuration::PortUsage{OutputUsage{
                                  OutputType::NMEA, std::vector<PortOutputString>{{"BESTPOS", 1}, {"GGA", 1}}}}));
                }},
        PortRow{"WholeLogAfterSentence",
                {logFrame(LogListBody{{listed(4000, 218, 1.0), listed(4000, 2287, 1.0), listed(10400, 218, 1.0)}})},
                [](const KR3Settings& before, const KR3Settings& after) {
                    // Message 2287 stands for the whole output, so it replaces the sentence listed
                    // before it and leaves no list of strings.
                    EXPECT_EQ(after.icomPorts[0].usage,
                              (Trelmar::Configuration::PortUsage{OutputUsage{OutputType::SORKEL, std::nullopt}}));
                    // The entry for port 10400 has no effect on the serial ports.
                    EXPECT_EQ(after.serialPorts, before.serialPorts);
                }},
        PortRow{"InterfaceModeInput",
                {logFrame(InterfaceModeBody{.port = 24, .receiveMode = 14, .transmitMode = 0})},
                [](const KR3Settings&, const KR3Settings& after) {
                    // Port 24 is the second network port, and receive mode 14 is RTCMv3.
                    EXPECT_EQ(after.icomPorts[1].usage,
                              (Trelmar::Configuration::PortUsage{InputUsage{InputType::RTCMv3}}));
                }},
        PortRow{"InterfaceModeNone",
                {logFrame(InterfaceModeBody{.port = 24, .receiveMode = 14, .transmitMode = 0}),
                 logFrame(InterfaceModeBody{.port = 24, .receiveMode = 0, .transmitMode = 0})},
                [](const KR3Settings&, const KR3Settings& after) {
                    // The first log gives the port a usage, so that NoUsage here is the work of
                    // the second and not merely the starting state.
                    EXPECT_EQ(after.icomPorts[1].usage, (Trelmar::Configuration::PortUsage{NoUsage{}}));
                }},
        PortRow{"InterfaceModeConfiguration",
                {logFrame(InterfaceModeBody{.port = 1, .receiveMode = 1, .transmitMode = 1}),
                 logFrame(InterfaceModeBody{.port = 46, .receiveMode = 1, .transmitMode = 1})},
                [](const KR3Settings&, const KR3Settings& after) {
                    // Mode 1 in both directions depends on the kind of port: on COM1 it is a
                    // configuration input.
                    EXPECT_EQ(after.serialPorts[0].usage,
                              (Trelmar::Configuration::PortUsage{InputUsage{InputType::CONFIG}}));
                    // On a network port the same pair of modes means external logging. Port 46 is
                    // the fifth in the list.
                    EXPECT_EQ(after.icomPorts[4].usage,
                              (Trelmar::Configuration::PortUsage{OutputUsage{OutputType::ExtLog, std::nullopt}}));
                }},
        PortRow{"ICOMDisabled",
                {logFrame(ICOMConfigBody{.port = 24, .protocol = 1, .endpoint = "1.2.3.4:5"})},
                [](const KR3Settings& before, const KR3Settings& after) {
                    // Protocol 1 means disabled, held as -1 since no transport applies.
                    EXPECT_EQ(static_cast<int>(after.icomPorts[1].transport), -1);
                    // The endpoint in a disabled report is not taken over, so the port number and
                    // address last known are kept.
                    EXPECT_EQ(after.icomPorts[1].port, before.icomPorts[1].port);
                    EXPECT_EQ(after.icomPorts[1].endpoint, before.icomPorts[1].endpoint);
                }},
        PortRow{"ICOMUDP",
                {logFrame(ICOMConfigBody{.port = 24, .protocol = 3, .endpoint = "127.0.0.9:3001"})},
                [](const KR3Settings&, const KR3Settings& after) {
                    EXPECT_EQ(after.icomPorts[1].transport, Trelmar::Configuration::ICOMTransport::UDP);
                    EXPECT_EQ(after.icomPorts[1].port, 3001);
                    EXPECT_EQ(after.icomPorts[1].endpoint, "127.0.0.9");
                }},
        PortRow{"SerialProtocolOfCOM3Ignored",
                {logFrame(SerialProtocolBody{.port = 3, .protocol = 1})},
                [](const KR3Settings& before, const KR3Settings& after) {
                    // A protocol report for COM3 changes nothing, just as no protocol command is
                    // sent to that port.
                    EXPECT_EQ(after.serialPorts, before.serialPorts);
                }},
        PortRow{"SerialProtocolOfCOM2",
                {logFrame(SerialProtocolBody{.port = 2, .protocol = 1})},
                [](const KR3Settings&, const KR3Settings& after) {
                    // Port 2 is the second entry, and protocol 1 is RS422.
                    EXPECT_EQ(after.serialPorts[1].protocol, Trelmar::Configuration::SerialProtocol::RS422);
                }},
        PortRow{"SerialConfig",
                {logFrame(SerialConfigBody{.port = 3, .baudRate = 115200, .parity = 2, .dataBits = 7, .stopBits = 2})},
                [](const KR3Settings&, const KR3Settings& after) {
                    EXPECT_EQ(after.serialPorts[2].baudRate, 115200);
                    // Parity is reported as a number and held as a word; 2 is Odd.
                    EXPECT_EQ(after.serialPorts[2].parity, "Odd");
                    EXPECT_EQ(after.serialPorts[2].dataBits, 7);
                    EXPECT_EQ(after.serialPorts[2].stopBits, 2);
                }},
        PortRow{"Ethernet",
                {logFrame(IPConfigBody{.interface = 2, .addressMode = 1}),
                 logFrame(DNSConfigBody{{"10.0.0.53", "10.0.0.54"}}),
                 logFrame(IPStatusBody{
                     {{1, "1.1.1.1", "255.0.0.0", "1.0.0.1"}, {2, "10.0.0.7", "255.255.255.0", "10.0.0.1"}}, {}})},
                [](const KR3Settings&, const KR3Settings& after) {
                    EXPECT_EQ(after.lan.mode, "DHCP");
                    // The log lists two servers and the first one is kept.
                    EXPECT_EQ(after.lan.dns, "10.0.0.53");
                    // Interface 2 is used, the one the IPCONFIG log above names, although
                    // interface 1 comes first in the list.
                    EXPECT_EQ(after.lan.address, "10.0.0.7");
                    EXPECT_EQ(after.lan.subnetMask, "255.255.255.0");
                    EXPECT_EQ(after.lan.gateway, "10.0.0.1");
                }}),
    [](const testing::TestParamInfo<PortRow>& info) { return info.param.name; });

// A frame that arrives whole but has a body the connector cannot use.
struct BadLogRow {
    const char* name;
    Bytes frame;
};

class KR3BadLogTest : public testing::TestWithParam<BadLogRow> {};

TEST_P(KR3BadLogTest, IsDroppedWithOneTraceLineAndTheLinkStays) {
    Channel channel(address);
    channel.deliver({GetParam().frame});
    const auto lines = channel.trace.lines();
    // Exactly one line: the fault is reported once, and nothing else is traced for the delivery.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_NE(lines[0].find("KR3 command channel: message"), std::string::npos) << lines[0];
    // Still the first client, so the connector has not dropped the link and connected again.
    EXPECT_EQ(channel.receiver.clientsServed("ICOM7"), 1U);
    // The link must also still carry a command, and no error may be left from the bad log.
    channel.connector.sendCommand("SAVECONFIG", false);
    EXPECT_TRUE(channel.connector.takeErrors().empty());
}

// A known model on hardware that has no entry, so the card's abilities cannot be told.
VersionBody cardWithoutCapabilities() {
    VersionBody body = KR3Scenario::defaultVersion();
    body.components.front().hardwareVersion = "UNKNOWN-1.0";
    return body;
}

// Each row has one fault: a system number without a name, a format without a point, a notch width
// that is not accepted, unknown hardware, an endpoint whose port is not a number, a parity without
// a word, and a list that announces two entries but has only 30 bytes.
INSTANTIATE_TEST_SUITE_P(
    Rows, KR3BadLogTest,
    testing::Values(BadLogRow{"TimeBaseSystem", logFrame(SetTimeBaseBody{.primarySystem = 7})},
                    BadLogRow{"FormatWithoutPoint", logFrame(NMEAFormatBody{.field = 0, .format = "8"})},
                    BadLogRow{"NotchWidth", logFrame(ITProgFiltConfigBody{
                                                .mode = 0, .centreFrequency = 1575.42F, .bandwidth = 0.3F})},
                    BadLogRow{"CardWithoutCapabilities", logFrame(cardWithoutCapabilities())},
                    BadLogRow{"ICOMEndpoint", logFrame(ICOMConfigBody{.port = 24, .protocol = 2, .endpoint = "a:b"})},
                    BadLogRow{"Parity", logFrame(SerialConfigBody{.port = 1, .baudRate = 9600, .parity = 5})},
                    BadLogRow{"LogListCutShort",
                              truncated(logFrame(LogListBody{{listed(32, 218, 1.0), listed(32, 227, 1.0)}}), 5, 30)}),
    [](const testing::TestParamInfo<BadLogRow>& info) { return info.param.name; });

// A log with a bad value is not undone as a whole: its members are written one after the other,
// and the fault ends the work at the bad one.
TEST(KR3BadLogValuesTest, WhatWasWrittenBeforeTheFaultStays) {
    Channel channel(address);
    channel.deliver(
        {logFrame(SerialConfigBody{.port = 1, .baudRate = 57600, .parity = 5, .dataBits = 8, .stopBits = 1}),
         logFrame(ICOMConfigBody{.port = 23, .protocol = 3, .endpoint = "a:b"})});
    const auto current = channel.connector.getSettings();
    // Written before the parity was reached, so the new rate stays.
    EXPECT_EQ(current.serialPorts[0].baudRate, 57600);
    // Parity 5 has no word, so the member is still empty.
    EXPECT_EQ(current.serialPorts[0].parity, "");
    // Protocol 3 was taken over before the endpoint was split.
    EXPECT_EQ(current.icomPorts[0].transport, Trelmar::Configuration::ICOMTransport::UDP);
    // "b" is not a port number, and the host part "a" is not kept on its own either.
    EXPECT_EQ(current.icomPorts[0].endpoint, "");
}

}  // namespace

}  // namespace KR3StatusLogsTestFile
