#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/DateTime.h"
#include "logging/ALFStreamDescriptor.h"

namespace Halvorn::Logging {

// The first 16 bits of every payload of stream 0. Other values are never written and readers ignore them.
enum class ALFMetadataType : std::uint16_t {
    Header = 1,
    NextFile = 2,
    StaticEnd = 4,
    Summary = 5,
    Product = 6,
    StaticBegin = 7,
};

// Stream 0 carries the metadata of a file.
inline constexpr std::uint16_t alfMetadataStreamId = 0;
// The NextFile text always takes exactly this many bytes; all spaces mean that no file follows.
inline constexpr std::size_t alfNextFileNameSize = 32;

// A UTC time as the Header and Summary carry it: the Modified Julian Day and the seconds of that day.
struct ALFDayTime {
    std::uint32_t mjd = 0;
    double secondsOfDay = 0.0;
};

// gsl::narrowing_error for a day number outside 32 bits (a time before 1858-11-17).
ALFDayTime alfDayTime(const Core::DateTime& utc);
// Milliseconds since midnight of the value's day: the time field of a record.
std::uint32_t alfMillisecondsOfDay(const Core::DateTime& utc);

// The file name of a file opened at that UTC time, without its ".alf" extension ("240131_235959").
std::string alfFileStem(const Core::DateTime& utc);

// Payloads of stream 0. The Header lists the descriptors in the order given (static streams first).
std::vector<std::byte> makeALFHeader(const ALFDayTime& opened, std::span<const ALFStreamDescriptor* const> streams);
// The name is right-padded with spaces or cut to 32 bytes.
std::vector<std::byte> makeALFNextFile(std::string_view nextFileName);
std::vector<std::byte> makeALFSummary(std::uint32_t liveRecordCount, const ALFDayTime& closed);
std::vector<std::byte> makeALFProduct();
std::vector<std::byte> makeALFMarker(ALFMetadataType type);

}  // namespace Halvorn::Logging
