/*
 * Runs one output manager under load from five threads at once and then stops it. One monitoring
 * output on a fixed port and one on a file exist throughout, while another pair is added and
 * removed beside them. The threads meet in the manager's mutex, in the event logger and in the
 * atomic client counter. Outputs and a first solution are set up before the start, and the threads
 * are joined before the stop, so the final checks see a manager at rest.
 */
#include "output/OutputManager.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "OutputTestSupport.h"
#include "encoders/VMSEncoder.h"

namespace OutputManagerConcurrencyTestFile {

using Halvorn::Core::DateTime;
using Halvorn::Core::GPSTime;
using Halvorn::Encoders::VMSEncoder;
using OutputTesting::file;
using OutputTesting::refusesConnections;
using OutputTesting::tcp;
using Trelmar::GNSSData::SolutionInformation;
using Trelmar::Output::OutputManager;

namespace {

class OutputManagerConcurrencyTest : public testing::Test, public OutputTesting::OutputManagerFixture {
protected:
    // Built on the fixture's logger and almanacs, which are base class members: they exist before
    // the manager and outlive it.
    std::unique_ptr<OutputManager> manager = std::make_unique<OutputManager>(logger, almanacs);
};

// Heartbeats, statuses and notices from three threads, events from a fourth, clients coming and going, outputs
// added and removed, then a stop. Meant for ThreadSanitizer as much as for the plain build.
TEST_F(OutputManagerConcurrencyTest, EverythingAtOnceThenStop) {
    manager->setConfiguration({1, 2}, {1, 2});
    const std::uint16_t fixedPort = OutputTesting::freePort();
    const std::uint16_t changingPort = OutputTesting::freePort();
    ASSERT_TRUE(manager->addEncoder(monitoring(), tcp(fixedPort)));
    ASSERT_TRUE(manager->addEncoder(monitoring(), file(directory.path() / "status.txt")));
    {
        // The encoder found and the engine status are shared with the manager's own work, so both
        // are used under its mutex; the block gives it back before start().
        std::lock_guard lock(manager->getMutex());
        for (const auto& transport : {tcp(fixedPort), file(directory.path() / "status.txt")}) {
            static_cast<VMSEncoder*>(manager->findTransport(transport).encoder)->setHeartbeatPeriod(2);
        }
        SolutionInformation solution(1);
        solution.setSolutionTime(GPSTime(2350, 302400.0));
        solution.setUTCOffset(18.0, 0);
        manager->getEngineStatus().solutions = {solution};
    }
    manager->start();
    logger.setTime(DateTime(2024, 3, 1, 12, 0, 0));

    std::atomic<int> clientsServed{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            std::lock_guard lock(manager->getMutex());
            // Looked up again in each round and used under the same lock, because another thread
            // adds and removes outputs meanwhile.
            auto* encoder = static_cast<VMSEncoder*>(manager->findTransport(tcp(fixedPort)).encoder);
            encoder->sendStatus(manager->getEngineStatus());
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 300; ++i) {
            manager->sendAlert("alert " + std::to_string(i));
            manager->sendDisconnect("going");
            manager->setScintillationHistory({{"2024-03-01 12:00:00", 0.1 * i}});
            manager->clearTidesHistory();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 60; ++i) {
            logger.setEventState(202, true);
            logger.resolveEvent(202, true, false);
            manager->clearScintillationHistory();
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 40; ++i) {
            const int client = TrelmarTools::connectLoopback(fixedPort, {0, 1, false});
            char buffer[256];
            // A client counts only if it got bytes; a closed connection (0) or an error (-1) does
            // not.
            if (::recv(client, buffer, sizeof buffer, 0) > 0) ++clientsServed;
            ::close(client);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
            EXPECT_TRUE(manager->addEncoder(monitoring(), tcp(changingPort)));
            EXPECT_TRUE(manager->addEncoder(monitoring(), file(directory.path() / "changing.txt")));
            // These outputs are added after start() has run, so their servers are started here.
            manager->startServers();
            manager->removeEncoder(tcp(changingPort));
            manager->removeEncoder(file(directory.path() / "changing.txt"));
        }
    });
    for (std::thread& thread : threads) thread.join();

    manager->stop();
    EXPECT_EQ(manager->getEncoderCount(), 0u);
    EXPECT_TRUE(refusesConnections(fixedPort));
    EXPECT_TRUE(refusesConnections(changingPort));
    // How many of the 40 clients get data depends on the threads' timing, so one is enough.
    EXPECT_GT(clientsServed.load(), 0);
}

}  // namespace

}  // namespace OutputManagerConcurrencyTestFile
