#include <mutex>

#include "app/ConfigurationManager.h"

namespace Trelmar::Configuration {

using Halvorn::SocketComms::ISocketConnection;

void ConfigurationManager::onClientConnect(ISocketConnection& connection) {
    std::lock_guard lock(mutex);
    if (currentClient == nullptr || startingUp.load()) currentClient = &connection;
}

void ConfigurationManager::onClientDisconnect(ISocketConnection& connection) {
    std::lock_guard lock(mutex);
    if (currentClient == &connection) currentClient = nullptr;
}

void ConfigurationManager::onClientReceived(std::string_view /*data*/, ISocketConnection& /*connection*/) {
    std::lock_guard lock(mutex);
}

}  // namespace Trelmar::Configuration
