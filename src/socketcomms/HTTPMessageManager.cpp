/*
 * Frames a stream of received bytes into HTTP responses with a small state machine. onData appends
 * each read to a buffer and calls step until it asks for more bytes; a step consumes at most one
 * element, such as a head, a chunk line or a stretch of body, and picks the stage for the next. A
 * finished response leaves through publish, which first puts the machine back to idle. An
 * exception on the way drops the partial response together with the buffered bytes.
 */
#include "socketcomms/HTTPMessageManager.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <utility>

#include "core/StringUtils.h"

namespace Halvorn::SocketComms {

using Halvorn::String::equalsIgnoreCase;
using Halvorn::String::trim;

namespace {

constexpr std::string_view lineEnd = "\r\n";
constexpr std::string_view headEnd = "\r\n\r\n";
constexpr std::string_view blanks = " \t";

// The whole text must parse: from_chars stops at the first foreign character, so "12x" leaves end
// short of the text and is refused. Blanks are refused too, which is why callers trim first.
template <typename T>
T parseDecimal(std::string_view text, const char* what) {
    T value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) throw std::invalid_argument(what);
    return value;
}

std::uint64_t parseChunkSize(std::string_view line) {
    // Chunk extensions (";name=value") carry nothing we use.
    line = trim(line.substr(0, line.find(';')), blanks);
    // Fifteen hex digits are 60 bits, so the conversion below cannot overflow and its result needs
    // no check. "1A;x=y" is cut to "1A" and yields 26.
    if (line.empty() || line.size() > 15 || !std::all_of(line.begin(), line.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        })) {
        throw std::invalid_argument("Invalid chunk size");
    }
    std::uint64_t size = 0;
    std::from_chars(line.data(), line.data() + line.size(), size, 16);
    return size;
}

// Only the last coding decides, because it is the outermost layer on the wire: "gzip, chunked"
// counts, "chunked, gzip" does not.
bool lastCodingIsChunked(std::string_view value) {
    auto codings = Halvorn::String::split(value, true, ',');
    return !codings.empty() && equalsIgnoreCase(trim(codings.back(), blanks), "chunked");
}

}  // namespace

HTTPResponse parseResponseHead(std::string_view head) {
    auto lines = Halvorn::String::splitAll(head, true, lineEnd);
    if (lines.empty()) throw std::invalid_argument("Empty HTTP response head");
    auto tokens = Halvorn::String::split(lines.front(), true, ' ');
    if (tokens.size() < 2) throw std::invalid_argument("Invalid HTTP status line");

    HTTPResponse response;
    response.version = parseHTTPVersion(tokens[0]);
    response.statusCode = parseDecimal<int>(trim(tokens[1]), "Invalid HTTP status code");
    response.statusClass = response.statusCode / 100;
    // The split at blanks also broke up the reason phrase, so it is joined again: "HTTP/1.1 404
    // Not Found" gives the reason "Not Found".
    for (std::size_t i = 2; i < tokens.size(); ++i) {
        if (i > 2) response.reason += ' ';
        response.reason += tokens[i];
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        // Only the first colon separates, so a value such as "a:80" keeps its own.
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = line.substr(0, colon);
        if (name.empty() || name.find_first_of(blanks) != std::string_view::npos) continue;
        response.headers.emplace_back(name, trim(line.substr(colon + 1), blanks));
    }
    return response;
}

HTTPMessageManager::HTTPMessageManager(std::string host) : host(std::move(host)) {}

void HTTPMessageManager::onData(std::span<const std::byte> bytes) {
    input.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t position = 0;
    try {
        // One read may complete several responses, or none.
        while (step(position)) {
        }
    } catch (...) {
        resetFraming();
        throw;
    }
    // Consumed bytes are erased once, after the loop, because step works with views into input
    // that an earlier erase would invalidate.
    input.erase(0, position);
}

// Returns true when the next stage can be tried at once and false when it needs more bytes.
// Position moves only past consumed bytes, so an incomplete element is looked at again from its
// start on the next read.
bool HTTPMessageManager::step(std::size_t& position) {
    std::string_view rest = std::string_view(input).substr(position);
    switch (stage) {
        case Stage::Idle: {
            if (rest.empty()) return false;
            constexpr std::string_view statusStart = "HTTP/";
            // Compares only as many bytes as have arrived, so a read that ends after "HT" still
            // counts as the start of a response.
            std::size_t n = std::min(rest.size(), statusStart.size());
            if (!equalsIgnoreCase(rest.substr(0, n), statusStart.substr(0, n))) {
                // Bytes outside a response are ignored.
                position = input.size();
                return false;
            }
            stage = Stage::Head;
            return true;
        }
        case Stage::Head: {
            std::size_t end = rest.find(headEnd);
            if (end == std::string_view::npos) {
                if (rest.size() > maxHeadSize) throw std::length_error("HTTP response head too long");
                return false;
            }
            response = parseResponseHead(rest.substr(0, end));
            position += end + headEnd.size();
            body.clear();
            auto transferEncoding = response.header("Transfer-Encoding");
            auto contentLength = response.header("Content-Length");
            // The order of these cases matters: an interim answer has no body, and chunked framing
            // takes precedence over a Content-Length. Without either header, only 204 and 304 are
            // complete at the blank line.
            if (response.statusClass == 1) {
                stage = Stage::Idle;  // an interim answer; the final response follows
            } else if (transferEncoding && lastCodingIsChunked(*transferEncoding)) {
                stage = Stage::ChunkSize;
            } else if (contentLength) {
                // Parsing as 32 bits makes a negative or larger number fail here, before the body
                // limit is compared.
                remaining = parseDecimal<std::uint32_t>(trim(*contentLength), "Invalid Content-Length");
                if (remaining > maxBodySize) throw std::length_error("HTTP response body too long");
                stage = Stage::SizedBody;
                if (remaining == 0) publish();
            } else if (response.statusCode == 204 || response.statusCode == 304) {
                publish();
            } else {
                stage = Stage::UntilClose;
            }
            return true;
        }
        case Stage::SizedBody:
        case Stage::ChunkData: {
            std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(rest.size(), remaining));
            appendBody(rest.substr(0, take));
            position += take;
            remaining -= take;
            // With 10 bytes remaining and 4 received, all 4 are taken and 6 stay open for the next
            // read.
            if (remaining > 0) return false;
            if (stage == Stage::SizedBody) {
                publish();
            } else {
                stage = Stage::ChunkDataEnd;
            }
            return true;
        }
        case Stage::ChunkDataEnd: {
            // The CRLF itself may be split between two reads.
            if (rest.size() < lineEnd.size()) return false;
            if (rest.substr(0, lineEnd.size()) != lineEnd) throw std::invalid_argument("Chunk data not ended by CRLF");
            position += lineEnd.size();
            stage = Stage::ChunkSize;
            return true;
        }
        case Stage::ChunkSize:
        case Stage::Trailers: {
            std::size_t end = rest.find(lineEnd);
            if (end == std::string_view::npos) {
                if (rest.size() > maxHeadSize) throw std::length_error("HTTP chunk line too long");
                return false;
            }
            std::string_view line = rest.substr(0, end);
            position += end + lineEnd.size();
            // Trailer lines are consumed and discarded; the empty line after them completes the
            // response.
            if (stage == Stage::Trailers) {
                if (line.empty()) publish();
                return true;
            }
            remaining = parseChunkSize(line);
            // Refuses a chunk by its announced size, before its data is buffered: with 60 MiB
            // held, a 5 MiB chunk fails against the 64 MiB limit.
            if (remaining > maxBodySize - body.size()) throw std::length_error("HTTP response body too long");
            stage = remaining == 0 ? Stage::Trailers : Stage::ChunkData;
            return true;
        }
        case Stage::UntilClose:
            appendBody(rest);
            position = input.size();
            return false;
    }
    return false;
}

// The body never grows past maxBodySize, so the subtraction cannot wrap around.
void HTTPMessageManager::appendBody(std::string_view bytes) {
    if (bytes.size() > maxBodySize - body.size()) throw std::length_error("HTTP response body too long");
    body.append(bytes);
}

// The state is moved out and reset before the signal is emitted, so subscribers run with the
// machine already idle. An empty body leaves the optional unset.
void HTTPMessageManager::publish() {
    HTTPResponse complete = std::move(response);
    if (!body.empty()) complete.body = std::move(body);
    response = HTTPResponse();
    body.clear();
    stage = Stage::Idle;
    messageReceived(complete);
}

// Touches the inbound side only; queued outbound messages stay.
void HTTPMessageManager::resetFraming() {
    response = HTTPResponse();
    body.clear();
    input.clear();
    remaining = 0;
    stage = Stage::Idle;
}

void HTTPMessageManager::onEndOfStream() {
    // Only in this stage does the close mark a valid end. A head followed directly by the close is
    // published without a body.
    if (stage == Stage::UntilClose) publish();
    resetFraming();
}

}  // namespace Halvorn::SocketComms
