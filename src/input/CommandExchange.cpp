/*
 * Builds the command and error texts of the command channels and runs their send-and-wait step,
 * reaching the channel's state only through the callbacks it is given.
 */
#include "input/CommandExchange.h"

#include <algorithm>
#include <cstddef>

#include "core/StringUtils.h"

namespace Trelmar::Input {

namespace {

// "<ERROR:" before the receiver's own text.
constexpr std::size_t errorPrefixLength = 7;

}  // namespace

std::string framedCommand(std::string_view command) { return "\r\n" + std::string(command) + "\r\n"; }

std::string commandErrorText(std::string_view command, std::string_view reply) {
    std::string_view detail = Halvorn::String::trim(reply);
    // remove_prefix beyond the size is undefined, hence the min. "<ERROR:Invalid Message" leaves
    // "Invalid Message".
    detail.remove_prefix(std::min(detail.size(), errorPrefixLength));
    return "Error during command \"" + std::string(command) + "\": \"" + std::string(detail) + "\"";
}

std::string commandTimeoutText(std::string_view command) {
    return "Timed out waiting for a response from command \"" + std::string(command) + "\"";
}

bool sendAndWait(std::unique_lock<std::mutex>& lock, std::condition_variable& replySignal,
                 const std::function<void()>& queue, std::chrono::milliseconds wait, bool resend,
                 const std::function<bool()>& answered) {
    queue();
    if (replySignal.wait_for(lock, wait, answered)) return true;
    if (!resend) return false;
    // A late reply to the first sending ends this second wait as well; in all the call may wait
    // twice the given time.
    queue();
    return replySignal.wait_for(lock, wait, answered);
}

}  // namespace Trelmar::Input
