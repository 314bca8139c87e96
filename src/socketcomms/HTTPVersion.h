#pragma once

#include <string_view>

namespace Halvorn::SocketComms {

enum class HTTPVersion : int {
    HTTP_1_0 = 0,
    HTTP_1_1 = 1,
};

// "HTTP/1.0" or "HTTP/1.1"; std::out_of_range "Invalid HTTPVersion value: <n>" outside the enumeration.
std::string_view toText(HTTPVersion version);

// Reads a status line's version token without regard to case; std::out_of_range "Invalid HTTPVersion value: "
// followed by the token for any other text.
HTTPVersion parseHTTPVersion(std::string_view token);

}  // namespace Halvorn::SocketComms
