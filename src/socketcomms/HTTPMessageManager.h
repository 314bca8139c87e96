#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "socketcomms/HTTPResponse.h"
#include "socketcomms/MessageManager.h"

namespace Halvorn::SocketComms {

// Reads a response's status line and header lines (the text before the blank line, without it). Header lines
// are "name: value" with the value's surrounding blanks dropped; lines without a name are skipped.
// Throws std::out_of_range for an unknown version and std::invalid_argument for a status line without a
// decimal code.
HTTPResponse parseResponseHead(std::string_view head);

// Assembles HTTP/1.x responses from the stream of one connection, whatever the read boundaries, and publishes
// each complete response on messageReceived. Bodies are sized (Content-Length), chunked (every chunk appended)
// or, with neither, delimited by the end of the stream (onEndOfStream). Outbound: the request text.
class HTTPMessageManager : public MessageManager<std::string, HTTPResponse> {
public:
    // Larger heads, chunk lines or bodies are refused (std::length_error) rather than buffered without bound.
    static constexpr std::size_t maxHeadSize = 64 * 1024;
    static constexpr std::size_t maxBodySize = 64 * 1024 * 1024;

    explicit HTTPMessageManager(std::string host);

    // Throws on a malformed response; the response being assembled is then dropped.
    void onData(std::span<const std::byte> bytes) override;
    // A new connection: whatever was half assembled is dropped.
    void resetFraming() override;
    // The peer closed the connection: completes a body delimited by the close, drops any other partial response.
    void onEndOfStream();

    const std::string& getHost() const { return host; }

private:
    enum class Stage { Idle, Head, SizedBody, ChunkSize, ChunkData, ChunkDataEnd, Trailers, UntilClose };

    bool step(std::size_t& position);
    void appendBody(std::string_view bytes);
    void publish();

    HTTPResponse response;
    std::string host;
    Stage stage = Stage::Idle;
    std::uint64_t remaining = 0;
    std::string body;
    // Received bytes not yet consumed: a partial head or chunk line.
    std::string input;
};

}  // namespace Halvorn::SocketComms
