#pragma once

#include <cstddef>
#include <mutex>
#include <string_view>
#include <vector>

#include "socketcomms/IEncoder.h"

namespace Halvorn::SocketComms {

// An encoder that keeps the list of connected clients and broadcasts to all of them.
//
// The list does not own its clients; whoever reports to the encoder owns them and must outlive it.
// `sendAll` holds the (recursive) lock for the whole pass: a client that fails closes itself from within its
// own `send`, re-enters `onClientDisconnect` on the same thread, and is only marked; it is swept from the
// list when the pass ends. Holding the lock also keeps a client that disconnects on another thread from being
// destroyed while the pass still points at it.
class BaseEncoder : public IEncoder {
public:
    BaseEncoder() = default;
    BaseEncoder(const BaseEncoder&) = delete;
    BaseEncoder& operator=(const BaseEncoder&) = delete;
    ~BaseEncoder() override = default;

    void onClientConnect(ISocketConnection& connection) override;
    void onClientDisconnect(ISocketConnection& connection) override;
    void onClientReceived(std::string_view data, ISocketConnection& connection) override;

    // Whether a newly connected client enters the client list; a refused client is closed at once. Called with
    // the client-list lock held, so it may send a greeting that no broadcast overtakes; a client that closes
    // itself meanwhile (its send failed) is not listed, whatever the answer.
    virtual bool acceptClient(ISocketConnection& connection);

    // True when no client is listed, so that nothing is formatted for nobody.
    bool hasNoClients() const;

protected:
    void sendAll(std::string_view data, DataType type);

private:
    mutable std::recursive_mutex clientMutex;
    std::vector<ISocketConnection*> clients;
    // Depth of `sendAll` passes under way on the lock-holding thread; removal is deferred while above 0.
    unsigned sending = 0;
    // The client being asked by acceptClient, and whether it closed meanwhile.
    ISocketConnection* accepting = nullptr;
    bool closedWhileAccepting = false;
};

}  // namespace Halvorn::SocketComms
