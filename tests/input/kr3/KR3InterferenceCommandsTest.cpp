// The KR3 command connector's interference and spoofing operations against the fake KR3 on 127.0.0.33.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "input/kr3/KR3ConnectorTestSupport.h"

namespace KR3InterferenceCommandsTestFile {

using namespace KR3Test;
using Halvorn::TestPeers::CommandRule;
using Halvorn::TestPeers::KR3Scenario;
using Trelmar::Configuration::FilterMode;
using Trelmar::Configuration::FilterSignal;
using Trelmar::Configuration::InterferenceFilter;
using Trelmar::Configuration::KR3Settings;
using Trelmar::Configuration::RFSpectrumBand;
using Trelmar::Configuration::RFSpectrumBandType;
using Trelmar::Configuration::SpoofingCalibrationState;
using Trelmar::Input::KR3CommandTimings;
using Trelmar::Input::KR3NovAtelConfiguration;

namespace {

// Runs a command connector against a fake receiver and checks which command lines arrive, which
// errors are kept and what the settings show afterwards. The table from rows() covers front end
// modes, spectrum analysis and interference filters, while the tests after it build their own
// Started to follow filter records, spoofing detection and calibration. A scenario sets what the
// receiver reports at the start and how it answers. The connector takes that report into its
// settings, and an operation then works from the difference between those settings and the
// request. Calibration needs detection switched on first.
const std::string address = "127.0.0.33";

// Every wait is long enough for a loaded machine; a test that waits one out on purpose shortens that one.
KR3CommandTimings timings(std::chrono::milliseconds spacing = 0ms) {
    // The limits are upper bounds that a test normally does not reach, so their size costs no
    // time. The spacing is different, because it is a pause that is really spent after an answered
    // command; it is therefore zero unless a test asks for it.
    return {.replyWait = 5s,
            .spacing = spacing,
            .logWait = 10s,
            .spoofingStatusWait = 10s,
            .calibrationWait = 10s,
            .calibrationStatusWait = 10s};
}

struct Started : StartedChannel {
    // Both arguments have defaults, so a test names just what it changes. The waits must be fixed
    // here, before the base connects, which is why tests shorten a copy of timings() first and
    // pass it in.
    explicit Started(KR3Scenario scenario = {}, KR3CommandTimings waits = timings())
        : StartedChannel(address, std::move(scenario), waits) {}
};

// Serves both as the configuration the receiver starts with and as the command text expected for
// notchL1(), so the two must stay in step.
const std::string gpsL1Notch = "ITPROGFILTCONFIG GPSL1 PF0 ENABLE NOTCHFILTER 1575.420000 0.5";

// Filter ids count from 1 while the command counts from 0, so id 1 becomes PF0. The bandwidth is a
// selector and not a width: 1 is written as 0.5, and 3 as 2.5 in FilterCommandTexts.
InterferenceFilter notchL1() {
    return {.id = 1,
            .mode = FilterMode::Notch,
            .signal = FilterSignal::L1,
            .cutOffFrequency = 1575.42,
            .constellation = 1,
            .notchBandwidth = 1};
}

// A row holds its name, the receiver's scenario, the operation, the command lines expected and the
// errors expected. The operation gets the settings by value, so it edits its own copy and the
// connector still holds the old state to compare with.
std::vector<CommandRow> rows() {
    return {
        {"front end: a band without command sends nothing",
         {},
         [](auto& c, KR3Settings s) {
             // Inverting the value makes sure that there is a change to apply: an empty or false
             // l5 becomes true, a true one becomes false. Without a change, the empty command list
             // would prove nothing about the band.
             s.hdrMode.l5 = !s.hdrMode.l5.value_or(false);
             c.applyHDRMode(s.hdrMode);
         },
         {},
         {}},
        {"front end: each band saved on its own",
         scenarioWith({"ITFRONTENDMODE L1 CIC3", "ITFRONTENDMODE L2 HDR"}),
         [](auto& c, KR3Settings s) {
             // Shows that the scenario's lines were taken in, CIC3 as false and HDR as true. Both
             // bands are then inverted, so each one needs a command and its own SAVECONFIG.
             EXPECT_FALSE(s.hdrMode.l1);
             EXPECT_TRUE(s.hdrMode.l2);
             s.hdrMode.l1 = true;
             s.hdrMode.l2 = false;
             c.applyHDRMode(s.hdrMode);
         },
         {"ITFRONTENDMODE L1 HDR", "SAVECONFIG", "ITFRONTENDMODE L2 CIC3", "SAVECONFIG"},
         {}},
        {"spectrum after filtering",
         {},
         [](auto& c, KR3Settings) {
             // Just the type and the band are given; the trailing values 1000 1K 10 5 are added by
             // the connector.
             c.applyRFSpectrum({.bandType = RFSpectrumBandType::PostFilterBand, .band = RFSpectrumBand::BeiDouB2A});
         },
         {"ITSPECTRALANALYSIS POSTFILTER BEIDOUB2A 1000 1K 10 5", "SAVECONFIG"},
         {}},
        {"spectrum off",
         scenarioWith({"ITSPECTRALANALYSIS POSTDECIMATION GPSL2 1000 1K 10 5"}),
         [](auto& c, KR3Settings) {
             // The command for Off still carries a band, and it is the requested GPSL1, not the
             // GPSL2 that the receiver was analysing.
             c.applyRFSpectrum({.bandType = RFSpectrumBandType::Off, .band = RFSpectrumBand::GPSL1});
         },
         {"ITSPECTRALANALYSIS OFF GPSL1 1000 1K 10 5", "SAVECONFIG"},
         {}},
        {"spectrum band outside the table: only the save",
         {},
         [](auto& c, KR3Settings) {
             // The cast makes a value for which no analysis command is built. The error list stays
             // empty, so the caller is not told that the band was dropped.
             c.applyRFSpectrum({.bandType = RFSpectrumBandType::PassBand, .band = RFSpectrumBand(20)});
         },
         {"SAVECONFIG"},
         {}},
        {"a notch switched on",
         scenarioWith({"ITPROGFILTCONFIG GPSL2 PF0 DISABLE NOTCHFILTER  "}),
         [](auto& c, KR3Settings s) {
             // Index 0 holds filter id 1, which is PF0. The receiver has PF0 on GPSL2 but
             // disabled, so the change of band needs no command to switch the old one off.
             s.interferenceMitigation.filters.at(0) = notchL1();
             c.applyInterferenceFilters(s.interferenceMitigation);
         },
         {"ITPROGFILTCONFIG GPSL1 PF0 ENABLE NOTCHFILTER 1575.420000 0.5", "SAVECONFIG"},
         {}},
        {"a filter disabled under a post-filter analysis of its band",
         scenarioWith({gpsL1Notch, "ITSPECTRALANALYSIS POSTFILTER GPSL1 1000 1K 10 5"}),
         [](auto& c, KR3Settings s) {
             // The order matters here: the analysis leaves POSTFILTER and is saved before the
             // filter goes off. Disable names no filter type, so NOTCHFILTER in the expected line
             // comes from the filter held until now, and the two trailing spaces are the empty
             // frequency and width.
             auto off = notchL1();
             off.mode = FilterMode::Disable;
             off.cutOffFrequency.reset();
             off.notchBandwidth.reset();
             s.interferenceMitigation.filters.at(0) = off;
             c.applyInterferenceFilters(s.interferenceMitigation);
         },
         {"ITSPECTRALANALYSIS POSTDECIMATION GPSL1 1000 1K 10 5", "SAVECONFIG",
          "ITPROGFILTCONFIG GPSL1 PF0 DISABLE NOTCHFILTER  ", "SAVECONFIG"},
         {}},
        {"a filter disabled by a record without band is switched off on its own band",
         scenarioWith({gpsL1Notch}),
         [](auto& c, KR3Settings s) {
             // The record has no signal and no constellation, so both GPSL1 and NOTCHFILTER must
             // be taken from what the receiver reported.
             s.interferenceMitigation.filters.at(0) = {.id = 1, .mode = FilterMode::Disable};
             c.applyInterferenceFilters(s.interferenceMitigation);
         },
         {"ITPROGFILTCONFIG GPSL1 PF0 DISABLE NOTCHFILTER  ", "SAVECONFIG"},
         {}},
        {"a filter moved to another band is switched off on the old one first",
         scenarioWith({"ITPROGFILTCONFIG GALILEOE1 PF1 ENABLE BANDPASSFILTER 1575.420000 "}),
         [](auto& c, KR3Settings s) {
             // The first command repeats the old band, type and frequency with DISABLE, and the
             // second enables PF1 on GPSL5. No frequency was given for the new band, so its place
             // stays empty instead of inheriting 1575.42.
             s.interferenceMitigation.filters.at(1) = {
                 .id = 2, .mode = FilterMode::BandPass, .signal = FilterSignal::L5, .constellation = 1};
             c.applyInterferenceFilters(s.interferenceMitigation);
         },
         {"ITPROGFILTCONFIG GalileoE1 PF1 DISABLE BANDPASSFILTER 1575.420000 ", "SAVECONFIG",
          "ITPROGFILTCONFIG GPSL5 PF1 ENABLE BANDPASSFILTER  ", "SAVECONFIG"},
         {}},
        {"notch to band-pass on the same band",
         scenarioWith({gpsL1Notch}),
         [](auto& c, KR3Settings s) {
             // The band is unchanged, so one ENABLE with the new type replaces the notch and no
             // DISABLE goes before it. The trailing space is the place of the missing width.
             auto bandPass = notchL1();
             bandPass.mode = FilterMode::BandPass;
             bandPass.notchBandwidth.reset();
             s.interferenceMitigation.filters.at(0) = bandPass;
             c.applyInterferenceFilters(s.interferenceMitigation);
         },
         {"ITPROGFILTCONFIG GPSL1 PF0 ENABLE BANDPASSFILTER 1575.420000 ", "SAVECONFIG"},
         {}},
        {"a filter the receiver does not have",
         {},
         [](auto& c, KR3Settings s) {
             // Works on a copy of the list with a third record added. The first two records are
             // unchanged and send nothing; the third has no counterpart among PF0 and PF1 and ends
             // as an error that names its id.
             auto filters = s.interferenceMitigation.filters;
             filters.push_back({.id = 3, .mode = FilterMode::Disable});
             c.applyInterferenceFilters({filters});
         },
         {},
         {"Unknown interference filter: 3"}},
    };
}

// Passing the type lets the shared helper open its channels with this file's address and timings.
TEST(KR3InterferenceCommandsTest, EachChangeSendsItsCommandsInOrder) { expectCommandRows<Started>(rows()); }

// The stored record of the receiver's filter PF0 holds this body.
bool receiverHolds(const Halvorn::TestPeers::FakeKR3& receiver, const Halvorn::TestPeers::ITProgFiltConfigBody& body) {
    // The body is compared in its serialized form, so the frequency and the bandwidth must match
    // bit for bit. The filter is identified by the filterId inside the body, not by the place of
    // the record in the store.
    const auto wanted = Halvorn::TestPeers::payload(body);
    constexpr std::size_t headerLength = 28;
    for (const auto& frame : receiver.storedRecords()) {
        // Four bytes follow the body in a frame. Comparing the whole size first also keeps
        // std::equal inside the frame, since a shorter record would be read past its end.
        if (frame.size() != headerLength + wanted.size() + 4) continue;
        if (std::equal(wanted.begin(), wanted.end(), frame.begin() + headerLength)) return true;
    }
    return false;
}

TEST(KR3InterferenceCommandsTest, AFilterSwitchedOffWithoutBandIsHeldOffByTheReceiver) {
    Started started(scenarioWith({gpsL1Notch}));
    auto& connector = started.channel.connector;
    // GPS L1 is the receiver's band code 0; a notch is mode 0.
    const Halvorn::TestPeers::ITProgFiltConfigBody on{
        .frequency = 0, .filterId = 0, .enabled = true, .mode = 0, .centreFrequency = 1575.42F, .bandwidth = 0.5F};
    // Without this check, the final one could not show that the command changed the record.
    ASSERT_TRUE(receiverHolds(started.channel.receiver, on));
    auto settings = connector.getSettings().interferenceMitigation;
    ASSERT_EQ(settings.filters.at(0).mode, FilterMode::Notch);
    // Neither signal nor constellation is set, so the band has to come from the connector's own
    // settings.
    settings.filters.at(0) = {.id = 1, .mode = FilterMode::Disable};
    connector.applyInterferenceFilters(settings);
    EXPECT_TRUE(connector.takeErrors().empty());
    // Here frequency is the band code of GPS L1, so a match means that the command reached the
    // filter on its own band. The centre frequency and the bandwidth are left at their defaults,
    // as the command sends none.
    EXPECT_TRUE(receiverHolds(started.channel.receiver, {.frequency = 0, .filterId = 0, .enabled = false, .mode = 0}));
}

TEST(KR3InterferenceCommandsTest, FilterCommandTexts) {
    using Trelmar::Input::makeFilterCommand;
    EXPECT_EQ(makeFilterCommand(notchL1(), FilterMode::Notch, true), gpsL1Notch);
    // LBand is written without a constellation. Id 2 becomes PF1 and bandwidth 3 becomes 2.5.
    InterferenceFilter lband{.id = 2, .signal = FilterSignal::LBand, .cutOffFrequency = 1545.0, .notchBandwidth = 3};
    EXPECT_EQ(makeFilterCommand(lband, FilterMode::Notch, true),
              "ITPROGFILTCONFIG LBand PF1 ENABLE NOTCHFILTER 1545.000000 2.5");
    // With no signal the band's place is empty, hence the two spaces before PF0. Neither a filter
    // type nor a width appears for Disable with bandwidth 9.
    EXPECT_EQ(makeFilterCommand({.id = 1, .notchBandwidth = 9}, FilterMode::Disable, false),
              "ITPROGFILTCONFIG  PF0 DISABLE  ");
}

TEST(KR3InterferenceCommandsTest, SpoofingDetectionOnWaitsForTheReceiverStatus) {
    Started started;
    auto& connector = started.channel.connector;
    // The call returns once the status has been taken in, so the settings can be read below
    // without any further wait.
    connector.applySpoofingDetection(true);
    EXPECT_EQ(started.lines(), (std::vector<std::string>{"SKDETECTCONFIG ENABLE", "LOG RXSTATUSB"}));
    EXPECT_EQ(connector.getSettings().spoofing.state, SpoofingCalibrationState::Passed);
    EXPECT_TRUE(connector.getSettings().spoofing.enabled);
    // Looking at the first call means that 1 has to be the first value shown, not one that follows
    // an earlier 0.
    EXPECT_EQ(started.channel.output.callsTo("setSpoofingState").front().only<std::int32_t>(), 1);
    EXPECT_TRUE(connector.takeErrors().empty());
}

TEST(KR3InterferenceCommandsTest, SpoofingDetectionWithoutStatusEndsAfterItsBound) {
    KR3Scenario scenario;
    // The request for the status log is accepted but no status follows, so just the time limit can
    // end the call.
    scenario.rules = {CommandRule::ok("LOG RXSTATUSB")};
    auto waits = timings();
    waits.spoofingStatusWait = 300ms;
    Started started(scenario, waits);
    auto& connector = started.channel.connector;
    const auto before = std::chrono::steady_clock::now();
    connector.applySpoofingDetection(true);
    // The lower bound proves that the call really waited; the error alone could also come from
    // giving up at once.
    EXPECT_GE(std::chrono::steady_clock::now() - before, waits.spoofingStatusWait);
    EXPECT_EQ(connector.takeErrors(),
              (std::vector<std::string>{"Timed out waiting for the spoofing detection status"}));
    EXPECT_EQ(connector.getSettings().spoofing.state, SpoofingCalibrationState::Unknown);
}

TEST(KR3InterferenceCommandsTest, SpoofingDetectionOffDoesNotWait) {
    Started started;
    auto& connector = started.channel.connector;
    connector.applySpoofingDetection(false);
    // No status log is requested, so there is nothing to wait for and the state goes to Unknown.
    EXPECT_EQ(started.lines(), (std::vector<std::string>{"SKDETECTCONFIG DISABLE"}));
    EXPECT_EQ(started.channel.output.last("setSpoofingState").only<std::int32_t>(), 0);
    EXPECT_EQ(connector.getSettings().spoofing.state, SpoofingCalibrationState::Unknown);
    EXPECT_TRUE(connector.takeErrors().empty());
}

TEST(KR3InterferenceCommandsTest, CalibrationOutcomes) {
    // NeverEnds accepts the start command without ever sending a result, whereas Refused answers
    // it with an error. Both replace the fake's own calibration by a rule.
    enum class Reply { Calibrates, NeverEnds, Refused };
    struct Case {
        std::string name;
        // Matters just for Calibrates, since the other replies produce no result.
        bool passes;
        Reply reply;
        // A receiver quicker than the pause after an answered command reports its result during that pause.
        std::chrono::milliseconds spacing;
        std::vector<std::string> expected;
        SpoofingCalibrationState state;
        // The number given to the output: 2 for passed and 3 for failed, also when the failure is
        // a time-out.
        std::int32_t shownState;
        std::vector<std::string> errors;
    };
    // The status log and the save follow a passed calibration; the failed rows stop after the
    // first line.
    const std::vector<std::string> passedLines{"SKCALIBRATE START ALL", "LOG ICOM7 SKCALIBRATESTATUSB", "SAVECONFIG"};
    const std::vector<Case> cases{
        {"passed", true, Reply::Calibrates, 0ms, passedLines, SpoofingCalibrationState::Passed, 2, {}},
        {"passed during the pause", true, Reply::Calibrates, 300ms, passedLines, SpoofingCalibrationState::Passed, 2,
         {}},
        {"failed", false, Reply::Calibrates, 0ms, {"SKCALIBRATE START ALL"}, SpoofingCalibrationState::Failed, 3, {}},
        // A calibration without a result is not left in progress: it is shown as failed, which ends the
        // calibrating event.
        {"never ends",
         true,
         Reply::NeverEnds,
         0ms,
         {"SKCALIBRATE START ALL"},
         SpoofingCalibrationState::Failed,
         3,
         {"Timed out waiting for the spoofing calibration"}},
        // A refused command starts nothing: the state stays as the receiver last reported it, nothing is waited for.
        {"refused",
         true,
         Reply::Refused,
         0ms,
         {"SKCALIBRATE START ALL"},
         SpoofingCalibrationState::Passed,
         2,
         {"SKCALIBRATE START ALL"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KR3Scenario scenario;
        scenario.calibrationPasses = c.passes;
        // With a spacing of 300 ms the result comes about 20 ms into the pause, before the
        // connector starts to wait for it. A result that is not remembered would then end as a
        // time-out.
        scenario.timings.calibration = 20ms;
        if (c.reply == Reply::NeverEnds) scenario.rules = {CommandRule::ok("SKCALIBRATE START ALL")};
        if (c.reply == Reply::Refused) scenario.rules = {CommandRule::refuse("SKCALIBRATE START ALL", "Invalid Message")};
        auto waits = timings(c.spacing);
        if (c.reply == Reply::NeverEnds) waits.calibrationWait = 300ms;
        Started started(scenario, waits);
        auto& connector = started.channel.connector;
        // Detection must be on, or calibrateSpoofing() sends nothing. It also brings the state to
        // Passed, which is what the refused row expects to find kept.
        connector.applySpoofingDetection(true);
        ASSERT_TRUE(connector.takeErrors().empty());
        // The log already holds the lines of switching detection on. Its length marks where the
        // calibration's own lines begin.
        const auto mark = started.channel.receiver.commandLog().size();
        connector.calibrateSpoofing();
        const auto all = started.channel.commandLines();
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end()), c.expected);
        EXPECT_EQ(connector.getSettings().spoofing.state, c.state);
        EXPECT_EQ(started.channel.output.last("setSpoofingCalibrationState").only<std::int32_t>(), c.shownState);
        const std::vector<std::string> errors = connector.takeErrors();
        // The sizes must agree before the loop uses the same index in both lists.
        ASSERT_EQ(errors.size(), c.errors.size());
        for (std::size_t at = 0; at < errors.size(); ++at) EXPECT_THAT(errors[at], testing::HasSubstr(c.errors[at]));
    }
}

// After a calibration that timed out, the receiver's next status is taken as it comes, here that a calibration is
// required (it would be ignored while the calibration was still taken to run).
TEST(KR3InterferenceCommandsTest, AfterACalibrationTimeOutTheNextStatusIsTaken) {
    KR3Scenario scenario;
    scenario.rules = {CommandRule::ok("SKCALIBRATE START ALL")};
    auto waits = timings();
    waits.calibrationWait = 300ms;
    Started started(scenario, waits);
    auto& connector = started.channel.connector;
    connector.applySpoofingDetection(true);
    connector.calibrateSpoofing();
    // Confirms the starting point: the time-out has ended the calibration, so the change below is
    // due to the delivered status.
    ASSERT_EQ(connector.getSettings().spoofing.state, SpoofingCalibrationState::Failed);

    std::vector<Halvorn::TestPeers::RXStatusWord> words(5);
    // The calibration bit is looked for in the fourth word; the other words keep their default
    // values.
    words[3].word = Halvorn::TestPeers::calibrationRequiredBit;
    started.channel.deliver({logFrame(Halvorn::TestPeers::RXStatusBody{.errorWord = 0, .words = words})});
    EXPECT_EQ(connector.getSettings().spoofing.state, SpoofingCalibrationState::Uncalibrated);
    EXPECT_EQ(started.channel.output.last("setSpoofingCalibrationState").only<std::int32_t>(), 0);
}

TEST(KR3InterferenceCommandsTest, CalibrationWithDetectionOffSendsNothing) {
    Started started;
    // Detection is off in a fresh channel. The request is dropped silently, with neither a command
    // nor an error.
    started.channel.connector.calibrateSpoofing();
    EXPECT_TRUE(started.lines().empty());
    EXPECT_TRUE(started.channel.connector.takeErrors().empty());
}

}  // namespace

}  // namespace KR3InterferenceCommandsTestFile
