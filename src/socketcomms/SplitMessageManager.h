#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "socketcomms/IMessageManager.h"

namespace Halvorn::SocketComms {

// Lets one stream serve two managers: received bytes go to the first, then to the second; outbound messages
// come from the first while it has any. Owns neither; both must outlive it.
class SplitMessageManager : public IMessageManager {
public:
    SplitMessageManager(IMessageManager& first, IMessageManager& second);

    std::size_t getQueuedCount() const override;
    void clearQueue() override;
    std::vector<std::byte> getNextMessage() override;
    void onData(std::span<const std::byte> bytes) override;
    void resetFraming() override;

private:
    IMessageManager& first;
    IMessageManager& second;
};

}  // namespace Halvorn::SocketComms
