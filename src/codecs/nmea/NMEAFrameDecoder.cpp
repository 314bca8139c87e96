#include "codecs/nmea/NMEAFrameDecoder.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace Halvorn::NMEA {

namespace {

constexpr char start = '$';
constexpr char checksumMarker = '*';
constexpr char carriageReturn = '\r';
constexpr char lineFeed = '\n';
// After the last '*': two checksum characters, normally CR, then LF.
constexpr std::size_t charactersAfterMarker = 4;

bool allowedInBody(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte >= 0x20 && byte <= 0x7F) || c == carriageReturn;
}

// The four characters after '*' read as base 16 the way std::stoi does (leading white space, a sign and a "0x"
// prefix allowed, reading stops at the first character that is no hexadecimal digit); empty when no digit is
// read or the value does not fit an int.
std::optional<long> readChecksum(std::string_view text) {
    char copy[charactersAfterMarker + 1] = {};
    text.copy(copy, charactersAfterMarker);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(copy, &end, 16);
    if (end == copy || errno == ERANGE || value > INT32_MAX || value < INT32_MIN) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

NMEAFrameDecoder::NMEAFrameDecoder() { buffer.reserve(maximumSentenceBytes); }

void NMEAFrameDecoder::reset() {
    state = waiting;
    buffer.clear();
}

void NMEAFrameDecoder::drop() {
    ++droppedSentences;
    reset();
}

void NMEAFrameDecoder::clear() {
    if (state == collecting) {
        ++droppedSentences;
    }
    reset();
}

std::optional<NMEAMessage> NMEAFrameDecoder::addByte(std::uint8_t byte) {
    const auto c = static_cast<char>(byte);
    if (state == waiting) {
        if (c == start) {
            buffer.push_back(c);
            state = collecting;
        }
        return std::nullopt;
    }
    state = collect(c);
    if (state != complete) {
        return std::nullopt;
    }
    state = waiting;
    NMEAMessage message(std::move(buffer));
    buffer.clear();
    buffer.reserve(maximumSentenceBytes);
    return message;
}

NMEAFrameDecoder::State NMEAFrameDecoder::collect(char c) {
    if (c == start) {
        // A new sentence begins; the partial one is lost.
        drop();
        buffer.push_back(start);
        return collecting;
    }
    if (buffer.size() >= maximumSentenceBytes) {
        drop();
        return waiting;
    }
    buffer.push_back(c);
    if (c != lineFeed) {
        if (allowedInBody(c)) {
            return collecting;
        }
        drop();
        return waiting;
    }

    const std::size_t marker = buffer.rfind(checksumMarker);
    if (marker == std::string::npos || marker + 1 + charactersAfterMarker != buffer.size()) {
        drop();
        return waiting;
    }
    const auto expected = readChecksum(std::string_view(buffer).substr(marker + 1));
    unsigned checksum = 0;
    for (std::size_t i = 1; i < marker; ++i) {
        checksum ^= static_cast<unsigned char>(buffer[i]);
    }
    if (!expected || *expected != static_cast<long>(checksum)) {
        drop();
        return waiting;
    }
    return complete;
}

}  // namespace Halvorn::NMEA
