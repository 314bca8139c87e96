#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/ByteReader.h"
#include "logging/ALFConstants.h"
#include "logging/ALFStaticData.h"
#include "socketcomms/IMessageManager.h"

namespace Halvorn::Logging {

// Reads ALF recordings: replays the live streams of a file into the message managers that would have received
// them (paced by the recorded times, or as fast as possible at rate 0), delivers a file's static snapshot, and
// lists the live streams a recording holds. A replay follows the chain of files through getNextFile().
//
// Errors are exceptions: std::out_of_range for a missing or unreadable file and for a field shorter than its
// layout, std::filesystem::filesystem_error when a path's status cannot be read, std::logic_error for an
// ephemeris record that contradicts itself (ALFStaticPayloads.h). Each ends the file's reading; what was
// decoded before it stays until the next read. A damaged file ends quietly:
// a byte pair that is not the sync word, or a length of 32768 or more, ends the file's reading and drops its
// next file; a file that ends inside a record delivers every record before it. Every read begins afresh, so an
// error leaves the reader usable.
//
// The reads run on one thread; stop() may be called from any other. Targets are set before a replay starts.
class ALFReader {
public:
    using Milliseconds = std::chrono::duration<double, std::milli>;
    // Waits between paced records. The default waits on the reader's stop flag, so stop() ends it early.
    using SleepFunction = std::function<void(std::chrono::milliseconds)>;
    // A record: its stream id, its payload (valid for the call) and its time (milliseconds of the UTC day).
    // Returns whether to go on reading.
    using RecordCallback = std::function<bool(std::uint16_t, std::span<const std::byte>, std::uint32_t)>;
    using LiveStreamList = std::vector<std::pair<ALFConstants::LiveStreams, std::string>>;

    ALFReader();
    explicit ALFReader(SleepFunction sleep);
    ALFReader(const ALFReader&) = delete;
    ALFReader& operator=(const ALFReader&) = delete;

    // Replays one file's live records into their targets, after its static section. At rate r a record waits
    // r times the recorded gap since the previous delivered one; the first, one after a time that went back
    // (midnight) and every record at rate 0 go at once.
    void readLive(const std::filesystem::path& path, double rate);
    // The same over an open stream that holds the file filePath names.
    void readLive(std::istream& input, const std::filesystem::path& filePath, double rate);
    // Delivers one file's static snapshot: raw stored messages to the live targets of their kinds, almanac and
    // ephemeris records into staticData(). Ends right after the StaticEnd record.
    void readStatic(const std::filesystem::path& path);
    void readStatic(std::istream& input, const std::filesystem::path& filePath);
    // The live streams the file's first Header describes, in descriptor order; a stream of a kind no reader
    // knows is listed as Unknown; static streams are left out. Empty for a file without a Header.
    LiveStreamList readLiveStreams(const std::filesystem::path& path);
    LiveStreamList readLiveStreams(std::istream& input);

    // The file the last file read names as its successor, in the same directory; empty when none.
    std::filesystem::path getNextFile() const { return nextFile; }
    // The almanacs, ephemerides, ionosphere and UTC sets of the static snapshot read last. Every read begins
    // with an empty set; a bad sync word drops the file's set with its next file.
    const ALFStaticData& staticData() const { return decodedStatic; }
    // Ends the running read before its next record, or, when no read runs, the next read before its first.
    // Safe from any thread.
    void stop();
    // Where the bytes of a live kind go. The first mapping of a kind is kept.
    void setTarget(ALFConstants::LiveStreams kind, SocketComms::IMessageManager& target);

    // The record loop of every read. The path must name a file (a contract).
    void readFile(const std::filesystem::path& path, const RecordCallback& callback);
    // The same over an open stream; filePath is the file the stream holds, against which a NextFile name is
    // resolved.
    void readFile(std::istream& input, const std::filesystem::path& filePath, const RecordCallback& callback);

private:
    // Stream ids of one file, from its Header.
    struct FileStreams {
        std::map<std::uint16_t, ALFConstants::LiveStreams> live;
        std::map<std::uint16_t, ALFConstants::StaticStreams> statics;
    };

    // What one readLive keeps while it reads its file.
    struct LiveState {
        explicit LiveState(double rate) : rate(rate) {}
        double rate;
        FileStreams streams;
        std::uint32_t lastTime = 0;  // 0: nothing delivered yet
    };

    RecordCallback liveCallback(LiveState& state);
    RecordCallback staticCallback(FileStreams& streams);
    void reset();
    void readHeader(Core::ByteReader& payload, FileStreams& streams) const;
    void handleMetadata(std::span<const std::byte> payload, FileStreams& streams);
    void followNextFile(std::string_view text);
    void deliverLive(ALFConstants::LiveStreams kind, std::span<const std::byte> bytes, Milliseconds delay);
    void deliverStatic(ALFConstants::StaticStreams kind, std::span<const std::byte> payload);
    bool collectLiveStreams(std::span<const std::byte> payload, std::uint16_t streamId, LiveStreamList& result) const;
    void sleepUntilStopped(std::chrono::milliseconds delay);

    std::map<ALFConstants::LiveStreams, SocketComms::IMessageManager*> targets;
    SleepFunction sleep;
    std::filesystem::path currentFile;
    std::filesystem::path nextFile;
    ALFStaticData decodedStatic;
    bool staticOpen = false;
    bool liveReady = false;
    std::atomic<bool> running{false};
    bool stopPending = false;  // guarded by stopMutex
    std::mutex stopMutex;
    std::condition_variable stopped;
};

}  // namespace Halvorn::Logging
