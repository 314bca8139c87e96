/*
 * Records driver streams into chained files, or builds such files by hand, and plays them back
 * through a TestDriver. A RecordingConnector collects the bytes the replay delivers, while the
 * tests also look at the console announcements, the error log and the number of terminate
 * requests. Playback goes on after startPlayback returns, so a test waits for the terminate
 * request or for a given chunk before it checks anything. Connectors and the terminate counter are
 * declared so that they outlive the driver that calls them.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/TemporaryDirectory.h"
#include "core/TraceLogger.h"
#include "logging/ALFTestSupport.h"
#include "receivers/DriverTestSupport.h"
#include "socketcomms/ClientTestSupport.h"

namespace BaseReceiverReplayTestFile {

using namespace Trelmar::Configuration;
using namespace ReceiverTest;
using Halvorn::Logging::ALFStream;
using Halvorn::Logging::TraceLogger;
using Halvorn::Logging::ALFConstants::LiveStreams;
using Halvorn::SocketComms::SocketConfiguration;
namespace fs = std::filesystem;

namespace {

// A final line feed adds no empty entry, and empty text gives an empty list, so the size can be
// used as the number of lines logged.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream input(text);
    for (std::string line; std::getline(input, line);) result.push_back(line);
    return result;
}

class BaseReceiverReplayTest : public testing::Test {
protected:
    // The trace logger is one instance for the whole process; giving it this test's own folder
    // keeps error lines of other tests out of receiverErrors().
    void SetUp() override { TraceLogger::instance().setDirectories(trace.path() / "", trace.path() / "Archive" / ""); }

    // Three chunks recorded by a driver into files of one record each: a chain of three files. Returns the
    // first file, and the chain in order in `chain`.
    fs::path recordChain() {
        {
            // The files are named after this clock, so it is set by hand. The driver is declared
            // after it and so is destroyed first, while the clock is still in force; the block
            // ends before the files are looked at.
            ALFTest::ManualWallClock clock(ALFTest::utc(2024, 3, 4, 12, 0, 0));
            TestDriver recordingDriver;
            recordingDriver.startRecording(recordings.path(), 1, 0);
            ALFStream* stream = recordingDriver.getLiveStream(StreamType::GPSReceiver, "");
            for (const char* chunk : {"chunk one", "chunk two", "chunk three"}) {
                stream->onData(ALFTest::bytesOf(chunk));
                // Gives the next file a name of its own: the chunks fall at 12:00:00, 12:00:01 and
                // 12:00:02, which are the three names listed below.
                clock.advance(std::chrono::seconds(1));
            }
        }
        chain = {recordings.path() / "240304_120000.alf", recordings.path() / "240304_120001.alf",
                 recordings.path() / "240304_120002.alf"};
        for (const auto& file : chain) EXPECT_TRUE(fs::exists(file)) << file;
        return chain.front();
    }

    static Trelmar::StartupSettings replayOf(const fs::path& path, double rate) {
        Trelmar::StartupSettings settings;
        settings.replayPath = path;
        settings.replayRate = rate;
        return settings;
    }

    // Replays the recording at full speed until the driver asks to terminate; returns what reached the console.
    std::string replayToEnd(TestDriver& driver, const fs::path& path) {
        // The request and the capture are set up before playback starts, since a short recording
        // at full speed can end almost at once.
        driver.setTerminateRequest(terminate.request());
        testing::internal::CaptureStdout();
        driver.startPlayback(replayOf(path, 0.0));
        const bool terminated = terminate.waitForRequest();
        // The capture is ended before the check, so a failure message is not swallowed by it.
        std::string output = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(terminated) << "no terminate request";
        return output;
    }

    // A log file that was never created reads as empty text and gives no lines.
    std::vector<std::string> receiverErrors() const {
        std::ifstream file(TraceLogger::instance().logFilePath("ReceiverErrors"));
        std::stringstream text;
        text << file.rdbuf();
        return lines(text.str());
    }

    TemporaryDirectory trace;
    TemporaryDirectory recordings;
    std::vector<fs::path> chain;
    TerminateCounter terminate;
};

}  // namespace

TEST_F(BaseReceiverReplayTest, ChainOfThreeFilesIsAnnouncedAndReplayedThenTerminates) {
    const fs::path first = recordChain();
    RecordingConnector connector;
    {
        // The driver lives in this block, so it has ended when the connector's text and the
        // terminate count are checked.
        TestDriver driver;
        driver.registerPlaybackConnector(LiveStreams::GPSReceiver, connector);
        const std::vector<std::string> output = lines(replayToEnd(driver, first));

        std::vector<std::string> announcements;
        for (const auto& line : output) {
            const auto at = line.find("Begin reading file #");
            // Cuts off whatever the console line has before the announcement, so that the
            // comparison does not depend on it.
            if (at != std::string::npos) announcements.push_back(line.substr(at));
        }
        EXPECT_EQ(announcements, (std::vector<std::string>{"Begin reading file #1 " + chain[0].string(),
                                                           "Begin reading file #2 " + chain[1].string(),
                                                           "Begin reading file #3 " + chain[2].string()}));
        // A replay feeds the recorded bytes without starting the driver, or, as checked below, the
        // connector.
        EXPECT_EQ(driver.startCount(), 0);
    }
    EXPECT_EQ(connector.manager.text(), "chunk onechunk twochunk three");
    EXPECT_EQ(terminate.count(), 1);
    EXPECT_EQ(connector.startCount(), 0);
}

TEST_F(BaseReceiverReplayTest, DestroyingTheDriverDuringFileTwoEndsTheReplayWithoutTerminating) {
    using ALFTest::FileBuilder;
    const auto gpsPath = Halvorn::Logging::ALFConstants::pathOf(LiveStreams::GPSReceiver);
    const auto file = [&](const char* name) { return recordings.path() / name; };
    // Each file declares stream 1 under the GPS receiver's path, the stream for which the
    // connector is registered.
    const auto start = [&] {
        FileBuilder builder;
        builder.header({{1, gpsPath, "GPS Receiver : IO"}}).staticBegin().staticEnd();
        return builder;
    };
    // The replay runs at rate 1.0, so b2, stamped 61000 ms against 1000 ms for b1, is due a minute
    // after it. Destroying the driver has to cut that wait short, and taking less than the gap
    // proves that it did.
    constexpr std::uint32_t gapMilliseconds = 60000;
    start().nextFile("b.alf").record(1, 1000, "a1").record(1, 1010, "a2").writeTo(file("a.alf"));
    start().nextFile("c.alf").record(1, 1000, "b1").record(1, 1000 + gapMilliseconds, "b2").writeTo(file("b.alf"));
    start().record(1, 1000, "c1").writeTo(file("c.alf"));

    RecordingConnector connector;
    std::promise<void> fileTwoBegun;
    connector.manager.onChunk = [&](const std::string& chunk) {
        // A promise can be set once; a second set_value would throw. The chunk b1 occurs once in
        // the chain.
        if (chunk == "b1") fileTwoBegun.set_value();
    };
    // Held by pointer so that its destruction can be timed. It is declared after the connector and
    // the promise, so they outlive it even if the assertion below leaves the test early.
    auto driver = std::make_unique<TestDriver>();
    driver->registerPlaybackConnector(LiveStreams::GPSReceiver, connector);
    driver->setTerminateRequest(terminate.request());
    driver->startPlayback(replayOf(file("a.alf"), 1.0));
    ASSERT_EQ(fileTwoBegun.get_future().wait_for(patience), std::future_status::ready);

    const auto destroying = std::chrono::steady_clock::now();
    driver.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - destroying, std::chrono::milliseconds(gapMilliseconds));
    // The record that the stop woke early may still be handed over; the third file is never read.
    EXPECT_TRUE(connector.manager.text() == "a1a2b1" || connector.manager.text() == "a1a2b1b2")
        << connector.manager.text();
    EXPECT_EQ(terminate.count(), 0);
}

// The reader cannot tell whether file two exists: the replay ends with one error line, as at the chain's end.
TEST_F(BaseReceiverReplayTest, UnreadableFileEndsOnlyTheReplay) {
    const fs::path first = recordChain();
    fs::remove(chain[1]);
    // The link's target is its own name in the same folder, so following it loops and fails with
    // an error other than "not found".
    fs::create_symlink(chain[1].filename(), chain[1]);
    RecordingConnector connector;
    TestDriver driver;
    driver.registerPlaybackConnector(LiveStreams::GPSReceiver, connector);
    const std::string output = replayToEnd(driver, first);

    // File two is announced although it cannot be opened, and file three, though intact, is not
    // reached.
    EXPECT_NE(output.find("Begin reading file #2 " + chain[1].string()), std::string::npos) << output;
    EXPECT_EQ(output.find("Begin reading file #3"), std::string::npos) << output;
    const auto errors = receiverErrors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_NE(errors[0].find(chain[1].string()), std::string::npos) << errors[0];
    EXPECT_EQ(connector.manager.text(), "chunk one");
    // The broken chain still ends in one terminate request, so whoever waits for the end of the
    // replay is not left hanging.
    EXPECT_EQ(terminate.count(), 1);
}

TEST_F(BaseReceiverReplayTest, FirstConnectorRegisteredForAStreamKeepsIt) {
    const fs::path first = recordChain();
    RecordingConnector kept;
    RecordingConnector ignored;
    TestDriver driver;
    driver.registerPlaybackConnector(LiveStreams::GPSReceiver, kept);
    // The second registration for the same stream is no error, but its connector gets no bytes.
    driver.registerPlaybackConnector(LiveStreams::GPSReceiver, ignored);
    replayToEnd(driver, first);
    EXPECT_EQ(kept.manager.text(), "chunk onechunk twochunk three");
    EXPECT_EQ(ignored.manager.text(), "");
}

// What a TCP peer sent through a recorded stream comes back from the recording byte for byte, in order.
TEST_F(BaseReceiverReplayTest, RecordedTCPStreamReplaysTheSameBytes) {
    // Port 0 lets the system choose a free port, which boundPort then reads back for the driver to
    // connect to.
    const int listening = TrelmarTools::listenOn("127.0.0.55", 0, 4);
    const std::uint16_t port = TrelmarTools::boundPort(listening);
    std::string sent;
    // The dots vary the line length: block 5 has five, block 37 has none. The text comes to 5325
    // bytes, sent below in five pieces of 1000 and one of 325, whose ends fall without regard to
    // lines.
    for (int i = 0; i < 200; ++i) sent += "block " + std::to_string(i) + std::string(i % 37, '.') + "\n";

    RecordingConnector live;
    {
        TestDriver driver;
        // The limit is large enough here to keep the whole text in one file, which the count
        // further down relies on.
        driver.startRecording(recordings.path(), 1000000, 0);
        // What arrives goes both to the live connector and to the recorded stream, so the two can
        // be compared with the text sent.
        driver.addTCPStream(SocketConfiguration("127.0.0.55", port), std::nullopt, live,
                            driver.getLiveStream(StreamType::GPSReceiver, ""));
        driver.startStreams({});
        pollfd entry{listening, POLLIN, 0};
        // Waiting with a time limit first keeps accept from blocking for good if the driver never
        // connects.
        ASSERT_EQ(::poll(&entry, 1, static_cast<int>(std::chrono::milliseconds(patience).count())), 1);
        const int link = ::accept(listening, nullptr, nullptr);
        ASSERT_GE(link, 0);
        for (std::size_t offset = 0; offset < sent.size(); offset += 1000) {
            Halvorn::SocketComms::Testing::writeText(link, sent.substr(offset, 1000));
        }
        // The link is closed and the driver destroyed after the last byte has come through; ending
        // earlier could cut the recording short.
        ASSERT_TRUE(live.manager.waitForText([&](const std::string& text) { return text.size() >= sent.size(); }));
        ::close(link);
    }
    ::close(listening);
    // Checks the live side first, so that a difference after the replay points to the recording or
    // the playback and not to the socket.
    ASSERT_EQ(live.manager.text(), sent);

    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(recordings.path())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    RecordingConnector replayed;
    TestDriver driver;
    driver.registerPlaybackConnector(LiveStreams::GPSReceiver, replayed);
    replayToEnd(driver, files.front());
    EXPECT_EQ(replayed.manager.text(), sent);
}

}  // namespace BaseReceiverReplayTestFile
