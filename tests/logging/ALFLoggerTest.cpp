/*
 * Runs ALFLogger against temporary directories under a manual wall clock and parses the files it
 * leaves. The usual path is to add streams, start recording, send chunks and stop; the first chunk
 * opens a file, and a chunk that finds the file at its maximum size closes it and opens the next.
 * Each file begins with Header, NextFile, Summary, Product and a snapshot of static data, followed
 * by the live records. NextFile and Summary are blank at first and get their values when the file
 * is completed, so the tests on chaining and counts read files after a roll or a stop. The helpers
 * find metadata by its fixed position or type number.
 */
#include "logging/ALFLogger.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/ByteReader.h"
#include "core/TemporaryDirectory.h"
#include "core/TraceLogger.h"
#include "logging/ALFReader.h"
#include "logging/ALFStreamDescriptor.h"
#include "logging/ALFTestSupport.h"

namespace ALFLoggerTestFile {

using namespace Halvorn::Logging;
using namespace std::chrono_literals;
using ALFConstants::LiveStreams;
using ALFTest::bytesOf;
using ALFTest::Record;
using Halvorn::Core::ByteReader;
using Halvorn::Logging::TraceLogger;
namespace fs = std::filesystem;

namespace {

// 12 header bytes plus 2 for the payload CRC. Added to the payload sizes this gives the sum below:
// NextFile 36 + 14 = 50, Summary 18 + 14 = 32, Product 40 + 14 = 54 and each marker 2 + 14 = 16,
// for a total of 255.
constexpr std::size_t recordOverhead = 14;
// Header with one live stream (14 + 16 + 57), NextFile, Summary, Product, StaticBegin, StaticEnd.
constexpr std::size_t oneStreamFileStart = 87 + 50 + 32 + 54 + 16 + 16;

struct HeaderContent {
    std::uint32_t mjd = 0;
    double seconds = 0;
    std::vector<ALFStreamDescriptor> streams;
};

// Reads the fields in the order they are stored. The first readU16 steps over the type that was
// just checked, and the final check on the remaining bytes catches a stream count that does not
// match the descriptors. Only EXPECT fits here, as the ASSERT macros need a function that returns
// void.
HeaderContent headerOf(const Record& record) {
    EXPECT_EQ(record.streamId, 0);
    EXPECT_EQ(record.metadataType(), 1);
    ByteReader reader(record.payload);
    reader.readU16();
    HeaderContent content;
    content.mjd = reader.readU32();
    content.seconds = reader.readDouble();
    const auto count = reader.readU16();
    for (int i = 0; i < count; ++i) content.streams.push_back(ALFStreamDescriptor::read(reader));
    EXPECT_EQ(reader.remaining(), 0u);
    return content;
}

// NextFile is the second record. The four skipped bytes are the type and the length prefix; the
// result keeps its padding, so callers compare it with padded() or with 32 spaces.
std::string nextFileOf(const std::vector<Record>& records) {
    EXPECT_GE(records.size(), 2u);
    EXPECT_EQ(records[1].metadataType(), 2);
    EXPECT_EQ(records[1].payload.size(), 36u);
    return ALFTest::textOf(std::span(records[1].payload).subspan(4));
}

struct SummaryContent {
    std::uint32_t count = 0;
    std::uint32_t mjd = 0;
    double seconds = 0;
};

// Summary is the third record. Its count covers live records only, and all its fields are zero
// until the file is completed.
SummaryContent summaryOf(const std::vector<Record>& records) {
    EXPECT_GE(records.size(), 3u);
    EXPECT_EQ(records[2].metadataType(), 5);
    ByteReader reader(records[2].payload);
    reader.readU16();
    SummaryContent content;
    content.count = reader.readU32();
    content.mjd = reader.readU32();
    content.seconds = reader.readDouble();
    return content;
}

// The records between StaticBegin and StaticEnd, and those after StaticEnd.
std::vector<Record> snapshotOf(const std::vector<Record>& records) {
    std::vector<Record> result;
    bool inside = false;
    for (const auto& record : records) {
        // The stream id is tested first because a data payload may happen to begin with the bytes
        // of a marker type. Type 7 opens the snapshot and type 4 ends it; neither marker enters
        // the result.
        if (record.streamId == 0 && record.metadataType() == 7)
            inside = true;
        else if (record.streamId == 0 && record.metadataType() == 4)
            break;
        else if (inside)
            result.push_back(record);
    }
    return result;
}

std::vector<Record> liveOf(const std::vector<Record>& records) {
    std::vector<Record> result;
    bool after = false;
    for (const auto& record : records) {
        // Appending before the test for StaticEnd (type 4) keeps that marker itself out. Without a
        // StaticEnd the result is empty.
        if (after) result.push_back(record);
        if (record.streamId == 0 && record.metadataType() == 4) after = true;
    }
    return result;
}

std::vector<std::string> payloadTexts(const std::vector<Record>& records) {
    std::vector<std::string> texts;
    for (const auto& record : records) texts.push_back(ALFTest::textOf(record.payload));
    return texts;
}

// The name must have at most 32 characters, or the unsigned subtraction wraps around.
std::string padded(const std::string& name) { return name + std::string(32 - name.size(), ' '); }

std::vector<std::string> filesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    // directory_iterator gives no particular order, so the names are sorted before they are
    // compared.
    std::sort(names.begin(), names.end());
    return names;
}

void send(ALFStream& stream, std::string_view text) { stream.onData(bytesOf(text)); }

// A recorder over a fresh directory, with the wall clock at 2024-01-31 12:00:00.250 UTC.
class ALFLoggerTest : public testing::Test {
protected:
    // Appending an empty component leaves a trailing separator on the path, the form in which the
    // tests here hand a directory to startRecording.
    fs::path directory() const { return temporary.path() / ""; }
    fs::path file(const std::string& name) const { return temporary.path() / name; }

    // Members are destroyed in reverse order, and this order matters: the recorder goes first and
    // completes its open file, for which it still needs the clock and the directory.
    TemporaryDirectory temporary;
    ALFTest::ManualWallClock clock{ALFTest::utc(2024, 1, 31, 12, 0, 0, 250)};
    ALFLogger recorder;
};

}  // namespace

TEST_F(ALFLoggerTest, FirstChunkOpensAFileThatStartsWithMetadataAndSnapshot) {
    // Static and live streams draw from one sequence of ids, so this stream gets 1 and the GPS
    // stream 2. The Header lists them in the same order.
    auto& statics = recorder.addStaticStream({0, 150, 1}, "GNSS Raw Static Data");
    auto& gps = recorder.createGPSReceiverStream();
    statics.registerId(3000, 1);
    statics.store(3000, bytesOf("almanac"));
    recorder.startRecording(directory(), 1000000, 0);
    EXPECT_TRUE(filesIn(temporary.path()).empty()) << "starting opens nothing";

    send(gps, "chunk");
    ASSERT_EQ(filesIn(temporary.path()), std::vector<std::string>{"240131_120000.alf"});
    const auto records = ALFTest::parseFile(file("240131_120000.alf"));
    // Five metadata records, the almanac at index 5, StaticEnd at index 6 and the live chunk at
    // index 7.
    ASSERT_EQ(records.size(), 8u);
    std::vector<std::uint16_t> types;
    for (std::size_t i = 0; i < 5; ++i) types.push_back(records[i].metadataType());
    EXPECT_EQ(types, (std::vector<std::uint16_t>{1, 2, 5, 6, 7}));
    EXPECT_EQ(records[6].metadataType(), 4);
    // The metadata carries the time of opening: 12 h are 43200000 ms, plus the clock's 250 ms.
    for (const auto& record : records) EXPECT_EQ(record.time, 43200250u);

    const auto header = headerOf(records[0]);
    EXPECT_EQ(header.mjd, 60340u);
    EXPECT_EQ(header.seconds, 43200.25);
    ASSERT_EQ(header.streams.size(), 2u);
    EXPECT_EQ(header.streams[0], statics.getDescriptor());
    EXPECT_EQ(header.streams[1], gps.getDescriptor());
    // Nothing has completed this file yet, so the name is 32 spaces and the Summary is all zeros.
    // The live record already in the file is not counted until then.
    EXPECT_EQ(nextFileOf(records), std::string(32, ' '));
    const auto summary = summaryOf(records);
    EXPECT_EQ(summary.count, 0u);
    EXPECT_EQ(summary.mjd, 0u);
    EXPECT_EQ(summary.seconds, 0.0);
    EXPECT_EQ(records[5].streamId, statics.getStreamId());
    EXPECT_EQ(ALFTest::textOf(records[5].payload), "almanac");
    EXPECT_EQ(records[7].streamId, gps.getStreamId());
    EXPECT_EQ(ALFTest::textOf(records[7].payload), "chunk");
}

TEST_F(ALFLoggerTest, FirstLiveRecordOfAOneStreamFileIsAtOffset255) {
    auto& gps = recorder.createGPSReceiverStream();
    recorder.startRecording(directory(), 1000000, 0);
    send(gps, "x");
    const auto records = ALFTest::parseFile(file("240131_120000.alf"));
    ASSERT_EQ(records.size(), 7u);
    // With one live stream and no static data, the first chunk starts right behind the fixed
    // metadata. Other tests derive their maximum sizes from this offset, so a change in any
    // metadata size shows here first.
    EXPECT_EQ(records[6].offset, oneStreamFileStart);
    EXPECT_EQ(oneStreamFileStart, 255u);
}

// Records of a burst may wait in memory, but the first chunk after a flush interval brings them all to the
// file (what a crash of the program would find there), without a stop.
TEST_F(ALFLoggerTest, ChunkAfterAFlushIntervalBringsTheWholeBurstToTheFile) {
    auto& gps = recorder.createGPSReceiverStream();
    recorder.startRecording(directory(), 1000000, 0);
    for (const char* text : {"a", "b", "c"}) send(gps, text);
    // sleep_for waits at least the given time, so the interval has passed when "d" arrives. The
    // file is then parsed while the recording is still open.
    std::this_thread::sleep_for(ALFLogger::flushInterval);
    send(gps, "d");
    const auto records = ALFTest::parseFile(file("240131_120000.alf"));
    EXPECT_EQ(payloadTexts(liveOf(records)), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST_F(ALFLoggerTest, StreamsTakeSharedIdsAndTheirNamesAndPaths) {
    struct Case {
        ALFStream& stream;
        std::uint16_t id;
        const char* name;
        ALFConstants::TypePath path;
    };
    auto& statics = recorder.addStaticStream({0, 150, 2}, "LBand Raw Static Data");
    // Elements of a braced list are evaluated from left to right, so the ids 2 to 11 follow the
    // order of these rows, after id 1 of the static stream. The references from earlier rows are
    // used after later streams were created, so adding a stream must not move existing ones.
    const Case cases[] = {
        {recorder.createGPSReceiverStream(), 2, "GPS Receiver : IO", {0, 105, 1}},
        {recorder.createLBandSBFStream(), 3, "LBand SBF : IO", {0, 109, 1}},
        {recorder.createHeadingInputStream(), 4, "Heading Input : IO", {0, 111, 1}},
        {recorder.createIPCInputStream(), 5, "IPC Input : IO", {0, 115, 1}},
        {recorder.createMFInputStream(), 6, "MF Input : IO", {0, 117, 1}},
        {recorder.createINSInputStream(), 7, "INS Input : IO", {0, 119, 1}},
        {recorder.createPositionInputStream(), 8, "Position Input : IO", {0, 121, 1}},
        {recorder.createInterferenceInputStream(), 9, "Interference Input : IO", {0, 123, 1}},
        {recorder.createSecondaryPositionInputStream(), 10, "Secondary Position Input : IO", {0, 125, 1}},
        {recorder.createRTCMInputStream("Beacon"), 11, "RTCM Input : Beacon : IO", {0, 107, 101, 1}},
    };
    EXPECT_EQ(statics.getStreamId(), 1);
    EXPECT_EQ(statics.getDescriptor().dataCode, 40000000u);
    EXPECT_EQ(statics.getDescriptor().dataName, "Raw Static Data");
    EXPECT_EQ(statics.getDescriptor().deviceCode, 41000000u);
    EXPECT_EQ(statics.getDescriptor().deviceName, "Raw Static Device");
    for (const auto& c : cases) {
        EXPECT_EQ(c.stream.getStreamId(), c.id) << c.name;
        EXPECT_EQ(c.stream.getName(), c.name);
        EXPECT_EQ(c.stream.getTypePath(), c.path) << c.name;
        EXPECT_EQ(c.stream.getDataCode(), 0x01008901u);
        EXPECT_EQ(c.stream.getDataName(), "IO Data");
        EXPECT_EQ(c.stream.getDeviceCode(), 0x01009F01u);
        EXPECT_EQ(c.stream.getDeviceName(), "IO Device");
        // A new stream has nothing queued, and asking it for a message yields an empty one.
        EXPECT_EQ(c.stream.getQueuedCount(), 0u);
        EXPECT_TRUE(c.stream.getNextMessage().empty());
    }
}

TEST_F(ALFLoggerTest, RTCMStreamsAreNumberedAndTheEleventhIsUnknownToReaders) {
    std::vector<ALFStream*> streams;
    // The third number of the path is 100 plus the running number of the RTCM stream. Only 101 to
    // 110 belong to a known kind, so the eleventh stream is created with 111 and a normal name,
    // but looking up its path gives Unknown.
    for (int i = 1; i <= 11; ++i) streams.push_back(&recorder.createRTCMInputStream("Input " + std::to_string(i)));
    EXPECT_EQ(streams[0]->getTypePath(), (ALFConstants::TypePath{0, 107, 101, 1}));
    EXPECT_EQ(streams[9]->getTypePath(), (ALFConstants::TypePath{0, 107, 110, 1}));
    EXPECT_EQ(streams[10]->getTypePath(), (ALFConstants::TypePath{0, 107, 111, 1}));
    EXPECT_EQ(ALFConstants::liveStreamOf(streams[9]->getTypePath()), LiveStreams::RTCMInput10);
    EXPECT_EQ(ALFConstants::liveStreamOf(streams[10]->getTypePath()), LiveStreams::Unknown);
    EXPECT_EQ(streams[10]->getName(), "RTCM Input : Input 11 : IO");
}

TEST_F(ALFLoggerTest, RecordAtOrPastTheMaximumGoesIntoANewFileNamedByTheOld) {
    // Two 10-byte chunks fill the file exactly to the maximum; the third opens the next file.
    const std::uint64_t maximum = oneStreamFileStart + 2 * (recordOverhead + 10);
    // The size reached so far is compared with the maximum before a record is written. After two
    // chunks the file has 255 + 2 * 24 = 303 bytes: with a maximum of 303 the third chunk rolls,
    // with 304 it still fits and the fourth rolls. With 302 the second chunk is written at 279
    // bytes and passes the maximum, so files may end up longer than it.
    const struct {
        std::uint64_t maximum;
        std::size_t chunksInFirstFile;
    } cases[] = {{maximum, 2}, {maximum + 1, 3}, {maximum - 1, 2}};
    for (const auto& c : cases) {
        TemporaryDirectory scratch;
        // The chunks arrive at 23:59:58, 23:59:59, 00:00:00 and 00:00:01. A roll on the third or
        // on the fourth chunk therefore falls on the next day and gives a different file name in
        // each case.
        ALFTest::ManualWallClock wall(ALFTest::utc(2024, 1, 31, 23, 59, 58));
        ALFLogger logger;
        auto& gps = logger.createGPSReceiverStream();
        logger.startRecording(scratch.path() / "", c.maximum, 0);
        for (int i = 0; i < 4; ++i) {
            send(gps, "chunk-" + std::to_string(i) + "...");
            wall.advance(1000ms);
        }
        // Stopping completes the second file, so its Summary can be checked as well.
        logger.stopRecording();
        const auto first = ALFTest::parseFile(scratch.path() / "240131_235958.alf");
        EXPECT_EQ(liveOf(first).size(), c.chunksInFirstFile) << c.maximum;
        const std::string expectedName = c.chunksInFirstFile == 2 ? "240201_000000.alf" : "240201_000001.alf";
        EXPECT_EQ(nextFileOf(first), padded(expectedName)) << c.maximum;
        const auto summary = summaryOf(first);
        EXPECT_EQ(summary.count, c.chunksInFirstFile);
        ASSERT_TRUE(fs::exists(scratch.path() / expectedName));
        const auto second = ALFTest::parseFile(scratch.path() / expectedName);
        const auto header = headerOf(second[0]);
        // The roll time is the Summary's closing time, the new Header's time and the new file's name.
        EXPECT_EQ(summary.mjd, 60341u);
        EXPECT_EQ(summary.mjd, header.mjd);
        EXPECT_EQ(summary.seconds, header.seconds);
        EXPECT_EQ(header.seconds, c.chunksInFirstFile == 2 ? 0.0 : 1.0);
        EXPECT_EQ(liveOf(second).size(), 4 - c.chunksInFirstFile);
        // The last file of a chain has no successor, so its name stays blank.
        EXPECT_EQ(nextFileOf(second), std::string(32, ' '));
        EXPECT_EQ(summaryOf(second).count, 4 - c.chunksInFirstFile);
        for (const auto& record : liveOf(first)) EXPECT_EQ(record.streamId, gps.getStreamId());
    }
}

TEST_F(ALFLoggerTest, StopCompletesTheFileDropsLaterChunksAndRestartBeginsANewChain) {
    auto& gps = recorder.createGPSReceiverStream();
    recorder.startRecording(directory(), 1000000, 0);
    send(gps, "one");
    send(gps, "two");
    clock.advance(1500ms);
    recorder.stopRecording();
    // The size after the stop is the reference that shows the later chunk adds nothing to the
    // completed file.
    const auto stoppedSize = fs::file_size(file("240131_120000.alf"));
    send(gps, "dropped");
    EXPECT_EQ(fs::file_size(file("240131_120000.alf")), stoppedSize);
    EXPECT_EQ(filesIn(temporary.path()).size(), 1u);

    const auto first = ALFTest::parseFile(file("240131_120000.alf"));
    EXPECT_EQ(nextFileOf(first), std::string(32, ' '));
    EXPECT_EQ(summaryOf(first).count, 2u);
    // The clock started at 12:00:00.250 and moved on by 1.5 s, so the Summary closes at 43200.25 +
    // 1.5 = 43201.75.
    EXPECT_EQ(summaryOf(first).seconds, 43201.75);
    EXPECT_EQ(payloadTexts(liveOf(first)), (std::vector<std::string>{"one", "two"}));

    clock.advance(1000ms);
    recorder.startRecording(directory(), 1000000, 0);
    send(gps, "three");
    recorder.stopRecording();
    ASSERT_EQ(filesIn(temporary.path()), (std::vector<std::string>{"240131_120000.alf", "240131_120002.alf"}));
    // The restart must not link the old file to the new one. Its name stays blank although another
    // file now follows in the same directory.
    EXPECT_EQ(nextFileOf(ALFTest::parseFile(file("240131_120000.alf"))), std::string(32, ' '));
    EXPECT_EQ(payloadTexts(liveOf(ALFTest::parseFile(file("240131_120002.alf")))), std::vector<std::string>{"three"});
}

TEST_F(ALFLoggerTest, StopOfAFileAtItsMaximumCompletesItWithoutStartingAnother) {
    auto& gps = recorder.createGPSReceiverStream();
    // The maximum is 270, and the two-byte chunk takes the file to 271. Only a further record
    // makes it roll, so the stop leaves one file with a blank NextFile.
    recorder.startRecording(directory(), oneStreamFileStart + recordOverhead + 1, 0);
    send(gps, "ab");
    recorder.stopRecording();
    EXPECT_EQ(filesIn(temporary.path()), std::vector<std::string>{"240131_120000.alf"});
    const auto records = ALFTest::parseFile(file("240131_120000.alf"));
    EXPECT_EQ(nextFileOf(records), std::string(32, ' '));
    EXPECT_EQ(summaryOf(records).count, 1u);
}

TEST_F(ALFLoggerTest, RetentionRemovesOnlyParsableRecordingsOldEnough) {
    // The second file opens at 12:00:01 on 31 January, so 72 hours reach back to 12:00:01 on 28
    // January. These names lie before that, and a numeric suffix such as _3 still counts as a
    // recording.
    const std::vector<std::string> old = {"240128_115959.alf", "240128_120000.alf", "240101_000000_3.alf"};
    // The first name is one second too young. The others do not parse: wrong letters, another
    // extension, month 13, or an underscore without a number. Unrelated files in the directory
    // must survive the cleanup.
    const std::vector<std::string> kept = {"240128_120002.alf", "notes.alf",          "240128_1200xx.alf",
                                           "240128_120000.txt", "240128_120000x.alf", "241399_000000.alf",
                                           "240128_120000_.alf"};
    const struct {
        std::uint32_t hours;
        bool removesOld;
    } cases[] = {{0, false}, {72, true}};
    // Zero hours turns removal off, so the old files must still exist then.
    for (const auto& c : cases) {
        TemporaryDirectory scratch;
        for (const auto& name : old) ALFTest::writeWholeFile(scratch.path() / name, bytesOf("old"));
        for (const auto& name : kept) ALFTest::writeWholeFile(scratch.path() / name, bytesOf("other"));
        // A directory whose name looks like an old recording must stay.
        fs::create_directory(scratch.path() / "240101_000000_9.alf");
        ALFTest::ManualWallClock wall(ALFTest::utc(2024, 1, 31, 12, 0, 0));
        ALFLogger logger;
        auto& gps = logger.createGPSReceiverStream();
        // A maximum just one byte above the metadata size gives each record its own file, so the
        // second chunk is sure to roll.
        logger.startRecording(scratch.path() / "", oneStreamFileStart + 1, c.hours);
        send(gps, "opens the first file");
        wall.advance(1000ms);
        send(gps, "rolls");
        for (const auto& name : old) EXPECT_EQ(fs::exists(scratch.path() / name), !c.removesOld) << name;
        for (const auto& name : kept) EXPECT_TRUE(fs::exists(scratch.path() / name)) << name;
        EXPECT_TRUE(fs::exists(scratch.path() / "240101_000000_9.alf"));
        EXPECT_TRUE(fs::exists(scratch.path() / "240131_120000.alf"));
        EXPECT_TRUE(fs::exists(scratch.path() / "240131_120001.alf"));
    }
}

TEST_F(ALFLoggerTest, SnapshotHoldsTheLatestCopiesOfEveryKeyInEveryFile) {
    auto& gnss = recorder.addStaticStream({0, 150, 1}, "GNSS Raw Static Data");
    auto& lband = recorder.addStaticStream({0, 150, 2}, "LBand Raw Static Data");
    auto& gps = recorder.createGPSReceiverStream();
    // The second argument is the number of copies kept for the id. The snapshot follows the order
    // of registration, not the numeric order, so 3001 comes before 3000.
    gnss.registerId(3001, 1);
    gnss.registerId(3000, 1);
    gnss.registerId(1000, 2);
    gnss.registerId(1001, 1);
    lband.registerId(0, 1);
    for (const char* text : {"a1", "a2", "a3"}) gnss.store(3000, bytesOf(text));
    // Two copies are kept for 1000, so b1 is dropped and b2 and b3 appear, oldest first.
    for (const char* text : {"b1", "b2", "b3"}) gnss.store(1000, bytesOf(text));
    gnss.store(3001, bytesOf("c1"));
    // An empty payload leaves no record in the snapshot.
    gnss.store(1001, {});
    lband.store(0, bytesOf("beams"));

    // Three described streams make the metadata alone longer than this maximum. The chunk that
    // opens a file still goes into it, and "second" opens the next one.
    recorder.startRecording(directory(), oneStreamFileStart + 1, 0);
    send(gps, "first");
    // Stored after the first file was opened, so a4 appears only in the second snapshot. The other
    // keys are repeated there, which lets a file be read without its predecessors.
    gnss.store(3000, bytesOf("a4"));
    clock.advance(1000ms);
    send(gps, "second");
    recorder.stopRecording();

    const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
        {"240131_120000.alf", {"c1", "a3", "b2", "b3", "beams"}},
        {"240131_120001.alf", {"c1", "a4", "b2", "b3", "beams"}},
    };
    for (const auto& [name, expected] : files) {
        const auto snapshot = snapshotOf(ALFTest::parseFile(file(name)));
        EXPECT_EQ(payloadTexts(snapshot), expected) << name;
        for (std::size_t i = 0; i < snapshot.size(); ++i) {
            // Static streams follow each other in the order they were added. The last record,
            // "beams", is the only one from the L-band stream.
            EXPECT_EQ(snapshot[i].streamId, i + 1 < snapshot.size() ? gnss.getStreamId() : lband.getStreamId());
        }
    }
}

TEST_F(ALFLoggerTest, StreamCreatedAfterAnOpenIsRecordedAndDescribedFromTheNextFile) {
    auto& gps = recorder.createGPSReceiverStream();
    // The maximum is 255 + 2 * 18 = 291. gps1 and hdg1 fill the file exactly to it, so hdg2 opens
    // the next file.
    recorder.startRecording(directory(), oneStreamFileStart + 2 * (recordOverhead + 4), 0);
    send(gps, "gps1");
    auto& heading = recorder.createHeadingInputStream();
    send(heading, "hdg1");
    clock.advance(1000ms);
    send(heading, "hdg2");
    recorder.stopRecording();

    const auto first = ALFTest::parseFile(file("240131_120000.alf"));
    const auto firstHeader = headerOf(first[0]);
    // The Header is written at opening and not extended later. The first file thus holds a record
    // of a stream that it does not describe; only the next Header lists both streams.
    ASSERT_EQ(firstHeader.streams.size(), 1u);
    EXPECT_EQ(firstHeader.streams[0].streamId, gps.getStreamId());
    const auto live = liveOf(first);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_EQ(live[1].streamId, heading.getStreamId());
    EXPECT_EQ(summaryOf(first).count, 2u);

    const auto secondHeader = headerOf(ALFTest::parseFile(file("240131_120001.alf"))[0]);
    ASSERT_EQ(secondHeader.streams.size(), 2u);
    EXPECT_EQ(secondHeader.streams[1], heading.getDescriptor());
}

TEST_F(ALFLoggerTest, LongChunkBecomesConsecutiveRecordsThatReplayAsTheSameBytes) {
    auto& gps = recorder.createGPSReceiverStream();
    // The first piece of the chunk alone goes far beyond the maximum of 355, yet the second must
    // follow in the same file. A roll happens between chunks, not inside one.
    recorder.startRecording(directory(), oneStreamFileStart + 100, 0);
    ALFTest::Bytes chunk(40000);
    // The added i / 251 shifts the pattern slowly, so it does not repeat every 256 bytes and a
    // lost or misplaced piece would change the result.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<std::byte>(i * 7 + i / 251);
    gps.onData(chunk);
    recorder.stopRecording();

    ASSERT_EQ(filesIn(temporary.path()), std::vector<std::string>{"240131_120000.alf"});
    const auto records = ALFTest::parseFile(file("240131_120000.alf"));
    const auto live = liveOf(records);
    ASSERT_EQ(live.size(), 2u);
    // 40000 bytes split into a full record of 32767 and the remaining 7233. Both count in the
    // Summary.
    EXPECT_EQ(live[0].payload.size(), 32767u);
    EXPECT_EQ(live[1].payload.size(), 7233u);
    EXPECT_EQ(summaryOf(records).count, 2u);

    ALFTest::ChunkCollector target;
    // The function passed here takes a duration and returns at once, so the replay does not spend
    // real time.
    ALFReader reader([](std::chrono::milliseconds) {});
    reader.setTarget(LiveStreams::GPSReceiver, target);
    reader.readLive(file("240131_120000.alf"), 0);
    ALFTest::Bytes joined;
    for (const auto& piece : target.taken()) joined.insert(joined.end(), piece.begin(), piece.end());
    EXPECT_EQ(joined, chunk);
}

TEST_F(ALFLoggerTest, RollsWithinOneSecondNeverOverwriteAndChainInOrder) {
    auto& gps = recorder.createGPSReceiverStream();
    // An earlier recording stopped within the same second must survive too.
    ALFTest::writeWholeFile(file("240131_120000_1.alf"), bytesOf("earlier recording"));
    recorder.startRecording(directory(), oneStreamFileStart + 1, 0);
    for (const char* text : {"one", "two", "three"}) send(gps, text);
    recorder.stopRecording();

    EXPECT_EQ(ALFTest::textOf(ALFTest::readWholeFile(file("240131_120000_1.alf"))), "earlier recording");
    std::vector<std::string> chain;
    std::vector<std::string> texts;
    // Follows the chain as a reader would. The name ends at the first space; a blank field has a
    // space at position 0, so the name becomes empty and the loop ends.
    for (std::string name = "240131_120000.alf"; !name.empty();) {
        chain.push_back(name);
        const auto records = ALFTest::parseFile(file(name));
        for (const auto& text : payloadTexts(liveOf(records))) texts.push_back(text);
        const std::string next = nextFileOf(records);
        name = next.substr(0, next.find(' '));
    }
    // The clock stands still, so all names share one stem. The suffix _1 is taken by the earlier
    // recording and is skipped: the rolls use _2 and _3.
    EXPECT_EQ(chain, (std::vector<std::string>{"240131_120000.alf", "240131_120000_2.alf", "240131_120000_3.alf"}));
    EXPECT_EQ(texts, (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(ALFLoggerTest, MissingDirectoryDropsChunksQuietlyUntilItIsBack) {
    auto& gps = recorder.createGPSReceiverStream();
    recorder.startRecording(directory(), oneStreamFileStart + 1, 0);
    send(gps, "before");
    // The first file has passed its maximum, so the next chunk has to open a new one and finds no
    // directory. The recorder neither throws nor creates the directory again.
    fs::remove_all(temporary.path());
    clock.advance(1000ms);
    EXPECT_NO_THROW(send(gps, "lost 1"));
    EXPECT_NO_THROW(send(gps, "lost 2"));
    EXPECT_FALSE(fs::exists(temporary.path()));

    fs::create_directory(temporary.path());
    clock.advance(1000ms);
    send(gps, "after");
    recorder.stopRecording();
    // Opening is tried again with a later chunk and takes the time of that chunk, two seconds
    // after the start. The two lost chunks are neither written nor counted.
    ASSERT_EQ(filesIn(temporary.path()), std::vector<std::string>{"240131_120002.alf"});
    const auto records = ALFTest::parseFile(file("240131_120002.alf"));
    EXPECT_EQ(payloadTexts(liveOf(records)), std::vector<std::string>{"after"});
    EXPECT_EQ(summaryOf(records).count, 1u);
}

TEST_F(ALFLoggerTest, NothingIsWrittenBeforeStartOrWithoutStreams) {
    auto& gps = recorder.createGPSReceiverStream();
    // A chunk before startRecording is dropped, and a stop without a start does nothing.
    send(gps, "not recording");
    recorder.stopRecording();
    EXPECT_TRUE(filesIn(temporary.path()).empty());
}

TEST_F(ALFLoggerTest, DestructionCompletesTheCurrentFile) {
    {
        // The inner scope destroys the logger without a stop. The nonzero count and day below show
        // that the destructor filled in the Summary.
        ALFLogger scoped;
        auto& gps = scoped.createGPSReceiverStream();
        scoped.startRecording(directory(), 1000000, 0);
        send(gps, "kept");
    }
    const auto records = ALFTest::parseFile(file("240131_120000.alf"));
    EXPECT_EQ(summaryOf(records).count, 1u);
    EXPECT_EQ(summaryOf(records).mjd, 60340u);
}

using ALFLoggerDeathTest = ALFLoggerTest;

TEST_F(ALFLoggerDeathTest, ContractViolationsEndTheProgram) {
    auto& statics = recorder.addStaticStream({0, 150, 1}, "GNSS Raw Static Data");
    statics.registerId(3000, 1);
    ALFLogger other;
    other.createGPSReceiverStream();
    // The other logger needs two streams, because its first has id 1, which this recorder did give
    // to its static stream.
    auto& foreign = other.createGPSReceiverStream();  // id 2, which this recorder never handed out

    // Each EXPECT_DEATH runs its statement in a child process, so the state here is unchanged for
    // the next one. Fatal errors are a repeated id, zero copies, storing under an unregistered id,
    // this directory path without a trailing separator, and data from a stream of another logger.
    EXPECT_DEATH(statics.registerId(3000, 1), "");
    EXPECT_DEATH(statics.registerId(3001, 0), "");
    EXPECT_DEATH(statics.store(3001, bytesOf("x")), "");
    EXPECT_DEATH(recorder.startRecording(temporary.path() / "recordings", 1000, 0), "");
    EXPECT_DEATH(recorder.onStreamData(foreign, bytesOf("x")), "");
}

namespace {

// A file that does not exist gives no lines, so a missing trace counts as zero entries.
std::vector<std::string> linesOf(const fs::path& path) {
    std::ifstream input(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(input, line);) lines.push_back(line);
    return lines;
}

// Runs in a child process: a file size limit makes the recording's writes fail, so the roll that completes the
// file fails at its close. Exits 0 when the recorder behaved.
void failingRolls(const fs::path& directory) {
    // By default SIGXFSZ ends the process. When it is ignored, a write past the limit fails with
    // an error that the recorder has to handle.
    std::signal(SIGXFSZ, SIG_IGN);
    TraceLogger::instance().setDirectories(directory / "Trace" / "", directory / "Archive" / "");
    const auto traceFile = TraceLogger::instance().logFilePath("ALF");
    fs::create_directory(directory / "recording");
    auto steady = std::chrono::steady_clock::now();
    // The wall clock stands still, so further files differ only in their suffix. The steady clock
    // is read through a reference, so moving the variable on makes a minute pass without waiting.
    Halvorn::Core::ScopedClock clock([] { return ALFTest::utc(2024, 1, 31, 12, 0, 0); }, [&steady] { return steady; });
    const rlimit limit{4000, RLIM_INFINITY};
    setrlimit(RLIMIT_FSIZE, &limit);
    ALFLogger logger;
    auto& gps = logger.createGPSReceiverStream();
    // The maximum lies between the 3853 bytes after seven chunks and the 4367 after eight. The
    // eighth chunk thus still belongs to the first file and takes it past the limit of 4000.
    logger.startRecording(directory / "recording" / "", 4300, 0);
    const std::string chunk(500, 'c');
    // 255 bytes of metadata, then 514 bytes per chunk: the eighth chunk passes the limit, the ninth rolls.
    for (int i = 0; i < 9; ++i) send(gps, chunk);
    const auto afterFirstFailure = linesOf(traceFile);
    send(gps, "a new file");
    // After the failed roll no file is open, so this record starts one, with suffix _1 because the
    // stem is the same.
    const bool newFile = fs::exists(directory / "recording" / "240131_120000_1.alf");
    for (int i = 0; i < 9; ++i) send(gps, chunk);  // the second file fails the same way, within the minute
    const auto withinTheMinute = linesOf(traceFile);
    steady += std::chrono::seconds(61);
    // Eight chunks fill a third file, the ninth fails to roll it and may be traced again, and the
    // tenth starts another file.
    for (int i = 0; i < 10; ++i) send(gps, chunk);
    const auto afterAMinute = linesOf(traceFile);
    // Goes to stderr so that a failing run shows which of the counts was wrong.
    std::cerr << "trace lines " << afterFirstFailure.size() << " " << withinTheMinute.size() << " "
              << afterAMinute.size() << ", new file " << newFile << "\n";
    const bool traced = afterFirstFailure.size() == 1 &&
                        afterFirstFailure[0].find("Could not complete recording file") != std::string::npos;
    // The exit code carries the result to the parent: one line after the first failure, still one
    // within the minute, and two after it. std::exit does not destroy local objects, so the logger
    // does not close its last file here.
    std::exit(traced && newFile && withinTheMinute.size() == 1 && afterAMinute.size() == 2 ? 0 : 1);
}

}  // namespace

TEST_F(ALFLoggerDeathTest, FailedRollIsTracedAtMostOnceAMinuteAndTheNextRecordStartsAFile) {
    // The size limit, the ignored signal and the trace directories belong to the child process, so
    // the other tests are not affected by them.
    EXPECT_EXIT(failingRolls(temporary.path()), testing::ExitedWithCode(0), "");
}

}  // namespace ALFLoggerTestFile
