#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "core/Exceptions.h"

namespace Halvorn::Core {

// One stream read of count bytes into a zero-filled vector of exactly that size. The vector keeps its size
// whatever the stream delivered; the stream's state tells whether every byte came.
std::vector<std::byte> readBytes(std::istream& input, std::size_t count);

// One stream read of buffer.size() bytes into the buffer.
std::istream& readBytes(std::istream& input, std::span<std::byte> buffer);

// One stream write of the bytes; failures show in the stream's state.
std::ostream& writeBytes(std::ostream& output, std::span<const std::byte> data);

// Cursor over a byte buffer it does not own. Byte order 0 is little-endian, any other value big-endian.
// Every typed read checks the bytes left first and throws std::out_of_range "Not enough bytes" without
// moving the cursor when too few remain.
class ByteReader {
public:
    explicit ByteReader(std::span<const std::byte> data, std::int32_t byteOrder = 0);

    // Length minus position; wraps when advance went past the end.
    std::uint64_t remaining() const;
    // Moves the cursor without a check: callers test remaining() first.
    void advance(std::uint64_t count);
    std::uint64_t getPosition() const { return position; }

    std::uint8_t readU8();
    bool readBool();
    std::uint16_t readU16();
    std::uint32_t readU32();
    double readDouble();
    // Exactly count bytes as text.
    std::string readString(std::uint64_t count);
    std::vector<std::uint16_t> readU16List(std::uint64_t count);

private:
    // Throws unless count bytes lie between the cursor and the end.
    void require(std::uint64_t count) const;
    template <typename Unsigned>
    Unsigned readUnsigned();

    std::span<const std::byte> data;
    std::int32_t byteOrder;
    std::uint64_t position = 0;
};

}  // namespace Halvorn::Core
