#include "app/Termination.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <system_error>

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
    // Sent to the process, not to the calling thread, so that the main thread's wait takes it.
    ::kill(::getpid(), SIGTERM);
}

}  // namespace Trelmar
