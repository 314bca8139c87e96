#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace Trelmar::Input {

// The command in flight on a NovAtel ASCII command channel, and the reply that came for it.
//
// This is the one owner of the in-flight state and the one place where its rule is kept: the receiver's replies
// carry nothing that names their command, so a reply can only be matched to a command by sending one command at a
// time. Therefore:
// - callers take turns in the order they asked (each draws a ticket); a turn lasts from the sending of the command
//   until its caller has finished with it, the pause after its reply included;
// - a reply line belongs to the command in flight when it arrives; one that arrives while no command is in flight
//   answers nothing and is dropped; a new turn starts with no reply.
//
// It has no lock of its own: every call is made with the channel's command lock held, the lock that `begin` and
// the reply waits release while they wait. Turns are held by `CommandTurn`, which ends them on every path.
class CommandInFlight {
public:
    using Lock = std::unique_lock<std::mutex>;

    // Waits (releasing the lock meanwhile) until every caller that asked before has ended its turn, then puts this
    // caller's command in flight with no reply yet. False, with nothing in flight for this caller, when the channel
    // stopped first.
    bool begin(Lock& lock);
    // Ends the turn of the command in flight; the next caller in line goes on.
    void end();
    // Ends every wait for a turn or a reply; later turns are refused at once.
    void stop();
    bool isStopped() const { return stopped; }

    // One reply line of the receiver; false when no command was in flight to take it.
    bool takeReply(const std::string& reply);
    // Woken by every reply taken and by stop; a reply wait ends when answered() or isStopped().
    std::condition_variable& replyArrived() { return replySignal; }
    bool answered() const { return okReceived || !replyText.empty(); }
    bool isOk() const { return okReceived; }
    // The reply that was not the OK reply (start sequence and terminator included); empty when none came.
    const std::string& refusal() const { return replyText; }

    // Callers waiting for their turn, not counting the one in flight.
    std::uint64_t waitingCount() const { return nextTicket - nowServing - (inFlight ? 1 : 0); }

private:
    std::condition_variable turnSignal;
    std::condition_variable replySignal;
    std::uint64_t nextTicket = 0;
    std::uint64_t nowServing = 0;
    bool inFlight = false;
    bool stopped = false;
    bool okReceived = false;
    std::string replyText;
};

// A caller's turn on the channel, ended when it goes out of scope. Taken and released with the command lock held.
class CommandTurn {
public:
    CommandTurn(CommandInFlight& channel, CommandInFlight::Lock& lock) : channel(channel), held(channel.begin(lock)) {}
    ~CommandTurn() {
        if (held) channel.end();
    }
    CommandTurn(const CommandTurn&) = delete;
    CommandTurn& operator=(const CommandTurn&) = delete;

    // False when the channel stopped before this caller's turn came.
    explicit operator bool() const { return held; }

private:
    CommandInFlight& channel;
    const bool held;
};

}  // namespace Trelmar::Input
