// Feeds arbitrary bytes to the RTCM v2 framer and, beside it, to the literal slow form of the framing rules:
// both must emit the same messages at the same bytes. Every message is then handed to its decoder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "../../tests/codecs/rtcm/RTCMReferenceFramer.h"
#include "RTCMFuzzDecode.h"
#include "codecs/rtcm/RTCMFrameDecoder.h"
#include "codecs/rtcm/RTCMMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Halvorn::RTCM::RTCMFrameDecoder decoder;
    Halvorn::RTCM::Testing::RTCMReferenceFramer reference;
    for (std::size_t i = 0; i < size; ++i) {
        auto ours = decoder.addByte(data[i]);
        auto literal = reference.addByte(data[i]);
        if (ours.has_value() != literal.has_value()) {
            std::abort();
        }
        if (!ours) {
            continue;
        }
        if (ours->getRawBytes() != literal->getRawBytes() || ours->getWords() != literal->getWords() ||
            ours->getWords().size() != ours->getLength() + 2U ||
            ours->getRawBytes().size() != 5U * ours->getWords().size()) {
            std::abort();
        }
        Halvorn::RTCM::FuzzSupport::decode(*ours);
    }
    return 0;
}
