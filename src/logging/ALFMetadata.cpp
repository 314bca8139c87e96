/*
 * Turns recording times and file facts into the byte payloads of stream 0 and into file names.
 * Each payload builder starts with the 16-bit type that readers switch on, appends its fields in
 * the order the reader takes them, and hands the finished bytes over by value. Nothing is shared
 * between calls, so payloads can be built in any order.
 */
#include "logging/ALFMetadata.h"

#include <gsl/narrow>

namespace Halvorn::Logging {

namespace {

constexpr std::int64_t ticksPerHour = 36000000000;
// 100-ns ticks from the MJD epoch (1858-11-17) to 1970-01-01.
constexpr std::int64_t ticksFromMJDEpochTo1970 = 35067168000000000;

// C++ division truncates toward zero, so -1 / 24 would be 0; rounding down gives -1. A time before
// the MJD epoch therefore stays negative and is rejected by the narrowing in alfDayTime instead of
// passing as day 0.
std::int64_t floorDivide(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

ALFPayloadWriter startPayload(ALFMetadataType type) {
    ALFPayloadWriter writer;
    writer.writeU16(static_cast<std::uint16_t>(type));
    return writer;
}

void writeDayTime(ALFPayloadWriter& writer, const ALFDayTime& time) {
    writer.writeU32(time.mjd);
    writer.writeDouble(time.secondsOfDay);
}

}  // namespace

// Whole hours are taken first and then whole days: 1970-01-01 gives 974088 hours and so day 40587.
ALFDayTime alfDayTime(const Core::DateTime& utc) {
    const std::int64_t hours = floorDivide(utc.toTicks() + ticksFromMJDEpochTo1970, ticksPerHour);
    return {gsl::narrow<std::uint32_t>(floorDivide(hours, 24)), alfMillisecondsOfDay(utc) / 1000.0};
}

// The largest ordinary value, 23:59:59.999, is 86399999 and fits easily in 32 bits.
std::uint32_t alfMillisecondsOfDay(const Core::DateTime& utc) {
    return static_cast<std::uint32_t>(utc.hour * 3600000 + utc.minute * 60000 + utc.second * 1000 + utc.millisecond);
}

std::string alfFileStem(const Core::DateTime& utc) { return utc.toString(5); }

std::vector<std::byte> makeALFHeader(const ALFDayTime& opened, std::span<const ALFStreamDescriptor* const> streams) {
    auto writer = startPayload(ALFMetadataType::Header);
    writeDayTime(writer, opened);
    writer.writeU16(gsl::narrow<std::uint16_t>(streams.size()));
    for (const ALFStreamDescriptor* stream : streams) stream->write(writer);
    return writer.take();
}

std::vector<std::byte> makeALFNextFile(std::string_view nextFileName) {
    // Cutting and then padding keeps the payload at 36 bytes (type, length, 32 of text), whatever
    // the name, so the record can be overwritten in place when the successor is known.
    std::string padded(nextFileName.substr(0, alfNextFileNameSize));
    padded.resize(alfNextFileNameSize, ' ');
    auto writer = startPayload(ALFMetadataType::NextFile);
    writer.writeText(padded);
    return writer.take();
}

// All fields have fixed widths, 18 bytes in total, so this record too can be rewritten in place
// when the file is closed.
std::vector<std::byte> makeALFSummary(std::uint32_t liveRecordCount, const ALFDayTime& closed) {
    auto writer = startPayload(ALFMetadataType::Summary);
    writer.writeU32(liveRecordCount);
    writeDayTime(writer, closed);
    return writer.take();
}

std::vector<std::byte> makeALFProduct() {
    auto writer = startPayload(ALFMetadataType::Product);
    writer.writeText("Trelmar Alpha");
    writer.writeU32(0);
    writer.writeText("Alpha");
    writer.writeU32(0);
    writer.writeU32(0);
    writer.writeU32(0);
    return writer.take();
}

std::vector<std::byte> makeALFMarker(ALFMetadataType type) { return startPayload(type).take(); }

}  // namespace Halvorn::Logging
