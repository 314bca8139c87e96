/*
 * Compares the auxiliary status sections of the output with exact JSON text, so member order and
 * the number of decimals count as much as the values. Each builder takes an optional record, and
 * the NTRIP and INS builders also take a pointer to the settings document, which is null when
 * there is none. Those two run from tables of cases, where the IO settings decide whether the
 * record is shown, replaced or left out. The remaining tests cover conversion errors, known status
 * texts, the INS permission and the interference list.
 */
#include "encoders/AuxiliaryStatusMembers.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace AuxiliaryStatusMembersTestFile {

using Halvorn::Encoders::buildINSSection;
using Halvorn::Encoders::buildInterferenceSection;
using Halvorn::Encoders::buildMFSection;
using Halvorn::Encoders::buildNTRIPSection;
using Halvorn::Encoders::INSRecord;
using Halvorn::Encoders::isINSPermitted;
using Halvorn::Encoders::MFStatus;
using Halvorn::Encoders::NTRIPInformation;
using Halvorn::Encoders::VMSConfiguration;
using Halvorn::String::JSON;
using Trelmar::GNSSData::InterferenceDetection;
using Trelmar::GNSSData::InterferenceStatus;

namespace {

TEST(MFSectionTest, NullWithoutARecordElseTheRecordInOrder) {
    EXPECT_EQ(buildMFSection(std::nullopt).toString(), "null");
    // The record holds WER before SNR, while the output puts SNR first: 0.01 and 18.25 change
    // places. Swapping the two in either spot would still compile, as both are plain numbers.
    EXPECT_EQ(buildMFSection(MFStatus{812, 55.5, 0.01, 18.25}).toString(),
              R"({"Station":812,"Signal":55.5,"SNR":18.25,"WER":0.01})");
}

// The receiver's IO settings with the given members (text of a JSON object's inside).
JSON ioDocument(const std::string& members) {
    // The members are pasted in as text, so an empty string gives an IO object without ports,
    // which differs from a document that has no IO object at all.
    return JSON::parse(R"({"Configuration":{"Receiver":{"IO":{)" + members + "}}}}");
}

// Three members with the type SECURE that must not count as a secure port. The cases add a COM2 to
// them, so that only its type decides the outcome.
const std::string onlyExcludedSecure =
    R"("Settings":{"Type":"SECURE"},"INS":{"Model":"None","Type":"SECURE"},"COM5":{"Type":"SECURE"})";
// What an IOLAN source shows without a secure port, whatever state and text the record holds.
const std::string unlocked = R"({"NTRIPSource":"IOLAN","NTRIPStatus":"Disabled","StateString":"Unlocked"})";

struct NTRIPCase {
    std::string name;
    std::optional<NTRIPInformation> record;
    std::optional<JSON> document;
    std::string expected;
};

class NTRIPSection : public testing::TestWithParam<NTRIPCase> {};

TEST_P(NTRIPSection, IOLANNeedsASecurePort) {
    const auto& document = GetParam().document;
    // The builder takes a pointer, so a missing document becomes null. The document belongs to the
    // test parameter and outlives the call.
    EXPECT_EQ(buildNTRIPSection(GetParam().record, document ? &*document : nullptr).toString(), GetParam().expected);
}

// The record gives the state first and the source second. {1, 1, "Locked"} is state Good from
// IOLAN, and {2, 0, ...} is state Error from LAN1. The port test is an exact match on the text
// SECURE inside an object, so lower case, a bare string and an array holding the word all fail it.
INSTANTIATE_TEST_SUITE_P(
    Cases, NTRIPSection,
    testing::Values(NTRIPCase{"NoRecord", std::nullopt, ioDocument(""), "null"},
                    NTRIPCase{"IOLANWithOnlyExcludedSecureMembers", NTRIPInformation{1, 1, "Locked"},
                              ioDocument(onlyExcludedSecure + R"(,"COM2":{"Type":"RS232"})"), unlocked},
                    NTRIPCase{"IOLANWithASecurePort", NTRIPInformation{1, 1, "Locked"},
                              ioDocument(onlyExcludedSecure + R"(,"COM2":{"Type":"SECURE"})"),
                              R"({"NTRIPSource":"IOLAN","NTRIPStatus":"Good","StateString":"Locked"})"},
                    NTRIPCase{"SecureInLowerCaseDoesNotCount", NTRIPInformation{1, 1, "Locked"},
                              ioDocument(R"("COM2":{"Type":"secure"})"), unlocked},
                    NTRIPCase{"APortThatIsNoObjectDoesNotCount", NTRIPInformation{1, 1, "Locked"},
                              ioDocument(R"("COM2":"SECURE","COM3":{"Type":["SECURE"]})"), unlocked},
                    NTRIPCase{"IOLANWithoutIOSettings", NTRIPInformation{2, 1, "Error"},
                              JSON::parse(R"({"Configuration":{}})"), unlocked},
                    NTRIPCase{"IOLANWithoutADocument", NTRIPInformation{1, 1, "Locked"}, std::nullopt, unlocked},
                    // Out-of-table states of the IOLAN source never get converted without a secure port.
                    NTRIPCase{"IOLANStateOutsideTheTableWithoutSecurePort", NTRIPInformation{9, 1, "?"}, ioDocument(""),
                              unlocked},
                    NTRIPCase{"LAN1IsNeverTurnedOff", NTRIPInformation{2, 0, "Connection refused"}, ioDocument(""),
                              R"({"NTRIPSource":"LAN1","NTRIPStatus":"Error","StateString":"Connection refused"})"}),
    [](const auto& info) { return info.param.name; });

TEST(NTRIPSectionTest, ASourceOrStateOutsideItsTableThrows) {
    // The secure port is needed here: without it an IOLAN record is replaced before its state is
    // converted, and the second call would not throw.
    const JSON document = ioDocument(R"("COM2":{"Type":"SECURE"})");
    // Caught by hand because the message is compared too, and it tells which of the two fields was
    // rejected. {1, 7} has a valid state and a bad source, {3, 1} the reverse.
    try {
        buildNTRIPSection(NTRIPInformation{1, 7, "?"}, &document);
        FAIL() << "no throw";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(),
                     "When converting NTRIPInformation::source to a string, a non supported value was provided");
    }
    try {
        buildNTRIPSection(NTRIPInformation{3, 1, "?"}, &document);
        FAIL() << "no throw";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(),
                     "When converting NTRIPInformation::state to a string, a non supported value was provided");
    }
}

const INSRecord insRecord{7,    1.15, 0.003, 0.01, -0.02, "INS_SOLUTION_GOOD", {4, 0.1, -0.2, 1.3, 0.01, 0.01, 0.02},
                          0.15, 47.5};

struct INSCase {
    std::string name;
    std::optional<JSON> document;
    std::optional<INSRecord> record;
    bool permitted;
    std::string expected;
    bool resolve;
};

class INSSection : public testing::TestWithParam<INSCase> {};

TEST_P(INSSection, ShownOnlyForAConfiguredPermittedModelWithDataAndOtherwiseAsksForTheResolve) {
    const auto& document = GetParam().document;
    const auto section = buildINSSection(GetParam().record, document ? &*document : nullptr, GetParam().permitted);
    EXPECT_EQ(section.value.toString(), GetParam().expected);
    EXPECT_EQ(section.resolveAidingLost, GetParam().resolve);
}

// A null section asks for the resolve only if the document names a model as text, as with None,
// missing data or a missing permission. If the model cannot be read, the section is null and
// nothing is resolved.
INSTANTIATE_TEST_SUITE_P(
    Cases, INSSection,
    testing::Values(
        INSCase{"Shown", ioDocument(R"("INS":{"Model":"SPAN-IMU"})"), insRecord, true,
                R"({"Heading":65.9,"HeadingSD":0.2,"Pitch":0.57,"Roll":-1.15,"Status":"Unknown","Heave":0.15,)"
                R"("Alt":47.50,"INSDetailedStatus":"INS_SOLUTION_GOOD","AutomaticLeverArms":{)"
                R"("TranslationOffset":{"X":0.1,"Y":-0.2,"Z":1.3},"Uncertainty":{"X":0.01,"Y":0.01,"Z":0.02},)"
                R"("CalibrationStatus":"Unknown"}})",
                false},
        INSCase{"ModelNone", ioDocument(R"("INS":{"Model":"None"})"), insRecord, true, "null", true},
        INSCase{"NoData", ioDocument(R"("INS":{"Model":"SPAN-IMU"})"), std::nullopt, true, "null", true},
        INSCase{"NotPermitted", ioDocument(R"("INS":{"Model":"SPAN-IMU"})"), insRecord, false, "null", true},
        INSCase{"NoModelPath", ioDocument(R"("INS":{})"), insRecord, true, "null", false},
        INSCase{"ModelIsNoText", ioDocument(R"("INS":{"Model":3})"), insRecord, true, "null", false},
        INSCase{"NoDocument", std::nullopt, insRecord, true, "null", false}),
    [](const auto& info) { return info.param.name; });

TEST(INSSectionTest, KnownStatusTexts) {
    const JSON document = ioDocument(R"("INS":{"Model":"SPAN-IMU"})");
    // Works on a copy, since the shared record must keep the unknown statuses that the Shown case
    // expects.
    INSRecord record = insRecord;
    record.status = 3;
    record.calibration.status = 1;
    const auto section = buildINSSection(record, &document, true);
    EXPECT_EQ(section.value.at("Status").toString(), R"("Good")");
    EXPECT_EQ(section.value.at("AutomaticLeverArms").at("CalibrationStatus").toString(), R"("Completed")");
}

TEST(INSSectionTest, PermittedWithoutPermissionsOrWithTheINSFlag) {
    VMSConfiguration configuration;
    // With no permissions set the INS is allowed. Once a model is set, spanModel decides, and
    // headingModel alone is not enough.
    EXPECT_TRUE(isINSPermitted(configuration));
    Trelmar::Configuration::ReceiverModel model;
    model.headingModel = true;
    configuration.setPermissions(model);
    EXPECT_FALSE(isINSPermitted(configuration));
    model.spanModel = true;
    configuration.setPermissions(model);
    EXPECT_TRUE(isINSPermitted(configuration));
}

TEST(InterferenceSectionTest, InstancesInListOrderAndJammingOfL1AndL2) {
    EXPECT_EQ(buildInterferenceSection(InterferenceStatus()).toString(),
              R"({"Instances":[],"Jamming":{"L1":false,"L2":false}})");
    InterferenceStatus interference;
    // The detections are deliberately not sorted by frequency, so the output proves that list
    // order is kept. One that matches no band keeps its place with an empty name. Jamming has
    // entries for L1 and L2 only, so the L5 detection leaves no mark there.
    interference.addDetection(InterferenceDetection(2, 1176.45, 3));
    interference.addDetection(InterferenceDetection(9, 1000.0, 1));
    interference.addDetection(InterferenceDetection(0, 1575.42, 3));
    interference.addDetection(InterferenceDetection(3, 1545.25, 1));
    EXPECT_EQ(
        buildInterferenceSection(interference).toString(),
        R"({"Instances":[{"Frequency":"L5","CentreFrequency":1176.45},{"Frequency":"","CentreFrequency":1000.00},)"
        R"({"Frequency":"L1","CentreFrequency":1575.42},{"Frequency":"L-band","CentreFrequency":1545.25}],)"
        R"("Jamming":{"L1":true,"L2":false}})");
}

}  // namespace

}  // namespace AuxiliaryStatusMembersTestFile
