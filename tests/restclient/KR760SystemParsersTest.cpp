// The system and identity parsers of the KR760 client: resources served by a fake KR760 and read by the start-up
// read or a notification, their effects seen on a real output manager (its engine status, its event logger on a
// temporary Events.db, and tools/monitor-client on its TCP monitoring output). The edge cases share one fake
// (127.0.0.93); the default unit's identity has its own (127.0.0.94).

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "MonitoredOutputManager.h"
#include "RestClientTestSupport.h"

namespace KR760SystemParsersTestFile {

using namespace RestClientTest;
using Halvorn::Encoders::LBandInformation;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using Trelmar::Configuration::GNSSCardInfo;
using Trelmar::Configuration::InputType;
using Trelmar::Configuration::InputUsage;
using Trelmar::Configuration::NoUsage;
using Trelmar::Configuration::PortUsage;
using Trelmar::Configuration::ReceiverInformation;
using Trelmar::Configuration::ReceiverModel;
using Trelmar::Input::UpgradeKind;
using Trelmar::Input::UpgradeState;
using Trelmar::Input::UpgradeStatus;

namespace {

const std::string rxinfo = "/api/system/rxinfo";
const std::string oeminfo = "/api/system/oeminfo";
const std::string errors = "/api/system/error";
const std::string antenna = "/api/system/antenna";
const std::string display = "/api/system/display/status";
// Two raw literals joined into one JSON text. The space that ends the first one is part of the
// message, and messages() is later asked for exactly this string.
const std::string disconnect =
    R"({"Disconnect":"The KR760 receiver is an L-band only version and not compatible with Pelidor software. )"
    R"(Please select another receiver."})";

// Only the serial number is filled in, so model flags have to come from what the fake serves. The
// 4242 is expected again as the first member of the L-band card information. The client is not
// started here: the tests call start() once their resources are in place.
std::unique_ptr<Client> makeUnitClient(Trelmar::Output::IOutputManager& output, const std::string& address) {
    ReceiverInformation information;
    information.serialNumber = 4242;
    return std::make_unique<Client>(output, nullptr, information,
                                    Halvorn::SocketComms::SocketConfiguration(address, 80), nullptr, shortTiming());
}

// Looks the port up in newly fetched settings on each call, so a check made after a notification
// sees the current usage.
PortUsage usageOf(Client& client, const std::string& name) {
    for (const auto& port : client.getKR760Settings().serialPorts) {
        if (port.name == name) return port.usage;
    }
    // ADD_FAILURE() is used because the fatal macros need a function returning void. The NoUsage
    // returned afterwards could satisfy a caller that expects a cleared port, but the test has
    // already failed by then.
    ADD_FAILURE() << "no serial port " << name;
    return NoUsage{};
}

// An absent model reads as a default ReceiverModel, which spares the callers a check. Where
// absence itself matters, the identity test asserts has_value() on its own.
ReceiverModel modelOf(Client& client) { return client.getReceiverInformation().model.value_or(ReceiverModel{}); }

// Copies the card out inside the callback, so the comparison works on a value of its own and not
// on the engine status.
LBandInformation::CardInformation lbandCardOf(MonitoredOutputManager& output) {
    LBandInformation::CardInformation card;
    output.withEngineStatus([&](auto& status) { card = status.lbandInformation.getCardInformation(); });
    return card;
}

// A card as {serial, firmware, name, model}.
using CardTexts = std::array<std::string, 4>;

// Fills positions 0 and 3 and leaves firmware and name empty, so comparing with it also checks
// that those two were not set.
CardTexts card(std::string serial, std::string model) { return {std::move(serial), "", "", std::move(model)}; }

CardTexts textsOf(const GNSSCardInfo& info) { return {info.serialNumber, info.firmwareVersion, info.name, info.model}; }
// What a card reads as when the unit did not list it.
const CardTexts noCard{};

// Keeps the order of the engine status. The expectations rely on it: the first card is at index 0
// and the second at index 1.
std::vector<CardTexts> cardsOf(MonitoredOutputManager& output) {
    std::vector<CardTexts> cards;
    output.withEngineStatus([&](auto& status) {
        for (const GNSSCardInfo& info : status.gnssInformation.getCards()) cards.push_back(textsOf(info));
    });
    return cards;
}

// Typed as PortUsage, so that EXPECT_EQ compares it with usageOf() as one and the same type.
const PortUsage insInput = InputUsage{InputType::INS};

// One step of a sequence, not a case of its own: a resource keeps its text after the step, and so
// does the state the client took from it.
struct SystemRow {
    const char* name;
    // Resource path and the JSON text it reads from now on.
    std::vector<std::pair<std::string, std::string>> resources;
    // The notification member that makes the client read it.
    std::string member;
    // Whether the monitoring client gets the L-band-only "Disconnect".
    bool disconnects;
    // Checks made once the notification has been handled. It is left empty where the request and
    // message counts say enough; the loop tests for that, since calling an empty std::function
    // throws.
    std::function<void(Client&, MonitoredOutputManager&)> expect;
};

// All rows run against one client, so their order carries meaning. INS is cleared from COM2 before
// the row showing that it does not come back, event 801 is raised before the rows that keep and
// resolve it, and the L-band-only flag is set just before the display rows that depend on it.
// Moving or adding a row means checking those after it.
TEST(KR760SystemParsersTest, SystemResourcesReadByNotificationsReachTheRecordsAndTheOutputManager) {
    const std::string address = "127.0.0.93";
    auto scenario = quietScenario();
    // COM2 carries the INS input from the start.
    scenario.resources[std::string(Client::streamPath)] =
        JSON::parse(R"([{"Port":2,"Type":6,"Options":{"Model":52}}])");
    // Built after the stream resource is set, because the scenario is handed over here.
    FakeKR760 receiver(address, scenario);
    MonitoredOutputManager output;
    auto client = makeUnitClient(output.manager(), address);
    client->start();
    // The INS row below needs this starting point: if COM2 did not carry INS now, finding it
    // unused later would prove nothing. The check follows start() with no wait, so the start-up
    // read has to be complete when start() returns.
    ASSERT_EQ(usageOf(*client, "COM2"), insInput);
    ASSERT_TRUE(modelOf(*client).spanModel);

    // Of the first error list only error 1 leads to an event, 801. Error 5 has a status but raises
    // nothing, and error 2 has no status and is passed over. An event ends only on an explicit
    // status 0, not by being left out of a later list. Turning L-band-only on sends no
    // "Disconnect" by itself; the next display reading does, whether true or false, but not one
    // that is no boolean.
    const std::vector<SystemRow> rows{
        {"rxinfoWithoutLbandOnlyChangesNothing",
         {{rxinfo, R"({"HeadingModel":false,"SpanModel":false})"}},
         "RxInfo",
         false,
         [](Client& c, MonitoredOutputManager&) {
             // The body says false for both flags but has no LbandOnly, and the reading is then
             // dropped as a whole, not applied in part.
             EXPECT_TRUE(modelOf(c).headingModel);
             EXPECT_TRUE(modelOf(c).spanModel);
             EXPECT_EQ(usageOf(c, "COM2"), insInput);
         }},
        {"displayFalseOnAFullUnitSendsNothing", {{display, "false"}}, "DisplayReady", false, {}},
        {"spanTurningOffClearsTheINSInputOfCOM2",
         {{rxinfo, R"({"HeadingModel":true,"SpanModel":false,"LbandOnly":false})"}},
         "RxInfo",
         false,
         [](Client& c, MonitoredOutputManager&) {
             EXPECT_FALSE(modelOf(c).spanModel);
             // Losing span also clears a port that was using it, with no stream request sent for
             // that.
             EXPECT_EQ(usageOf(c, "COM2"), PortUsage{NoUsage{}});
         }},
        {"spanOnAgainChangesNoPort",
         {{rxinfo, R"({"HeadingModel":false,"SpanModel":true,"LbandOnly":false})"}},
         "RxInfo",
         false,
         [](Client& c, MonitoredOutputManager&) {
             EXPECT_TRUE(modelOf(c).spanModel);
             EXPECT_FALSE(modelOf(c).headingModel);
             // The cleared usage is not remembered: getting span back leaves COM2 unused.
             EXPECT_EQ(usageOf(c, "COM2"), PortUsage{NoUsage{}});
         }},
        {"spanOffWithoutAnINSPort",
         {{rxinfo, R"({"HeadingModel":false,"SpanModel":false,"LbandOnly":false})"}},
         "RxInfo",
         false,
         [](Client& c, MonitoredOutputManager&) { EXPECT_FALSE(modelOf(c).spanModel); }},
        {"errorsRaiseListedEventsOnly",
         {{errors, R"({"Errors":[{"Error":1,"Status":1},{"Error":5,"Status":1},{"Error":2},)"
                   R"({"Error":4294967297,"Status":1}]})"}},
         "ErrorStatus",
         false,
         [](Client&, MonitoredOutputManager& o) { EXPECT_EQ(o.activeEvents(), (std::set<std::int32_t>{801})); }},
        {"anErrorLeftOutStaysActive",
         {{errors, R"({"Errors":[{"Error":3,"Status":0}]})"}},
         "ErrorStatus",
         false,
         [](Client&, MonitoredOutputManager& o) { EXPECT_EQ(o.activeEvents(), (std::set<std::int32_t>{801})); }},
        {"statusZeroResolves",
         {{errors, R"({"Errors":[{"Error":1,"Status":0}]})"}},
         "ErrorStatus",
         false,
         [](Client&, MonitoredOutputManager& o) { EXPECT_TRUE(o.activeEvents().empty()); }},
        {"antennaSwitches",
         {{antenna, R"({"GnssPrimary":false,"GnssSecondary":true,"LbandVoltage":false,"MfVoltage":false})"}},
         "AntVoltage",
         false,
         [](Client& c, MonitoredOutputManager&) {
             const auto s = c.getKR760Settings();
             // The two GNSS switches are given opposite values, so mixing them up would show.
             EXPECT_FALSE(s.gnss.primaryAntennaVoltage);
             EXPECT_TRUE(s.gnss.secondaryAntennaVoltage);
             // LbandVoltage ends up on the first beam only; the last beam keeps no value at all,
             // which is different from false.
             EXPECT_EQ(s.corrections.lBandBeams.front().antennaVoltage, std::optional<bool>(false));
             EXPECT_EQ(s.corrections.lBandBeams.back().antennaVoltage, std::nullopt);
         }},
        {"antennaWithoutOneSwitchChangesNothing",
         {{antenna, R"({"GnssPrimary":true,"GnssSecondary":false,"LbandVoltage":true})"}},
         "AntVoltage",
         false,
         [](Client& c, MonitoredOutputManager&) {
             const auto s = c.getKR760Settings();
             // This body asks for true on both the primary and the L-band switch but lacks
             // MfVoltage, so the false values of the previous antenna row must still stand.
             EXPECT_FALSE(s.gnss.primaryAntennaVoltage);
             EXPECT_EQ(s.corrections.lBandBeams.front().antennaVoltage, std::optional<bool>(false));
         }},
        {"lbandOnlyUnit",
         {{rxinfo, R"({"HeadingModel":false,"SpanModel":false,"LbandOnly":true})"}},
         "RxInfo",
         false,
         [](Client& c, MonitoredOutputManager&) { EXPECT_TRUE(modelOf(c).lbandOnly); }},
        {"displayFalseOnAnLbandOnlyUnitDisconnects", {{display, "false"}}, "DisplayReady", true, {}},
        {"displayTrueOnAnLbandOnlyUnitDisconnects", {{display, "true"}}, "DisplayReady", true, {}},
        {"displayNotABooleanSendsNothing", {{display, R"({"Ready":true})"}}, "DisplayReady", false, {}},
    };
    // A running total, because the count it is compared with covers the whole test. It is 0 up to
    // and including the lbandOnlyUnit row, then 1 and 2 after the two boolean display rows, and
    // the last row must leave it at 2.
    std::size_t disconnectsExpected = 0;
    for (const SystemRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Replaced before the notification, since that is what makes the client fetch it. The rows
        // list one resource each, and the request check below looks at the first alone.
        for (const auto& [path, text] : row.resources) receiver.setResource(path, JSON::parse(text));
        const std::size_t before = resourceRequests(receiver.http().requests()).size();
        receiver.notify(row.member);
        // The client reads the resource in its own time, so without this wait the checks below
        // could run against the previous row's state.
        ASSERT_TRUE(awaitHandled(receiver));
        // The one GET of the notified resource and the marker: no parser here sends a request.
        EXPECT_EQ(paths(since(receiver, before)),
                  (std::vector<std::string>{"GET " + row.resources.front().first, marker}));
        if (row.expect) row.expect(*client, output);
        if (row.disconnects) ++disconnectsExpected;
        // Lets pending messages arrive before they are counted. Otherwise a row that expects no
        // "Disconnect" could pass merely because it looked too early.
        ASSERT_TRUE(output.drain());
        EXPECT_EQ(output.messages(disconnect), disconnectsExpected);
    }
    // The first call to takeErrors() in this test, so it covers the start-up read and every row:
    // incomplete or mistyped resources are ignored without being reported as errors.
    EXPECT_TRUE(client->takeErrors().empty());
    // A copy, so both iterators below belong to the same container.
    const auto sent = output.monitor().seen;
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const auto& r) { return r.kind == "invalid"; }));
}

// Two clients follow each other on one fake and one output manager. The second unit lists fewer
// cards, which shows that its read replaces what the first one left behind.
TEST(KR760SystemParsersTest, DefaultUnitIdentityReachesTheEngineStatusAndTheMonitoringClients) {
    const std::string address = "127.0.0.94";
    FakeKR760 receiver(address, quietScenario());
    MonitoredOutputManager output;
    auto client = makeUnitClient(output.manager(), address);
    client->start();

    EXPECT_EQ(cardsOf(output),
              (std::vector<CardTexts>{card("BMHR17460001A", "OEM7720"), card("BMHR17460002B", "OEM7600")}));
    // The serial number comes from makeUnitClient() and the texts from the card list; the same
    // card also has to appear in the client's own record below.
    EXPECT_EQ(lbandCardOf(output), (LBandInformation::CardInformation{4242, "BMHR17460003C", "OEM7600"}));
    const auto information = client->getReceiverInformation();
    EXPECT_EQ(information.lbandSerial, "BMHR17460003C");
    EXPECT_EQ(information.lbandModel, "OEM7600");
    // Without a model from the unit check, the capabilities come from rxinfo alone.
    ASSERT_TRUE(information.model.has_value());
    // rxinfo supplies the capability flags but no version, so the version stays empty even though
    // a model now exists.
    EXPECT_EQ(information.model->version, "");
    EXPECT_TRUE(information.model->headingModel);
    EXPECT_TRUE(information.model->spanModel);
    EXPECT_FALSE(information.model->lbandOnly);
    // The receiver part of the greeting is sent again with the cards.
    ASSERT_TRUE(output.monitor().waitFor([](const auto& report) {
        // The prefix could also match a greeting sent before the cards were read, so the serial of
        // the first card is what singles out the later one.
        return report.kind == "message" && report.text.starts_with(R"({"Initial":{"GNSSCard")") &&
               report.text.find("BMHR17460001A") != std::string::npos;
    }));
    ASSERT_TRUE(output.drain());
    EXPECT_EQ(output.messages(disconnect), 0u);
    EXPECT_TRUE(client->takeErrors().empty());
    // The first client is gone before the card list changes, so whatever the output manager holds
    // afterwards was written by the second.
    client.reset();

    // A unit listing only its second card, and entries that are skipped: the second card is created, and both
    // cards still go to the output manager.
    receiver.setResource(oeminfo, JSON::parse(R"([{"RxIdentifier":"OEM7600_1","RxModel":"OEM7600","RxPSN":"SN2"},)"
                                              R"({"RxIdentifier":"oem7700","RxModel":"X","RxPSN":"lower"},)"
                                              R"({"RxIdentifier":"OEM7700","RxModel":"Y"},)"
                                              R"({"RxIdentifier":"OEM7600_3","RxModel":"Z","RxPSN":"other"}])"));
    auto second = makeUnitClient(output.manager(), address);
    second->start();
    const auto read = second->getReceiverInformation();
    // Neither near miss may fill the first card: the identifier "oem7700" differs in case, and the
    // "OEM7700" entry has no RxPSN, so its model Y is not kept either.
    EXPECT_EQ(textsOf(read.gnssCard), noCard);
    // Fatal, because the next line dereferences the optional.
    ASSERT_TRUE(read.secondGNSSCard.has_value());
    EXPECT_EQ(textsOf(*read.secondGNSSCard), card("SN2", "OEM7600"));
    EXPECT_EQ(read.lbandSerial, "");
    // The missing first card keeps its place as an empty entry, so the second one does not move up
    // to index 0.
    EXPECT_EQ(cardsOf(output), (std::vector<CardTexts>{noCard, card("SN2", "OEM7600")}));
    // The first client left a serial and a model here, so the empty texts show that an absent
    // L-band card overwrites them, while the unit's own number stays.
    EXPECT_EQ(lbandCardOf(output), (LBandInformation::CardInformation{4242, "", ""}));
}

struct FirmwareRow {
    const char* name;
    std::string body;
    UpgradeStatus status;
};

// The message is empty by default, so rows without one also check that the parser drops the text
// it was given: the "complete" body carries "x", yet its status has no message.
UpgradeStatus unit(UpgradeState state, std::string message = {}) {
    return UpgradeStatus{UpgradeKind::Unit, state, std::move(message)};
}

// parseFirmwareStatus() is called on the class with parsed JSON alone, so this test needs no fake,
// client or output manager.
TEST(KR760SystemParsersTest, FirmwareStatusBodies) {
    // Expected when the body has the wrong shape: not an object, a member missing, or Progress
    // given as text. A well-formed body that contradicts itself, success without completion, gets
    // a different text.
    const std::string unknown = "Unable to verify progress of upgrade, unknown status received";
    // The flags go in bare, as JSON literals, and the message goes between quotes without
    // escaping, so it must contain no quote or backslash. For example body("true", "false", "",
    // 100) gives {"Complete":true,"Success":false,"Message":"","Progress":100}.
    auto body = [](const char* complete, const char* success, const char* message, int progress) {
        return std::string(R"({"Complete":)") + complete + R"(,"Success":)" + success + R"(,"Message":")" + message +
               R"(","Progress":)" + std::to_string(progress) + "}";
    };
    // Progress decides only when both flags are false and the message is not the awaiting one: 1,
    // 50 and 99 are in progress, while 0 and 100 count as not started. "Awaiting service start"
    // outranks it, so that row is not started although its progress is 50. Only a failure passes
    // the unit's message on.
    const std::vector<FirmwareRow> rows{
        {"array", "[]", unit(UpgradeState::Error, unknown)},
        {"noProgress", R"({"Complete":true,"Success":true,"Message":""})", unit(UpgradeState::Error, unknown)},
        {"progressAsText", R"({"Complete":true,"Success":true,"Message":"","Progress":"1"})",
         unit(UpgradeState::Error, unknown)},
        {"successNotComplete", body("false", "true", "", 50),
         unit(UpgradeState::Error, "Unexpected response from KR760. Unable to verify progress of upgrade")},
        {"complete", body("true", "true", "x", 100), unit(UpgradeState::Complete)},
        {"failedWithMessage", body("true", "false", "Flash error", 100), unit(UpgradeState::Fail, "Flash error")},
        {"failedWithoutMessage", body("true", "false", "", 100), unit(UpgradeState::Fail)},
        {"awaitingServiceStart", body("false", "false", "Awaiting service start", 50), unit(UpgradeState::NotStarted)},
        {"progress1", body("false", "false", "", 1), unit(UpgradeState::InProgress)},
        {"progress50", body("false", "false", "", 50), unit(UpgradeState::InProgress)},
        {"progress99", body("false", "false", "", 99), unit(UpgradeState::InProgress)},
        {"progress0", body("false", "false", "", 0), unit(UpgradeState::NotStarted)},
        {"progress100", body("false", "false", "", 100), unit(UpgradeState::NotStarted)},
    };
    for (const FirmwareRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Client::parseFirmwareStatus(JSON::parse(row.body)), row.status);
    }
    // 2^32 + 50 must not read as 50.
    EXPECT_EQ(Client::parseFirmwareStatus(
                  JSON::parse(R"({"Complete":false,"Success":false,"Message":"","Progress":4294967346})")),
              unit(UpgradeState::NotStarted));
}

}  // namespace

}  // namespace KR760SystemParsersTestFile
