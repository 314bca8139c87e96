#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "socketcomms/HTTPVersion.h"

namespace Halvorn::SocketComms {

struct HTTPResponse {
    HTTPVersion version = HTTPVersion::HTTP_1_0;
    int statusClass = 0;
    int statusCode = 0;
    std::string reason;
    // The path of the request that the response answers; filled in by the request.
    std::string path;
    // In arrival order, duplicates kept.
    std::vector<std::pair<std::string, std::string>> headers;
    // Absent when the response carried no body bytes.
    std::optional<std::string> body;

    // The value of the first header of that name, compared without regard to case.
    std::optional<std::string_view> header(std::string_view name) const;
};

}  // namespace Halvorn::SocketComms
