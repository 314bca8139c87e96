#pragma once

#include <bit>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/rtcm/RTCMMessage.h"
#include "codecs/rtcm/RTCMParity.h"
#include "core/Exceptions.h"

namespace Halvorn::RTCM::Testing {

// Builds RTCM version 2 byte streams as a transmitter sends them: parity over the previous word's D29 and
// D30, data complemented after a word that ended with D30 = 1, six bits per byte with bit 0 first and the
// marker bits 01 on top.
class RTCMTestEncoder {
public:
    // Starts the stream as if the word before it had ended with these two parity bits.
    explicit RTCMTestEncoder(bool previousD29 = false, bool previousD30 = false) : d29(previousD29), d30(previousD30) {}

    // Appends one word of 24 data bits.
    void addWord(std::uint32_t data) {
        data &= 0xFFFFFF;
        std::uint32_t w = (d29 ? 0x80000000U : 0U) | (d30 ? 0x40000000U : 0U) | (data << 6);
        std::uint32_t parity = 0;
        for (unsigned k = 0; k < parityMasks.size(); ++k) {
            parity |= (static_cast<std::uint32_t>(std::popcount(w & parityMasks[k])) & 1U) << (5 - k);
        }
        const std::uint32_t sent = ((d30 ? ~data : data) & 0xFFFFFF) << 6 | parity;
        for (int i = 0; i < 5; ++i) {
            const std::uint32_t chunk = (sent >> (24 - 6 * i)) & 0x3F;
            std::uint8_t rolled = 0;
            for (unsigned bit = 0; bit < 6; ++bit) {
                rolled |= static_cast<std::uint8_t>(((chunk >> (5 - bit)) & 1U) << bit);
            }
            stream.push_back(static_cast<std::uint8_t>(0x40 | rolled));
        }
        d29 = (parity >> 1) & 1U;
        d30 = parity & 1U;
    }

    // Appends a whole frame: the two header words and the data words (length = number of data words).
    void addFrame(std::uint32_t type, std::uint32_t station, std::uint32_t zCount, std::uint32_t sequence,
                  const std::vector<std::uint32_t>& data, std::uint32_t health = 0) {
        addWord(0x660000U | (type & 0x3F) << 10 | (station & 0x3FF));
        addWord((zCount & 0x1FFF) << 11 | (sequence & 7) << 8 | (static_cast<std::uint32_t>(data.size()) & 0x1F) << 3 |
                (health & 7));
        for (std::uint32_t word : data) {
            addWord(word);
        }
    }

    void addBytes(const std::vector<std::uint8_t>& bytes) { stream.insert(stream.end(), bytes.begin(), bytes.end()); }

    const std::vector<std::uint8_t>& bytes() const { return stream; }
    bool lastD30() const { return d30; }

private:
    bool d29;
    bool d30;
    std::vector<std::uint8_t> stream;
};

// Packs fields most significant bit first into the 24-bit data words of a message.
class DataWordWriter {
public:
    // Appends `value` as a two's-complement field of `width` bits (sign-extended beyond 64 bits).
    DataWordWriter& add(std::int64_t value, unsigned width) {
        for (unsigned i = width; i > 0; --i) {
            bits.push_back(i > 64 ? value < 0 : ((static_cast<std::uint64_t>(value) >> (i - 1)) & 1U) != 0);
        }
        return *this;
    }

    // The data words, the last one padded with zero bits.
    std::vector<std::uint32_t> words() const {
        std::vector<std::uint32_t> out((bits.size() + 23) / 24, 0);
        for (std::size_t i = 0; i < bits.size(); ++i) {
            if (bits[i]) {
                out[i / 24] |= 1U << (23 - i % 24);
            }
        }
        return out;
    }

    // A message of the given type whose data words are the fields written (length = number of data words).
    RTCMMessage message(std::uint32_t type) const { return makeMessage(type, words()); }

    static RTCMMessage makeMessage(std::uint32_t type, const std::vector<std::uint32_t>& data,
                                   std::uint32_t lengthField = 0xFFFFFFFF) {
        const std::uint32_t length = lengthField == 0xFFFFFFFF ? static_cast<std::uint32_t>(data.size()) : lengthField;
        std::vector<std::int32_t> all{static_cast<std::int32_t>(0x660000U | (type & 0x3F) << 10),
                                      static_cast<std::int32_t>((length & 0x1F) << 3)};
        all.insert(all.end(), data.begin(), data.end());
        return RTCMMessage(all);
    }

private:
    std::vector<bool> bits;
};

// The text of the InvalidMessage that `decode` throws, or "no error".
template <typename Decode>
std::string invalidMessageText(Decode&& decode) {
    try {
        decode();
    } catch (const Core::Exceptions::InvalidMessage& error) {
        return error.what();
    }
    return "no error";
}

inline std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace Halvorn::RTCM::Testing
