// The KR760 unit check and readiness question against the fake KR760 on 127.0.0.212, and with nothing listening
// there.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/JSON.h"
#include "drivers/KR760Receiver.h"
#include "fake-kr760/FakeKR760.h"

namespace KR760UnitCheckTestFile {

namespace {

using namespace std::chrono_literals;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using Halvorn::TestPeers::KR760Scenario;
using Halvorn::TestPeers::ScriptedResponse;
using Trelmar::Configuration::KR760Receiver;
using Trelmar::Configuration::KR760UnitCheckTimings;
using Trelmar::Configuration::ReceiverInformation;
using Trelmar::Configuration::Result;

const std::string address = "127.0.0.212";
// With these limits a resource that never gives a usable answer is asked three times, and each try
// waits at most 1000 ms. The request counts of 3 in the edge cases below come from tries, so
// changing it means changing those counts as well.
const KR760UnitCheckTimings quick{.responseWait = 1000ms, .tries = 3};

// The paths stand in the order in which the check asks for them. The first test compares the
// recorded requests with this same sequence, so a step added to the check or moved within it shows
// up there.
const char* const rtk = "/api/position/rtk";
const char* const rxinfo = "/api/system/rxinfo";
const char* const version = "/api/system/version";
const char* const oeminfo = "/api/system/oeminfo";
const char* const mf = "/api/corrections/mf/installed";
const char* const uhf = "/api/corrections/uhf/installed";
const char* const channels = "/api/corrections/uhf/channel";
const char* const moxa = "/api/com/moxa/installed";
const char* const secondary = "/api/position/secondary/status";

// Tallies the recorded requests by target and fails the test for a method other than GET, though
// such a request is still counted. A target that was not asked has no entry instead of a zero, so
// comparing the result with an expected map catches both a missing request and an unexpected one.
std::map<std::string, int> getCounts(FakeKR760& receiver) {
    std::map<std::string, int> counts;
    for (const auto& request : receiver.http().requests()) {
        EXPECT_EQ(request.method, "GET") << request.target;
        ++counts[request.target];
    }
    return counts;
}

TEST(KR760UnitCheck, TheDefaultUnitIsReadOnceEachAndDescribed) {
    // Built without a scenario, the fake answers as its default unit, and the serial numbers,
    // models and frequencies expected below are the ones it serves. A change to the fake's
    // defaults therefore breaks this test without any change in the driver.
    FakeKR760 receiver(address);
    const Result<ReceiverInformation> result = KR760Receiver::connectAndValidate(address, quick);
    ASSERT_TRUE(result.hasValue()) << result.error();

    std::vector<std::string> targets;
    for (const auto& request : receiver.http().requests()) {
        targets.push_back(request.target);
        // A find result of 0 means that the raw request begins with exactly this request line, so
        // a prefix before it or another HTTP version fails.
        EXPECT_EQ(request.raw.find("GET " + request.target + " HTTP/1.1\r\n"), 0u);
        EXPECT_TRUE(request.body.empty());
    }
    // Comparing ordered lists checks three things at once: which resources are asked, in what
    // order, and that none is asked twice when the first answer is usable.
    EXPECT_EQ(targets, (std::vector<std::string>{rtk, rxinfo, version, oeminfo, mf, uhf, channels, moxa, secondary}));

    const ReceiverInformation& information = result.value();
    EXPECT_EQ(information.serialNumber, 4242u);
    EXPECT_EQ(information.constellations, (std::set<std::int32_t>{1, 2, 3, 4}));
    const std::map<std::int32_t, std::map<std::string, bool>> signals{
        {1, {{"L1", true}, {"L2", true}, {"L5", true}}},
        {2, {{"L1", true}, {"L2", true}, {"L3", true}}},
        {3, {{"B1", true}, {"B2A", true}, {"B2B", true}, {"B3", true}}},
        {4, {{"E1", true}, {"E5A", true}, {"E5B", true}, {"E6", true}}}};
    EXPECT_EQ(information.signals, signals);
    EXPECT_EQ(information.gnssCard.serialNumber, "BMHR17460001A");
    EXPECT_EQ(information.gnssCard.model, "OEM7720");
    ASSERT_TRUE(information.secondGNSSCard.has_value());
    EXPECT_EQ(information.secondGNSSCard->serialNumber, "BMHR17460002B");
    EXPECT_EQ(information.secondGNSSCard->model, "OEM7600");
    EXPECT_EQ(information.lbandSerial, "BMHR17460003C");
    EXPECT_EQ(information.lbandModel, "OEM7600");
    EXPECT_EQ(information.uhfFrequencies, (std::vector<std::int32_t>{450125000, 460125000}));
    ASSERT_TRUE(information.model.has_value());
    EXPECT_EQ(information.model->version, "7.0.3");
    EXPECT_TRUE(information.model->headingModel);
    EXPECT_TRUE(information.model->spanModel);
    EXPECT_TRUE(information.model->mfInstalled);
    EXPECT_TRUE(information.model->uhfInstalled);
    EXPECT_FALSE(information.model->moxaInstalled);
    EXPECT_FALSE(information.model->secondaryPositioning);
    EXPECT_FALSE(information.model->lbandOnly);
}

// No fake is built in this test, so nothing answers at the address. The error is the one for the
// very first step, which shows that the check gives up there instead of going on to the later
// resources.
TEST(KR760UnitCheck, NothingListeningEndsWithTheFirstRuleAfterThreeTries) {
    const auto before = std::chrono::steady_clock::now();
    const Result<ReceiverInformation> result = KR760Receiver::connectAndValidate(address, quick);
    ASSERT_FALSE(result.hasValue());
    EXPECT_EQ(result.error(), "Could not connect to the KR760 receiver. Ensure IP Address is correct.");
    // Three tries of 1000 ms can take up to 3 s. The limit of 4 * 1000 ms leaves one more second
    // for scheduling, yet a check that waited out two additional tries would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 4 * quick.responseWait) << "three tries at most";
}

// One unit of the edge cases: the resources it changes, one-shot answers, what the check gives and how often each
// resource was asked.
struct Row {
    const char* name;
    const char* resources;  // scenario resources, as JSON
    // A list of pairs and not a map, because one path may need several answers in a row, such as
    // three pages for rxinfo. Once they are used up the resource answers normally again: with a
    // single page before the version, the first try fails, the second reads the default version,
    // and the count is 2.
    std::vector<std::pair<const char*, ScriptedResponse>> once;
    std::optional<std::string> error;  // empty: the check succeeds
    std::map<std::string, int> counts;
};

TEST(KR760UnitCheck, EdgeCasesGiveTheirRuleAfterTheirRequests) {
    // A page with status 200 looks like a success by its status alone, so the rows using it show
    // that the body must also be readable as the expected value.
    const auto html = [] { return ScriptedResponse::sized(200, "OK", {"Content-Type: text/html"}, "<html>"); };
    // A check that reads the whole unit asks each resource once.
    const std::map<std::string, int> everyResourceOnce{{rtk, 1}, {rxinfo, 1},   {version, 1}, {oeminfo, 1},  {mf, 1},
                                                       {uhf, 1}, {channels, 1}, {moxa, 1},    {secondary, 1}};
    // The counts show where the check stops and what it retries. An RTK base ends it after one
    // request, while an unsuitable version is only reported once the whole unit has been read. A
    // well-formed answer may be asked again too: MF installed 0 gives a count of 3, and so does an
    // empty channel list. With UHF installed 0 the channels are not asked at all, so they are
    // absent from that row's map. In the unanswered version row the 500 carries a valid version as
    // its body, which must not be accepted.
    const std::vector<Row> rows = {
        {"RTK base",
         R"({"/api/position/rtk":{"Enabled":true}})",
         {},
         "The KR760 receiver has been configured as an RTK base station. Please change this setting on the receiver "
         "and try again.",
         {{rtk, 1}}},
        {"L-band only",
         R"({"/api/system/rxinfo":{"SerialNumber":4242,"HeadingModel":true,"SpanModel":true,
           "LbandOnly":true,"GNSSServices":[]}})",
         {},
         "The KR760 receiver is an L-band only version and not compatible with Pelidor software. Please select "
         "another receiver.",
         {{rtk, 1}, {rxinfo, 3}}},
        {"rxinfo without GNSSServices",
         R"({"/api/system/rxinfo":{"SerialNumber":4242,"HeadingModel":true,
           "SpanModel":true,"LbandOnly":false}})",
         {},
         "Could not determine KR760 receiver User Code.",
         {{rtk, 1}, {rxinfo, 3}}},
        {"rxinfo as a page three times",
         "{}",
         {{rxinfo, html()}, {rxinfo, html()}, {rxinfo, html()}},
         "Could not determine KR760 receiver User Code.",
         {{rtk, 1}, {rxinfo, 3}}},
        {"version unanswered",
         "{}",
         {{version, ScriptedResponse::sized(404, "Not Found", {}, "")},
          {version, ScriptedResponse::sized(500, "Error", {"Content-Type: application/json"}, R"("7.0.3")")},
          {version, ScriptedResponse::sized(404, "Not Found", {}, "")}},
         "Could not determine the version of the KR760 receiver software.",
         {{rtk, 1}, {rxinfo, 1}, {version, 3}}},
        {"version 7.01.0",
         R"({"/api/system/version":"7.01.0"})",
         {},
         "KR760 software version 7.01.0 is not compatible with this version of Pelidor software. Please ensure KR760 "
         "software is at version 7.0 and try again.",
         everyResourceOnce},
        {"version 0.24.1", R"({"/api/system/version":"0.24.1"})", {}, std::nullopt, everyResourceOnce},
        {"a page before the version",
         "{}",
         {{version, html()}},
         std::nullopt,
         {{rtk, 1},
          {rxinfo, 1},
          {version, 2},
          {oeminfo, 1},
          {mf, 1},
          {uhf, 1},
          {channels, 1},
          {moxa, 1},
          {secondary, 1}}},
        {"no MF, UHF 2, one channel",
         R"({"/api/corrections/mf/installed":0,"/api/corrections/uhf/installed":2,
           "/api/corrections/uhf/channel":[{"Channel":1,"Frequency":455000000}]})",
         {},
         std::nullopt,
         {{rtk, 1},
          {rxinfo, 1},
          {version, 1},
          {oeminfo, 1},
          {mf, 3},
          {uhf, 1},
          {channels, 1},
          {moxa, 1},
          {secondary, 1}}},
        {"no UHF channel listed",
         R"({"/api/corrections/uhf/channel":[]})",
         {},
         std::nullopt,
         {{rtk, 1},
          {rxinfo, 1},
          {version, 1},
          {oeminfo, 1},
          {mf, 1},
          {uhf, 1},
          {channels, 3},
          {moxa, 1},
          {secondary, 1}}},
        {"neither MF nor UHF",
         R"({"/api/corrections/mf/installed":0,"/api/corrections/uhf/installed":0})",
         {},
         std::nullopt,
         {{rtk, 1}, {rxinfo, 1}, {version, 1}, {oeminfo, 1}, {mf, 3}, {uhf, 3}, {moxa, 1}, {secondary, 1}}},
    };
    for (const Row& row : rows) {
        // The rows share the assertions below, so the trace is what tells which row failed.
        SCOPED_TRACE(row.name);
        // The row's text becomes the value of the resources member. A row with "{}" thus gives
        // {"resources":{}}, which changes nothing and leaves the default unit.
        KR760Scenario scenario =
            KR760Scenario::fromJSON(JSON::parse(R"({"resources":)" + std::string(row.resources) + "}"));
        // Each row gets its own fake, destroyed at the end of the pass. The request log starts
        // empty for the counts, no unused one-shot answer carries over, and the address is
        // released before the next row takes it.
        FakeKR760 receiver(address, scenario);
        // The one-shot answers have to be in place before the check starts, because it sends its
        // first request at once.
        for (const auto& [path, response] : row.once) receiver.http().answerOnce("GET", path, response);

        const Result<ReceiverInformation> result = KR760Receiver::connectAndValidate(address, quick);
        if (row.error) {
            // A failed ASSERT leaves the whole test function, so the rows after it do not run. It
            // is needed here because the error may only be read from a result that has no value.
            ASSERT_FALSE(result.hasValue());
            EXPECT_EQ(result.error(), *row.error);
        } else {
            EXPECT_TRUE(result.hasValue()) << result.error();
        }
        EXPECT_EQ(getCounts(receiver), row.counts);
    }
}

TEST(KR760UnitCheck, WhatTheReadsLearnReachesTheInformation) {
    {
        // The block ends the life of this fake before the next one is built on the same address.
        // MF installed is 2 here, to show that the flag does not depend on the value being exactly
        // 1.
        FakeKR760 receiver(address, KR760Scenario::fromJSON(JSON::parse(R"({"resources":{
            "/api/corrections/mf/installed":2,"/api/corrections/uhf/installed":0,"/api/com/moxa/installed":true,
            "/api/position/secondary/status":true,
            "/api/system/oeminfo":[{"RxIdentifier":"OEM9999","RxModel":"X","RxPSN":"Y"}]}})")));
        const Result<ReceiverInformation> result = KR760Receiver::connectAndValidate(address, quick);
        ASSERT_TRUE(result.hasValue()) << result.error();
        const ReceiverInformation& information = result.value();
        EXPECT_TRUE(information.model->mfInstalled);
        EXPECT_FALSE(information.model->uhfInstalled);
        EXPECT_TRUE(information.model->moxaInstalled);
        EXPECT_TRUE(information.model->secondaryPositioning);
        EXPECT_TRUE(information.uhfFrequencies.empty()) << "no channel read without a UHF radio";
        EXPECT_TRUE(information.gnssCard.serialNumber.empty()) << "an unknown engine names no card";
        EXPECT_FALSE(information.secondGNSSCard.has_value());
        EXPECT_TRUE(information.lbandSerial.empty());
    }
    {
        FakeKR760 receiver(address, KR760Scenario::fromJSON(JSON::parse(R"({"resources":{
            "/api/system/rxinfo":{"SerialNumber":4242,"HeadingModel":true,"SpanModel":true,"LbandOnly":true,
            "GNSSServices":[]}}})")));
        // Asks for the raw status instead of the validated result, because connectAndValidate
        // turns an L-band only unit into an error and would hide what was gathered. The serial
        // number stays 0 although rxinfo carries 4242, so nothing of that answer is passed on.
        const auto status = KR760Receiver::queryUnit(address, quick);
        EXPECT_TRUE(status.lbandOnly);
        EXPECT_FALSE(status.information.model.has_value()) << "an L-band only unit gets no model";
        EXPECT_EQ(status.information.serialNumber, 0u);
    }
}

TEST(KR760UnitCheck, ReadinessIsADisplayStatusOfTrue) {
    struct Case {
        const char* name;
        std::optional<ScriptedResponse> answer;  // none: the fake's resource as it stands
        const char* displayStatus;
        bool ready;
    };
    // In the last two cases the resource itself stands at true and only the first answer is
    // spoilt. A driver that asked again would get true and report ready, so these cases also guard
    // against a retry. The 404 case has a body of true, which shows that the HTTP status counts as
    // well as the body.
    const std::vector<Case> cases = {
        {"true", std::nullopt, "true", true},
        {"false", std::nullopt, "false", false},
        {"404 with true", ScriptedResponse::sized(404, "Not Found", {"Content-Type: application/json"}, "true"), "true",
         false},
        {"a page", ScriptedResponse::sized(200, "OK", {}, "<html>"), "true", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKR760 receiver(address);
        receiver.setResource("/api/system/display/status", JSON::parse(c.displayStatus));
        if (c.answer) receiver.http().answerOnce("GET", "/api/system/display/status", *c.answer);
        Trelmar::Configuration::KR760ReceiverTimings timings;
        // The unit check's limits allow three tries, yet the readiness question must still produce
        // a single request. The other timings keep their defaults.
        timings.unitCheck = quick;
        KR760Receiver driver(nullptr, address, timings);
        const Result<ReceiverInformation> result = driver.waitUntilReady();
        EXPECT_EQ(result.hasValue(), c.ready);
        if (result.hasValue()) {
            // Readiness says nothing about what the unit is, so a success carries information that
            // is still at its defaults.
            EXPECT_EQ(result.value().serialNumber, 0u);
            EXPECT_FALSE(result.value().model.has_value());
        } else {
            EXPECT_EQ(result.error(), "Could not connect to the KR760 receiver. system is not ready.");
        }
        EXPECT_EQ(receiver.http().requests().size(), 1u) << "one question, no retry";
    }
}

}  // namespace

}  // namespace KR760UnitCheckTestFile
