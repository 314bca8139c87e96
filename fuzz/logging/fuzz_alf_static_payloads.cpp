// The almanac and ephemeris payload readers of a recording's static snapshot on arbitrary bytes. The first byte
// picks the reader (0 almanac data, 1 GPS ephemerides, 2 GLONASS ephemerides; higher values wrap), the rest is
// the payload. Only "Not enough bytes" and the three consistency errors may leave a reader; no list may hold, or
// reserve room for, more entries than the payload has bytes for; nothing is read past the payload's end (the
// payload is an exact-size copy, so the sanitizer sees every overread).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "logging/ALFStaticPayloads.h"

using namespace Halvorn::Logging;

namespace {

bool isConsistencyError(std::string_view text) {
    return text == "GPS Ephemeris decode failed - PRN mismatch" ||
           text == "GPS Ephemeris decode failed - unknown fit interval" ||
           text == "GLONASS Ephemeris decode failed - Slot mismatch";
}

template <typename Entry>
void checkBound(const std::vector<Entry>& entries, std::size_t payloadSize, std::size_t entrySize) {
    if (entries.size() > payloadSize / entrySize || entries.capacity() > payloadSize / entrySize) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 1) return 0;
    const std::vector<std::byte> payload(reinterpret_cast<const std::byte*>(bytes) + 1,
                                         reinterpret_cast<const std::byte*>(bytes) + size);
    ALFStaticData data;
    try {
        switch (bytes[0] % 3) {
            case 0:
                readALFAlmanacData(payload, data);
                if (!data.ionosphere || !data.utc) std::abort();
                break;
            case 1:
                readALFGPSEphemeris(payload, data);
                break;
            default:
                readALFGLONASSEphemeris(payload, data);
                break;
        }
    } catch (const std::out_of_range& error) {
        if (std::strcmp(error.what(), "Not enough bytes") != 0) std::abort();
    } catch (const std::logic_error& error) {
        if (!isConsistencyError(error.what())) std::abort();
    }
    checkBound(data.gpsAlmanacs, payload.size(), alfGPSAlmanacSize);
    checkBound(data.glonassAlmanacs, payload.size(), alfGLONASSAlmanacSize);
    checkBound(data.gpsEphemerides, payload.size(), alfGPSEphemerisSize);
    checkBound(data.glonassEphemerides, payload.size(), alfGLONASSEphemerisSize);
    for (const auto& ephemeris : data.gpsEphemerides) {
        if (!ephemeris.satellite.isValid() || ephemeris.tenBitWeek > 1023) std::abort();
    }
    for (const auto& ephemeris : data.glonassEphemerides) {
        if (!ephemeris.satellite.isValid() || !ephemeris.position.isValid()) std::abort();
    }
    return 0;
}
