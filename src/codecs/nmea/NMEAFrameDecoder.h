#pragma once

#include "codecs/nmea/NMEAMessage.h"

#include <cstdint>
#include <optional>
#include <string>

namespace Halvorn::NMEA {

// Collects NMEA 0183 sentences from '$' to the line feed and checks their checksum. A sentence must end with
// '*', two more characters and CR LF (exactly four characters after its last '*'). Anything else is dropped
// and counted, never reported; addByte never throws.
class NMEAFrameDecoder {
public:
    // A sentence that grows past this many bytes, '$' and CR LF included, is dropped.
    static constexpr std::size_t maximumSentenceBytes = 256;

    NMEAFrameDecoder();

    // Takes one character; returns the message that it completes.
    std::optional<NMEAMessage> addByte(std::uint8_t byte);
    // Forgets a partial sentence and waits for the next '$'.
    void clear();

    // Sentences dropped so far: bad checksum, no checksum, forbidden character, too long, or cut short by '$'.
    std::uint64_t getDroppedSentenceCount() const { return droppedSentences; }

private:
    enum State : std::int32_t { waiting = 0, collecting = 1, complete = 2 };

    State collect(char c);
    std::optional<NMEAMessage> finish();
    void reset();
    void drop();

    State state = waiting;
    std::string buffer;
    std::uint64_t droppedSentences = 0;
};

}  // namespace Halvorn::NMEA
