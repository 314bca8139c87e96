#include "socketcomms/ReconnectLoop.h"

#include <exception>
#include <utility>

namespace Halvorn::SocketComms {

ReconnectLoop::ReconnectLoop(Body body, Notify onLinkEnded, std::chrono::milliseconds pause)
    : body(std::move(body)), onLinkEnded(std::move(onLinkEnded)), pause(pause) {}

ReconnectLoop::~ReconnectLoop() {
    stop();
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void ReconnectLoop::start() {
    if (running) return;
    if (thread.joinable()) {
        if (thread.get_id() == std::this_thread::get_id()) return;
        thread.join();
    }
    // The new thread may call stop() from its first connection; stop() reads the handle under this lock, so it
    // sees it stored.
    std::lock_guard lock(pauseMutex);
    running = true;
    thread = std::thread(&ReconnectLoop::run, this);
}

void ReconnectLoop::stop() {
    bool join = false;
    {
        std::lock_guard lock(pauseMutex);
        if (!running.exchange(false)) return;
        join = thread.joinable() && thread.get_id() != std::this_thread::get_id();
    }
    pauseWake.notify_all();
    if (join) thread.join();
}

void ReconnectLoop::run() {
    while (running) {
        linked = false;
        try {
            body();
        } catch (const std::exception&) {
            if (!running) return;
            std::unique_lock lock(pauseMutex);
            pauseWake.wait_for(lock, pause, [this] { return !running; });
        }
        if (linked) {
            // A slot that throws must not end the thread: the link is still to be kept up.
            try {
                onLinkEnded();
            } catch (const std::exception&) {
            }
        }
    }
}

}  // namespace Halvorn::SocketComms
