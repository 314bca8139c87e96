// The KR760 status hubs without a network: the invocation frame against a recording handler map, and each hub's
// messages, fed to its own message manager as records, against the output-manager calls they make.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/Clock.h"
#include "core/JSON.h"
#include "input/NovAtelInputTestSupport.h"
#include "restclient/KR760GNSSHub.h"
#include "restclient/KR760INSHub.h"
#include "restclient/KR760InterferenceHub.h"
#include "restclient/KR760MFInfoHub.h"
#include "restclient/KR760PositionStatusHub.h"
#include "restclient/SignalRInvocation.h"
#include "restclient/StatusHubTestSupport.h"

namespace KR760StatusHubsTestFile {

using Halvorn::String::JSON;
using Trelmar::Input::dispatchInvocation;
using Trelmar::Input::HubHandlers;

namespace {

// A message and its outcome. With both strings left empty the row says that the message is
// ignored: no handler is called and nothing is thrown.
struct FrameRow {
    // The defaults let a row for an ignored message give just its name and text; an error row
    // passes an empty string for the handler and then the error.
    FrameRow(const char* name, const char* message, std::string handled = {}, std::string error = {})
        : name(name), message(message), handled(std::move(handled)), error(std::move(error)) {}

    const char* name;
    const char* message;
    // "target argument" of the handler called, or empty for none.
    std::string handled;
    // The error text when the dispatch throws.
    std::string error;
};

class InvocationFrameTest : public testing::TestWithParam<FrameRow> {};

// Calls the dispatch directly, without a hub, so an error reaches the test as an exception instead
// of a trace line.
TEST_P(InvocationFrameTest, DispatchesOnlyInvocationsWithAHandler) {
    const FrameRow& row = GetParam();
    std::vector<std::string> handled;
    // Makes a handler that notes its target and argument. The target is captured by value because
    // it is a parameter that is gone when the handler runs; the list is captured by reference so
    // that all handlers write to the same one.
    auto recorder = [&](const char* target) {
        return [&handled, target](const JSON& argument) { handled.push_back(target + (" " + argument.toString())); };
    };
    // "" has a handler too, to show that an empty target is ignored before the lookup.
    const HubHandlers handlers{{"SecGnss", recorder("SecGnss")}, {"Gnss", recorder("Gnss")}, {"", recorder("")}};
    // Parsed outside the try block, so a typing error in a row's JSON fails the test and cannot
    // pass for the expected dispatch error.
    const JSON message = JSON::parse(row.message);
    if (!row.error.empty()) {
        try {
            dispatchInvocation(handlers, message);
            // Without this, an error row would pass when the dispatch returns normally.
            ADD_FAILURE() << "no error";
        } catch (const Halvorn::String::JSONException& error) {
            // The whole text must match here, unlike in the hub tests, which look for a part of a
            // trace line. An exception of an unrelated type is not caught and fails the test.
            EXPECT_EQ(std::string(error.what()), row.error);
        }
    } else {
        dispatchInvocation(handlers, message);
    }
    // At most one entry, so a message that reached two handlers, or one handler twice, would fail.
    const std::vector<std::string> expected =
        row.handled.empty() ? std::vector<std::string>{} : std::vector<std::string>{row.handled};
    // Checked for the error rows as well: there the list must be empty, which shows that no
    // handler ran before the error was thrown.
    EXPECT_EQ(handled, expected);
}

// Types 1 and 4 are dispatched, and 1.7 counts as 1 because the number is truncated. Other types,
// a missing member, an empty argument list or an unknown target are ignored without error, and
// targets are compared with their case. A member of the wrong kind throws, but not when the type
// has already ruled the message out: type 6 with the number 7 as its target passes quietly.
INSTANTIATE_TEST_SUITE_P(
    Rows, InvocationFrameTest,
    testing::Values(
        FrameRow{"FirstArgumentOnly",
                 R"({"type":1,"target":"SecGnss","arguments":[{"a":1},{"b":2}],"invocationId":"7"})",
                 R"(SecGnss {"a":1})"},
        FrameRow{"StreamInvocation", R"({"type":4,"target":"SecGnss","arguments":[3]})", "SecGnss 3"},
        FrameRow{"NumberTypeTruncated", R"({"type":1.7,"target":"Gnss","arguments":[null]})", "Gnss null"},
        FrameRow{"Type2", R"({"type":2,"target":"SecGnss","arguments":[1]})"},
        FrameRow{"Type3", R"({"type":3,"target":"SecGnss","arguments":[1]})"},
        FrameRow{"Type5", R"({"type":5,"target":"SecGnss","arguments":[1]})"},
        FrameRow{"NoType", R"({"target":"SecGnss","arguments":[1]})"},
        FrameRow{"NoTarget", R"({"type":1,"arguments":[1]})"},
        FrameRow{"NoArguments", R"({"type":1,"target":"SecGnss"})"}, FrameRow{"NotAnObject", R"([1,"SecGnss",[1]])"},
        FrameRow{"EmptyTarget", R"({"type":1,"target":"","arguments":[1]})"},
        FrameRow{"EmptyArguments", R"({"type":1,"target":"SecGnss","arguments":[]})"},
        FrameRow{"TargetInAnotherCase", R"({"type":1,"target":"secgnss","arguments":[1]})"},
        FrameRow{"TargetOfAnotherHub", R"({"type":1,"target":"Position","arguments":[1]})"},
        // The type is judged before the other members are read.
        FrameRow{"OtherTypeWithBadTarget", R"({"type":6,"target":7,"arguments":{}})"},
        FrameRow{"TypeAsText", R"({"type":"1","target":"SecGnss","arguments":[1]})", "", "Object is not numeric type"},
        FrameRow{"TargetAsNumber", R"({"type":1,"target":5,"arguments":[1]})", "", "Object is not string type"},
        FrameRow{"ArgumentsAsObject", R"({"type":1,"target":"SecGnss","arguments":{"a":1}})", "",
                 "Element not array type"}),
    [](const testing::TestParamInfo<FrameRow>& info) { return std::string(info.param.name); });

// Names the hub a row is meant for, so the rows can be plain values and each test builds a fresh
// hub of its own.
enum class Hub { GNSS, Position, Interference, INS, MFInfo };

// Gives the hubs as their common interface, which is enough to feed them. The hub gets the output
// as a plain pointer, so the output must outlive it.
std::unique_ptr<Trelmar::Input::IConnector> makeHub(Hub hub, Trelmar::Output::IOutputManager* output) {
    switch (hub) {
        case Hub::GNSS:
            // The rows for this hub tell two kinds of gaps apart. A missing top-level PDOP drops
            // the message without a call or a trace line, while a missing BDS object or a
            // satellite count given as text throws and is traced.
            return std::make_unique<Trelmar::Input::KR760GNSSHub>(output);
        case Hub::Position:
            // In the rows for Position, solution type 6 becomes 0, types 8 and 9 become 1, and
            // types 0 and 3 become 11. SecPosition follows another mapping: 7 gives 2, 1 gives 6,
            // 2 gives 4 and 4 gives 5. Its status is "Good" for 0, "Warning" for 1 and "Bad" for 2
            // and for -1.
            return std::make_unique<Trelmar::Input::KR760PositionStatusHub>(output);
        case Hub::Interference:
            // The rows expect RF paths 2, 3 and 5 to come out as 0, 1 and 2. An entry with path 4,
            // with a path written as 2.0, with a frequency given as text, or that is no object at
            // all is left out while the rest are kept. A severity of 2.9 is cut to 2. An empty
            // array still makes a call, which clears the list, whereas a value that is no array
            // makes none.
            return std::make_unique<Trelmar::Input::KR760InterferenceHub>(output);
        case Hub::INS:
            // Both messages of this hub need their full set of members, even those that do not
            // appear in the calls: without INS_DetStatus or CalibrationCount nothing is called. A
            // status written as 3.0 instead of 3 has the same effect.
            return std::make_unique<Trelmar::Input::KR760INSHub>(output);
        case Hub::MFInfo:
            // The second argument of setUHFSignal depends on LastData: 30 still gives true, 31
            // gives false, and so does -1. BeaconID and Strength must be written as integers, so
            // 12.0 or -87.5 makes the message have no effect.
            return std::make_unique<Trelmar::Input::KR760MFInfoHub>(output);
    }
    // Reached only by a value outside the enumeration, since all five enumerators return above;
    // the switch has no default.
    return nullptr;
}

// One record as the SignalR client hands it on.
void feed(Trelmar::Input::IConnector& hub, const std::string& record) {
    // 0x1E is the separator that ends a record in SignalR's JSON protocol. The text is copied
    // first so that the byte view below covers record and separator together.
    const std::string bytes = record + '\x1e';
    // The view points into the local string, which lives until the call returns. The tests look at
    // the output right after feeding, so they rely on the record being handled within this call
    // and not later on another thread.
    hub.getMessageManager()->onData(std::as_bytes(std::span(bytes.data(), bytes.size())));
}

// The target is put in quotes, while the argument goes in as ready JSON. So "Gnss" with the
// argument "nothing" in its own quotes gives a string argument, and an object's text gives an
// object. Nothing is escaped.
std::string invocation(const std::string& target, const std::string& argument) {
    return R"({"type":1,"target":")" + target + R"(","arguments":[)" + argument + "]}";
}

// The members of a position that the rows do not vary, without braces. SolStatus, SolType, Height,
// TwoDStdDev and VerticalSD are missing on purpose and come from the row. RTKId is a text here,
// while other rows and the link tests use a number, so both forms have to be accepted.
const std::string position =
    R"("Latitude":0.9,"Longitude":0.1,"Heading":1.0,"HeadingAvailable":true,"HeadingSD":0.1,)"
    R"("UTCTime":"2026-12-14T10:00:00","INSAided":false,"RTKAvailable":true,"DGNSSAvailable":true,)"
    R"("PPPAvailable":false,"RTKId":"12")";
// Closes a SecGnss message but for the final brace. The two QZSS satellites must not be counted:
// with 7, 0, 3 and 5 for the other systems the expected total is 15, not 17, and QZSS is not among
// the names.
const std::string secGnssTail = R"("QZSS":{"NumberOfUsedSats":2},"VDOP":1.4,"PDOP":1.7)";
// Lacks Heave and ElpHeight, the two values that show up in the calls, so the row adds them itself
// and the expected numbers stand beside them.
const std::string insData = R"("Status":3,"Pitch":0.5,"Roll":-0.25,"Heading":181.5,"INS_DetStatus":0)";
// The part of a lever arm message that does not show in the expected call; the row adds the
// status, the offsets and the uncertainties.
const std::string leverArm = R"("OffsetType":1,"CalibrationCount":4)";

// A message for one hub and the output calls it must cause. With neither calls nor an error the
// row states that the message is dropped without a trace line.
struct HandlerRow {
    // The defaulted error keeps the many rows without a trace line short. The strings and the list
    // are taken by value and moved into the members.
    HandlerRow(const char* name, Hub hub, const char* target, std::string argument, std::vector<std::string> calls,
               std::string error = {})
        : name(name),
          hub(hub),
          target(target),
          argument(std::move(argument)),
          calls(std::move(calls)),
          error(std::move(error)) {}

    const char* name;
    Hub hub;
    const char* target;
    // JSON text of the first and sole argument, placed unquoted into the invocation, so a row can
    // also pass something that is not an object.
    std::string argument;
    // The descriptions in the order the calls are made; both the order and the number of calls are
    // compared. Numbers appear in short form, so a vertical deviation of 1.96 is expected as
    // "setVerticalSD(1, 0)".
    std::vector<std::string> calls;
    // The handler throws: one "ReceiverErrors" line, holding this text.
    std::string error;
};

// The trace is a member of the fixture, so it is in place before the test builds its hub and goes
// away after the hub is gone.
class HubHandlerTest : public testing::TestWithParam<HandlerRow> {
protected:
    InputTest::TemporaryTrace trace;
};

// Each row runs with a new hub and a new output, so no state carries over, and the limit on trace
// lines per hub cannot hide the one line an error row expects.
TEST_P(HubHandlerTest, MessageGivesTheseCalls) {
    const HandlerRow& row = GetParam();
    // Declared before the hub, which keeps a pointer to it, and therefore destroyed after it.
    InputTest::RecordingOutputManager output;
    auto hub = makeHub(row.hub, &output);
    feed(*hub, invocation(row.target, row.argument));
    // Compared for error rows too, because calls made before the error stay in effect.
    // PositionBadHeightAfterVerticalSD expects setVerticalSD(1, 0), and then the text "high" as
    // the height throws.
    EXPECT_EQ(StatusHubTest::describeAll(output), row.calls);
    const auto lines = trace.lines();
    if (row.error.empty()) {
        // The streamed part is evaluated only when the check fails, that is when there is a first
        // line to show, so an empty list does no harm here.
        EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
        // Stops the test when the count is wrong, since the next check reads the first line.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(row.error), std::string::npos) << lines[0];
    }
}

// Puts together a whole SecGnss argument from the four counts. HDOP is passed as text so that a
// row decides how it is written: "2" stays 2 and "0.9" stays 0.9, where std::to_string on a double
// would give "0.900000". The objects appear as GPS, GLO, BDS and GAL, and systems with a count of
// zero are left out of the expected names.
std::string secGnss(int gps, int glo, int bds, int gal, const std::string& hdop = "0.9") {
    return "{\"GPS\":{\"NumberOfUsedSats\":" + std::to_string(gps) +
           "},\"GLO\":{\"NumberOfUsedSats\":" + std::to_string(glo) +
           "},\"BDS\":{\"NumberOfUsedSats\":" + std::to_string(bds) +
           "},\"GAL\":{\"NumberOfUsedSats\":" + std::to_string(gal) + "},\"HDOP\":" + hdop + "," + secGnssTail + "}";
}

// Joins the fixed members and those of the row into one object. The row must supply at least one
// member without a leading comma, or the JSON does not parse.
std::string positionWith(const std::string& members) { return "{" + position + "," + members + "}"; }

// The rows are grouped by hub, and most hubs have rows for a message with a member missing or of
// the wrong kind beside the good ones. A vertical deviation is expected as the sent value divided
// by 1.96: 1.96 gives 1 and 0.98 gives 0.5. The Position message sent to the GNSS hub shows that a
// foreign target is ignored even when it is well formed.
INSTANTIATE_TEST_SUITE_P(
    Rows, HubHandlerTest,
    testing::Values(
        // GNSS hub.
        HandlerRow{"SecGnssCountsAndNames",
                   Hub::GNSS,
                   "SecGnss",
                   secGnss(7, 0, 3, 5),
                   {R"(setPositionQuality(15, 0.9, ["GPS", "BEIDOU", "GALILEO"]))"}},
        HandlerRow{"SecGnssAllZero", Hub::GNSS, "SecGnss", secGnss(0, 0, 0, 0, "2"), {"setPositionQuality(0, 2, [])"}},
        HandlerRow{"SecGnssNumberCountTruncated",
                   Hub::GNSS,
                   "SecGnss",
                   secGnss(1, 2, 0, 0, "1.5"),
                   {R"(setPositionQuality(3, 1.5, ["GPS", "GLONASS"]))"}},
        HandlerRow{"SecGnssWithoutPDOP",
                   Hub::GNSS,
                   "SecGnss",
                   R"({"GPS":{"NumberOfUsedSats":1},"GLO":{"NumberOfUsedSats":1},"GAL":{"NumberOfUsedSats":1},)"
                   R"("BDS":{"NumberOfUsedSats":1},"HDOP":1,"QZSS":{},"VDOP":1})",
                   {}},
        HandlerRow{"SecGnssWithoutBDS",
                   Hub::GNSS,
                   "SecGnss",
                   R"({"GPS":{"NumberOfUsedSats":1},"GLO":{"NumberOfUsedSats":1},"GAL":{"NumberOfUsedSats":1},)"
                   R"("HDOP":1,)" +
                       secGnssTail + "}",
                   {},
                   "BDS"},
        HandlerRow{"SecGnssCountAsText",
                   Hub::GNSS,
                   "SecGnss",
                   R"({"GPS":{"NumberOfUsedSats":"7"},"GLO":{"NumberOfUsedSats":1},"GAL":{"NumberOfUsedSats":1},)"
                   R"("BDS":{"NumberOfUsedSats":1},"HDOP":1,)" +
                       secGnssTail + "}",
                   {},
                   "Object is not numeric type"},
        HandlerRow{"GnssHasNoEffect", Hub::GNSS, "Gnss", secGnss(7, 0, 3, 5), {}},
        HandlerRow{"GnssMalformedHasNoEffect", Hub::GNSS, "Gnss", R"("nothing")", {}},
        HandlerRow{"PositionOnGNSSHubIgnored",
                   Hub::GNSS,
                   "Position",
                   positionWith(R"("SolStatus":0,"SolType":6,"Height":41.5,"TwoDStdDev":0.1,"VerticalSD":1.96)"),
                   {}},
        // Position hub.
        HandlerRow{"PositionRTK",
                   Hub::Position,
                   "Position",
                   positionWith(R"("SolStatus":0,"SolType":6,"Height":41.5,"TwoDStdDev":0.1,"VerticalSD":1.96)"),
                   {"setVerticalSD(1, 0)", "setSolutionHeight(41.5)"}},
        HandlerRow{"PositionType8",
                   Hub::Position,
                   "Position",
                   positionWith(R"("SolStatus":0,"SolType":8,"Height":2,"TwoDStdDev":0.1,"VerticalSD":0.98)"),
                   {"setVerticalSD(0.5, 1)", "setSolutionHeight(2)"}},
        HandlerRow{"PositionType9",
                   Hub::Position,
                   "Position",
                   positionWith(R"("SolStatus":0,"SolType":9,"Height":2,"TwoDStdDev":0.1,"VerticalSD":0.98)"),
                   {"setVerticalSD(0.5, 1)", "setSolutionHeight(2)"}},
        HandlerRow{"PositionType3IsNone",
                   Hub::Position,
                   "Position",
                   positionWith(R"("SolStatus":0,"SolType":3,"Height":2,"TwoDStdDev":0.1,"VerticalSD":0.98)"),
                   {"setVerticalSD(0.5, 11)", "setSolutionHeight(2)"}},
        HandlerRow{"PositionType0IsNone",
                   Hub::Position,
                   "Position",
                   positionWith(R"("SolStatus":0,"SolType":0,"Height":2,"TwoDStdDev":0.1,"VerticalSD":0.98)"),
                   {"setVerticalSD(0.5, 11)", "setSolutionHeight(2)"}},
        HandlerRow{"PositionWithoutRTKId",
                   Hub::Position,
                   "Position",
                   R"({"SolType":6,"SolStatus":0,"Latitude":0.9,"Longitude":0.1,"Height":41.5,"Heading":1.0,)"
                   R"("HeadingAvailable":true,"HeadingSD":0.1,"UTCTime":"","TwoDStdDev":0.1,"INSAided":false,)"
                   R"("RTKAvailable":true,"DGNSSAvailable":true,"PPPAvailable":false,"VerticalSD":1.96})",
                   {}},
        HandlerRow{"PositionBadHeightAfterVerticalSD",
                   Hub::Position,
                   "Position",
                   positionWith(R"("SolStatus":0,"SolType":6,"Height":"high","TwoDStdDev":0.1,"VerticalSD":1.96)"),
                   {"setVerticalSD(1, 0)"},
                   "Object is not numeric type"},
        HandlerRow{
            "SecPositionWarning",
            Hub::Position,
            "SecPosition",
            "{" + std::string(R"("SolStatus":1,"SolType":7,"TwoDStdDev":0.42,"Height":1,"VerticalSD":1,)") +
                R"("Latitude":0,"Longitude":0,"Heading":0,"HeadingAvailable":false,"HeadingSD":0,"UTCTime":"",)"
                R"("INSAided":false,"RTKAvailable":false,"DGNSSAvailable":false,"PPPAvailable":false,"RTKId":0})",
            {R"(setPositionStatus(0.42, 2, "Warning"))"}},
        HandlerRow{"SecPositionStatus2IsBad",
                   Hub::Position,
                   "SecPosition",
                   positionWith(R"("SolStatus":2,"SolType":1,"Height":1,"TwoDStdDev":0.5,"VerticalSD":1)"),
                   {R"(setPositionStatus(0.5, 6, "Bad"))"}},
        HandlerRow{"SecPositionStatusNegativeIsBad",
                   Hub::Position,
                   "SecPosition",
                   positionWith(R"("SolStatus":-1,"SolType":2,"Height":1,"TwoDStdDev":0.5,"VerticalSD":1)"),
                   {R"(setPositionStatus(0.5, 4, "Bad"))"}},
        HandlerRow{"SecPositionGood",
                   Hub::Position,
                   "SecPosition",
                   positionWith(R"("SolStatus":0,"SolType":4,"Height":1,"TwoDStdDev":0.5,"VerticalSD":1)"),
                   {R"(setPositionStatus(0.5, 5, "Good"))"}},
        // Interference hub.
        HandlerRow{"InterferencePaths2And5",
                   Hub::Interference,
                   "InterferenceStatus",
                   R"({"Interferences":[{"RFPath":2,"CenterFrequency":1575.42,"Severity":3},)"
                   R"({"RFPath":5,"CenterFrequency":1176.45,"Severity":1}]})",
                   {"setInterference([{0 1575.42 3}, {2 1176.45 1}])"}},
        HandlerRow{"InterferenceUnknownPathSkipped",
                   Hub::Interference,
                   "InterferenceStatus",
                   R"({"Interferences":[{"RFPath":2,"CenterFrequency":1575,"Severity":1},)"
                   R"({"RFPath":4,"CenterFrequency":1560,"Severity":2},)"
                   R"({"RFPath":5,"CenterFrequency":1176,"Severity":0}]})",
                   {"setInterference([{0 1575 1}, {2 1176 0}])"}},
        HandlerRow{"InterferencePathAsNumberSkippedSeverityTruncated",
                   Hub::Interference,
                   "InterferenceStatus",
                   R"({"Interferences":[{"RFPath":2.0,"CenterFrequency":1575,"Severity":1},)"
                   R"({"RFPath":3,"CenterFrequency":1227.6,"Severity":2.9},"text",)"
                   R"({"RFPath":3,"CenterFrequency":"1227","Severity":2}]})",
                   {"setInterference([{1 1227.6 2}])"}},
        HandlerRow{"InterferenceEmptyClears",
                   Hub::Interference,
                   "InterferenceStatus",
                   R"({"Interferences":[]})",
                   {"setInterference([])"}},
        HandlerRow{"InterferenceNotAnArray", Hub::Interference, "InterferenceStatus", R"({"Interferences":{}})", {}},
        // INS hub.
        HandlerRow{"InsData",
                   Hub::INS,
                   "InsData",
                   "{" + insData + R"(,"Heave":0.25,"ElpHeight":45})",
                   {"setINSHeave(0.25)", "setINSEllipsoidHeight(45)"}},
        HandlerRow{"InsDataWithoutDetailedStatus",
                   Hub::INS,
                   "InsData",
                   R"({"Status":3,"Pitch":0.5,"Roll":-0.25,"Heading":181.5,"Heave":0.25,"ElpHeight":45})",
                   {}},
        HandlerRow{"InsDataStatusAsNumber",
                   Hub::INS,
                   "InsData",
                   R"({"Status":3.0,"Pitch":0.5,"Roll":-0.25,"Heading":181.5,"INS_DetStatus":0,"Heave":0.25,)"
                   R"("ElpHeight":45})",
                   {}},
        HandlerRow{"LeverArmCalibEveryField",
                   Hub::INS,
                   "LeverArmCalib",
                   "{" + leverArm +
                       R"(,"Status":1,"AxisXOffset":0.5,"AxisYOffset":-1.25,"AxisZOffset":2,"XUncertainty":0.01,)"
                       R"("YUncertainty":0.02,"ZUncertainty":0.03})",
                   {"setINSOffsets({1 0.5 -1.25 2 0.01 0.02 0.03})"}},
        HandlerRow{"LeverArmCalibWithoutCount",
                   Hub::INS,
                   "LeverArmCalib",
                   R"({"OffsetType":1,"Status":1,"AxisXOffset":0.5,"AxisYOffset":-1.25,"AxisZOffset":2,)"
                   R"("XUncertainty":0.01,"YUncertainty":0.02,"ZUncertainty":0.03})",
                   {}},
        // MF information hub.
        HandlerRow{"MfInfo",
                   Hub::MFInfo,
                   "MfInfo",
                   R"({"BeaconID":12,"SignalStrength":41.5,"WER":0.25,"SnRatio":18})",
                   {"setMFStatus({12 41.5 0.25 18})"}},
        HandlerRow{"MfInfoBeaconAsNumber",
                   Hub::MFInfo,
                   "MfInfo",
                   R"({"BeaconID":12.0,"SignalStrength":41.5,"WER":0.25,"SnRatio":18})",
                   {}},
        HandlerRow{
            "UhfInfoCurrent", Hub::MFInfo, "UhfInfo", R"({"Strength":-87,"LastData":30})", {"setUHFSignal(-87, true)"}},
        HandlerRow{
            "UhfInfoStale", Hub::MFInfo, "UhfInfo", R"({"Strength":-87,"LastData":31})", {"setUHFSignal(-87, false)"}},
        HandlerRow{"UhfInfoNegativeAge",
                   Hub::MFInfo,
                   "UhfInfo",
                   R"({"Strength":-87,"LastData":-1})",
                   {"setUHFSignal(-87, false)"}},
        HandlerRow{"UhfInfoStrengthAsNumber", Hub::MFInfo, "UhfInfo", R"({"Strength":-87.5,"LastData":1})", {}}),
    [](const testing::TestParamInfo<HandlerRow>& info) { return std::string(info.param.name); });

// Drives the limit on trace lines with a clock set by hand, so the one second boundary can be met
// to the millisecond without sleeping.
TEST(StatusHubErrorTest, AtMostOneTraceLineASecondPerHub) {
    InputTest::TemporaryTrace trace;
    // The time the hubs see. It stands still until the test moves it, so the first three records
    // all fall on the same instant.
    auto now = Halvorn::Core::Clock::SteadyTime{} + std::chrono::hours(1);
    // The function reads the local variable by reference, so adding to it below moves the clock at
    // once; the variable must be declared first to outlive the clock.
    Halvorn::Core::ScopedClock clock({}, [&] { return now; });
    InputTest::RecordingOutputManager output;
    Trelmar::Input::KR760GNSSHub hub(&output);
    // A second hub of the same type, to show that the limit belongs to the hub object and is not
    // shared by the type.
    Trelmar::Input::KR760GNSSHub other(&output);
    // The target is a number, so the dispatch throws before any handler is called and the output
    // stays empty until the last record.
    const std::string bad = R"({"type":1,"target":5,"arguments":[1]})";
    feed(hub, bad);
    feed(hub, bad);
    feed(other, bad);
    // Three bad records but two lines: the second one on the first hub is suppressed, while the
    // other hub may still write its own.
    EXPECT_EQ(trace.lines().size(), 2u) << "one line per hub within the second";
    // 999 ms after the first line the hub is still within its second, so the next error adds
    // nothing.
    now += std::chrono::milliseconds(999);
    feed(hub, bad);
    EXPECT_EQ(trace.lines().size(), 2u);
    // Now exactly 1000 ms have passed since the hub's first line, and a line is allowed again. The
    // boundary itself thus counts as outside the second, and the errors suppressed in between have
    // not extended the wait.
    now += std::chrono::milliseconds(1);
    feed(hub, bad);
    EXPECT_EQ(trace.lines().size(), 3u);
    // The hub still handles what comes next.
    feed(hub, invocation("SecGnss", secGnss(1, 0, 0, 0)));
    // Exactly one call, from the valid record alone: the dropped ones caused none, and a run of
    // errors does not stop the hub.
    EXPECT_EQ(output.count("setPositionQuality"), 1u);
}

}  // namespace

}  // namespace KR760StatusHubsTestFile
