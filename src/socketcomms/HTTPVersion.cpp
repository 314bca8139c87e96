/*
 * Converts between HTTP versions and their text, for writing request lines and reading status
 * lines; the two directions must accept the same set.
 */
#include "socketcomms/HTTPVersion.h"

#include <stdexcept>
#include <string>

#include "core/StringUtils.h"

namespace Halvorn::SocketComms {

std::string_view toText(HTTPVersion version) {
    switch (version) {
        case HTTPVersion::HTTP_1_0:
            return "HTTP/1.0";
        case HTTPVersion::HTTP_1_1:
            return "HTTP/1.1";
    }
    // Reached only by a value cast from outside the enumeration.
    throw std::out_of_range("Invalid HTTPVersion value: " + std::to_string(static_cast<int>(version)));
}

HTTPVersion parseHTTPVersion(std::string_view token) {
    // The whole token must match, so "HTTP/2" or "HTTP/1" throws.
    if (Halvorn::String::equalsIgnoreCase(token, "HTTP/1.1")) return HTTPVersion::HTTP_1_1;
    if (Halvorn::String::equalsIgnoreCase(token, "HTTP/1.0")) return HTTPVersion::HTTP_1_0;
    throw std::out_of_range("Invalid HTTPVersion value: " + std::string(token));
}

}  // namespace Halvorn::SocketComms
