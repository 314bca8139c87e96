#pragma once

// Helpers for tests of the output encoders: a client connection that records what it is sent, and small engine
// status fixtures.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "encoders/EngineStatus.h"
#include "encoders/GNSSInformation.h"
#include "gnssdata/LBandInformation.h"
#include "socketcomms/IEncoder.h"
#include "socketcomms/ISocketConnection.h"

namespace EncoderTesting {

using namespace std::chrono_literals;

constexpr auto patience = 20s;

// A client that keeps every message it is sent. Closing it tells its encoder once, as a real connection does.
class RecordingConnection : public Halvorn::SocketComms::ISocketConnection {
public:
    explicit RecordingConnection(Halvorn::SocketComms::IEncoder& listener) : listener(listener) {}

    void send(std::string_view data, Halvorn::SocketComms::DataType type) override {
        {
            std::lock_guard lock(mutex);
            messages.emplace_back(data);
            types.push_back(type);
            if (!accepting) ++lateSends;
        }
        changed.notify_all();
    }
    void close() override {
        bool first = false;
        {
            std::lock_guard lock(mutex);
            first = !closed;
            closed = true;
        }
        if (first) listener.onClientDisconnect(*this);
        changed.notify_all();
    }
    bool isLocal() const override { return true; }

    // Messages that arrive after this count as late.
    void stopAccepting() {
        std::lock_guard lock(mutex);
        accepting = false;
    }

    // Waits until at least `count` messages came; false after the patience.
    bool waitForCount(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, patience, [&] { return messages.size() >= count; });
    }
    bool waitUntilClosed() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, patience, [&] { return closed; });
    }
    std::vector<std::string> received() {
        std::lock_guard lock(mutex);
        return messages;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
    int late() {
        std::lock_guard lock(mutex);
        return lateSends;
    }
    bool isClosed() {
        std::lock_guard lock(mutex);
        return closed;
    }

private:
    Halvorn::SocketComms::IEncoder& listener;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> messages;
    std::vector<Halvorn::SocketComms::DataType> types;
    bool closed = false;
    bool accepting = true;
    int lateSends = 0;
};

// The engine status a configuration of these constellations and beams starts with.
inline Halvorn::Encoders::EngineStatus makeStatus(const std::set<std::int32_t>& constellations = {1, 2},
                                                  const std::set<std::int32_t>& beams = {1, 2}) {
    const Trelmar::GNSSData::CorrectionLink::ServiceConstellations services{
        {0, constellations}, {1, {1, 2}}, {2, {1, 2}}};
    return Halvorn::Encoders::EngineStatus(Halvorn::Encoders::GNSSInformation(constellations),
                                           Halvorn::Encoders::LBandInformation(services, false, beams, 0));
}

}  // namespace EncoderTesting
