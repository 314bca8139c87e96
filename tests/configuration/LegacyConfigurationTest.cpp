/*
 * Pins down how stored configuration documents are brought to the current layout. A table runs
 * input documents through the converter and compares the serialized result, covering documents
 * that already have the current layout, older ones that are rebuilt, and ones that come back
 * unchanged or give no result. A second test covers the inputs for which the converter throws
 * instead.
 */
#include "configuration/LegacyConfiguration.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace LegacyConfigurationTestFile {

namespace {

using Halvorn::String::JSON;
using Trelmar::Configuration::convertLegacyConfiguration;

// An empty result becomes a marker that is not valid JSON, so it cannot be mistaken for a
// converted document.
std::string converted(const char* text) {
    const auto result = convertLegacyConfiguration(JSON::parse(text));
    return result ? result->toString() : "(none)";
}

TEST(LegacyConfiguration, Conversions) {
    // In the current layout a numeric geoid model becomes a name (0 gives EGM96, 1 gives EGM08), a
    // missing one becomes EGM96 and a text stays. For a KR3 only the first SORKEL output moves to
    // the receiver section: of versions 4 and 5, version 5 stays in the list. The moved NavPoint 0
    // becomes 1, while 2 is kept. The new receiver section replaces the one given, so its GNSS
    // member is gone from the expected text. A KR760 keeps SORKEL among its outputs.
    const struct {
        const char* name;
        // Older inputs are rebuilt from their General, Input, Outputs, Tides and State sections.
        // In the full case the entry of type Other is passed over and HeadingExt wins over the
        // HeadingGNSS that follows it. With logging off, the age "x" does no harm because no
        // logging section is made, but with logging on the age "five" leaves the whole conversion
        // without a result.
        const char* input;
        // Disabled tides produce no section at all, while enabled ones gain the EGM96 model and
        // the Antenna reference point, which the older input does not contain.
        const char* expected;
    } cases[] = {
        {"current layout, numeric geoid model 0",
         R"({"Configuration":{"Pelidor":{"Name":"A","Tides":{"GeoidModel":0,"ReferencePoint":"Antenna"}}}})",
         R"({"Configuration":{"Pelidor":{"Name":"A","Tides":{"GeoidModel":"EGM96","ReferencePoint":"Antenna"}}}})"},
        {"current layout, numeric geoid model 1 keeps EGM08",
         R"({"Configuration":{"Pelidor":{"Tides":{"GeoidModel":1}}}})",
         R"({"Configuration":{"Pelidor":{"Tides":{"GeoidModel":"EGM08"}}}})"},
        {"current layout, geoid model missing",
         R"({"Configuration":{"Pelidor":{"Tides":{"ReferencePoint":"Antenna"}}}})",
         R"({"Configuration":{"Pelidor":{"Tides":{"ReferencePoint":"Antenna","GeoidModel":"EGM96"}}}})"},
        {"current layout, text geoid model untouched",
         R"({"Configuration":{"Pelidor":{"Tides":{"GeoidModel":"NATO"}}}})",
         R"({"Configuration":{"Pelidor":{"Tides":{"GeoidModel":"NATO"}}}})"},
        {"current KR3, SORKEL moves to the receiver section",
         R"({"Configuration":{"Pelidor":{"Receiver":"KR3","Outputs":[{"Type":"VMS","OutputMethod":"WebSocket"},
             {"Type":"SORKEL","Version":4,"NavPoint":0},{"Type":"SORKEL","Version":5}]},
             "Receiver":{"GNSS":{}}}})",
         R"({"Configuration":{"Pelidor":{"Receiver":"KR3","Outputs":[{"Type":"VMS","OutputMethod":"WebSocket"},)"
         R"({"Type":"SORKEL","Version":5}]},"Receiver":{"IO":{"Settings":{"SORKEL":{"Version":4,"NavPoint":1}}}}}})"},
        {"current KR3, positive NavPoint kept",
         R"({"Configuration":{"Pelidor":{"Receiver":"KR3","Outputs":[{"Type":"SORKEL","Version":3,"NavPoint":2}]}}})",
         R"({"Configuration":{"Pelidor":{"Receiver":"KR3","Outputs":[]},)"
         R"("Receiver":{"IO":{"Settings":{"SORKEL":{"Version":3,"NavPoint":2}}}}}})"},
        {"current KR760, SORKEL stays",
         R"({"Configuration":{"Pelidor":{"Receiver":"KR760","Outputs":[{"Type":"VMS"},{"Type":"SORKEL","Version":4}]}}})",
         R"({"Configuration":{"Pelidor":{"Receiver":"KR760","Outputs":[{"Type":"VMS"},{"Type":"SORKEL","Version":4}]}}})"},
        {"not an object", "[1,2]", "[1,2]"},
        {"older layout, empty address left unchanged",
         R"({"General":{"Name":"Old"},"Input":{"ReceiverIP":"","Receiver":"KR3"}})",
         R"({"General":{"Name":"Old"},"Input":{"ReceiverIP":"","Receiver":"KR3"}})"},
        {"older layout, KR2 left unchanged",
         R"({"General":{"Name":"Old"},"Input":{"ReceiverIP":"10.0.0.1","Receiver":"KR2"}})",
         R"({"General":{"Name":"Old"},"Input":{"ReceiverIP":"10.0.0.1","Receiver":"KR2"}})"},
        {"older layout, full",
         R"({"General":{"Name":"Old"},
             "Input":{"ReceiverIP":"10.0.0.1","Receiver":"KR3","LoggingEnabled":true,"LoggingAge":5,
                      "LoggingDirectory":"D:/Logs",
                      "Additional":[{"Type":"Other"},{"Type":"HeadingExt","Offset":1.5,"IP":"10.0.0.9","Port":5000},
                                    {"Type":"HeadingGNSS"}]},
             "Outputs":{"Encoders":[{"Type":"SORKEL","Version":4},{"Type":"VMS","OutputMethod":"File"}]},
             "Tides":{"Enabled":true,"ReferenceHeight":2.25,"AveragingInterval":300},
             "State":{"Vessel":{"Reference":[]},"Targets":{"T":1}}})",
         R"({"Configuration":{"Pelidor":{"Name":"Old","Receiver":"KR3","IP":"10.0.0.1","Mode":"Tessaryn",)"
         R"("Outputs":[{"Type":"VMS","OutputMethod":"File"}],"Logging":{"Age":5,"Directory":"D:/Logs"},)"
         R"("Heading":{"Source":"External","DisplayOffset":1.5,"IP":"10.0.0.9","Port":5000},)"
         R"("Tides":{"GeoidModel":"EGM96","ReferencePoint":"Antenna","ReferenceHeight":2.25,"AveragingInterval":300},)"
         R"("Vessel":{"Reference":[]},"Targets":{"T":1}},)"
         R"("Receiver":{"IO":{"Settings":{"SORKEL":{"Version":4,"NavPoint":1}}}}}})"},
        {"older layout, logging off and INS heading",
         R"({"General":{"Name":"Old"},"Input":{"ReceiverIP":"10.0.0.1","Receiver":"KR760","LoggingEnabled":false,
             "LoggingAge":"x","Additional":[{"Type":"INS"}]},"Outputs":{"Encoders":[]},"Tides":{"Enabled":false}})",
         R"({"Configuration":{"Pelidor":{"Name":"Old","Receiver":"KR760","IP":"10.0.0.1","Mode":"Tessaryn",)"
         R"("Outputs":[],"Heading":{"Source":"INS"}}}})"},
        {"older layout, member of the wrong kind gives nothing",
         R"({"General":{"Name":"Old"},"Input":{"ReceiverIP":"10.0.0.1","Receiver":"KR760","LoggingEnabled":true,
             "LoggingAge":"five"},"Outputs":{"Encoders":[]}})",
         "(none)"},
    };
    for (const auto& c : cases) {
        // Expected texts are parsed and written again, so that their spacing cannot cause a
        // mismatch. The marker for no result is compared as it stands, since it would not parse.
        const std::string expected = c.expected[0] == '(' ? c.expected : JSON::parse(c.expected).toString();
        // EXPECT lets the remaining cases run after a mismatch, and the name tells which one
        // failed.
        EXPECT_EQ(converted(c.input), expected) << c.name;
    }
}

TEST(LegacyConfiguration, MissingMembersAndUnknownReceiverThrow) {
    EXPECT_THROW(convertLegacyConfiguration(JSON::parse(R"({"Configuration":{}})")), std::out_of_range);
    // An unknown receiver name is an error even with no outputs to convert.
    EXPECT_THROW(
        convertLegacyConfiguration(JSON::parse(R"({"Configuration":{"Pelidor":{"Receiver":"KR9","Outputs":[]}}})")),
        std::invalid_argument);
    // Outputs is among the members absent here. The table has equally short documents with an
    // empty address or a KR2 that come back unchanged, so those two checks must come before the
    // absent members are looked up.
    EXPECT_THROW(convertLegacyConfiguration(
                     JSON::parse(R"({"General":{"Name":"Old"},"Input":{"ReceiverIP":"10.0.0.1","Receiver":"KR3"}})")),
                 std::out_of_range);
    // Outputs is absent here too, yet the error is about the kind of Receiver, which must
    // therefore be read first.
    EXPECT_THROW(convertLegacyConfiguration(
                     JSON::parse(R"({"General":{"Name":"Old"},"Input":{"ReceiverIP":"10.0.0.1","Receiver":3}})")),
                 Halvorn::String::JSONException);
}

}  // namespace

}  // namespace LegacyConfigurationTestFile
