// ALF recording and replay throughput, each beside a plain file operation on the same bytes in the same run:
// - recording 1024-byte chunks from one and from three threads, beside plain writes of the same chunks (one
//   flush per chunk, as the recorder does);
// - the cost of one roll (complete the file, open the next, header, a 169-message snapshot, clean-up);
// - replay at rate 0 into a null target and into the NovAtel message manager over a recording of the NovAtel
//   captures, beside a plain read of the same file.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/novatel/NovAtelMessageManager.h"
#include "core/Clock.h"
#include "logging/ALFLogger.h"
#include "logging/ALFReader.h"

namespace {

using Halvorn::Logging::ALFLogger;
using Halvorn::Logging::ALFReader;
using Halvorn::Logging::ALFStream;
using Halvorn::Logging::ALFConstants::LiveStreams;
namespace fs = std::filesystem;

// Recording and replay share one unit of 1024 bytes, so their rates compare with the plain ones.
// The write benchmarks feed such chunks to a file or to recorder streams; the replay benchmarks
// first build a recording from them, once, and then read it back. Files live in scratch
// directories, which have to outlast the recorder writing into them.
constexpr std::size_t chunkSize = 1024;
// Equals 10000 chunks of 1024 bytes, so the plain file is restarted after exactly 10000 writes.
constexpr std::uint64_t maximumFileSize = 10240000;

// Owns a uniquely named directory for as long as the object lives. Holders declare it ahead of a
// recorder, because members and locals are destroyed in reverse order and the recorder must go
// first.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern = (fs::temp_directory_path() / "trelmar-alf-bench-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, which is why the pattern is a mutable
        // string and is copied to path only afterwards.
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~ScratchDirectory() {
        // The error_code overload reports a failed removal here instead of throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

std::vector<std::byte> chunk() {
    std::vector<std::byte> bytes(chunkSize);
    // The cast keeps the low eight bits: index 8 gives 255, index 9 gives 286 - 256 = 30. As 31 is
    // odd, each run of 256 bytes holds every value once.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(i * 31 + 7);
    return bytes;
}

void BM_PlainWriteFlushedChunks(benchmark::State& state) {
    ScratchDirectory directory;
    const auto bytes = chunk();
    std::ofstream file(directory.path / "plain.bin", std::ios::binary);
    std::uint64_t written = 0;
    for (auto _ : state) {
        // Tested before the write, so the file reaches the limit exactly and is then truncated.
        // The reopening is inside the timed loop and counts towards the result.
        if (written >= maximumFileSize) {
            file.close();
            file.open(directory.path / "plain.bin", std::ios::binary | std::ios::trunc);
            written = 0;
        }
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Hands the chunk to the operating system; it does not wait for the disk.
        file.flush();
        written += bytes.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunkSize));
}
BENCHMARK(BM_PlainWriteFlushedChunks)->UseRealTime();

// The streams are created before recording starts, and the pointers to them are used only while
// the recorder exists.
struct SharedRecorder {
    ScratchDirectory directory;
    ALFLogger recorder;
    ALFStream* streams[3];
    SharedRecorder()
        : streams{&recorder.createGPSReceiverStream(), &recorder.createLBandSBFStream(),
                  &recorder.createIPCInputStream()} {
        // Retention on: every roll also walks the directory.
        recorder.startRecording(directory.path / "", maximumFileSize, 72);
    }
};

// Global because each benchmark thread runs the function separately and all must reach the same
// recorder.
std::unique_ptr<SharedRecorder> shared;

// One transport thread per benchmark thread, all into one recorder; files roll every 10240000 bytes.
void BM_RecordChunks(benchmark::State& state) {
    // Only thread 0 builds the recorder. The others must not touch it before the loop, where the
    // library holds all threads until each has arrived.
    if (state.thread_index() == 0) shared = std::make_unique<SharedRecorder>();
    const auto bytes = chunk();
    for (auto _ : state) {
        ALFStream& stream = *shared->streams[state.thread_index() % 3];
        stream.onData(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunkSize));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    // The library also gathers the threads at the end of the loop, so no thread is still recording
    // when the recorder is destroyed.
    if (state.thread_index() == 0) shared.reset();
}
BENCHMARK(BM_RecordChunks)->Threads(1)->UseRealTime();
BENCHMARK(BM_RecordChunks)->Threads(3)->UseRealTime();

// Every chunk rolls: the clock moves one hour per chunk, so each roll also removes the file before last.
void BM_Roll(benchmark::State& state) {
    ScratchDirectory directory;
    std::atomic<std::int64_t> hours{0};
    const auto start = std::chrono::system_clock::now();
    // The lambda refers to the local variables hours and start, so the clock has to be reset
    // before this function returns. The recorder's inner block ends first, so it still closes
    // under the shifted clock.
    Halvorn::Core::Clock::setWallSource([&] { return start + std::chrono::hours(hours.load()); });
    {
        ALFLogger recorder;
        auto& statics = recorder.addStaticStream({0, 150, 1}, "GNSS Raw Static Data");
        auto& stream = recorder.createGPSReceiverStream();
        std::vector<std::byte> message(200, std::byte{0x5A});
        for (int key : {3000, 3001, 3002}) statics.registerId(key, 1);
        // The inclusive bound gives 166 keys, 1000 to 1165; with the three above that makes the
        // 169 messages of the snapshot.
        for (int i = 0; i <= 165; ++i) statics.registerId(1000 + i, 1);
        for (int key : {3000, 3001, 3002}) statics.store(key, message);
        for (int i = 0; i <= 165; ++i) statics.store(1000 + i, message);
        // A limit of one byte is exceeded by any chunk.
        recorder.startRecording(directory.path / "", 1, 1);
        const auto bytes = chunk();
        for (auto _ : state) {
            // Advanced before the chunk is handed over, so the third iteration records at start
            // plus three hours.
            ++hours;
            stream.onData(bytes);
        }
    }
    Halvorn::Core::Clock::reset();
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_Roll)->Unit(benchmark::kMicrosecond);

// A file of live records as the recorder writes them.
struct Recording {
    ScratchDirectory directory;
    fs::path file;
    std::uint64_t bytes = 0;
    std::uint64_t records = 0;
};

// Feeds the content over and over until at least totalBytes have gone in. The total is tested only
// between passes, so the content is always recorded whole and may overshoot; it must not be empty,
// or the loop would never end.
std::unique_ptr<Recording> record(const std::vector<std::byte>& content, std::uint64_t totalBytes) {
    auto result = std::make_unique<Recording>();
    {
        ALFLogger recorder;
        auto& stream = recorder.createGPSReceiverStream();
        // Twice the payload leaves room for what the recorder adds, keeping everything in one
        // file.
        recorder.startRecording(result->directory.path / "", totalBytes * 2, 0);
        for (std::uint64_t fed = 0; fed < totalBytes;) {
            for (std::size_t offset = 0; offset < content.size(); offset += chunkSize) {
                // The last piece may be short: 2500 bytes go in as 1024, 1024 and 452.
                const auto piece = std::span(content).subspan(offset, std::min(chunkSize, content.size() - offset));
                stream.onData(piece);
                fed += piece.size();
                ++result->records;
            }
        }
    }
    // Takes the first entry found, which relies on the directory holding a single file. The
    // recorder is already destroyed, so the size read next is final.
    result->file = fs::directory_iterator(result->directory.path)->path();
    result->bytes = fs::file_size(result->file);
    return result;
}

const Recording& nullRecording() {
    // Built on the first call and kept until the program exits, so both benchmarks of this
    // recording read the same file and building it is not timed.
    static const auto recording = record(chunk(), 32 << 20);
    return *recording;
}

std::vector<std::byte> novatelCaptures() {
    std::vector<std::byte> all;
    for (const char* name : {"time.gps", "rxstatus.gps", "bestpos.gps", "align.gps"}) {
        std::ifstream in(std::string(TRELMAR_TEST_DATA_DIR) + "/novatel/" + name, std::ios::binary);
        if (!in) throw std::runtime_error(std::string("cannot open capture ") + name);
        // The extra parentheses keep this from being parsed as a function declaration.
        const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto* first = reinterpret_cast<const std::byte*>(content.data());
        all.insert(all.end(), first, first + content.size());
    }
    return all;
}

const Recording& novatelRecording() {
    static const auto recording = record(novatelCaptures(), 32 << 20);
    return *recording;
}

void plainRead(benchmark::State& state, const Recording& recording) {
    std::vector<char> block(64 << 10);
    for (auto _ : state) {
        std::ifstream in(recording.file, std::ios::binary);
        std::uint64_t total = 0;
        // A short final read sets the fail state but still delivers bytes, hence the gcount test.
        // A file of 100000 bytes gives 65536, then 34464, then 0, which ends the loop.
        while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0) {
            total += static_cast<std::uint64_t>(in.gcount());
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recording.bytes));
}

// Discards what it is given, so the replay time is that of the reader itself.
class NullTarget : public Halvorn::SocketComms::IMessageManager {
public:
    std::size_t getQueuedCount() const override { return 0; }
    void clearQueue() override {}
    std::vector<std::byte> getNextMessage() override { return {}; }
    void onData(std::span<const std::byte> bytes) override { benchmark::DoNotOptimize(bytes.data()); }
};

void replay(benchmark::State& state, const Recording& recording, Halvorn::SocketComms::IMessageManager& target) {
    ALFReader reader;
    reader.setTarget(LiveStreams::GPSReceiver, target);
    // One reader and one target serve all iterations, so any state they keep carries over from one
    // replay to the next.
    for (auto _ : state) reader.readLive(recording.file, 0);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * recording.bytes));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * recording.records));
}

void BM_PlainReadNullRecording(benchmark::State& state) { plainRead(state, nullRecording()); }
BENCHMARK(BM_PlainReadNullRecording)->Unit(benchmark::kMillisecond);

void BM_ReplayIntoNullTarget(benchmark::State& state) {
    NullTarget target;
    replay(state, nullRecording(), target);
}
BENCHMARK(BM_ReplayIntoNullTarget)->Unit(benchmark::kMillisecond);

void BM_PlainReadNovAtelRecording(benchmark::State& state) { plainRead(state, novatelRecording()); }
BENCHMARK(BM_PlainReadNovAtelRecording)->Unit(benchmark::kMillisecond);

void BM_ReplayIntoNovAtelManager(benchmark::State& state) {
    Halvorn::NovAtel::NovAtelMessageManager target;
    replay(state, novatelRecording(), target);
}
BENCHMARK(BM_ReplayIntoNovAtelManager)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
