// Builds RTCM v2 messages of the decoded types from arbitrary bytes, both from words (whose length field may
// disagree with the words present) and from the packed form, and decodes them.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "RTCMFuzzDecode.h"
#include "codecs/rtcm/RTCMMessage.h"
#include "core/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Halvorn::RTCM;
    static constexpr std::uint16_t types[] = {3, 32, 38, 39, 44, 48, 49, 50, 51, 56, 57};
    if (size < 2) {
        return 0;
    }
    const std::uint16_t type = types[data[0] % std::size(types)];
    const std::uint32_t lengthField = data[1] & 0x1F;
    std::vector<std::int32_t> words{static_cast<std::int32_t>(0x660000U | type << 10),
                                    static_cast<std::int32_t>(lengthField << 3)};
    // A message holds at most the 33 words of the longest frame.
    for (std::size_t i = 2; i + 3 <= size && words.size() < RTCMMessage::maximumWords; i += 3) {
        words.push_back(static_cast<std::int32_t>(data[i] << 16 | data[i + 1] << 8 | data[i + 2]));
    }
    FuzzSupport::decode(RTCMMessage(words));

    // The packed form: the first byte picks the type, the rest is taken as it comes.
    std::vector<std::uint8_t> packed(data + 1, data + size);
    if (!packed.empty()) {
        packed[0] = static_cast<std::uint8_t>((type & 0x3F) << 2 | (packed[0] & 0x3));
    }
    try {
        const RTCMMessage message = RTCMMessage::fromBytes(packed);
        if (packed.size() != 5U + 3U * message.getLength() || message.getDataWords().size() != message.getLength()) {
            std::abort();
        }
        FuzzSupport::decode(message);
    } catch (const Halvorn::Core::Exceptions::InvalidMessage&) {
    }
    return 0;
}
