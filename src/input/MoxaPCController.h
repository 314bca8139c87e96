#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/MOXAPCBridge.h"
#include "input/MoxaFunctions.h"
#include "input/MoxaTool.h"
#include "socketcomms/SerialConfiguration.h"
#include "socketcomms/TCPClient.h"

namespace Trelmar::Input {

// The serial bridges of a Moxa PC towards one receiver: per bridged serial port a bridge and the TCP client
// that feeds it from a receiver port. A client is found by its TCP port, a bridge by its serial port's name.
//
// Every operation runs on the configuration's thread; the controller has no lock of its own. Clients are
// stopped before the bridges they feed are destroyed, so no TCP thread calls into a destroyed bridge.
class MoxaPCController {
public:
    static constexpr std::int64_t defaultKeepAliveMicroseconds = 10'000'000;

    // The tool decides whether bridges may be configured at all.
    explicit MoxaPCController(std::string receiverAddress, std::shared_ptr<MoxaTool> tool = getMoxaTool(),
                              std::int64_t keepAliveMicroseconds = defaultKeepAliveMicroseconds);
    ~MoxaPCController();
    MoxaPCController(const MoxaPCController&) = delete;
    MoxaPCController& operator=(const MoxaPCController&) = delete;

    // (Re)bridges one serial port to a receiver port: false without the tool (nothing changed), otherwise
    // whether removing the old bridge and adding the new one both succeeded.
    bool configurePort(const Halvorn::SocketComms::SerialConfiguration& settings, std::uint16_t tcpPort);
    // Stops and removes the client of that TCP port and the bridge of that serial port (with the client that
    // feeds it), whichever exist. False only when an exception interrupted the work (written on "MOXA").
    bool removePort(std::string_view portName, std::uint16_t tcpPort);
    // Adds a bridge and its started client. An exception is written on "MOXA" and gives false; what was
    // already added stays.
    bool addBridge(std::uint16_t tcpPort, const Halvorn::SocketComms::SerialConfiguration& settings);
    // True when every bridge has received TCP data since its last connection, and when there is none.
    bool allBridgesReceivedData() const;
    // Stops every client, then destroys every client and every bridge, as the destructor does.
    void clear();

private:
    void removeClient(std::list<Halvorn::SocketComms::TCPClient>::iterator client);

    std::list<Halvorn::SocketComms::TCPClient> tcpClients;
    std::vector<std::unique_ptr<MOXAPCBridge>> bridges;
    std::string receiverAddress;
    std::shared_ptr<MoxaTool> tool;
    std::int64_t keepAliveMicroseconds;
};

}  // namespace Trelmar::Input
