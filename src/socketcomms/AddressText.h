#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <netdb.h>
#include <netinet/in.h>

namespace Halvorn::SocketComms {

// Pure text tests for peer addresses.

// 1 to 65535.
bool isValidPort(unsigned value);

// One decimal octet: 1 to 3 ASCII digits, 0 to 255, no leading zero (0 itself allowed), nothing else.
bool isValidOctet(std::string_view text);
// One IPv6 group: 1 to 4 hexadecimal digits, nothing else.
bool isValidIPv6Group(std::string_view text);

// Exactly four dot-separated valid octets with nothing before or after. Texts the system resolver would also
// read (leading zeros as octal, trailing white space or line ends) are refused, so they can neither change the
// address nor reach a protocol header.
bool isIPv4Address(std::string_view text);
// A valid IPv4 address beginning "127.0.0.".
bool isIPv4Loopback(std::string_view text);

// Eight colon-separated valid groups after the first "::" (if any) is expanded; "1::2::3" passes because the
// second "::" only leaves empty parts that the expansion drops.
bool isIPv6Address(std::string_view text);
// "::1" in any spelling with zero groups of up to four digits.
bool isIPv6Loopback(std::string_view text);

// The eight-group form of a text holding "::"; throws std::invalid_argument
// "Argument is not an abbreviated IPv6 address" when it holds none.
std::string expandIPv6Address(std::string_view text);

// Lower-case hexadecimal groups without leading zeros; the first run of two or more zero groups is written "::".
std::string formatIPv6Address(const in6_addr& address);

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const noexcept { freeaddrinfo(list); }
};
using AddrInfoList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// The resolver's answer for a host (any family, AI_ADDRCONFIG | AI_CANONNAME), or null when resolution fails.
AddrInfoList toAddrInfo(std::string_view host);

// Whether the resolver would read the text as a numeric address (dotted, short, octal or hexadecimal forms).
bool isNumericHostText(std::string_view host);

}  // namespace Halvorn::SocketComms
