#pragma once

// Helpers for tests of the KR760 REST client: short waits, a client on a recording output manager, and the
// resource requests a fake KR760 logged.

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake-kr760/FakeKR760.h"
#include "input/RecordingOutputManager.h"
#include "restclient/KR760ReceiverConfiguration.h"
#include "restclient/ResourceTable.h"

namespace RestClientTest {

using namespace std::chrono_literals;
using Client = Trelmar::Input::KR760ReceiverConfiguration;

constexpr auto patience = 20s;

inline Client::Timing shortTiming() {
    Client::Timing timing;
    timing.readTimeout = 500ms;
    timing.changeTimeout = 500ms;
    timing.factoryTimeout = 500ms;
    timing.readinessPause = 200ms;
    timing.rowPause = 5ms;
    timing.notifyLinkLimit = 10s;
    timing.spoofingCalibrationTimeout = 2s;
    timing.leverArmCalibrationTimeout = 2s;
    return timing;
}

// A fake that announces no change by itself.
inline Halvorn::TestPeers::KR760Scenario quietScenario() {
    Halvorn::TestPeers::KR760Scenario scenario = Halvorn::TestPeers::KR760Scenario::defaults();
    scenario.notifications = false;
    return scenario;
}

inline std::unique_ptr<Client> makeClient(Trelmar::Output::IOutputManager& output, const std::string& address,
                                          std::uint16_t port = 80, Client::Timing timing = shortTiming()) {
    return std::make_unique<Client>(output, nullptr, Trelmar::Configuration::ReceiverInformation{},
                                    Halvorn::SocketComms::SocketConfiguration(address, port), nullptr, timing);
}

// The requests for resources, hubs left out (their negotiation POSTs and WebSocket upgrades).
inline std::vector<Halvorn::TestPeers::RecordedRequest> resourceRequests(
    const std::vector<Halvorn::TestPeers::RecordedRequest>& all) {
    std::vector<Halvorn::TestPeers::RecordedRequest> found;
    for (const auto& request : all) {
        const bool hub = request.path.ends_with("/negotiate") || request.header("Upgrade").has_value();
        if (!hub) found.push_back(request);
    }
    return found;
}

// The resource requests from the one numbered `first` on.
inline std::vector<Halvorn::TestPeers::RecordedRequest> since(Halvorn::TestPeers::FakeKR760& receiver,
                                                              std::size_t first) {
    auto all = resourceRequests(receiver.http().requests());
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(first, all.size())), all.end()};
}

inline std::vector<std::string> paths(const std::vector<Halvorn::TestPeers::RecordedRequest>& requests) {
    std::vector<std::string> found;
    for (const auto& request : requests) found.push_back(request.method + " " + request.target);
    return found;
}

// The reads that follow a row within its parser on the fake's default unit: the streams after the network
// ports, LAN1's addresses after its status reads true, the tuned UHF channel after the channel list.
inline std::vector<std::string> nestedPaths(std::string_view rowPath) {
    if (rowPath == Client::networkPath) return {"GET " + std::string(Client::streamPath)};
    if (rowPath == Client::lanStatusPath) return {"GET " + std::string(Client::lanPath)};
    if (rowPath == "/api/corrections/uhf/channel") return {"GET /api/corrections/uhf/tune"};
    return {};
}

// The client's dispatch tables as tests/data/kr760/dispatch-tables.txt writes them out, apart from the client's own.
struct ExpectedResource {
    int order = 0;
    std::string path;
    std::string parser;
};
struct ExpectedNotifyTarget {
    int order = 0;
    std::string member;
    std::string action;  // reread, rtk-check, startup-read or firmware-notice
    std::string path;    // "-" for none
    std::string parser;  // "-" for none
};
struct ExpectedTables {
    std::vector<ExpectedResource> resources;
    std::vector<ExpectedNotifyTarget> notifyTargets;
};

inline const ExpectedTables& expectedTables() {
    static const ExpectedTables tables = [] {
        std::ifstream file(TRELMAR_TEST_DATA_DIR "/kr760/dispatch-tables.txt");
        if (!file) throw std::runtime_error("cannot read kr760/dispatch-tables.txt");
        ExpectedTables read;
        for (std::string line; std::getline(file, line);) {
            std::istringstream words(line);
            std::string kind;
            if (!(words >> kind) || kind.starts_with("#")) continue;
            if (kind == "resource") {
                ExpectedResource row;
                words >> row.order >> row.path >> row.parser;
                read.resources.push_back(row);
            } else if (kind == "notify") {
                ExpectedNotifyTarget row;
                words >> row.order >> row.member >> row.action >> row.path >> row.parser;
                read.notifyTargets.push_back(row);
            } else {
                throw std::runtime_error("kr760/dispatch-tables.txt: unknown row " + line);
            }
            if (!words || !(words >> std::ws).eof()) {
                throw std::runtime_error("kr760/dispatch-tables.txt: malformed row " + line);
            }
        }
        return read;
    }();
    return tables;
}

// The requests of a start-up read of the fake's default unit.
inline std::vector<std::string> tablePaths() {
    std::vector<std::string> found;
    for (const ExpectedResource& row : expectedTables().resources) {
        found.push_back("GET " + row.path);
        for (auto& nested : nestedPaths(row.path)) found.push_back(std::move(nested));
    }
    return found;
}

inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = patience) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Waits until the fake logged this many resource requests.
inline bool waitForResourceRequests(Halvorn::TestPeers::FakeKR760& receiver, std::size_t count) {
    return eventually([&] { return resourceRequests(receiver.http().requests()).size() >= count; });
}

inline std::size_t countOf(Halvorn::TestPeers::FakeKR760& receiver, const std::string& request) {
    const auto all = paths(resourceRequests(receiver.http().requests()));
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), request));
}

// Notifications are handled one at a time in arrival order: once a later one has been re-read, every one before it
// has been handled. The marker is "TrackingSignals", whose path (with its capital S) no start-up read sends.
inline const std::string marker = "GET /api/gnss/trackingSignal";

// Returns once every notification sent before it was handled (false when the client never read the marker).
inline bool awaitHandled(Halvorn::TestPeers::FakeKR760& receiver) {
    const std::size_t before = countOf(receiver, marker);
    receiver.notify("TrackingSignals");
    return eventually([&] { return countOf(receiver, marker) > before; });
}

}  // namespace RestClientTest
