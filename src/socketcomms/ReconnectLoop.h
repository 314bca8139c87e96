#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace Halvorn::SocketComms {

// The connection thread shared by the outgoing links: it serves one connection after another while running
// is set, pausing between a failed or lost connection and the next attempt, and reports the end of every
// connection that had been made.
class ReconnectLoop {
public:
    // Serves one connection; returns when running was cleared, throws when the connection failed or ended.
    // It calls linkMade() once the connection is established.
    using Body = std::function<void()>;
    using Notify = std::function<void()>;

    // onLinkEnded runs on the connection thread after the end of each connection that called linkMade.
    ReconnectLoop(Body body, Notify onLinkEnded, std::chrono::milliseconds pause);
    // Stops and joins.
    ~ReconnectLoop();
    ReconnectLoop(const ReconnectLoop&) = delete;
    ReconnectLoop& operator=(const ReconnectLoop&) = delete;

    // Nothing when running. A loop stopped from its own thread is not started again.
    void start();
    // Clears running and, unless called on the connection thread, joins it. A pause in progress ends at once.
    void stop();

    void linkMade() { linked = true; }
    const std::atomic<bool>& runningFlag() const { return running; }
    bool isRunning() const { return running; }

private:
    void run();

    Body body;
    Notify onLinkEnded;
    std::chrono::milliseconds pause;
    std::atomic<bool> running{false};
    bool linked = false;
    std::mutex pauseMutex;
    std::condition_variable pauseWake;
    std::thread thread;
};

}  // namespace Halvorn::SocketComms
