#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "socketcomms/IMessageManager.h"

namespace Halvorn::SocketComms::Testing {

inline std::span<const std::byte> bytesOf(std::string_view text) { return std::as_bytes(std::span(text)); }

// Hands the stream to the manager in pieces ending at the given cut positions (ascending), then the rest.
inline void feedInPieces(IMessageManager& manager, std::string_view stream, const std::vector<std::size_t>& cuts) {
    std::size_t begin = 0;
    for (std::size_t cut : cuts) {
        manager.onData(bytesOf(stream.substr(begin, cut - begin)));
        begin = cut;
    }
    manager.onData(bytesOf(stream.substr(begin)));
}

// The cut lists of the split tests: each single cut 0..size, then one piece per byte.
inline std::vector<std::vector<std::size_t>> everyCut(std::size_t size) {
    std::vector<std::vector<std::size_t>> cuts;
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 0; i <= size; ++i) {
        cuts.push_back({i});
        if (i > 0 && i < size) {
            everyByte.push_back(i);
        }
    }
    cuts.push_back(everyByte);
    return cuts;
}

}  // namespace Halvorn::SocketComms::Testing
