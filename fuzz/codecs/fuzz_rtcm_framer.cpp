// Feeds arbitrary bytes to the RTCM v2 framer one at a time and, beside it, to the literal slow form of the
// framing rules: both must emit the same messages at the same bytes. The block interface, fed the same bytes in
// blocks of varying size, must emit the same messages too. Every message is then handed to its decoder.
// Seed captures: rtcm2/*.rtcm2
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "../../tests/codecs/rtcm/RTCMReferenceFramer.h"
#include "RTCMFuzzDecode.h"
#include "codecs/rtcm/RTCMFrameDecoder.h"
#include "codecs/rtcm/RTCMMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using Halvorn::RTCM::RTCMMessage;
    Halvorn::RTCM::RTCMFrameDecoder decoder;
    Halvorn::RTCM::Testing::RTCMReferenceFramer reference;
    std::vector<std::vector<std::uint8_t>> emitted;
    for (std::size_t i = 0; i < size; ++i) {
        auto ours = decoder.addByte(data[i]);
        auto literal = reference.addByte(data[i]);
        if (ours.has_value() != literal.has_value()) {
            std::abort();
        }
        if (!ours) {
            continue;
        }
        if (!std::ranges::equal(ours->getRawBytes(), literal->getRawBytes()) ||
            !std::ranges::equal(ours->getWords(), literal->getWords()) ||
            ours->getWords().size() != ours->getLength() + 2U ||
            ours->getRawBytes().size() != 5U * ours->getWords().size()) {
            std::abort();
        }
        emitted.emplace_back(ours->getRawBytes().begin(), ours->getRawBytes().end());
        Halvorn::RTCM::FuzzSupport::decode(*ours);
    }

    Halvorn::RTCM::RTCMFrameDecoder blocks;
    std::vector<std::vector<std::uint8_t>> fromBlocks;
    const std::span<const std::uint8_t> all(data, size);
    for (std::size_t offset = 0, step = 0; offset < size; ++step) {
        const std::size_t length = std::min<std::size_t>(size - offset, 1 + (data[step % size] % 23));
        blocks.addBytes(all.subspan(offset, length), [&](const RTCMMessage& message) {
            fromBlocks.emplace_back(message.getRawBytes().begin(), message.getRawBytes().end());
        });
        offset += length;
    }
    if (fromBlocks != emitted) {
        std::abort();
    }
    return 0;
}
