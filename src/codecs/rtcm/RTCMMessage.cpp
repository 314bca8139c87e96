/*
 * Fills a message by two routes that meet in one header writer. Words of a checked frame come in
 * through setWords, or already lie in the arrays when the framer calls takeFrame, and the header
 * is cut out of the first two. The packed log form comes in through fromBytes, which reads the
 * header from its own layout and leaves the two header word slots zero. The setters check sizes
 * before they write, so input they reject leaves the message as it was.
 */
#include "codecs/rtcm/RTCMMessage.h"

#include "core/Exceptions.h"

#include <algorithm>
#include <string>

namespace Halvorn::RTCM {

namespace {
constexpr double zCountUnit = 0.6;
constexpr std::size_t headerWords = 2;
constexpr std::size_t packedHeaderBytes = 5;
constexpr std::size_t packedWordBytes = 3;
}  // namespace

RTCMMessage::RTCMMessage(std::span<const std::int32_t> frameWords) { setWords(frameWords); }

void RTCMMessage::setWords(std::span<const std::int32_t> frameWords) {
    if (frameWords.size() > maximumWords) {
        throw Core::Exceptions::InvalidMessage("RTCM message of " + std::to_string(frameWords.size()) +
                                               " words exceeds the " + std::to_string(maximumWords) +
                                               " words of a frame");
    }
    std::copy(frameWords.begin(), frameWords.end(), words.begin());
    // Passing the current byte count back keeps the bytes of an earlier setRawBytes, so the two
    // setters may be called in either order.
    takeFrame(frameWords.size(), rawByteCount);
}

// Checks no limit: the caller must already have kept both counts within the arrays.
void RTCMMessage::takeFrame(std::size_t frameWords, std::size_t frameBytes) {
    wordCount = frameWords;
    rawByteCount = frameBytes;
    // A reused message would otherwise still show the header of its previous frame. Type 0 marks
    // this case, since a header that was read gives 1 to 64.
    if (wordCount < headerWords) {
        type = stationId = sequence = length = health = 0;
        modifiedZCount = 0.0;
        return;
    }
    // Word 1: preamble (8), type (6), station id (10). Word 2: Z-count (13), sequence (3), length (5), health (3).
    const auto first = static_cast<std::uint32_t>(words[0]);
    const auto second = static_cast<std::uint32_t>(words[1]);
    // The masks cut off the preamble and the neighbouring fields: a first word of 0x660407 gives
    // type 1 and station 7.
    setHeader((first >> 10) & 0x3F, first & 0x3FF, (second >> 11) & 0x1FFF, (second >> 8) & 0x7, (second >> 3) & 0x1F,
              second & 0x7);
}

void RTCMMessage::setHeader(std::uint32_t typeField, std::uint32_t station, std::uint32_t zCount,
                            std::uint32_t sequenceField, std::uint32_t lengthField, std::uint32_t healthField) {
    // The 6-bit type field cannot hold 64; it is sent as 0.
    type = static_cast<std::uint16_t>(typeField == 0 ? 64 : typeField);
    stationId = static_cast<std::uint16_t>(station);
    // A count of 1000 gives 600 s; 5999 gives 3599.4 s, the last step within an hour.
    modifiedZCount = zCount * zCountUnit;
    sequence = static_cast<std::uint16_t>(sequenceField);
    length = static_cast<std::uint16_t>(lengthField);
    health = static_cast<std::uint16_t>(healthField);
}

RTCMMessage RTCMMessage::fromBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < packedHeaderBytes) {
        throw Core::Exceptions::InvalidMessage(
            "Packed RTCM message shorter than its header: " + std::to_string(bytes.size()) + " bytes");
    }
    // The length is needed before anything else, as it fixes the size: a fifth byte of 0x12 holds
    // length 2 and health 2, so 5 + 3 x 2 = 11 bytes must be there.
    const std::uint32_t lengthField = bytes[4] >> 3;
    const std::size_t expected = packedHeaderBytes + packedWordBytes * lengthField;
    if (bytes.size() != expected) {
        throw Core::Exceptions::InvalidMessage("Packed RTCM message of " + std::to_string(bytes.size()) +
                                               " bytes does not match its length of " + std::to_string(lengthField) +
                                               " words");
    }
    RTCMMessage message;
    message.setHeader(bytes[0] >> 2, (static_cast<std::uint32_t>(bytes[0] & 0x3) << 8) | bytes[1],
                      (static_cast<std::uint32_t>(bytes[2]) << 5) | (bytes[3] >> 3), bytes[3] & 0x7, lengthField,
                      bytes[4] & 0x7);
    // A 5-bit length announces at most 31 data words, so the two zero header words and the data always fit.
    message.wordCount = headerWords;
    // The size check above leaves no remainder. The first data word goes to index 2, and its first
    // byte to bits 23 to 16, as in a framed word.
    for (std::size_t offset = packedHeaderBytes; offset + packedWordBytes <= bytes.size(); offset += packedWordBytes) {
        message.words[message.wordCount++] =
            static_cast<std::int32_t>((static_cast<std::uint32_t>(bytes[offset]) << 16) |
                                      (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) | bytes[offset + 2]);
    }
    return message;
}

void RTCMMessage::setRawBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > maximumRawBytes) {
        throw Core::Exceptions::InvalidMessage("RTCM frame of " + std::to_string(bytes.size()) + " bytes exceeds the " +
                                               std::to_string(maximumRawBytes) + " bytes of the longest frame");
    }
    std::copy(bytes.begin(), bytes.end(), rawBytes.begin());
    rawByteCount = bytes.size();
}

// The view follows the number of stored words, not the length field, and points into this message.
// The guard matters because subspan past the end is undefined.
std::span<const std::int32_t> RTCMMessage::getDataWords() const {
    if (wordCount <= headerWords) {
        return {};
    }
    return getWords().subspan(headerWords);
}

}  // namespace Halvorn::RTCM
