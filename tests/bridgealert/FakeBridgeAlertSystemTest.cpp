/*
 * Tests the simulated bridge alert system itself, since other bridge alert tests build on its
 * verdicts. EngineSide opens the far end of the bridge's device and exchanges raw bytes with it.
 * What the engine writes ends up as an accepted or rejected sentence, or as pending text while the
 * line end is still to come; this happens in the bridge's own time, so the tests wait before they
 * look. In the other direction the bridge writes commands and the engine reads them back.
 */
#include "fake-bridge-alert/FakeBridgeAlertSystem.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "bridgealert/BridgeAlertProcessor.h"

namespace FakeBridgeAlertSystemTestFile {

using Halvorn::TestPeers::FakeBridgeAlertSystem;
using Trelmar::BridgeAlert::AlertTable;
using Trelmar::BridgeAlert::BridgeAlertProcessor;
using namespace std::chrono_literals;

namespace {

constexpr auto patience = 5s;

// Polls a condition that has no wait function in use here, such as the pending text. The predicate
// is tried before the deadline is looked at, so a condition that already holds passes without a
// sleep. The steady clock keeps the limit right when the wall clock is changed.
template <typename Predicate>
bool waitFor(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The engine's end of the line, opened as the serial port opens it.
class EngineSide {
public:
    // O_NOCTTY keeps the device from becoming the controlling terminal of the test process. When
    // opening fails the constructor throws and the destructor does not run, so close is not called
    // on a bad descriptor.
    explicit EngineSide(const std::filesystem::path& device) : fd(::open(device.c_str(), O_RDWR | O_NOCTTY)) {
        if (fd < 0) throw std::runtime_error("cannot open " + device.string());
    }
    ~EngineSide() { ::close(fd); }
    // A write that takes fewer bytes than given counts as a failure. ASSERT_EQ needs a function
    // that returns void, and it leaves this function, not the calling test.
    void write(std::string_view bytes) const {
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // Loops because a command may arrive in pieces. Asking for no more than what is left keeps the
    // bytes of a following command for the next call. The read blocks, so request just what the
    // bridge has been told to write. On end of file or an error the text comes back short and the
    // caller's comparison fails.
    std::string read(std::size_t count) const {
        std::string received;
        char buffer[256];
        while (received.size() < count) {
            const ssize_t got = ::read(fd, buffer, std::min(sizeof buffer, count - received.size()));
            if (got <= 0) break;
            received.append(buffer, std::size_t(got));
        }
        return received;
    }

private:
    // Owned by this object and closed once in the destructor, so the object stays in place and is
    // not copied.
    int fd;
};

TEST(FakeBridgeAlertSystemTest, AcceptsEverySentenceTheProcessorWrites) {
    FakeBridgeAlertSystem bridge;
    EngineSide engine(bridge.devicePath());
    Halvorn::Core::DateTime time(2024, 6, 15, 10, 30, 15);
    AlertTable table;
    table[100002] = {true, false, 1};
    table[100001] = {true, true, 3};

    const std::vector<std::string> sentences = {
        BridgeAlertProcessor::createALF(time, 100001, table[100001]),
        BridgeAlertProcessor::createALF(time, 100002, table[100002]),
        BridgeAlertProcessor::createALC(AlertTable{}),
        BridgeAlertProcessor::createALC(table),
        BridgeAlertProcessor::createARC(time, 100002),
    };
    // The processor's sentences carry no line end; the sender has to add it, or the bridge would
    // hold the text as pending.
    for (const auto& sentence : sentences) engine.write(sentence + "\r\n");

    ASSERT_TRUE(bridge.waitForAccepted(sentences.size(), patience));
    const auto accepted = bridge.accepted();
    for (std::size_t i = 0; i < sentences.size(); ++i) EXPECT_EQ(accepted[i].text, sentences[i]);
    EXPECT_THAT(bridge.rejected(), testing::IsEmpty());
}

// bytes is a std::string because some rows are put together at run time; reason is a fragment
// looked for in the bridge's message.
struct RejectCase {
    const char* name;
    std::string bytes;
    const char* reason;
};

class FakeBridgeRejectTest : public testing::TestWithParam<RejectCase> {};

TEST_P(FakeBridgeRejectTest, RejectsWithItsReason) {
    FakeBridgeAlertSystem bridge;
    EngineSide engine(bridge.devicePath());
    engine.write(GetParam().bytes);
    ASSERT_TRUE(bridge.waitForRejected(1, patience));
    EXPECT_THAT(bridge.rejected().front().reason, testing::HasSubstr(GetParam().reason));
    EXPECT_THAT(bridge.accepted(), testing::IsEmpty());
}

// 79 characters up to and including '*', two checksum digits and the two of the line end make 83.
// The checksum and the 13 fields are in order, so the length is what gets it rejected.
std::string tooLong() {
    // 81 characters and CR LF: one above the limit.
    std::string sentence = "$GNALF,1,1,,103015.25,B,W,V,QVT,100001,,1,0,SPOOFINGDETECTSPOOFINGDETECTSPOOFI*";
    return FakeBridgeAlertSystem::withChecksum(sentence) + "\r\n";
}

// withChecksum gives the malformed ALF and ALC a matching checksum, so they are refused for their
// structure. The ALF has one field fewer than the 13 of a complete one; the ALC announces 2 alerts
// but carries the four fields of a single entry.
INSTANTIATE_TEST_SUITE_P(
    Sentences, FakeBridgeRejectTest,
    testing::Values(
        RejectCase{"WrongChecksum", "$GNALC,01,01,,0*76\r\n", "wrong checksum"},
        RejectCase{"TooLong", tooLong(), "longer than 82"},
        RejectCase{
            "AlfWithTwelveFields",
            FakeBridgeAlertSystem::withChecksum("$GNALF,1,1,,103015.25,B,W,V,QVT,100001,,1,SPOOFINGDETECT*") + "\r\n",
            "ALF with 12 fields"},
        RejectCase{"AlcCountAboveEntries",
                   FakeBridgeAlertSystem::withChecksum("$GNALC,01,01,,2,QVT,100001,,1*") + "\r\n",
                   "ALC count 2 with 1 entries"}),
    [](const auto& info) { return info.param.name; });

// A sentence without its line end is neither accepted nor rejected: it stays in pending until
// further bytes decide.
TEST(FakeBridgeAlertSystemTest, HoldsASentenceWithoutLineEnd) {
    FakeBridgeAlertSystem bridge;
    EngineSide engine(bridge.devicePath());
    engine.write("$GNALC,01,01,,0*77");
    ASSERT_TRUE(waitFor([&] { return bridge.pending() == "$GNALC,01,01,,0*77"; }));
    EXPECT_THAT(bridge.accepted(), testing::IsEmpty());

    // The next sentence shows the first one was cut short.
    engine.write("$GNALC,01,01,,0*77\r\n");
    // Waiting for the acceptance is enough before reading rejected, because the cut-off sentence
    // comes first in the stream and is judged first.
    ASSERT_TRUE(bridge.waitForAccepted(1, patience));
    ASSERT_EQ(bridge.rejected().size(), 1u);
    EXPECT_EQ(bridge.rejected().front().reason, "not terminated by CR LF");
    EXPECT_EQ(bridge.pending(), "");
}

TEST(FakeBridgeAlertSystemTest, WritesCommandsWholeSplitAndTwoAtOnce) {
    FakeBridgeAlertSystem bridge;
    EngineSide engine(bridge.devicePath());
    const std::string acknowledge = FakeBridgeAlertSystem::makeACN("100001", 'A');
    const std::string silence = FakeBridgeAlertSystem::makeACN("100002", 'S');
    EXPECT_EQ(acknowledge, "$GNACN,103015.25,QVT,100001,,A,C*3B\r\n");

    bridge.write(acknowledge);
    EXPECT_EQ(engine.read(acknowledge.size()), acknowledge);
    // The split falls after $GNACN,103, and the loop in read puts the two parts together again.
    bridge.writeSplit(silence, 10, 20ms);
    EXPECT_EQ(engine.read(silence.size()), silence);
    bridge.write(acknowledge + silence);
    EXPECT_EQ(engine.read(acknowledge.size() + silence.size()), acknowledge + silence);

    const auto parsed = BridgeAlertProcessor::parseACN(std::string_view(silence));
    EXPECT_EQ(parsed.command, 'S');
    EXPECT_EQ(parsed.identifier, 100002u);
}

}  // namespace

}  // namespace FakeBridgeAlertSystemTestFile
