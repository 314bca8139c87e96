#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace Trelmar::Configuration {

// A recursive mutex whose holder can let go of every hold it has, to wait for another thread that needs the lock, and
// take back as many holds afterwards. Locked and unlocked as std::recursive_mutex is.
class ReleasableMutex {
public:
    void lock() {
        if (owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            ++depth;
            return;
        }
        inner.lock();
        owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        depth = 1;
    }
    bool try_lock() {
        if (owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
            ++depth;
            return true;
        }
        if (!inner.try_lock()) return false;
        owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        depth = 1;
        return true;
    }
    void unlock() {
        if (--depth > 0) return;
        owner.store(std::thread::id(), std::memory_order_relaxed);
        inner.unlock();
    }

    // Lets go of every hold of the calling thread; returns how many it had (0 when it held none).
    int releaseAll() {
        if (owner.load(std::memory_order_relaxed) != std::this_thread::get_id()) return 0;
        const int held = depth;
        depth = 0;
        owner.store(std::thread::id(), std::memory_order_relaxed);
        inner.unlock();
        return held;
    }
    // Takes back the holds that releaseAll let go of.
    void reacquire(int held) {
        if (held == 0) return;
        lock();
        depth = held;
    }

private:
    std::mutex inner;
    // The holding thread; only that thread ever finds its own id here.
    std::atomic<std::thread::id> owner;
    // Written by the holder alone.
    int depth = 0;
};

}  // namespace Trelmar::Configuration
