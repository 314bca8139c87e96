/*
 * Records the bytes of input streams as timed, checksummed records in a chain of files. Data
 * enters through onStreamData and passes writeChunk and writeRecord, whose gate opens or replaces
 * the file when needed; the records then gather in pendingRecords until a flush or the size
 * threshold hands them to the file. A file begins with metadata and static snapshots, and closing
 * it patches in its successor's name and its totals. This state is shared under recordLock. A
 * stream must exist before a file opens to be listed in that file's header.
 */
#include "logging/ALFLogger.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>
#include <ios>
#include <stdexcept>
#include <system_error>

#include <gsl/assert>
#include <gsl/util>

#include "core/TraceLogger.h"
#include "logging/ALFRecordHeader.h"

namespace Halvorn::Logging {

using ALFConstants::LiveStreams;

namespace {

constexpr std::string_view traceChannel = "ALF";
// One hour in ticks of 100 ns: 3600 s times 10,000,000.
constexpr std::int64_t ticksPerHour = 36000000000;
// Files of one second get "_1", "_2", ... before the extension; names stay within the 32 bytes of NextFile.
constexpr int maximumNameSuffix = 9999;

// Milliseconds since UTC midnight now: the time field of every record.
std::uint32_t recordTimeNow() {
    constexpr std::int64_t millisecondsPerDay = 86400000;
    const auto milliseconds =
        std::chrono::floor<std::chrono::milliseconds>(Core::Clock::wallNow().time_since_epoch()).count();
    // The second modulo keeps the result in 0 to 86399999 even for a clock before its epoch: -1 ms
    // gives a remainder of -1, then 86399999.
    return static_cast<std::uint32_t>(((milliseconds % millisecondsPerDay) + millisecondsPerDay) % millisecondsPerDay);
}

bool allDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and has no overflow check; fileTimeOf passes two at a time.
int number(std::string_view digits) {
    int value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
}

// The opening time a recording file's stem denotes: "yymmdd_hhmmss", optionally followed by "_" and a number.
// Anything else denotes no time, and the clean-up leaves such a file alone.
std::optional<Core::DateTime> fileTimeOf(std::string_view stem) {
    // The length is tested first, so the index and both substrings stay in range.
    if (stem.size() < 13 || stem[6] != '_' || !allDigits(stem.substr(0, 6)) || !allDigits(stem.substr(7, 6))) {
        return std::nullopt;
    }
    // "240131_235959_2" passes; "240131_235959_" does not, because allDigits refuses an empty
    // text.
    if (stem.size() > 13 && (stem[13] != '_' || !allDigits(stem.substr(14)))) return std::nullopt;
    const Core::DateTime time(2000 + number(stem.substr(0, 2)), number(stem.substr(2, 2)), number(stem.substr(4, 2)),
                              number(stem.substr(7, 2)), number(stem.substr(9, 2)), number(stem.substr(11, 2)));
    // Digits alone do not make a date: a month of 13 gets through the checks above.
    if (!time.valid) return std::nullopt;
    return time;
}

}  // namespace

// The gate starts closed, so streams can be created and can deliver data before startRecording;
// their records are declined.
ALFLogger::ALFLogger() : fileGate([] { return false; }) {}

ALFLogger::~ALFLogger() {
    try {
        // Completing the file can throw, and an exception that left the destructor would end the
        // program.
        stopRecording();
    } catch (const std::exception& error) {
        traceFailure(std::string("Recording could not be completed: ") + error.what());
    }
}

void ALFLogger::startRecording(const std::filesystem::path& directory, std::uint64_t maximumSize,
                               std::uint32_t retention) {
    // The path must end in a separator: "rec/" has no filename part, "rec" has one. An empty path
    // also passes, but prepareFile then declines every record.
    Expects(!directory.has_filename());
    std::lock_guard lock(recordLock);
    recordingDirectory = directory;
    maximumFileSize = maximumSize;
    retentionHours = retention;
    retentionEnabled = retention != 0;
    // No file is opened here; the first record that asks the gate creates it.
    fileGate = [this] { return prepareFile(); };
}

void ALFLogger::stopRecording() {
    std::lock_guard lock(recordLock);
    // Runs even when closeFile throws, so recording ends in either case. It is declared after the
    // lock and therefore runs while the lock is still held.
    auto stopped = gsl::finally([this] {
        recordingDirectory.clear();
        fileGate = [] { return false; };
    });
    closeFile("", alfDayTime(Core::DateTime::now()));
}

ALFStream& ALFLogger::createGPSReceiverStream() { return createLiveStream(LiveStreams::GPSReceiver, "GPS Receiver"); }

ALFStream& ALFLogger::createLBandSBFStream() { return createLiveStream(LiveStreams::LBandSBF, "LBand SBF"); }

ALFStream& ALFLogger::createHeadingInputStream() {
    return createLiveStream(LiveStreams::HeadingInput, "Heading Input");
}

ALFStream& ALFLogger::createIPCInputStream() { return createLiveStream(LiveStreams::IPCInput, "IPC Input"); }

ALFStream& ALFLogger::createMFInputStream() { return createLiveStream(LiveStreams::MFInput, "MF Input"); }

ALFStream& ALFLogger::createINSInputStream() { return createLiveStream(LiveStreams::INSInput, "INS Input"); }

ALFStream& ALFLogger::createPositionInputStream() {
    return createLiveStream(LiveStreams::PositionInput, "Position Input");
}

ALFStream& ALFLogger::createInterferenceInputStream() {
    return createLiveStream(LiveStreams::InterferenceInput, "Interference Input");
}

ALFStream& ALFLogger::createSecondaryPositionInputStream() {
    return createLiveStream(LiveStreams::SecondaryPositionInput, "Secondary Position Input");
}

ALFStream& ALFLogger::createRTCMInputStream(std::string_view inputName) {
    std::lock_guard lock(recordLock);
    // Each call takes the next number as the third element of the path, so two inputs with the
    // same name still get separate streams. The path is built here, not looked up in the table.
    ++rtcmCounter;
    return appendLiveStream({0, 107, rtcmCounter, 1}, "RTCM Input : " + std::string(inputName) + " : IO");
}

ALFStaticStream& ALFLogger::addStaticStream(ALFConstants::TypePath typePath, std::string name) {
    std::lock_guard lock(recordLock);
    ALFStreamDescriptor descriptor{takeStreamId(),
                                   ALFConstants::rawStaticDataCode,
                                   std::string(ALFConstants::rawStaticDataName),
                                   ALFConstants::rawStaticDeviceCode,
                                   std::string(ALFConstants::rawStaticDeviceName),
                                   std::move(typePath),
                                   std::move(name)};
    // The stream is given the logger's own lock. Holding it by pointer keeps the returned
    // reference valid when the vector grows.
    staticStreams.push_back(std::make_unique<ALFStaticStream>(recordLock, std::move(descriptor)));
    return *staticStreams.back();
}

ALFStream& ALFLogger::createLiveStream(LiveStreams kind, std::string_view name) {
    std::lock_guard lock(recordLock);
    return appendLiveStream(ALFConstants::pathOf(kind), std::string(name) + " : IO");
}

// Takes no lock itself; both callers already hold recordLock, which also covers the id counter.
ALFStream& ALFLogger::appendLiveStream(ALFConstants::TypePath typePath, std::string name) {
    ALFStreamDescriptor descriptor{takeStreamId(),
                                   ALFConstants::ioDataCode,
                                   std::string(ALFConstants::ioDataName),
                                   ALFConstants::ioDeviceCode,
                                   std::string(ALFConstants::ioDeviceName),
                                   std::move(typePath),
                                   std::move(name)};
    liveStreams.push_back(std::make_unique<ALFStream>(*this, std::move(descriptor)));
    return *liveStreams.back();
}

std::uint16_t ALFLogger::takeStreamId() {
    // Ids are not reused; without this check the 16-bit counter would wrap after 65535 and repeat
    // them.
    Expects(lastStreamId < 0xFFFF);
    return ++lastStreamId;
}

void ALFLogger::onStreamData(const ALFStream& stream, std::span<const std::byte> bytes) {
    std::lock_guard lock(recordLock);
    try {
        // writeChunk may start a new file, which resets recordCount. The right operand is
        // evaluated first, so the records count towards the file that holds them. Metadata and
        // static snapshots do not pass here and stay out of the total.
        recordCount += writeChunk(stream.getStreamId(), bytes);
        // A chunk that comes at least flushInterval after the last flush reaches the file at once, so at the
        // rates of receivers a crash loses at most the end of the last burst and a replay can start while the
        // file grows. A dense stream gathers records between flushes instead of paying a system call per chunk.
        const auto now = std::chrono::steady_clock::now();
        const bool flushDue = now - lastFlush >= flushInterval;
        if (flushDue || pendingRecords.size() >= handOverSize) handOverRecords();
        // lastFlush moves only when a file was flushed, so time spent without a file leaves the
        // next flush due.
        if (flushDue && file.is_open()) {
            file.flush();
            lastFlush = now;
        }
    } catch (const std::exception& error) {
        traceFailure(std::string("Recording failed, data dropped: ") + error.what());
    }
}

bool ALFLogger::writeRecord(std::uint16_t streamId, std::span<const std::byte> payload) {
    Expects(streamId <= lastStreamId);
    // The gate comes before the length check, so an oversized payload is declined quietly while
    // nothing is being recorded. It may also switch files, which must happen before the record is
    // appended.
    if (!fileGate()) return false;
    if (payload.size() > ALFRecordHeader::maximumPayloadLength) {
        throw std::length_error("ALF record payload longer than 32767 bytes");
    }
    appendRecord(streamId, payload);
    return true;
}

std::uint32_t ALFLogger::writeChunk(std::uint16_t streamId, std::span<const std::byte> bytes) {
    // Captures bytes by reference, so each call yields the front of what is left.
    const auto piece = [&bytes] { return bytes.first(std::min(bytes.size(), ALFRecordHeader::maximumPayloadLength)); };
    // Only the first piece asks the gate; the others are appended directly, so a chunk is not
    // split across two files. 70000 bytes become records of 32767, 32767 and 4466 bytes, and an
    // empty chunk becomes one record without payload.
    if (!writeRecord(streamId, piece())) return 0;
    std::uint32_t records = 1;
    for (bytes = bytes.subspan(piece().size()); !bytes.empty(); bytes = bytes.subspan(piece().size())) {
        appendRecord(streamId, piece());
        ++records;
    }
    return records;
}

void ALFLogger::appendRecord(std::uint16_t streamId, std::span<const std::byte> payload) {
    const ALFRecordHeader header{streamId, recordTimeNow(), static_cast<std::uint16_t>(payload.size())};
    const auto headerBytes = header.encode();
    const auto crcBytes = encodePayloadCrc(payload);
    const std::size_t size = ALFRecordHeader::overhead + payload.size();
    pendingRecords.insert(pendingRecords.end(), headerBytes.begin(), headerBytes.end());
    pendingRecords.insert(pendingRecords.end(), payload.begin(), payload.end());
    pendingRecords.insert(pendingRecords.end(), crcBytes.begin(), crcBytes.end());
    // Counts records still waiting in memory too, so while a file is being filled this is the
    // offset at which its next record will start. writeFileHeader relies on that.
    bytesWritten += size;
}

void ALFLogger::handOverRecords() {
    if (pendingRecords.empty()) return;
    if (file.is_open()) {
        file.write(reinterpret_cast<const char*>(pendingRecords.data()),
                   static_cast<std::streamsize>(pendingRecords.size()));
    }
    // Without an open file the records are dropped here, so the buffer cannot grow while nothing
    // takes it.
    pendingRecords.clear();
}

bool ALFLogger::prepareFile() {
    if (recordingDirectory.empty()) return false;
    // writeFileHeader writes through the same gate; this lets its records pass instead of starting
    // another file from within.
    if (rolling) return true;
    // The size is tested before a chunk, not after, so a file can exceed the limit by its last
    // chunk: with a limit of 1000, a file at 990 still takes 100 more bytes.
    if (file.is_open() && bytesWritten < maximumFileSize) return true;

    rolling = true;
    auto notRolling = gsl::finally([this] { rolling = false; });
    const auto now = Core::DateTime::now();
    const ALFDayTime dayTime = alfDayTime(now);
    // Chosen before the old file is closed, because that file has to name its successor. An empty
    // name ends the chain and no file is opened.
    const std::string name = chooseFileName(now);
    closeFile(name, dayTime);
    pendingRecords.clear();
    recordCount = 0;
    bytesWritten = 0;
    if (name.empty()) return false;

    currentFile = recordingDirectory / name;
    file.open(currentFile, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file.is_open()) {
        // Resets the stream's error state; the next record tries to open a file again.
        file.clear();
        return false;
    }
    try {
        writeFileHeader(dayTime);
    } catch (...) {
        pendingRecords.clear();
        // Left open, the file would pass the size test and later records would follow an
        // incomplete header.
        file.close();
        file.clear();
        throw;
    }
    // Runs once the new file is open and currentFile names it, so the clean-up skips it.
    try {
        removeExpiredFiles(now);
    } catch (const std::exception& error) {
        // The new file stands; the next one tries the clean-up again.
        traceFailure(std::string("Removing old recordings failed: ") + error.what());
    }
    return true;
}

void ALFLogger::closeFile(std::string_view nextFileName, const ALFDayTime& closed) {
    if (!file.is_open()) return;
    // The patches replace the placeholders byte for byte; they bypass the gate, which would otherwise start a
    // new file while this one is being completed.
    handOverRecords();
    // The waiting records belong at the end of the file and had to be handed over before this
    // seek; otherwise they would overwrite the placeholders.
    file.seekp(static_cast<std::streamoff>(nextFilePosition));
    appendRecord(alfMetadataStreamId, makeALFNextFile(nextFileName));
    handOverRecords();
    file.seekp(static_cast<std::streamoff>(summaryPosition));
    appendRecord(alfMetadataStreamId, makeALFSummary(recordCount, closed));
    handOverRecords();
    file.close();
    // Read after close(), since writing out the last buffered bytes can fail there as well. The
    // state is then cleared so that the error does not carry over to the next file.
    const bool failed = file.fail();
    file.clear();
    if (failed) throw std::ios_base::failure("Could not complete recording file " + currentFile.string());
}

void ALFLogger::writeFileHeader(const ALFDayTime& opened) {
    std::vector<const ALFStreamDescriptor*> descriptors;
    descriptors.reserve(staticStreams.size() + liveStreams.size());
    for (const auto& stream : staticStreams) descriptors.push_back(&stream->getDescriptor());
    for (const auto& stream : liveStreams) descriptors.push_back(&stream->getDescriptor());

    writeRecord(alfMetadataStreamId, makeALFHeader(opened, descriptors));
    // Noted just before the placeholder is written; closeFile seeks back to this offset and to
    // summaryPosition.
    nextFilePosition = bytesWritten;
    writeRecord(alfMetadataStreamId, makeALFNextFile(""));
    summaryPosition = bytesWritten;
    writeRecord(alfMetadataStreamId, makeALFSummary(0, {}));
    writeRecord(alfMetadataStreamId, makeALFProduct());
    writeRecord(alfMetadataStreamId, makeALFMarker(ALFMetadataType::StaticBegin));
    for (const auto& stream : staticStreams) {
        // Each snapshot message goes through writeChunk, so one longer than the payload limit is
        // split like live data.
        stream->writeSnapshot(
            [this, &stream](std::span<const std::byte> message) { writeChunk(stream->getStreamId(), message); });
    }
    writeRecord(alfMetadataStreamId, makeALFMarker(ALFMetadataType::StaticEnd));
}

void ALFLogger::removeExpiredFiles(const Core::DateTime& now) {
    // A retention of 0 hours keeps files indefinitely. The check runs only when a new file is
    // opened, so an expired file can stay until then.
    if (!retentionEnabled || recordingDirectory.empty()) return;
    const std::int64_t retentionTicks = static_cast<std::int64_t>(retentionHours) * ticksPerHour;
    const std::int64_t nowTicks = now.toTicks();
    std::vector<std::filesystem::path> expired;
    for (const auto& entry : std::filesystem::directory_iterator(recordingDirectory)) {
        const auto& path = entry.path();
        std::error_code ignored;
        if (path.extension() != ".alf" || path == currentFile || !entry.is_regular_file(ignored)) continue;
        const auto opened = fileTimeOf(path.stem().string());
        // Age comes from the opening time in the name, not from the file system: with 24 hours,
        // 240131_120000 expires once the clock reaches 12:00:00 on 1 February.
        if (opened && nowTicks - opened->toTicks() >= retentionTicks) expired.push_back(path);
    }
    // Removed after the scan, because deleting entries during iteration leaves it unspecified what
    // the iterator still reports. A file that cannot be removed is tried again at the next
    // clean-up.
    for (const auto& path : expired) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
}

std::string ALFLogger::chooseFileName(const Core::DateTime& now) const {
    const std::string stem = alfFileStem(now);
    for (int suffix = 0; suffix <= maximumNameSuffix; ++suffix) {
        std::string name = suffix == 0 ? stem + ".alf" : stem + "_" + std::to_string(suffix) + ".alf";
        std::error_code error;
        // If the check itself fails, exists() returns false and the name is taken; opening the
        // file then decides.
        if (!std::filesystem::exists(recordingDirectory / name, error)) return name;
    }
    // All 10000 names of this second are in use; prepareFile takes the empty name as a refusal.
    return {};
}

void ALFLogger::traceFailure(std::string_view message) {
    const auto now = Core::Clock::steadyNow();
    // At most one trace a minute whatever its text, so a failure repeated on every chunk does not
    // flood the log. The time is stored before writing, so a failed trace also counts.
    if (lastFailureTrace && now - *lastFailureTrace < std::chrono::minutes(1)) return;
    lastFailureTrace = now;
    try {
        TraceLogger::instance().write(traceChannel, message);
    } catch (const std::exception&) {
        // A trace that cannot be archived must not break the recording that reported it.
    }
}

}  // namespace Halvorn::Logging
