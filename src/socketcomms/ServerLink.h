#pragma once

#include <mutex>
#include <utility>

namespace Halvorn::SocketComms {

class SocketServer;

// What a connection factory holds of its server. The library keeps a factory alive as long as any of its
// connections still runs, which can be longer than the server lives; the server detaches itself before it
// goes, and from then on the factory admits no connection to it.
class ServerLink {
public:
    explicit ServerLink(SocketServer& server) : server(&server) {}
    ServerLink(const ServerLink&) = delete;
    ServerLink& operator=(const ServerLink&) = delete;

    // Calls make(server) and counts the result as a live connection of the server, or returns null when the
    // server has detached. Under the link's lock, so a server that has detached waits only for connections
    // admitted before.
    template <typename Make>
    auto admit(Make make) -> decltype(make(std::declval<SocketServer&>())) {
        std::lock_guard lock(mutex);
        if (server == nullptr) {
            return nullptr;
        }
        auto made = make(*server);
        countAdmitted();
        return made;
    }

    void detach() {
        std::lock_guard lock(mutex);
        server = nullptr;
    }

private:
    void countAdmitted();

    std::mutex mutex;
    SocketServer* server;
};

}  // namespace Halvorn::SocketComms
