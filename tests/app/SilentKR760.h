#pragma once

// A KR760 that takes the engine's unit check and readiness requests and never answers them: the fake KR760 with
// those resources hanging, so that the test sees every request the engine makes while it waits for the receiver.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fake-kr760/FakeKR760.h"

namespace EngineTest {

class SilentKR760 {
public:
    // The resource a unit check reads first, and the one a readiness question reads.
    static constexpr std::string_view unitCheckPath = "/api/position/rtk";
    static constexpr std::string_view readinessPath = "/api/system/display/status";

    explicit SilentKR760(std::string address) : unit(std::move(address)) {
        for (std::string_view path : {unitCheckPath, readinessPath}) {
            unit.http().route("GET", std::string(path), Halvorn::TestPeers::ScriptedResponse::hanging());
        }
    }

    // How many requests have arrived so far.
    std::size_t requests() { return unit.http().requests().size(); }
    // Whether more than `count` requests have arrived within the limit.
    bool waitForMoreThan(std::size_t count, std::chrono::milliseconds limit) {
        return unit.http().waitForRequests(count + 1, limit);
    }
    // Whether a request for the path has arrived within the limit.
    bool waitForRequestOf(std::string_view path, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::vector<Halvorn::TestPeers::RecordedRequest> requests = unit.http().requests();
            for (const Halvorn::TestPeers::RecordedRequest& request : requests) {
                if (request.path == path) return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !unit.http().waitForRequests(requests.size() + 1, left)) return false;
        }
    }

private:
    Halvorn::TestPeers::FakeKR760 unit;
};

}  // namespace EngineTest
