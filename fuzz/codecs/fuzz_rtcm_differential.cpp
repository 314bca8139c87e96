// Differential check of the RTCM v2 framer against the framer it replaced (kept beside the framing benchmark):
// the same bytes, cut into the same blocks of random sizes, fed to both by addBytes or by addByte, with the same
// resets and the same failing handlers, must give the same messages, in the same blocks, and the same count of
// dropped bytes after every block.
//
// The first byte steers: 0-2 take the rest as it comes, 3-5 fold it into 0x40..0x7F with a few foreign bytes,
// 6-7 read it as a script of frames with good parity, noise and damage (deep frame paths are rare in raw
// bytes). The next four bytes seed the block sizes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "bench/codecs/RTCMFramerBaseline.h"
#include "codecs/rtcm/RTCMFrameDecoder.h"
#include "codecs/rtcm/RTCMMessage.h"
#include "tests/codecs/rtcm/RTCMTestEncoder.h"

namespace {

using Halvorn::RTCM::RTCMFrameDecoder;
using Halvorn::RTCM::RTCMMessage;
namespace Baseline = Halvorn::RTCM::Baseline;

// One emitted message with all that a caller can read of it.
struct Seen {
    std::vector<std::int32_t> words;
    std::vector<std::uint8_t> raw;
    std::uint16_t type;
    std::uint16_t stationId;
    double zCount;
    std::uint16_t sequence;
    std::uint16_t length;
    std::uint16_t health;

    bool operator==(const Seen&) const = default;
};

template <typename Message>
Seen seen(const Message& message) {
    const auto& words = message.getWords();
    const auto& raw = message.getRawBytes();
    return {{words.begin(), words.end()}, {raw.begin(), raw.end()}, message.getType(),   message.getStationId(),
            message.getModifiedZCount(),  message.getSequence(),    message.getLength(), message.getHealth()};
}

struct HandlerFailure {};

class Random {
public:
    explicit Random(std::uint32_t seed) : state(seed | 1U) {}
    std::uint32_t next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }

private:
    std::uint32_t state;
};

std::vector<std::uint8_t> scriptedStream(std::span<const std::uint8_t> script) {
    Halvorn::RTCM::Testing::RTCMTestEncoder encoder((script.size() & 1U) != 0, (script.size() & 2U) != 0);
    std::vector<std::size_t> damage;  // pairs: what to flip, and the stream size when it was asked
    std::size_t at = 0;
    const auto take = [&]() -> std::uint32_t { return at < script.size() ? script[at++] : 0; };
    while (at < script.size()) {
        const std::uint32_t op = take();
        switch (op & 3U) {
            case 0:
            case 1: {
                std::vector<std::uint32_t> data((op >> 2) & 0x1F);
                for (auto& word : data) {
                    word = take() << 16;
                    word |= take() << 8;
                    word |= take();
                }
                const std::uint32_t type = take();
                const std::uint32_t station = take() << 2;
                const std::uint32_t zCount = take() << 5;
                const std::uint32_t sequence = take();
                encoder.addFrame(type, station | sequence >> 6, zCount | type >> 6, sequence, data, op >> 7);
                break;
            }
            case 2: {
                std::vector<std::uint8_t> noise(op >> 4);
                for (auto& byte : noise) {
                    byte = static_cast<std::uint8_t>(0x40 | (take() & 0x3F));
                }
                encoder.addBytes(noise);
                break;
            }
            default:
                // A foreign byte, or one flipped bit in one of the last bytes written.
                if ((op & 4U) != 0) {
                    encoder.addBytes({static_cast<std::uint8_t>(take() | 0x80)});
                } else {
                    damage.push_back(op >> 3);
                    damage.push_back(encoder.bytes().size());
                }
                break;
        }
    }
    std::vector<std::uint8_t> stream = encoder.bytes();
    for (std::size_t i = 0; i + 1 < damage.size(); i += 2) {
        const std::size_t back = damage[i] % 8;
        const std::size_t end = damage[i + 1];
        if (end > back && end - back - 1 < stream.size()) {
            stream[end - back - 1] ^= static_cast<std::uint8_t>(1U << (damage[i] % 6));
        }
    }
    return stream;
}

std::vector<std::uint8_t> makeStream(std::uint8_t mode, std::span<const std::uint8_t> rest) {
    std::vector<std::uint8_t> stream(rest.begin(), rest.end());
    if (mode % 8 >= 6) {
        return scriptedStream(rest);
    }
    if (mode % 8 >= 3) {
        for (auto& byte : stream) {
            if (byte < 0xF8) {
                byte = static_cast<std::uint8_t>(0x40 | (byte & 0x3F));
            }
        }
    }
    return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) {
        return 0;
    }
    const std::vector<std::uint8_t> stream = makeStream(data[0], std::span(data + 5, size - 5));
    Random random(static_cast<std::uint32_t>(data[1]) | static_cast<std::uint32_t>(data[2]) << 8 |
                  static_cast<std::uint32_t>(data[3]) << 16 | static_cast<std::uint32_t>(data[4]) << 24);

    RTCMFrameDecoder ours;
    Baseline::RTCMFrameDecoder baseline;
    std::vector<Seen> fromOurs;
    std::vector<Seen> fromBaseline;
    std::span<const std::uint8_t> rest(stream);
    while (!rest.empty()) {
        const std::uint32_t choice = random.next();
        // Mostly short blocks, sometimes long ones that hold whole frames.
        const std::size_t length =
            std::min<std::size_t>(rest.size(), 1 + (choice % 4 == 0 ? choice >> 8 & 0x3FF : choice >> 8 & 0x1F));
        const auto block = rest.first(length);
        rest = rest.subspan(length);
        fromOurs.clear();
        fromBaseline.clear();
        if ((choice >> 20) % 4 == 0) {
            for (const std::uint8_t byte : block) {
                if (auto message = ours.addByte(byte)) {
                    fromOurs.push_back(seen(*message));
                }
                if (auto message = baseline.addByte(byte)) {
                    fromBaseline.push_back(seen(*message));
                }
            }
        } else {
            // A handler that fails on its first message ends that block in both framers.
            const bool failing = (choice >> 22) % 8 == 0;
            try {
                ours.addBytes(block, [&](const RTCMMessage& message) {
                    fromOurs.push_back(seen(message));
                    if (failing) {
                        throw HandlerFailure{};
                    }
                });
            } catch (const HandlerFailure&) {
            }
            try {
                baseline.addBytes(block, [&](const Baseline::RTCMMessage& message) {
                    fromBaseline.push_back(seen(message));
                    if (failing) {
                        throw HandlerFailure{};
                    }
                });
            } catch (const HandlerFailure&) {
            }
        }
        if ((choice >> 25) % 32 == 0) {
            ours.clear();
            baseline.clear();
        }
        if (fromOurs != fromBaseline || ours.getDroppedByteCount() != baseline.getDroppedByteCount()) {
            std::abort();
        }
    }
    return 0;
}
