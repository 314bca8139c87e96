#pragma once

#include <cstdint>
#include <string>

#include "socketcomms/AddressText.h"

namespace Halvorn::SocketComms {

enum class AddressType : std::uint32_t {
    IPv6 = 0,
    IPv4 = 1,
    // The host was unusable or the port was 0: address empty, port 0.
    Invalid = 2,
};

// A peer endpoint: address text, port and address family. A host name is resolved once, at construction; the
// first IPv4 answer wins over any IPv6 one. Literal addresses are stored as written.
class SocketConfiguration {
public:
    // Never throws for an unusable host; gives Invalid instead.
    SocketConfiguration(std::string host, std::uint16_t port);

    std::uint16_t getPort() const { return port; }
    // An IPv4 or IPv6 loopback text, or exactly "localhost".
    bool isLoopback() const;

    bool operator==(const SocketConfiguration&) const = default;

    std::string address;
    std::uint16_t port = 0;
    AddressType type = AddressType::Invalid;
};

}  // namespace Halvorn::SocketComms
