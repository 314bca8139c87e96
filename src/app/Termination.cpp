#include "app/Termination.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>
#include <utility>

namespace Trelmar {

namespace {

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGQUIT);
    return set;
}

}  // namespace

void blockTerminationSignals() {
    sigset_t set = terminationSignals();
    if (int error = pthread_sigmask(SIG_BLOCK, &set, nullptr); error != 0) {
        throw std::system_error(error, std::generic_category(), "pthread_sigmask");
    }
}

int waitForTerminationRequest() {
    sigset_t set = terminationSignals();
    int signal = 0;
    if (int error = sigwait(&set, &signal); error != 0) {
        throw std::system_error(error, std::generic_category(), "sigwait");
    }
    return signal;
}

void requestTerminate() {
    // Sent to the process, not to the calling thread, so that the watch's wait takes it.
    ::kill(::getpid(), SIGTERM);
}

TerminationWatch::TerminationWatch(std::function<void(int signal)> onRequest)
    : onRequest(std::move(onRequest)), thread([this] { run(); }) {}

TerminationWatch::~TerminationWatch() {
    bool waiting = false;
    {
        std::lock_guard lock(mutex);
        closing = true;
        waiting = !request.has_value();
    }
    // A signal sent to the thread alone ends its wait; it is taken there and nowhere else.
    if (waiting) ::pthread_kill(thread.native_handle(), SIGTERM);
    thread.join();
}

void TerminationWatch::run() {
    const int signal = waitForTerminationRequest();
    {
        std::lock_guard lock(mutex);
        if (closing) return;
        // Recorded before the hook runs, so that whoever sees the hook's effect also sees the request.
        request = signal;
    }
    arrived.notify_all();
    onRequest(signal);
}

int TerminationWatch::wait() {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [this] { return request.has_value(); });
    return *request;
}

bool TerminationWatch::requested() {
    std::lock_guard lock(mutex);
    return request.has_value();
}

}  // namespace Trelmar
