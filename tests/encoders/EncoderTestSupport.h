#pragma once

// Helpers for tests of the output encoders: a client connection that records what it is sent, and small engine
// status fixtures.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "encoders/EngineStatus.h"
#include "encoders/GNSSInformation.h"
#include "gnssdata/LBandInformation.h"
#include "socketcomms/IEncoder.h"
#include "socketcomms/ISocketConnection.h"
#include "support/Waitable.h"

namespace EncoderTesting {

constexpr auto patience = TrelmarTesting::Waitable::patience;

// A client that keeps every message it is sent. Closing it tells its encoder once, as a real connection does.
class RecordingConnection : public Halvorn::SocketComms::ISocketConnection, private TrelmarTesting::Waitable {
public:
    explicit RecordingConnection(Halvorn::SocketComms::IEncoder& listener) : listener(listener) {}

    void send(std::string_view data, Halvorn::SocketComms::DataType) override {
        update([&] {
            messages.emplace_back(data);
            if (!accepting) ++lateSends;
        });
    }
    void close() override {
        bool first = false;
        update([&] { first = !std::exchange(closed, true); });
        if (first) listener.onClientDisconnect(*this);
    }
    bool isLocal() const override { return true; }

    // Drops what came so far, such as a client's greeting.
    void forget() {
        update([this] { messages.clear(); });
    }

    // Messages that arrive after this count as late.
    void stopAccepting() {
        update([this] { accepting = false; });
    }

    // Waits until at least `count` messages came; false after the patience.
    bool waitForCount(std::size_t count) {
        return waitUntil([&] { return messages.size() >= count; });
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

private:
    Halvorn::SocketComms::IEncoder& listener;
    std::vector<std::string> messages;
    bool closed = false;
    bool accepting = true;
    int lateSends = 0;
};

// An encoder of the given kind that also counts the clients it accepted and keeps the texts it handled, so that a
// test knows when a server's threads got there.
template <typename Encoder>
class ObservedEncoder : public Encoder, private TrelmarTesting::Waitable {
public:
    using Encoder::Encoder;

    void onClientConnect(Halvorn::SocketComms::ISocketConnection& connection) override {
        Encoder::onClientConnect(connection);
        update([this] { ++connects; });
    }
    void onClientReceived(std::string_view data, Halvorn::SocketComms::ISocketConnection& connection) override {
        Encoder::onClientReceived(data, connection);
        update([&] {
            ++texts;
            received += data;
        });
    }

    bool waitForConnects(int count) {
        return waitUntil([&] { return connects >= count; });
    }
    bool waitForTexts(int count) {
        return waitUntil([&] { return texts >= count; });
    }
    bool waitForReceived(std::string_view text) {
        return waitUntil([&] { return received == text; });
    }

private:
    int connects = 0;
    int texts = 0;
    std::string received;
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
