/*
 * Maps a method to its request-line text through a table indexed by the enumeration's value.
 */
#include "socketcomms/HTTPMethod.h"

#include <array>
#include <stdexcept>
#include <string>

namespace Halvorn::SocketComms {

std::string_view toText(HTTPMethod method) {
    // The order must match the enumerators' values, and a new method needs an entry here.
    static constexpr std::array<std::string_view, 5> texts{"GET", "POST", "PUT", "PATCH", "DELETE"};
    auto index = static_cast<int>(method);
    if (index < 0 || index >= static_cast<int>(texts.size())) {
        throw std::out_of_range("Invalid HTTPMethod value: " + std::to_string(index));
    }
    return texts[static_cast<std::size_t>(index)];
}

}  // namespace Halvorn::SocketComms
