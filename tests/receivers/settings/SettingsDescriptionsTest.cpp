/*
 * Checks the JSON descriptions of the settings that the KR3 and KR760 offer, as built from
 * capability flags and, for the KR760, a list of frequencies. One group of tests compares the
 * serialized description with stored expected texts, so member order and number format count. The
 * others walk into the JSON and check the parts that depend on a flag, which narrows down a
 * failure that the full texts only signal. Each description is built anew from its arguments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "receivers/settings/JSONTextSupport.h"
#include "receivers/settings/SettingsDescriptions.h"

namespace SettingsDescriptionsTestFile {

using namespace Trelmar::Configuration;
using Halvorn::String::JSON;
using Trelmar::Testing::expectedReceiverText;
using Trelmar::Testing::memberKeys;

namespace {

// The member as the client receives it: inside the parameters object.
std::string written(const JSON::Member& member) { return JSON(JSON::Object{member}).toString(); }

// Returns a reference into the member, so the member must outlive it. That is why the tests below
// keep the result in a named variable before they descend into it.
const JSON& descriptionOf(const JSON::Member& member) { return member.second; }

// Sets the four flags that the tests vary. The two flags set by negation change along with heading
// and span, so a description that read them would differ from the expected one.
ReceiverModel modelWith(bool heading, bool span, bool moxa, bool secondary) {
    ReceiverModel model;
    model.version = "7.0.2";
    model.headingModel = heading;
    model.spanModel = span;
    model.moxaInstalled = moxa;
    model.secondaryPositioning = secondary;
    // Flags the description never reads: set, so that reading one would show.
    model.mfInstalled = !heading;
    model.uhfInstalled = !span;
    model.lbandOnly = true;
    return model;
}

TEST(SettingsDescriptions, MatchTheHandWrittenTexts) {
    EXPECT_EQ(written(describeKR3Settings(false, false)), expectedReceiverText("kr3_description_plain.json"));
    EXPECT_EQ(written(describeKR3Settings(true, true)), expectedReceiverText("kr3_description_heading_mfd.json"));
    // A default-constructed model and an empty frequency list must still give a complete
    // description.
    EXPECT_EQ(written(describeKR760Settings(ReceiverModel{}, {})),
              expectedReceiverText("kr760_description_no_model.json"));
    EXPECT_EQ(written(describeKR760Settings(modelWith(true, true, true, false), {450125000, 460125000})),
              expectedReceiverText("kr760_description_moxa_span_heading.json"));
}

TEST(SettingsDescriptions, EqualInputsGiveIdenticalText) {
    const ReceiverModel model = modelWith(true, false, false, true);
    // The frequencies are in descending order in both calls, so this shows repeatability and says
    // nothing about whether the order of the list matters.
    EXPECT_EQ(written(describeKR760Settings(model, {460125000, 450125000})),
              written(describeKR760Settings(model, {460125000, 450125000})));
    EXPECT_EQ(written(describeKR3Settings(true, false)), written(describeKR3Settings(true, false)));
}

TEST(SettingsDescriptions, SpotChecks) {
    // The braced list keeps both members alive for the whole loop, so the references taken inside
    // stay valid.
    for (const JSON::Member& member : {describeKR3Settings(false, false), describeKR760Settings(ReceiverModel{}, {})}) {
        const JSON& description = descriptionOf(member);
        const JSON& thresholds = description.at("InterferenceMitigation").at("Filters").at("FrequencyThresholds");
        // BandPass holds its four edges directly under the signal, while Notch has one more level
        // keyed by width. A reader of one cannot be reused for the other unchanged.
        EXPECT_EQ(thresholds.at("BandPass").at("GPS").at("GPSL1").toString(), "[1563.75,1572.5,1577.5,1586.25]");
        EXPECT_EQ(thresholds.at("Notch").at("GPS").at("GPSL1").toString(),
                  R"({"0.15":[1563,1574,1576,1587],"0.5":[1563.75,1573.6,1576.4,1586.25],)"
                  R"("1":[1564.05,1573.3,1576.7,1585.95],"2.5":[1565.75,1571.7,1578.3,1584.25]})");
        EXPECT_EQ(thresholds.at("Notch").at("LBand").at("1").toString(), "[1528.5522,1537.8022,1541.2023,1550.4523]");
        EXPECT_FALSE(thresholds.at("Notch").at("GLONASS").at("GLONASSL1").contains("2.5"));
        // The text must keep its two decimals. A number written as 0 or 360 would be equal in
        // value and still fail here.
        EXPECT_EQ(description.at("Position").at("HeadingOffset").toString(), R"({"Min":0.00,"Max":360.00})");
    }
}

// The two flags act independently. Secondary positioning inserts COM5 between COM4 and COM6, and
// Moxa appends P1 to P7 after the line parameters, so the key order changes only at these places.
TEST(SettingsDescriptions, MoxaPortsReplaceTheICOMPortsAndCOM5NeedsSecondaryPositioning) {
    const struct {
        bool moxa;
        bool secondary;
        const char* comPorts;
        bool icomNull;
    } rows[] = {
        {false, false, "COM1,COM2,COM3,COM4,COM6,BaudRates,StopBits,DataBits,ParityBits", false},
        {false, true, "COM1,COM2,COM3,COM4,COM5,COM6,BaudRates,StopBits,DataBits,ParityBits", false},
        {true, false, "COM1,COM2,COM3,COM4,COM6,BaudRates,StopBits,DataBits,ParityBits,P1,P2,P3,P4,P5,P6,P7", true},
        {true, true, "COM1,COM2,COM3,COM4,COM5,COM6,BaudRates,StopBits,DataBits,ParityBits,P1,P2,P3,P4,P5,P6,P7", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.moxa) + std::to_string(row.secondary));
        const JSON::Member member = describeKR760Settings(modelWith(false, false, row.moxa, row.secondary), {});
        const JSON& io = descriptionOf(member).at("IO");
        EXPECT_EQ(memberKeys(io.at("COMPorts")), row.comPorts);
        // With Moxa the ICOMPorts member stays in the object with the value null. Leaving it out
        // would make this lookup fail and change the shape the client receives.
        EXPECT_EQ(io.at("ICOMPorts").isType(JSON::Type::Null), row.icomNull);
        if (!row.icomNull) {
            EXPECT_EQ(memberKeys(io.at("ICOMPorts")), "ICOM1,ICOM2,ICOM3,ICOM4,ICOM5,ICOM6,ICOM7");
        }
    }
}

// Span decides before heading: with span set the list ends in INHDT whether or not heading is set.
// The INS input and INSOut output members appear under the same flag.
TEST(SettingsDescriptions, NMEASentencesFollowTheHeadingAndINSCapabilities) {
    const struct {
        bool heading;
        bool span;
        std::string lastSentence;
        bool insParts;
    } rows[] = {
        {false, false, "ZDA", false},
        {true, false, "HDT", false},
        {false, true, "INHDT", true},
        {true, true, "INHDT", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.heading) + std::to_string(row.span));
        const JSON::Member member = describeKR760Settings(modelWith(row.heading, row.span, false, false), {});
        const JSON& io = descriptionOf(member).at("IO");
        // Looking at the last sentence is enough to tell the three lists apart, since they end in
        // ZDA, HDT and INHDT.
        EXPECT_EQ(io.at("OutputTypes").at("NMEA").at("Strings").asArray().back().get<std::string>(), row.lastSentence);
        EXPECT_EQ(io.at("InputTypes").contains("INS"), row.insParts);
        EXPECT_EQ(io.at("OutputTypes").contains("INSOut"), row.insParts);
    }
    // The KR3 description takes no span flag, so only the endings ZDA and HDT are expected.
    for (const bool heading : {false, true}) {
        const JSON::Member member = describeKR3Settings(heading, false);
        const JSON& strings = descriptionOf(member).at("IO").at("OutputTypes").at("NMEA").at("Strings");
        EXPECT_EQ(strings.asArray().back().get<std::string>(), heading ? "HDT" : "ZDA");
    }
}

}  // namespace

}  // namespace SettingsDescriptionsTestFile
