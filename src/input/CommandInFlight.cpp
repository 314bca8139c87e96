/*
 * Hands out turns by ticket number and records the reply of the one command in flight, waking
 * waiters through two condition variables.
 */
#include "input/CommandInFlight.h"

#include "input/CommandExchange.h"

namespace Trelmar::Input {

bool CommandInFlight::begin(Lock& lock) {
    const std::uint64_t ticket = nextTicket++;
    turnSignal.wait(lock, [&] { return stopped || (ticket == nowServing && !inFlight); });
    if (stopped) return false;
    inFlight = true;
    okReceived = false;
    replyText.clear();
    return true;
}

void CommandInFlight::end() {
    inFlight = false;
    ++nowServing;
    // All are woken because the waiters share one signal and only the one whose ticket equals
    // nowServing may go on.
    turnSignal.notify_all();
}

void CommandInFlight::stop() {
    stopped = true;
    turnSignal.notify_all();
    replySignal.notify_all();
}

bool CommandInFlight::takeReply(const std::string& reply) {
    if (!inFlight) return false;
    if (reply == okReply) {
        okReceived = true;
    } else {
        replyText = reply;
    }
    replySignal.notify_all();
    return true;
}

}  // namespace Trelmar::Input
