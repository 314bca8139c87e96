#include "socketcomms/BaseEncoder.h"

#include <algorithm>

#include "socketcomms/ScopeExit.h"

namespace Halvorn::SocketComms {

void BaseEncoder::onClientConnect(ISocketConnection& connection) {
    std::lock_guard lock(clientMutex);
    accepting = &connection;
    closedWhileAccepting = false;
    bool accepted = false;
    {
        ScopeExit done([this] { accepting = nullptr; });
        accepted = acceptClient(connection);
    }
    if (closedWhileAccepting) {
        // It closed itself while being greeted (its send failed): its owner destroys it, so it is not listed.
        return;
    }
    if (accepted) {
        clients.push_back(&connection);
    } else {
        // Still under the lock: the connection's disconnect report re-enters it and finds nothing listed.
        connection.close();
    }
}

void BaseEncoder::onClientDisconnect(ISocketConnection& connection) {
    std::lock_guard lock(clientMutex);
    if (&connection == accepting) {
        closedWhileAccepting = true;
        return;
    }
    auto found = std::find(clients.begin(), clients.end(), &connection);
    if (found == clients.end()) {
        return;
    }
    if (sending > 0) {
        *found = nullptr;
    } else {
        clients.erase(found);
    }
}

void BaseEncoder::onClientReceived(std::string_view, ISocketConnection&) {}

bool BaseEncoder::acceptClient(ISocketConnection&) { return true; }

bool BaseEncoder::hasNoClients() const {
    std::lock_guard lock(clientMutex);
    return clients.empty();
}

void BaseEncoder::sendAll(std::string_view data, DataType type) {
    std::lock_guard lock(clientMutex);
    ++sending;
    ScopeExit sweep([this] {
        if (--sending == 0) {
            std::erase(clients, nullptr);
        }
    });
    // Walk by index over the clients present when the pass began: a client connecting during the pass waits
    // for the next one, and a client closing during it is only nulled.
    const std::size_t count = clients.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (ISocketConnection* client = clients[i]) {
            client->send(data, type);
        }
    }
}

}  // namespace Halvorn::SocketComms
