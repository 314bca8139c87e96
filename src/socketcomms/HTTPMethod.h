#pragma once

#include <string_view>

namespace Halvorn::SocketComms {

enum class HTTPMethod : int {
    GET = 0,
    POST = 1,
    PUT = 2,
    PATCH = 3,
    DELETE = 4,
};

// The text of the request line; std::out_of_range "Invalid HTTPMethod value: <n>" outside the enumeration.
std::string_view toText(HTTPMethod method);

}  // namespace Halvorn::SocketComms
