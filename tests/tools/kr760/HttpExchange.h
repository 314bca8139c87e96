#pragma once

// One HTTP/1.1 exchange over a raw socket, for tests of simulated peers: the request goes out byte for byte as the
// test writes it, and the answer is read up to the end of its sized body.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/RawLink.h"

namespace ToolsTest {

struct HttpAnswer {
    int status = 0;  // 0: no answer (refused connection, closed link)
    std::string head;
    std::string body;
};

// The answer's body length once its head is complete.
inline std::optional<std::size_t> answerLength(const std::string& bytes) {
    const auto headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string::npos) return std::nullopt;
    std::size_t length = 0;
    const auto field = bytes.find("Content-Length: ");
    if (field != std::string::npos && field < headEnd) {
        const char* first = bytes.data() + field + 16;
        std::from_chars(first, bytes.data() + headEnd, length);
    }
    return headEnd + 4 + length;
}

inline HttpAnswer exchange(const std::string& address, std::uint16_t port, const std::string& request) {
    HttpAnswer answer;
    try {
        RawLink link(address, port);
        link.send(request);
        const bool complete = link.readUntil([](const std::string& bytes) {
            const auto length = answerLength(bytes);
            return length && bytes.size() >= *length;
        });
        if (!complete) return answer;
        const std::string& bytes = link.received();
        const auto headEnd = bytes.find("\r\n\r\n");
        answer.head = bytes.substr(0, headEnd);
        answer.body = bytes.substr(headEnd + 4, *answerLength(bytes) - headEnd - 4);
        std::from_chars(bytes.data() + 9, bytes.data() + 12, answer.status);
    } catch (const std::runtime_error&) {
    }
    return answer;
}

// A request with the Host header and, for a body, its length.
inline std::string request(std::string_view method, std::string_view target, const std::string& host,
                           const std::vector<std::string>& headerLines = {}, std::string_view body = {}) {
    std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& line : headerLines) text += line + "\r\n";
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + std::string(body);
}

}  // namespace ToolsTest
