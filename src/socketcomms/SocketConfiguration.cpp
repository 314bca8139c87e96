#include "socketcomms/SocketConfiguration.h"

#include <arpa/inet.h>

#include <utility>

namespace Halvorn::SocketComms {

namespace {

// The first non-empty IPv4 answer, else the first non-empty IPv6 one, else nothing.
std::string resolvedAddressText(const addrinfo* list) {
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addrlen != 0 && entry->ai_family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            return inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof text) != nullptr ? text : "";
        }
    }
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addrlen != 0 && entry->ai_family == AF_INET6) {
            return formatIPv6Address(reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr);
        }
    }
    return "";
}

}  // namespace

SocketConfiguration::SocketConfiguration(std::string host, std::uint16_t port) {
    if (port == 0) {
        return;
    }
    if (!isIPv6Address(host) && !isIPv4Address(host)) {
        // A text the resolver reads as a number but the address grammar refuses (192.168.001.010, 127.1) would
        // reach a different host than the one written: refuse it rather than resolve it.
        if (isNumericHostText(host)) {
            return;
        }
        AddrInfoList list = toAddrInfo(host);
        host = resolvedAddressText(list.get());
    }
    if (isIPv6Address(host)) {
        type = AddressType::IPv6;
    } else if (isIPv4Address(host)) {
        type = AddressType::IPv4;
    } else {
        return;
    }
    address = std::move(host);
    this->port = port;
}

bool SocketConfiguration::isLoopback() const {
    return isIPv4Loopback(address) || isIPv6Loopback(address) || address == "localhost";
}

}  // namespace Halvorn::SocketComms
