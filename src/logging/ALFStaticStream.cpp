/*
 * Keeps a bounded queue of message copies per registered key and replays them into a snapshot. A
 * key must be registered before it is stored; the map leads from the key to its entry, while the
 * vector keeps the order in which the snapshot is written.
 */
#include "logging/ALFStaticStream.h"

#include <gsl/assert>

namespace Halvorn::Logging {

ALFStaticStream::ALFStaticStream(std::mutex& recordLock, ALFStreamDescriptor descriptor)
    : recordLock(recordLock), descriptor(std::move(descriptor)) {}

void ALFStaticStream::registerId(std::int32_t key, std::uint64_t depth) {
    Expects(depth >= 1);
    std::lock_guard lock(recordLock);
    // The position the push_back below fills; it stays right because entries are never removed.
    const bool added = index.emplace(key, entries.size()).second;
    Expects(added);
    entries.push_back({key, depth, {}});
}

void ALFStaticStream::store(std::int32_t key, std::span<const std::byte> bytes) {
    std::lock_guard lock(recordLock);
    const auto found = index.find(key);
    Expects(found != index.end());
    auto& messages = entries[found->second].messages;
    std::vector<std::byte> copy;
    // Reuse the oldest copy's buffer: with depth 1 storing the latest message then allocates only when it grows.
    while (messages.size() >= entries[found->second].depth) {
        // At depth 3 with three copies this runs once.
        copy = std::move(messages.front());
        messages.pop_front();
    }
    copy.assign(bytes.begin(), bytes.end());
    messages.push_back(std::move(copy));
}

void ALFStaticStream::writeSnapshot(const std::function<void(std::span<const std::byte>)>& write) const {
    for (const Entry& entry : entries) {
        for (const auto& message : entry.messages) {
            if (!message.empty()) write(message);
        }
    }
}

}  // namespace Halvorn::Logging
