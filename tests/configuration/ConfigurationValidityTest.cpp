/*
 * Covers the checks that decide whether a document may be used and saved, and the decoders for the
 * texts in it. The document check gives a plain yes or no, while the decoders throw on unknown
 * input. Letter case is the point to watch, because the decoders ignore it and the document checks
 * do not. Inputs are parsed or built within each test, so nothing is shared between them.
 */
#include "configuration/ConfigurationValidity.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "configuration/ConfigurationFunctions.h"
#include "configuration/ReceiverType.h"

namespace ConfigurationValidityTestFile {

namespace {

using Halvorn::String::JSON;
using namespace Trelmar::Configuration;

// A valid document is an object with Configuration/Pelidor holding a non-empty Name, an IPv4
// address and a supported receiver. Stricter than the receiver decoder: "kr760", KR1 and KR2 all
// decode, yet a document with them is refused. Wrong kinds, such as a number for the name, give
// false and no exception.
TEST(ConfigurationValidity, Documents) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {R"({"Configuration":{"Pelidor":{"Name":"A","IP":"192.168.1.10","Receiver":"KR760"}}})", true},
        {R"({"Configuration":{"Pelidor":{"Name":"A","IP":"127.0.0.5","Receiver":"KR3"}}})", true},
        {R"([{"Configuration":{"Pelidor":{"Name":"A","IP":"192.168.1.10","Receiver":"KR760"}}}])", false},
        {R"({"Pelidor":{"Name":"A","IP":"192.168.1.10","Receiver":"KR760"}})", false},
        {R"({"Configuration":{"Pelidor":{"Name":5,"IP":"192.168.1.10","Receiver":"KR760"}}})", false},
        {R"({"Configuration":{"Pelidor":{"Name":"","IP":"192.168.1.10","Receiver":"KR760"}}})", false},
        {R"({"Configuration":{"Pelidor":{"IP":"192.168.1.10","Receiver":"KR760"}}})", false},
        {R"({"Configuration":{"Pelidor":{"Name":"A","IP":"192.168.1.300","Receiver":"KR760"}}})", false},
        {R"({"Configuration":{"Pelidor":{"Name":"A","IP":"","Receiver":"KR760"}}})", false},
        {R"({"Configuration":{"Pelidor":{"Name":"A","Receiver":"KR760"}}})", false},
        {R"({"Configuration":{"Pelidor":{"Name":"A","IP":"192.168.1.10","Receiver":"KR2"}}})", false},
        {R"({"Configuration":{"Pelidor":{"Name":"A","IP":"192.168.1.10","Receiver":"KR1"}}})", false},
        {R"({"Configuration":{"Pelidor":{"Name":"A","IP":"192.168.1.10","Receiver":"kr760"}}})", false},
        {R"({"Configuration":{"Pelidor":{"Name":"A","IP":"192.168.1.10","Receiver":"KR9"}}})", false},
        {R"({"Configuration":{"Pelidor":{"Name":"A","IP":"192.168.1.10","Receiver":760}}})", false},
        {R"({"Configuration":{"Pelidor":{"Name":"A","IP":"192.168.1.10"}}})", false},
        {"null", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isValidConfiguration(JSON::parse(c.text)), c.valid) << c.text;
    }
}

TEST(ConfigurationValidity, TextsOfTheSavedPartMustBePrintableUTF8) {
    // Places the second text in a nested object and in an object inside an array, so a check that
    // looked at the top level alone would miss it.
    const auto document = [](std::string_view name, std::string_view other) {
        JSON pelidor(JSON::Object{{"Name", JSON(name)}, {"IP", JSON("192.168.1.10")}, {"Receiver", JSON("KR3")}});
        pelidor["Logging"] = JSON(JSON::Object{{"Directory", JSON(other)}});
        pelidor["Targets"] = JSON(JSON::Array{JSON(JSON::Object{{"Name", JSON(other)}})});
        return JSON(JSON::Object{{"Configuration", JSON(JSON::Object{{"Pelidor", std::move(pelidor)}})}});
    };
    // The text is a std::string with an explicit length for the NUL row, since a plain C string
    // would end after "A". C2 85 decodes to U+0085, a control character, while C2 A0 gives U+00A0,
    // just past that range. That last literal is split because B is a hexadecimal digit and would
    // otherwise be read as part of the escape.
    const struct {
        const char* name;
        std::string text;  // the name first, then the other texts
        bool valid;
    } cases[] = {
        {"plain", "Alpha", true},
        {"letters beyond ASCII", "M\xC3\xA5l\xC3\xB8y \xE2\x82\xAC", true},
        {"byte FF", "Evil\xFF", false},
        {"cut-off character", "Evil\xC3", false},
        {"line feed", "Evil\nForged line", false},
        {"carriage return", "Evil\r", false},
        {"tab", "A\tB", false},
        {"NUL", std::string("A\0B", 3), false},
        {"DEL", "A\x7F", false},
        {"C1 control U+0085", "A\xC2\x85", false},
        {"U+00A0 is no control",
         "A\xC2\xA0"
         "B",
         true},
    };
    // Each text is tried twice, as the name and elsewhere, and has to get the same verdict in both
    // places.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isValidConfiguration(document(c.text, "ok")), c.valid) << "as the name";
        EXPECT_EQ(isValidConfiguration(document("Alpha", c.text)), c.valid) << "as another text";
    }
    JSON badKey = document("Alpha", "ok");
    // Member names are saved as well, so a control character in a key makes the document invalid
    // just as one in a value does.
    badKey["Configuration"]["Pelidor"]["Line\nKey"] = JSON(1);
    EXPECT_FALSE(isValidConfiguration(badKey));
    // The receiver's own section comes from the receiver and is never saved: its texts are not judged here.
    JSON receiver = document("Alpha", "ok");
    receiver["Configuration"]["Receiver"] = JSON(JSON::Object{{"Model", JSON("K\xFF\n")}});
    EXPECT_TRUE(isValidConfiguration(receiver));
}

// A section is complete when its four members are present and of the right kind. The height may be
// 2 or 1.5, but the interval must be a whole number, so 600.0 is refused. NATO is not accepted,
// and USER needs the GeoidSeperation member too; its presence is enough, as the row with null
// shows.
TEST(ConfigurationValidity, TidesSections) {
    const struct {
        const char* text;
        bool complete;
    } cases[] = {
        {R"({"GeoidModel":"EGM96","ReferencePoint":"Antenna","ReferenceHeight":1.5,"AveragingInterval":600})", true},
        {R"({"GeoidModel":"EGM08","ReferencePoint":"Antenna","ReferenceHeight":2,"AveragingInterval":60})", true},
        {R"({"GeoidModel":"egm96","ReferencePoint":"Antenna","ReferenceHeight":1.5,"AveragingInterval":600})", false},
        {R"({"GeoidModel":"NATO","ReferencePoint":"Antenna","ReferenceHeight":1.5,"AveragingInterval":600})", false},
        {R"({"GeoidModel":"USER","ReferencePoint":"Antenna","ReferenceHeight":1.5,"AveragingInterval":600})", false},
        {R"({"GeoidModel":"USER","ReferencePoint":"Antenna","ReferenceHeight":1.5,"AveragingInterval":600,
             "GeoidSeperation":null})",
         true},
        {R"({"GeoidModel":"EGM96","ReferencePoint":"Antenna","ReferenceHeight":1.5,"AveragingInterval":600.0})", false},
        {R"({"GeoidModel":"EGM96","ReferencePoint":"Antenna","ReferenceHeight":"1.5","AveragingInterval":600})", false},
        {R"({"GeoidModel":"EGM96","ReferencePoint":7,"ReferenceHeight":1.5,"AveragingInterval":600})", false},
        {R"({"ReferencePoint":"Antenna","ReferenceHeight":1.5,"AveragingInterval":600})", false},
        {R"({"GeoidModel":"EGM96","ReferencePoint":"Antenna","ReferenceHeight":1.5})", false},
        {"null", false},
        {"[]", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isTidesConfigured(JSON::parse(c.text)), c.complete) << c.text;
    }
    // A model that is not a text throws, whereas a number for ReferencePoint just gives false.
    // Callers have to be ready for both.
    EXPECT_THROW(isTidesConfigured(JSON::parse(
                     R"({"GeoidModel":0,"ReferencePoint":"Antenna","ReferenceHeight":1.5,"AveragingInterval":600})")),
                 Halvorn::String::JSONException);
}

// The codes run on from one constellation to the next: GPS ends at 2 and GLONASS starts at 3,
// Galileo takes 6 to 9, BeiDou 10 to 15, and QZSS starts at 16. A signal inserted in the middle
// would shift the codes after it. Both texts are matched without regard to case.
TEST(ConfigurationValidity, SignalCodes) {
    const struct {
        const char* constellation;
        const char* signal;
        std::uint32_t code;
    } cases[] = {
        {"GPS", "L1", 0},     {"gps", "l5", 2},     {"GLONASS", "L1", 3},  {"Glonass", "L3", 5},
        {"Galileo", "E1", 6}, {"GALILEO", "e6", 9}, {"BeiDou", "B1I", 10}, {"beidou", "b2b", 13},
        {"BeiDou", "B3", 15}, {"QZSS", "L1", 16},   {"qzss", "L5", 18},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeSignal(c.constellation, c.signal), c.code) << c.constellation << " " << c.signal;
    }
}

// A signal is looked up within its own constellation: L3 exists for GLONASS but not for GPS, and
// L5 the other way round. The message repeats the signal as given, even an empty one, and an
// unknown constellation is reported instead of the signal.
TEST(ConfigurationValidity, SignalErrors) {
    const struct {
        const char* constellation;
        const char* signal;
        const char* message;
    } cases[] = {
        {"GPS", "L3", "Invalid GPS signal: L3"},         {"GLONASS", "L5", "Invalid GLONASS signal: L5"},
        {"Galileo", "E5", "Invalid Galileo signal: E5"}, {"BeiDou", "B2", "Invalid BeiDou signal: B2"},
        {"QZSS", "", "Invalid QZSS signal: "},           {"SBAS", "L1", "Invalid constellation type: SBAS"},
    };
    for (const auto& c : cases) {
        try {
            decodeSignal(c.constellation, c.signal);
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "no exception for " << c.constellation << " " << c.signal;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Case is ignored but the whole text has to match: a trailing space or an extra digit is enough to
// be refused. The message does not contain the text, so a caller who wants it reported must add
// it.
TEST(ConfigurationValidity, ReceiverTypeDecoding) {
    EXPECT_EQ(decodeReceiverType("KR760"), ReceiverType::KR760);
    EXPECT_EQ(decodeReceiverType("kr760"), ReceiverType::KR760);
    EXPECT_EQ(decodeReceiverType("KR3"), ReceiverType::KR3);
    EXPECT_EQ(decodeReceiverType("KR2"), ReceiverType::KR2);
    EXPECT_EQ(decodeReceiverType("Kr1"), ReceiverType::KR1);
    for (const char* text : {"KR3 ", "KR7600", "", "KR4"}) {
        try {
            decodeReceiverType(text);
            ADD_FAILURE() << "no exception for '" << text << "'";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Could not decode receiver type");
        }
    }
    // Reading the type straight from a JSON value has to lead to the same result as the decoder.
    EXPECT_EQ(JSON("KR3").get<ReceiverType>(), ReceiverType::KR3);
}

// Conversion touches ASCII letters alone. The characters @ [ ` { sit directly before and after the
// two letter ranges and would expose a range that is one too wide. C3 89 and C3 A9 are one letter
// in upper and lower case, and their bytes must pass unchanged.
TEST(ConfigurationText, CaseConversionAndContainment) {
    EXPECT_EQ(toLower("MoxaPC-COM1"), "moxapc-com1");
    EXPECT_EQ(toUpper("MoxaPC-com1 [@`{]\xC3\xA9"), "MOXAPC-COM1 [@`{]\xC3\xA9");
    EXPECT_EQ(toLower("AZ@[`{\xC3\x89"), "az@[`{\xC3\x89");

    EXPECT_TRUE(containsIgnoreCase("External GNSS", "gnss"));
    EXPECT_TRUE(containsIgnoreCase("", ""));
    // An empty search text is contained in any text, while one longer than the text, as below, is
    // not found.
    EXPECT_TRUE(containsIgnoreCase("INS", ""));
    EXPECT_FALSE(containsIgnoreCase("GNS", "GNSS"));
    EXPECT_FALSE(containsIgnoreCase("External", "INS"));
}

}  // namespace

}  // namespace ConfigurationValidityTestFile
