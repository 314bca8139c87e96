// The corrections and front-end writers of the KR760 client against a fake KR760, one address per test: the
// beam, antenna and RTK cases (127.0.0.104), the radios, SBAS and NTRIP (127.0.0.105), the front-end modes
// (127.0.0.106). Each row's state is served by the fake and read by the client; the requests of the writer are
// compared with their bodies, then the record the re-reads leave and a second call that sends nothing.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "KR760PortsTestSupport.h"
#include "KR760WriterTestSupport.h"

namespace KR760CorrectionWritersTestFile {

using namespace RestClientTest;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using Halvorn::TestPeers::ScriptedResponse;
using InputTest::RecordingOutputManager;
using KR760PortsTest::exchanges;
using namespace Trelmar::Configuration;

namespace {

// Held as a std::string so that rows can list it among their errors, once for each refused
// request.
const std::string refused(Client::changeFailedText);

// One case for a writer of the settings part Record. Rows are filled by position, so the order of
// the members matters, and the trailing ones may be left out when their defaults fit.
template <typename Record>
struct WriterRow {
    const char* name;
    // The values the fake serves before the row, where they differ from its unit's.
    KR760WriterTest::Stored stored;
    // Applied to a copy of the record the client holds at that moment, so a row states just its
    // difference from the stored state.
    std::function<void(Record&)> change;
    // The complete exchange in its order, re-reads included; an empty list demands that the writer
    // sends nothing.
    std::vector<std::string> requests;
    // Compared exactly: the empty default demands that no error was reported.
    std::vector<std::string> errors = {};
    // The re-reads bring back the record that was sent, and sending it again sends nothing.
    bool held = true;
    // Runs after the row's state has been served and read, so that an answer prepared for one
    // request is still unused when the writer starts.
    std::function<void(FakeKR760&)> script = {};
};

// The resources the corrections writer changes and reads back.
const std::vector<std::string_view> correctionResources{"/api/corrections/rtk",
                                                        "/api/corrections/lband/beam",
                                                        "/api/corrections/lband/userbeam",
                                                        "/api/corrections/mf/tune",
                                                        "/api/corrections/uhf/channel",
                                                        "/api/corrections/uhf/tune",
                                                        "/api/corrections/mf/installed",
                                                        "/api/corrections/uhf/installed",
                                                        "/api/corrections/sbas",
                                                        "/api/corrections/ntrip",
                                                        "/api/system/antenna"};

// Takes all rows through one fake and one started client. For each row it serves the state, writes
// the changed record, compares requests and errors, and for held rows writes the same record
// again. The getter and the writer are passed in, so the same loop serves both the corrections and
// the front-end modes.
template <typename Record>
void runRows(const std::string& address, const std::vector<std::string_view>& resources,
             const std::vector<WriterRow<Record>>& rows, const std::function<Record(const KR760Settings&)>& stored,
             const std::function<void(Client&, const Record&)>& write) {
    FakeKR760 receiver(address, quietScenario());
    RecordingOutputManager output;
    auto client = makeClient(output, address);
    client->start();
    // Errors left from the start-up read would otherwise be counted against the first row.
    ASSERT_TRUE(client->takeErrors().empty());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Brings the listed resources to this row's state, since the row before may have changed
        // them on the fake and in the client's records.
        KR760WriterTest::serve(receiver, *client, resources, row.stored);
        if (row.script) row.script(receiver);

        // A copy, separate from the client's own record: the writer finds what to send by
        // comparing the two.
        Record wanted = stored(client->getKR760Settings());
        row.change(wanted);
        // Counted after the state was served, so that those reads do not show up among the
        // writer's requests.
        std::size_t before = resourceRequests(receiver.http().requests()).size();
        write(*client, wanted);
        EXPECT_EQ(exchanges(since(receiver, before)), row.requests);
        // Taking the errors also empties the list, so a refused change in one row does not reach
        // the next.
        EXPECT_EQ(client->takeErrors(), row.errors);
        // Rows that are not held end here: their wanted record differs from what the receiver
        // reports, so neither the comparison nor the silent second call can be expected.
        if (!row.held) continue;
        EXPECT_TRUE(wanted == stored(client->getKR760Settings()));
        // The second call must find no difference. A writer that compared with a stale record, or
        // a re-read that stored a value in another form, would send again here.
        before = resourceRequests(receiver.http().requests()).size();
        write(*client, wanted);
        EXPECT_TRUE(since(receiver, before).empty());
    }
}

// Binds the loop to the corrections part. Record is named explicitly because it cannot be deduced
// from lambdas passed for std::function parameters.
void runCorrectionRows(const std::string& address, const std::vector<WriterRow<CorrectionsSettings>>& rows) {
    runRows<CorrectionsSettings>(
        address, correctionResources, rows, [](const KR760Settings& settings) { return settings.corrections; },
        [](Client& client, const CorrectionsSettings& corrections) { client.setCorrections(corrections); });
}

const std::string beam = "/api/corrections/lband/beam";
const std::string antenna = "/api/system/antenna";
const std::string mfInstalled = "/api/corrections/mf/installed";
const std::string uhfInstalled = "/api/corrections/uhf/installed";

// In the antenna rows one changed voltage sends the whole body, the untouched values filled in
// from the stored settings. In the beam rows CardType 2 stands for entry 0 and CardType 0 for
// entry 1. AUTOMATIC goes out as "Auto", while MANUAL sends the beam's name, so an empty name
// sends nothing.
TEST(KR760CorrectionWritersTest, BeamsAntennaAndRTK) {
    const std::vector<WriterRow<CorrectionsSettings>> rows{
        {"sameRecordSendsNothing", {}, [](CorrectionsSettings&) {}, {}},
        // a and b are the stored GNSS switches, the MF voltage the new record's.
        {"onlyTheFirstBeamsVoltage",
         {{antenna, R"({"GnssPrimary":false,"GnssSecondary":true,"LbandVoltage":true,"MfVoltage":true})"}},
         [](CorrectionsSettings& c) { c.lBandBeams[0].antennaVoltage = false; },
         {R"(POST /api/system/antenna {"GnssPrimary":false,"GnssSecondary":true,"LbandVoltage":false,"MfVoltage":true})",
          "GET /api/system/antenna"}},
        {"mfVoltageOfAnInstalledRadio",
         {},
         [](CorrectionsSettings& c) { c.mf->antennaVoltage = false; },
         {R"(POST /api/system/antenna {"GnssPrimary":true,"GnssSecondary":true,"LbandVoltage":true,"MfVoltage":false})",
          "GET /api/system/antenna"}},
        {"mfVoltageWithoutAnMFRadio",
         {{mfInstalled, "0"}},
         [](CorrectionsSettings& c) { c.mf->antennaVoltage = false; },
         {},
         {},
         false},
        // Without the first beam's voltage the antenna body cannot be built.
        {"firstBeamWithoutVoltage",
         {},
         [](CorrectionsSettings& c) { c.lBandBeams[0].antennaVoltage.reset(); },
         {},
         {},
         false},
        {"unit2ManualToAutomatic",
         {{beam, R"([{"Beam":"Auto","CardType":2},{"Beam":"98W","CardType":0}])"}},
         [](CorrectionsSettings& c) { c.lBandBeams[1].mode = "AUTOMATIC"; },
         {R"(POST /api/corrections/lband/beam {"Beam":"Auto","CardType":0})", "GET /api/corrections/lband/beam"}},
        {"unit1ManualNewBeamName",
         {{beam, R"([{"Beam":"98W","CardType":2},{"Beam":"Auto","CardType":0}])"}},
         [](CorrectionsSettings& c) { c.lBandBeams[0].beam = "143.5E"; },
         {R"(POST /api/corrections/lband/beam {"Beam":"143.5E","CardType":2})", "GET /api/corrections/lband/beam"}},
        {"unit1ManualEmptyBeamName",
         {{beam, R"([{"Beam":"98W","CardType":2},{"Beam":"Auto","CardType":0}])"}},
         [](CorrectionsSettings& c) { c.lBandBeams[0].beam.clear(); },
         {},
         {},
         false},
        {"unit2Idle",
         {},
         [](CorrectionsSettings& c) { c.lBandBeams[1].mode = c.lBandBeams[1].beam = "IDLE"; },
         {R"(POST /api/corrections/lband/beam {"Beam":"IDLE","CardType":0})", "GET /api/corrections/lband/beam"}},
        {"unit1ToUserBeam",
         {},
         [](CorrectionsSettings& c) {
             // Mode and beam are both set because the parser stores USER in both, and the held
             // record must equal the one read back. Two re-reads follow the single change: the
             // user beam brings the frequency and rate, the beam list the mode.
             auto& entry = c.lBandBeams[0];
             entry.mode = entry.beam = "USER";
             entry.frequency = 1545865000;
             entry.baudRate = 2400;
         },
         {R"(POST /api/corrections/lband/userbeam {"CardType":2,"Frequency":1545865000,"Bitrate":2400})",
          "GET /api/corrections/lband/userbeam", "GET /api/corrections/lband/beam"}},
        {"unitNotStored",
         {},
         [](CorrectionsSettings& c) {
             // This card has no card type (lbandCardType gives -1), so the change to IDLE has no
             // receiver unit to go to and nothing is sent.
             c.lBandBeams[0].card = LBandCard::Unit;
             c.lBandBeams[0].mode = "IDLE";
         },
         {},
         {},
         false},
        // The receiver reports "Auto" again, so this record is never held.
        {"rtkTextInAnotherCase",
         {{"/api/corrections/rtk", "true"}},
         [](CorrectionsSettings& c) { c.rtk = "auto"; },
         {"POST /api/corrections/rtk true", "GET /api/corrections/rtk"},
         {},
         false},
        {"rtkOff",
         {{"/api/corrections/rtk", "true"}},
         [](CorrectionsSettings& c) { c.rtk = "Off"; },
         {"POST /api/corrections/rtk false", "GET /api/corrections/rtk"}},
    };
    runCorrectionRows("127.0.0.104", rows);
}

TEST(KR760CorrectionWritersTest, RadiosSBASAndNTRIP) {
    // The inner lambda is kept in the row after this call has returned, so it captures the
    // frequency by value; a reference to the parameter would dangle. The writer turns the
    // frequency into a channel number: 460125000 is sent as channel 2, while 470000000 matches no
    // channel and no tuning is sent.
    const auto uhfAt = [](std::int32_t frequency) {
        return [frequency](CorrectionsSettings& c) { c.uhf = UHFSettings{true, frequency}; };
    };
    // Shared by the accepted and the refused row. The switch goes out before the tuning, and a
    // refused switch is not followed by its re-read, though the tuning is still sent.
    const auto mfManualAt300_5 = [](CorrectionsSettings& c) {
        c.mf->active = true;
        c.mf->mode = "MANUAL";
        c.mf->frequency = 300.5;
    };
    const std::vector<WriterRow<CorrectionsSettings>> rows{
        {"mfSwitchedOnInManual",
         {},
         mfManualAt300_5,
         {"POST /api/corrections/mf/status true", "GET /api/corrections/mf/installed",
          R"(POST /api/corrections/mf/tune {"OperatingMode":"M","Frequency":300.5})", "GET /api/corrections/mf/tune"}},
        {"mfBackToAutomatic",
         {{mfInstalled, "2"}, {"/api/corrections/mf/tune", R"({"OperatingMode":"M","Frequency":290})"}},
         [](CorrectionsSettings& c) { c.mf->mode = "AUTOMATIC"; },
         {R"(POST /api/corrections/mf/tune {"OperatingMode":"A"})", "GET /api/corrections/mf/tune"}},
        {"mfManualFrequencyOnly",
         {{mfInstalled, "2"}, {"/api/corrections/mf/tune", R"({"OperatingMode":"M","Frequency":290})"}},
         [](CorrectionsSettings& c) { c.mf->frequency = 295.5; },
         {R"(POST /api/corrections/mf/tune {"OperatingMode":"M","Frequency":295.5})", "GET /api/corrections/mf/tune"}},
        {"mfSwitchedOff",
         {{mfInstalled, "2"}},
         [](CorrectionsSettings& c) { c.mf->active = false; },
         {"POST /api/corrections/mf/status false", "GET /api/corrections/mf/installed"}},
        // Refused radio changes reach the error list; the writer goes on.
        {"mfSwitchRefused",
         {},
         mfManualAt300_5,
         {"POST /api/corrections/mf/status true",
          R"(POST /api/corrections/mf/tune {"OperatingMode":"M","Frequency":300.5})", "GET /api/corrections/mf/tune"},
         {refused},
         false,
         [](FakeKR760& fake) {
             // Refuses just the next switch request; the tuning after it gets the fake's normal
             // answer, so a single error is expected.
             fake.http().answerOnce("POST", "/api/corrections/mf/status",
                                    ScriptedResponse::sized(500, "Internal Server Error", {}, ""));
         }},
        {"uhfSwitchedOnAtAChannelsFrequency",
         {},
         uhfAt(460125000),
         {"POST /api/corrections/uhf/status true", "GET /api/corrections/uhf/installed",
          "POST /api/corrections/uhf/tune 2", "GET /api/corrections/uhf/tune"}},
        {"uhfSwitchedOnAtAFrequencyNoChannelCarries",
         {},
         uhfAt(470000000),
         {"POST /api/corrections/uhf/status true", "GET /api/corrections/uhf/installed"},
         {},
         false},
        {"uhfOnRetunedWithoutChannel", {{uhfInstalled, "2"}}, uhfAt(470000000), {}, {}, false},
        {"uhfTuningRefusedWhileNotInstalled",
         {{uhfInstalled, "0"}},
         uhfAt(460125000),
         {"POST /api/corrections/uhf/status true", "POST /api/corrections/uhf/tune 2"},
         {refused, refused},
         false},
        {"sbasNtripAndRtk",
         {},
         [](CorrectionsSettings& c) {
             // "Auto" goes out as true. The expected order, SBAS, NTRIP, then RTK, is that of the
             // writer, with each change read back before the next is sent.
             c.sbas = true;
             c.ntrip = true;
             c.rtk = "Auto";
         },
         {"POST /api/corrections/sbas true", "GET /api/corrections/sbas", "POST /api/corrections/ntrip true",
          "GET /api/corrections/ntrip", "POST /api/corrections/rtk true", "GET /api/corrections/rtk"}},
    };
    runCorrectionRows("127.0.0.105", rows);
}

TEST(KR760CorrectionWritersTest, FrontEndModes) {
    const std::string hdr = "/api/corrections/hdr";
    // Builds a full switch list in which two values vary: a is the element with Frequency 5 (l5),
    // b the one with Frequency 4 on card 0 (secondaryLBand). The L-band switch of card 2 has
    // Frequency 4 too and stays off.
    const auto switches = [](bool a, bool b) {
        return R"([{"CardType":0,"Mode":false,"Frequency":2},{"CardType":0,"Mode":false,"Frequency":3},)"
               R"({"CardType":2,"Mode":false,"Frequency":4},{"CardType":0,"Mode":)" +
               std::string(a ? "true" : "false") + R"(,"Frequency":5},{"CardType":0,"Mode":)" +
               std::string(b ? "true" : "false") + R"(,"Frequency":4}])";
    };
    const std::vector<WriterRow<HDRModeSettings>> rows{
        {"same", {}, [](HDRModeSettings&) {}, {}},
        {"lbandAndSwitchB",
         {{hdr, switches(false, true)}},
         [](HDRModeSettings& h) {
             // Both changes go out with Frequency 4; the card tells them apart, 2 for the primary
             // and 0 for the secondary switch.
             h.primaryLBand = true;
             h.secondaryLBand = false;
         },
         {R"(POST /api/corrections/hdr {"Mode":true,"Frequency":4,"CardType":2})", "GET /api/corrections/hdr",
          R"(POST /api/corrections/hdr {"Mode":false,"Frequency":4,"CardType":0})", "GET /api/corrections/hdr"}},
        {"l2AndSwitchAOn",
         {},
         [](HDRModeSettings& h) {
             h.l2 = true;
             h.l5 = true;
         },
         {R"(POST /api/corrections/hdr {"Mode":true,"Frequency":3,"CardType":0})", "GET /api/corrections/hdr",
          R"(POST /api/corrections/hdr {"Mode":true,"Frequency":5,"CardType":0})", "GET /api/corrections/hdr"}},
        // A switch the new record lacks goes out as off once something else differs.
        {"l1AndSwitchAMissing",
         {{hdr, switches(true, false)}},
         [](HDRModeSettings& h) {
             // The stored l5 is true and the new record has none, so it is sent as off beside the
             // l1 change. In the last row the missing l5 is the sole difference and sends nothing.
             // That row is held, so the records' comparison has to count an empty l5 as equal to a
             // stored true.
             h.l1 = true;
             h.l5.reset();
         },
         {R"(POST /api/corrections/hdr {"Mode":true,"Frequency":2,"CardType":0})", "GET /api/corrections/hdr",
          R"(POST /api/corrections/hdr {"Mode":false,"Frequency":5,"CardType":0})", "GET /api/corrections/hdr"}},
        {"onlySwitchAMissing", {{hdr, switches(true, true)}}, [](HDRModeSettings& h) { h.l5.reset(); }, {}},
    };
    // The resource list holds a view of the local path string, which outlives the call.
    runRows<HDRModeSettings>(
        "127.0.0.106", {hdr}, rows, [](const KR760Settings& settings) { return settings.hdrMode; },
        [](Client& client, const HDRModeSettings& hdr) { client.setHDRMode(hdr); });
}

// Calls the static helpers directly, without a fake receiver or a client.
TEST(KR760CorrectionWritersTest, AntennaBodyAndCardTypes) {
    GNSSSettings gnss;
    gnss.primaryAntennaVoltage = true;
    CorrectionsSettings corrections;
    corrections.lBandBeams.assign(2, LBandBeamSettings{});
    corrections.lBandBeams[0].antennaVoltage = false;
    // The radio is not active, yet its voltage still appears in the body as true: the body takes
    // the voltage without looking at the active flag.
    corrections.mf = MFSettings{false, "AUTOMATIC", 300.0, true};
    EXPECT_EQ(Client::antennaBody(gnss, corrections)->toString(),
              R"({"GnssPrimary":true,"GnssSecondary":false,"LbandVoltage":false,"MfVoltage":true})");

    // Three copies, each lacking one thing the body needs: the second beam entry, the first beam's
    // voltage, or the MF record. Each must give no body at all rather than one with a guessed
    // value.
    auto oneBeam = corrections;
    oneBeam.lBandBeams.pop_back();
    auto noVoltage = corrections;
    noVoltage.lBandBeams[0].antennaVoltage.reset();
    auto noMF = corrections;
    noMF.mf.reset();
    for (const auto& unbuildable : {oneBeam, noVoltage, noMF}) {
        EXPECT_FALSE(Client::antennaBody(gnss, unbuildable).has_value());
    }

    EXPECT_EQ(Client::lbandCardType(LBandCard::Primary), 2);
    EXPECT_EQ(Client::lbandCardType(LBandCard::Secondary), 0);
    // -1 marks a card without a receiver card type; the writer sends nothing for such an entry.
    EXPECT_EQ(Client::lbandCardType(LBandCard::Unit), -1);
}

}  // namespace

}  // namespace KR760CorrectionWritersTestFile
