/*
 * Builds, captures and dissects ALF record streams for the logging tests. FileBuilder appends
 * framed records to one byte buffer and remembers where each starts, while parseRecords goes the
 * other way, cutting bytes back into Record values by fixed offsets and its own bitwise CRC, so a
 * fault in the production decoder cannot hide itself. ChunkCollector stands in for a message
 * manager and keeps what is sent to it, and ManualWallClock supplies the time through a
 * ScopedClock. Both guard their state with a mutex, so the code under test may call them from
 * another thread.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Clock.h"
#include "logging/ALFMetadata.h"
#include "logging/ALFRecordHeader.h"
#include "socketcomms/IMessageManager.h"

namespace ALFTest {

using Bytes = std::vector<std::byte>;

inline Bytes bytesOf(std::string_view text) {
    const auto view = std::as_bytes(std::span(text.data(), text.size()));
    // An iterator cannot become a std::byte, so these braces choose the range constructor, not a
    // two-element list.
    return {view.begin(), view.end()};
}

inline Bytes bytesOf(std::initializer_list<unsigned> values) {
    Bytes bytes;
    // Only the low eight bits survive: 0x1FF is stored as 0xFF.
    for (unsigned value : values) bytes.push_back(static_cast<std::byte>(value));
    return bytes;
}

inline std::string textOf(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A file that cannot be opened reads as empty, the same as one of zero length.
inline Bytes readWholeFile(const std::filesystem::path& path) {
    std::ifstream input(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>()};
    return bytesOf(text);
}

inline void writeWholeFile(const std::filesystem::path& path, std::span<const std::byte> bytes) {
    std::ofstream output(path, std::ios::binary | std::ios::trunc);
    output.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Lowest byte first: 40 AE at the offset gives 0x40 | 0xAE << 8 = 0xAE40. The size may be at most
// 4, the width of the result, and the caller must make sure that offset + size lies within the
// bytes.
inline std::uint32_t little(std::span<const std::byte> bytes, std::size_t offset, std::size_t size) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value |= std::to_integer<std::uint32_t>(bytes[offset + i]) << (8 * i);
    return value;
}

// CRC-16/X.25 bit by bit: an independent check of the recorder's table-driven CRCs.
inline std::uint16_t bitwiseCrc(std::span<const std::byte> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (std::byte b : bytes) {
        crc ^= std::to_integer<std::uint16_t>(b);
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0x8408 : crc >> 1;
    }
    // The complement is computed as an int, so the cast drops its upper bits. Empty input leaves
    // 0xFFFF and gives 0.
    return static_cast<std::uint16_t>(~crc);
}

// One parsed record. The offset is that of its sync word in the file, and the payload is a copy,
// so it outlives the parsed buffer.
struct Record {
    std::size_t offset = 0;
    std::uint16_t streamId = 0;
    std::uint32_t time = 0;
    Bytes payload;

    // Needs a payload of at least two bytes, which hold the type in little-endian order.
    std::uint16_t metadataType() const { return static_cast<std::uint16_t>(little(payload, 0, 2)); }
};

// Splits a whole file into records by the layout alone, checking the sync word and both CRCs, independent of
// the reader under test.
inline std::vector<Record> parseRecords(std::span<const std::byte> file) {
    std::vector<Record> records;
    std::size_t offset = 0;
    while (offset < file.size()) {
        EXPECT_GE(file.size() - offset, 14u) << "truncated record at " << offset;
        // 14 is the size of a record with no payload: 12 bytes of header and the 2 of the payload
        // CRC. The expectation above does not stop the function, so the loop has to be left here
        // before the reads below run past the end.
        if (file.size() - offset < 14) break;
        // A wrong sync word or CRC fails the test but parsing goes on, and the record is still
        // returned.
        EXPECT_EQ(little(file, offset, 2), 0xAE40u) << "sync at " << offset;
        const std::size_t length = little(file, offset + 8, 2);
        EXPECT_EQ(little(file, offset + 10, 2), bitwiseCrc(file.subspan(offset, 10))) << "header CRC at " << offset;
        if (file.size() - offset < 14 + length) {
            ADD_FAILURE() << "truncated payload at " << offset;
            break;
        }
        const auto payload = file.subspan(offset + 12, length);
        EXPECT_EQ(little(file, offset + 12 + length, 2), bitwiseCrc(payload)) << "payload CRC at " << offset;
        records.push_back({offset, static_cast<std::uint16_t>(little(file, offset + 2, 2)), little(file, offset + 4, 4),
                           Bytes(payload.begin(), payload.end())});
        // A record at 0 with a 5-byte payload has it at 12 to 16 and its CRC at 17 and 18, so the
        // next starts at 19.
        offset += 14 + length;
    }
    return records;
}

inline std::vector<Record> parseFile(const std::filesystem::path& path) { return parseRecords(readWholeFile(path)); }

// A message manager that keeps every chunk it is handed, in order.
class ChunkCollector : public Halvorn::SocketComms::IMessageManager {
public:
    std::size_t getQueuedCount() const override { return 0; }
    void clearQueue() override {}
    std::vector<std::byte> getNextMessage() override { return {}; }
    void onData(std::span<const std::byte> bytes) override {
        std::lock_guard lock(mutex);
        chunks.emplace_back(bytes.begin(), bytes.end());
    }
    // Returns a copy and leaves the chunks in place, so a later call gives the earlier ones again.
    std::vector<Bytes> taken() {
        std::lock_guard lock(mutex);
        return chunks;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> result;
        // The lock is taken inside taken(); holding it here as well would deadlock, as std::mutex
        // is not recursive.
        for (const auto& chunk : taken()) result.push_back(textOf(chunk));
        return result;
    }

private:
    std::mutex mutex;
    std::vector<Bytes> chunks;
};

// A wall clock the test moves by hand (UTC).
class ManualWallClock {
public:
    explicit ManualWallClock(std::chrono::system_clock::time_point start)
        : now(start), scope([this] {
              std::lock_guard lock(mutex);
              return now;
          }) {}
    void advance(std::chrono::milliseconds step) {
        std::lock_guard lock(mutex);
        now += step;
    }
    void set(std::chrono::system_clock::time_point time) {
        std::lock_guard lock(mutex);
        now = time;
    }

private:
    std::mutex mutex;
    std::chrono::system_clock::time_point now;
    // Declared last, so that the mutex and time its callback reads are built before it and
    // destroyed after it.
    Halvorn::Core::ScopedClock scope;
};

// A UTC calendar time as a system clock time point.
inline std::chrono::system_clock::time_point utc(int year, unsigned month, unsigned day, int hour, int minute,
                                                 int second, int millisecond = 0) {
    using namespace std::chrono;
    // The calendar types are qualified because the parameters year, month and day hide their
    // names. Values past their range carry over: hour 24 is midnight of the next day.
    return sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} + hours{hour} +
           minutes{minute} + seconds{second} + milliseconds{millisecond};
}

// Writes ALF files record by record, with the times and order a test needs.
class FileBuilder {
public:
    struct Stream {
        std::uint16_t id;
        Halvorn::Logging::ALFConstants::TypePath path;
        std::string name;
    };

    // Appends header, payload and payload CRC as one record. The length field has 16 bits, so a
    // payload may hold at most 65535 bytes.
    FileBuilder& record(std::uint16_t streamId, std::uint32_t time, std::span<const std::byte> payload) {
        const auto header =
            Halvorn::Logging::ALFRecordHeader{streamId, time, static_cast<std::uint16_t>(payload.size())}.encode();
        const auto crc = Halvorn::Logging::encodePayloadCrc(payload);
        // Taken before anything is appended, so it points at the record's first byte.
        offsets.push_back(data.size());
        data.insert(data.end(), header.begin(), header.end());
        data.insert(data.end(), payload.begin(), payload.end());
        data.insert(data.end(), crc.begin(), crc.end());
        return *this;
    }
    FileBuilder& record(std::uint16_t streamId, std::uint32_t time, std::string_view text) {
        return record(streamId, time, bytesOf(text));
    }
    FileBuilder& header(const std::vector<Stream>& streams) {
        std::vector<Halvorn::Logging::ALFStreamDescriptor> descriptors;
        for (const auto& stream : streams)
            descriptors.push_back({stream.id, 1, "data", 2, "device", stream.path, stream.name});
        // Pointers are collected only once all descriptors are in place, since a growing vector
        // would move them and leave earlier pointers dangling.
        std::vector<const Halvorn::Logging::ALFStreamDescriptor*> pointers;
        for (const auto& descriptor : descriptors) pointers.push_back(&descriptor);
        return record(0, 0, Halvorn::Logging::makeALFHeader({60340, 0.0}, pointers));
    }
    FileBuilder& nextFile(std::string_view name) { return record(0, 0, Halvorn::Logging::makeALFNextFile(name)); }
    FileBuilder& marker(Halvorn::Logging::ALFMetadataType type) {
        return record(0, 0, Halvorn::Logging::makeALFMarker(type));
    }
    FileBuilder& staticBegin() { return marker(Halvorn::Logging::ALFMetadataType::StaticBegin); }
    FileBuilder& staticEnd() { return marker(Halvorn::Logging::ALFMetadataType::StaticEnd); }
    // Appends bytes with no framing or CRC, for damaged or cut-off files. They get no entry in
    // recordOffsets().
    FileBuilder& raw(std::initializer_list<unsigned> values) {
        const auto extra = bytesOf(values);
        data.insert(data.end(), extra.begin(), extra.end());
        return *this;
    }

    const Bytes& bytes() const { return data; }
    // Offset of each record, in the order they were added.
    const std::vector<std::size_t>& recordOffsets() const { return offsets; }
    void writeTo(const std::filesystem::path& path) const { writeWholeFile(path, data); }

private:
    Bytes data;
    std::vector<std::size_t> offsets;
};

}  // namespace ALFTest
