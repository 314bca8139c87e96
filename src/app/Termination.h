#pragma once

namespace Trelmar {

// The termination request of the engine is one of SIGINT, SIGTERM and SIGQUIT. They are blocked in every
// thread (the entry blocks them before any thread starts, so every thread inherits the mask) and taken
// only by the main thread's wait, so a request that arrives early is never fatal: it waits, pending, until
// start-up is over and then leads to the ordered shut-down.
void blockTerminationSignals();

// Returns the signal number once a termination request has arrived (at once when one is pending).
int waitForTerminationRequest();

// Asks the engine to end as a console stop does; callable from any thread (for example when a replay ends).
void requestTerminate();

}  // namespace Trelmar
