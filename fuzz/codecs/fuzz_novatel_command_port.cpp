// The NovAtel command port manager on arbitrary byte streams: no crash, no hang; fed in varying blocks it yields
// exactly what it yields fed byte by byte; every frame it publishes is a frame the binary framer alone finds on
// the same stream, in the same order; every reply runs from "\n<" to "\r\n".
// Seed captures: novatel/*.gps
// Its seed folder adds frames of align.gps with command replies between them.

#include <cstdlib>
#include <string>
#include <vector>

#include "NovAtelFuzzInput.h"
#include "codecs/novatel/NovAtelCommandPortManager.h"
#include "codecs/novatel/NovAtelMessageManager.h"

using Halvorn::NovAtel::NBFMessage;
using Halvorn::NovAtel::NovAtelCommandPortManager;

namespace {

// What came out, in order: frames as their bytes, replies as their text with a marker byte before them.
using Events = std::vector<std::vector<std::byte>>;

Events feed(std::span<const std::byte> stream, std::uint32_t blockSeed, bool byteByByte) {
    NovAtelCommandPortManager manager;
    Events events;
    manager.messageReceived.connect([&](const NBFMessage& message) { events.push_back(message.getBytes()); });
    manager.replyReceived.connect([&](const std::string& reply) {
        if (!reply.starts_with("\n<") || !reply.ends_with("\r\n") || reply.size() < 4) std::abort();
        std::vector<std::byte> event{std::byte{0}};
        for (const char c : reply) event.push_back(static_cast<std::byte>(c));
        events.push_back(std::move(event));
    });
    NovAtelFuzz::BlockSizes blocks(blockSeed);
    while (!stream.empty()) {
        const std::size_t count = byteByByte ? 1 : std::min(blocks.next(), stream.size());
        manager.onData(stream.first(count));
        stream = stream.subspan(count);
    }
    return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const NovAtelFuzz::Input input = NovAtelFuzz::makeInput(data, size);
    const Events inBlocks = feed(input.stream, input.blockSeed, false);
    if (feed(input.stream, input.blockSeed, true) != inBlocks) std::abort();

    // The frames are the binary framer's own: text never hides a frame, and no frame is made of text.
    Halvorn::NovAtel::NovAtelMessageManager framesOnly;
    Events frames;
    framesOnly.messageReceived.connect([&](const NBFMessage& message) { frames.push_back(message.getBytes()); });
    framesOnly.onData(input.stream);
    Events published;
    for (const auto& event : inBlocks)
        if (event.empty() || event.front() != std::byte{0}) published.push_back(event);
    if (published != frames) std::abort();
    return 0;
}
