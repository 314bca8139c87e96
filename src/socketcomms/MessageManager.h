#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/signals2/signal.hpp>

#include "socketcomms/IMessageManager.h"
#include "socketcomms/IMessageSender.h"

namespace Halvorn::SocketComms {

// The base of every queueing message manager: an unbounded outbound queue of T and the signal that publishes
// each decoded inbound Msg. Concrete managers implement `onData` (their framer) and emit `messageReceived`
// synchronously, once per complete message, in stream order.
//
// T is std::string or std::vector<std::byte>; `getNextMessage` hands out the queued message's bytes in order.
template <typename T, typename Msg>
class MessageManager : public IMessageManager, public IMessageSender<T> {
    static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, std::vector<std::byte>>,
                  "outbound messages are text or bytes");

public:
    using OutboundType = T;
    using MessageType = Msg;

    MessageManager() = default;
    ~MessageManager() override = default;

    // Never refuses a message, an empty one included (which then leaves the queue unwritten).
    bool send(const T& message) override {
        std::lock_guard lock(queueMutex);
        queue.push_back(message);
        return true;
    }

    std::size_t getQueuedCount() const override {
        std::lock_guard lock(queueMutex);
        return queue.size();
    }

    void clearQueue() override {
        std::lock_guard lock(queueMutex);
        queue.clear();
    }

    // Removes and returns the oldest queued message, if any.
    std::optional<T> pop() {
        std::lock_guard lock(queueMutex);
        if (queue.empty()) {
            return std::nullopt;
        }
        std::optional<T> front(std::move(queue.front()));
        queue.pop_front();
        return front;
    }

    std::vector<std::byte> getNextMessage() override {
        std::optional<T> message = pop();
        if (!message) {
            return {};
        }
        if constexpr (std::is_same_v<T, std::vector<std::byte>>) {
            return std::move(*message);
        } else {
            const auto* first = reinterpret_cast<const std::byte*>(message->data());
            return std::vector<std::byte>(first, first + message->size());
        }
    }

private:
    std::deque<T> queue;

public:
    // Carries each decoded inbound message; slots run on the transport's read thread. Declared after the
    // queue so that it is destroyed first.
    boost::signals2::signal<void(const Msg&)> messageReceived;

private:
    mutable std::mutex queueMutex;
};

}  // namespace Halvorn::SocketComms
