/*
 * Sends queued frames in order from one thread, which sleeps until the front frame is released,
 * its gap has passed and the link is worth trying. A frame leaves the queue only after the writer
 * reports success, so a failed one is tried again first. The mutex guards the queue and counters
 * but is dropped during the write.
 */
#include "fake-kr3/DataPortSender.h"

namespace Halvorn::TestPeers {

DataPortSender::DataPortSender(Writer writer)
    : writer(std::move(writer)), thread([this](std::stop_token stop) { loop(stop); }) {}

DataPortSender::~DataPortSender() { stop(); }

void DataPortSender::stop() {
    thread.request_stop();
    changed.notify_all();
    if (thread.joinable()) thread.join();
}

void DataPortSender::queue(std::vector<Bytes> frames, std::chrono::milliseconds pace, bool held) {
    {
        std::lock_guard lock(mutex);
        bool first = true;
        for (auto& frame : frames) {
            items.push_back(Item{std::move(frame), first ? std::chrono::milliseconds{0} : pace, held});
            first = false;
        }
    }
    changed.notify_all();
}

// Frees only frames already queued. Until then a held front frame also blocks unheld ones behind
// it, as order is kept.
void DataPortSender::release() {
    {
        std::lock_guard lock(mutex);
        for (auto& item : items) item.held = false;
    }
    changed.notify_all();
}

void DataPortSender::linkUp() {
    {
        std::lock_guard lock(mutex);
        ++linkGeneration;
    }
    changed.notify_all();
}

std::size_t DataPortSender::sentCount() const {
    std::lock_guard lock(mutex);
    return sent;
}

std::size_t DataPortSender::waitingCount() const {
    std::lock_guard lock(mutex);
    return items.size();
}

bool DataPortSender::waitUntilSent(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return sent >= count; });
}

void DataPortSender::loop(std::stop_token stop) {
    std::unique_lock lock(mutex);
    const auto ready = [this] {
        return !items.empty() && !items.front().held && (!failedInGeneration || *failedInGeneration != linkGeneration);
    };
    while (!stop.stop_requested()) {
        if (!ready()) {
            changed.wait(lock, stop, ready);
            continue;
        }
        if (std::chrono::steady_clock::now() < notBefore) {
            // The predicate is false throughout, so notifications cannot cut the gap short; only
            // the deadline or a stop ends this wait.
            changed.wait_until(lock, stop, notBefore, [] { return false; });
            continue;
        }
        const Bytes frame = items.front().frame;
        // Read before unlocking: if generation 3 fails while linkUp() moves the count to 4, the
        // two differ and the frame is retried at once instead of waiting for another connection.
        const std::uint64_t generation = linkGeneration;
        lock.unlock();
        const bool written = writer(frame);
        lock.lock();
        if (!written) {
            failedInGeneration = generation;
            continue;
        }
        failedInGeneration.reset();
        items.pop_front();
        ++sent;
        // Paced frames are spaced from the moment the one before went out.
        notBefore =
            std::chrono::steady_clock::now() + (items.empty() ? std::chrono::milliseconds{0} : items.front().gapBefore);
        changed.notify_all();
    }
}

}  // namespace Halvorn::TestPeers
