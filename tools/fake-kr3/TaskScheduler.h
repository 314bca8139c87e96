#pragma once

// Runs tasks at given times on one thread of its own, in time order; tasks due at the same time run in the order
// they were given. A task that throws is reported on standard error and the next one runs.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace Halvorn::TestPeers {

class TaskScheduler {
public:
    using Clock = std::chrono::steady_clock;

    TaskScheduler();
    // Drops the tasks not yet run.
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    // Ends the thread after the task it runs; tasks given later are kept and never run.
    void stop();

    void at(Clock::time_point due, std::function<void()> task);
    void after(std::chrono::milliseconds delay, std::function<void()> task) {
        at(Clock::now() + delay, std::move(task));
    }

private:
    void loop(std::stop_token stop);

    std::mutex mutex;
    std::condition_variable_any changed;
    std::uint64_t nextOrder = 0;
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> tasks;
    // Last: it stops before the members it uses go.
    std::jthread thread;
};

}  // namespace Halvorn::TestPeers
