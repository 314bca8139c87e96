/*
 * Presents two message managers as one, passing each call on to both except that output is taken
 * from the second only when the first has none.
 */
#include "socketcomms/SplitMessageManager.h"

namespace Halvorn::SocketComms {

SplitMessageManager::SplitMessageManager(IMessageManager& first, IMessageManager& second)
    : first(first), second(second) {}

std::size_t SplitMessageManager::getQueuedCount() const { return second.getQueuedCount() + first.getQueuedCount(); }

void SplitMessageManager::clearQueue() {
    first.clearQueue();
    second.clearQueue();
}

std::vector<std::byte> SplitMessageManager::getNextMessage() {
    std::vector<std::byte> message = first.getNextMessage();
    // An empty vector stands for "nothing queued", so messages of the second manager wait as long
    // as the first keeps supplying some.
    if (message.empty()) {
        message = second.getNextMessage();
    }
    return message;
}

void SplitMessageManager::onData(std::span<const std::byte> bytes) {
    first.onData(bytes);
    second.onData(bytes);
}

void SplitMessageManager::resetFraming() {
    first.resetFraming();
    second.resetFraming();
}

}  // namespace Halvorn::SocketComms
