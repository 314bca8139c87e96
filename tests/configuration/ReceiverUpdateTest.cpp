// The receiver settings update of a running configuration over a recording driver: which driver operations run,
// with which records and in which order, what the document's receiver section holds afterwards, and the texts the
// update returns.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "configuration/RecordingReceiver.h"
#include "configuration/RunningConfiguration.h"

namespace ReceiverUpdateTestFile {

namespace {

using Halvorn::String::JSON;
using testing::ElementsAreArray;
using Trelmar::Configuration::FilterMode;
using Trelmar::Configuration::InterferenceFilter;
using Trelmar::Configuration::ReceiverModel;

// A copy of the value with the member at the '/'-separated path set.
JSON with(JSON value, std::string_view path, JSON member) {
    // `value` is this function's own copy, so the caller's object stays as it was. `target` walks
    // down inside that copy: for "Secondary/PPPMode" the loop steps into "Secondary" and leaves
    // `path` as "PPPMode". A path without '/' skips the loop and sets a member of the top object.
    JSON* target = &value;
    for (std::size_t split; (split = path.find('/')) != std::string_view::npos; path.remove_prefix(split + 1)) {
        target = &target->at(path.substr(0, split));
    }
    (*target)[path] = std::move(member);
    return value;
}

// The driver reports two filters, both off. The recording driver prints a filter as id:mode
// number, with Disable as 2 and BandPass as 1, so switching on the first gives "1:1,2:2" and
// switching on the second gives "1:2,2:1".
std::vector<InterferenceFilter> disabledFilters() {
    InterferenceFilter first{.id = 1, .mode = FilterMode::Disable};
    InterferenceFilter second{.id = 2, .mode = FilterMode::Disable};
    return {first, second};
}

const JSON bandPassFilter1 =
    JSON::parse(R"({"ID":1,"Mode":"BandPass","Signal":"L1","Cons":"GPS","CutOffFrequency":1575.42})");
const JSON bandPassFilter2 =
    JSON::parse(R"({"ID":2,"Mode":"BandPass","Signal":"L2","Cons":"GPS","CutOffFrequency":1227.6})");

// Wraps one filter as a client sends it: the update lists just the filter to change, and its "ID"
// tells which one is meant.
JSON filters(const JSON& filter) { return JSON(JSON::Object{{"Filters", JSON(JSON::Array{filter})}}); }

// Adds the recording driver to the running configuration fixture. The base class installs its own
// fake factory first; `recording` replaces it, so each configuration that startModel builds gets a
// driver working from both `script` and `update`.
class ReceiverUpdate : public ActivationTest::RunningConfiguration {
public:
    // Activates a configuration of the model ("KR3" or "KR760") on the recording driver; returns its receiver
    // section as the driver's settings wrote it.
    JSON startModel(std::string_view model) {
        // The loop below calls this repeatedly, so the configuration of the previous case is
        // destroyed before the next one is built.
        configuration.reset();
        const std::string text = R"({"Configuration":{"Pelidor":{"Name":"Running","IP":"127.0.0.133","Receiver":")" +
                                 std::string(model) + R"("}}})";
        configuration =
            std::make_unique<Trelmar::Configuration::Configuration>(root.path() / "0.kjc", JSON::parse(text));
        configuration->activate(nullptr, settings);
        // Activation itself runs driver operations. Dropping them here leaves the later list with
        // what the update caused and nothing else.
        script->takeCalls();
        return receiverSection();
    }
    // Looks the section up in the live document at each call, so a test can change it in place and
    // also sees a section created after the old one was erased.
    JSON& receiverSection() { return configuration->getJSON().at("Configuration").at("Receiver"); }

    // Must be declared before `recording`, whose initializer copies this pointer; members are
    // initialized in declaration order.
    std::shared_ptr<ActivationTest::UpdateScript> update = std::make_shared<ActivationTest::UpdateScript>();
    ActivationTest::ScopedRecordingReceivers recording{script, update};
};

// One row of the table: how to set up driver and document, the update to send, and the calls,
// document changes and texts expected from it.
struct Case {
    std::string name;
    std::string model;
    // The scripts before the start (settings, model information, collected texts).
    std::function<void(Trelmar::Configuration::KR3Settings&, ActivationTest::UpdateScript&,
                       Trelmar::Configuration::ReceiverInformation&)>
        prepare;
    // The document's receiver section changed before the update (as a client's earlier copy may differ).
    std::function<void(JSON& section)> document;
    // The update, built from the running receiver section.
    std::function<JSON(const JSON& section)> update;
    // The complete list in order, compared exactly. An operation that must not run is tested by
    // its absence here.
    std::vector<std::string> calls;
    // Members copied from the update into the receiver section; the rest stays as it was, but for filter.
    std::vector<std::string> copied;
    // The filter the document's "InterferenceMitigation/Filters" holds afterwards at that position, if any.
    std::optional<std::pair<std::size_t, JSON>> filter;
    std::vector<std::string> errors;
};

// Runs each case on a freshly activated configuration and checks three results: the returned
// texts, the driver calls and the receiver section of the document.
TEST_F(ReceiverUpdate, ChangedMembersAreAppliedInOrder) {
    const auto none = [](auto&, auto&, auto&) {};
    const auto withFilters = [](Trelmar::Configuration::KR3Settings&, ActivationTest::UpdateScript& u,
                                Trelmar::Configuration::ReceiverInformation&) {
        u.kr760.interferenceMitigation.filters = disabledFilters();
        // The ports "IO" visits on a model without the secondary engine or expansion ports.
        for (const char* name : {"COM1", "COM2", "COM3", "COM4", "COM6"}) {
            u.kr760.serialPorts.push_back({name, {}, 9600, 1, 8, "None", {}});
        }
        // Gives ICOM1 to ICOM7 with the numbers 3001 to 3007.
        for (int j = 1; j <= 7; ++j) {
            u.kr760.icomPorts.push_back(
                {"ICOM" + std::to_string(j), 3000 + j, Trelmar::Configuration::ICOMTransport{-1}, "", {}});
        }
    };
    // Shortens the document's filter list to one entry while the driver still knows two, so a
    // position in the document and a filter ID no longer match.
    const auto keepOneFilter = [](JSON& section) {
        section.at("InterferenceMitigation").at("Filters").asArray().resize(1);
    };
    const auto spoofingOn = [](Trelmar::Configuration::KR3Settings& kr3, auto&, auto&) { kr3.spoofing.enabled = true; };
    // Changes nothing but the secondary mode, and in lower case; where the model has a secondary
    // engine, the record shows it as "KASTO".
    const auto secondaryOnly = [](const JSON& s) {
        return JSON(JSON::Object{{"Position", with(s.at("Position"), "Secondary/PPPMode", "kasto")}});
    };
    const std::vector<Case> cases{
        {"all ten members present and changed",
         "KR760",
         withFilters,
         {},
         [](const JSON& s) {
             // "IO" and "IP" are sent back unchanged and cause no call. The document's angles are
             // in degrees and the records' in radians, which the recording driver turns back: an
             // elevation mask of 10 is recorded as "mask 10". The spoofing flag reaches the driver
             // but is absent from the copied members.
             return JSON(JSON::Object{
                 {"PTP", JSON::parse(R"({"Status":"Enabled","Timescale":"UTC","Profile":"ITU-T"})")},
                 {"GNSS", with(s.at("GNSS"), "ElevationMask", 10)},
                 {"Corrections", with(s.at("Corrections"), "SBAS", "Auto")},
                 {"Position", with(s.at("Position"), "HeadingOffset", 2.0)},
                 {"IO", s.at("IO")},
                 {"Spoofing", JSON::parse(R"({"Enabled":true})")},
                 {"InterferenceMitigation", filters(bandPassFilter1)},
                 {"IP", s.at("IP")},
                 {"RFSpectrum", JSON::parse(R"({"BandType":"WideBand","Constellation":"GPS","Signal":"L2"})")},
                 {"HDRMode", JSON::parse(R"({"L1":true,"L2":false,"PrimaryLBand":false})")},
             });
         },
         {"applyPTPSettings Enabled UTC ITU-T", "applyGNSSSettings mask 10", "applyCorrectionsSettings sbas on",
          "applyPositionSettings offset 2 secondary ", "applySpoofingDetection true",
          "applyInterferenceFilters 1:1,2:2", "takeErrors", "applyRFSpectrum 1 1", "applyHDRMode L1 on", "takeErrors"},
         {"PTP", "GNSS", "Corrections", "Position", "RFSpectrum", "HDRMode"},
         std::pair{std::size_t{0}, bandPassFilter1},
         {}},
        {"GNSS reading back equal and PTP as a number",
         "KR3",
         none,
         {},
         [](const JSON& s) {
             // Neither member leads to a call: 7 is not an object, and the settings read from a
             // "PPS" of "Sometimes" equal the running ones. The document keeps its old values too.
             return JSON(JSON::Object{{"PTP", 7}, {"GNSS", with(s.at("GNSS"), "PPS", "Sometimes")}});
         },
         {"takeErrors"},
         {},
         {},
         {}},
        {"GNSS as an array",
         "KR3",
         none,
         {},
         [](const JSON& s) {
             // The mask of 10 would be applied if "GNSS" were an object; inside an array it is
             // ignored.
             return JSON(JSON::Object{{"GNSS", JSON(JSON::Array{with(s.at("GNSS"), "ElevationMask", 10)})}});
         },
         {"takeErrors"},
         {},
         {},
         {}},
        {"KR760 with a secondary engine: its mode alone",
         "KR760",
         [](auto&, ActivationTest::UpdateScript& u, auto&) { u.model = ReceiverModel{.secondaryPositioning = true}; },
         {},
         secondaryOnly,
         {"applyPositionSettings offset 0 secondary KASTO", "takeErrors"},
         {"Position"},
         {},
         {}},
        {"KR760 without a secondary engine: its mode alone",
         "KR760",
         [](auto&, ActivationTest::UpdateScript& u, auto&) { u.model = ReceiverModel{.headingModel = true}; },
         {},
         secondaryOnly,
         {"takeErrors"},
         {},
         {},
         {}},
        {"spoofing on, asked on",
         "KR3",
         spoofingOn,
         {},
         [](const JSON&) { return JSON::parse(R"({"Spoofing":{"Enabled":true}})"); },
         {"takeErrors"},
         {},
         {},
         {}},
        {"spoofing flag not a boolean",
         "KR3",
         spoofingOn,
         {},
         [](const JSON&) { return JSON::parse(R"({"Spoofing":{"Enabled":"yes"}})"); },
         {"takeErrors"},
         {},
         {},
         {}},
        {"spoofing on, asked off",
         "KR3",
         spoofingOn,
         {},
         [](const JSON&) { return JSON::parse(R"({"Spoofing":{"Enabled":false}})"); },
         {"applySpoofingDetection false", "takeErrors"},
         {},
         {},
         {}},
        {"no model: interference skipped without a text",
         "KR3",
         [](auto&, auto&, Trelmar::Configuration::ReceiverInformation& information) { information.model.reset(); },
         {},
         [](const JSON&) {
             // A valid filter change, but without model information it causes neither a driver
             // call nor an error text.
             return JSON(JSON::Object{{"InterferenceMitigation", filters(bandPassFilter1)}});
         },
         {"takeErrors"},
         {},
         {},
         {}},
        {"KR3 filter 2 over a document of one filter: applied, nothing written",
         "KR3",
         none,
         keepOneFilter,
         [](const JSON&) {
             // The driver receives filter 2 switched on, yet the document's list has no second
             // position to hold it, so the section stays unchanged.
             return JSON(JSON::Object{{"InterferenceMitigation", filters(bandPassFilter2)}});
         },
         {"applyInterferenceFilters 1:2,2:1", "takeErrors"},
         {},
         {},
         {}},
        {"KR3 filter 1 replaces the first filter",
         "KR3",
         none,
         {},
         [](const JSON&) {
             return JSON(JSON::Object{{"InterferenceMitigation", filters(bandPassFilter1)}});
         },
         {"applyInterferenceFilters 1:1,2:2", "takeErrors"},
         {},
         std::pair{std::size_t{0}, bandPassFilter1},
         {}},
        {"KR760 filter 2 replaces the last filter",
         "KR760",
         withFilters,
         keepOneFilter,
         [](const JSON&) {
             // Same shortened document as in the KR3 case above, with a different result: here the
             // filter goes into the last position, which is index 0.
             return JSON(JSON::Object{{"InterferenceMitigation", filters(bandPassFilter2)}});
         },
         {"applyInterferenceFilters 1:2,2:1", "takeErrors"},
         {},
         std::pair{std::size_t{0}, bandPassFilter2},
         {}},
        {"texts collected on the way come last, in order",
         "KR3",
         [](auto&, ActivationTest::UpdateScript& u, auto&) {
             // The recording driver adds these texts to the script's errors while the named
             // operation runs. They come back in the order of the operations, the GNSS text before
             // the two HDR ones.
             u.errorsDuring = {{"applyGNSSSettings", {"gnss refused"}},
                               {"applyHDRMode", {"HDR L1 refused", "HDR L2 refused"}}};
         },
         {},
         [](const JSON& s) {
             return JSON(JSON::Object{{"GNSS", with(s.at("GNSS"), "ElevationMask", 10)},
                                      {"HDRMode", with(s.at("HDRMode"), "L1", true)}});
         },
         {"applyGNSSSettings mask 10", "applyHDRMode L1 on", "takeErrors"},
         {"GNSS", "HDRMode"},
         {},
         {"gnss refused", "HDR L1 refused", "HDR L2 refused"}},
    };

    // The scripts are reset and prepared before startModel, because activation already reads them.
    // `*update` is overwritten in place since the driver factory holds the same pointer; a new
    // object would not reach the drivers.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *update = ActivationTest::UpdateScript{};
        script->kr3 = {};
        script->information = ActivationTest::kr3Information();
        c.prepare(script->kr3, *update, script->information);
        startModel(c.model);
        if (c.document) c.document(receiverSection());
        // Copied after the document change, so the update and the expectation both start from what
        // the document really holds at that moment.
        const JSON before = receiverSection();
        const JSON changes = c.update(before);

        EXPECT_THAT(configuration->updateReceiver(changes, settings), ElementsAreArray(c.errors));
        EXPECT_THAT(script->takeCalls(), ElementsAreArray(c.calls));

        // The expected section is the old one plus the copied members and the single filter.
        // Comparing whole sections also catches a member that was written but should not have
        // been.
        JSON expected = before;
        for (const std::string& member : c.copied) expected[member] = changes.at(member);
        if (c.filter) {
            expected.at("InterferenceMitigation").at("Filters").asArray().at(c.filter->first) = c.filter->second;
        }
        EXPECT_EQ(receiverSection().toString(), expected.toString());
    }
}

// The section is erased after activation, so the update finds a running driver but no place in the
// document.
TEST_F(ReceiverUpdate, AConfigurationWithoutReceiverSectionGainsOne) {
    startModel("KR3");
    configuration->getJSON().at("Configuration").erase("Receiver");
    const JSON changes = JSON::parse(R"({"Spoofing":{"Enabled":true}})");
    EXPECT_TRUE(configuration->updateReceiver(changes, settings).empty());
    // The new section is empty because the spoofing flag is not stored in the document.
    EXPECT_EQ(receiverSection().toString(), "{}");
}

TEST_F(ReceiverUpdate, AModelWithoutDriverIsRefused) {
    startModel("KR3");
    // The driver was created for a KR3; the name is changed afterwards in the document, which is
    // where the update takes the model from. Even an empty update is then refused.
    configuration->getJSON().at("Configuration").at("Pelidor").at("Receiver") = JSON("KR2");
    try {
        configuration->updateReceiver(JSON(JSON::Object{}), settings);
        // Reached if the update returns normally, which would otherwise let the test pass.
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Receiver type not supported");
    }
}

}  // namespace

}  // namespace ReceiverUpdateTestFile
