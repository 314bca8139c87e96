// The GNSS, interference and spoofing writers of the KR760 client against a fake KR760: the GNSS items
// (127.0.0.108), the interference filters and the RF spectrum (127.0.0.109), the spoofing calibration
// (127.0.0.110).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "KR760WritersTestSupport.h"

namespace KR760GNSSWritersTestFile {

using namespace KR760WritersTest;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR760;
using namespace Trelmar::Configuration;

namespace {

// Checks what the client sends when settings change, and what it holds afterwards. Each table row
// names the resources the client has read, changes a copy of the settings, and lists the expected
// requests: a write is a POST followed by a GET of the same resource, so the stored settings come
// from the receiver and not from the caller. A writer object supplies the call under test and the
// comparison of wanted and stored settings. Frequency codes are checked directly, and the
// calibration test follows one start from the request to the resulting output calls.
const std::string pps = "/api/gnss/pps";
const std::string elevation = "/api/gnss/elevation";
const std::string antenna = "/api/system/antenna";
const std::string tracking = "/api/gnss/trackingsignal";
const std::string timeSource = "/api/gnss/timesource";
const std::string filters = "/api/gnss/interference/filter";
const std::string spectrum = "/api/gnss/interference/config";
const std::string changeFailed(Client::changeFailedText);

// Settings hold the elevation mask in radians while the wire carries whole degrees, so the rows
// convert with this.
constexpr double degree = std::numbers::pi / 180.0;

// The first function performs the write with the wanted settings, and the second decides whether
// the stored settings match them.
const Writer gnssWriter{[](Client& client, const KR760Settings& s) { client.setGNSS(s.gnss); },
                        [](const KR760Settings& a, const KR760Settings& b) { return a.gnss == b.gnss; }};

// The filters go first. When a filter change needs the spectrum moved, setInterferenceFilters does
// that itself, which is why one row sees the spectrum POST ahead of the filter POST despite this
// order.
const Writer filterWriter{[](Client& client, const KR760Settings& s) {
                              client.setInterferenceFilters(s.interferenceMitigation.filters);
                              client.setInterferenceConfiguration(s.rfSpectrum);
                          },
                          [](const KR760Settings& a, const KR760Settings& b) {
                              // Both parts are compared, because a filter write can change the
                              // spectrum too.
                              return a.interferenceMitigation.filters == b.interferenceMitigation.filters &&
                                     a.rfSpectrum == b.rfSpectrum;
                          }};

InterferenceFilter filter(std::uint32_t id, FilterMode mode, FilterSignal signal, std::optional<double> cutOff,
                          std::optional<std::int32_t> constellation, std::optional<std::int32_t> width) {
    return InterferenceFilter{id, mode, signal, cutOff, constellation, width};
}

// The GNSS items are written one by one, and just those that differ from the stored value. NaN is
// unequal to everything, so such a mask is sent, as null; the refusal is reported and the value is
// read back all the same.
TEST(KR760GNSSWritersTest, GNSSItemsInOrder) {
    // After the name come bodies to preset, resources to read, the change and the expected
    // requests; then, where needed, errors, the text of an exception and a check of its own for
    // rows whose stored settings will differ from the wanted ones. A resource that was not read is
    // not written: antennaUnread reads nothing and expects no request.
    const std::vector<WriterRow> rows{
        {"ppsOffNegative",
         {},
         {pps},
         [](KR760Settings& s) {
             // Off is sent as Control 1 and negative as Polarity 1. The unchanged PulseWidth of
             // 1000 goes along, since the three values share one body.
             s.gnss.ppsEnabled = false;
             s.gnss.ppsPolarityPositive = false;
         },
         {R"(POST /api/gnss/pps {"Control":1,"Polarity":1,"PulseWidth":1000})", "GET /api/gnss/pps"}},
        {"elevation15",
         {},
         {elevation},
         [](KR760Settings& s) { s.gnss.elevationMask = 0.2617993877991494; },
         {"POST /api/gnss/elevation 15", "GET /api/gnss/elevation"}},
        // The stored mask is 10 degrees read as 0.17453292519943295: the doubles differ.
        {"elevationOneBitAway",
         {},
         {elevation},
         [](KR760Settings& s) { s.gnss.elevationMask = 0.17453292519943298; },
         {"POST /api/gnss/elevation 10", "GET /api/gnss/elevation"},
         {},
         {},
         [](const KR760Settings&, const KR760Settings& stored) {
             // The doubles decide whether to write, not the degrees they round to: 10 is sent
             // although the receiver already holds 10. Reading it back restores the old double, so
             // wanted and stored still differ here.
             EXPECT_EQ(stored.gnss.elevationMask, 0.17453292519943295);
         }},
        {"elevationHalfRoundsUp",
         {},
         {elevation},
         [](KR760Settings& s) { s.gnss.elevationMask = 0.04363323129985824; },
         {"POST /api/gnss/elevation 3", "GET /api/gnss/elevation"},
         {},
         {},
         [](const KR760Settings&, const KR760Settings& stored) {
             // 0.04363323129985824 is 2.5 degrees and is sent as 3. The comparison allows for the
             // last bits, as 3 * degree may be computed in another order than in the client.
             EXPECT_DOUBLE_EQ(stored.gnss.elevationMask, 3 * degree);
         }},
        // No whole number of degrees holds it: the receiver refuses what is sent.
        {"elevationNaN",
         {},
         {elevation},
         [](KR760Settings& s) { s.gnss.elevationMask = std::numeric_limits<double>::quiet_NaN(); },
         {"POST /api/gnss/elevation null", "GET /api/gnss/elevation"},
         {changeFailed}},
        {"primaryAntennaOff",
         {{antenna, R"({"GnssPrimary":true,"GnssSecondary":true,"LbandVoltage":false,"MfVoltage":true})"}},
         {antenna},
         [](KR760Settings& s) { s.gnss.primaryAntennaVoltage = false; },
         {R"(POST /api/system/antenna {"GnssPrimary":false,"GnssSecondary":true,"LbandVoltage":false,"MfVoltage":true})",
          "GET /api/system/antenna"}},
        {"antennaUnread", {}, {}, [](KR760Settings& s) { s.gnss.primaryAntennaVoltage = true; }, {}},
        {"defaultTrackingWithoutGPS",
         {},
         {tracking},
         [](KR760Settings& s) {
             // Taking over fresh settings brings back the empty B3 switch that the read had filled
             // in.
             s.gnss.signalTracking = KR760Settings().gnss.signalTracking;
             s.gnss.signalTracking.gps = false;
         },
         {R"(POST /api/gnss/trackingsignal {"BEIDOU":true,"BEIDOUB2B":true,"BEIDOUB3":false,"BEIDOUB2A":true,)"
          R"("GALILEO":true,"GALE6":true,"GALE5B":true,"GALE5A_GALALTBOC":true,"GLONASS":true,"GLOL2":true,)"
          R"("GLOL3":true,"GPS":false,"GPSL5_SBASL5":true})",
          "GET /api/gnss/trackingsignal"},
         {},
         {},
         [](const KR760Settings& wanted, const KR760Settings& stored) {
             // The absent switch went as off and reads back so.
             SignalTrackingSettings expected = wanted.gnss.signalTracking;
             // Wanted and stored cannot be equal here, empty against false, so the expectation is
             // adjusted before the comparison.
             expected.beiDouB3 = false;
             EXPECT_EQ(stored.gnss.signalTracking, expected);
         }},
        {"timeBaseGPS",
         {},
         {timeSource},
         [](KR760Settings& s) { s.gnss.primaryTimingSource = "GPS"; },
         {R"(POST /api/gnss/timesource {"Constellation":0})", "GET /api/gnss/timesource"}},
        {"timeBaseAutoFromGPS",
         {{timeSource, R"({"Constellation":0})"}},
         {timeSource},
         [](KR760Settings& s) { s.gnss.primaryTimingSource = "AUTO"; },
         {R"(POST /api/gnss/timesource {"Constellation":99})", "GET /api/gnss/timesource"}},
        // Names are exact: the items before it are sent, then the caller hears of it.
        {"timeBaseLowerCaseThrowsAfterEarlierItems",
         {},
         {pps, timeSource},
         [](KR760Settings& s) {
             // The pulse width is changed to give the write an earlier item: its POST and
             // read-back must be complete, while the time source gets no request at all.
             s.gnss.ppsPulseWidth = 500;
             s.gnss.primaryTimingSource = "auto";
         },
         {R"(POST /api/gnss/pps {"Control":0,"Polarity":0,"PulseWidth":500})", "GET /api/gnss/pps"},
         {},
         "Could not find key in map"},
        {"everythingInOrder",
         {},
         {pps, elevation, antenna, tracking, timeSource},
         [](KR760Settings& s) {
             // The fields are set in the reverse of the order in which they are sent, so the
             // expected sequence has to come from the client. NONE goes out as 100, and 5 * degree
             // as 5.
             s.gnss.primaryTimingSource = "NONE";
             s.gnss.signalTracking.glonassL3 = false;
             s.gnss.secondaryAntennaVoltage = false;
             s.gnss.elevationMask = 5 * degree;
             s.gnss.ppsEnabled = false;
         },
         {R"(POST /api/gnss/pps {"Control":1,"Polarity":0,"PulseWidth":1000})", "GET /api/gnss/pps",
          "POST /api/gnss/elevation 5", "GET /api/gnss/elevation",
          R"(POST /api/system/antenna {"GnssPrimary":true,"GnssSecondary":false,"LbandVoltage":true,"MfVoltage":true})",
          "GET /api/system/antenna",
          R"(POST /api/gnss/trackingsignal {"BEIDOU":true,"BEIDOUB2B":true,"BEIDOUB3":true,"BEIDOUB2A":true,)"
          R"("GALILEO":true,"GALE6":true,"GALE5B":true,"GALE5A_GALALTBOC":true,"GLONASS":true,"GLOL2":true,)"
          R"("GLOL3":false,"GPS":true,"GPSL5_SBASL5":true})",
          "GET /api/gnss/trackingsignal", R"(POST /api/gnss/timesource {"Constellation":100})",
          "GET /api/gnss/timesource"}},
    };
    runWriterRows("127.0.0.108", gnssWriter, rows);
}

// A filter's signal and constellation together select one wire code, and -1 stands for a pair
// without a code.
TEST(KR760GNSSWritersTest, FrequencyCodesOfFilters) {
    struct Row {
        std::optional<std::int32_t> constellation;
        FilterSignal signal;
        std::int32_t code;
    };
    // L1 needs its constellation: with 1 it is 0, with 5, 9 or none it is -1. The L band is 6 with
    // or without a constellation. A missing signal and the number 16 also end in -1 instead of an
    // exception.
    const std::vector<Row> rows{
        {1, FilterSignal::L1, 0},
        {4, FilterSignal::E5A, 8},
        {2, FilterSignal::L3, 19},
        {3, FilterSignal::B1I, 11},
        {std::nullopt, FilterSignal::LBand, 6},
        {1, FilterSignal::LBand, 6},
        {5, FilterSignal::L1, -1},
        {std::nullopt, FilterSignal::L1, -1},
        {9, FilterSignal::L1, -1},
        {1, FilterSignal::None, -1},
        {1, FilterSignal{16}, -1},
        {3, FilterSignal::B2B, 23},
    };
    // The message shows constellation and signal as numbers to identify the failing row; an absent
    // constellation prints as 0.
    for (const Row& row : rows) {
        EXPECT_EQ(Client::frequencyCode(filter(1, FilterMode::Notch, row.signal, {}, row.constellation, {})), row.code)
            << row.constellation.value_or(0) << " " << static_cast<int>(row.signal);
    }
}

// The rows index filters 0 and 1 directly, so the filter list has to be read before the change is
// made. A list cut to length 0 sends nothing, which leaves the receiver's filters as they are.
TEST(KR760GNSSWritersTest, InterferenceFiltersAndSpectrum) {
    // Filter 1 is an active band-pass on code 0, the filter that several rows switch off; filter 2
    // is off.
    const std::string bandPassGPSL1 =
        R"([{"FilterId":0,"Frequency":0,"Status":1,"FilterMode":1,"FilterFrequency":1575.42,"NotchWidth":0},)"
        R"({"FilterId":1,"Frequency":0,"Status":0,"FilterMode":2,"FilterFrequency":0,"NotchWidth":0}])";
    // Switching off is expressed by Status 0, while FilterMode keeps the 1 of the band-pass and
    // the frequency stays the same.
    const std::string gpsL1Filter =
        "POST /api/gnss/interference/filter "
        R"({"FilterId":0,"Frequency":0,"Status":0,"FilterMode":1,)"
        R"("FilterFrequency":1575.42,"NotchWidth":0})";
    const std::vector<WriterRow> rows{
        {"glonassNotchOnFilter2",
         {},
         {filters},
         [](KR760Settings& s) {
             // Stored id 2 becomes FilterId 1, and L2 with constellation 2 becomes code 3. Filter
             // 1 is unchanged and is not sent.
             s.interferenceMitigation.filters[1] = filter(2, FilterMode::Notch, FilterSignal::L2, 1602.5, 2, 1);
         },
         {"POST /api/gnss/interference/filter "
          R"({"FilterId":1,"Frequency":3,"Status":1,"FilterMode":0,"FilterFrequency":1602.5,"NotchWidth":1})",
          "GET /api/gnss/interference/filter"}},
        {"bandPassOff",
         {{filters, bandPassGPSL1}},
         {filters},
         [](KR760Settings& s) { s.interferenceMitigation.filters[0].mode = FilterMode::Disable; },
         {gpsL1Filter, "GET /api/gnss/interference/filter"},
         {},
         {},
         [](const KR760Settings&, const KR760Settings& stored) {
             // The mode is checked by itself: Status 0 has to read back as Disable although
             // FilterMode is still 1.
             EXPECT_EQ(stored.interferenceMitigation.filters[0].mode, FilterMode::Disable);
         }},
        {"spectrumOnTheFilterStepsBack",
         {{filters, bandPassGPSL1}, {spectrum, R"({"Mode":3,"Frequency":0})"}},
         {filters, spectrum},
         [](KR760Settings& s) {
             // The spectrum is in Mode 3 on code 0, the same code as the filter being switched
             // off. It has to go to the pass band (Mode 2) before the filter POST. The spectrum
             // write that follows the filters then finds the wanted value already stored and sends
             // nothing.
             s.interferenceMitigation.filters[0].mode = FilterMode::Disable;
             s.rfSpectrum.bandType = RFSpectrumBandType::PassBand;
         },
         {R"(POST /api/gnss/interference/config {"Mode":2,"Frequency":0})", "GET /api/gnss/interference/config",
          gpsL1Filter, "GET /api/gnss/interference/filter"},
         {},
         {},
         [](const KR760Settings&, const KR760Settings& stored) {
             EXPECT_EQ(stored.rfSpectrum.bandType, RFSpectrumBandType::PassBand);
             EXPECT_EQ(stored.interferenceMitigation.filters[0].mode, FilterMode::Disable);
         }},
        {"spectrumInPassBandLeftAlone",
         {{filters, bandPassGPSL1}, {spectrum, R"({"Mode":2,"Frequency":0})"}},
         {filters, spectrum},
         [](KR760Settings& s) { s.interferenceMitigation.filters[0].mode = FilterMode::Disable; },
         {gpsL1Filter, "GET /api/gnss/interference/filter"},
         {},
         {},
         [](const KR760Settings&, const KR760Settings& stored) {
             // With Mode 2 already set there is nothing to step back from, so the filter is the
             // one thing sent.
             EXPECT_EQ(stored.interferenceMitigation.filters[0].mode, FilterMode::Disable);
         }},
        {"spectrumOnAnotherBand",
         {{filters, bandPassGPSL1}, {spectrum, R"({"Mode":3,"Frequency":1})"}},
         {filters, spectrum},
         [](KR760Settings& s) { s.interferenceMitigation.filters[0].mode = FilterMode::Disable; },
         {gpsL1Filter, "GET /api/gnss/interference/filter"},
         {},
         {},
         [](const KR760Settings&, const KR760Settings& stored) {
             // Mode 3 alone does not trigger the step back: the spectrum shows code 1 while the
             // filter is on code 0.
             EXPECT_EQ(stored.interferenceMitigation.filters[0].mode, FilterMode::Disable);
         }},
        {"spectrumLBand",
         {},
         {spectrum},
         [](KR760Settings& s) {
             // Wide band is Mode 1 and the L band is code 6; both fields travel in one body.
             s.rfSpectrum = RFSpectrumSettings{RFSpectrumBandType::WideBand, RFSpectrumBand::LBand};
         },
         {R"(POST /api/gnss/interference/config {"Mode":1,"Frequency":6})", "GET /api/gnss/interference/config"}},
        {"qzssFilterRefusedByTheReceiver",
         {},
         {filters},
         [](KR760Settings& s) {
             // L1 with constellation 5 has no code, yet the client does not stop it: -1 is sent,
             // the receiver refuses, and the failure shows up as an error after the read-back.
             s.interferenceMitigation.filters[0] = filter(1, FilterMode::Notch, FilterSignal::L1, 1575.42, 5, 0);
         },
         {"POST /api/gnss/interference/filter "
          R"({"FilterId":0,"Frequency":-1,"Status":1,"FilterMode":0,"FilterFrequency":1575.42,"NotchWidth":0})",
          "GET /api/gnss/interference/filter"},
         {changeFailed}},
        {"unknownFilterType",
         {},
         {filters},
         [](KR760Settings& s) { s.interferenceMitigation.filters[0].mode = FilterMode{5}; },
         {},
         {},
         "Invalid filter mode: 5"},
        // Filter 1 goes out before filter 2 is found wrong.
        {"unknownNotchWidth",
         {},
         {filters},
         [](KR760Settings& s) {
             // E1 with constellation 4 is code 7. A band-pass may lack a width, which is then sent
             // as 0.
             s.interferenceMitigation.filters[0] = filter(1, FilterMode::BandPass, FilterSignal::E1, 1575.42, 4, {});
             // Width 4 is unknown and a notch filter needs a known one, so this filter throws
             // before its own POST. What was sent for filter 1 is not taken back.
             s.interferenceMitigation.filters[1] = filter(2, FilterMode::Notch, FilterSignal::L1, 1575.42, 1, 4);
         },
         {"POST /api/gnss/interference/filter "
          R"({"FilterId":0,"Frequency":7,"Status":1,"FilterMode":1,"FilterFrequency":1575.42,"NotchWidth":0})",
          "GET /api/gnss/interference/filter"},
         {},
         "Unknown enum value for NotchBandwidth: 4"},
        {"shorterListLeavesTheRest",
         {},
         {filters},
         [](KR760Settings& s) { s.interferenceMitigation.filters.resize(0); },
         {}},
    };
    runWriterRows("127.0.0.109", filterWriter, rows);
}

// The spoofing calls from the one numbered `first` on, each as its name and argument.
std::vector<std::string> spoofingCalls(const RecordingOutputManager& output, std::size_t first) {
    std::vector<std::string> found;
    // One copy is indexed throughout, so a call recorded meanwhile cannot shift the positions.
    const auto calls = output.calls();
    for (std::size_t i = first; i < calls.size(); ++i) {
        const auto& call = calls[i];
        if (call.name == "setSpoofingState" || call.name == "setSpoofingCalibrationState") {
            found.push_back(call.name + " " + std::to_string(call.only<std::int32_t>()));
        }
    }
    return found;
}

TEST(KR760GNSSWritersTest, SpoofingCalibration) {
    const std::string address = "127.0.0.110";
    // The receiver lives inside the loop body, so the second pass can use the same address again.
    for (const bool detection : {true, false}) {
        SCOPED_TRACE(detection);
        Halvorn::TestPeers::KR760Scenario scenario = RestClientTest::quietScenario();
        // Calibrated and detecting nothing.
        scenario.calibratedSpoofingStatus =
            JSON::parse(R"({"DetectStatus":0,"CalibrationStatus":0,"CalibrationRequired":0,)"
                        R"("LastSuccessCalibration":"2026-12-15T03:00:00Z"})");
        FakeKR760 receiver(address, scenario);
        // Set before the client reads it, because this switch decides whether a calibration may
        // start.
        receiver.setResource("/api/gnss/spoofing", JSON(detection));
        RecordingOutputManager output;
        auto client = KR760PortsTest::makeUnitClient(output, address, {});
        ASSERT_TRUE(client->readResource(*Trelmar::Input::findResource("/api/gnss/spoofing")));
        // Both counts are taken after the first read, so the checks below see just what the
        // calibration adds.
        const std::size_t before = RestClientTest::resourceRequests(receiver.http().requests()).size();
        const std::size_t callsBefore = output.calls().size();
        // What the client holds while the receiver calibrates.
        std::optional<SpoofingCalibrationState> during;
        // The listener looks at the client at the moment the calibration request arrives. If no
        // such request comes, the optional stays empty and the later comparison fails.
        receiver.http().setRequestListener([&](const Halvorn::TestPeers::RecordedRequest& request) {
            if (request.path == "/api/gnss/spoofing/calibration") during = client->getKR760Settings().spoofing.state;
        });

        client->startSpoofingCalibration();
        const auto requests = RestClientTest::since(receiver, before);
        // The listener refers to local variables of this pass, so it is removed before they go out
        // of scope.
        receiver.http().setRequestListener({});
        // With detection off, starting a calibration is expected to do nothing: no request and no
        // output call. The rest of the pass would index requests that do not exist, hence the
        // continue.
        if (!detection) {
            EXPECT_TRUE(requests.empty());
            EXPECT_EQ(output.calls().size(), callsBefore);
            continue;
        }
        // This has to stop the test on a mismatch, since the next lines use the first request.
        ASSERT_EQ(KR760PortsTest::exchanges(requests),
                  (std::vector<std::string>{"POST /api/gnss/spoofing/calibration", "GET /api/gnss/spoofing/status"}));
        // The calibration POST has no body, but still states a length of 0 and the JSON content
        // type.
        EXPECT_EQ(requests[0].header("Content-Length"), "0");
        EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
        // The client has to store InProgress before it sends the request, not after the answer.
        EXPECT_EQ(during, SpoofingCalibrationState::InProgress);
        // The first pair is sent when the calibration begins, 1 for InProgress. The second pair
        // follows from the status read afterwards: CalibrationStatus 0 becomes 2 for Passed.
        // DetectStatus 0 means state 1 both times.
        EXPECT_EQ(spoofingCalls(output, callsBefore),
                  (std::vector<std::string>{"setSpoofingCalibrationState 1", "setSpoofingState 1",
                                            "setSpoofingCalibrationState 2", "setSpoofingState 1"}));
        EXPECT_EQ(client->getKR760Settings().spoofing.state, SpoofingCalibrationState::Passed);
        EXPECT_TRUE(client->takeErrors().empty());
    }
}

}  // namespace

}  // namespace KR760GNSSWritersTestFile
