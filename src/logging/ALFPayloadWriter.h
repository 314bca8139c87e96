#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace Halvorn::Logging {

// Builds an ALF payload: little-endian numbers, texts as a 16-bit length and their bytes, type paths as a 16-bit
// count and the values, no padding.
class ALFPayloadWriter {
public:
    // Longest text and longest type path the 16-bit length fields can carry.
    static constexpr std::size_t maximumTextLength = 32767;

    void writeU16(std::uint16_t value);
    void writeU32(std::uint32_t value);
    void writeDouble(double value);
    // std::length_error for a text longer than maximumTextLength.
    void writeText(std::string_view text);
    // std::length_error for more than 65535 values.
    void writeU16List(std::span<const std::uint16_t> values);

    const std::vector<std::byte>& bytes() const { return payload; }
    std::vector<std::byte> take() { return std::move(payload); }

private:
    template <typename Unsigned>
    void writeUnsigned(Unsigned value);

    std::vector<std::byte> payload;
};

}  // namespace Halvorn::Logging
