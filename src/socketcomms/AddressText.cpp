/*
 * Checks, expands and formats IP address texts, and wraps getaddrinfo for host names. The validity
 * checks split a text at its separator, then require an exact number of parts that each pass a
 * test. Abbreviated IPv6 texts are first expanded to full groups, so the loopback and validity
 * checks work on one form. Formatting goes the other way, from address bytes to a shortened text.
 */
#include "socketcomms/AddressText.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace Halvorn::SocketComms {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The parts are views into the text, which must outlive them. "a::b" gives "a", "" and "b" when
// empty parts are kept, else "a" and "b".
std::vector<std::string_view> split(std::string_view text, char separator, bool keepEmpty) {
    std::vector<std::string_view> parts;
    std::size_t begin = 0;
    while (true) {
        std::size_t end = text.find(separator, begin);
        std::string_view part =
            text.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
        if (keepEmpty || !part.empty()) {
            parts.push_back(part);
        }
        if (end == std::string_view::npos) {
            return parts;
        }
        begin = end + 1;
    }
}

std::string join(const std::vector<std::string>& parts, char separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            text.push_back(separator);
        }
        text += parts[i];
    }
    return text;
}

// Exactly `count` separated parts (empty ones kept), each accepted by `isValid`.
bool hasValidParts(std::string_view text, char separator, std::size_t count, bool (*isValid)(std::string_view)) {
    const auto parts = split(text, separator, true);
    return parts.size() == count && std::all_of(parts.begin(), parts.end(), isValid);
}

// The text as eight-or-more groups when it holds "::", else unchanged.
std::string expandedIfAbbreviated(std::string_view text) {
    return text.find("::") == std::string_view::npos ? std::string(text) : expandIPv6Address(text);
}

}  // namespace

bool isValidPort(unsigned value) { return value >= 1 && value <= 65535; }

bool isValidOctet(std::string_view text) {
    // The limit of three digits also keeps the sum below at 999 or less, so it cannot overflow.
    if (text.empty() || text.size() > 3) {
        return false;
    }
    for (char c : text) {
        if (!isDigit(c)) {
            return false;
        }
    }
    // "0" passes but "01" does not.
    if (text.size() > 1 && text[0] == '0') {
        return false;
    }
    unsigned value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= 255;
}

bool isValidIPv6Group(std::string_view text) {
    if (text.empty() || text.size() > 4) {
        return false;
    }
    for (char c : text) {
        if (!isHexDigit(c)) {
            return false;
        }
    }
    return true;
}

bool isIPv4Address(std::string_view text) { return hasValidParts(text, '.', 4, isValidOctet); }

bool isIPv4Loopback(std::string_view text) { return text.starts_with("127.0.0.") && isIPv4Address(text); }

// Fills the gap with zero groups up to eight: "1::2" becomes "1:0:0:0:0:0:0:2". A text without
// "::" throws, so expandedIfAbbreviated tests for it first.
std::string expandIPv6Address(std::string_view text) {
    const std::size_t gap = text.size() < 2 ? std::string_view::npos : text.find("::");
    if (gap == std::string_view::npos) {
        throw std::invalid_argument("Argument is not an abbreviated IPv6 address");
    }
    std::vector<std::string> groups;
    for (std::string_view part : split(text.substr(0, gap), ':', false)) {
        groups.emplace_back(part);
    }
    // Starts at the second colon of the gap; the empty part this yields is dropped by the split.
    const auto right = split(text.substr(gap + 1), ':', false);
    // With eight or more groups already present nothing is added, and isIPv6Address then refuses a
    // count above eight.
    while (groups.size() + right.size() <= 7) {
        groups.emplace_back("0");
    }
    for (std::string_view part : right) {
        groups.emplace_back(part);
    }
    return join(groups, ':');
}

bool isIPv6Loopback(std::string_view text) {
    if (text == "::1") {
        return true;
    }
    const std::string expanded = expandedIfAbbreviated(text);
    std::vector<std::string> padded;
    for (std::string_view part : split(expanded, ':', true)) {
        std::string group(part);
        // Padding to four digits lets "0:0:0:0:0:0:0:1" and its fully written form meet in one
        // comparison.
        if (group.size() < 4) {
            group.insert(0, 4 - group.size(), '0');
        }
        padded.push_back(std::move(group));
    }
    return join(padded, ':') == "0000:0000:0000:0000:0000:0000:0000:0001";
}

bool isIPv6Address(std::string_view text) {
    if (isIPv6Loopback(text)) {
        return true;
    }
    return hasValidParts(expandedIfAbbreviated(text), ':', 8, isValidIPv6Group);
}

std::string formatIPv6Address(const in6_addr& address) {
    std::array<std::uint16_t, 8> groups{};
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // The address bytes are in network order, high byte first: 0x20 and 0x01 make 0x2001.
        groups[i] = static_cast<std::uint16_t>(address.s6_addr[2 * i] << 8 | address.s6_addr[2 * i + 1]);
    }
    // The first run of at least two zero groups, not the longest.
    std::size_t runStart = groups.size();
    std::size_t runLength = 0;
    for (std::size_t i = 0; i < groups.size() && runLength < 2; ++i) {
        if (groups[i] != 0) {
            continue;
        }
        std::size_t end = i;
        while (end < groups.size() && groups[end] == 0) {
            ++end;
        }
        if (end - i >= 2) {
            runStart = i;
            runLength = end - i;
        }
        // The group at end is not zero, or lies past the last one, so the loop's own increment may
        // skip it.
        i = end;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i == runStart) {
            text += "::";
            // Together with the loop's increment this steps over the whole run.
            i += runLength - 1;
            continue;
        }
        // No colon is added straight after "::", which already separates the groups.
        if (!text.empty() && text.back() != ':') {
            text.push_back(':');
        }
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (groups[i] >> shift) & 0xF;
            // Leading zeros are dropped, but the last digit stays: 0x00a0 gives "a0" and 0 gives
            // "0".
            if (digit == 0 && leading && shift > 0) {
                continue;
            }
            leading = false;
            text.push_back(hex[digit]);
        }
    }
    return text;
}

AddrInfoList toAddrInfo(std::string_view host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_ADDRCONFIG | AI_CANONNAME;
    addrinfo* list = nullptr;
    // getaddrinfo needs a terminated string, which a string_view does not promise.
    const std::string name(host);
    if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) {
        return nullptr;
    }
    return AddrInfoList(list);
}

bool isNumericHostText(std::string_view host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Accepts numeric addresses only, so no name lookup takes place.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* list = nullptr;
    const std::string name(host);
    if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) {
        return false;
    }
    // Only success leaves a list to free; the failure path above has none.
    freeaddrinfo(list);
    return true;
}

}  // namespace Halvorn::SocketComms
