// The NovAtel message manager on arbitrary byte streams, fed in varying blocks: no crash, no hang, and every
// published message is a complete frame with a correct CRC.
// Seed captures: novatel/*.gps

#include <cstdlib>

#include "NovAtelFuzzInput.h"
#include "codecs/novatel/CRC32.h"
#include "codecs/novatel/NovAtelMessageManager.h"

using Halvorn::NovAtel::NBFMessage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const NovAtelFuzz::Input input = NovAtelFuzz::makeInput(data, size);
    Halvorn::NovAtel::NovAtelMessageManager manager;
    std::size_t published = 0;
    // The handler runs inside onData, so a bad frame aborts while the block that completed it is
    // still being processed.
    manager.messageReceived.connect([&](const NBFMessage& message) {
        const auto& bytes = message.getBytes();
        const std::size_t header = std::to_integer<std::size_t>(bytes.at(3));
        // The payload length is stored low byte first: bytes 0x2C and 0x01 give 0x2C + 0x100 =
        // 300. With a header of 28 the frame must then hold 28 + 300 + 4 = 332 bytes.
        const std::size_t length = std::to_integer<std::size_t>(bytes.at(8)) | std::to_integer<std::size_t>(bytes.at(9))
                                                                                   << 8;
        if (header < 20 || length == 0 || bytes.size() != header + length + 4) {
            std::abort();
        }
        // The last four bytes hold the CRC, least significant byte first, and it covers everything
        // before them.
        std::uint32_t sent = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            sent |= std::to_integer<std::uint32_t>(bytes[bytes.size() - 4 + k]) << (8 * k);
        }
        if (Halvorn::NovAtel::crc32Bytewise(std::span(bytes).first(bytes.size() - 4)) != sent) {
            std::abort();
        }
        ++published;
    });
    NovAtelFuzz::BlockSizes blocks(input.blockSeed);
    std::span<const std::byte> rest(input.stream);
    while (!rest.empty()) {
        // The loop ends only if next() gives at least 1, since a zero count would never shorten
        // rest.
        const std::size_t count = std::min(blocks.next(), rest.size());
        manager.onData(rest.first(count));
        rest = rest.subspan(count);
    }
    // A frame counted but not published, or published but not counted, ends the run here.
    if (manager.getStatistics().goodFrames != published) {
        std::abort();
    }
    return 0;
}
