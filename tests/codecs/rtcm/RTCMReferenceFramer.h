#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "codecs/rtcm/BitSequence.h"
#include "codecs/rtcm/RTCMMessage.h"
#include "codecs/rtcm/RTCMParity.h"

namespace Halvorn::RTCM::Testing {

// The framing rules written out literally and slowly: the window's bit sequence is rebuilt for every byte,
// bits are removed one by one and bytes are erased the moment the rule drops them. The production framer
// must give exactly its messages. With `onlyShortWindows` off it keeps the original rule that lets a preamble
// found anywhere in a longer window start a frame, so tests can show what that rule costs.
class RTCMReferenceFramer {
public:
    explicit RTCMReferenceFramer(bool onlyShortWindows = true) : preambleNeedsShortWindow(onlyShortWindows) {}

    std::optional<RTCMMessage> addByte(std::uint8_t byte) {
        if ((byte & 0xC0) != 0x40) {
            bytes.clear();
            reset();
            return std::nullopt;
        }
        bytes.push_back(byte);
        if (!synchronised && bytes.size() >= 2) {
            BitSequence bits = rtcmBytesToBits(bytes);
            std::size_t r = 6 * bytes.size();
            while (!synchronised && r >= 8) {
                const auto value = bits.peek(8);
                const bool frameCanStart = !preambleNeedsShortWindow || bytes.size() <= 5;
                if (frameCanStart && (value == 0x66 || value == 0x99)) {
                    polarity = value == 0x66 ? 1 : 2;
                    state = 1;
                    synchronised = true;
                } else {
                    polarity = 0;
                    bits.removeFront(1);
                    --r;
                    if (r == 3 * bytes.size()) {
                        bytes.erase(bytes.begin());
                    }
                }
            }
            if (polarity != 0) {
                state = processWord();
            }
        } else if (synchronised) {
            state = processWord();
        }
        if (state != 2) {
            return std::nullopt;
        }
        RTCMMessage message(words);
        message.setRawBytes(bytes);
        bytes.clear();
        reset();
        return message;
    }

    std::size_t bufferedBytes() const { return bytes.size(); }

private:
    void reset() {
        state = 0;
        synchronised = false;
        expectedBytes = 0;
        previousBits = 0;
        polarity = 0;
        words.clear();
    }

    int fail() {
        synchronised = false;
        bytes.erase(bytes.begin());
        previousBits = 0;
        words.clear();
        return 0;
    }

    int processWord() {
        const std::size_t count = bytes.size();
        if (count % 5 == 0) {
            BitSequence bits = rtcmBytesToBits(std::span(bytes).subspan(count - 5));
            auto w = static_cast<std::uint32_t>(readBits(bits, 30));
            w |= previousBits;
            if (polarity == 2) {
                if (count == 5) {
                    w |= 0x40000000U;
                }
                w ^= 0x3FFFFFC0U;
            }
            const bool passes = parityHolds(w) || (count == 5 && parityHolds(w | 0x80000000U));
            if (!passes) {
                return fail();
            }
            words.push_back(static_cast<std::int32_t>((w >> 6) & 0xFFFFFF));
            polarity = static_cast<int>(w & 1U) + 1;
            previousBits = (w & 3U) << 30;
        }
        if (count == 10) {
            expectedBytes = 5 * (((static_cast<std::uint32_t>(words.back()) >> 3) & 0x1F) + 2);
            return expectedBytes == 10 ? 2 : 1;
        }
        return count == expectedBytes ? 2 : 1;
    }

    bool preambleNeedsShortWindow;
    int state = 0;
    bool synchronised = false;
    std::size_t expectedBytes = 0;
    std::uint32_t previousBits = 0;
    int polarity = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::int32_t> words;
};

}  // namespace Halvorn::RTCM::Testing
