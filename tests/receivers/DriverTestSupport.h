#pragma once

// A driver with nothing but the base (its stream operations made public), a connector that records what it is
// told, and the waits the driver tests share.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "receivers/BaseReceiver.h"
#include "receivers/IConnector.h"
#include "socketcomms/IMessageManager.h"

namespace ReceiverTest {

using namespace std::chrono_literals;

// Long enough never to fail a sound run on a loaded machine.
constexpr auto patience = 20s;

// Something other threads change; a test waits for a condition on it.
class Observed {
public:
    template <typename Predicate>
    bool waitUntil(Predicate predicate, std::chrono::milliseconds timeout = patience) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, predicate);
    }

protected:
    template <typename Change>
    void update(Change change) {
        {
            std::lock_guard lock(mutex);
            change();
        }
        changed.notify_all();
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
};

// A message manager that keeps every byte it is handed, in order, and never has an outbound message.
class ByteCollector : public Halvorn::SocketComms::IMessageManager, public Observed {
public:
    std::size_t getQueuedCount() const override { return 0; }
    void clearQueue() override {}
    std::vector<std::byte> getNextMessage() override { return {}; }
    void onData(std::span<const std::byte> bytes) override {
        update([&] { received.append(reinterpret_cast<const char*>(bytes.data()), bytes.size()); });
        if (onChunk) onChunk(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }

    std::string text() const {
        std::lock_guard lock(mutex);
        return received;
    }
    bool waitForText(std::function<bool(const std::string&)> predicate) {
        return waitUntil([&] { return predicate(received); });
    }

    // Runs on the delivering thread after each chunk was kept; set before any transport runs.
    std::function<void(const std::string&)> onChunk;

private:
    std::string received;
};

// A connector that keeps its bytes and counts every call it gets.
class RecordingConnector : public Trelmar::Input::IConnector, public Observed {
public:
    using Clock = std::chrono::steady_clock;

    Halvorn::SocketComms::IMessageManager* getMessageManager() override { return &manager; }
    void start() override {
        update([&] { ++starts; });
    }
    void onConnected() override {
        update([&] { ++connects; });
    }
    void onDisconnected() override {
        update([&] {
            ++disconnects;
            lastDisconnect = Clock::now();
        });
    }

    int connectCount() const {
        std::lock_guard lock(mutex);
        return connects;
    }
    int disconnectCount() const {
        std::lock_guard lock(mutex);
        return disconnects;
    }
    int startCount() const {
        std::lock_guard lock(mutex);
        return starts;
    }
    Clock::time_point lastDisconnectTime() const {
        std::lock_guard lock(mutex);
        return lastDisconnect;
    }
    bool waitForConnects(int count) {
        return waitUntil([&] { return connects >= count; });
    }
    bool waitForDisconnects(int count) {
        return waitUntil([&] { return disconnects >= count; });
    }

    ByteCollector manager;

private:
    int starts = 0;
    int connects = 0;
    int disconnects = 0;
    Clock::time_point lastDisconnect;
};

// Counts the driver's terminate requests.
class TerminateCounter : public Observed {
public:
    Trelmar::Configuration::BaseReceiver::TerminateRequest request() {
        return [this] { update([&] { ++requests; }); };
    }
    int count() const {
        std::lock_guard lock(mutex);
        return requests;
    }
    bool waitForRequest() {
        return waitUntil([&] { return requests > 0; });
    }

private:
    int requests = 0;
};

// Replays the recording into the driver's registered connectors at full speed, its console lines dropped; true once
// the driver asked to terminate (the chain of files ran out).
inline bool replayToEnd(Trelmar::Configuration::BaseReceiver& driver, TerminateCounter& terminate,
                        const std::filesystem::path& file) {
    driver.setTerminateRequest(terminate.request());
    Trelmar::StartupSettings settings;
    settings.replayPath = file;
    settings.replayRate = 0.0;
    testing::internal::CaptureStdout();
    driver.startPlayback(settings);
    const bool ended = terminate.waitForRequest();
    testing::internal::GetCapturedStdout();
    return ended;
}

// The base driver with its stream operations public. Its own operations do nothing; start() records how the
// transports stood when it ran.
class TestDriver : public Trelmar::Configuration::BaseReceiver {
public:
    using BaseReceiver::addSerialStream;
    using BaseReceiver::addSignalRStream;
    using BaseReceiver::addStaticStream;
    using BaseReceiver::addTCPStream;
    using BaseReceiver::eraseSerialStream;
    using BaseReceiver::eraseTCPStream;
    using BaseReceiver::getLiveStream;
    using BaseReceiver::recordingSplitters;
    using BaseReceiver::recordThrough;
    using BaseReceiver::registerPlaybackConnector;
    using BaseReceiver::serialPorts;
    using BaseReceiver::signalRClients;
    using BaseReceiver::tcpClients;

    // As every driver does: no replay and no transport may outlive what they feed.
    ~TestDriver() override {
        stopPlayback();
        stopStreams();
    }

    Trelmar::Configuration::Result<Trelmar::Configuration::ReceiverInformation> connectAndValidate() override {
        return information;
    }
    Trelmar::Configuration::Result<Trelmar::Configuration::ReceiverInformation> waitUntilReady() override {
        return information;
    }
    Trelmar::Configuration::ReceiverInformation& getReceiverInfo() override { return information; }
    void createConnectors(const Halvorn::Logging::ALFReader::LiveStreamList&, std::string_view, double,
                          Trelmar::Configuration::ReceiverInformation) override {}
    void createDataStreams(bool, Trelmar::Configuration::ReceiverInformation) override {}
    void start() override {
        std::lock_guard lock(mutex);
        ++starts;
        serialOpenAtStart.clear();
        for (const auto& port : serialPorts) serialOpenAtStart.push_back(port.isConnected());
    }
    void enableGNSSHeading(double) override {}
    void disableGNSSHeading() override {}
    Halvorn::SocketComms::SerialPort* addSerialHeadingInput(double, bool, bool, bool,
                                                            const Halvorn::SocketComms::SerialConfiguration&) override {
        return nullptr;
    }
    void addTCPHeadingInput(double, bool, bool, bool, const Halvorn::SocketComms::SocketConfiguration&) override {}
    void removeSerialStream(std::string_view) override {}
    void removeTCPStream(const Halvorn::SocketComms::SocketConfiguration&) override {}
    void attachScintillationMonitor(Trelmar::GNSSData::ScintillationMonitor*) override {}
    void detachScintillationMonitor() override {}
    void upgradeFirmware(const std::vector<std::string>&, UpgradeProgress) override {}

    int startCount() const {
        std::lock_guard lock(mutex);
        return starts;
    }
    std::vector<bool> serialOpenWhenStarted() const {
        std::lock_guard lock(mutex);
        return serialOpenAtStart;
    }

private:
    Trelmar::Configuration::ReceiverInformation information;
    mutable std::mutex mutex;
    int starts = 0;
    std::vector<bool> serialOpenAtStart;
};

}  // namespace ReceiverTest
