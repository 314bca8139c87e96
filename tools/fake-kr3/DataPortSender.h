#pragma once

// The frames a simulated receiver writes on a data port, in the order tests queue them: at once, paced, or held
// until released. A frame waits while no client is connected and goes to the next client that comes.
//
// Usage:
//   DataPortSender sender([&port](const Bytes& frame) { return port.send(frame); });
//   sender.queue(frames, 100ms);            // one frame every 100 ms
//   sender.queue(more, 0ms, true);          // held ...
//   sender.release();                       // ... until now
//   sender.linkUp();                        // call when a client connects: frames that waited go out
//   sender.waitUntilSent(5, 2s);

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "novatel-logs/NovAtelFrameBuilder.h"

namespace Halvorn::TestPeers {

class DataPortSender {
public:
    // Writes one frame to the current client; false when there is none (the frame then waits for linkUp).
    using Writer = std::function<bool(const Bytes&)>;

    explicit DataPortSender(Writer writer);
    ~DataPortSender();
    DataPortSender(const DataPortSender&) = delete;
    DataPortSender& operator=(const DataPortSender&) = delete;

    // Ends the sending thread; frames still waiting stay unsent.
    void stop();

    // pace: the time between the frames of this call (the first goes as soon as the ones before it went).
    void queue(std::vector<Bytes> frames, std::chrono::milliseconds pace = {}, bool held = false);
    void release();
    void linkUp();

    std::size_t sentCount() const;
    std::size_t waitingCount() const;
    bool waitUntilSent(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    struct Item {
        Bytes frame;
        std::chrono::milliseconds gapBefore{0};
        bool held = false;
    };

    void loop(std::stop_token stop);

    const Writer writer;
    mutable std::mutex mutex;
    mutable std::condition_variable_any changed;
    std::deque<Item> items;
    std::size_t sent = 0;
    // Counts connections; a failed write waits for the next one.
    std::uint64_t linkGeneration = 0;
    std::optional<std::uint64_t> failedInGeneration;
    std::chrono::steady_clock::time_point notBefore{};
    // Last: it stops before the members it uses go.
    std::jthread thread;
};

}  // namespace Halvorn::TestPeers
