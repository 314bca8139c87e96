#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Halvorn::SocketComms::WebSocketFraming {

// Frame opcodes of RFC 6455.
enum Opcode : std::uint8_t {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA,
};
constexpr std::uint8_t finBit = 0x80;

// The Sec-WebSocket-Accept value that answers a Sec-WebSocket-Key.
std::string acceptKey(std::string_view key);
// A fresh random Sec-WebSocket-Key (16 random bytes, base64).
std::string newKey();

struct FrameHeader {
    std::uint8_t firstByte = 0;  // FIN, reserved bits and opcode
    bool masked = false;
    std::array<std::uint8_t, 4> mask{};
    std::uint64_t payloadLength = 0;
    std::size_t headerLength = 0;

    std::uint8_t opcode() const { return firstByte & 0x0F; }
    bool isControl() const { return (firstByte & 0x08) != 0; }
};

// The header at the start of the bytes; empty while they do not hold all of it yet.
std::optional<FrameHeader> parseHeader(std::span<const std::byte> bytes);

// One frame: clients pass a mask (RFC 6455 requires every client frame masked), servers none.
std::vector<std::byte> encodeFrame(std::uint8_t firstByte, std::span<const std::byte> payload,
                                   std::optional<std::array<std::uint8_t, 4>> mask);
std::vector<std::byte> encodeFrame(std::uint8_t firstByte, std::string_view payload,
                                   std::optional<std::array<std::uint8_t, 4>> mask);

// XORs the payload with the mask, in place; offset is the position of the first byte within the payload.
void applyMask(std::span<std::byte> payload, const std::array<std::uint8_t, 4>& mask, std::uint64_t offset = 0);

// A random mask key for a client frame.
std::array<std::uint8_t, 4> newMask();

}  // namespace Halvorn::SocketComms::WebSocketFraming
