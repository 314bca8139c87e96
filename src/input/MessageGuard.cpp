#include "input/MessageGuard.h"

#include <utility>

#include "core/TraceLogger.h"

namespace Trelmar::Input {

MessageGuard::MessageGuard(std::string source, std::string channel)
    : source(std::move(source)), channel(std::move(channel)) {}

void MessageGuard::report(std::uint32_t messageId, std::string_view error) noexcept {
    try {
        const auto now = Halvorn::Core::Clock::steadyNow();
        {
            std::lock_guard lock(mutex);
            const auto [last, first] = lastLines.try_emplace(messageId, now);
            if (!first) {
                if (now - last->second < traceInterval) return;
                last->second = now;
            }
        }
        Halvorn::Logging::TraceLogger::instance().write(
            channel, source + ": message " + std::to_string(messageId) + " dropped: " + std::string(error));
    } catch (...) {
        // The trace is a diagnostic: a failure to write it must not take the link with it.
    }
}

}  // namespace Trelmar::Input
