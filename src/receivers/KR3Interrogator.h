#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "codecs/novatel/IdentityDecoders.h"
#include "codecs/novatel/NBFMessage.h"
#include "receivers/settings/ReceiverInformation.h"

namespace Trelmar::Configuration {

// What an interrogation of the older receiver learned.
struct InterrogationResult {
    bool connected = false;  // the TCP link came up
    bool linkKept = true;    // it was not lost after it came up
    bool replied = false;    // at least one binary log arrived
    bool versionReceived = false;
    bool constellationsKnown = false;
    bool versionCompatible = false;  // the software version begins with an accepted prefix
    bool cardDetailsReceived = false;
    // Logs of either kind that arrived but could not be decoded; each counts as no answer to its request.
    std::uint32_t unreadableVersionLogs = 0;
    std::uint32_t unreadableInformationLogs = 0;
    ReceiverInformation information;
};

// How long an interrogation waits. The defaults are the receiver's; tests shorten them.
struct InterrogationTimings {
    // After starting the link, before the first request.
    std::chrono::milliseconds settle{2000};
    // For the reply to one request; each request is made up to `attempts` times.
    std::chrono::milliseconds replyWait{3000};
    int attempts = 3;
};

// Asks the older receiver, on its own link to the command port, once for its VERSION log and once for the maker's
// information log, and reports what came back. Runs on the caller's thread and blocks it; the logs arrive on the
// link's thread. A log that cannot be decoded is traced on "ReceiverErrors" and counted; the link stays up and the
// request is made again.
class Interrogator {
public:
    static constexpr std::uint16_t port = 3007;
    static constexpr std::uint32_t versionComponentType = 0x3A7A000A;
    static constexpr std::uint32_t gnssCardComponentType = 1;

    // A stop requested on the token ends the interrogation at its next wait, with what was learned so far.
    explicit Interrogator(InterrogationTimings timings = {}, std::stop_token stop = {})
        : timings(timings), stop(std::move(stop)) {}

    InterrogationResult interrogate(const std::string& address);

private:
    void onMessage(Halvorn::NovAtel::NBFMessage& message);
    void onVersion(const std::vector<Halvorn::NovAtel::VersionComponent>& components);

    const InterrogationTimings timings;
    const std::stop_token stop;
    std::mutex mutex;
    std::condition_variable_any replied;
    InterrogationResult result;
    // Written by the link's signals without the mutex.
    std::atomic<bool> connected = false;
    std::atomic<bool> linkKept = true;
};

// The software versions this engine works with: a version text beginning with one of these.
bool isCompatibleKR3Version(const std::string& version);

}  // namespace Trelmar::Configuration
