/*
 * Drives an output manager through reported states and GNSS time updates and checks what comes
 * out: the events in the logger and its database, the bridge alert calls and the feature
 * notifications. Some events are held: a report starts a wait that ends at a later updateTime, so
 * a test goes tick, report, tick, and the instant of a tick decides the result. Times are seconds
 * after a fixed origin. The table of cases carries the scenarios; the tests after it cover reports
 * before the first valid time, correction time-outs, the time's receivers and the set-up of the
 * bridge alert.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "OutputTestSupport.h"
#include "core/Clock.h"
#include "core/TraceLogger.h"
#include "events/RawDatabase.h"
#include "gnssdata/InterferenceStatus.h"
#include "output/OutputManager.h"

namespace OutputManagerEventGatewayTestFile {

using Halvorn::Core::DateTime;
using Halvorn::Core::GPSTime;
using Halvorn::Core::ScopedClock;
using Halvorn::Events::Event;
using Halvorn::SocketComms::SerialConfiguration;
using testing::ElementsAre;
using testing::IsEmpty;
using Trelmar::BridgeAlert::BridgeAlertConfiguration;
using Trelmar::BridgeAlert::IBridgeAlertManager;
using Trelmar::GNSSData::InterferenceDetection;
using Trelmar::GNSSData::InterferenceStatus;
using Trelmar::Output::OutputManager;

namespace {

// Start of the tests' own time scale: tick(10) is GPS week 2300, 100010 s.
constexpr std::int32_t week = 2300;
constexpr double origin = 100000.0;
constexpr double leapSeconds = 18.0;

GPSTime at(double seconds) { return GPSTime(week, origin + seconds); }
// The text expected in the database for an instant: GPS time is turned into UTC with the 18 leap
// seconds and then into the events' own text form.
std::string eventTime(double seconds) {
    return Halvorn::Events::toEventTimeText(DateTime::fromGPSTime(at(seconds), leapSeconds, false));
}

// Records what the output manager asks of the bridge alert link.
class BridgeAlertSpy : public IBridgeAlertManager {
public:
    void setEventState(std::int32_t eventId, bool active) override {
        record(std::to_string(eventId) + (active ? " on" : " off"));
    }
    void setTime(const DateTime& time) override {
        // The time is kept apart from the recorded calls; otherwise each tick would add an entry
        // and the expected lists would depend on the number of ticks.
        std::lock_guard lock(mutex);
        lastTime = time;
    }
    void setDisabled(bool disabled) override { record(disabled ? "disabled" : "enabled"); }
    void setSerialConfiguration(const SerialConfiguration& configuration) override {
        record("line " + configuration.portName);
    }

    std::vector<std::string> calls() {
        std::lock_guard lock(mutex);
        return recorded;
    }
    DateTime time() {
        std::lock_guard lock(mutex);
        return lastTime;
    }

private:
    // Takes the mutex itself, so a caller must not hold it: std::mutex cannot be locked twice by
    // one thread.
    void record(std::string call) {
        std::lock_guard lock(mutex);
        recorded.push_back(std::move(call));
    }

    std::mutex mutex;
    std::vector<std::string> recorded;
    DateTime lastTime;
};

class TidesProcessorStub : public Trelmar::Output::ITidesProcessor {
public:
    Halvorn::Encoders::TideInformation update(const Trelmar::GNSSData::SolutionInformation&) override { return {}; }
    void updateTime(const DateTime& time) override { lastTime = time; }
    bool hasNewHistory() override { return false; }
    std::vector<Halvorn::Encoders::TidesInitialInformation> getTidesHistory() override { return {}; }

    DateTime lastTime;
};

// An empty list gives a status without detections, which the cases use as the end of interference
// on all bands.
InterferenceStatus interference(std::vector<InterferenceDetection> detections) {
    InterferenceStatus status;
    for (const auto& detection : detections) status.addDetection(detection);
    return status;
}
// Severity 3 inside a band's window is jamming; lower severities are interference only.
const InterferenceDetection l1Interference{InterferenceDetection::kindL1, 1575.42, 1};
const InterferenceDetection l1Jamming{InterferenceDetection::kindL1, 1575.42, 3};
const InterferenceDetection l2Jamming{InterferenceDetection::kindL2, 1227.6, 3};
const InterferenceDetection l5Interference{InterferenceDetection::kindL5, 1176.45, 2};

SerialConfiguration line(const char* name) {
    SerialConfiguration configuration;
    configuration.portName = name;
    configuration.baudRate = 4800;
    configuration.dataBits = 8;
    configuration.stopBits = 1;
    return configuration;
}

// An output manager on its own event logger, whose bridge alert link is a spy; its first epoch is at 0 s, unless
// the test gives that first time itself.
class Gateway : public OutputTesting::OutputManagerFixture {
public:
    // The first tick gives the manager a valid time; without it, hold-offs have no instant to
    // start from and wait for one. The configuration comes before it.
    explicit Gateway(bool firstEpoch = true) {
        manager->setConfiguration({1, 2}, {0});
        if (firstEpoch) tick(0);
    }

    void tick(double seconds) { manager->updateTime(at(seconds), leapSeconds, false); }
    void attachBridgeAlert() { manager->configureBridgeAlert({line("COM7"), std::nullopt, true}); }

    std::set<int> active() {
        std::set<int> ids;
        for (const Event& event : logger.getEvents(0, true)) ids.insert(event.getEventID());
        return ids;
    }
    bool isActive(int id) { return active().contains(id); }
    // "raised|resolved" of every row of the event, oldest first.
    std::vector<std::string> rows(int id) {
        std::vector<std::string> texts;
        for (const auto& row : RawDatabase(directory.path() / "Events.db")
                                   .query("SELECT Raised, Resolved FROM Events WHERE EventID = " + std::to_string(id) +
                                          " ORDER BY rowid")) {
            // An event still active has no resolved time, so its text ends with the bar: a row
            // raised at 10 s reads eventTime(10) + "|".
            texts.push_back(row[0] + "|" + row[1]);
        }
        return texts;
    }
    std::vector<std::string> alerts() { return spy->calls(); }

    // Declared before the manager, together with made: the factory passed to the manager uses
    // both, and members are destroyed in reverse order, so the manager goes first. The shared
    // pointer lets the test read the calls after handing the spy over.
    std::shared_ptr<BridgeAlertSpy> spy = std::make_shared<BridgeAlertSpy>();
    std::vector<std::pair<SerialConfiguration, std::optional<std::filesystem::path>>> made;
    std::unique_ptr<OutputManager> manager = std::make_unique<OutputManager>(
        logger, almanacs, [this](const SerialConfiguration& serial, const std::optional<std::filesystem::path>& logs) {
            // Each call leaves an entry, so made.size() tells how many links the manager has asked
            // for. All calls return the same spy.
            made.emplace_back(serial, logs);
            return spy;
        });
};

struct GatewayCase {
    std::string name;
    // Drives the manager; may check states on the way.
    std::function<void(Gateway&)> drive;
    // The events among 105..2005 active at the end.
    std::set<int> active{};
    // The rows of one event at the end, "raised|resolved".
    int watched = 0;
    std::vector<std::string> rows{};
    std::vector<std::string> alerts{};
};

class EventGateway : public testing::TestWithParam<GatewayCase> {};

TEST_P(EventGateway, ActiveEventsRowsAndBridgeAlerts) {
    Gateway gateway;
    GetParam().drive(gateway);
    EXPECT_EQ(gateway.active(), GetParam().active);
    // Event 0 stands for no row check, for cases that only look at states and alerts.
    if (GetParam().watched != 0) {
        EXPECT_EQ(gateway.rows(GetParam().watched), GetParam().rows);
    }
    EXPECT_EQ(gateway.alerts(), GetParam().alerts);
}

INSTANTIATE_TEST_SUITE_P(Cases, EventGateway,
                         testing::Values(GatewayCase{"AntennaGainClearedWithinItsHoldOffIsNeverRaised",
                                                     [](Gateway& g) {
                                                         // 806 is raised only after 60 s. Reported at 10 s it
                                                         // would be due at 70 s; the clear at 69 s comes one
                                                         // second earlier and drops it, so the tick at 200 s
                                                         // finds nothing and no row is written.
                                                         g.tick(10);
                                                         g.manager->setEventState(806, true);
                                                         g.tick(69);
                                                         g.manager->setEventState(806, false);
                                                         g.tick(200);
                                                     },
                                                     {},
                                                     806,
                                                     {}},
                                         GatewayCase{"AntennaGainPastItsHoldOffCarriesItsFirstReportsTime",
                                                     [](Gateway& g) {
                                                         g.tick(10);
                                                         g.manager->setEventState(806, true);
                                                         g.tick(20);
                                                         // Were the hold-off restarted by this second report,
                                                         // 806 would be due at 80 s. It is still inactive at
                                                         // 69 s and active at 70 s, 60 s after the first
                                                         // report.
                                                         g.manager->setEventState(
                                                             806, true);  // the first report's time stays
                                                         g.tick(69);
                                                         EXPECT_FALSE(g.isActive(806));
                                                         g.tick(70);
                                                         EXPECT_TRUE(g.isActive(806));
                                                         g.tick(71);
                                                         g.tick(72);
                                                         // Raised after a later update: stamped with that update's
                                                         // time.
                                                         g.manager->setEventState(202, true);
                                                     },
                                                     {202, 806},
                                                     806,
                                                     {eventTime(10) + "|"}},
                                         GatewayCase{"AntennaGainRaisedThenClearedAtOnce",
                                                     [](Gateway& g) {
                                                         // Only the raise of 806 is held. Reported at 0 s, it
                                                         // is active at 60 s with the time 0 s; the clear at
                                                         // 61 s resolves it in the same call, without a tick
                                                         // after it.
                                                         g.manager->setEventState(806, true);
                                                         g.tick(60);
                                                         g.tick(61);
                                                         g.manager->setEventState(806, false);
                                                     },
                                                     {},
                                                     806,
                                                     {eventTime(0) + "|" + eventTime(61)}},
                                         GatewayCase{"LaterEventsCarryTheLatestUpdatesTime",
                                                     [](Gateway& g) {
                                                         // 806 becomes active at 60 s but is stamped with 0
                                                         // s, the time of its report. The older stamp must
                                                         // not stay behind in the logger: 202, raised after
                                                         // the update at 75 s, has to carry 75 s.
                                                         g.manager->setEventState(806, true);
                                                         g.tick(60);
                                                         g.tick(75);
                                                         g.manager->setEventState(202, true);
                                                     },
                                                     {202, 806},
                                                     202,
                                                     {eventTime(75) + "|"}},
                                         GatewayCase{"SpoofingActiveAgainDropsItsResolveThenResolvesAfterTheHoldOff",
                                                     [](Gateway& g) {
                                                         // A clear of 206 counts after 900 s. The raise at
                                                         // 100 s drops the clear from 0 s, which would have
                                                         // been due at 900 s; the clear at 200 s is due at
                                                         // 1100 s. 206 is therefore still active at 1099 s,
                                                         // and the row runs from 100 s to 1100 s.
                                                         g.manager->setEventState(206, false);
                                                         g.tick(100);
                                                         g.manager->setEventState(206, true);
                                                         g.tick(200);
                                                         g.manager->setEventState(206, false);
                                                         g.tick(1099);
                                                         EXPECT_TRUE(g.isActive(206));
                                                         g.tick(1100);
                                                     },
                                                     {},
                                                     206,
                                                     {eventTime(100) + "|" + eventTime(1100)}},
                                         GatewayCase{"ScintillationWarningThenGood",
                                                     [](Gateway& g) {
                                                         g.manager->setScintillationStatus("Warning");
                                                         g.tick(10);
                                                         // 292 is raised at once, but its clear waits 900 s:
                                                         // from 10 s it is due at 910 s and still open at 909
                                                         // s.
                                                         g.manager->setScintillationStatus("Good");
                                                         g.tick(909);
                                                         EXPECT_TRUE(g.isActive(292));
                                                         g.tick(910);
                                                     },
                                                     {},
                                                     292,
                                                     {eventTime(0) + "|" + eventTime(910)}},
                                         GatewayCase{"ScintillationBadRaisesAndAnEmptyStatusClears",
                                                     [](Gateway& g) {
                                                         g.manager->setScintillationStatus("Bad");
                                                         EXPECT_TRUE(g.isActive(292));
                                                         g.manager->setScintillationStatus("");
                                                         g.tick(899);
                                                     },
                                                     {292}},
                                         GatewayCase{"JammingOnL1HoldsBackTheBandsInterference",
                                                     [](Gateway& g) {
                                                         g.attachBridgeAlert();
                                                         g.manager->setInterference(interference({l1Interference}));
                                                         EXPECT_EQ(g.active(), (std::set<int>{2001}));
                                                         g.tick(5);
                                                         // Jamming takes over from the interference of the
                                                         // same band at once: 2001 ends at 5 s without a
                                                         // hold-off, and its first row is closed there.
                                                         g.manager->setInterference(interference({l1Jamming}));
                                                         EXPECT_EQ(g.active(), (std::set<int>{2004}));
                                                         g.tick(10);
                                                         // The jamming is gone from here on, so 2004 is due
                                                         // to end at 910 s. Until then the interference still
                                                         // reported on L1 does not raise 2001.
                                                         g.manager->setInterference(interference({l1Interference}));
                                                         g.tick(909);
                                                         g.manager->setInterference(interference({l1Interference}));
                                                         EXPECT_EQ(g.active(), (std::set<int>{2004}));
                                                         // The update ends 2004 but does not bring 2001 back
                                                         // by itself; that takes the next setInterference,
                                                         // which is why nothing is active in between and the
                                                         // second row of 2001 starts at 910 s.
                                                         g.tick(910);
                                                         EXPECT_THAT(g.active(), IsEmpty());
                                                         g.manager->setInterference(interference({l1Interference}));
                                                     },
                                                     {2001},
                                                     2001,
                                                     {eventTime(0) + "|" + eventTime(5), eventTime(910) + "|"},
                                                     {"2004 on", "2004 off"}},
                                         GatewayCase{"InterferenceOnL5AndNoneOnTheOtherBands",
                                                     [](Gateway& g) {
                                                         g.manager->setInterference(interference({l5Interference}));
                                                         g.tick(1);
                                                         // The wait starts with the first status that lacks
                                                         // the band, at 1 s, so 2003 is open at 900 s and
                                                         // ends at 901 s.
                                                         g.manager->setInterference(interference({}));
                                                         g.tick(900);
                                                         EXPECT_TRUE(g.isActive(2003));
                                                         g.tick(901);
                                                     },
                                                     {},
                                                     2003,
                                                     {eventTime(0) + "|" + eventTime(901)}},
                                         GatewayCase{
                                             "JammingAlertStaysUpWhileTheOtherBandStillJams",
                                             [](Gateway& g) {
                                                 g.attachBridgeAlert();
                                                 // Jamming on L1 is event 2004 and on L2 event 2005,
                                                 // but both use the one bridge alert 2004, so the
                                                 // expected calls name no 2005.
                                                 g.manager->setInterference(interference({l1Jamming, l2Jamming}));
                                                 g.tick(10);
                                                 g.manager->setInterference(interference({l2Jamming}));
                                                 // L1's jamming ends 900 s after 10 s. The bridge
                                                 // alert is not switched off here, because 2005 is
                                                 // still active.
                                                 g.tick(910);
                                                 EXPECT_EQ(g.active(), (std::set<int>{2005}));
                                                 g.manager->setInterference(interference({l2Jamming}));
                                                 g.tick(920);
                                                 // From 920 s the wait for 2005 runs to 1820 s; its
                                                 // end sends the single off.
                                                 g.manager->setInterference(interference({}));
                                                 g.tick(1819);
                                                 g.tick(1820);
                                             },
                                             {},
                                             2005,
                                             {eventTime(0) + "|" + eventTime(1820)},
                                             {"2004 on", "2004 on", "2004 on", "2004 off"}},
                                         GatewayCase{"SpoofingAlertOnAtLevelTwoAndOffWhenTheHoldOffEnds",
                                                     [](Gateway& g) {
                                                         g.attachBridgeAlert();
                                                         // State 2 raises 206 and its bridge alert; state 1
                                                         // counts as clear and starts the 900 s at 10 s. The
                                                         // alert follows the event rather than the report, so
                                                         // at 909 s the list still has one entry and the off
                                                         // comes with the update at 910 s.
                                                         g.manager->setSpoofingState(2);
                                                         g.tick(10);
                                                         g.manager->setSpoofingState(1);
                                                         g.tick(909);
                                                         EXPECT_EQ(g.alerts(), (std::vector<std::string>{"206 on"}));
                                                         g.tick(910);
                                                     },
                                                     {},
                                                     206,
                                                     {eventTime(0) + "|" + eventTime(910)},
                                                     {"206 on", "206 off"}},
                                         GatewayCase{"SpoofingCalibrationRaisesAndResolvesAtOnce",
                                                     [](Gateway& g) {
                                                         // 205 has no hold-off either way: state 1 raises it
                                                         // in the same call and state 3 resolves it in the
                                                         // same call, at 3 s.
                                                         g.manager->setSpoofingCalibrationState(1);
                                                         EXPECT_TRUE(g.isActive(205));
                                                         g.tick(3);
                                                         g.manager->setSpoofingCalibrationState(3);
                                                     },
                                                     {},
                                                     205,
                                                     {eventTime(0) + "|" + eventTime(3)}},
                                         GatewayCase{"TidesProcessorDetachedResolvesItsEventsAtOnce",
                                                     [](Gateway& g) {
                                                         // Set straight in the logger, as no processor is
                                                         // attached that could cause them. Passing a null
                                                         // processor resolves all seven in that call, with
                                                         // the time of the last tick.
                                                         for (const int id : {701, 703, 704, 705, 706, 707, 708})
                                                             g.logger.setEventState(id, true);
                                                         g.tick(1);
                                                         g.manager->setTidesProcessor(nullptr);
                                                     },
                                                     {},
                                                     701,
                                                     {eventTime(0) + "|" + eventTime(1)}},
                                         GatewayCase{"CorrectionLinkNotEnabledUntilTheFirstFlagIsSet",
                                                     [](Gateway& g) {
                                                         // After two calls with the first flag false and
                                                         // different second flags 105 is active; the call
                                                         // with the first flag true resolves it at 2 s,
                                                         // without a hold-off.
                                                         g.manager->setCorrectionLinkEvent(false, true);
                                                         g.manager->setCorrectionLinkEvent(false, false);
                                                         EXPECT_TRUE(g.isActive(105));
                                                         g.tick(2);
                                                         g.manager->setCorrectionLinkEvent(true, false);
                                                         EXPECT_EQ(g.rows(9999), std::vector<std::string>{});
                                                     },
                                                     {},
                                                     105,
                                                     {eventTime(0) + "|" + eventTime(2)}},
                                         GatewayCase{"HeadingEventsOnlyWithAnExternalSource",
                                                     [](Gateway& g) {
                                                         // This report comes before an external source is set
                                                         // and is dropped, not kept: 501 is still absent once
                                                         // the source is on, while 504, reported afterwards,
                                                         // is raised.
                                                         g.manager->raiseHeadingEvent(501, true);
                                                         g.manager->setExternalHeadingSource(true);
                                                         g.manager->raiseHeadingEvent(504, true);
                                                     },
                                                     {504}}),
                         [](const testing::TestParamInfo<GatewayCase>& info) { return info.param.name; });

// An event held by a hold-off and reported before the first valid GNSS time (the KR760's start-up read comes before
// any epoch): 806 reported active, the others reported active and then clear. The event logger has a time of its
// own by then, as after its wait for a GNSS time it takes the wall clock's.
struct UntimedCase {
    int id;
    double holdOff;
};

class EventsBeforeTheFirstTime : public testing::TestWithParam<UntimedCase> {};

TEST_P(EventsBeforeTheFirstTime, AreHeldAndJudgedFromTheFirstValidTime) {
    const UntimedCase& c = GetParam();
    // 806 is the case whose raise is held, so it starts inactive and ends active; for the others
    // the resolve is held and it is the other way round. The two state checks below are each
    // other's opposite for this reason.
    const bool raising = c.id == 806;
    Gateway g(false);
    // Gives the logger a time 30 s before the first valid one, while the manager has none. An
    // event that is raised at once is stamped with it.
    g.logger.setTime(DateTime::fromGPSTime(at(-30.0), leapSeconds, false));
    g.manager->setEventState(c.id, true);
    if (!raising) g.manager->setEventState(c.id, false);
    // The first valid time. The hold-off runs from here and not from the reports or from -30 s, so
    // one second before its end nothing has changed yet.
    g.tick(0);
    g.tick(c.holdOff - 1.0);
    EXPECT_EQ(g.isActive(c.id), !raising);
    g.tick(c.holdOff);
    EXPECT_EQ(g.isActive(c.id), raising);
    const std::vector<std::string> rows = g.rows(c.id);
    ASSERT_EQ(rows.size(), 1U);
    if (raising) {
        EXPECT_EQ(rows.front(), eventTime(0) + "|");  // stamped with the first valid time, not the unset one
    } else {
        EXPECT_EQ(rows.front(), eventTime(-30.0) + "|" + eventTime(c.holdOff));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventsBeforeTheFirstTime,
    testing::Values(UntimedCase{806, OutputManager::raiseHoldOff}, UntimedCase{206, OutputManager::resolveHoldOff},
                    UntimedCase{292, OutputManager::resolveHoldOff}, UntimedCase{2001, OutputManager::resolveHoldOff},
                    UntimedCase{2002, OutputManager::resolveHoldOff}, UntimedCase{2003, OutputManager::resolveHoldOff},
                    UntimedCase{2004, OutputManager::resolveHoldOff}, UntimedCase{2005, OutputManager::resolveHoldOff}),
    [](const testing::TestParamInfo<UntimedCase>& info) { return "Event" + std::to_string(info.param.id); });

TEST(EventGatewayTest, CorrectionTimeOutEventsFollowTheirServicesAndClearAfterFifteenFedUpdates) {
    Gateway g;
    // Gives fresh data at one instant to the three watched services: clock corrections to PPP
    // services 0 and 1, a station time to service 2. The status belongs to the manager, so its
    // mutex is held; it is free again before the next tick.
    const auto feed = [&g](double seconds) {
        std::lock_guard lock(g.manager->getMutex());
        auto& lband = g.manager->getEngineStatus().lbandInformation;
        for (const int service : {0, 1}) {
            auto& ppp = lband.getPPPService(service);
            ppp.setConstellationEnabled(1, true);
            ppp.updateCorrections(
                Trelmar::GNSSData::PPPService::clockCorrections,
                {Halvorn::Constellations::SVIdentifier{1, Halvorn::Constellations::Constellation::GPS}}, at(seconds), 1,
                false);
        }
        auto& stations = lband.getStationService(2);
        stations.setConstellationEnabled(1, true);
        stations.updateStationTime(4, 1, at(seconds));
    };
    feed(0);
    g.tick(100);
    EXPECT_THAT(g.active(), IsEmpty());
    g.tick(500);  // past the 120 s station and 360 s clock time-outs
    EXPECT_EQ(g.active(), (std::set<int>{109, 110, 111}));
    // Fresh data does not end the events at once. Updates at 501 to 514 s are fourteen, and 109,
    // 110 and 111 are still active; the fifteenth, at 515 s, ends them. The data is at most 15 s
    // old meanwhile, so no new time-out interferes.
    feed(500);
    for (int update = 1; update < 15; ++update) g.tick(500 + update);
    EXPECT_EQ(g.active(), (std::set<int>{109, 110, 111}));
    g.tick(515);
    EXPECT_THAT(g.active(), IsEmpty());
}

TEST(EventGatewayTest, TimeReachesTheTidesProcessorTheBridgeAlertAndTheEventLogger) {
    Gateway g;
    // tides is declared after g and so is destroyed before it; the manager's pointer to it is
    // taken back further down.
    TidesProcessorStub tides;
    g.manager->setTidesProcessor(&tides);
    g.attachBridgeAlert();
    g.tick(30);
    const DateTime expected = DateTime::fromGPSTime(at(30), leapSeconds, false);
    EXPECT_EQ(tides.lastTime, expected);
    EXPECT_EQ(g.spy->time(), expected);
    g.manager->setEventState(202, true);
    EXPECT_EQ(g.rows(202), std::vector<std::string>{eventTime(30) + "|"});
    g.manager->setTidesProcessor(nullptr);
    g.tick(31);
    EXPECT_EQ(tides.lastTime, expected);
}

struct BridgeAlertCase {
    std::string name;
    std::vector<BridgeAlertConfiguration> configurations;
    std::size_t made;
    std::vector<std::string> calls;
};

class BridgeAlertConfigurations : public testing::TestWithParam<BridgeAlertCase> {};

TEST_P(BridgeAlertConfigurations, CreateReconfigureOrDisable) {
    Gateway g;
    // All configurations go to one manager in order, so a case's later entries meet the state the
    // earlier ones left.
    for (const auto& configuration : GetParam().configurations) g.manager->configureBridgeAlert(configuration);
    ASSERT_EQ(g.made.size(), GetParam().made);
    // Each case that makes a link starts with enabledCOM7, so the first request must carry its
    // line and log path.
    if (!g.made.empty()) {
        EXPECT_EQ(g.made[0].first, line("COM7"));
        EXPECT_EQ(g.made[0].second, std::filesystem::path("/var/log/alerts"));
    }
    EXPECT_EQ(g.alerts(), GetParam().calls);
}

const BridgeAlertConfiguration enabledCOM7{line("COM7"), std::filesystem::path("/var/log/alerts"), true};
const BridgeAlertConfiguration enabledCOM8{line("COM8"), std::nullopt, true};
const BridgeAlertConfiguration disabled{line("COM9"), std::nullopt, false};

// A new link gets its line through the factory, so the first enabling records no call. After a
// disable the same link is used again: it is enabled, then given the line COM8, and the factory is
// not asked a second time.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeAlertConfigurations,
    testing::Values(BridgeAlertCase{"NoneAndDisabledMakesNone", {disabled}, 0, {}},
                    BridgeAlertCase{"NoneAndEnabledMakesOne", {enabledCOM7}, 1, {}},
                    BridgeAlertCase{"ExistingAndDisabledIsSwitchedOff", {enabledCOM7, disabled}, 1, {"disabled"}},
                    BridgeAlertCase{"ExistingAndEnabledTakesTheNewLine",
                                    {enabledCOM7, disabled, enabledCOM8},
                                    1,
                                    {"disabled", "enabled", "line COM8"}}),
    [](const testing::TestParamInfo<BridgeAlertCase>& info) { return info.param.name; });

// Feature notifications, as a monitoring file output records them.
class FeatureNotifications : public testing::Test, public OutputTesting::OutputManagerFixture {
protected:
    void SetUp() override {
        {
            // 1709294400 is 2024-03-01 12:00:00 UTC. The manager is built under this clock, and
            // the file read later has that day in its name. The clock's scope ends with the block,
            // before the output is added.
            ScopedClock wall([] { return std::chrono::system_clock::from_time_t(1709294400); });
            manager = std::make_unique<OutputManager>(logger, almanacs);
        }
        manager->setConfiguration({1, 2}, {0});
        ASSERT_TRUE(manager->addEncoder(monitoring(), OutputTesting::file(directory.path() / "status.txt")));
    }
    std::vector<std::string> notifications() {
        return OutputTesting::fileLinesStartingWith(directory.path() / "status_20240301.txt", "{\"UINotification\"");
    }
    static std::string notification(const char* name, bool enabled) {
        // The full text is compared, so the order of the fields and the lack of spaces count too.
        return std::string(R"({"UINotification":{"FeatureName":")") + name + R"(","Enabled":)" +
               (enabled ? "true" : "false") + "}}";
    }

    std::unique_ptr<OutputManager> manager;
};

TEST_F(FeatureNotifications, RateLimitedNamesAtMostEveryTwoSecondsChangedOrNot) {
    // A steady clock that starts at its own epoch: the first notification must still pass.
    std::chrono::milliseconds now{0};
    ScopedClock clock([] { return std::chrono::system_clock::from_time_t(1709294400); },
                      [&now] { return Halvorn::Core::Clock::SteadyTime(now); });
    // Sent at 0 ms. 1500 is too early; 2500 passes, 2.5 s after the last one sent. 4000 is 1.5 s
    // after that and is dropped; 4500 is exactly 2 s after it and passes. A dropped call does not
    // restart the wait, and its value is not sent later, so three equal notifications remain.
    for (const auto& [at, enabled] :
         std::vector<std::pair<int, bool>>{{0, true}, {1500, false}, {2500, true}, {4000, false}, {4500, true}}) {
        now = std::chrono::milliseconds(at);
        manager->setFeatureState("Heading", enabled);
    }
    EXPECT_THAT(notifications(), ElementsAre(notification("Heading", true), notification("Heading", true),
                                             notification("Heading", true)));
}

TEST_F(FeatureNotifications, OtherNamesOnChangeOnly) {
    // The second call repeats the state and writes nothing; no clock is set here, so calls in
    // quick succession show that this name has no rate limit.
    manager->setFeatureState("SBAS", true);
    manager->setFeatureState("SBAS", true);
    manager->setFeatureState("SBAS", false);
    // States 1 and 2 give one notification with true between them, and 0 gives the one with false.
    manager->setSpoofingState(1);
    manager->setSpoofingState(2);
    manager->setSpoofingState(0);
    EXPECT_THAT(notifications(), ElementsAre(notification("SBAS", true), notification("SBAS", false),
                                             notification("Spoofing", true), notification("Spoofing", false)));
}

}  // namespace

}  // namespace OutputManagerEventGatewayTestFile
