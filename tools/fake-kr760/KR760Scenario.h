#pragma once

// What a fake KR760 holds and how it behaves: the value of every REST resource, whether changes are announced on
// the notify hub, the firmware states it reports in turn, the outcome of its calibrations, the rules of its command
// port and its timings. The defaults are the hand-written unit of tests/data/kr760/default.json (built into the
// library); a scenario file or a test changes only what it names. The layout is in tools/fake-kr760/README.md.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/JSON.h"
#include "fake-kr3/KR3Scenario.h"

namespace Halvorn::TestPeers {

struct KR760Timings {
    std::chrono::milliseconds reboot{200};       // restart: every port refuses connections this long
    std::chrono::milliseconds startup{500};      // then "/api/system/ready" reports {"Complete":false} this long
    std::chrono::milliseconds factory{100};      // "/api/system/factory" is answered after this
    std::chrono::milliseconds calibration{100};  // "/api/gnss/spoofing/calibration" is answered after this
};

// A "FirmwareUpdateStatus" notification sent right after the given read of "/api/system/firmware".
struct FirmwareNotice {
    std::size_t atRead = 1;  // counts reads from 1
    Halvorn::String::JSON value;
};

// How the receiver answers once it has passed the engine's unit check (the GETs of its unit check's resources, which
// are answered as ever): Never, a unit that falls quiet (every HTTP request, hub negotiations and links included, and
// every command line waits for an answer that never comes; links already open stay open and silent); Late, a slow
// one (every answer `lateBy` late); HubsCut, a unit whose hubs are cut off (every hub link ends at once, and every
// later negotiation or link request of a hub waits for an answer that never comes, while the REST resources and the
// command port answer as ever). Requests that are not well formed are still refused at once.
struct KR760Answers {
    enum class Mode { Normally, Never, Late, HubsCut };
    Mode mode = Mode::Normally;
    std::chrono::milliseconds lateBy{0};
};

struct KR760Scenario {
    // Resource path -> the value a GET reads (an object).
    Halvorn::String::JSON resources;
    // A "Notification" on "/api/notify" after each accepted change.
    bool notifications = true;
    // The values successive GETs of "/api/system/firmware" read; the last repeats. Empty: the resource's value.
    std::vector<Halvorn::String::JSON> firmware;
    std::optional<FirmwareNotice> firmwareNotice;
    // "/api/gnss/spoofing/status" once a calibration has been answered.
    Halvorn::String::JSON calibratedSpoofingStatus;
    // The status of an accepted "/api/ins/leverarm/calibration": 200, or 201 for a receiver that answers so.
    int leverArmCalibrationStatus = 200;
    // Command port rules, as the fake KR3's.
    std::vector<CommandRule> rules;
    KR760Answers answers;
    KR760Timings timings;

    // tests/data/kr760/default.json.
    static const KR760Scenario& defaults();
    // The defaults changed by the members of the document; std::invalid_argument naming the first member that is
    // unknown or malformed (a resource path the receiver does not have is unknown).
    static KR760Scenario fromJSON(const Halvorn::String::JSON& document);
    // std::runtime_error when the file cannot be read; otherwise as fromJSON.
    static KR760Scenario load(const std::string& path);
};

}  // namespace Halvorn::TestPeers
