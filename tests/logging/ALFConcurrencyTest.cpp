// Recording from several transport threads while a connector stores static messages and files roll every few
// records. Worth running under ThreadSanitizer (-DTRELMAR_TSAN=ON).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/TemporaryDirectory.h"
#include "logging/ALFLogger.h"
#include "logging/ALFReader.h"
#include "logging/ALFTestSupport.h"

namespace ALFConcurrencyTestFile {

using namespace Halvorn::Logging;
using ALFConstants::LiveStreams;
namespace fs = std::filesystem;

namespace {

constexpr int chunksPerStream = 400;
// The static thread writes number n under key n % 8, so each key is overwritten 50 times, and k17
// belongs to key 1.
constexpr int staticKeys = 8;

// "<prefix><number>" -> number
int numberAfter(const std::string& text, std::size_t prefixLength) { return std::stoi(text.substr(prefixLength)); }

// A name without a blank is kept whole, since substr then gets npos; a field of blanks only gives
// an empty name.
std::string trimmedName(const std::string& text) { return text.substr(0, text.find(' ')); }

// "<prefix><number>[-<number>]", appended piece by piece: GCC's -O3 takes a literal plus a temporary for an
// overlapping copy (-Wrestrict).
std::string chunkText(const char* prefix, int number, int second = -1) {
    std::string text = prefix;
    text += std::to_string(number);
    // A negative second number means none: ("k", 12) gives "k12", while ("s", 1, 0) gives "s1-0".
    if (second >= 0) {
        text += '-';
        text += std::to_string(second);
    }
    return text;
}

}  // namespace

TEST(ALFConcurrencyTest, ChunksOfEveryThreadLandOnceInOrderAcrossRollingFiles) {
    TemporaryDirectory directory;
    {
        ALFLogger recorder;
        auto& statics = recorder.addStaticStream({0, 150, 1}, "GNSS Raw Static Data");
        for (int key = 0; key < staticKeys; ++key) statics.registerId(key, 1);
        // The order here must match that of the targets below, as index s also goes into each
        // chunk's text.
        ALFStream* streams[] = {&recorder.createGPSReceiverStream(), &recorder.createLBandSBFStream(),
                                &recorder.createIPCInputStream()};
        recorder.startRecording(directory.path() / "", 1500, 0);

        // Declared after the recorder and so destroyed first: the jthreads join at the end of the
        // block while the streams they write to still exist.
        std::vector<std::jthread> threads;
        for (int s = 0; s < 3; ++s) {
            // Stream and s are captured by value, because the loop variable changes while the
            // thread runs.
            threads.emplace_back([stream = streams[s], s] {
                for (int i = 0; i < chunksPerStream; ++i) {
                    stream->onData(ALFTest::bytesOf(chunkText("s", s, i)));
                }
            });
        }
        threads.emplace_back([&statics] {
            for (int n = 0; n < chunksPerStream; ++n) {
                statics.store(n % staticKeys, ALFTest::bytesOf(chunkText("k", n)));
            }
        });
    }

    // The chain starts at the one file that no other file names as its successor.
    std::set<std::string> files;
    std::set<std::string> named;
    for (const auto& entry : fs::directory_iterator(directory.path())) {
        files.insert(entry.path().filename().string());
        const auto records = ALFTest::parseFile(entry.path());
        ASSERT_GE(records.size(), 2u);
        // The successor's name follows the first four payload bytes of the second record, hence
        // the size check before it.
        const auto next = trimmedName(ALFTest::textOf(std::span(records[1].payload).subspan(4)));
        if (!next.empty()) {
            EXPECT_TRUE(named.insert(next).second) << next << " named twice";
        }
    }
    ASSERT_GT(files.size(), 10u) << "rolls every few records";
    std::vector<std::string> starts;
    for (const auto& name : files) {
        if (!named.contains(name)) starts.push_back(name);
    }
    // A closed ring would leave no start and a broken chain more than one.
    ASSERT_EQ(starts.size(), 1u);

    ALFTest::ChunkCollector targets[3];
    ALFReader reader([](std::chrono::milliseconds) {});
    reader.setTarget(LiveStreams::GPSReceiver, targets[0]);
    reader.setTarget(LiveStreams::LBandSBF, targets[1]);
    reader.setTarget(LiveStreams::IPCInput, targets[2]);
    std::size_t chained = 0;
    std::map<int, int> lastStaticNumber;
    // The next file is asked for only after the body has read the current one with readLive; an
    // empty path ends the chain.
    for (fs::path path = directory.path() / starts[0]; !path.empty(); path = reader.getNextFile()) {
        ++chained;
        // A snapshot never goes back in time: each key holds a copy at least as new as in the file before.
        ALFTest::ChunkCollector snapshot;
        // A reader of its own keeps the static texts out of targets[0], which collects the live
        // chunks of the same GPSReceiver stream.
        ALFReader staticReader([](std::chrono::milliseconds) {});
        staticReader.setTarget(LiveStreams::GPSReceiver, snapshot);
        staticReader.readStatic(path);
        for (const auto& text : snapshot.texts()) {
            const int number = numberAfter(text, 1);
            // A key seen for the first time starts at 0, so its first number passes; the reference
            // lets the assignment below update the map.
            auto& last = lastStaticNumber[number % staticKeys];
            EXPECT_GE(number, last) << path;
            last = number;
        }
        reader.readLive(path, 0);
    }
    // Equal counts show that the walk from the single start left no file out.
    EXPECT_EQ(chained, files.size());
    for (int s = 0; s < 3; ++s) {
        const auto texts = targets[s].texts();
        // Stops before texts[i] could run past the end when chunks were lost; a surplus shows
        // duplicates.
        ASSERT_EQ(texts.size(), static_cast<std::size_t>(chunksPerStream)) << "stream " << s;
        for (int i = 0; i < chunksPerStream; ++i) {
            EXPECT_EQ(texts[i], chunkText("s", s, i));
        }
    }
}

}  // namespace ALFConcurrencyTestFile
