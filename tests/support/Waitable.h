#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace TrelmarTesting {

// A condition that other threads change under `mutex` (through update) and a test waits for.
struct Waitable {
    // Long enough never to fail a sound run on a loaded machine; only a broken peer waits it out.
    static constexpr std::chrono::seconds patience{20};

    std::mutex mutex;
    std::condition_variable changed;

    // The predicate is evaluated under the mutex; false when it still fails after the patience.
    template <typename Predicate>
    bool waitUntil(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, patience, predicate);
    }
    template <typename Action>
    void update(Action action) {
        {
            std::lock_guard lock(mutex);
            action();
        }
        changed.notify_all();
    }
};

}  // namespace TrelmarTesting
