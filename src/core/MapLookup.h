#pragma once

#include <stdexcept>
#include <type_traits>

namespace Halvorn::Core {

// The value stored under a key. A missing key is a caller's error and throws std::out_of_range with the
// engine's one text for it: "invalid map<K, T> key" for ordered maps, "invalid unordered_map<K, T> key"
// for hash maps. The result is const when the map is.
template <class Map, class Key>
auto& mapAt(Map& map, const Key& key) {
    const auto entry = map.find(key);
    if (entry == map.end()) {
        if constexpr (requires { typename std::remove_cvref_t<Map>::key_compare; }) {
            throw std::out_of_range("invalid map<K, T> key");
        } else {
            throw std::out_of_range("invalid unordered_map<K, T> key");
        }
    }
    return entry->second;
}

}  // namespace Halvorn::Core
