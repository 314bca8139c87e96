// The fake KR760's resources on their own: the built-in unit, and what a change does to what a GET reads back.

#include "fake-kr760/KR760Resources.h"

#include <gtest/gtest.h>

#include <string>

#include "fake-kr760/KR760Scenario.h"

namespace KR760ResourcesTestFile {

using namespace Halvorn::TestPeers;
using Halvorn::String::JSON;

namespace {

// Exercises KR760Resources without a server or socket: a set of values goes in, change() takes a
// path, a media type and a body, and find() shows what a GET would then read. A change yields a
// status, an error text and the name of the member to announce. Most cases are rows of one table,
// each run on its own copy of the built-in unit, while the tests after it need several changes in
// sequence or a differently equipped unit.
const std::optional<std::string> jsonType = "application/json";

// Builds a new object on each call, so a change made in one test cannot be seen in another.
KR760Resources unit() { return KR760Resources(KR760Scenario::defaults().resources); }

TEST(KR760ResourcesTest, TheBuiltInUnitHasAValueForEveryReadableResource) {
    const auto resources = unit();
    // Counted because the loop alone would also pass on a table that had lost rows.
    std::size_t readable = 0;
    for (const auto& row : KR760Resources::rows()) {
        // Some resources only take changes and have no value to find.
        if (!row.readable) continue;
        ++readable;
        // find() gives a null pointer for a path without a value. The tests below dereference its
        // result directly, so they may only name paths that this check covers.
        EXPECT_NE(resources.find(row.path), nullptr) << row.path;
    }
    // The engine's start-up read (51), the unit check's further three, readiness and the firmware state.
    EXPECT_EQ(readable, 56U);
    // Compared as compact text, so the order of the members counts as well as their values.
    EXPECT_EQ(resources.find("/api/system/rxinfo")->toString(),
              R"({"SerialNumber":4242,"HeadingModel":true,"SpanModel":true,"LbandOnly":false,"GNSSServices":[]})");
    EXPECT_EQ(resources.find("/api/system/version")->toString(), R"("7.0.3")");
    EXPECT_EQ(resources.find("/api/com/stream")->toString(), "[]");
}

TEST(KR760ResourcesTest, AValueForAResourceTheReceiverLacksIsRefused) {
    JSON values = KR760Scenario::defaults().resources;
    // The values must match the table in both directions: an additional path is refused here, a
    // missing one further down.
    values["/api/gnss/nothing"] = JSON(1);
    // The braces matter. With parentheses the statement would declare a new variable called values
    // instead of building an object from the existing one.
    EXPECT_THROW(KR760Resources{values}, std::invalid_argument);
    // Starts again from the defaults, since the unknown path left over from above would cause the
    // throw by itself and hide whether the missing one is noticed.
    values = KR760Scenario::defaults().resources;
    values.erase("/api/gnss/elevation");
    EXPECT_THROW(KR760Resources{values}, std::invalid_argument);
}

struct ChangeRow {
    // Used as the test's name, so it must be unique and made of letters, digits and underscores.
    const char* name;
    std::string path;
    std::string body;
    // Also selects the checks: 200 compares the member and the read-back, anything else demands an
    // error text and an unchanged resource.
    int status;
    // May differ from the path that was changed: switching the MF radio through its status path
    // shows in the installed path.
    std::string readPath;  // empty: nothing to read back
    // Looked at only for a status of 200, so refused rows leave it empty.
    std::string readBack;  // compact JSON
    // The name a notification would carry, such as ElevationMask. It stays empty for refused rows
    // and for the lever arm trigger, which is accepted but has nothing to announce.
    std::string member = {};
};

// Makes a failure name the row instead of dumping its bytes.
void PrintTo(const ChangeRow& row, std::ostream* out) { *out << row.name; }

class KR760ChangeTest : public ::testing::TestWithParam<ChangeRow> {};

TEST_P(KR760ChangeTest, ReadsBackWhatTheParsersRead) {
    const auto& row = GetParam();
    auto resources = unit();
    // Taken as text before the change, so it keeps the old state whatever change() does to the
    // resource.
    const std::string before = row.readPath.empty() ? "" : resources.find(row.readPath)->toString();
    const auto outcome = resources.change(row.path, jsonType, row.body);
    EXPECT_EQ(outcome.status, row.status) << outcome.text;
    if (row.status == 200) {
        // A wrong name would let the change succeed but announce it under another member.
        EXPECT_EQ(outcome.member, row.member);
    } else {
        // A refusal has to explain itself and must not name a member, or a change that never
        // happened could be announced.
        EXPECT_FALSE(outcome.text.empty());
        EXPECT_TRUE(outcome.member.empty());
    }
    if (!row.readPath.empty()) {
        // For a refused change the resource must read exactly as before, which catches a change
        // that was partly stored before its error was found.
        EXPECT_EQ(resources.find(row.readPath)->toString(), row.status == 200 ? row.readBack : before);
    }
}

// List resources are changed one entry at a time, and each has its own key. The HDR row sends
// frequency 4 for card 0; the entry with frequency 4 belongs to card 2, so it stays and a fifth
// entry is added. What is read back can also differ in form from what was sent: parity Odd becomes
// 2, the Sorkel texts become integers, and a notch width of 1.0 reads as 1. An automatic MF tune
// sends no frequency and keeps the 300 already there.
INSTANTIATE_TEST_SUITE_P(
    Resources, KR760ChangeTest,
    ::testing::Values(
        ChangeRow{"bareInteger", "/api/gnss/elevation", "15", 200, "/api/gnss/elevation", "15", "ElevationMask"},
        ChangeRow{"bareIntegerAsNumber", "/api/gnss/elevation", "15.5", 400, "/api/gnss/elevation", ""},
        ChangeRow{"bareIntegerOutOfRange", "/api/gnss/elevation", "91", 400, "/api/gnss/elevation", ""},
        ChangeRow{"notJSON", "/api/gnss/elevation", "fifteen", 400, "/api/gnss/elevation", ""},
        ChangeRow{"objectReplaced", "/api/gnss/pps", R"({"Control":1,"Polarity":1,"PulseWidth":500})", 200,
                  "/api/gnss/pps", R"({"Control":1,"Polarity":1,"PulseWidth":500})", "PPSCtrl"},
        ChangeRow{"missingMember", "/api/gnss/pps", R"({"Control":1,"Polarity":1})", 400, "/api/gnss/pps", ""},
        ChangeRow{"otherKind", "/api/corrections/sbas", "1", 400, "/api/corrections/sbas", ""},
        ChangeRow{"serialParityTextToCode", "/api/com/serial",
                  R"({"Port":2,"Baudrate":9600,"Databits":8,"Parity":"Odd","Stopbits":2,"Protocol":1})", 200,
                  "/api/com/serial",
                  R"([{"Port":1,"Baudrate":115200,"Databits":8,"Parity":0,"Stopbits":1,"Protocol":0},)"
                  R"({"Port":2,"Baudrate":9600,"Databits":8,"Parity":2,"Stopbits":2,"Protocol":1},)"
                  R"({"Port":3,"Baudrate":115200,"Databits":8,"Parity":0,"Stopbits":1,"Protocol":0},)"
                  R"({"Port":4,"Baudrate":115200,"Databits":8,"Parity":0,"Stopbits":1,"Protocol":0},)"
                  R"({"Port":5,"Baudrate":115200,"Databits":8,"Parity":0,"Stopbits":1,"Protocol":0},)"
                  R"({"Port":6,"Baudrate":115200,"Databits":8,"Parity":0,"Stopbits":1,"Protocol":0}])",
                  "SerialPort"},
        ChangeRow{"serialUnknownParity", "/api/com/serial",
                  R"({"Port":2,"Baudrate":9600,"Databits":8,"Parity":"Mark","Stopbits":1,"Protocol":0})", 400,
                  "/api/com/serial", ""},
        ChangeRow{"serialPortTheReceiverLacks", "/api/com/serial",
                  R"({"Port":7,"Baudrate":9600,"Databits":8,"Parity":"None","Stopbits":1,"Protocol":0})", 400,
                  "/api/com/serial", ""},
        ChangeRow{"streamAddedInPortOrder", "/api/com/stream",
                  R"({"Port":12,"Type":9,"Options":{"Sentences":[{"Sentence":"GGA","Rate":1}]}})", 200,
                  "/api/com/stream", R"([{"Port":12,"Type":9,"Options":{"Sentences":[{"Sentence":"GGA","Rate":1}]}}])",
                  "Stream"},
        ChangeRow{"insStreamWithoutModel", "/api/com/stream", R"({"Port":2,"Type":6,"Options":null})", 400,
                  "/api/com/stream", ""},
        ChangeRow{"streamTypeUnknown", "/api/com/stream", R"({"Port":2,"Type":3,"Options":null})", 400,
                  "/api/com/stream", ""},
        ChangeRow{"sorkelTextsToIntegers", "/api/com/sorkel", R"({"Version":"1","NavPoint":"2"})", 200,
                  "/api/com/sorkel", R"({"Version":1,"NavPoint":2})", "Sorkel"},
        ChangeRow{"sorkelVersionAsInteger", "/api/com/sorkel", R"({"Version":1,"NavPoint":"2"})", 400,
                  "/api/com/sorkel", ""},
        ChangeRow{"mfSwitchedOn", "/api/corrections/mf/status", "true", 200, "/api/corrections/mf/installed", "2",
                  "MFInstalled"},
        ChangeRow{"uhfSwitchedOff", "/api/corrections/uhf/status", "false", 200, "/api/corrections/uhf/installed", "1",
                  "UHFInstalled"},
        ChangeRow{"mfTunedManually", "/api/corrections/mf/tune", R"({"OperatingMode":"M","Frequency":310.5})", 200,
                  "/api/corrections/mf/tune", R"({"OperatingMode":"M","Frequency":310.5})", "MFTune"},
        ChangeRow{"mfAutomaticKeepsItsFrequency", "/api/corrections/mf/tune", R"({"OperatingMode":"A"})", 200,
                  "/api/corrections/mf/tune", R"({"OperatingMode":"A","Frequency":300})", "MFTune"},
        ChangeRow{"mfManualWithoutFrequency", "/api/corrections/mf/tune", R"({"OperatingMode":"M"})", 400,
                  "/api/corrections/mf/tune", ""},
        ChangeRow{"uhfListedChannel", "/api/corrections/uhf/tune", "2", 200, "/api/corrections/uhf/tune", "2",
                  "UHFTune"},
        ChangeRow{"uhfUnlistedChannel", "/api/corrections/uhf/tune", "7", 400, "/api/corrections/uhf/tune", ""},
        ChangeRow{"userBeamSetsTheCardsBeam", "/api/corrections/lband/userbeam",
                  R"({"CardType":0,"Frequency":1545000000,"Bitrate":1200})", 200, "/api/corrections/lband/beam",
                  R"([{"Beam":"Auto","CardType":2},{"Beam":"User","CardType":0}])", "UserBeam"},
        ChangeRow{"beamOfACardTheReceiverLacks", "/api/corrections/lband/beam", R"({"Beam":"Auto","CardType":-1})", 400,
                  "/api/corrections/lband/beam", ""},
        ChangeRow{"hdrKeyedByFrequencyAndCard", "/api/corrections/hdr", R"({"Mode":true,"Frequency":4,"CardType":0})",
                  200, "/api/corrections/hdr",
                  R"([{"CardType":0,"Mode":false,"Frequency":2},{"CardType":0,"Mode":false,"Frequency":3},)"
                  R"({"CardType":2,"Mode":false,"Frequency":4},{"CardType":0,"Mode":false,"Frequency":5},)"
                  R"({"CardType":0,"Mode":true,"Frequency":4}])",
                  "HDRMode"},
        ChangeRow{"filterNotchWidthKeptAsInteger", "/api/gnss/interference/filter",
                  R"({"FilterId":1,"Frequency":3,"Status":0,"FilterMode":0,"FilterFrequency":1602.5,"NotchWidth":1.0})",
                  200, "/api/gnss/interference/filter",
                  R"([{"FilterId":0,"Frequency":0,"Status":0,"FilterMode":2,"FilterFrequency":0,"NotchWidth":0},)"
                  R"({"FilterId":1,"Frequency":3,"Status":0,"FilterMode":0,"FilterFrequency":1602.5,"NotchWidth":1}])",
                  "InterferenceFilter"},
        ChangeRow{"filterFrequencyCodeUnknown", "/api/gnss/interference/filter",
                  R"({"FilterId":0,"Frequency":-1,"Status":1,"FilterMode":0,"FilterFrequency":1575.4,"NotchWidth":0})",
                  400, "/api/gnss/interference/filter", ""},
        ChangeRow{"spectrumFrequencyCodeUnknown", "/api/gnss/interference/config", R"({"Mode":2,"Frequency":-1})", 400,
                  "/api/gnss/interference/config", ""},
        ChangeRow{"ptpProfileUnknown", "/api/com/ptp/profile", "-1", 400, "/api/com/ptp/profile", ""},
        ChangeRow{"pppSecondaryCard", "/api/position/ppp", R"({"Mode":1,"CardType":1})", 200, "/api/position/ppp",
                  R"([{"CardType":0,"Mode":2},{"CardType":1,"Mode":1}])", "PPPMode"},
        ChangeRow{"insOffsetKeyedByTranslation", "/api/ins/offset",
                  R"({"Translation":1,"Offset":{"XOffset":0.5,"YOffset":-1,"ZOffset":2.25}})", 200, "/api/ins/offset",
                  R"([{"Translation":0,"Offset":{"XOffset":0,"YOffset":0,"ZOffset":0}},)"
                  R"({"Translation":1,"Offset":{"XOffset":0.5,"YOffset":-1,"ZOffset":2.25}}])",
                  "INSOffset"},
        ChangeRow{"headingOffsetAsWritten", "/api/position/headingOffset", "28.65", 200, "/api/position/headingOffset",
                  "28.65", "HeadingOffset"},
        ChangeRow{"lanAddressChecked", "/api/com/lan",
                  R"({"Dhcp":true,"IpAddress":"0.0.0.0","Subnet":"255.255.255.0","Gateway":"0.0.0.0","Dns":"x"})", 400,
                  "/api/com/lan", ""},
        ChangeRow{"networkPortDisabled", "/api/com/network", R"({"Port":12,"Protocol":-1,"Socket":"","Endpoint":""})",
                  200, "", "", "NetworkPort"},
        ChangeRow{"leverArmTrigger", "/api/ins/leverarm/calibration", R"({"Offset":0,"Trigger":3})", 200, "", ""},
        ChangeRow{"leverArmTriggerUnknown", "/api/ins/leverarm/calibration", R"({"Offset":0,"Trigger":-1})", 400, "",
                  ""},
        ChangeRow{"readOnly", "/api/system/rxinfo", "{}", 405, "/api/system/rxinfo", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KR760ResourcesTest, TheRadioOfAUnitWithoutItRefusesEveryChange) {
    JSON values = KR760Scenario::defaults().resources;
    // An installed value of 0 means that the unit has no such radio. The table above shows the
    // other two: switching on gives 2, switching off gives 1.
    values["/api/corrections/mf/installed"] = JSON(0);
    KR760Resources resources(values);
    // The same body is accepted for the built-in unit, so the 400 comes from the absent radio and
    // not from the request.
    EXPECT_EQ(resources.change("/api/corrections/mf/status", jsonType, "true").status, 400);
    // Also a body that the built-in unit takes, so tuning depends on the radio being there just as
    // switching does.
    EXPECT_EQ(resources.change("/api/corrections/mf/tune", jsonType, R"({"OperatingMode":"A"})").status, 400);
    // A refused switch-on must not turn the 0 into a 2, which would make the radio appear.
    EXPECT_EQ(resources.find("/api/corrections/mf/installed")->toString(), "0");
}

TEST(KR760ResourcesTest, StreamTypeMinusOneRemovesThePortsEntry) {
    auto resources = unit();
    // These are assertions because each step builds on the list left by the one before; after a
    // failure the later comparisons would mean nothing.
    ASSERT_EQ(resources.change("/api/com/stream", jsonType, R"({"Port":2,"Type":6,"Options":{"Model":52}})").status,
              200);
    // Port 1 is added after port 2 but has to be listed before it, so appending alone would not
    // pass.
    ASSERT_EQ(resources.change("/api/com/stream", jsonType, R"({"Port":1,"Type":17,"Options":null})").status, 200);
    // Port 2 already has a stream of type 6. This one replaces it, so three changes leave two
    // entries.
    ASSERT_EQ(resources.change("/api/com/stream", jsonType, R"({"Port":2,"Type":13,"Options":null})").status, 200);
    EXPECT_EQ(resources.find("/api/com/stream")->toString(),
              R"([{"Port":1,"Type":17,"Options":null},{"Port":2,"Type":13,"Options":null}])")
        << "one stream per port, in port order";
    // Null options are accepted here, while type 6 without a model is refused: removal needs only
    // the port.
    ASSERT_EQ(resources.change("/api/com/stream", jsonType, R"({"Port":2,"Type":-1,"Options":null})").status, 200);
    EXPECT_EQ(resources.find("/api/com/stream")->toString(), R"([{"Port":1,"Type":17,"Options":null}])");
}

TEST(KR760ResourcesTest, TheMediaTypeMustBeJSON) {
    auto resources = unit();
    // No media type at all is refused in the same way as a wrong one. The body is valid in all
    // three calls, so only the media type decides.
    EXPECT_EQ(resources.change("/api/gnss/elevation", std::nullopt, "15").status, 415);
    EXPECT_EQ(resources.change("/api/gnss/elevation", "text/plain", "15").status, 415);
    // The media type is compared without regard to case, and parameters after the semicolon do not
    // matter.
    EXPECT_EQ(resources.change("/api/gnss/elevation", "Application/JSON; charset=utf-8", "15").status, 200);
}

}  // namespace

}  // namespace KR760ResourcesTestFile
