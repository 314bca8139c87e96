/*
 * Keeps tasks in a map sorted by due time and then by a running number, and lets one thread take
 * them from the front, sleeping until the first is due.
 */
#include "fake-kr3/TaskScheduler.h"

#include <exception>
#include <iostream>

namespace Halvorn::TestPeers {

TaskScheduler::TaskScheduler() : thread([this](std::stop_token stop) { loop(stop); }) {}

TaskScheduler::~TaskScheduler() { stop(); }

void TaskScheduler::stop() {
    thread.request_stop();
    changed.notify_all();
    if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

void TaskScheduler::at(Clock::time_point due, std::function<void()> task) {
    {
        std::lock_guard lock(mutex);
        tasks.emplace(std::make_pair(due, nextOrder++), std::move(task));
    }
    changed.notify_all();
}

void TaskScheduler::loop(std::stop_token stop) {
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
        if (tasks.empty()) {
            changed.wait(lock, stop, [this] { return !tasks.empty(); });
            continue;
        }
        const auto due = tasks.begin()->first.first;
        if (Clock::now() < due) {
            // Wakes early when a task with an earlier time comes in, say one due in 50 ms while
            // this waits for 100.
            changed.wait_until(lock, stop, due, [this, due] { return tasks.begin()->first.first < due; });
            continue;
        }
        // Taken out before the lock is released, since the task may itself call at() and change
        // the map.
        auto task = std::move(tasks.begin()->second);
        tasks.erase(tasks.begin());
        lock.unlock();
        try {
            task();
        } catch (const std::exception& error) {
            std::cerr << "fake receiver task failed: " << error.what() << std::endl;
        }
        lock.lock();
    }
}

}  // namespace Halvorn::TestPeers
