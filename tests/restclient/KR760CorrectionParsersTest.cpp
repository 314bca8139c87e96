// The correction parsers of the KR760 client against a fake KR760: the resource rows on 127.0.0.98, RTK monitoring
// of a real GNSS data connector on 127.0.0.99.

#include <gtest/gtest.h>

#include "KR760ParserTestSupport.h"

namespace KR760CorrectionParsersTestFile {

using namespace KR760ParserTest;
using Halvorn::Encoders::NTRIPInformation;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using namespace Trelmar::Configuration;

namespace {

const std::string rtk = "/api/corrections/rtk";
const std::string beam = "/api/corrections/lband/beam";
const std::string userBeam = "/api/corrections/lband/userbeam";
const std::string mfTune = "/api/corrections/mf/tune";
const std::string uhfParams = "/api/corrections/uhf/params";
const std::string uhfChannel = "/api/corrections/uhf/channel";
const std::string uhfTune = "/api/corrections/uhf/tune";
const std::string mfInstalled = "/api/corrections/mf/installed";
const std::string uhfInstalled = "/api/corrections/uhf/installed";
const std::string ntripStatus = "/api/corrections/ntrip/status";
const std::string hdr = "/api/corrections/hdr";

// The output's mutex is held until the mode has been copied into the returned string. "absent"
// tells a missing beam from one whose mode is still empty.
std::string engineBeamMode(RecordingOutputManager& output, std::int32_t unit) {
    std::lock_guard lock(output.getMutex());
    const auto* found = output.getEngineStatus().lbandInformation.findBeam(unit);
    return found ? found->mode : "absent";
}

// Reduces the recorded calls to (state, source, text), state first although the receiver's body
// names Source first: {"Source":0,"Status":2} comes out as {2, 0, "Unlocked"}.
std::vector<std::tuple<std::int32_t, std::int32_t, std::string>> ntripCalls(const RecordingOutputManager& output) {
    std::vector<std::tuple<std::int32_t, std::int32_t, std::string>> found;
    for (const auto& information : arguments<NTRIPInformation>(output, "setNTRIPInformation")) {
        found.emplace_back(information.state, information.source, information.stateText);
    }
    return found;
}

// A row gives its name, the bodies in reading order and a check of what they leave in the client's
// records and in the recorded output calls. Two optional lists may follow: the expected requests
// and the texts naming unlisted codes. A path may occur several times in a row, to show whether a
// later body replaces, keeps or repeats an earlier result.
TEST(KR760CorrectionParsersTest, ResourcesReadIntoTheRecords) {
    FakeKR760 receiver("127.0.0.98", RestClientTest::quietScenario());
    const std::vector<ParserRow> rows{
        {"rtkOn",
         {{rtk, "true"}},
         [](const Client& client, RecordingOutputManager& output) {
             // The switch is stored as text: true becomes "Auto", false becomes "Off".
             EXPECT_EQ(client.getKR760Settings().corrections.rtk, "Auto");
             EXPECT_EQ(features(output), (std::vector<std::pair<std::string, bool>>{{"RTK ", true}}));
         }},
        {"autoBeamOnTheFirstCardKeepsItsName",
         {{beam, R"([{"Beam":"auto","CardType":2}])"}},
         [](const Client& client, RecordingOutputManager& output) {
             // CardType 2 belongs to entry 0 and CardType 0 to entry 1. This body names card 2
             // alone, so entry 1 must keep its empty mode.
             const auto beams = client.getKR760Settings().corrections.lBandBeams;
             EXPECT_EQ(beams[0].mode, "AUTOMATIC");
             // "auto" sets the mode but is no beam name, so the name stays as it was, here empty.
             EXPECT_EQ(beams[0].beam, "");
             EXPECT_EQ(beams[1].mode, "");
             // The engine status counts units from 1: entry 0 of the settings is unit 1 there,
             // entry 1 is unit 2.
             EXPECT_EQ(engineBeamMode(output, 1), "AUTOMATIC");
         }},
        {"satelliteBeamOnAnotherCardIsManual",
         {{beam, R"([{"CardType":2},{"Beam":"98W","CardType":0},{"Beam":"idle","CardType":"2"}])"}},
         [](const Client& client, RecordingOutputManager& output) {
             // The first element lacks Beam and the third has its CardType as text. Neither ends
             // the loop, so the complete middle element still reaches entry 1.
             const auto beams = client.getKR760Settings().corrections.lBandBeams;
             // A text that is none of auto, user and idle makes the mode MANUAL and is itself kept
             // as the beam name.
             EXPECT_EQ(beams[1].mode, "MANUAL");
             EXPECT_EQ(beams[1].beam, "98W");
             EXPECT_EQ(beams[0].mode, "") << "incomplete elements skipped";
             EXPECT_EQ(engineBeamMode(output, 2), "MANUAL");
         }},
        {"userAndIdleBeams",
         {{beam, R"([{"Beam":"USER","CardType":0},{"Beam":"Idle","CardType":2}])"}},
         [](const Client& client, RecordingOutputManager& output) {
             const auto beams = client.getKR760Settings().corrections.lBandBeams;
             EXPECT_EQ(std::make_pair(beams[1].mode, beams[1].beam),
                       std::make_pair(std::string("USER"), std::string("USER")));
             EXPECT_EQ(std::make_pair(beams[0].mode, beams[0].beam),
                       std::make_pair(std::string("IDLE"), std::string("IDLE")));
             EXPECT_EQ(engineBeamMode(output, 2), "USER");
             EXPECT_EQ(engineBeamMode(output, 1), "IDLE");
         }},
        {"userBeamSetsTheFirstEntry",
         {{userBeam, R"([{"CardType":2,"Frequency":1545865000,"Bitrate":2400}])"}},
         [](const Client& client, RecordingOutputManager&) {
             const auto beams = client.getKR760Settings().corrections.lBandBeams;
             EXPECT_EQ(beams[0].frequency, 1545865000);
             EXPECT_EQ(beams[0].baudRate, 2400);
             EXPECT_EQ(beams[1].frequency, 0);
         }},
        {"userBeamsStopAtTheFirstIncompleteElement",
         {{userBeam,
           R"([{"CardType":2,"Frequency":1545865000},{"CardType":0,"Frequency":1545000000,"Bitrate":1200}])"}},
         [](const Client& client, RecordingOutputManager&) {
             // Unlike the beam list, this one ends at an incomplete element. The first has no
             // Bitrate, so the complete one for card 0 behind it is not read either, and entry 1
             // keeps 0 instead of 1545000000.
             const auto beams = client.getKR760Settings().corrections.lBandBeams;
             EXPECT_EQ(beams[0].frequency, 0);
             EXPECT_EQ(beams[1].frequency, 0);
         }},
        {"mfModes",
         {{mfTune, R"({"OperatingMode":"M","Frequency":300.5})"}, {mfTune, R"({"OperatingMode":"x"})"}},
         [](const Client& client, RecordingOutputManager&) {
             // The second body has no Frequency and is dropped whole: its mode "x" does not
             // replace the MANUAL that "M" gave.
             const auto mf = client.getKR760Settings().corrections.mf;
             ASSERT_TRUE(mf);
             EXPECT_EQ(mf->mode, "MANUAL");
             EXPECT_EQ(mf->frequency, 300.5);
         }},
        {"mfAutoInAnyCase",
         {{mfTune, R"({"OperatingMode":"AuTo","Frequency":1})"}},
         [](const Client& client, RecordingOutputManager&) {
             EXPECT_EQ(client.getKR760Settings().corrections.mf->mode, "AUTOMATIC");
         }},
        {"mfOtherTextInUpperCase",
         {{mfTune, R"({"OperatingMode":"scan","Frequency":2})"}},
         [](const Client& client, RecordingOutputManager&) {
             EXPECT_EQ(client.getKR760Settings().corrections.mf->mode, "SCAN");
         }},
        {"uhfChannelsThenTheTunedOne",
         {{uhfChannel, R"([{"Channel":1,"Frequency":450125000},{"Channel":2,"Frequency":460125000}])"}},
         [](const Client& client, RecordingOutputManager& output) {
             // The channel list does not say which channel is in use, so reading it is followed by
             // a read of the tuned channel, as the row's requests show. The result is channel 1's
             // frequency.
             EXPECT_EQ(client.getKR760Settings().corrections.uhf->frequency, 450125000);
             EXPECT_EQ(arguments<double>(output, "setUHFChannel"), std::vector<double>{450125000.0});
         },
         {"GET " + uhfChannel, "GET " + uhfTune}},
        {"firstEntryOfAChannelHoldsAndAnUnknownChannelChangesNothing",
         {{uhfTune, "3"},
          {uhfChannel, R"([{"Channel":3,"Frequency":455000000},{"Channel":3,"Frequency":1},{"Channel":"4"}])"},
          {uhfTune, "9"}},
         [](const Client& client, RecordingOutputManager& output) {
             // Channel 3 is listed twice: the first entry's 455000000 holds and the later 1 is
             // ignored. Channel 9 is in no entry, so the last body neither changes the frequency
             // nor adds an output call.
             EXPECT_EQ(client.getKR760Settings().corrections.uhf->frequency, 455000000);
             EXPECT_EQ(arguments<double>(output, "setUHFChannel"), std::vector<double>{455000000.0});
         }},
        {"uhfRateIsPassedOn",
         {{uhfParams, R"({"Rate":9600})"}},
         [](const Client& client, RecordingOutputManager& output) {
             // The rate goes to the output alone; the UHF record must still equal a default one.
             EXPECT_EQ(arguments<std::int32_t>(output, "setUHFRate"), std::vector<std::int32_t>{9600});
             EXPECT_EQ(client.getKR760Settings().corrections.uhf, KR760Settings().corrections.uhf);
         }},
        {"mfInstalledAndOn",
         {{mfInstalled, "2"}, {mfInstalled, "3"}},
         [](const Client& client, RecordingOutputManager& output) {
             // Two bodies, one output call: the 3 after the 2 leaves the radio installed and
             // active and is not reported again.
             EXPECT_TRUE(client.getReceiverInformation().model->mfInstalled);
             EXPECT_TRUE(client.getKR760Settings().corrections.mf->active);
             EXPECT_EQ(arguments<bool>(output, "setMFEnabled"), std::vector<bool>{true});
         }},
        {"mfInstalledButOff",
         {{mfInstalled, "1"}},
         [](const Client& client, RecordingOutputManager& output) {
             // The value 1 sets the two flags apart: the radio is present but not active.
             EXPECT_TRUE(client.getReceiverInformation().model->mfInstalled);
             EXPECT_FALSE(client.getKR760Settings().corrections.mf->active);
             EXPECT_EQ(arguments<bool>(output, "setMFEnabled"), std::vector<bool>{false});
         }},
        {"uhfInstalledThenRemoved",
         {{uhfInstalled, "2"}, {uhfInstalled, "0"}},
         [](const Client& client, RecordingOutputManager& output) {
             EXPECT_FALSE(client.getReceiverInformation().model->uhfInstalled);
             EXPECT_FALSE(client.getKR760Settings().corrections.uhf->active);
             EXPECT_EQ(arguments<bool>(output, "setUHFEnabled"), (std::vector<bool>{true, false}));
         }},
        {"sbasAndNTRIP",
         {{"/api/corrections/sbas", "true"}, {"/api/corrections/ntrip", "true"}},
         [](const Client& client, RecordingOutputManager& output) {
             // The two switches leave by different ways: SBAS has an output call of its own, NTRIP
             // is set as a named feature.
             EXPECT_TRUE(client.getKR760Settings().corrections.sbas);
             EXPECT_TRUE(client.getKR760Settings().corrections.ntrip);
             EXPECT_EQ(arguments<bool>(output, "setSBASEnabled"), std::vector<bool>{true});
             EXPECT_EQ(features(output), (std::vector<std::pair<std::string, bool>>{{"NTRIP", true}}));
         }},
        {"ntripStatesAndUnlistedCodes",
         {{ntripStatus, R"({"Source":1,"Status":1})"},
          {ntripStatus, R"({"Source":7,"Status":1})"},
          {ntripStatus, R"({"Source":0,"Status":3})"},
          {ntripStatus, R"({"Source":0,"Status":2})"}},
         [](const Client&, RecordingOutputManager& output) {
             using Call = std::tuple<std::int32_t, std::int32_t, std::string>;
             // Four bodies give two calls: Source 7 and Status 3 are not listed codes, so their
             // bodies pass nothing on.
             EXPECT_EQ(ntripCalls(output), (std::vector<Call>{{1, 1, "Locked"}, {2, 0, "Unlocked"}}));
         },
         {},
         {"Source 7, Status 1", "Source 0, Status 3"}},
        {"hdrSwitchesByFrequencyAndCard",
         {{hdr, R"([{"CardType":0,"Mode":true,"Frequency":4},{"CardType":1,"Mode":true,"Frequency":2},)"
                R"({"CardType":1,"Mode":true,"Frequency":5},{"CardType":1,"Mode":true,"Frequency":4},)"
                R"({"CardType":0,"Mode":true,"Frequency":6}])"}},
         [](const Client& client, RecordingOutputManager&) {
             // Frequency picks the switch, and for 4 the card decides as well: card 0 is
             // secondaryLBand, card 2 primaryLBand, and card 1 neither. So 2 sets l1, 5 sets l5,
             // and 6 belongs to no switch.
             const HDRModeSettings modes = client.getKR760Settings().hdrMode;
             EXPECT_EQ(modes.secondaryLBand, true);
             EXPECT_FALSE(modes.primaryLBand);
             EXPECT_TRUE(modes.l1);
             EXPECT_FALSE(modes.l2);
             // l5 can be empty, so it is compared with a value; a plain truth test would also pass
             // for a stored false.
             EXPECT_EQ(modes.l5, true);
         }},
        {"hdrLBandCard",
         {{hdr, R"([{"CardType":2,"Mode":true,"Frequency":4},{"CardType":2,"Mode":true,"Frequency":3}])"}},
         [](const Client& client, RecordingOutputManager&) {
             const HDRModeSettings modes = client.getKR760Settings().hdrMode;
             EXPECT_TRUE(modes.primaryLBand);
             EXPECT_TRUE(modes.l2);
             EXPECT_EQ(modes.secondaryLBand, false);
         }},
        {"wrongKindsChangeNothing",
         {{rtk, "1"}, {mfInstalled, "true"}, {uhfParams, R"({"Rate":"9600"})"}, {hdr, R"({"CardType":0})"}},
         [](const Client& client, RecordingOutputManager& output) {
             // A number for a switch, a boolean for a code, a text for a rate and an object in
             // place of a list: each body is rejected before it touches the records or the output.
             EXPECT_EQ(client.getKR760Settings().corrections.rtk, KR760Settings().corrections.rtk);
             EXPECT_FALSE(client.getReceiverInformation().model->mfInstalled);
             EXPECT_FALSE(client.getKR760Settings().hdrMode.l1);
             EXPECT_TRUE(output.calls().empty());
         }},
    };
    runRows(receiver, rows);
}

TEST(KR760CorrectionParsersTest, RTKSwitchesTheConnectorsRTKMonitoring) {
    FakeKR760 receiver("127.0.0.99", RestClientTest::quietScenario());
    RecordingOutputManager output;
    // Declared before the client, which is given a pointer to the connector: locals are destroyed
    // in reverse order, so the client goes first.
    DataConnector data(output);
    auto client = KR760PortsTest::makeUnitClient(output, receiver.address(), {}, &data.connector);
    const auto* row = Trelmar::Input::findResource(rtk);

    receiver.setResource(rtk, JSON(true));
    ASSERT_TRUE(client->readResource(*row));
    // An epoch without an RTK solution: the monitored service gets its record (type 0) all the same.
    EXPECT_EQ(data.epochTypes(100.0, {1}), (std::vector<std::int32_t>{0, 6}));

    receiver.setResource(rtk, JSON(false));
    ASSERT_TRUE(client->readResource(*row));
    EXPECT_EQ(client->getKR760Settings().corrections.rtk, "Off");
    // Monitoring off resolves the RTK event.
    EXPECT_EQ(
        (output.last("setEventState").as<std::int32_t, bool>()),
        (std::tuple<std::int32_t, bool>{Trelmar::Input::TessarynCombinedNovAtel::rtkPositionUnavailableEvent, false}));
    // The output keeps its calls across both reads, so the list shows one feature change for each,
    // in order.
    EXPECT_EQ(features(output), (std::vector<std::pair<std::string, bool>>{{"RTK ", true}, {"RTK ", false}}));
}

}  // namespace

}  // namespace KR760CorrectionParsersTestFile
