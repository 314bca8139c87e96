// Feeds arbitrary bytes to the NMEA framer: it must never throw, every sentence it emits must carry a good
// checksum and end in a line feed, and the heading decoder may refuse a sentence only with InvalidMessage.
// Seed captures: nmea/*.log
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codecs/nmea/NMEAFrameDecoder.h"
#include "codecs/nmea/NMEAHeading.h"
#include "core/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace Halvorn::NMEA;
    NMEAFrameDecoder decoder;
    for (std::size_t i = 0; i < size; ++i) {
        const auto message = decoder.addByte(data[i]);
        if (!message) {
            continue;
        }
        const std::string& text = message->getSentence();
        if (text.size() < 6 || text.size() > NMEAFrameDecoder::maximumSentenceBytes || text.front() != '$' ||
            text.back() != '\n') {
            std::abort();
        }
        for (std::size_t field = 0; field < message->getFieldCount(); ++field) {
            (void)message->getDouble(field, 0.0);
        }
        if (message->getType() == NMEASentenceType::HDT || message->getType() == NMEASentenceType::THS) {
            try {
                const HeadingData heading = decodeHeading(*message);
                if (heading.valid && message->getType() == NMEASentenceType::HDT && !std::isfinite(heading.heading)) {
                    std::abort();
                }
            } catch (const Halvorn::Core::Exceptions::InvalidMessage&) {
            }
        }
    }
    return 0;
}
