#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/Clock.h"
#include "core/DateTime.h"
#include "core/FileStream.h"
#include "logging/ALFConstants.h"
#include "logging/ALFMetadata.h"
#include "logging/ALFStaticStream.h"
#include "logging/ALFStream.h"

namespace Halvorn::Logging {

// Records a receiver's input connections into a chain of ALF files in one directory. Each live stream is a
// message manager that a transport feeds (beside the connection's own manager); each chunk it receives becomes
// a record of the current file. Static streams keep the latest copies of selected messages, which start every
// file. A file is opened by the first record after startRecording, replaced by a new one once it has reached
// the maximum size (the old file's NextFile record names the new one), and at every new file recordings older
// than the retention are removed.
//
// Thread safety: records, stream creation, static stores and starting and stopping all take the one record
// lock; a new file (close, open, header, snapshot, clean-up) is made on the thread and inside the lock of the
// record that needs it. Recording never throws into the transport: failures are traced on the "ALF" channel,
// at most once a minute, and the chunk is dropped.
class ALFLogger {
public:
    // The file size at which the configuration has recordings roll.
    static constexpr std::uint64_t defaultMaximumFileSize = 10240000;
    // A chunk goes to the file at once when the last flush is at least this old; chunks closer together
    // gather in the file stream's buffer until one does (or the file closes).
    static constexpr std::chrono::milliseconds flushInterval{10};
    static constexpr std::size_t handOverSize = 64 * 1024;

    ALFLogger();
    // Stops recording (a failure is traced), then destroys the streams: no transport may still feed them.
    ~ALFLogger();
    ALFLogger(const ALFLogger&) = delete;
    ALFLogger& operator=(const ALFLogger&) = delete;

    // Arms the recorder; the next record opens a file. The directory must end in a separator (a contract).
    // A retention of 0 hours keeps every file.
    void startRecording(const std::filesystem::path& directory, std::uint64_t maximumFileSize,
                        std::uint32_t retentionHours);
    // Completes the current file (its NextFile names no successor); later records are dropped until the next
    // startRecording. A file that cannot be completed raises std::ios_base::failure, after the recorder has
    // stopped.
    void stopRecording();

    // Live streams, each with a new id; references stay valid for the recorder's life.
    ALFStream& createGPSReceiverStream();
    ALFStream& createLBandSBFStream();
    ALFStream& createHeadingInputStream();
    ALFStream& createIPCInputStream();
    ALFStream& createMFInputStream();
    ALFStream& createINSInputStream();
    ALFStream& createPositionInputStream();
    ALFStream& createInterferenceInputStream();
    ALFStream& createSecondaryPositionInputStream();
    // RTCM inputs are numbered in creation order: the first takes type path 0.107.101.1, the tenth
    // 0.107.110.1; later ones get paths that readers do not know.
    ALFStream& createRTCMInputStream(std::string_view inputName);
    // A static stream of the given kind and name, with a new id.
    ALFStaticStream& addStaticStream(ALFConstants::TypePath typePath, std::string name);

    // Records one chunk of a live stream: one record, or consecutive records of at most 32767 bytes for a
    // longer chunk, all in one file. Never throws.
    void onStreamData(const ALFStream& stream, std::span<const std::byte> bytes);

private:
    ALFStream& createLiveStream(ALFConstants::LiveStreams kind, std::string_view name);
    // The caller holds the record lock.
    ALFStream& appendLiveStream(ALFConstants::TypePath typePath, std::string name);
    std::uint16_t takeStreamId();

    // Consults the gate, then writes one record. A payload longer than 32767 bytes raises std::length_error.
    bool writeRecord(std::uint16_t streamId, std::span<const std::byte> payload);
    // Writes the bytes as consecutive records, the first through the gate and the rest into the same file.
    // Returns the number of records written.
    std::uint32_t writeChunk(std::uint16_t streamId, std::span<const std::byte> bytes);
    // Header, payload and payload CRC at the current write position.
    void appendRecord(std::uint16_t streamId, std::span<const std::byte> payload);

    // The gate while recording: accepts while a file below the maximum is open (or one is being made), and
    // otherwise completes the current file and opens the next.
    bool prepareFile();
    // Patches NextFile and Summary of the open file in place and closes it.
    void closeFile(std::string_view nextFileName, const ALFDayTime& closed);
    void writeFileHeader(const ALFDayTime& opened);
    void removeExpiredFiles(const Core::DateTime& now);
    // A name for a file opened now that no file in the directory has yet; empty when none is free.
    std::string chooseFileName(const Core::DateTime& now) const;
    // One line on the "ALF" channel, unless one was written less than a minute ago.
    void traceFailure(std::string_view message);
    void handOverRecords();

    std::uint16_t lastStreamId = 0;
    bool rolling = false;
    bool retentionEnabled = false;
    std::function<bool()> fileGate;
    std::uint64_t maximumFileSize = 0;
    std::uint32_t retentionHours = 0;
    std::filesystem::path recordingDirectory;  // empty when not recording
    std::uint32_t recordCount = 0;             // live records in the current file
    std::uint64_t bytesWritten = 0;
    std::uint64_t nextFilePosition = 0;
    std::uint64_t summaryPosition = 0;
    Core::OutputFile file;
    std::chrono::steady_clock::time_point lastFlush{};  // real time: a frozen test clock must not stop flushing
    // Records not yet handed to the file stream: the stream sends records of 1 KiB and more straight to the
    // system, so they gather here and go in pieces of up to handOverSize.
    std::vector<std::byte> pendingRecords;
    std::filesystem::path currentFile;
    std::vector<std::unique_ptr<ALFStream>> liveStreams;
    std::vector<std::unique_ptr<ALFStaticStream>> staticStreams;
    std::uint16_t rtcmCounter = 100;
    std::optional<Core::Clock::SteadyTime> lastFailureTrace;
    std::mutex recordLock;
};

}  // namespace Halvorn::Logging
