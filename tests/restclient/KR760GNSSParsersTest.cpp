// The GNSS parsers of the KR760 client against a fake KR760: the resource rows (127.0.0.100), the tracking events in
// a real event logger (127.0.0.101), and a refused filter list during the start-up read (127.0.0.102) and in a
// notification (127.0.0.208).

#include <gtest/gtest.h>

#include "KR760ParserTestSupport.h"
#include "core/TemporaryDirectory.h"
#include "events/EventLogger.h"
#include "gnssdata/InterferenceStatus.h"

namespace KR760GNSSParsersTestFile {

using namespace KR760ParserTest;
using Halvorn::Core::DateTime;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using namespace Trelmar::Configuration;

namespace {

// Checks how resource bodies become client settings, output calls, events and errors. A table puts
// bodies into the fake receiver, has the client read them in order, and compares the stored
// settings with the calls that the recording output manager caught. Three further tests go step by
// step: one reads the tracking switches repeatedly and watches the event logger, one starts a
// client against a bad filter list, and one delivers that list after the start. The event logger
// is a shared instance, so its test opens it on a temporary directory and shuts it down at the
// end.
const std::string spoofing = "/api/gnss/spoofing";
const std::string spoofingStatus = "/api/gnss/spoofing/status";
const std::string interferenceConfig = "/api/gnss/interference/config";
const std::string interferenceStatus = "/api/gnss/interference/status";
const std::string timeSource = "/api/gnss/timesource";
const std::string filters = "/api/gnss/interference/filter";
const std::string tracking = "/api/gnss/trackingsignal";
// The 7 is the NotchWidth that the refused bodies carry, so text and bodies have to change
// together. The same text is expected as a client error and in the trace.
const std::string notchRefusal = "Invalid notch bandwidth integer: 7";

// The time goes in as raw JSON, so a caller brings its own quotes. This lets the rows pass a
// quoted time, null or the bare number 7.
std::string statusBody(int detect, int calibration, int required, const std::string& last) {
    return R"({"DetectStatus":)" + std::to_string(detect) + R"(,"CalibrationStatus":)" + std::to_string(calibration) +
           R"(,"CalibrationRequired":)" + std::to_string(required) + R"(,"LastSuccessCalibration":)" + last + "}";
}

// The spoofing calls in order, each as its name and argument text.
std::vector<std::string> spoofingCalls(const RecordingOutputManager& output) {
    // Calls with other names are passed over, so a row fixes the order of the spoofing calls
    // without having to list whatever else was sent.
    std::vector<std::string> found;
    for (const auto& call : output.calls()) {
        if (call.name == "setSpoofingCalibration") {
            const DateTime& time = call.only<DateTime>();
            // An invalid time is written as the word empty, which keeps a call without a time
            // apart from no call at all.
            found.push_back(call.name + " " + (time.valid ? time.toString() : std::string("empty")));
        } else if (call.name == "setSpoofingState" || call.name == "setSpoofingCalibrationState") {
            found.push_back(call.name + " " + std::to_string(call.only<std::int32_t>()));
        }
    }
    return found;
}

std::vector<std::int32_t> detectionKinds(const RecordingOutputManager& output) {
    std::vector<std::int32_t> kinds;
    // The latest call counts: when a row reads several bodies, detections sent for the earlier
    // ones are not seen here.
    const auto call = output.last("setInterference");
    for (const auto& detection : call.only<Trelmar::GNSSData::InterferenceStatus>().getDetections()) {
        kinds.push_back(detection.getKind());
    }
    return kinds;
}

InterferenceFilter filter(std::uint32_t id, FilterMode mode, FilterSignal signal, std::optional<double> cutOff,
                          std::optional<std::int32_t> constellation, std::optional<std::int32_t> width) {
    return InterferenceFilter{id, mode, signal, cutOff, constellation, width};
}

// What the list holds at a position whose filter was not read. Its id stays 0, whereas a filter
// that was read has its wire id plus one.
const InterferenceFilter unset = filter(0, FilterMode::Disable, FilterSignal::None, {}, {}, {});

// The first element is an active notch filter; the second is off through Status 0 and may
// therefore lack a NotchWidth. The list also serves as the good one that a later bad list must not
// replace.
const std::string twoFilters =
    R"([{"FilterId":0,"Frequency":3,"Status":1,"FilterMode":0,"FilterFrequency":1602.5,"NotchWidth":1},)"
    R"({"FilterId":1,"Frequency":0,"Status":0,"FilterMode":1,"FilterFrequency":0}])";

// The width text is spliced in right after the frequency, so it needs its own leading comma. Empty
// text leaves an active notch filter without a NotchWidth.
std::string filterWithWidth(const std::string& width) {
    return R"([{"FilterId":0,"Frequency":0,"Status":1,"FilterMode":0,"FilterFrequency":1575.0)" + width + "}]";
}

TEST(KR760GNSSParsersTest, ResourcesReadIntoTheRecords) {
    FakeKR760 receiver("127.0.0.100", RestClientTest::quietScenario());
    // A row gives its name, the bodies in order and the check, then optionally the expected
    // requests and two lists of expected messages. A body marked false is put in place but not
    // read by the row itself: spoofingOnReadsTheStatus marks the status so and still expects one
    // GET of it, which the client makes on its own after reading the switch.
    const std::vector<ParserRow> rows{
        {"pps",
         {{"/api/gnss/pps", R"({"Control":1,"Polarity":0,"PulseWidth":1000})"}},
         [](const Client& client, RecordingOutputManager&) {
             const GNSSSettings gnss = client.getKR760Settings().gnss;
             // Control runs the other way round from the setting: 1 means off. Polarity 0 means
             // positive.
             EXPECT_FALSE(gnss.ppsEnabled);
             EXPECT_TRUE(gnss.ppsPolarityPositive);
             EXPECT_EQ(gnss.ppsPulseWidth, 1000);
         }},
        {"elevationInDegrees",
         {{"/api/gnss/elevation", "10"}},
         [](const Client& client, RecordingOutputManager& output) {
             // The wire carries whole degrees and the client keeps radians: 10 * pi / 180 =
             // 0.17453292519943295. The comparison is exact, so a different order of the
             // arithmetic could fail it.
             EXPECT_EQ(client.getKR760Settings().gnss.elevationMask, 0.17453292519943295);
             // The mutex is held while the engine status is read, as the status belongs to the
             // output manager and not to this check.
             std::lock_guard lock(output.getMutex());
             EXPECT_EQ(output.getEngineStatus().gnssInformation.getElevationMask(), 0.17453292519943295);
         }},
        {"spoofingOffReadsNoStatus",
         {{spoofing, "false"}},
         [](const Client&, RecordingOutputManager& output) {
             // With detection off, the single state call 0 is sent and the status resource is not
             // asked for, as the request list of this row shows.
             EXPECT_EQ(spoofingCalls(output), std::vector<std::string>{"setSpoofingState 0"});
         },
         {"GET " + spoofing}},
        {"spoofingOnReadsTheStatus",
         {{spoofingStatus, statusBody(0, 0, 0, R"("2024-03-01T10:15:30")"), false}, {spoofing, "true"}},
         [](const Client& client, RecordingOutputManager& output) {
             // The order matters: calibration state, calibration time, then detection state. Wire
             // status 0 is sent on as 2 (Passed), and DetectStatus 0 becomes state 1, because
             // state 0 is kept for detection that is off.
             EXPECT_EQ(spoofingCalls(output), (std::vector<std::string>{"setSpoofingCalibrationState 2",
                                                                        "setSpoofingCalibration " +
                                                                            DateTime(2024, 3, 1, 10, 15, 30).toString(),
                                                                        "setSpoofingState 1"}));
             EXPECT_EQ(client.getKR760Settings().spoofing, (SpoofingSettings{true, SpoofingCalibrationState::Passed}));
         },
         {"GET " + spoofing, "GET " + spoofingStatus}},
        {"calibrationRequiredHasNoTime",
         {{spoofingStatus, statusBody(1, 0, 1, R"("2024-03-01T10:15:30")"), false}, {spoofing, "true"}},
         [](const Client& client, RecordingOutputManager& output) {
             // CalibrationRequired 1 outweighs CalibrationStatus 0, which alone would mean Passed,
             // and the time is withheld although the body has a good one. DetectStatus 1 becomes
             // state 2.
             EXPECT_EQ(spoofingCalls(output),
                       (std::vector<std::string>{"setSpoofingCalibrationState 0", "setSpoofingCalibration empty",
                                                 "setSpoofingState 2"}));
             EXPECT_EQ(client.getKR760Settings().spoofing.state, SpoofingCalibrationState::Uncalibrated);
         }},
        {"calibratingSinceYearOneHasNoTime",
         {{spoofingStatus, statusBody(0, 2, 0, R"("0001-01-01T00:00:00")"), false}, {spoofing, "true"}},
         [](const Client& client, RecordingOutputManager& output) {
             // The time of year one reaches the output as an empty time. Wire status 2 is sent on
             // as 1 (InProgress), so wire and output numbers must not be mixed up.
             EXPECT_EQ(spoofingCalls(output),
                       (std::vector<std::string>{"setSpoofingCalibrationState 1", "setSpoofingCalibration empty",
                                                 "setSpoofingState 1"}));
             EXPECT_EQ(client.getKR760Settings().spoofing.state, SpoofingCalibrationState::InProgress);
         }},
        {"failedCalibrationWithoutTime",
         {{spoofingStatus, statusBody(0, 3, 0, "null"), false}, {spoofing, "true"}},
         [](const Client& client, RecordingOutputManager& output) {
             // A null time does not end the read: an empty time is sent and the detection state
             // still follows. Wire status 3 keeps its number as Failed.
             EXPECT_EQ(spoofingCalls(output),
                       (std::vector<std::string>{"setSpoofingCalibrationState 3", "setSpoofingCalibration empty",
                                                 "setSpoofingState 1"}));
             EXPECT_EQ(client.getKR760Settings().spoofing.state, SpoofingCalibrationState::Failed);
         }},
        {"unlistedCalibrationTurnsDetectionOff",
         {{spoofingStatus, statusBody(1, 5, 0, R"("2024-03-01T10:15:30")"), false}, {spoofing, "true"}},
         [](const Client& client, RecordingOutputManager& output) {
             // Status 5 is not a known one: no time is sent, and the state goes out as 0 in spite
             // of DetectStatus 1.
             EXPECT_EQ(spoofingCalls(output),
                       (std::vector<std::string>{"setSpoofingCalibrationState 0", "setSpoofingState 0"}));
             EXPECT_FALSE(client.getKR760Settings().spoofing.enabled);
             // The stored state is compared with that of freshly built settings, so the row holds
             // whatever the default is.
             EXPECT_EQ(client.getKR760Settings().spoofing.state, KR760Settings().spoofing.state);
         }},
        {"calibrationTimeThatIsNoTimeEndsTheRead",
         {{spoofingStatus, statusBody(0, 0, 0, R"("soon")"), false},
          {spoofing, "true"},
          {spoofingStatus, statusBody(0, 0, 0, "7")}},
         [](const Client& client, RecordingOutputManager& output) {
             // Two reads, each stopped at the time: the first gets the text "soon" through the
             // spoofing switch, the second the number 7 from the status itself. Both send the
             // calibration state before they reach the time, and neither gets as far as the
             // detection state.
             EXPECT_EQ(spoofingCalls(output),
                       (std::vector<std::string>{"setSpoofingCalibrationState 2", "setSpoofingCalibrationState 2"}));
             EXPECT_TRUE(client.getKR760Settings().spoofing.enabled);
         }},
        {"statusWhileDetectionIsOffChangesNothing",
         {{spoofingStatus, statusBody(1, 0, 0, "null")}},
         [](const Client&, RecordingOutputManager& output) { EXPECT_TRUE(output.calls().empty()); }},
        {"lbandSpectrum",
         {{interferenceConfig, R"({"Frequency":6,"Mode":3})"}},
         [](const Client& client, RecordingOutputManager& output) {
             // Frequency 6 is the L band and Mode 3 the band after the filters.
             EXPECT_EQ(client.getKR760Settings().rfSpectrum,
                       (RFSpectrumSettings{RFSpectrumBandType::PostFilterBand, RFSpectrumBand::LBand}));
             EXPECT_EQ(arguments<bool>(output, "setRFSpectrumPath"), std::vector<bool>{true});
             EXPECT_EQ(features(output), (std::vector<std::pair<std::string, bool>>{{"RFSpectrum", true}}));
         }},
        {"unpairedFrequencyAndUnlistedMode",
         {{interferenceConfig, R"({"Frequency":4,"Mode":7})"}, {interferenceConfig, R"({"Frequency":19,"Mode":2})"}},
         [](const Client& client, RecordingOutputManager& output) {
             // The settings show the second body, where 19 is GLONASS L3 and 2 the pass band. The
             // two path calls below prove that the first body, with its unlisted mode 7, was read
             // through as well.
             EXPECT_EQ(client.getKR760Settings().rfSpectrum,
                       (RFSpectrumSettings{RFSpectrumBandType::PassBand, RFSpectrumBand::GLONASSL3}));
             EXPECT_EQ(arguments<bool>(output, "setRFSpectrumPath"), (std::vector<bool>{false, false}));
         }},
        {"detectionsOfPaths2And5Only",
         {{interferenceStatus, R"({"Interferences":[{"RFPath":2,"CenterFrequency":1575.4,"Severity":3.7},)"
                               R"({"RFPath":4,"CenterFrequency":1227.6,"Severity":2},)"
                               R"({"RFPath":5,"CenterFrequency":1176.4,"Severity":1},{"RFPath":3}]})"}},
         [](const Client&, RecordingOutputManager& output) {
             // Paths 2 and 5 become kinds 0 and 2. Path 4 is dropped although its entry is
             // complete, and the bare entry for path 3 does not spoil the others.
             EXPECT_EQ(detectionKinds(output), (std::vector<std::int32_t>{0, 2}));
             const auto status = output.last("setInterference").only<Trelmar::GNSSData::InterferenceStatus>();
             // The severity is cut and not rounded: 3.7 gives 3.
             EXPECT_EQ(status.getDetections()[0].getStatus(), 3);
             EXPECT_TRUE(status.isDetected(0)) << "severity 3 within the L1 window";
         }},
        {"emptyListClearsAndAMissingListChangesNothing",
         {{interferenceStatus, R"({"Interferences":[]})"}, {interferenceStatus, R"({"Detections":[]})"}},
         [](const Client&, RecordingOutputManager& output) {
             // The one call comes from the empty list, which reports no detections. The second
             // body has no Interferences member and so causes no call.
             ASSERT_EQ(output.count("setInterference"), 1U);
             EXPECT_TRUE(detectionKinds(output).empty());
         }},
        {"timeSource",
         {{timeSource, R"({"Constellation":99})"}, {timeSource, R"({"Constellation":42})"}},
         [](const Client& client, RecordingOutputManager&) {
             // 99 stands for AUTO, and the unlisted 42 read after it does not move the setting
             // away from that.
             EXPECT_EQ(client.getKR760Settings().gnss.primaryTimingSource, "AUTO");
         }},
        {"twoFilters",
         {{filters, twoFilters}},
         [](const Client& client, RecordingOutputManager& output) {
             // Wire ids count from 0 and stored ids from 1. Frequency 3 splits into signal L2 and
             // constellation 2. In the second filter Status 0 gives Disable whatever its
             // FilterMode says, and a FilterFrequency of 0 becomes an empty cut-off.
             EXPECT_EQ(client.getKR760Settings().interferenceMitigation.filters,
                       (std::vector<InterferenceFilter>{filter(1, FilterMode::Notch, FilterSignal::L2, 1602.5, 2, 1),
                                                        filter(2, FilterMode::Disable, FilterSignal::L1, {}, 1, {})}));
             EXPECT_EQ(features(output), (std::vector<std::pair<std::string, bool>>{{"InterferenceMitigation", true}}));
         }},
        {"threeFiltersLandAtTheirIds",
         {{filters,
           R"([{"FilterId":2,"Frequency":6,"Status":1,"FilterMode":1,"FilterFrequency":0},)"
           R"({"FilterId":0,"Frequency":99,"Status":1,"FilterMode":1,"FilterFrequency":0},)"
           R"({"FilterId":1,"Frequency":23,"Status":1,"FilterMode":2,"FilterFrequency":1207.1,"NotchWidth":3}])"}},
         [](const Client& client, RecordingOutputManager&) {
             // The wire order 2, 0, 1 ends up sorted by id. Code 99 leaves signal and
             // constellation unset, and code 6 gives the L band without a constellation.
             // FilterMode 2 means Disable even with Status 1, yet the cut-off 1207.1 and the width
             // 3 are kept.
             EXPECT_EQ(
                 client.getKR760Settings().interferenceMitigation.filters,
                 (std::vector<InterferenceFilter>{filter(1, FilterMode::BandPass, FilterSignal::None, {}, {}, {}),
                                                  filter(2, FilterMode::Disable, FilterSignal::B2B, 1207.1, 3, 3),
                                                  filter(3, FilterMode::BandPass, FilterSignal::LBand, {}, {}, {})}));
         }},
        {"firstElementForTheSecondFilter",
         {{filters, R"([{"FilterId":1,"Frequency":0,"Status":1,"FilterMode":1,"FilterFrequency":0},{"FilterId":0}])"}},
         [](const Client& client, RecordingOutputManager&) {
             // FilterId decides the position, not the place in the array: the first element lands
             // second. The other element has nothing but its id, so position one stays unset.
             EXPECT_EQ(client.getKR760Settings().interferenceMitigation.filters,
                       (std::vector<InterferenceFilter>{unset,
                                                        filter(2, FilterMode::BandPass, FilterSignal::L1, {}, 1, {})}));
         }},
        {"missingNotchWidthKeepsTheList",
         {{filters, twoFilters}, {filters, filterWithWidth("")}},
         [](const Client& client, RecordingOutputManager& output) {
             // Had the second list been taken, the size would be 1. The feature count of 1
             // likewise belongs to the first list, and no error is expected for a width that is
             // merely missing.
             EXPECT_EQ(client.getKR760Settings().interferenceMitigation.filters.size(), 2U);
             EXPECT_EQ(features(output).size(), 1U);
         }},
        {"unknownNotchWidthIsRefused",
         {{filters, twoFilters}, {filters, filterWithWidth(R"(,"NotchWidth":7)")}},
         [](const Client& client, RecordingOutputManager& output) {
             // As with the missing width, the earlier list stays whole; the difference is that a
             // width of 7 is also reported.
             EXPECT_EQ(client.getKR760Settings().interferenceMitigation.filters.size(), 2U);
             EXPECT_EQ(features(output).size(), 1U);
         },
         {},
         {notchRefusal},
         {notchRefusal}},
    };
    runRows(receiver, rows);
}

// An event that is not among those returned counts as resolved, so a false result alone does not
// show that the event was ever raised.
bool isActive(Halvorn::Events::EventLogger& events, std::int32_t eventId) {
    for (const auto& event : events.getEvents(1000, true)) {
        if (event.getEventID() == eventId) return true;
    }
    return false;
}

TEST(KR760GNSSParsersTest, TrackingSwitchesRaiseAndResolveTheirEvents) {
    TemporaryDirectory directory;
    auto& events = Halvorn::Events::EventLogger::getInstance();
    // The logger gets a fixed time before it is opened.
    events.setTime(DateTime(2024, 3, 1, 12, 0, 0));
    events.open(directory.path() / "Events.db", 0, 0, 0);
    FakeKR760 receiver("127.0.0.101", RestClientTest::quietScenario());
    RecordingOutputManager output;
    // This client is not started; the test triggers each read itself, so nothing else changes the
    // events between two checks.
    auto client = KR760PortsTest::makeUnitClient(output, receiver.address(), {});
    const auto* row = Trelmar::Input::findResource(tracking);

    // B3 is the one optional switch a new client lacks: on at the first read, its event is resolved at once.
    events.setEventState(279, true);
    // Without this check the later expectation that 279 is resolved would also pass if the event
    // had never been active.
    ASSERT_TRUE(isActive(events, 279));
    ASSERT_TRUE(client->readResource(*row));
    EXPECT_FALSE(isActive(events, 279));
    EXPECT_TRUE(features(output).empty());
    // The switch is optional, and comparing it with true also fails when it is still empty.
    EXPECT_EQ(client->getKR760Settings().gnss.signalTracking.beiDouB3, true);

    // Starting from the receiver's own body keeps the other switches present, which matters
    // because a body lacking one is dropped whole.
    JSON body = receiver.resource(tracking);
    body["GPS"] = JSON(false);
    body["GALE6"] = JSON(false);
    receiver.setResource(tracking, body);
    ASSERT_TRUE(client->readResource(*row));
    EXPECT_TRUE(isActive(events, 255));
    EXPECT_TRUE(isActive(events, 289));
    // Both switches raise an event (255 for GPS, 289 for GALE6), but of the two just GPS is
    // announced as a feature.
    EXPECT_EQ(features(output), (std::vector<std::pair<std::string, bool>>{{"SignalTracking_GPS", false}}));

    body["GPS"] = JSON(true);
    // GPS is turned on in the same body that loses GALE6, so a partly applied body would show up
    // as GPS being on.
    body.erase("GALE6");
    receiver.setResource(tracking, body);
    ASSERT_TRUE(client->readResource(*row));
    EXPECT_TRUE(isActive(events, 289)) << "an incomplete body changes nothing";
    EXPECT_EQ(client->getKR760Settings().gnss.signalTracking.gps, false);

    body["GALE6"] = JSON(true);
    receiver.setResource(tracking, body);
    ASSERT_TRUE(client->readResource(*row));
    EXPECT_FALSE(isActive(events, 255));
    EXPECT_FALSE(isActive(events, 289));
    // The recorder keeps the calls of the whole test, so the earlier false is still there. The
    // incomplete body added nothing between the two.
    EXPECT_EQ(features(output),
              (std::vector<std::pair<std::string, bool>>{{"SignalTracking_GPS", false}, {"SignalTracking_GPS", true}}));
    events.shutdown();
}

// Counts the negotiate requests that open a link, so an unchanged number between two calls means
// the client did not link again.
std::size_t negotiations(FakeKR760& receiver) {
    // One copy is kept so that both iterators below belong to the same container.
    const auto all = receiver.http().requests();
    return static_cast<std::size_t>(std::count_if(
        all.begin(), all.end(), [](const auto& request) { return request.path.ends_with("/negotiate"); }));
}

TEST(KR760GNSSParsersTest, ARefusedFilterListDuringTheStartUpReadEndsOnlyItsRow) {
    // The trace is set up before the client starts, so that it catches what is written during the
    // start-up read.
    InputTest::TemporaryTrace trace;
    FakeKR760 receiver("127.0.0.102", RestClientTest::quietScenario());
    receiver.setResource(filters, JSON::parse(filterWithWidth(R"(,"NotchWidth":7)")));
    RecordingOutputManager output;
    auto client = RestClientTest::makeClient(output, receiver.address());
    client->start();
    EXPECT_EQ(client->takeErrors(), std::vector<std::string>{notchRefusal});
    expectTraces(trace, {notchRefusal});
    EXPECT_TRUE(client->getKR760Settings().interferenceMitigation.filters.empty());
    // Every row after the filter list was still read.
    const auto requests = RestClientTest::paths(RestClientTest::resourceRequests(receiver.http().requests()));
    const auto filterRead = std::find(requests.begin(), requests.end(), "GET " + filters);
    // Without this stop, a missing filter read would make the range below start at the end and
    // compare an empty list.
    ASSERT_NE(filterRead, requests.end());
    const auto expected = RestClientTest::tablePaths();
    const auto expectedFilterRead = std::find(expected.begin(), expected.end(), "GET " + filters);
    // Both lists are cut at the filter read, so requests before it play no part. From there on the
    // order must match the resource table exactly, and a repeated or skipped read would fail.
    EXPECT_EQ(std::vector<std::string>(filterRead, requests.end()),
              std::vector<std::string>(expectedFilterRead, expected.end()));
}

TEST(KR760GNSSParsersTest, ARefusedFilterListInANotificationKeepsTheLink) {
    FakeKR760 receiver("127.0.0.208", RestClientTest::quietScenario());
    RecordingOutputManager output;
    auto client = RestClientTest::makeClient(output, receiver.address());
    client->start();
    // A clean start is required first, so that the error awaited below can come from nothing but
    // the notification.
    ASSERT_TRUE(client->takeErrors().empty());
    const std::size_t linked = negotiations(receiver);
    // Created after the start, so the trace holds just what the notifications cause.
    InputTest::TemporaryTrace trace;

    // The body has to be in place before the notification, because the client answers it by
    // reading the resource.
    receiver.setResource(filters, JSON::parse(filterWithWidth(R"(,"NotchWidth":7)")));
    receiver.notify("InterferenceFilter");
    std::vector<std::string> errors;
    // The notification is handled in the background, so the test polls. Errors are gathered across
    // the polls, since taking them hands them over.
    ASSERT_TRUE(RestClientTest::eventually([&] {
        for (auto& error : client->takeErrors()) errors.push_back(std::move(error));
        return !errors.empty();
    }));
    EXPECT_EQ(errors, std::vector<std::string>{notchRefusal});
    // A second notification on another resource shows that the client still listens after the
    // refusal. Constellation 0 is GPS.
    receiver.setResource("/api/gnss/timesource", JSON::parse(R"({"Constellation":0})"));
    receiver.notify("PrimaryTimeSource");
    ASSERT_TRUE(
        RestClientTest::eventually([&] { return client->getKR760Settings().gnss.primaryTimingSource == "GPS"; }));
    // The same count as before the refusal: the client got the second notification over the old
    // link and did not build a new one.
    EXPECT_EQ(negotiations(receiver), linked);
    expectTraces(trace, {notchRefusal});
}

}  // namespace

}  // namespace KR760GNSSParsersTestFile
