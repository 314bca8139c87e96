/*
 * Replays small ALF files, built in a temporary directory, through an ALFReader and compares what
 * arrives at the targets, how long the reader would have waited and which file it names next. The
 * fixture's reader gets a wait function that appends to sleeps, so pacing is checked as plain
 * numbers. A typical test writes a file with FileBuilder, calls readStatic or readLive and then
 * looks at the collectors. Targets have to be set before the read, and getNextFile reports on the
 * read just made. One test uses a reader that really waits, so that stop can interrupt it from
 * another thread.
 */
#include "logging/ALFReader.h"

#include <gtest/gtest.h>

#include <future>
#include <sstream>
#include <thread>

#include "core/TemporaryDirectory.h"
#include "logging/ALFLogger.h"
#include "logging/ALFTestSupport.h"

namespace ALFReaderTestFile {

using namespace Halvorn::Logging;
using namespace std::chrono_literals;
using ALFConstants::LiveStreams;
using ALFConstants::StaticStreams;
using ALFTest::FileBuilder;
namespace fs = std::filesystem;

namespace {

const ALFConstants::TypePath gpsPath = ALFConstants::pathOf(LiveStreams::GPSReceiver);
const ALFConstants::TypePath lbandPath = ALFConstants::pathOf(LiveStreams::LBandSBF);
const ALFConstants::TypePath ipcPath = ALFConstants::pathOf(LiveStreams::IPCInput);

// A reader whose waits are written down instead of slept.
class ALFReaderTest : public testing::Test {
protected:
    // The lambda captures this, so the delays land in the fixture's own sleeps.
    ALFReaderTest() : reader([this](std::chrono::milliseconds delay) { sleeps.push_back(delay.count()); }) {
        reader.setTarget(LiveStreams::GPSReceiver, gps);
        reader.setTarget(LiveStreams::LBandSBF, lband);
        reader.setTarget(LiveStreams::IPCInput, ipc);
    }

    fs::path file(const std::string& name) const { return temporary.path() / name; }

    // A file with one GPS receiver stream (id 1) whose live records carry the given times.
    fs::path liveFile(const std::vector<std::uint32_t>& times) {
        FileBuilder builder;
        // The empty static section is needed because readLive drops live records that come before
        // the static end.
        builder.header({{1, gpsPath, "GPS Receiver : IO"}}).staticBegin().staticEnd();
        for (std::size_t i = 0; i < times.size(); ++i)
            builder.record(1, times[i], std::string("r").append(std::to_string(i)));
        builder.writeTo(file("live.alf"));
        return file("live.alf");
    }

    TemporaryDirectory temporary;
    std::vector<std::int64_t> sleeps;
    ALFTest::ChunkCollector gps;
    ALFTest::ChunkCollector lband;
    ALFTest::ChunkCollector ipc;
    // Declared last, so that it is destroyed before the collectors and sleeps, which its targets
    // and its wait function refer to.
    ALFReader reader;
};

}  // namespace

TEST_F(ALFReaderTest, LiveRecordsArePacedByTheirGapsTimesTheRate) {
    // The wait is the gap between neighbouring times multiplied by the rate, so a larger rate is
    // slower: 100 ms at rate 2 gives 200. A gap of 3 ms at 0.5 is 1.5 and is cut to 1. From
    // 86399900 to 50 time goes backwards and nothing is waited. After a record at time 0 there is
    // no wait either, so 0, 100, 200 gives one.
    const struct {
        const char* name;
        std::vector<std::uint32_t> times;
        double rate;
        std::vector<std::int64_t> sleeps;
    } cases[] = {
        {"rate 1", {1000, 1100, 1200}, 1.0, {100, 100}},
        {"rate 0.5", {1000, 1100, 1200}, 0.5, {50, 50}},
        {"rate 2", {1000, 1100, 1200}, 2.0, {200, 200}},
        {"rate 0", {1000, 1100, 1200}, 0.0, {}},
        {"fractions are cut", {1000, 1003}, 0.5, {1}},
        {"time goes back after midnight", {86399900, 50, 150}, 1.0, {100}},
        {"record after one at 00:00:00.000", {0, 100, 200}, 1.0, {100}},
    };
    for (const auto& c : cases) {
        sleeps.clear();
        ALFTest::ChunkCollector target;
        // A new reader for each case takes the local target; the fixture's reader would keep its
        // own gps collector.
        ALFReader paced([this](std::chrono::milliseconds delay) { sleeps.push_back(delay.count()); });
        paced.setTarget(LiveStreams::GPSReceiver, target);
        paced.readLive(liveFile(c.times), c.rate);
        EXPECT_EQ(sleeps, c.sleeps) << c.name;
        EXPECT_EQ(target.taken().size(), c.times.size()) << c.name;
    }
}

TEST_F(ALFReaderTest, EachFileStartsWithoutADelay) {
    liveFile({1000, 1100});
    reader.readLive(file("live.alf"), 1.0);
    reader.readLive(file("live.alf"), 1.0);
    EXPECT_EQ(sleeps, (std::vector<std::int64_t>{100, 100}));
}

namespace {

// Static streams 1 (raw GNSS), 2 (raw L-band), 3 (raw IPC), 4 (almanac); live streams 5 (GPS receiver) and 6
// (L-band); stream 7 is not described.
FileBuilder staticAndLiveFile() {
    FileBuilder builder;
    builder
        .header({{1, {0, 150, 1}, "GNSS Raw Static Data"},
                 {2, {0, 150, 2}, "LBand Raw Static Data"},
                 {3, {0, 150, 3}, "IPC Raw Static Data"},
                 {4, {0, 104}, "Almanac"},
                 {5, gpsPath, "GPS Receiver : IO"},
                 {6, lbandPath, "LBand SBF : IO"}})
        .nextFile("")
        .record(5, 10, "live before static")
        .staticBegin()
        .record(1, 10, "gnss static")
        .record(4, 10, ALFTest::Bytes(132))  // no almanacs, a zero ionosphere and UTC set
        .record(2, 10, "lband static")
        .record(7, 10, "undescribed")
        .record(3, 10, "ipc static")
        .staticEnd()
        .record(5, 20, "gps live")
        .record(1, 30, "static after the section")
        .record(7, 40, "undescribed")
        .record(6, 50, "lband live");
    return builder;
}

}  // namespace

// Raw static records go to the target of the matching live kind: {0, 150, 1} reaches gps, {0, 150,
// 2} lband and {0, 150, 3} ipc. The almanac record is decoded into staticData instead.
TEST_F(ALFReaderTest, ReadStaticDeliversRawStaticRecordsAndEndsAfterStaticEnd) {
    staticAndLiveFile().writeTo(file("static.alf"));
    reader.readStatic(file("static.alf"));
    EXPECT_EQ(gps.texts(), std::vector<std::string>{"gnss static"});
    EXPECT_EQ(lband.texts(), std::vector<std::string>{"lband static"});
    EXPECT_EQ(ipc.texts(), std::vector<std::string>{"ipc static"});
    EXPECT_TRUE(reader.staticData().ionosphere.has_value());
    EXPECT_TRUE(sleeps.empty());
}

// The wait of 30 is 50 - 20, the times of the two delivered records. The skipped records at 30 and
// 40 do not count; if they did, three waits of 10 would be seen.
TEST_F(ALFReaderTest, ReadLiveSkipsStaticRecordsUndescribedStreamsAndRecordsBeforeStaticEnd) {
    staticAndLiveFile().writeTo(file("static.alf"));
    reader.readLive(file("static.alf"), 1.0);
    EXPECT_EQ(gps.texts(), std::vector<std::string>{"gps live"});
    EXPECT_EQ(lband.texts(), std::vector<std::string>{"lband live"});
    EXPECT_TRUE(ipc.texts().empty());
    EXPECT_EQ(sleeps, std::vector<std::int64_t>{30});
}

// A second target for the same kind is ignored without an error, and so are the records of a
// described stream that has no target.
TEST_F(ALFReaderTest, FirstTargetOfAKindIsKeptAndKindsWithoutTargetAreDropped) {
    ALFTest::ChunkCollector second;
    reader.setTarget(LiveStreams::GPSReceiver, second);
    FileBuilder()
        .header({{1, gpsPath, "GPS"}, {2, ALFConstants::pathOf(LiveStreams::MFInput), "MF"}})
        .staticBegin()
        .staticEnd()
        .record(2, 1, "mf")
        .record(1, 1, "gps")
        .writeTo(file("targets.alf"));
    reader.readLive(file("targets.alf"), 0);
    EXPECT_EQ(gps.texts(), std::vector<std::string>{"gps"});
    EXPECT_TRUE(second.texts().empty());
}

TEST_F(ALFReaderTest, ChainOfRecordedFilesReplaysInNextFileOrder) {
    {
        // The expected file names follow this time: 2024-01-31 12:00:00 gives 240131_120000.alf.
        // Six chunks 500 ms apart cover the three seconds named in the chain below.
        ALFTest::ManualWallClock clock(ALFTest::utc(2024, 1, 31, 12, 0, 0));
        // Lives in the inner block, so the recorder is gone before its files are read back.
        ALFLogger recorder;
        auto& stream = recorder.createGPSReceiverStream();
        recorder.startRecording(temporary.path() / "", 300, 0);
        for (int i = 0; i < 6; ++i) {
            stream.onData(ALFTest::bytesOf("chunk " + std::to_string(i) + " of the recording"));
            clock.advance(500ms);
        }
    }
    // A file that sorts between them but is not part of the chain.
    FileBuilder().header({{1, gpsPath, "GPS"}}).staticEnd().record(1, 1, "stray").writeTo(file("240131_120000_x.alf"));

    std::vector<std::string> chain;
    fs::path path = file("240131_120000.alf");
    // getNextFile gives the successor of the file just read as a path in the same directory; an
    // empty path marks the end of the chain and stops the loop.
    for (; !path.empty(); path = reader.getNextFile()) {
        chain.push_back(path.filename().string());
        reader.readLive(path, 0);
    }
    EXPECT_EQ(chain, (std::vector<std::string>{"240131_120000.alf", "240131_120001.alf", "240131_120002.alf"}));
    std::vector<std::string> expected;
    for (int i = 0; i < 6; ++i) expected.push_back("chunk " + std::to_string(i) + " of the recording");
    EXPECT_EQ(gps.texts(), expected);
}

TEST_F(ALFReaderTest, ReadLiveStreamsListsLiveStreamsOfTheFirstHeader) {
    // The record ahead of the header is stepped over. Static stream 2 is left out, and a live path
    // of no known kind is listed as Unknown with its text kept.
    FileBuilder()
        .record(9, 0, "a record before the header")
        .nextFile("")
        .header({{1, gpsPath, "GPS Receiver : IO"},
                 {2, {0, 150, 1}, "GNSS Raw Static Data"},
                 {3, {0, 107, 111, 1}, "RTCM Input : Eleventh : IO"}})
        .header({{4, lbandPath, "a second header is not read"}})
        .writeTo(file("streams.alf"));
    const ALFReader::LiveStreamList expected = {{LiveStreams::GPSReceiver, "GPS Receiver : IO"},
                                                {LiveStreams::Unknown, "RTCM Input : Eleventh : IO"}};
    EXPECT_EQ(reader.readLiveStreams(file("streams.alf")), expected);

    FileBuilder().nextFile("").staticBegin().record(1, 0, "x").writeTo(file("headerless.alf"));
    EXPECT_TRUE(reader.readLiveStreams(file("headerless.alf")).empty());
}

TEST_F(ALFReaderTest, FileCutAnywhereDeliversExactlyTheRecordsBeforeTheCut) {
    FileBuilder builder;
    builder.header({{1, gpsPath, "GPS"}}).nextFile("next.alf").staticEnd();
    const std::size_t firstLive = builder.recordOffsets().size();
    builder.record(1, 10, "alpha").record(1, 20, "").record(1, 30, "gamma gamma");
    const auto& whole = builder.bytes();
    const auto& offsets = builder.recordOffsets();
    for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
        std::vector<std::string> expected;
        for (std::size_t i = firstLive; i < offsets.size(); ++i) {
            // A record counts as delivered once its payload is complete. If it runs from offset
            // 100 to 120, end is 118, so cuts at 118 and 119 deliver it and a cut at 117 does not.
            const std::size_t end = (i + 1 < offsets.size() ? offsets[i + 1] : whole.size()) - 2;  // without CRC
            if (end <= cut) expected.push_back(i == firstLive ? "alpha" : i == firstLive + 1 ? "" : "gamma gamma");
        }
        std::istringstream input(std::string(reinterpret_cast<const char*>(whole.data()), cut));
        std::vector<std::string> delivered;
        reader.readFile(input, file("cut.alf"),
                        [&](std::uint16_t id, std::span<const std::byte> payload, std::uint32_t) {
                            if (id == 1) delivered.push_back(ALFTest::textOf(payload));
                            return true;
                        });
        EXPECT_EQ(delivered, expected) << "cut at " << cut;
    }
    // These cuts fall at the start of the third record, five bytes into the fourth and one byte
    // before the end. The NextFile record is complete in all three.
    for (std::size_t cut : {offsets[2], offsets[3] + 5, whole.size() - 1}) {
        ALFTest::writeWholeFile(file("cut.alf"), std::span(whole).first(cut));
        reader.readLive(file("cut.alf"), 0);
        EXPECT_EQ(reader.getNextFile(), file("next.alf")) << "a file that ends inside a record keeps its successor";
    }
}

// Damage is treated differently from a file that is merely short: the NextFile name read earlier
// is discarded. Reading does not pick up again at the next intact record, so "after" is not
// delivered.
TEST_F(ALFReaderTest, BadSyncOrImpossibleLengthEndsTheFileAndDropsItsSuccessor) {
    const struct {
        const char* name;
        std::initializer_list<unsigned> damage;
    } cases[] = {
        {"bad sync word", {0x40, 0xAF, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 'x', 0, 0}},
        {"garbage byte", {0x00, 0x40, 0xAE}},
        {"length 32768", {0x40, 0xAE, 1, 0, 0, 0, 0, 0, 0x00, 0x80, 0, 0}},
        {"length 65535", {0x40, 0xAE, 1, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0}},
    };
    for (const auto& c : cases) {
        ALFTest::ChunkCollector target;
        ALFReader damaged([](std::chrono::milliseconds) {});
        damaged.setTarget(LiveStreams::GPSReceiver, target);
        FileBuilder builder;
        builder.header({{1, gpsPath, "GPS"}}).nextFile("next.alf").staticEnd().record(1, 1, "before");
        builder.raw(c.damage);
        builder.record(1, 2, "after");
        builder.writeTo(file("damaged.alf"));
        damaged.readLive(file("damaged.alf"), 0);
        EXPECT_EQ(target.texts(), std::vector<std::string>{"before"}) << c.name;
        EXPECT_TRUE(damaged.getNextFile().empty()) << c.name;
    }
}

TEST_F(ALFReaderTest, NextFileIsFollowedOnlyAsAPlainNameBesideTheFile) {
    // Blanks around a name are trimmed; a slash, a backslash, "." or "..", or a NUL inside gives
    // no successor. The explicit length 7 keeps the NUL and the text behind it, which would
    // otherwise be lost.
    const struct {
        std::string text;
        fs::path next;
    } cases[] = {
        {"240131_120001.alf", "240131_120001.alf"},
        {"  240131_120001_2.alf \t", "240131_120001_2.alf"},
        {"", ""},
        {"../x.alf", ""},
        {"/etc/passwd", ""},
        {"sub/x.alf", ""},
        {"..\\x.alf", ""},
        {"..", ""},
        {".", ""},
        {std::string("x\0y.alf", 7), ""},
    };
    for (const auto& c : cases) {
        FileBuilder().nextFile(c.text).writeTo(file("named.alf"));
        reader.readLive(file("named.alf"), 0);
        // The empty case needs its own branch: file("") would give the directory with a trailing
        // separator, not an empty path.
        EXPECT_EQ(reader.getNextFile(), c.next.empty() ? fs::path() : file(c.next.string())) << c.text;
    }
}

TEST_F(ALFReaderTest, ErrorsAreExceptionsAndLeaveTheReaderUsable) {
    try {
        reader.readLive(file("missing.alf"), 0);
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_EQ(error.what(), file("missing.alf").string() + " does not exist");
    }
    FileBuilder().nextFile("kept.alf").record(0, 0, ALFTest::bytesOf({1})).writeTo(file("short.alf"));
    try {
        reader.readLive(file("short.alf"), 0);
        FAIL() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "Not enough bytes");
    }
    FileBuilder()
        .header({{1, gpsPath, "GPS"}})
        .record(0, 0, ALFTest::bytesOf({2, 0, 40, 0, 'x'}))  // NextFile text longer than its payload
        .writeTo(file("shortname.alf"));
    EXPECT_THROW(reader.readLive(file("shortname.alf"), 0), std::out_of_range);
    EXPECT_THROW(reader.readLiveStreams(file("short.alf")), std::out_of_range);

    // The same reader goes on after four failed calls. It must deliver just the two new records,
    // and kept.alf from a failed read must not remain as the successor.
    liveFile({5, 6});
    reader.readLive(file("live.alf"), 0);
    EXPECT_EQ(gps.texts(), (std::vector<std::string>{"r0", "r1"}));
    EXPECT_TRUE(reader.getNextFile().empty());
}

TEST_F(ALFReaderTest, UnknownMetadataTypesAreIgnored) {
    FileBuilder()
        .header({{1, gpsPath, "GPS"}})
        .record(0, 0, ALFTest::bytesOf({3, 0}))
        .record(0, 0, ALFTest::bytesOf({0xFF, 0xFF, 1, 2, 3}))
        .record(0, 0, makeALFSummary(1, {}))
        .record(0, 0, makeALFProduct())
        .staticEnd()
        .record(1, 0, "live")
        .writeTo(file("types.alf"));
    reader.readLive(file("types.alf"), 0);
    EXPECT_EQ(gps.texts(), std::vector<std::string>{"live"});
}

TEST_F(ALFReaderTest, StopEndsAPacedReplayWithoutWaitingOutItsGap) {
    // The second record is 3599000 ms after the first, almost an hour, so the test ends in time
    // only if stop cuts the wait short.
    liveFile({1000, 3600000, 3600001});
    ALFReader paced;  // the default wait
    std::promise<void> firstDelivered;
    class SignallingTarget : public ALFTest::ChunkCollector {
    public:
        explicit SignallingTarget(std::promise<void>& first) : first(first) {}
        void onData(std::span<const std::byte> bytes) override {
            ALFTest::ChunkCollector::onData(bytes);
            // Signals on the first chunk alone; a second set_value on the same promise would throw
            // std::future_error.
            if (taken().size() == 1) first.set_value();
        }

    private:
        std::promise<void>& first;
    } target(firstDelivered);
    paced.setTarget(LiveStreams::GPSReceiver, target);
    // Declared after everything its lambda refers to. The future's destructor waits for the
    // thread, so the locals outlive the replay even if the assertion below returns early.
    auto replay = std::async(std::launch::async, [&] { paced.readLive(file("live.alf"), 1.0); });
    // Waiting for the first chunk makes sure that stop meets a replay under way.
    firstDelivered.get_future().wait();
    paced.stop();
    ASSERT_EQ(replay.wait_for(30s), std::future_status::ready);
    replay.get();
    // The second chunk may still come out when its wait is cut short; the third must not.
    EXPECT_LE(target.taken().size(), 2u);
}

TEST_F(ALFReaderTest, StopBetweenReadsEndsOnlyTheNextRead) {
    liveFile({1, 2});
    // A stop without a running read is kept for the next read, which delivers nothing and uses the
    // stop up.
    reader.stop();
    reader.readLive(file("live.alf"), 0);
    EXPECT_TRUE(gps.texts().empty());
    reader.readLive(file("live.alf"), 0);
    EXPECT_EQ(gps.texts(), (std::vector<std::string>{"r0", "r1"}));
}

using ALFReaderDeathTest = ALFReaderTest;

TEST_F(ALFReaderDeathTest, PathWithoutAFileNameEndsTheProgram) {
    // The appended empty component leaves a path without a file name. The statement runs in a
    // child process, and the empty pattern accepts whatever it prints.
    EXPECT_DEATH(reader.readLive(temporary.path() / "", 0), "");
}

}  // namespace ALFReaderTestFile
