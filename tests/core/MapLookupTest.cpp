/*
 * Checks that mapAt returns a reference to the stored value, keeps constness, and throws
 * out_of_range with a text that depends on the kind of map.
 */
#include "core/MapLookup.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>

namespace Halvorn::Core::MapLookupTestFile {
namespace {

// Map is deduced with its constness, so const maps work too. Key 9 must be absent from the map
// passed in.
template <class Map>
std::string missingKeyText(Map& map) {
    try {
        mapAt(map, 9);
    } catch (const std::out_of_range& error) {
        return error.what();
    }
    return "no exception";
}

TEST(MapLookupTest, FoundValuesAreTheStoredOnes) {
    std::map<int, std::string> ordered{{1, "one"}};
    mapAt(ordered, 1) += "!";
    EXPECT_EQ(ordered.at(1), "one!");
    const std::unordered_map<int, int> hashed{{2, 20}};
    // The reference has to be removed first, because is_const is false for any reference type.
    static_assert(std::is_const_v<std::remove_reference_t<decltype(mapAt(hashed, 2))>>);
    EXPECT_EQ(mapAt(hashed, 2), 20);
}

TEST(MapLookupTest, MissingKeyTextNamesTheKindOfMap) {
    std::map<int, int> ordered;
    const std::unordered_map<int, int> hashed;
    EXPECT_EQ(missingKeyText(ordered), "invalid map<K, T> key");
    EXPECT_EQ(missingKeyText(hashed), "invalid unordered_map<K, T> key");
}

}  // namespace
}  // namespace Halvorn::Core::MapLookupTestFile
