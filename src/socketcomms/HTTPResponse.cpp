/*
 * Looks up a header by scanning in arrival order; the returned view points into this response's
 * headers.
 */
#include "socketcomms/HTTPResponse.h"

#include "core/StringUtils.h"

namespace Halvorn::SocketComms {

std::optional<std::string_view> HTTPResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (Halvorn::String::equalsIgnoreCase(key, name)) return value;
    }
    return std::nullopt;
}

}  // namespace Halvorn::SocketComms
