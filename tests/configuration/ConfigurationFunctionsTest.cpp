/*
 * Pins down the free functions that compare, find and describe outputs, together with the tables
 * of allowed values and port numbers. Documents are written as JSON text, parsed on the spot and
 * handed straight to the function under test, so the tests share no state and need no order. Rows
 * carry a name that is printed on failure. Output identity comes first because the test of changed
 * tide options at the end rests on the same idea: an edit counts as a change only while old and
 * new settings describe the same output.
 */
#include "configuration/ConfigurationFunctions.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "configuration/ConfigurationTables.h"
#include "configuration/OutputSectionParsers.h"

namespace ConfigurationFunctionsTestFile {

namespace {

using Halvorn::String::JSON;
using namespace Trelmar::Configuration;

// Type, method and endpoint decide, and other settings are ignored. The endpoint is Port for a
// socket and FileName for a file; for a serial line a different baud rate or parity also makes
// another output. So adding TidesOutput keeps the serial output the same, while parity None
// against Odd does not. Two documents that both lack the endpoint are not the same output, even
// when their texts are equal.
TEST(IsSameOutput, Cases) {
    const struct {
        const char* name;
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"network, same port, other settings", R"({"Type":"VMS","OutputMethod":"TCPSocket","Port":9000,"Extra":1})",
         R"({"Type":"VMS","OutputMethod":"TCPSocket","Port":9000,"Extra":2})", true},
        {"network, other port", R"({"Type":"VMS","OutputMethod":"TCPSocket","Port":9000})",
         R"({"Type":"VMS","OutputMethod":"TCPSocket","Port":9001})", false},
        {"network, other method", R"({"Type":"VMS","OutputMethod":"TCPSocket","Port":9000})",
         R"({"Type":"VMS","OutputMethod":"WebSocket","Port":9000})", false},
        {"network, other type", R"({"Type":"VMS","OutputMethod":"TCPSocket","Port":9000})",
         R"({"Type":"Tides","OutputMethod":"TCPSocket","Port":9000})", false},
        {"type compared exactly", R"({"Type":"VMS","OutputMethod":"TCPSocket","Port":9000})",
         R"({"Type":"vms","OutputMethod":"TCPSocket","Port":9000})", false},
        {"file, same name", R"({"Type":"Tides","OutputMethod":"File","FileName":"t.txt","OnChange":true})",
         R"({"Type":"Tides","OutputMethod":"File","FileName":"t.txt","OnChange":false})", true},
        {"file, other name", R"({"Type":"Tides","OutputMethod":"File","FileName":"t.txt"})",
         R"({"Type":"Tides","OutputMethod":"File","FileName":"u.txt"})", false},
        {"serial, same line",
         R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM1","BaudRate":9600,"DataBits":8,"StopBits":1,
             "ParityBits":"None"})",
         R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM1","BaudRate":9600,"DataBits":8,"StopBits":1,
             "ParityBits":"None","TidesOutput":"Sprint"})",
         true},
        {"serial, parity differs",
         R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM1","BaudRate":9600,"DataBits":8,"StopBits":1,
             "ParityBits":"None"})",
         R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM1","BaudRate":9600,"DataBits":8,"StopBits":1,
             "ParityBits":"Odd"})",
         false},
        {"serial, baud rate missing in b",
         R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM1","BaudRate":9600,"DataBits":8,"StopBits":1,
             "ParityBits":"None"})",
         R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM1","DataBits":8,"StopBits":1,"ParityBits":"None"})",
         false},
        {"serial, other port",
         R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM1","BaudRate":9600,"DataBits":8,"StopBits":1,
             "ParityBits":"None"})",
         R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM2","BaudRate":9600,"DataBits":8,"StopBits":1,
             "ParityBits":"None"})",
         false},
        {"no port and no file", R"({"Type":"VMS","OutputMethod":"TCPSocket"})",
         R"({"Type":"VMS","OutputMethod":"TCPSocket"})", false},
        // A member of b of another kind than a's names another endpoint (the output creates nothing).
        {"network, port of b as text", R"({"Type":"VMS","OutputMethod":"WebSocket","Port":9990})",
         R"({"Type":"VMS","OutputMethod":"WebSocket","Port":"9990"})", false},
        {"port of a as text, of b a number", R"({"Type":"VMS","OutputMethod":"WebSocket","Port":"9990"})",
         R"({"Type":"VMS","OutputMethod":"WebSocket","Port":9990})", false},
        {"file, name of b a number", R"({"Type":"VMS","OutputMethod":"File","FileName":"t.txt"})",
         R"({"Type":"VMS","OutputMethod":"File","FileName":7})", false},
        {"serial, baud rate of b as text",
         R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM1","BaudRate":9600,"DataBits":8,"StopBits":1,
             "ParityBits":"None"})",
         R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM1","BaudRate":"9600","DataBits":8,"StopBits":1,
             "ParityBits":"None"})",
         false},
        {"serial, parity of b a number",
         R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM1","BaudRate":9600,"DataBits":8,"StopBits":1,
             "ParityBits":"None"})",
         R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM1","BaudRate":9600,"DataBits":8,"StopBits":1,
             "ParityBits":0})",
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSameOutput(JSON::parse(c.a), JSON::parse(c.b)), c.same) << c.name;
    }
    // A missing OutputMethod is an exception and not a plain false, although Type and Port agree
    // here. Callers need the member present before they compare.
    EXPECT_THROW(isSameOutput(JSON::parse(R"({"Type":"VMS","Port":1})"), JSON::parse(R"({"Type":"VMS","Port":1})")),
                 std::out_of_range);
}

// Both searches run from the front and stop at the first match. The list holds near misses on
// purpose: a lower-case type, a second SORKEL entry and a BridgeAlert entry with another method.
TEST(OutputSearch, SorkelAndBridgeAlert) {
    JSON outputs = JSON::parse(R"([
        {"Type":"VMS","OutputMethod":"WebSocket","Port":9000},
        {"Type":"sorkel","Version":1},
        {"Type":"SORKEL","Version":2},
        {"Type":"BridgeAlert","OutputMethod":"File"},
        {"Type":"BridgeAlert","OutputMethod":"Serial","Port":"COM3"},
        {"Type":"SORKEL","Version":3}])");
    JSON::Array& list = outputs.asArray();
    // Index 1 holds "sorkel" and is passed over because the type is compared exactly; index 2 and
    // index 5 both match, and the first one wins.
    EXPECT_EQ(findSorkelOutput(list) - list.begin(), 2);
    const JSON::Array none;
    // With nothing to find, the end iterator comes back, so a caller has to compare with end()
    // before dereferencing.
    EXPECT_EQ(findSorkelOutput(none), none.end());

    // Type and method must both match: index 3 is a BridgeAlert output to a file and is skipped,
    // index 4 is the serial one on COM3.
    const auto serial = findBridgeAlertOutput(list, "Serial");
    ASSERT_TRUE(serial.has_value());
    EXPECT_EQ(serial->at("Port").get<std::string>(), "COM3");
    // The method is compared by exact letter case as well, and no match gives an empty optional.
    EXPECT_FALSE(findBridgeAlertOutput(list, "serial").has_value());

    // Every element is looked at until a match: one without "Type" before it is an error.
    list.insert(list.begin(), JSON(JSON::Object{{"OutputMethod", JSON("Serial")}}));
    EXPECT_THROW(findBridgeAlertOutput(list, "Serial"), std::out_of_range);
}

// The names are the exact texts used for GeoidModel in documents, so a changed letter here would
// no longer match stored settings.
TEST(GeoidModelName, CodesAndError) {
    EXPECT_EQ(geoidModelName(GeoidModel::EGM96), "EGM96");
    EXPECT_EQ(geoidModelName(GeoidModel::EGM08), "EGM08");
    EXPECT_EQ(geoidModelName(GeoidModel::NATO), "NATO");
    EXPECT_EQ(geoidModelName(GeoidModel::None), "None");
    EXPECT_EQ(geoidModelName(GeoidModel::USER), "USER");
    try {
        // The cast makes a value that has no name in the enumeration. It must end in an exception
        // whose text carries the number, not in an empty or default name.
        geoidModelName(static_cast<GeoidModel>(5));
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Could not identify geoid model: 5");
    }
}

// One lookup takes the text as it stands, the other accepts lower-case input for tables such as
// the L-band ones, where "143.5e" is found. It is no general match without regard to case: "none"
// is still refused for parity. An empty list contains nothing, not even the empty text.
TEST(ConfigurationTables, AllowedValues) {
    EXPECT_TRUE(listContains("Auto", AutoOffValues));
    EXPECT_FALSE(listContains("auto", AutoOffValues));
    EXPECT_FALSE(listContains("", std::span<const std::string>()));
    EXPECT_TRUE(listContainsUpper("manual", LBandModeValues));
    EXPECT_TRUE(listContainsUpper("143.5e", LBandBeamValues));
    EXPECT_FALSE(listContainsUpper("none", ParityValues));
}

// Addresses are compared, not contents. Each pair has to name one and the same object, so a copy
// with equal entries would fail here, and an option added to a table is at once an allowed value
// too.
TEST(ConfigurationTables, AllowedValuesAreTheReceiverOptionTables) {
    EXPECT_EQ(&OnOffValues, &OnOffOptions);
    EXPECT_EQ(&AutoOffValues, &AutoOffOptions);
    EXPECT_EQ(&PPSPolarityValues, &PolarityOptions);
    EXPECT_EQ(&ParityValues, &ParityOptions);
    EXPECT_EQ(&LBandModeValues, &LBandModeOptions);
    EXPECT_EQ(&LBandBeamValues, &LBandBeamOptions);
    EXPECT_EQ(&PPPModeValues, &PPPModeOptions);
}

// M1 and M2 have no TCP port, which is told by 0 and not by an exception. From M3 the ports count
// up from 3001, so M6 gives 3004. Names past the end of the table throw.
TEST(ConfigurationTables, MoxaAndPorts) {
    EXPECT_EQ(moxaBridgeTcpPort("M1"), 0);
    EXPECT_EQ(moxaBridgeTcpPort("M2"), 0);
    EXPECT_EQ(moxaBridgeTcpPort("M3"), 3001);
    EXPECT_EQ(moxaBridgeTcpPort("M6"), 3004);
    EXPECT_THROW(moxaBridgeTcpPort("M7"), std::out_of_range);

    // ICOM2 leads to "M4": put after "CO" it reads COM4, and as a key of the bridge table it gives
    // 3002. The two tables have to keep using the same short names for this chain to work.
    const std::string& moxaPort = icomMoxaPort("ICOM2");
    EXPECT_EQ("CO" + moxaPort, "COM4");
    EXPECT_EQ(moxaBridgeTcpPort(moxaPort), 3002);
    EXPECT_THROW(icomMoxaPort("ICOM5"), std::out_of_range);

    // The two rows differ in one entry: the first has no port 5, so a port number cannot be taken
    // as an index plus one there.
    EXPECT_EQ(KR760ComPortNumbers[0], (std::vector<std::int32_t>{1, 2, 3, 4, 6}));
    EXPECT_EQ(KR760ComPortNumbers[1], (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));

    // Both documents are compared as compact text, so member names, nesting and the spelling of
    // the state are all fixed.
    EXPECT_EQ(AutoStartConnectionStates.cancelled.toString(), R"({"AutoStartConnection":{"State":"Cancelled"}})");
    EXPECT_EQ(AutoStartConnectionStates.connecting.toString(), R"({"AutoStartConnection":{"State":"Connecting"}})");
}

}  // namespace

namespace {

// The function answers whether an update alters the tide options of an existing output, and hands
// back the decoded transport and tide settings through its last two parameters. The rows change
// one thing at a time against the same old output.
TEST(TidesOutputChanged, OnlyTideOptionsOfTheSameOutput) {
    using Halvorn::Encoders::TidesConfiguration;
    using Halvorn::Encoders::TidesOutputFormat;
    using Halvorn::Encoders::TransportConfiguration;
    using Halvorn::Encoders::TransportType;
    const JSON old = JSON::parse(R"({"Type":"Tides","OutputMethod":"TCPSocket","Port":5000,"OnChange":false,
        "TidesOutput":"Sprint"})");
    // Works on a copy, so old stays untouched and one row cannot influence the next.
    const auto edited = [&](const char* key, JSON value) {
        JSON changed = old;
        changed[key] = std::move(value);
        return changed;
    };
    // Options are compared after decoding: "SPRINT" is the same sentence as "Sprint" and no
    // change, while "tideinfo" is another one. With port 5001 the update describes a different
    // output, so its new OnChange value does not count.
    const struct {
        const char* name;
        JSON update;
        const char* type;
        bool changed;
    } cases[] = {
        {"on-change", edited("OnChange", true), "Tides", true},
        {"sentence", edited("TidesOutput", "tideinfo"), "Tides", true},
        {"type of another case than the old one", edited("OnChange", true), "tides", false},
        {"sentence in another case only", edited("TidesOutput", "SPRINT"), "Tides", false},
        {"time stamp only", edited("UpdateTimestamp", true), "Tides", false},
        {"port", JSON::parse(R"({"Type":"Tides","OutputMethod":"TCPSocket","Port":5001,"OnChange":true,
             "TidesOutput":"Sprint"})"),
         "Tides", false},
        {"another type asked", edited("OnChange", true), "VMS", false},
        {"tide options that do not decode", edited("TidesOutput", "NMEA"), "Tides", false},
    };
    for (const auto& c : cases) {
        // Fresh objects for each row, so that a transport left by the row before cannot satisfy
        // the check below.
        TransportConfiguration transport;
        TidesConfiguration tides;
        EXPECT_EQ(tidesOutputChanged(old, c.update, c.type, transport, tides), c.changed) << c.name;
        // The transport is filled in even when the answer is false, as for the changed port or the
        // undecodable sentence.
        EXPECT_EQ(transport.getType(), TransportType::TCPSocket) << c.name;
        if (c.changed) {
            // The tide settings are compared just for a reported change; they must equal what
            // parsing the update directly gives.
            EXPECT_EQ(tides, *parseTidesConfiguration(c.update, TransportType::TCPSocket)) << c.name;
        }
    }
    // The asked type has to match the old output letter for letter. Here old and asked are both
    // "tides" while the update says "Tides", and the change is still seen.
    JSON lowerCase = old;
    lowerCase["Type"] = "tides";
    TransportConfiguration transport;
    TidesConfiguration tides;
    EXPECT_TRUE(tidesOutputChanged(lowerCase, edited("OnChange", true), "tides", transport, tides))
        << "a tides output of any letter case";
    // Both results get known values first, TideInfo being different from the Sprint in the
    // documents, so that any write by the next call would show.
    transport = TransportConfiguration{};
    tides.setFormat(TidesOutputFormat::TideInfo);
    // Port 0 yields no transport. The call then returns false and leaves both parameters as they
    // were.
    EXPECT_FALSE(tidesOutputChanged(old, edited("Port", 0), "Tides", transport, tides));
    EXPECT_EQ(transport.getType(), TransportType::None) << "no transport, nothing stored";
    EXPECT_EQ(tides.getFormat(), TidesOutputFormat::TideInfo);
}

}  // namespace

}  // namespace ConfigurationFunctionsTestFile
