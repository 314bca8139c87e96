/*
 * Appends numbers, texts and lists to one growing byte buffer, low byte first whatever the byte
 * order of the machine. The wider writers reduce to the unsigned one, and take() moves the
 * finished buffer out.
 */
#include "logging/ALFPayloadWriter.h"

#include <bit>
#include <stdexcept>

namespace Halvorn::Logging {

template <typename Unsigned>
void ALFPayloadWriter::writeUnsigned(Unsigned value) {
    // Shifting by 8 bits a step and keeping the low byte makes 0x1234 come out as 34 12.
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) payload.push_back(static_cast<std::byte>(value >> (8 * i)));
}

void ALFPayloadWriter::writeU16(std::uint16_t value) { writeUnsigned(value); }

void ALFPayloadWriter::writeU32(std::uint32_t value) { writeUnsigned(value); }

void ALFPayloadWriter::writeDouble(double value) { writeUnsigned(std::bit_cast<std::uint64_t>(value)); }

void ALFPayloadWriter::writeText(std::string_view text) {
    // Checked before the length goes out, so a refused text leaves the payload as it was.
    if (text.size() > maximumTextLength) throw std::length_error("ALF text longer than 32767 bytes");
    writeU16(static_cast<std::uint16_t>(text.size()));
    const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
    payload.insert(payload.end(), bytes.begin(), bytes.end());
}

void ALFPayloadWriter::writeU16List(std::span<const std::uint16_t> values) {
    // The count must fit its 16-bit field; a longer list would wrap it and make readers misplace
    // what follows.
    if (values.size() > 0xFFFF) throw std::length_error("ALF type path longer than 65535 values");
    writeU16(static_cast<std::uint16_t>(values.size()));
    for (std::uint16_t value : values) writeU16(value);
}

}  // namespace Halvorn::Logging
