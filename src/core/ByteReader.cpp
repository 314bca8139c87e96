/*
 * Moves raw bytes between streams and memory, and decodes numbers and text from a byte buffer. The
 * numeric reads go through readUnsigned, which checks the length, assembles the value and only
 * then moves the cursor. Values are built by shifts, so the result does not depend on the byte
 * order of the machine.
 */
#include "core/ByteReader.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace Halvorn::Core {

std::vector<std::byte> readBytes(std::istream& input, std::size_t count) {
    std::vector<std::byte> bytes(count);
    readBytes(input, std::span<std::byte>(bytes));
    return bytes;
}

std::istream& readBytes(std::istream& input, std::span<std::byte> buffer) {
    return input.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(buffer.size()));
}

std::ostream& writeBytes(std::ostream& output, std::span<const std::byte> data) {
    return output.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

ByteReader::ByteReader(std::span<const std::byte> data, std::int32_t byteOrder) : data(data), byteOrder(byteOrder) {}

std::uint64_t ByteReader::remaining() const { return data.size() - position; }

void ByteReader::advance(std::uint64_t count) { position += count; }

void ByteReader::require(std::uint64_t count) const {
    // A cursor advanced past the end makes remaining() wrap; never read beyond the buffer because of it.
    if (position > data.size() || remaining() < count) throw std::out_of_range("Not enough bytes");
}

template <typename Unsigned>
Unsigned ByteReader::readUnsigned() {
    require(sizeof(Unsigned));
    Unsigned value = 0;
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        const auto byte = std::to_integer<Unsigned>(data[position + i]);
        // The shift puts byte i at its place in the value: the bytes 01 02 read as 16 bits give
        // 0x0201 in order 0 and 0x0102 in any other order.
        const std::size_t shift = byteOrder == 0 ? i : sizeof(Unsigned) - 1 - i;
        value = static_cast<Unsigned>(value | static_cast<Unsigned>(byte << (8 * shift)));
    }
    position += sizeof(Unsigned);
    return value;
}

std::uint8_t ByteReader::readU8() { return readUnsigned<std::uint8_t>(); }

bool ByteReader::readBool() { return readU8() != 0; }

std::uint16_t ByteReader::readU16() { return readUnsigned<std::uint16_t>(); }

std::uint32_t ByteReader::readU32() { return readUnsigned<std::uint32_t>(); }

double ByteReader::readDouble() { return std::bit_cast<double>(readUnsigned<std::uint64_t>()); }

std::string ByteReader::readString(std::uint64_t count) {
    require(count);
    // The count alone sets the length, so zero bytes inside the text are kept.
    std::string text(reinterpret_cast<const char*>(data.data() + position), count);
    position += count;
    return text;
}

std::vector<std::uint16_t> ByteReader::readU16List(std::uint64_t count) {
    // Checked as a whole first, so a short list leaves the cursor where it was.
    if (count > remaining() / 2) throw std::out_of_range("Not enough bytes");
    // With the cursor past the end, remaining() wraps and the test above can pass; this check
    // catches that case. The product cannot overflow, because count is at most half of remaining()
    // here.
    require(count * 2);
    std::vector<std::uint16_t> values;
    values.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) values.push_back(readU16());
    return values;
}

}  // namespace Halvorn::Core
