#pragma once

// The engine's own SignalR client following one hub of a simulated receiver, with link timings short enough for
// tests, recording every record it receives.

#include <chrono>
#include <string>

#include "socketcomms/ClientTestSupport.h"
#include "socketcomms/SignalRClient.h"

namespace ToolsTest {

class HubFollower {
public:
    // Starts at once.
    HubFollower(const std::string& address, const std::string& hub)
        : client(Halvorn::SocketComms::SocketConfiguration(address, 80), hub, manager, quickLinks()) {
        client.start();
    }
    ~HubFollower() { client.stop(); }
    HubFollower(const HubFollower&) = delete;
    HubFollower& operator=(const HubFollower&) = delete;

    // Waits until what arrived holds the record (0x1E included).
    bool waitFor(const std::string& record) {
        return manager.waitFor([&](const std::string& text) { return text.find(record) != std::string::npos; });
    }
    std::string text() { return manager.text(); }

private:
    static Halvorn::SocketComms::SignalRClient::Timing quickLinks() {
        using namespace std::chrono_literals;
        Halvorn::SocketComms::SignalRClient::Timing timing;
        timing.negotiationRetryPause = 20ms;
        timing.watchdogPeriod = 50ms;
        timing.link = {50ms, 2000ms};
        return timing;
    }

    Halvorn::SocketComms::Testing::RecordingManager manager;
    Halvorn::SocketComms::SignalRClient client;
};

}  // namespace ToolsTest
