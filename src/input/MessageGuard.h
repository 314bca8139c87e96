#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/Clock.h"

namespace Trelmar::Input {

// The per-message catch of a connector. A received message whose handling throws is dropped with one line on the
// connector's trace channel, and the link and the messages after it carry on: a malformed log never drops a link
// and never ends a replay. At most one line a second is written per message id, so a stream of bad messages
// cannot flood the trace.
class MessageGuard {
public:
    static constexpr std::chrono::seconds traceInterval{1};
    static constexpr const char* defaultChannel = "ReceiverErrors";

    // Lines read "<source>: message <id> dropped: <error text>".
    explicit MessageGuard(std::string source, std::string channel = defaultChannel);

    // Runs handle(); false when it threw, after the trace line.
    template <typename Handle>
    bool run(std::uint32_t messageId, Handle&& handle) noexcept {
        try {
            handle();
            return true;
        } catch (const std::exception& error) {
            report(messageId, error.what());
        } catch (...) {
            report(messageId, "unknown exception");
        }
        return false;
    }

    // The trace line of one dropped message (rate-limited per id); never throws.
    void report(std::uint32_t messageId, std::string_view error) noexcept;

private:
    const std::string source;
    const std::string channel;
    std::mutex mutex;
    std::unordered_map<std::uint32_t, Halvorn::Core::Clock::SteadyTime> lastLines;
};

}  // namespace Trelmar::Input
