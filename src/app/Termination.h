#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace Trelmar {

// The termination request of the engine is one of SIGINT, SIGTERM and SIGQUIT. They are blocked in every
// thread (the entry blocks them before any thread starts, so every thread inherits the mask) and taken
// only by a wait for them, so a request that arrives early is never fatal: it waits, pending, until it is
// taken and then leads to the ordered shut-down.
void blockTerminationSignals();

// Returns the signal number once a termination request has arrived (at once when one is pending).
int waitForTerminationRequest();

// Asks the engine to end as a console stop does; callable from any thread (for example when a replay ends).
void requestTerminate();

// The one place where the engine takes its termination request: a thread of its own waits for it from construction
// on, so that a request is acted on at once even while the main thread is busy (starting a configuration whose
// receiver does not answer). On the first request `wait` returns and `onRequest` runs once on that thread (the
// engine cancels its activation waits there; whatever else must happen the moment a stop is asked for belongs beside
// it). Later requests stay pending. The destructor waits for the hook, so what it reaches must outlive the watch.
class TerminationWatch {
public:
    explicit TerminationWatch(std::function<void(int signal)> onRequest);
    // Ends the waiting thread, whether a request came or not.
    ~TerminationWatch();
    TerminationWatch(const TerminationWatch&) = delete;
    TerminationWatch& operator=(const TerminationWatch&) = delete;

    // Blocks until a request has arrived; the signal number.
    int wait();
    // Whether a request has arrived.
    bool requested();

private:
    void run();

    std::function<void(int signal)> onRequest;
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<int> request;
    bool closing = false;
    // Last: it starts once the members it uses exist.
    std::thread thread;
};

}  // namespace Trelmar
