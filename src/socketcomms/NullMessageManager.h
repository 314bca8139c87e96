#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "socketcomms/MessageManager.h"

namespace Halvorn::SocketComms {

// Passes raw bytes through in both directions. Subscribers see the transport's receive buffer, valid only
// during the call.
class NullMessageManager : public MessageManager<std::vector<std::byte>, std::span<const std::byte>> {
public:
    void onData(std::span<const std::byte> bytes) override;
};

}  // namespace Halvorn::SocketComms
