/*
 * Checks how an output manager sets up its engine status, which transports it accepts as outputs,
 * how it finds and removes them, and what passes through it between start() and stop(). The
 * manager gets an event logger and an almanac store from the fixture. Once started, it writes
 * logged events to its file output and copies stored almanacs into the engine status; after stop()
 * it does neither. Tests that reach into the manager's state lock its mutex first.
 */
#include "output/OutputManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "OutputTestSupport.h"
#include "core/Clock.h"
#include "gnssdata/AlmanacRecords.h"

namespace OutputManagerTestFile {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::DateTime;
using Halvorn::Core::GPSTime;
using Halvorn::Core::ScopedClock;
using Halvorn::Encoders::EngineStatus;
using Halvorn::Encoders::TransportConfiguration;
using Halvorn::Events::Event;
using OutputTesting::file;
using OutputTesting::serial;
using OutputTesting::tcp;
using OutputTesting::udp;
using OutputTesting::webSocket;
using testing::ElementsAre;
using Trelmar::Output::OutputManager;

namespace {

using Reference = OutputManager::EncoderReference;

// The manager is held by pointer so that tests can replace or destroy it. As a member it is
// destroyed before the base class it takes `logger` and `almanacs` from.
class OutputManagerTest : public testing::Test, public OutputTesting::OutputManagerFixture {
protected:
    void SetUp() override { manager->setConfiguration({1, 2}, {1, 2}); }

    bool add(const TransportConfiguration& transport) { return manager->addEncoder(monitoring(), transport); }
    // Locks the mutex itself, so call it before taking that lock in a test. The reference is
    // returned by value and can be compared after the lock is gone.
    Reference find(const TransportConfiguration& transport) {
        std::lock_guard lock(manager->getMutex());
        return manager->findTransport(transport);
    }

    std::unique_ptr<OutputManager> manager = std::make_unique<OutputManager>(logger, almanacs);
};

TEST_F(OutputManagerTest, ConfigurationBuildsTheEngineStatusOfTheReceiver) {
    OutputManager fresh(logger, almanacs);
    // The constellations are given in descending order on purpose: the records have to come out as
    // 1, 2, 3, 4.
    fresh.setConfiguration({4, 3, 2, 1}, {1, 2});
    std::lock_guard lock(fresh.getMutex());
    const EngineStatus& status = fresh.getEngineStatus();
    std::vector<std::int32_t> codes;
    for (const auto& record : status) codes.push_back(record.getConstellation());
    EXPECT_THAT(codes, ElementsAre(1, 2, 3, 4));
    // The default elevation mask is 7 degrees: 7 * pi / 180 = 0.12217.
    EXPECT_EQ(status.gnssInformation.getElevationMask(), 0.12217304763960307);
    EXPECT_EQ(status.gnssInformation.getAlmanacs().size(), 166u);

    const auto& lband = status.lbandInformation;
    EXPECT_EQ(lband.getUid(), 1);
    std::vector<std::int32_t> beams;
    for (const auto& beam : lband.getBeams()) beams.push_back(beam.id);
    EXPECT_THAT(beams, ElementsAre(1, 2));

    struct Timeouts {
        std::int32_t service;
        std::int32_t constellation;
        double clock;
        double orbit;
    };
    // The clock timeout is 360000 in each row, while the orbit timeout depends on service and
    // constellation together: constellation 1 has 480000 in service 0 but 360000 in service 1.
    for (const Timeouts& row :
         {Timeouts{0, 1, 360000, 480000}, Timeouts{0, 2, 360000, 480000}, Timeouts{0, 3, 360000, 360000},
          Timeouts{0, 4, 360000, 360000}, Timeouts{1, 1, 360000, 360000}, Timeouts{1, 2, 360000, 480000}}) {
        const auto& service = lband.getPPPService(row.service);
        EXPECT_EQ(service.getClockTimeout(row.constellation), row.clock) << row.service << "/" << row.constellation;
        EXPECT_EQ(service.getOrbitTimeout(row.constellation), row.orbit) << row.service << "/" << row.constellation;
    }
    EXPECT_EQ(lband.getStationService(2).getServiceTimeout(1), 120000);
    EXPECT_EQ(lband.getStationService(2).getServiceTimeout(2), 120000);
    EXPECT_EQ(lband.getNumberOfServices(), 3u);

    // The uid counter belongs to each manager: another one starts at 1 as well.
    OutputManager second(logger, almanacs);
    second.setConfiguration({1}, {0});
    // The lock on the first manager is still held here; this one is on the second manager's own
    // mutex.
    std::lock_guard secondLock(second.getMutex());
    EXPECT_EQ(second.getEngineStatus().lbandInformation.getUid(), 1);
}

using TransportMaker = std::function<TransportConfiguration(const std::filesystem::path& directory)>;

// The transports are given as functions because the rows are built before a fixture exists, and
// file paths need the directory of the running test. `accepted` has one answer for each transport
// in order, and `encoders` is the number left afterwards.
struct AddCase {
    std::string name;
    std::vector<TransportMaker> transports;
    std::vector<bool> accepted;
    std::size_t encoders;
};

class OutputManagerAdd : public OutputManagerTest, public testing::WithParamInterface<AddCase> {};

// The encoder count is checked besides the answers, since a refused transport could still leave an
// encoder behind.
TEST_P(OutputManagerAdd, RefusesTransportsThatCannotServeAndKeepsNothingOfThem) {
    std::vector<bool> accepted;
    for (const TransportMaker& make : GetParam().transports) accepted.push_back(add(make(directory.path())));
    EXPECT_EQ(accepted, GetParam().accepted);
    EXPECT_EQ(manager->getEncoderCount(), GetParam().encoders);
}

TransportMaker makeTCP(std::uint16_t port) {
    // Captures the port by value, because the returned function is called long after makeTCP() has
    // ended.
    return [port](const auto&) { return tcp(port); };
}
TransportMaker makeWebSocket(std::uint16_t port) {
    return [port](const auto&) { return webSocket(port); };
}
TransportMaker makeSerial(std::string name) {
    return [name](const auto&) { return serial(name); };
}
TransportMaker makeFile(std::string name) {
    // Joins the name to the directory at call time, so two makers with the same name give the same
    // path within one test.
    return [name](const std::filesystem::path& directory) { return file(directory / name); };
}

// TCP and WebSocket outputs compete for the same port, whichever comes first. A UDP transport and
// a default one are refused even with nothing else in use. Serial names and file paths may be used
// once each.
INSTANTIATE_TEST_SUITE_P(
    Cases, OutputManagerAdd,
    testing::Values(AddCase{"TCPThenWebSocketOnOnePort", {makeTCP(5000), makeWebSocket(5000)}, {true, false}, 1},
                    AddCase{"WebSocketThenTCPOnOnePort", {makeWebSocket(5000), makeTCP(5000)}, {true, false}, 1},
                    AddCase{"TwoPorts", {makeTCP(5000), makeWebSocket(5001)}, {true, true}, 2},
                    AddCase{"UDPSocket", {[](const auto&) { return udp(5000); }}, {false}, 0},
                    AddCase{"None", {[](const auto&) { return TransportConfiguration(); }}, {false}, 0},
                    AddCase{"SerialNameTwice", {makeSerial("COM77"), makeSerial("COM77")}, {true, false}, 1},
                    AddCase{"TwoSerialNames", {makeSerial("COM77"), makeSerial("COM78")}, {true, true}, 2},
                    AddCase{"FilePathTwice", {makeFile("status.txt"), makeFile("status.txt")}, {true, false}, 1},
                    AddCase{"TwoFilePaths", {makeFile("status.txt"), makeFile("other.txt")}, {true, true}, 2}),
    [](const testing::TestParamInfo<AddCase>& info) { return info.param.name; });

TEST_F(OutputManagerTest, RemoveEncoderThatMatchesNothingChangesNothing) {
    const std::filesystem::path path = directory.path() / "status.txt";
    ASSERT_TRUE(add(tcp(5000)));
    ASSERT_TRUE(add(webSocket(5001)));
    ASSERT_TRUE(add(serial("COM77")));
    ASSERT_TRUE(add(file(path)));
    // The first two are the ports in use with their kinds swapped: 5001 belongs to the WebSocket
    // and 5000 to TCP. Removal therefore has to match kind and port together, or it would take the
    // wrong output.
    for (const TransportConfiguration& other :
         {tcp(5001), webSocket(5000), serial("COM78"), file(directory.path() / "other.txt"), udp(5000),
          TransportConfiguration()}) {
        manager->removeEncoder(other);
    }
    EXPECT_EQ(manager->getEncoderCount(), 4u);
    for (const TransportConfiguration& kept : {tcp(5000), webSocket(5001), serial("COM77"), file(path)}) {
        EXPECT_EQ(find(kept).kind, Reference::Kind::Monitoring);
    }
}

TEST_F(OutputManagerTest, RemoveEncoderTakesTheTransportAndItsEncoder) {
    ASSERT_TRUE(add(tcp(5000)));
    ASSERT_TRUE(add(serial("COM77")));
    // Taken before the removal to show that the remaining output keeps the same reference when
    // another one goes.
    const Reference serialEncoder = find(serial("COM77"));
    manager->removeEncoder(tcp(5000));
    EXPECT_TRUE(find(tcp(5000)).empty());
    EXPECT_EQ(find(serial("COM77")), serialEncoder);
    EXPECT_EQ(manager->getEncoderCount(), 1u);
    // The port is free for the next output.
    EXPECT_TRUE(add(webSocket(5000)));
}

// The tides side reconfigures a tides encoder through the reference of its transport; a monitoring output's
// reference names a monitoring encoder, which such an update leaves alone.
TEST_F(OutputManagerTest, FindTransportNamesTheEncoderOfEachOutput) {
    ASSERT_TRUE(add(tcp(5000)));
    ASSERT_TRUE(add(file(directory.path() / "status.txt")));
    const Reference first = find(tcp(5000));
    const Reference second = find(file(directory.path() / "status.txt"));
    EXPECT_EQ(first.kind, Reference::Kind::Monitoring);
    EXPECT_EQ(second.kind, Reference::Kind::Monitoring);
    // Both references have the same kind, so `encoder` is what tells the two outputs apart.
    EXPECT_NE(first.encoder, second.encoder);
    // Finding a transport needs the right kind as well as the port, whereas isPortInUse() below
    // asks for the port alone.
    EXPECT_TRUE(find(webSocket(5000)).empty());
    std::lock_guard lock(manager->getMutex());
    EXPECT_TRUE(manager->isPortInUse(5000));
    EXPECT_FALSE(manager->isPortInUse(5001));
    EXPECT_TRUE(manager->isFilePathInUse(directory.path() / "status.txt"));
}

// The manager was not started here, so stop() also has to work without a start() before it.
TEST_F(OutputManagerTest, StopTwiceFindsNothingTheSecondTime) {
    ASSERT_TRUE(add(tcp(5000)));
    ASSERT_TRUE(add(file(directory.path() / "status.txt")));
    manager->stop();
    EXPECT_EQ(manager->getEncoderCount(), 0u);
    EXPECT_TRUE(find(tcp(5000)).empty());
    manager->stop();
    EXPECT_EQ(manager->getEncoderCount(), 0u);
}

TEST_F(OutputManagerTest, FileOutputBelowARegularFileThrowsAndKeepsNothing) {
    const std::filesystem::path blocker = directory.path() / "blocker";
    // The temporary stream closes at the end of the statement, so the regular file is in place
    // before the output tries to make a folder below it. That attempt fails, and the exception has
    // to leave neither a transport nor an encoder behind, so the manager can still take the valid
    // path afterwards.
    std::ofstream(blocker) << "not a folder";
    EXPECT_THROW(add(file(blocker / "vms" / "status.txt")), std::filesystem::filesystem_error);
    EXPECT_EQ(manager->getEncoderCount(), 0u);
    EXPECT_TRUE(find(file(blocker / "vms" / "status.txt")).empty());
    EXPECT_TRUE(add(file(directory.path() / "vms" / "status.txt")));
    EXPECT_EQ(manager->getEncoderCount(), 1u);
}

// A manager built on 2024-03-01, writing a monitoring file output.
class OutputManagerEventTest : public OutputManagerTest {
protected:
    void SetUp() override {
        {
            // This is 2024-03-01 12:00:00 UTC. The clock is replaced just while the manager is
            // constructed, yet the file added later is named status_20240301.txt, so the name
            // depends on the day of construction and not on the day of the run.
            ScopedClock clock([] { return std::chrono::system_clock::from_time_t(1709294400); });
            manager = std::make_unique<OutputManager>(logger, almanacs);
        }
        // The new manager knows nothing of the one it replaced, and the base SetUp() is not
        // called, so it has to be configured here.
        manager->setConfiguration({1, 2}, {1, 2});
        ASSERT_TRUE(add(file(directory.path() / "status.txt")));
        manager->start();
    }

    std::vector<std::string> eventLines() {
        return OutputTesting::fileLinesStartingWith(directory.path() / "status_20240301.txt", "{\"Event\"");
    }
};

// The key joins the event id and its start time, so the line with the end time repeats the key of
// the line that opened the event. Raising 202 again at 12:04:00 gives a new key, and silencing
// ends that event at the current time with the text "Silenced".
TEST_F(OutputManagerEventTest, EventsReachTheOutputsAsTheirTexts) {
    logger.setTime(DateTime(2024, 3, 1, 12, 0, 5));
    logger.setEventState(202, true);
    logger.setTime(DateTime(2024, 3, 1, 12, 3, 0));
    logger.resolveEvent(202, true, false);
    logger.setTime(DateTime(2024, 3, 1, 12, 4, 0));
    logger.setEventState(202, true);
    ASSERT_TRUE(logger.silenceEvent(202));
    EXPECT_THAT(
        eventLines(),
        ElementsAre(
            R"({"Event":["202#2024-03-01 12:00:05",202,0,"12:00:05.000","01/03/2024",null,null,""]})",
            R"({"Event":["202#2024-03-01 12:00:05",202,0,"12:00:05.000","01/03/2024","12:03:00.000","01/03/2024",""]})",
            R"({"Event":["202#2024-03-01 12:04:00",202,0,"12:04:00.000","01/03/2024",null,null,""]})",
            R"({"Event":["202#2024-03-01 12:04:00",202,0,"12:04:00.000","01/03/2024","12:04:00.000","01/03/2024","Silenced"]})"));
}

// GPS time starts at 1980-01-06 00:00:00. The event 18 seconds before that is held back from the
// file, while the one exactly at the start is written.
TEST_F(OutputManagerEventTest, EventsOfAnUnsetGNSSTimeReachNoClient) {
    logger.setTime(DateTime(1980, 1, 5, 23, 59, 42));
    logger.setEventState(202, true);
    logger.setTime(DateTime(1980, 1, 6, 0, 0, 0));
    logger.setEventState(292, true);
    EXPECT_THAT(eventLines(),
                ElementsAre(R"({"Event":["292#1980-01-06 00:00:00",292,0,"00:00:00.000","06/01/1980",null,null,""]})"));
    // The event logger has both.
    std::vector<int> active;
    for (const Event& event : logger.getEvents(0, true)) active.push_back(event.getEventID());
    EXPECT_THAT(active, testing::UnorderedElementsAre(202, 292));
}

TEST_F(OutputManagerEventTest, ClearingTheScintillationHistoryResolvesTheScintillationEventAtOnce) {
    logger.setTime(DateTime(2024, 3, 1, 12, 0, 5));
    logger.setEventState(292, true);
    // Setting an active event again does not open a second one, which the count of 1 confirms
    // before the history is cleared.
    logger.setEventState(292, true);
    ASSERT_EQ(logger.getEvents(0, true).size(), 1u);
    logger.setTime(DateTime(2024, 3, 1, 12, 0, 6));
    manager->clearScintillationHistory();
    EXPECT_TRUE(logger.getEvents(0, true).empty());
    EXPECT_EQ(
        eventLines().back(),
        R"({"Event":["292#2024-03-01 12:00:05",292,0,"12:00:05.000","01/03/2024","12:00:06.000","01/03/2024",""]})");
}

// The listener is set after stop() and before the manager is destroyed. If the second stop removed
// whatever listener the logger has, `heard` would stay empty.
TEST_F(OutputManagerEventTest, AStoppedManagerHearsNoEventsAndLeavesAnotherListenerInPlace) {
    manager->stop();
    std::vector<int> heard;
    logger.setListener([&](const Event& event) { heard.push_back(event.getEventID()); });
    manager.reset();  // stops once more
    logger.setTime(DateTime(2024, 3, 1, 12, 0, 5));
    logger.setEventState(202, true);
    EXPECT_THAT(heard, ElementsAre(202));
}

Trelmar::GNSSData::QZSSAlmanacData qzssAlmanac(std::uint32_t prn) {
    Trelmar::GNSSData::QZSSAlmanacData d;
    d.receivedTime = GPSTime(2300, 5000.0);
    d.satellite = SVIdentifier(prn, Constellation::QZSS);
    d.reference = GPSTime(2300, 4096.0);
    d.eccentricity = 0.075;
    d.semiMajorAxis = 42164000.0;
    d.inclination = 0.7;
    return d;
}

// QZSS satellites 201 and 202 fill entries 164 and 165, the last two of the 166. The second
// almanac is still accepted by the store, but after stop() it no longer reaches the engine status.
TEST_F(OutputManagerTest, AlmanacsStoredWhileStartedFillTheirEntries) {
    manager->start();
    ASSERT_TRUE(almanacs.addQZSSAlmanac(qzssAlmanac(202)));
    {
        // The lock is confined to this block, so it is released before stop() and the next
        // almanac.
        std::lock_guard lock(manager->getMutex());
        const auto& table = manager->getEngineStatus().gnssInformation.getAlmanacs();
        EXPECT_EQ(table[165].referenceTime, GPSTime(2300, 4096.0));
        EXPECT_TRUE(table[165].healthy);
        EXPECT_EQ(table[165].orbit.semiMajorAxis, 42164000.0);
        EXPECT_FALSE(table[164].referenceTime.valid);
    }
    manager->stop();
    ASSERT_TRUE(almanacs.addQZSSAlmanac(qzssAlmanac(201)));
    std::lock_guard lock(manager->getMutex());
    EXPECT_FALSE(manager->getEngineStatus().gnssInformation.getAlmanacs()[164].referenceTime.valid);
}

}  // namespace

}  // namespace OutputManagerTestFile
