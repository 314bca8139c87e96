#include <sys/resource.h>

#include <csignal>
#include <memory>

#include "app/Termination.h"
#include "app/TrelmarApplication.h"

namespace {

// Every WebSocket port holds up to 1024 peers that have not upgraded yet, beside its clients, the serial ports,
// the databases and the logs, while a service manager starts a program with a soft limit of 1024 descriptors
// (kept low for programs that still use select(), which nothing here does). The soft limit is raised to the
// hard one, which is the system's to set.
void allowEveryDescriptorTheSystemGrants() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // A client that goes away must never kill the engine.
    std::signal(SIGPIPE, SIG_IGN);
    allowEveryDescriptorTheSystemGrants();
    // Before any thread exists, so that every thread inherits the mask and only the main thread's wait
    // takes a termination request.
    Trelmar::blockTerminationSignals();
    auto application = std::make_unique<Trelmar::TrelmarApplication>();
    int result = application->runProgram(argc, argv);
    application.reset();
    return result;
}
