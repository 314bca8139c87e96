/*
 * Sends the start-up log requests one at a time and turns asynchronous replies into a result for
 * each command. sendCommand clears the reply state, sends, and waits on replySignal; onReply fills
 * that state from the client's thread and wakes the waiter. A stop request sets a flag that ends
 * the wait through the same signal.
 */
#include "input/KR760NovAtelConfiguration.h"

#include <thread>

#include "core/StringUtils.h"
#include "core/TraceLogger.h"
#include "input/CommandExchange.h"

namespace Trelmar::Input {

KR760NovAtelConfiguration::KR760NovAtelConfiguration(KR760CommandTimings timings, std::stop_token stop)
    : timings(timings) {
    replyConnection = replyManager.messageReceived.connect([this](const std::string& reply) { onReply(reply); });
    replyManager.setStartSequence("\n<");
    if (stop.stop_possible()) {
        // If the stop was requested earlier, the callback runs right here, inside the constructor.
        stopWatch.emplace(std::move(stop), [this] {
            {
                // Set under the lock, so the change cannot fall between a waiter's check of its
                // condition and its sleep, where the notification would be lost.
                std::lock_guard lock(commandMutex);
                stopping = true;
            }
            replySignal.notify_all();
        });
    }
}

void KR760NovAtelConfiguration::start() {
    for (const char* request : startupLogRequests) sendCommand(request);
}

void KR760NovAtelConfiguration::sendCommand(const std::string& command) {
    auto& trace = Halvorn::Logging::TraceLogger::instance();
    // The requests carry CR LF of their own; the trace keeps one line per command.
    const std::string shown(Halvorn::String::trim(command));
    trace.write(sentCommandsChannel, shown);
    std::unique_lock lock(commandMutex);
    if (stopping) return;
    okReceived = false;
    replyText.clear();
    sendAndWait(
        lock, replySignal, [&] { replyManager.send(framedCommand(command)); }, timings.replyWait, true,
        [this] { return okReceived || !replyText.empty() || stopping; });
    // OK is tested first, so it wins when an error text arrived during the same wait.
    if (okReceived) {
        std::this_thread::sleep_for(timings.pause);
    } else if (!replyText.empty()) {
        trace.write(receiverErrorsChannel, commandErrorText(shown, replyText));
        std::this_thread::sleep_for(timings.pause);
    } else if (!stopping) {
        trace.write(receiverErrorsChannel, commandTimeoutText(shown));
    }
}

void KR760NovAtelConfiguration::onReply(const std::string& reply) {
    {
        std::lock_guard lock(commandMutex);
        if (reply == okReply) {
            okReceived = true;
        } else {
            replyText = reply;
        }
    }
    replySignal.notify_all();
}

}  // namespace Trelmar::Input
