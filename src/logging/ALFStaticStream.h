#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <unordered_map>
#include <vector>

#include "logging/ALFStreamDescriptor.h"

namespace Halvorn::Logging {

// Keeps the latest copies of selected receiver messages, each under a key the storing connector chose, so that
// every new recording file starts with them. Created and owned by an ALFLogger; store() and the snapshot of a
// new file take the recorder's record lock, so connectors may store from any transport thread.
class ALFStaticStream {
public:
    ALFStaticStream(std::mutex& recordLock, ALFStreamDescriptor descriptor);
    ALFStaticStream(const ALFStaticStream&) = delete;
    ALFStaticStream& operator=(const ALFStaticStream&) = delete;

    // Declares a key and how many of its latest messages to keep (at least 1). A key registered twice is a
    // contract violation.
    void registerId(std::int32_t key, std::uint64_t depth);
    // Keeps a copy of the message, dropping the oldest copies beyond the key's depth. Storing a key that was
    // never registered is a contract violation.
    void store(std::int32_t key, std::span<const std::byte> bytes);

    const ALFStreamDescriptor& getDescriptor() const { return descriptor; }
    std::uint16_t getStreamId() const { return descriptor.streamId; }

private:
    friend class ALFLogger;

    struct Entry {
        std::int32_t key = 0;
        std::uint64_t depth = 0;
        std::deque<std::vector<std::byte>> messages;  // oldest first
    };

    // Hands every stored message that is not empty to write: keys in registration order, copies oldest first.
    // The caller holds the record lock.
    void writeSnapshot(const std::function<void(std::span<const std::byte>)>& write) const;

    std::mutex& recordLock;
    const ALFStreamDescriptor descriptor;
    std::vector<Entry> entries;                           // registration order
    std::unordered_map<std::int32_t, std::size_t> index;  // key -> position in entries
};

}  // namespace Halvorn::Logging
