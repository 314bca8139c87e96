/*
 * Walks an ALF file record by record and passes each payload to a callback that decides whether to
 * go on. Metadata records steer the rest: the Header maps stream ids to kinds, the static markers
 * open and close the snapshot, and NextFile sets the successor. Live replay delivers after the
 * snapshot has ended, static reading stops there, and listing stops at the first Header. The
 * reading state lives in the object and is cleared for each file read, while stop() reaches a
 * running read through a mutex, a flag and a condition variable.
 */
#include "logging/ALFReader.h"

#include <array>
#include <stdexcept>
#include <system_error>

#include <gsl/assert>
#include <gsl/util>

#include "core/FileStream.h"
#include "core/StringUtils.h"
#include "core/TraceLogger.h"
#include "logging/ALFMetadata.h"
#include "logging/ALFRecordHeader.h"
#include "logging/ALFStaticPayloads.h"
#include "logging/ALFStreamDescriptor.h"

namespace Halvorn::Logging {

using ALFConstants::LiveStreams;
using ALFConstants::StaticStreams;

namespace {

constexpr std::size_t fileBufferSize = 1 << 16;

// A read cut short by the end of the input shows up as a smaller gcount, which callers take as the
// end of the file.
bool readExactly(std::istream& input, std::span<std::byte> buffer) {
    Core::readBytes(input, buffer);
    return static_cast<std::size_t>(input.gcount()) == buffer.size();
}

// A name that stays in the directory of the file that gives it.
bool isBareFileName(std::string_view name) {
    // The explicit length 3 keeps the NUL in the search set; as a plain C string the set would end
    // before it. Both slash forms are refused on every platform.
    return name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

// The name as a trace line may show it: control characters become '?'.
std::string printable(std::string_view name) {
    std::string text(name);
    for (char& c : text) {
        // The cast keeps bytes from 0x80 up from counting as negative where char is signed, so
        // UTF-8 names pass unchanged.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return text;
}

// The descriptors of a Header payload, after its type.
std::vector<ALFStreamDescriptor> readDescriptors(Core::ByteReader& payload) {
    // These values are not used, but they must be read to move the cursor on to the stream count.
    payload.readU32();     // MJD
    payload.readDouble();  // seconds of the day
    // Read as signed: a count of 0x8000 or more becomes negative, and the loop then yields no
    // descriptors.
    const auto count = static_cast<std::int16_t>(payload.readU16());
    std::vector<ALFStreamDescriptor> descriptors;
    for (std::int16_t i = 0; i < count; ++i) descriptors.push_back(ALFStreamDescriptor::read(payload));
    return descriptors;
}

}  // namespace

// The default sleep captures this, which stays valid because the reader cannot be copied or moved.
ALFReader::ALFReader() : sleep([this](std::chrono::milliseconds delay) { sleepUntilStopped(delay); }) {}

ALFReader::ALFReader(SleepFunction sleep) : sleep(std::move(sleep)) {}

void ALFReader::readLive(const std::filesystem::path& path, double rate) {
    // The callback holds a reference to this local, which is sound because readFile runs the
    // callback only before it returns.
    LiveState state(rate);
    readFile(path, liveCallback(state));
}

void ALFReader::readLive(std::istream& input, const std::filesystem::path& filePath, double rate) {
    LiveState state(rate);
    readFile(input, filePath, liveCallback(state));
}

void ALFReader::readStatic(const std::filesystem::path& path) {
    FileStreams streams;
    readFile(path, staticCallback(streams));
}

void ALFReader::readStatic(std::istream& input, const std::filesystem::path& filePath) {
    FileStreams streams;
    readFile(input, filePath, staticCallback(streams));
}

// Until StaticEnd sets liveReady, only metadata is acted on. After it, records whose id the Header
// mapped to a live kind are delivered; other ids are skipped, and stream 0 still goes to
// handleMetadata so that a NextFile is noticed.
ALFReader::RecordCallback ALFReader::liveCallback(LiveState& state) {
    return [this, &state](std::uint16_t streamId, std::span<const std::byte> payload, std::uint32_t time) {
        if (liveReady) {
            if (const auto found = state.streams.live.find(streamId); found != state.streams.live.end()) {
                // With a last time of 1000, a time of 1250 and rate 2, the wait is 500 ms.
                // Subtracting as double lets a time that went back at midnight come out negative,
                // which means no wait, where unsigned arithmetic would wrap to a huge gap.
                const Milliseconds delay{state.lastTime != 0 ? (static_cast<double>(time) - state.lastTime) * state.rate
                                                             : 0.0};
                deliverLive(found->second, payload, delay);
                state.lastTime = time;
                return true;
            }
        }
        if (streamId == alfMetadataStreamId) handleMetadata(payload, state.streams);
        return true;
    };
}

// Snapshot records count only between StaticBegin and StaticEnd. The StaticEnd record sets
// liveReady, so the callback then returns false and the reading ends before any live record.
ALFReader::RecordCallback ALFReader::staticCallback(FileStreams& streams) {
    return [this, &streams](std::uint16_t streamId, std::span<const std::byte> payload, std::uint32_t) {
        if (staticOpen) {
            if (const auto found = streams.statics.find(streamId); found != streams.statics.end()) {
                deliverStatic(found->second, payload);
                return !liveReady;
            }
        }
        if (streamId == alfMetadataStreamId) handleMetadata(payload, streams);
        return !liveReady;
    };
}

ALFReader::LiveStreamList ALFReader::readLiveStreams(const std::filesystem::path& path) {
    LiveStreamList result;
    readFile(path, [&](std::uint16_t streamId, std::span<const std::byte> payload, std::uint32_t) {
        return collectLiveStreams(payload, streamId, result);
    });
    return result;
}

ALFReader::LiveStreamList ALFReader::readLiveStreams(std::istream& input) {
    LiveStreamList result;
    readFile(input, {}, [&](std::uint16_t streamId, std::span<const std::byte> payload, std::uint32_t) {
        return collectLiveStreams(payload, streamId, result);
    });
    return result;
}

void ALFReader::stop() {
    {
        std::lock_guard lock(stopMutex);
        // A stop between two reads is kept for the next one: a replay thread that has just decided to read
        // another file must not miss the stop meant for it.
        if (!running) stopPending = true;
        // Changed under the mutex that sleepUntilStopped waits with, so the stop cannot slip in
        // between its check of the flag and its wait.
        running = false;
    }
    stopped.notify_all();
}

void ALFReader::setTarget(LiveStreams kind, SocketComms::IMessageManager& target) {
    // Only the address is kept, so the target must outlive the replays that use it. A second call
    // for the same kind changes nothing.
    targets.try_emplace(kind, &target);
}

void ALFReader::readFile(const std::filesystem::path& path, const RecordCallback& callback) {
    Expects(path.has_filename());
    std::error_code error;
    // The error_code form keeps a path whose status cannot be read apart from one that is simply
    // missing; each gets its own exception.
    const bool exists = std::filesystem::exists(path, error);
    if (error) throw std::filesystem::filesystem_error("exists", path, error);
    if (!exists) throw std::out_of_range(path.string() + " does not exist");
    // Cleared before the open, so a file that fails to open leaves no successor or snapshot from
    // the one before.
    reset();
    Core::InputFile input;
    input.open(path, std::ios::in | std::ios::binary, fileBufferSize);
    if (!input.is_open()) throw std::out_of_range(path.string() + " failed to open");
    readFile(input, path, callback);
}

void ALFReader::readFile(std::istream& input, const std::filesystem::path& filePath, const RecordCallback& callback) {
    reset();
    currentFile = filePath;
    {
        std::lock_guard lock(stopMutex);
        // A pending stop is used up here: the loop below does not run, and after the reset above
        // getNextFile() is empty, so a replay following the chain ends too.
        running = !stopPending;
        stopPending = false;
    }
    // Runs on exceptions as well. Were the flag left set, a stop() between reads would not be kept
    // for the next one.
    auto done = gsl::finally([this] {
        std::lock_guard lock(stopMutex);
        running = false;
    });
    std::array<std::byte, ALFRecordHeader::size> headerBytes{};
    std::vector<std::byte> payload;
    while (running) {
        // A file that ends inside a record ends the reading; that record is not delivered.
        if (!readExactly(input, std::span(headerBytes).first(2))) break;
        // The sync bytes are checked before the rest of the header is read. A mismatch also drops
        // the successor through reset(), whereas a file that just ends keeps it.
        if (headerBytes[0] != std::byte{0x40} || headerBytes[1] != std::byte{0xAE}) {
            reset();
            break;
        }
        if (!readExactly(input, std::span(headerBytes).subspan(2))) break;
        const auto header = ALFRecordHeader::decode(headerBytes);
        // Checked before the resize, as the length field can hold values above the 32767 bytes a
        // record may carry.
        if (header->length > ALFRecordHeader::maximumPayloadLength) {
            reset();
            break;
        }
        payload.resize(header->length);
        if (!readExactly(input, payload)) break;
        if (!callback(header->streamId, payload, header->time)) break;
        // Skips to the next record's sync bytes; otherwise the CRC would be taken for them and end
        // the reading.
        input.ignore(ALFRecordHeader::crcSize);
    }
}

// The targets and currentFile are left alone, since they do not depend on what was read from the
// previous file.
void ALFReader::reset() {
    decodedStatic = {};
    nextFile.clear();
    staticOpen = false;
    liveReady = false;
}

// Kinds that are neither live nor static enter no map, so their records are passed over later. If
// an id appears twice within a map, the last descriptor wins.
void ALFReader::readHeader(Core::ByteReader& payload, FileStreams& streams) const {
    for (const auto& descriptor : readDescriptors(payload)) {
        if (const auto live = ALFConstants::liveStreamOf(descriptor.typePath); live != LiveStreams::Unknown) {
            streams.live.insert_or_assign(descriptor.streamId, live);
        } else if (const auto kind = ALFConstants::staticStreamOf(descriptor.typePath);
                   kind != StaticStreams::Unknown) {
            streams.statics.insert_or_assign(descriptor.streamId, kind);
        }
    }
}

void ALFReader::handleMetadata(std::span<const std::byte> payload, FileStreams& streams) {
    Core::ByteReader reader(payload);
    switch (static_cast<ALFMetadataType>(reader.readU16())) {
        case ALFMetadataType::Header:
            readHeader(reader, streams);
            break;
        case ALFMetadataType::NextFile:
            followNextFile(readALFText(reader));
            break;
        // Closing the snapshot is also what opens live delivery; a file without this record
        // replays nothing live.
        case ALFMetadataType::StaticEnd:
            staticOpen = false;
            liveReady = true;
            break;
        case ALFMetadataType::StaticBegin:
            staticOpen = true;
            break;
        // Summary, Product and unknown types carry nothing a replay needs.
        default:
            break;
    }
}

void ALFReader::followNextFile(std::string_view text) {
    const std::string_view name = String::trim(text, String::whitespaceCharacters);
    // Cleared first, so a blank name (32 spaces trimmed to nothing) or a refused one leaves no
    // successor, even if an earlier record gave one.
    nextFile.clear();
    if (name.empty()) return;
    if (!isBareFileName(name)) {
        // A recording names its successor by file name only; anything else would reach outside its directory.
        try {
            TraceLogger::instance().write("ALF", "Replay chain ends: " + currentFile.string() +
                                                     " names its next file as \"" + printable(name) +
                                                     "\", which is not a plain file name");
        } catch (const std::exception&) {
            // The chain ends either way.
        }
        return;
    }
    nextFile = currentFile;
    // Only the last path component changes: with "rec/a.alf" as the current file, the name "b.alf"
    // gives "rec/b.alf".
    nextFile.replace_filename(std::string(name));
}

void ALFReader::deliverLive(LiveStreams kind, std::span<const std::byte> bytes, Milliseconds delay) {
    // The cast drops fractions, so a wait of 0.9 ms becomes none. The wait comes before the target
    // lookup, so a kind without a target still keeps its place in the pacing.
    const auto wholeMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(delay);
    if (wholeMilliseconds.count() > 0) sleep(wholeMilliseconds);
    if (const auto found = targets.find(kind); found != targets.end()) found->second->onData(bytes);
}

// Raw kinds go unchanged and without delay to the target of the matching live kind; the decoded
// kinds add to decodedStatic, which staticData() exposes.
void ALFReader::deliverStatic(StaticStreams kind, std::span<const std::byte> payload) {
    switch (kind) {
        case StaticStreams::GNSSRawStatic:
            deliverLive(LiveStreams::GPSReceiver, payload, {});
            break;
        case StaticStreams::LBandRawStatic:
            deliverLive(LiveStreams::LBandSBF, payload, {});
            break;
        case StaticStreams::IPCRawStatic:
            deliverLive(LiveStreams::IPCInput, payload, {});
            break;
        case StaticStreams::AlmanacData:
            readALFAlmanacData(payload, decodedStatic);
            break;
        case StaticStreams::GPSEphemeris:
            readALFGPSEphemeris(payload, decodedStatic);
            break;
        case StaticStreams::GLONASSEphemeris:
            readALFGLONASSEphemeris(payload, decodedStatic);
            break;
        case StaticStreams::Unknown:
            break;
    }
}

// Returning true asks for the next record, so the search runs on to the first Header and stops
// there. Static streams are recognised only to leave them out, while a kind that is neither is
// listed as Unknown.
bool ALFReader::collectLiveStreams(std::span<const std::byte> payload, std::uint16_t streamId,
                                   LiveStreamList& result) const {
    if (streamId != alfMetadataStreamId) return true;
    Core::ByteReader reader(payload);
    if (static_cast<ALFMetadataType>(reader.readU16()) != ALFMetadataType::Header) return true;
    for (auto& descriptor : readDescriptors(reader)) {
        const auto live = ALFConstants::liveStreamOf(descriptor.typePath);
        if (live != LiveStreams::Unknown) {
            result.emplace_back(live, std::move(descriptor.name));
        } else if (ALFConstants::staticStreamOf(descriptor.typePath) == StaticStreams::Unknown) {
            result.emplace_back(LiveStreams::Unknown, std::move(descriptor.name));
        }
    }
    return false;
}

void ALFReader::sleepUntilStopped(std::chrono::milliseconds delay) {
    std::unique_lock lock(stopMutex);
    // The predicate covers spurious wake-ups and returns at once if the read was stopped before
    // the wait began. The record being paced is still delivered; the loop ends before the next
    // one.
    stopped.wait_for(lock, delay, [this] { return !running; });
}

}  // namespace Halvorn::Logging
