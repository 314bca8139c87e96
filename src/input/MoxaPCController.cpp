/*
 * Keeps serial bridges and the TCP clients that feed them, and replaces or removes them by port.
 * configurePort first removes what uses the serial port or the TCP port, then adds a new pair;
 * both steps turn standard exceptions into a trace line and a false result. Each bridge remembers
 * the client it is attached to, and removal compares that address to find the pair.
 */
#include "input/MoxaPCController.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "input/MoxaTrace.h"
#include "socketcomms/SocketConfiguration.h"

namespace Trelmar::Input {

using Halvorn::SocketComms::SerialConfiguration;
using Halvorn::SocketComms::SocketConfiguration;
using Halvorn::SocketComms::TCPClient;

MoxaPCController::MoxaPCController(std::string receiverAddress, std::shared_ptr<MoxaTool> tool,
                                   std::int64_t keepAliveMicroseconds)
    : receiverAddress(std::move(receiverAddress)),
      tool(tool ? std::move(tool) : std::make_shared<MoxaTool>()),
      keepAliveMicroseconds(keepAliveMicroseconds) {}

MoxaPCController::~MoxaPCController() { clear(); }

bool MoxaPCController::configurePort(const SerialConfiguration& settings, std::uint16_t tcpPort) {
    if (!moxaControllerAvailable(*tool)) return false;
    // Both results are stored before they are combined, so the new bridge is added even when the
    // removal failed.
    const bool removed = removePort(settings.portName, tcpPort);
    const bool added = addBridge(tcpPort, settings);
    return removed && added;
}

bool MoxaPCController::removePort(std::string_view portName, std::uint16_t tcpPort) {
    try {
        // The two ports may belong to different pairs. With COM3 fed from 5001 and COM4 from 5002,
        // removing COM3 and 5002 takes away both clients and COM3's bridge, while COM4's bridge
        // stays, detached.
        const auto client = std::find_if(tcpClients.begin(), tcpClients.end(),
                                         [tcpPort](const TCPClient& each) { return each.getPort() == tcpPort; });
        if (client != tcpClients.end()) removeClient(client);

        const auto bridge = std::find_if(bridges.begin(), bridges.end(),
                                         [portName](const auto& each) { return each->getPortName() == portName; });
        if (bridge == bridges.end()) return true;
        // The client that feeds the bridge goes first, whatever its port: it must not call into a destroyed
        // bridge.
        const auto feeding = std::find_if(tcpClients.begin(), tcpClients.end(), [&](const TCPClient& each) {
            return &each == (*bridge)->getAttachedClient();
        });
        // Nothing is found when the first search already removed this client, because removeClient
        // then cleared the bridge's pointer.
        if (feeding != tcpClients.end()) removeClient(feeding);
        bridges.erase(bridge);
        return true;
    } catch (const std::exception& error) {
        traceMoxa(error.what());
        return false;
    }
}

bool MoxaPCController::addBridge(std::uint16_t tcpPort, const SerialConfiguration& settings) {
    try {
        // The bridge comes first because the client needs its message manager. Both references
        // stay valid as the containers grow: list nodes and separately allocated bridges do not
        // move.
        MOXAPCBridge& bridge = *bridges.emplace_back(std::make_unique<MOXAPCBridge>(settings));
        TCPClient& client =
            tcpClients.emplace_back(SocketConfiguration(receiverAddress, tcpPort), bridge.getMessageManager());
        client.setKeepAlive(keepAliveMicroseconds);
        // Attached before the start, so that the bridge does not miss the first connected signal.
        bridge.attach(client);
        client.start();
        return true;
    } catch (const std::exception& error) {
        traceMoxa(error.what());
        return false;
    }
}

bool MoxaPCController::allBridgesReceivedData() const {
    return std::all_of(bridges.begin(), bridges.end(), [](const auto& bridge) { return bridge->hasReceivedData(); });
}

void MoxaPCController::clear() {
    for (TCPClient& client : tcpClients) {
        // Caught per client, so that one failing stop does not keep the remaining clients from
        // being stopped.
        try {
            client.stop();
        } catch (const std::exception& error) {
            traceMoxa(error.what());
        }
    }
    for (const std::unique_ptr<MOXAPCBridge>& bridge : bridges) bridge->detach();
    tcpClients.clear();
    bridges.clear();
}

void MoxaPCController::removeClient(std::list<TCPClient>::iterator client) {
    client->stop();
    for (const std::unique_ptr<MOXAPCBridge>& bridge : bridges) {
        // The pointer is cleared before the client is erased; otherwise a later client at the same
        // address could be taken for this one.
        if (bridge->getAttachedClient() == &*client) bridge->detach();
    }
    tcpClients.erase(client);
}

}  // namespace Trelmar::Input
