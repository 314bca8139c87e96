/*
 * Pins down what a VMSEncoder sends to a client that connects, and what it sends again to
 * connected clients when its data changes. Most cases alter an Inputs, build an encoder from it
 * and compare the first message kept by a RecordingConnection, down to the order of members.
 * Others feed the encoder through a DocumentHolder, to see that the receiver's passwords stay out
 * of the greeting and that a newer document reaches the next client. The resend cases hold clients
 * open across updates and then greet another one, which shows whether the change was kept.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "EncoderTestSupport.h"
#include "core/TemporaryDirectory.h"
#include "encoders/DocumentHolder.h"
#include "encoders/VMSEncoder.h"
#include "encoders/VMSMessages.h"
#include "events/EventCatalogue.h"

namespace VMSGreetingTestFile {

using EncoderTesting::makeStatus;
using EncoderTesting::RecordingConnection;
using Halvorn::Core::DateTime;
using Halvorn::Encoders::DocumentHolder;
using Halvorn::Encoders::EngineStatus;
using Halvorn::Encoders::LBandInformation;
using Halvorn::Encoders::ScintillationInitialInformation;
using Halvorn::Encoders::TidesInitialInformation;
using Halvorn::Encoders::VMSConfiguration;
using Halvorn::Encoders::VMSEncoder;
using Halvorn::Encoders::VMSThresholds;
using Halvorn::Events::EventLogger;
using Halvorn::String::JSON;
using testing::ElementsAre;
using testing::ElementsAreArray;
using Trelmar::Configuration::GNSSCardInfo;
using Trelmar::Configuration::ReceiverModel;

namespace {

// The values are serial, firmware, card name and model, in that order. The cards differ in all
// four, so a greeting that mixes up two cards can't pass.
const GNSSCardInfo firstCard{"GN100", "OM7MR0810", "NovAtel OEM729", "OM7"};
const GNSSCardInfo secondCard{"GN200", "OM7MR0800", "NovAtel OEM719", "OM7-2"};
const GNSSCardInfo thirdCard{"GN300", "OM7MR0900", "NovAtel OEM7720", "OM7-3"};

// What an encoder is built from; each case changes a part of it.
struct Inputs {
    // The configuration is filled through setters, so a lambda called on the spot builds the
    // default that each new Inputs starts with.
    VMSConfiguration configuration = [] {
        VMSConfiguration c;
        c.setVersion("10.0.0.24");
        c.setSource("Trelmar Engine");
        return c;
    }();
    std::vector<GNSSCardInfo> cards{firstCard};
    std::vector<std::string> altModels;
    // The number 7 is sent as the greeting's "Serial", while "LB42" and "LBM" are sent as
    // "LBandSerial" and "LBandModel".
    LBandInformation::CardInformation lband{7, "LB42", "LBM"};
    std::vector<TidesInitialInformation> tides;
    std::vector<ScintillationInitialInformation> scintillation;
};

// A logger without a database: the greeting replays no events.
EventLogger& quietLogger() {
    // Static, so that it outlives the encoders that are built with it as their default logger.
    static EventLogger logger;
    return logger;
}

std::unique_ptr<VMSEncoder> makeEncoder(const Inputs& inputs, EventLogger& logger = quietLogger()) {
    // Starts from the shared test status and replaces only the parts that a case can change
    // through Inputs.
    EngineStatus status = makeStatus();
    status.gnssInformation.setCards(inputs.cards);
    status.gnssInformation.setAltModels(inputs.altModels);
    status.lbandInformation.setCardInformation(inputs.lband);
    return std::make_unique<VMSEncoder>(inputs.configuration, status.lbandInformation, status.gnssInformation,
                                        inputs.tides, logger, inputs.scintillation);
}

// An encoder that shows its clients the newest document of the holder.
std::unique_ptr<VMSEncoder> makeEncoderReading(const std::shared_ptr<DocumentHolder>& holder) {
    Inputs inputs;
    // The caller keeps its own share of the holder, so it can publish further documents after the
    // encoder is built.
    inputs.configuration.setConfiguration(holder);
    return makeEncoder(inputs);
}

// Greets one client and returns what it received.
std::vector<std::string> greet(VMSEncoder& encoder) {
    RecordingConnection client(encoder);
    EXPECT_TRUE(encoder.acceptClient(client));
    // Handed back by value, because the connection ends with this function.
    return client.received();
}

JSON greetingOf(VMSEncoder& encoder) {
    const auto messages = greet(encoder);
    EXPECT_FALSE(messages.empty());
    EXPECT_TRUE(messages.front().ends_with("\r\n"));
    return JSON::parse(messages.front());
}

std::vector<std::string> keysOf(const JSON& object) {
    std::vector<std::string> keys;
    // A parsed object gives its members in the order of the text, so comparing these keys also
    // checks the order in which they were sent.
    for (const auto& member : object.asObject()) keys.push_back(member.first);
    return keys;
}

// The expected texts are put together from these pieces. The head opens the object and ends with a
// comma; the card and L-band pieces have no comma at either end. A case therefore adds the commas
// between them and the closing brace itself.
const std::string cardMembers =
    R"("GNSSCard":"NovAtel OEM729","GNSSSerial":"GN100","GNSSFirmware":"OM7MR0810","GNSSModel":"OM7")";
const std::string lbandMembers = R"("LBandSerial":"LB42","LBandModel":"LBM")";
const std::string head = R"({"Version":"10.0.0.24","Source":"Trelmar Engine","Serial":7,)";
// The members of a greeting without thresholds and histories. Those optional members are left out
// altogether when they are not given, not sent empty.
const std::vector<std::string> plainKeys{"Initial", "Configuration", "EventList", "Timestamp", "State"};

struct GreetingCase {
    std::string name;
    // Applied to a fresh Inputs before the encoder is built, so cases can't affect one another.
    std::function<void(Inputs&)> change;
    // The exact text of the "Initial" member, so both its values and the order of its members are
    // fixed.
    std::string initial;
    std::vector<std::string> keys = plainKeys;
};

class Greeting : public testing::TestWithParam<GreetingCase> {};

TEST_P(Greeting, InitialMembersAndMessageMembersInOrder) {
    Inputs inputs;
    GetParam().change(inputs);
    const auto encoder = makeEncoder(inputs);
    const JSON greeting = greetingOf(*encoder);
    // This matcher compares position by position, so a member that is added, missing or moved
    // fails the case.
    EXPECT_THAT(keysOf(greeting), ElementsAreArray(GetParam().keys));
    EXPECT_EQ(greeting.at("Initial").toString(), GetParam().initial);
    // This encoder was never given a time, so its timestamp is 0. A time that has been set is
    // covered by TimestampIsTheEncodersTime.
    EXPECT_EQ(greeting.at("Timestamp").toString(), "0");
    EXPECT_EQ(greeting.at("State").toString(), "{}");
}

// The heights are sums of powers of two, which a double holds exactly, so the expected texts need
// no rounding.
const TidesInitialInformation tideWithoutMSS{"31/01/2024", "12:30:00", 600, -0.25, 0.5, 0.125, 1.75, std::nullopt};
const TidesInitialInformation tideWithMSS{"31/01/2024", "12:40:00", 600, -0.5, 0.25, 0.0625, 1.5, 0.75};
const ScintillationInitialInformation scintillationRow{"2024-01-31 12:00:00", 0.25};

INSTANTIATE_TEST_SUITE_P(
    Cases, Greeting,
    testing::Values(
        GreetingCase{"OneCard", [](Inputs&) {}, head + cardMembers + "," + lbandMembers + "}"},
        GreetingCase{"ThreeCardsSecondCardFromTheLast",
                     [](Inputs& in) {
                         // Only two cards are described: the first, and the last of the list as
                         // the second one. With three cards GN300 is shown and GN200 appears
                         // nowhere.
                         in.cards = {firstCard, secondCard, thirdCard};
                     },
                     head + cardMembers + R"(,"GNSS2Serial":"GN300","GNSS2Model":"OM7-3",)" + lbandMembers + "}"},
        GreetingCase{"AlternativeModelsAllTheFirstCardsModel",
                     [](Inputs& in) {
                         // Models equal to the first card's are dropped from the alternatives.
                         // Here nothing remains, and the member is sent as an empty array, whereas
                         // with no alternatives given, as in OneCard, it is absent.
                         in.altModels = {"OM7", "OM7"};
                     },
                     head + cardMembers + R"(,"GNSSAltModels":[],)" + lbandMembers + "}"},
        GreetingCase{"AlternativeModelsWithoutTheFirstCardsModel",
                     [](Inputs& in) {
                         // Only "OM7" matches the first card, so "OM6" and "OM8" remain in their
                         // given order.
                         in.altModels = {"OM6", "OM7", "OM8"};
                     },
                     head + cardMembers + R"(,"GNSSAltModels":["OM6","OM8"],)" + lbandMembers + "}"},
        GreetingCase{"EmptyLBandSerialWithAModel", [](Inputs& in) { in.lband.serial.clear(); },
                     head + cardMembers + R"(,"LBandSerial":"","LBandModel":"LBM"})"},
        GreetingCase{"NoLBandCard", [](Inputs& in) { in.lband = {}; },
                     R"({"Version":"10.0.0.24","Source":"Trelmar Engine","Serial":0,)" + cardMembers + "}"},
        GreetingCase{
            "NoGNSSCardYet",
            [](Inputs& in) {
                // Without a card the name, serial and firmware are sent as empty texts and
                // "GNSSModel" is left out. There is no first model to compare with either, so the
                // alternative "OM7" stays in the list.
                in.cards.clear();
                in.altModels = {"OM7"};
            },
            head + R"("GNSSCard":"","GNSSSerial":"","GNSSFirmware":"","GNSSAltModels":["OM7"],)" + lbandMembers + "}"},
        GreetingCase{"ModelWithEveryFlagClearAndNoVersion",
                     [](Inputs& in) { in.configuration.setPermissions(ReceiverModel{}); },
                     head + cardMembers + "," + lbandMembers +
                         R"(,"Permissions":{"Heading":false,"INS":false,"MF":false,"UHF":false,)"
                         R"("InterferenceMitigation":true,"SecondaryPositioning":false}})"},
        GreetingCase{
            "ModelWithEveryFlagAndAVersion",
            [](Inputs& in) {
                // "InterferenceMitigation" is true here and also with a default model, so it can't
                // be used to tell the two apart. The version is sent as a separate member behind
                // the permissions, and only this case has one.
                in.configuration.setPermissions(ReceiverModel{"2.1.0", true, true, true, true, true, true, true});
            },
            head + cardMembers + "," + lbandMembers +
                R"(,"Permissions":{"Heading":true,"INS":true,"MF":true,"UHF":true,)"
                R"("InterferenceMitigation":true,"SecondaryPositioning":true},"ReceiverVersion":"2.1.0"})"},
        GreetingCase{"EveryOptionalMember",
                     [](Inputs& in) {
                         // The optional members have fixed places between "Timestamp" and "State":
                         // thresholds, then tides, then scintillation. "Initial" does not change
                         // with them.
                         in.configuration.setThresholds(VMSThresholds{});
                         in.tides = {tideWithoutMSS};
                         in.scintillation = {scintillationRow};
                     },
                     head + cardMembers + "," + lbandMembers + "}",
                     {"Initial", "Configuration", "EventList", "Timestamp", "Thresholds", "TidesList",
                      "ScintillationZ4List", "State"}},
        GreetingCase{"ScintillationHistoryOnly",
                     [](Inputs& in) { in.scintillation = {scintillationRow}; },
                     head + cardMembers + "," + lbandMembers + "}",
                     {"Initial", "Configuration", "EventList", "Timestamp", "ScintillationZ4List", "State"}}),
    [](const testing::TestParamInfo<GreetingCase>& info) { return info.param.name; });

TEST(GreetingTest, HistoryRowsCarryTheirMembersAndANullMSSTide) {
    Inputs inputs;
    // One row lacks the MSS tide and one has it. The missing value is sent as null, not left out,
    // so both rows carry the same eight members, and they keep the order of the input.
    inputs.tides = {tideWithoutMSS, tideWithMSS};
    inputs.scintillation = {scintillationRow};
    const JSON greeting = greetingOf(*makeEncoder(inputs));
    EXPECT_EQ(greeting.at("TidesList").toString(),
              R"([{"Date":"31/01/2024","Time":"12:30:00","AvgInterval":600,"MinHeight":-0.25,"MaxHeight":0.5,)"
              R"("MeanHeight":0.125,"GeoidTide":1.75,"MSSTide":null},)"
              R"({"Date":"31/01/2024","Time":"12:40:00","AvgInterval":600,"MinHeight":-0.5,"MaxHeight":0.25,)"
              R"("MeanHeight":0.0625,"GeoidTide":1.5,"MSSTide":0.75}])");
    EXPECT_EQ(greeting.at("ScintillationZ4List").toString(), R"([{"CentreTime":"2024-01-31 12:00:00","Z4":0.25}])");
}

TEST(GreetingTest, EventListHoldsEveryReportableEventAscendingWithTheUnknownEventLast) {
    const JSON greeting = greetingOf(*makeEncoder(Inputs{}));
    const auto& rows = greeting.at("EventList").asArray();
    // The catalogue holds 151 events, of which 33 are ignored, which leaves 118. Adding an event
    // or changing an ignored flag changes this number.
    ASSERT_EQ(rows.size(), 118u);
    std::int64_t previous = 0;
    for (const JSON& row : rows) {
        ASSERT_EQ(row.asArray().size(), 3u);
        const auto id = row.asArray()[0].get<std::int32_t>();
        // Strictly greater, so a repeated id fails as well as one out of order.
        EXPECT_GT(id, previous);
        previous = id;
        EXPECT_EQ(row.asArray()[1].get<std::string>(), Halvorn::Events::getEventTitle(id));
        EXPECT_EQ(row.asArray()[2].get<std::string>(), Halvorn::Events::getEventDescription(id));
    }
    EXPECT_EQ(rows.back().toString(), R"([9999,"Unknown Event","An unknown event has occurred"])");
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const JSON& row) {
        return row.asArray()[0].toString() == "105" &&
               row.asArray()[1].get<std::string>() == "Correction Link - No Corrections - Not Enabled";
    }));
}

TEST(GreetingTest, TimestampIsTheEncodersTime) {
    const auto encoder = makeEncoder(Inputs{});
    encoder->setTime(DateTime(2024, 1, 1, 0, 0, 0));
    // Milliseconds since 1970: 19723 days of 86400 seconds are 1704067200 seconds, times 1000.
    EXPECT_EQ(greetingOf(*encoder).at("Timestamp").toString(), "1704067200000");
}

// A configuration document as the configuration keeps it, with the receiver's Wi-Fi password in it.
JSON documentWithPasswords(int number) {
    // The receiver has a password at its top level, one nested under "WiFi" and one inside an
    // array entry, and "Pelidor" has one of its own. The number is written both at the start and
    // at the end, so a mixture of two documents would show two different numbers.
    return JSON::parse(R"({"Configuration":{"Pelidor":{"Name":"Vessel","Number":)" + std::to_string(number) +
                       R"(,"Password":"pelidor"},"Receiver":{"IP":{"WiFi":{"State":"On","AccessPoint":"bridge",)"
                       R"("Password":"secret"}},"Password":"top","Ports":[{"Name":"COM1","Password":"port"}],)"
                       R"("Copy":)" +
                       std::to_string(number) + "}}}");
}

TEST(GreetingTest, ConfigurationReachesClientsWithoutTheReceiversPasswords) {
    auto holder = std::make_shared<DocumentHolder>();
    holder->publish(documentWithPasswords(1));
    const auto encoder = makeEncoderReading(holder);
    // Passwords are removed at each depth of "Receiver", array entries included, while the one
    // under "Pelidor" is sent.
    EXPECT_EQ(greetingOf(*encoder).at("Configuration").toString(),
              R"({"Pelidor":{"Name":"Vessel","Number":1,"Password":"pelidor"},"Receiver":{"IP":{"WiFi":)"
              R"({"State":"On","AccessPoint":"bridge"}},"Ports":[{"Name":"COM1"}],"Copy":1}})");
    // The configuration's own document keeps them.
    EXPECT_EQ(holder->get()->at("Configuration").at("Receiver").at("IP").at("WiFi").at("Password").get<std::string>(),
              "secret");
    // A newer document reaches the next client.
    holder->publish(documentWithPasswords(2));
    EXPECT_EQ(greetingOf(*encoder).at("Configuration").at("Receiver").at("Copy").toString(), "2");
}

TEST(GreetingTest, WithoutAConfigurationObjectTheClientIsStillGreeted) {
    const struct {
        const char* name;
        std::optional<JSON> document;
    } cases[] = {{"NoDocumentYet", std::nullopt},
                 {"NoConfigurationMember", JSON::parse(R"({"Other":{}})")},
                 {"ConfigurationNotAnObject", JSON::parse(R"({"Configuration":[1]})")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto holder = std::make_shared<DocumentHolder>();
        // The first case publishes nothing, so the encoder reads a holder that has no document
        // yet.
        if (c.document) holder->publish(*c.document);
        const auto encoder = makeEncoderReading(holder);
        RecordingConnection client(*encoder);
        encoder->onClientConnect(client);
        ASSERT_EQ(client.count(), 1u);
        // In all three cases the member is still present, as an empty object.
        EXPECT_EQ(JSON::parse(client.received()[0]).at("Configuration").toString(), "{}");
        // Getting this alert proves that the client was entered among the receivers of broadcasts,
        // not just greeted.
        encoder->sendAlert("listed");
        EXPECT_EQ(client.received().back(), "{\"Alert\":\"listed\"}\r\n");
        client.close();
    }
}

TEST(GreetingTest, EventReplayFollowsTheGreetingOldestFirst) {
    // Declared before the logger, so that the directory is still there when the logger is
    // destroyed.
    TemporaryDirectory directory;
    EventLogger logger;
    logger.open(directory.path() / "Events.db", 0, 0, 0);
    logger.setTime(DateTime(2024, 3, 1, 12, 0, 5));
    logger.setEventState(107, true);  // momentary: a resolved row
    logger.setTime(DateTime(2024, 3, 1, 12, 0, 9));
    logger.setEventState(202, true);  // latching: stays active
    const auto encoder = makeEncoder(Inputs{}, logger);
    const auto messages = greet(*encoder);
    // The greeting and one message for each of the two stored events.
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_TRUE(messages[0].starts_with("{\"Initial\":"));
    // The id joins the event number, "#" and the raise time to the second. The momentary event 107
    // is resolved at the moment it is raised, so both of its times are equal, whereas 202 stays
    // open and has null for its resolution time and date.
    EXPECT_EQ(
        messages[1],
        R"({"Event":["107#2024-03-01 12:00:05",107,1,"12:00:05.000","01/03/2024","12:00:05.000","01/03/2024",""]})"
        "\r\n");
    EXPECT_EQ(messages[2], R"({"Event":["202#2024-03-01 12:00:09",202,0,"12:00:09.000","01/03/2024",null,null,""]})"
                           "\r\n");
    logger.shutdown();
}

class ResendTest : public testing::Test {
protected:
    // The reference stays valid when more clients connect: the vector may move its pointers as it
    // grows, but not the connections they own.
    RecordingConnection& connect() {
        clients.push_back(std::make_unique<RecordingConnection>(*encoder));
        encoder->onClientConnect(*clients.back());
        return *clients.back();
    }

    std::vector<std::unique_ptr<RecordingConnection>> clients;
    Inputs inputs;
    // Declared after the inputs, because its initialiser reads them. An update is made on this one
    // encoder, so a later greeting shows what it kept.
    std::unique_ptr<VMSEncoder> encoder = makeEncoder(inputs);
};

// What a default ReceiverModel gives, and also one that has only a version.
const std::string allClearPermissions =
    R"("Permissions":{"Heading":false,"INS":false,"MF":false,"UHF":false,"InterferenceMitigation":true,)"
    R"("SecondaryPositioning":false})";

TEST_F(ResendTest, PermissionsWithAnEmptyTidesHistoryCarryOnlyInitialAndReachLaterGreetings) {
    RecordingConnection& first = connect();
    RecordingConnection& second = connect();
    // The message goes to both connected clients. With no tides stored it has "Initial" alone, and
    // in it only the permissions and the version, not the card members.
    encoder->updatePermissions(ReceiverModel{"2.1.0"});
    const std::string expected = R"({"Initial":{)" + allClearPermissions +
                                 R"(,"ReceiverVersion":"2.1.0"}})"
                                 "\r\n";
    EXPECT_EQ(first.received().back(), expected);
    EXPECT_EQ(second.received().back(), expected);
    EXPECT_EQ(greetingOf(*encoder).at("Initial").at("ReceiverVersion").get<std::string>(), "2.1.0");
}

TEST_F(ResendTest, PermissionsCarryTheTidesHistoryAfterInitial) {
    // Storing the history sends nothing by itself; the rows reach this client with its greeting
    // and again with the permissions.
    encoder->setTidesHistory({tideWithMSS});
    RecordingConnection& client = connect();
    encoder->updatePermissions(ReceiverModel{});
    EXPECT_EQ(client.received().back(),
              R"({"Initial":{)" + allClearPermissions +
                  R"(},"TidesList":[{"Date":"31/01/2024","Time":"12:40:00","AvgInterval":600,"MinHeight":-0.5,)"
                  R"("MaxHeight":0.25,"MeanHeight":0.0625,"GeoidTide":1.5,"MSSTide":0.75}]})"
                  "\r\n");
}

TEST_F(ResendTest, ReceiverInformationCarriesTheCardsAndTheNewLBandNumberReachesLaterGreetings) {
    RecordingConnection& client = connect();
    EngineStatus status = makeStatus();
    // With two cards the last one is again the second card shown. "OM7-2" is now the first card's
    // model, so it is dropped from the alternatives and "OM9" is left.
    status.gnssInformation.setCards({secondCard, thirdCard});
    status.gnssInformation.setAltModels({"OM7-2", "OM9"});
    status.lbandInformation.setCardInformation({9, "", "LBM2"});
    encoder->updateReceiverInformation(status.lbandInformation, status.gnssInformation);
    EXPECT_EQ(client.received().back(),
              R"({"Initial":{"GNSSCard":"NovAtel OEM719","GNSSSerial":"GN200","GNSSFirmware":"OM7MR0800",)"
              R"("GNSSModel":"OM7-2","GNSSAltModels":["OM9"],"GNSS2Serial":"GN300","GNSS2Model":"OM7-3",)"
              R"("LBandSerial":"","LBandModel":"LBM2"}})"
              "\r\n");
    // The resent message has no "Serial", so the new number 9 shows only in the greeting of a
    // client that connects afterwards.
    EXPECT_EQ(greetingOf(*encoder).at("Initial").at("Serial").toString(), "9");
}

TEST_F(ResendTest, HistorySettersSendNothingAndReplaceTheLists) {
    RecordingConnection& client = connect();
    const std::size_t greeted = client.count();
    encoder->setTidesHistory({tideWithoutMSS, tideWithMSS});
    // Replaces the two rows set before, which is why a later greeting has one tide row and not
    // three.
    encoder->setTidesHistory({tideWithMSS});
    encoder->setScintillationHistory({scintillationRow});
    EXPECT_EQ(client.count(), greeted);
    const JSON greeting = greetingOf(*encoder);
    EXPECT_EQ(greeting.at("TidesList").asArray().size(), 1u);
    EXPECT_EQ(greeting.at("ScintillationZ4List").asArray().size(), 1u);
}

// Run once under ThreadSanitizer: greetings read the newest document while the configuration publishes new ones.
TEST(GreetingTest, GreetingsWhileDocumentsArePublishedEachShowOneWholeDocument) {
    auto holder = std::make_shared<DocumentHolder>();
    // Published before the first client connects, since without a document "Configuration" would
    // be empty and the lookups below would fail.
    holder->publish(documentWithPasswords(0));
    const auto encoder = makeEncoderReading(holder);
    std::atomic<bool> stop{false};
    std::thread publisher([&] {
        // The numbers only go up, which is what lets the loop below demand that no greeting shows
        // an older document than the one before it.
        for (std::int64_t n = 1; !stop; ++n) holder->publish(documentWithPasswords(n));
    });
    int last = 0;
    for (int round = 0; round < 300; ++round) {
        RecordingConnection client(*encoder);
        encoder->onClientConnect(client);
        const JSON configuration = JSON::parse(client.received().at(0)).at("Configuration");
        const auto number = configuration.at("Pelidor").at("Number").get<int>();
        // Both numbers come from one published document. They would differ if a greeting mixed an
        // old document with a new one.
        EXPECT_EQ(configuration.at("Receiver").at("Copy").get<int>(), number);
        EXPECT_FALSE(configuration.at("Receiver").at("IP").at("WiFi").contains("Password"));
        // Equal numbers are fine, because two clients may connect between two publications.
        EXPECT_GE(number, last);
        last = number;
        client.close();
    }
    // Has to come before the join, because the publisher loops until it sees the flag.
    stop = true;
    publisher.join();
}

}  // namespace

}  // namespace VMSGreetingTestFile
