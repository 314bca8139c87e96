// The almanac log decoders on arbitrary frames, and the almanacs built from what they decode: a short or
// malformed payload must end as InvalidMessage, never as a crash, an out-of-bounds read, a huge allocation
// or a loop that does not end; any decoded record must give an almanac that propagates. The first input byte
// picks the message id the frame is given (RAWALM, GLORAWALM, GALALMANAC, QZSSALMANAC, BDSALMANAC, or as
// sent) and the four-year interval a GLONASS almanac is built with.

#include <cstdint>
#include <vector>

#include "codecs/novatel/AlmanacDecoders.h"
#include "codecs/novatel/NBFMessage.h"
#include "core/Exceptions.h"
#include "core/LeapSecondManager.h"
#include "gnssdata/BeiDouAlmanac.h"
#include "gnssdata/GLONASSAlmanac.h"
#include "gnssdata/GPSAlmanac.h"
#include "gnssdata/GalileoAlmanac.h"
#include "gnssdata/QZSSAlmanac.h"

using Halvorn::Core::GPSTime;
using Halvorn::Core::Exceptions::InvalidMessage;
using Halvorn::NovAtel::NBFMessage;
using namespace Trelmar::GNSSData;

namespace {

const Halvorn::Core::LeapSecondManager& leapSeconds() {
    static Halvorn::Core::LeapSecondManager table;
    static const bool loaded = [] {
        table.add(44786, 0.0, Halvorn::Core::TimeFrame::UTC, 1.0);   // 1981-07-01
        table.add(57754, 0.0, Halvorn::Core::TimeFrame::UTC, 18.0);  // 2017-01-01
        return true;
    }();
    (void)loaded;
    return table;
}

// Propagates at the reference time, at the receipt and a day and a year either side of it.
void exercise(Almanac& almanac) {
    (void)almanac.propagate(almanac.getReferenceTime());
    const GPSTime received = almanac.getReceivedTime();
    for (const double shift : {0.0, 86400.0, -86400.0, 3.2e7, -3.2e7}) {
        GPSTime t = received;
        t.seconds += shift;
        (void)almanac.propagate(t);
    }
    (void)almanac.getPosition();
}

template <typename AlmanacType, typename Record>
void build(const Record& record) {
    AlmanacType almanac(record);
    exercise(almanac);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const std::uint8_t selector = data[0];
    std::vector<std::byte> frame(reinterpret_cast<const std::byte*>(data + 1),
                                 reinterpret_cast<const std::byte*>(data + size));
    static constexpr std::uint16_t ids[] = {74, 720, 1120, 1346, 1584};
    if (frame.size() >= 6 && (selector & 7U) < 5U) {
        const std::uint16_t id = ids[selector & 7U];
        frame[4] = static_cast<std::byte>(id & 0xFF);
        frame[5] = static_cast<std::byte>(id >> 8);
    }
    const std::int32_t fourYearInterval = selector >> 3;  // 0..31
    try {
        NBFMessage message(frame);
        switch (message.getMessageId()) {
            case 74: {
                const GPSRawAlmanac raw = Halvorn::NovAtel::decodeRAWALM(message);
                for (const GPSAlmanacData& record : raw.almanacs) {
                    build<GPSAlmanac>(record);
                }
                break;
            }
            case 720: {
                const GLONASSRawAlmanac raw = Halvorn::NovAtel::decodeGLORAWALM(message);
                for (const GLONASSAlmanacData& record : raw.almanacs) {
                    GLONASSAlmanac almanac(record, fourYearInterval, leapSeconds());
                    exercise(almanac);
                }
                break;
            }
            case 1120:
                build<GalileoAlmanac>(Halvorn::NovAtel::decodeGALALMANAC(message));
                break;
            case 1346:
                for (const QZSSAlmanacData& record : Halvorn::NovAtel::decodeQZSSALMANAC(message)) {
                    build<QZSSAlmanac>(record);
                }
                break;
            case 1584:
                build<BeiDouAlmanac>(Halvorn::NovAtel::decodeBDSALMANAC(message));
                break;
            default:
                break;
        }
    } catch (const InvalidMessage&) {
    }
    return 0;
}
