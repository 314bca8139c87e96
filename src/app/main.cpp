#include <csignal>
#include <memory>

#include "app/Termination.h"
#include "app/TrelmarApplication.h"

int main(int argc, char** argv) {
    // A client that goes away must never kill the engine.
    std::signal(SIGPIPE, SIG_IGN);
    // Before any thread exists, so that every thread inherits the mask and only the main thread's wait
    // takes a termination request.
    Trelmar::blockTerminationSignals();
    auto application = std::make_unique<Trelmar::TrelmarApplication>();
    int result = application->runProgram(argc, argv);
    application.reset();
    return result;
}
