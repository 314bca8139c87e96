/*
 * Publishes each received chunk unchanged as one message, without framing or copying it.
 */
#include "socketcomms/NullMessageManager.h"

namespace Halvorn::SocketComms {

void NullMessageManager::onData(std::span<const std::byte> bytes) { messageReceived(bytes); }

}  // namespace Halvorn::SocketComms
