// Differential check of the bulk framing path against addByte: the same bytes, fed one at a time to one
// framer and in varying blocks to another, must give the same messages, statistics and state; and the
// slicing-by-8 CRC must equal the one-lookup-per-byte CRC over the same bytes, in one piece or continued.
// Seed captures: novatel/*.gps

#include <cstdlib>

#include "NovAtelFuzzInput.h"
#include "codecs/novatel/CRC32.h"
#include "codecs/novatel/NovAtelFrameDecoder.h"

using Halvorn::NovAtel::NBFMessage;
using Halvorn::NovAtel::NovAtelFrameDecoder;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const NovAtelFuzz::Input input = NovAtelFuzz::makeInput(data, size);
    const std::span<const std::byte> stream(input.stream);

    const std::uint32_t bytewiseCRC = Halvorn::NovAtel::crc32Bytewise(stream);
    if (Halvorn::NovAtel::crc32(stream) != bytewiseCRC) {
        std::abort();
    }
    const std::size_t split = stream.empty() ? 0 : input.blockSeed % stream.size();
    if (Halvorn::NovAtel::crc32(stream.subspan(split), Halvorn::NovAtel::crc32(stream.first(split))) != bytewiseCRC) {
        std::abort();
    }

    NovAtelFrameDecoder oneByOne;
    std::vector<std::vector<std::byte>> expected;
    for (const std::byte b : stream) {
        if (auto message = oneByOne.addByte(b)) {
            expected.push_back(message->getBytes());
        }
    }

    NovAtelFrameDecoder bulk;
    std::size_t matched = 0;
    NovAtelFuzz::BlockSizes blocks(input.blockSeed);
    std::span<const std::byte> rest = stream;
    while (!rest.empty()) {
        const std::size_t count = std::min(blocks.next(), rest.size());
        bulk.addBytes(rest.first(count), [&](const NBFMessage& message) {
            if (matched >= expected.size() || message.getBytes() != expected[matched]) {
                std::abort();
            }
            ++matched;
        });
        rest = rest.subspan(count);
    }
    if (matched != expected.size() || !(bulk.getStatistics() == oneByOne.getStatistics()) ||
        bulk.getState() != oneByOne.getState()) {
        std::abort();
    }
    return 0;
}
