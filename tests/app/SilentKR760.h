#pragma once

// A KR760 that takes the engine's unit check requests and never answers them: the fake KR760 with those resources
// hanging, so that the test sees every request the engine makes while it waits for the receiver. Its readiness
// question hangs as well, or is answered as a ready unit answers it (its display reports it ready), after which the
// engine checks the unit again.

#include <chrono>
#include <cstddef>
#include <functional>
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

    enum class Readiness { Silent, Ready };

    explicit SilentKR760(std::string address, Readiness readiness = Readiness::Silent) : unit(std::move(address)) {
        unit.http().route("GET", std::string(unitCheckPath), Halvorn::TestPeers::ScriptedResponse::hanging());
        if (readiness == Readiness::Silent) {
            unit.http().route("GET", std::string(readinessPath), Halvorn::TestPeers::ScriptedResponse::hanging());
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
        return waitFor(limit, [path](const std::vector<Halvorn::TestPeers::RecordedRequest>& requests) {
            for (const Halvorn::TestPeers::RecordedRequest& request : requests) {
                if (request.path == path) return true;
            }
            return false;
        });
    }
    // Whether a unit check has begun after a readiness question within the limit: its first request waits for an
    // answer.
    bool waitForUnitCheckAfterReadiness(std::chrono::milliseconds limit) {
        return waitFor(limit, [](const std::vector<Halvorn::TestPeers::RecordedRequest>& requests) {
            bool asked = false;
            for (const Halvorn::TestPeers::RecordedRequest& request : requests) {
                asked = asked || request.path == readinessPath;
                if (asked && request.path == unitCheckPath) return true;
            }
            return false;
        });
    }

private:
    // Whether the requests so far meet the condition within the limit.
    bool waitFor(std::chrono::milliseconds limit,
                 const std::function<bool(const std::vector<Halvorn::TestPeers::RecordedRequest>&)>& met) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const std::vector<Halvorn::TestPeers::RecordedRequest> requests = unit.http().requests();
            if (met(requests)) return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !unit.http().waitForRequests(requests.size() + 1, left)) return false;
        }
    }

    Halvorn::TestPeers::FakeKR760 unit;
};

}  // namespace EngineTest
