// The NovAtel data input behind a real TCP client on the simulated KR3's data port (127.0.0.28:3006), recorded by
// the driver base and replayed from that recording: logs its decoders refuse between good ones cost one trace line
// each and neither the link nor the replay.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/LeapSecondManager.h"
#include "core/TemporaryDirectory.h"
#include "fake-kr3/FakeKR3.h"
#include "gnssdata/AlmanacStore.h"
#include "input/NovAtelInputTestSupport.h"
#include "input/RecordingOutputManager.h"
#include "logging/ALFConstants.h"
#include "receivers/DriverTestSupport.h"

namespace NovAtelDataPortTestFile {

using namespace InputTest;
using namespace Halvorn::TestPeers;
using Trelmar::Input::TessarynCombinedNovAtel;

namespace {

constexpr const char* receiverAddress = "127.0.0.28";
constexpr std::uint16_t week = 2300;
// The correction link of the embedded RTCM input, which the output side does not know.
constexpr std::uint64_t unknownLinkUid = 77;

Bytes frameOf(std::uint16_t messageId, const Bytes& body, double seconds) {
    LogHeader header;
    header.messageId = messageId;
    header.week = week;
    header.milliseconds = static_cast<std::uint32_t>(seconds * 1000.0);
    return buildFrame(header, body);
}

// Good logs with bad ones between them: a position solution of 10 bytes, a RAWALM cut inside its page, a signals
// log whose satellite count runs past its end and a raw correction for the unknown link.
std::vector<Bytes> stream() {
    Bytes shortAlmanac = payload(RawAlmanacBody{.subframes = {gpsAlmanacPage({.prn = 7})}});
    shortAlmanac.erase(shortAlmanac.end() - 12, shortAlmanac.end());
    Bytes impossibleCount = payload(SatelliteSignalsBody{.satellites = {{.system = 0, .satelliteId = 5}}});
    std::fill_n(impossibleCount.begin() + 12, 4, std::byte{0xFF});
    const Bytes stationMessage = packedRTCM({.type = 1, .stationId = 12, .zCount = 100}, {0, 0});

    return {logAt(RadioStatusBody{.status = 6}, week, 100.0),
            frameOf(PositionSolutionBody::messageId, Bytes(10), 100.5),
            epochAt(week, 101.0),
            frameOf(RawAlmanacBody::messageId, shortAlmanac, 101.5),
            logAt(PowerSpectralDensityBody{.frequency = 6, .mode = 2, .samples = {51200}}, week, 102.0),
            frameOf(SatelliteSignalsBody::messageId, impossibleCount, 102.5),
            logAt(RadioStatusBody{.status = 7}, week, 103.0),
            logAt(HalvornRawRTCMDataBody{.rtcm = stationMessage}, week, 103.5),
            epochAt(week, 104.0),
            logAt(RadioStatusBody{.status = 3}, week, 105.0)};
}

// What every run of the stream must leave: each good log handled, the link never reported lost.
void expectGoodLogsHandled(const RecordingOutputManager& output) {
    EXPECT_EQ(output.count("setPTPStatus"), 3U);
    EXPECT_EQ(output.count("processEpoch"), 2U);
    EXPECT_EQ(output.count("setRFSpectrum"), 1U);
    for (const auto& call : output.callsTo("setEventState")) {
        EXPECT_NE((call.as<std::int32_t, bool>()), std::make_tuple(202, true));
    }
}

class NovAtelDataPortTest : public testing::Test {
protected:
    NovAtelDataPortTest() { output.setCurrentLinkUid(unknownLinkUid); }

    // The dropped logs of the trace, by id, from the line the last call left off.
    std::vector<std::string> droppedSince(std::size_t& seen) const {
        const auto lines = trace.lines();
        std::vector<std::string> ids;
        for (; seen < lines.size(); ++seen) {
            const auto at = lines[seen].find("message ");
            const auto end = lines[seen].find(" dropped", at);
            if (at != std::string::npos && end != std::string::npos)
                ids.push_back(lines[seen].substr(at + 8, end - at - 8));
        }
        return ids;
    }

    TemporaryTrace trace;
    TemporaryDirectory recordings;
    Halvorn::Core::LeapSecondManager leapSeconds;
    Trelmar::GNSSData::AlmanacStore almanacs{leapSeconds};
    RecordingOutputManager output;
};

TEST_F(NovAtelDataPortTest, RefusedLogsCostOneTraceLineEachAndNeitherTheLinkNorTheReplay) {
    const std::vector<std::string> refused{"2031", "74", "2010", "1725"};
    std::size_t seen = 0;
    {
        FakeKR3 receiver(receiverAddress);
        TessarynCombinedNovAtel input(&output, nullptr, TessarynCombinedNovAtel::kr3Kind, 1, almanacs, leapSeconds);
        ReceiverTest::TestDriver driver;
        driver.startRecording(recordings.path(), 1000000, 0);
        driver.addTCPStream(Halvorn::SocketComms::SocketConfiguration(receiverAddress, FakeKR3::dataPort), std::nullopt,
                            input, driver.getLiveStream(Trelmar::Configuration::StreamType::GPSReceiver, ""));
        driver.startStreams({});
        const auto frames = stream();
        receiver.queueFrames(frames);
        ASSERT_TRUE(receiver.waitUntilFramesSent(frames.size(), ReceiverTest::patience));
        ASSERT_TRUE(output.waitForCount("setPTPStatus", 3));

        expectGoodLogsHandled(output);
        EXPECT_EQ(receiver.clientsServed("ICOM6"), 1U);
        EXPECT_EQ(droppedSince(seen), refused);
    }

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(recordings.path())) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1U);
    RecordingOutputManager replayed;
    replayed.setCurrentLinkUid(unknownLinkUid);
    TessarynCombinedNovAtel input(&replayed, nullptr, TessarynCombinedNovAtel::kr3Kind, 1, almanacs, leapSeconds);
    ReceiverTest::TerminateCounter terminate;
    ReceiverTest::TestDriver driver;
    driver.registerPlaybackConnector(Halvorn::Logging::ALFConstants::LiveStreams::GPSReceiver, input);
    ASSERT_TRUE(ReceiverTest::replayToEnd(driver, terminate, files.front())) << "the replay did not run to its end";

    expectGoodLogsHandled(replayed);
    EXPECT_EQ(droppedSince(seen), refused);
}

}  // namespace

}  // namespace NovAtelDataPortTestFile
