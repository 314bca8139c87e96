#pragma once

// Builders for NovAtel binary frames and access to the recorded captures, shared by the codec tests.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/novatel/CRC32.h"

namespace NovAtelTest {

using Bytes = std::vector<std::byte>;

inline Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) {
        out.push_back(static_cast<std::byte>(v));
    }
    return out;
}

inline Bytes bytesOf(std::string_view text) {
    const auto* first = reinterpret_cast<const std::byte*>(text.data());
    return Bytes(first, first + text.size());
}

inline void append(Bytes& to, std::span<const std::byte> from) { to.insert(to.end(), from.begin(), from.end()); }

inline void putLE(Bytes& to, std::size_t offset, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        to[offset + i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
    }
}

struct FrameSpec {
    std::uint16_t id = 1;
    std::uint16_t week = 2000;
    std::uint32_t milliseconds = 0;
    std::uint16_t sequence = 0;
    std::uint8_t headerLength = 28;
    // Written into the length field when set; otherwise the payload size.
    int claimedLength = -1;
    bool goodCRC = true;
};

// Header, payload and the little-endian CRC-32 of both.
inline Bytes makeFrame(const FrameSpec& layout, std::span<const std::byte> payload) {
    Bytes frame(layout.headerLength, std::byte{0});
    frame[0] = std::byte{0xAA};
    frame[1] = std::byte{0x44};
    frame[2] = std::byte{0x12};
    frame[3] = static_cast<std::byte>(layout.headerLength);
    if (layout.headerLength >= 20) {
        putLE(frame, 4, layout.id, 2);
        putLE(frame, 8, layout.claimedLength >= 0 ? static_cast<std::uint64_t>(layout.claimedLength) : payload.size(),
              2);
        putLE(frame, 10, layout.sequence, 2);
        putLE(frame, 14, layout.week, 2);
        putLE(frame, 16, layout.milliseconds, 4);
    }
    append(frame, payload);
    std::uint32_t crc = Halvorn::NovAtel::crc32Bytewise(frame);
    if (!layout.goodCRC) {
        crc ^= 1U;
    }
    frame.resize(frame.size() + 4);
    putLE(frame, frame.size() - 4, crc, 4);
    return frame;
}

// Writes a log payload field by field in the little-endian wire types of the NovAtel logs.
class PayloadWriter {
public:
    PayloadWriter& u8(std::uint64_t value) { return put(value, 1); }
    PayloadWriter& u16(std::uint64_t value) { return put(value, 2); }
    PayloadWriter& u32(std::uint64_t value) { return put(value, 4); }
    PayloadWriter& f32(float value) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return put(bits, 4);
    }
    PayloadWriter& f64(double value) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &value, sizeof bits);
        return put(bits, 8);
    }
    // A fixed char[width] field: the text cut or padded with NUL bytes.
    PayloadWriter& chars(std::string_view text, std::size_t width) {
        Bytes field = bytesOf(text.substr(0, width));
        field.resize(width, std::byte{0});
        append(data, field);
        return *this;
    }
    // A variable-length string field of at most maxBytes: the text, its NUL and padding to a multiple of 4
    // bytes; a text of maxBytes characters or more fills the field without a NUL.
    PayloadWriter& string(std::string_view text, std::size_t maxBytes) {
        if (text.size() >= maxBytes) {
            return chars(text, maxBytes);
        }
        return chars(text, std::min(maxBytes, (text.size() / 4 + 1) * 4));
    }
    PayloadWriter& raw(std::span<const std::byte> bytes) {
        append(data, bytes);
        return *this;
    }
    // The offset of the next field, to find a count again in the payload.
    std::size_t offset() const { return data.size(); }
    const Bytes& bytes() const { return data; }

private:
    PayloadWriter& put(std::uint64_t value, std::size_t width) {
        data.resize(data.size() + width);
        putLE(data, data.size() - width, value, width);
        return *this;
    }

    Bytes data;
};

inline Bytes readCapture(const std::string& name) {
    const std::string path = std::string(TRELMAR_TEST_DATA_DIR) + "/novatel/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytesOf(content);
}

}  // namespace NovAtelTest
