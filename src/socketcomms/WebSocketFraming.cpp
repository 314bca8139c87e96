/*
 * Encodes WebSocket frames, parses their headers and produces the keys of the opening handshake.
 * parseHeader stops at the end of the header, leaving the caller to locate the payload by
 * headerLength and unmask it with applyMask. The only state kept between calls is a random
 * generator per thread, from which keys and masks are drawn.
 */
#include "socketcomms/WebSocketFraming.h"

#include <random>
#include <sstream>

#include <Poco/Base64Encoder.h>
#include <Poco/SHA1Engine.h>

namespace Halvorn::SocketComms::WebSocketFraming {

namespace {

std::string base64(const void* data, std::size_t size) {
    std::ostringstream text;
    Poco::Base64Encoder encoder(text);
    encoder.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing writes out the last incomplete group with its padding; without it the end of the
    // text could be missing.
    encoder.close();
    return text.str();
}

std::mt19937& randomSource() {
    // Each thread seeds its own generator on first use, so callers need no lock.
    thread_local std::mt19937 source{std::random_device{}()};
    return source;
}

}  // namespace

std::string acceptKey(std::string_view key) {
    Poco::SHA1Engine sha1;
    // The constant is the GUID fixed by the WebSocket protocol. It is appended to the key's text
    // as received, not to the decoded bytes.
    sha1.update(std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    const Poco::DigestEngine::Digest& digest = sha1.digest();
    return base64(digest.data(), digest.size());
}

std::string newKey() {
    std::array<std::uint8_t, 16> bytes{};
    for (auto& b : bytes) b = static_cast<std::uint8_t>(randomSource()());
    return base64(bytes.data(), bytes.size());
}

std::array<std::uint8_t, 4> newMask() {
    std::uint32_t value = randomSource()();
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::optional<FrameHeader> parseHeader(std::span<const std::byte> bytes) {
    if (bytes.size() < 2) return std::nullopt;
    FrameHeader header;
    header.firstByte = static_cast<std::uint8_t>(bytes[0]);
    auto second = static_cast<std::uint8_t>(bytes[1]);
    header.masked = (second & 0x80) != 0;
    std::uint64_t length = second & 0x7F;
    std::size_t position = 2;
    std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
    // Nothing is returned until the whole header has arrived, so the caller can retry with more
    // bytes. A masked frame with length code 126 needs 2 + 2 + 4 = 8.
    if (bytes.size() < position + extra + (header.masked ? 4 : 0)) return std::nullopt;
    if (extra > 0) {
        length = 0;
        // Most significant byte first: 0x01 0x2C gives 300.
        for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | static_cast<std::uint8_t>(bytes[position + i]);
        position += extra;
    }
    if (header.masked) {
        for (std::size_t i = 0; i < 4; ++i) header.mask[i] = static_cast<std::uint8_t>(bytes[position + i]);
        position += 4;
    }
    header.payloadLength = length;
    header.headerLength = position;
    return header;
}

std::vector<std::byte> encodeFrame(std::uint8_t firstByte, std::span<const std::byte> payload,
                                   std::optional<std::array<std::uint8_t, 4>> mask) {
    std::vector<std::byte> frame;
    // 14 is the longest header: 2 fixed bytes, 8 of length and 4 of mask.
    frame.reserve(payload.size() + 14);
    frame.push_back(std::byte{firstByte});
    const std::uint8_t maskBit = mask ? 0x80 : 0x00;
    std::uint64_t size = payload.size();
    // 126 and 127 are markers in the 7-bit field, so 125 is the largest size it holds itself.
    if (size < 126) {
        frame.push_back(std::byte(maskBit | static_cast<std::uint8_t>(size)));
    } else if (size <= 0xFFFF) {
        frame.push_back(std::byte(maskBit | 126));
        frame.push_back(std::byte(static_cast<std::uint8_t>(size >> 8)));
        frame.push_back(std::byte(static_cast<std::uint8_t>(size)));
    } else {
        frame.push_back(std::byte(maskBit | 127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(std::byte(static_cast<std::uint8_t>(size >> shift)));
    }
    if (mask) {
        for (std::uint8_t b : *mask) frame.push_back(std::byte{b});
    }
    std::size_t start = frame.size();
    frame.insert(frame.end(), payload.begin(), payload.end());
    // Only the copied payload is masked; the header stays readable and the caller's bytes
    // unchanged.
    if (mask) applyMask(std::span(frame).subspan(start), *mask);
    return frame;
}

std::vector<std::byte> encodeFrame(std::uint8_t firstByte, std::string_view payload,
                                   std::optional<std::array<std::uint8_t, 4>> mask) {
    return encodeFrame(firstByte, std::as_bytes(std::span(payload.data(), payload.size())), mask);
}

// XOR undoes itself, so the same call masks and unmasks. The offset keeps a payload handled in
// pieces in step with the mask: a piece starting at offset 5 begins with mask[1].
void applyMask(std::span<std::byte> payload, const std::array<std::uint8_t, 4>& mask, std::uint64_t offset) {
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= std::byte{mask[(offset + i) % 4]};
}

}  // namespace Halvorn::SocketComms::WebSocketFraming
