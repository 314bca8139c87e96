// The position, INS, NMEA and PTP writers and the lever-arm calibration of the KR760 client against a fake KR760:
// position and calibration (127.0.0.111), INS, NMEA and PTP (127.0.0.112).

#include <gtest/gtest.h>

#include <numbers>

#include "KR760WritersTestSupport.h"

namespace KR760PositionWritersTestFile {

using namespace KR760WritersTest;
using Halvorn::Core::GeodeticVector;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using namespace Trelmar::Configuration;

namespace {

const std::string ppp = "/api/position/ppp";
const std::string headingState = "/api/position/headingState";
const std::string headingOffset = "/api/position/headingOffset";
const std::string raim = "/api/position/raimmode";
const std::string stream = "/api/com/stream";
const std::string serial = "/api/com/serial";
const std::string insOffset = "/api/ins/offset";
const std::string insRotation = "/api/ins/rotation";
const std::string heave = "/api/ins/heave/filter";
// Expected error texts are taken from the client's own constants, so a change of wording there
// needs no change in the rows.
const std::string headingText(Client::headingModelText);
const std::string insText(Client::insModelText);
const std::string changeFailed(Client::changeFailedText);

// One degree in radians, about 0.01745, used to state the tolerance of the heading offset in the
// receiver's unit.
constexpr double degree = std::numbers::pi / 180.0;

// A Writer pairs the setter under test with the comparison for its part of the settings. The
// secondary mode is compared explicitly beside the whole record, so a difference in it counts
// whatever the record's own == covers.
const Writer positionWriter{[](Client& client, const KR760Settings& s) { client.setPositioning(s.position); },
                            [](const KR760Settings& a, const KR760Settings& b) {
                                return a.position == b.position &&
                                       a.position.secondaryPPPMode == b.position.secondaryPPPMode;
                            }};

const Writer insWriter{[](Client& client, const KR760Settings& s) { client.setINS(s.ins); },
                       [](const KR760Settings& a, const KR760Settings& b) { return a.ins == b.ins; }};

const Writer nmeaWriter{[](Client& client, const KR760Settings& s) { client.setNMEA(s.nmea); },
                        [](const KR760Settings& a, const KR760Settings& b) { return a.nmea == b.nmea; }};

const Writer ptpWriter{[](Client& client, const KR760Settings& s) { client.setPTP(s.ptp); },
                       [](const KR760Settings& a, const KR760Settings& b) { return a.ptp == b.ptp; }};

// The views point into the strings defined above, so those must stay earlier in the file to be
// initialised first.
const std::vector<std::string_view> positionReads{ppp, headingState, headingOffset, raim};
// Position rows that touch heading items need this flag; the row without it shows those items
// refused.
const KR760PortsTest::Unit headingUnit{.heading = true};

// Builds a check against fixed texts that ignores the wanted settings, for rows where the stored
// value may differ from the one asked for, as when "Premium" is stored as AUTO. The texts are
// captured by copy because the check runs after this function has returned.
std::function<void(const KR760Settings&, const KR760Settings&)> readsBack(std::string primary, std::string secondary) {
    return [primary, secondary](const KR760Settings&, const KR760Settings& stored) {
        EXPECT_EQ(stored.position.pppMode, primary);
        EXPECT_EQ(stored.position.secondaryPPPMode, secondary);
    };
}

// Tests the body builder on its own, without a receiver. Bodies are compared as text, so the order
// of the members, Mode before CardType, is fixed too.
TEST(KR760PositionWritersTest, PPPModeBodies) {
    struct Row {
        std::string mode;
        std::int32_t card;
        std::string body;
    };
    // Modes match in any letter case: "Vrel" and "vREL" both give 0, "kasto" gives 1 and "AUTO"
    // gives 2. The card number passes straight into CardType.
    const std::vector<Row> rows{{"Vrel", 0, R"({"Mode":0,"CardType":0})"},
                                {"vREL", 1, R"({"Mode":0,"CardType":1})"},
                                {"kasto", 1, R"({"Mode":1,"CardType":1})"},
                                {"AUTO", 0, R"({"Mode":2,"CardType":0})"}};
    // Set up before the bodies are built, so that a line written for one of them would be caught.
    // Known modes must leave none, in contrast to an unknown mode, which is traced as defaulting
    // to AUTO.
    InputTest::TemporaryTrace trace;
    for (const Row& row : rows) EXPECT_EQ(Client::pppModeBody(row.mode, row.card).toString(), row.body) << row.mode;
    EXPECT_TRUE(trace.lines(std::string(Client::traceChannel)).empty());
}

TEST(KR760PositionWritersTest, PositionAndLeverArmCalibration) {
    const std::string address = "127.0.0.111";
    // A row gives its name, the resources the receiver starts with, those read, the edit, the
    // requests expected in order, error texts, a failure text, a check of the stored settings,
    // trace lines and the unit. In the position rows a POST is followed by a GET of the same path,
    // so the stored value comes from the receiver's answer. "Premium" goes out as Mode 2 and reads
    // back as AUTO, while a cleared secondary mode sends nothing at all.
    const std::vector<WriterRow> rows{
        {"unknownPrimaryModeSentAsAuto",
         {{ppp, R"([{"CardType":0,"Mode":0},{"CardType":1,"Mode":2}])"}},
         positionReads,
         [](KR760Settings& s) { s.position.pppMode = "Premium"; },
         {R"(POST /api/position/ppp {"Mode":2,"CardType":0})", "GET /api/position/ppp"},
         {},
         {},
         readsBack("AUTO", "AUTO"),
         {"Unknown PPPMode Premium - defaulting to AUTO"},
         headingUnit},
        {"secondaryKasto",
         {},
         positionReads,
         [](KR760Settings& s) { s.position.secondaryPPPMode = "kasto"; },
         {R"(POST /api/position/ppp {"Mode":1,"CardType":1})", "GET /api/position/ppp"},
         {},
         {},
         readsBack("AUTO", "KASTO"),
         {},
         headingUnit},
        {"secondaryClearedNotSent",
         {{ppp, R"([{"CardType":0,"Mode":2},{"CardType":1,"Mode":1}])"}},
         positionReads,
         [](KR760Settings& s) { s.position.secondaryPPPMode.clear(); },
         {},
         {},
         {},
         {},
         {},
         headingUnit},
        {"headingOffsetOneDegree",
         {},
         positionReads,
         [](KR760Settings& s) { s.position.headingOffset = 0.017453292519943295; },
         {"POST /api/position/headingOffset 1.00", "GET /api/position/headingOffset"},
         {},
         {},
         {},
         {},
         headingUnit},
        {"everyItemInOrder",
         {},
         positionReads,
         [](KR760Settings& s) {
             // The edits are made in the reverse of the order expected on the wire, which shows
             // that the sequence, PPP modes first and RAIM last, belongs to the writer. The offset
             // of 0.5 rad is 28.6479 degrees and is sent with two decimals as 28.65.
             s.position.raimMode = true;
             s.position.headingOffset = 0.5;
             s.position.heading = false;
             s.position.secondaryPPPMode = "VREL";
             s.position.pppMode = "KASTO";
         },
         {R"(POST /api/position/ppp {"Mode":1,"CardType":0})", "GET /api/position/ppp",
          R"(POST /api/position/ppp {"Mode":0,"CardType":1})", "GET /api/position/ppp",
          "POST /api/position/headingState false", "GET /api/position/headingState",
          "POST /api/position/headingOffset 28.65", "GET /api/position/headingOffset",
          "POST /api/position/raimmode true", "GET /api/position/raimmode"},
         {},
         {},
         [](const KR760Settings& wanted, const KR760Settings& stored) {
             // Rounding to two decimals means 0.5 rad comes back about 0.00004 rad off, so the
             // offset is compared within 0.01 degree, about 0.00017 rad. An exact comparison would
             // fail.
             EXPECT_EQ(stored.position.pppMode, "KASTO");
             EXPECT_EQ(stored.position.secondaryPPPMode, "VREL");
             EXPECT_EQ(stored.position.heading, false);
             EXPECT_NEAR(stored.position.headingOffset, wanted.position.headingOffset, 0.01 * degree);
             EXPECT_TRUE(stored.position.raimMode);
         },
         {},
         headingUnit},
        {"raimOff",
         {{raim, "true"}},
         positionReads,
         [](KR760Settings& s) { s.position.raimMode = false; },
         {"POST /api/position/raimmode false", "GET /api/position/raimmode"},
         {},
         {},
         {},
         {},
         headingUnit},
        // The other items still go.
        {"noHeadingModel",
         {},
         positionReads,
         [](KR760Settings& s) {
             // Each refused heading item adds its own error, so the same text is expected twice,
             // and neither item reaches the receiver.
             s.position.heading = false;
             s.position.headingOffset = 0.5;
             s.position.raimMode = true;
         },
         {"POST /api/position/raimmode true", "GET /api/position/raimmode"},
         {headingText, headingText}},
    };
    runWriterRows(address, positionWriter, rows);

    // status is the HTTP status the fake answers with, answered is false when it stays silent, and
    // result is the expected return value of setLeverArmCalibration.
    struct Calibration {
        const char* command;
        int status;
        bool answered;
        std::string body;
        bool result;
    };
    // Commence is trigger 1, ApplyResult 0, and DiscardResult and Cancel share 3. Success takes an
    // answer of exactly 200: a 201 gives false, and so does silence. Commands are case-sensitive,
    // so "commence" is still sent, with -1, and gives false.
    const std::vector<Calibration> calibrations{
        {"Commence", 200, true, R"({"Offset":0,"Trigger":1})", true},
        {"ApplyResult", 200, true, R"({"Offset":0,"Trigger":0})", true},
        {"DiscardResult", 200, true, R"({"Offset":0,"Trigger":3})", true},
        {"Cancel", 200, true, R"({"Offset":0,"Trigger":3})", true},
        {"Commence", 201, true, R"({"Offset":0,"Trigger":1})", false},
        {"Commence", 200, false, R"({"Offset":0,"Trigger":1})", false},
        // The receiver has no such trigger.
        {"commence", 200, true, R"({"Offset":0,"Trigger":-1})", false},
    };
    for (const Calibration& row : calibrations) {
        SCOPED_TRACE(std::string(row.command) + " " + std::to_string(row.status) + (row.answered ? "" : " silent"));
        // The calibration status is part of the scenario and has to be set before the fake is
        // built from it. A new fake is built on the same address in each round, after the previous
        // one has gone out of scope.
        Halvorn::TestPeers::KR760Scenario scenario = RestClientTest::quietScenario();
        scenario.leverArmCalibrationStatus = row.status;
        FakeKR760 receiver(address, scenario);
        if (!row.answered) {
            // Scripted before the client sends, and for one POST only: a repeated request would
            // get a normal answer and turn the result true.
            receiver.http().answerOnce("POST", "/api/ins/leverarm/calibration",
                                       Halvorn::TestPeers::ScriptedResponse::noAnswer());
        }
        RecordingOutputManager output;
        // Declared after the receiver and the output manager, so the client is destroyed first and
        // does not outlive the output it was given by reference.
        auto client = KR760PortsTest::makeUnitClient(output, address, {});
        EXPECT_EQ(client->setLeverArmCalibration(row.command), row.result);
        // Exactly one request is expected in each case, the unanswered one included, so a failed
        // calibration command is not repeated.
        EXPECT_EQ(KR760PortsTest::exchanges(RestClientTest::resourceRequests(receiver.http().requests())),
                  (std::vector<std::string>{"POST /api/ins/leverarm/calibration " + row.body}));
        // Failure is told by the return value alone; the error list stays empty even in the rows
        // that expect false.
        EXPECT_TRUE(client->takeErrors().empty());
    }
}

TEST(KR760PositionWritersTest, INSNMEAAndPTP) {
    const std::string address = "127.0.0.112";
    // The stream list is among the reads because the INS model and its port are held there, as an
    // entry of Type 6 with a Model option.
    const std::vector<std::string_view> insReads{stream, serial, insOffset, insRotation, heave};
    // The INS writer refuses the whole change on a unit without this flag, as the row
    // withoutTheSpanModel shows.
    const KR760PortsTest::Unit spanUnit{.span = true};
    // Shared by rows that must send these values and rows that must hold them back. The row
    // lambdas capture it by reference, so it has to live until the rows have run.
    const auto newOffsets = [](KR760Settings& s) {
        s.ins.urpTranslation = GeodeticVector(0.1, -0.2, 1.5);
        s.ins.leverArmTranslation = GeodeticVector(-0.75, 0.25, 2.125);
        s.ins.leverArmRotation = GeodeticVector(0.5, -1.0, 90.0);
        s.ins.heaveFilterPeriod = 40;
    };
    const std::vector<WriterRow> insRows{
        {"model52OnCOM2WithNewOffsets",
         {},
         insReads,
         [&](KR760Settings& s) {
             // uIMU on COM2 becomes Port 2, Type 6, Model 52. The stream goes first and both port
             // lists are read again before the offsets follow: URP as Translation 1, lever arm as
             // Translation 0, then rotation and heave filter.
             s.ins.model = INSModel::uIMU;
             s.ins.port = "COM2";
             newOffsets(s);
         },
         {R"(POST /api/com/stream {"Port":2,"Type":6,"Options":{"Model":52}})", "GET /api/com/stream",
          "GET /api/com/serial",
          R"(POST /api/ins/offset {"Translation":1,"Offset":{"XOffset":0.1,"YOffset":-0.2,"ZOffset":1.5}})",
          "GET /api/ins/offset",
          R"(POST /api/ins/offset {"Translation":0,"Offset":{"XOffset":-0.75,"YOffset":0.25,"ZOffset":2.125}})",
          "GET /api/ins/offset", R"(POST /api/ins/rotation {"XRotation":0.5,"YRotation":-1,"ZRotation":90})",
          "GET /api/ins/rotation", "POST /api/ins/heave/filter 40", "GET /api/ins/heave/filter"},
         {},
         {},
         {},
         {},
         spanUnit},
        {"portOutsideTheMap",
         {},
         insReads,
         [&](KR760Settings& s) {
             // COM9 has no entry in the port map. The lookup fails before anything is sent, so the
             // new offsets, valid in themselves, stay unsent as well.
             s.ins.model = INSModel::uIMU;
             s.ins.port = "COM9";
             newOffsets(s);
         },
         {},
         {},
         "Could not find key in map",
         {},
         {},
         spanUnit},
        {"withoutTheSpanModel",
         {},
         insReads,
         [&](KR760Settings& s) {
             // The refusal covers the INS change as a whole: one error and no request, where the
             // position writer refuses item by item.
             s.ins.model = INSModel::uIMU;
             s.ins.port = "COM2";
             newOffsets(s);
         },
         {},
         {insText}},
        // Only the stream goes; the offsets stay as the receiver has them.
        {"model26Removed",
         {{stream, R"([{"Port":3,"Type":6,"Options":{"Model":26}}])"}},
         insReads,
         [&](KR760Settings& s) {
             // Removing the model posts Type -1 with null Options. The row sets no port, so Port 3
             // comes from the stream entry the receiver started with.
             s.ins.model = INSModel::None;
             newOffsets(s);
         },
         {R"(POST /api/com/stream {"Port":3,"Type":-1,"Options":null})", "GET /api/com/stream"},
         {},
         {},
         [](const KR760Settings&, const KR760Settings& stored) {
             // The edit asked for a heave filter of 40; the stored 20 shows that it was not
             // written along with the removal.
             EXPECT_EQ(stored.ins.model, INSModel::None);
             EXPECT_EQ(stored.ins.heaveFilterPeriod, 20);
         },
         {},
         spanUnit},
        {"offsetsOnly",
         {{stream, R"([{"Port":3,"Type":6,"Options":{"Model":26}}])"}},
         insReads,
         [](KR760Settings& s) { s.ins.leverArmRotation = GeodeticVector(0.0, 0.0, -45.5); },
         {R"(POST /api/ins/rotation {"XRotation":0,"YRotation":0,"ZRotation":-45.5})", "GET /api/ins/rotation"},
         {},
         {},
         {},
         {},
         spanUnit},
    };
    // In the last row the model and port stay as read and only the rotation differs, so neither
    // the stream nor the other offsets are posted.
    runWriterRows(address, insWriter, insRows);

    const std::vector<std::string_view> nmeaReads{"/api/com/nmea/precision", "/api/com/nmea/dqi",
                                                  "/api/com/nmea/talker", "/api/com/nmea/source", "/api/com/sorkel"};
    const std::vector<WriterRow> nmeaRows{
        {"everyField",
         {},
         nmeaReads,
         [](KR760Settings& s) {
             // Edits again run opposite to the sending order: precision goes first and the source
             // last. Talker 7 is sent as 1. Both Sorkel values share one body and travel as quoted
             // texts, with version 4 written as "1" and navigation point 2 as "2".
             s.nmea.source = NMEASource::INS;
             s.nmea.sorkelNavPoint = 2;
             s.nmea.sorkelVersion = 4;
             s.nmea.talker = NMEATalker{7};
             s.nmea.dqi = 2;
             s.nmea.precision = 8;
         },
         {"POST /api/com/nmea/precision 8", "GET /api/com/nmea/precision", "POST /api/com/nmea/dqi 2",
          "GET /api/com/nmea/dqi", "POST /api/com/nmea/talker 1", "GET /api/com/nmea/talker",
          R"(POST /api/com/sorkel {"Version":"1","NavPoint":"2"})", "GET /api/com/sorkel",
          "POST /api/com/nmea/source 1", "GET /api/com/nmea/source"},
         {},
         {},
         [](const KR760Settings& wanted, const KR760Settings& stored) {
             // Only the talker may differ from what was asked, since it reads back as Auto.
             // Replacing that one field lets the whole record be compared, which covers the
             // remaining fields.
             KR760Settings expected = wanted;
             expected.nmea.talker = NMEATalker::Auto;
             EXPECT_EQ(stored.nmea, expected.nmea);
         }},
        {"sorkelVersion3",
         {{"/api/com/sorkel", R"({"Version":1,"NavPoint":1})"}},
         nmeaReads,
         [](KR760Settings& s) { s.nmea.sorkelVersion = 3; },
         {R"(POST /api/com/sorkel {"Version":"0","NavPoint":"1"})", "GET /api/com/sorkel"}},
    };
    // The sorkelVersion3 row starts from Version 1, which stands for version 4, so asking for 3 is
    // a real change and sends "0". The unchanged navigation point goes along because the two share
    // a body.
    runWriterRows(address, nmeaWriter, nmeaRows);

    const std::vector<std::string_view> ptpReads{"/api/com/ptp", "/api/com/ptp/profile", "/api/com/ptp/timescale"};
    const std::vector<WriterRow> ptpRows{
        {"everyText",
         {},
         ptpReads,
         [](KR760Settings& s) {
             // The texts turn into numbers or a flag: UTC is 1, UDP_PeerToPeer is 1 and Enabled is
             // true. Timescale and profile are written before the status, so PTP is switched on
             // only after both have been sent.
             s.ptp.status = "Enabled";
             s.ptp.profile = "UDP_PeerToPeer";
             s.ptp.timescale = "UTC";
         },
         {"POST /api/com/ptp/timescale 1", "GET /api/com/ptp/timescale", "POST /api/com/ptp/profile 1",
          "GET /api/com/ptp/profile", "POST /api/com/ptp true", "GET /api/com/ptp"}},
        {"ituAndBackToPTP",
         {{"/api/com/ptp/timescale", "1"}, {"/api/com/ptp", "true"}},
         ptpReads,
         [](KR760Settings& s) {
             // The receiver starts with timescale 1 and PTP enabled, so that "PTP" and "Disabled"
             // are changes and get sent, as 0 and false. ITU-T is profile 4. The status goes last
             // when switching off too.
             s.ptp.status = "Disabled";
             s.ptp.profile = "ITU-T";
             s.ptp.timescale = "PTP";
         },
         {"POST /api/com/ptp/timescale 0", "GET /api/com/ptp/timescale", "POST /api/com/ptp/profile 4",
          "GET /api/com/ptp/profile", "POST /api/com/ptp false", "GET /api/com/ptp"}},
        {"unknownProfileRefused",
         {},
         ptpReads,
         [](KR760Settings& s) { s.ptp.profile = "UDP"; },
         {"POST /api/com/ptp/profile -1", "GET /api/com/ptp/profile"},
         {changeFailed}},
    };
    // The profile "UDP" of the last row is not held back: it goes out as -1, the profile is read
    // again, and the change is reported as failed. An unknown PPP mode, by contrast, is replaced
    // by AUTO before sending.
    runWriterRows(address, ptpWriter, ptpRows);
}

}  // namespace

}  // namespace KR760PositionWritersTestFile
