// The NovAtel message and its decoders on arbitrary frames: a short or malformed payload must end as
// InvalidMessage, never as a crash, an out-of-bounds read or a huge allocation. The first input byte picks
// the message id the frame is given: its low two bits VERSION, HALVORNINFO or RXCONFIG, or with both set the
// other bits one of the status, INS, L-band, tracking, solution and beam-table logs (or the id as sent); the
// input then drives a sequence of reader calls over the payload. The message embedded in an RXCONFIG log is
// decoded again, as the configuration connector does.

#include <cstdlib>

#include "NovAtelFuzzDecode.h"
#include "codecs/novatel/IdentityDecoders.h"
#include "codecs/novatel/NBFMessage.h"
#include "core/Exceptions.h"

using Halvorn::Core::Exceptions::InvalidMessage;
using Halvorn::NovAtel::NBFMessage;

namespace {

void exerciseReaders(NBFMessage& message, const std::uint8_t* script, std::size_t size) {
    message.rewind();
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const std::size_t argument = script[i + 1];
        switch (script[i] % 12) {
            case 0:
                message.readUInt8();
                break;
            case 1:
                message.readUInt16();
                break;
            case 2:
                message.readUInt32();
                break;
            case 3:
                message.readFloat();
                break;
            case 4:
                message.readDouble();
                break;
            case 5:
                message.readSatelliteSystem();
                break;
            case 6:
                message.readChars(argument, (argument & 1U) != 0);
                break;
            case 7:
                message.readString(argument);
                break;
            case 8:
                message.readBytes(argument);
                break;
            case 9:
                message.skip(argument * 64);
                break;
            case 10:
                message.readCount(argument);
                break;
            default:
                message.rewind();
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::uint8_t selector = data[0];
    std::vector<std::byte> frame(reinterpret_cast<const std::byte*>(data + 1),
                                 reinterpret_cast<const std::byte*>(data + size));
    static constexpr std::uint16_t ids[] = {37, 1728, 128};
    using Halvorn::NovAtel::FuzzSupport::decodedIds;
    const std::size_t logIndex = selector >> 2;
    if (frame.size() >= 6 && ((selector & 3U) != 3U || logIndex < decodedIds.size())) {
        const std::uint16_t id = (selector & 3U) != 3U ? ids[selector & 3U] : decodedIds[logIndex];
        frame[4] = static_cast<std::byte>(id & 0xFF);
        frame[5] = static_cast<std::byte>(id >> 8);
    }
    try {
        NBFMessage message(frame);
        try {
            switch (message.getMessageId()) {
                case 37:
                    (void)Halvorn::NovAtel::decodeVERSION(message);
                    break;
                case 1728:
                    (void)Halvorn::NovAtel::decodeHALVORNINFO(message);
                    break;
                case 128: {
                    NBFMessage embedded = NBFMessage::fromRXCONFIG(message);
                    Halvorn::NovAtel::FuzzSupport::decode(embedded);
                    exerciseReaders(embedded, data, size);
                    break;
                }
                default:
                    Halvorn::NovAtel::FuzzSupport::decode(message);
                    break;
            }
        } catch (const InvalidMessage&) {
        }
        exerciseReaders(message, data + 1, size - 1);
    } catch (const InvalidMessage&) {
    }
    return 0;
}
