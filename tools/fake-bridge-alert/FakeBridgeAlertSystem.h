#pragma once

// A simulated bridge alert system on the far side of a serial line, for tests.
//
// Usage:
//   Halvorn::TestPeers::FakeBridgeAlertSystem bridge;
//   write "COM4=" + bridge.devicePath().string() into Resources/serialports.map, let the engine open COM4;
//   bridge.waitForAccepted(1, 5s);   bridge.accepted()[0].text == "$GNALC,01,01,,0*77"
//   bridge.write(FakeBridgeAlertSystem::makeACN("100001", 'A'));            // whole
//   bridge.writeSplit(FakeBridgeAlertSystem::makeACN("100001", 'S'), 10, 50ms);  // two writes, a pause between
//   bridge.write(makeACN("100001", 'A') + makeACN("100002", 'Q'));         // two in one write
//
// It holds the master side of a pseudo-terminal pair; the engine opens the slave. The input is cut at CR LF.
// A sentence is accepted only when it begins with '$', ends with '*' and two hexadecimal digits equal to the XOR
// of the characters between them, is at most 82 characters with its CR LF, and is an ALF (13 fields after the
// address), an ALC (4 fields plus 4 per entry, the count in field 4) or an ARC (5 fields). Anything else is
// rejected with its reason; a sentence cut short by the next '$' before its CR LF is rejected too.
// It shares no code with the engine's sentence writer and reader.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Halvorn::TestPeers {

class FakeBridgeAlertSystem {
public:
    struct Sentence {
        std::string text;  // without its CR LF
        std::chrono::steady_clock::time_point arrival;
    };
    struct Rejection {
        std::string text;
        std::string reason;
    };

    static constexpr std::size_t maxSentenceLength = 82;  // with its CR LF

    FakeBridgeAlertSystem();
    ~FakeBridgeAlertSystem();
    FakeBridgeAlertSystem(const FakeBridgeAlertSystem&) = delete;
    FakeBridgeAlertSystem& operator=(const FakeBridgeAlertSystem&) = delete;

    // The slave device the engine opens (name it in serialports.map).
    const std::filesystem::path& devicePath() const { return device; }

    std::vector<Sentence> accepted() const;
    std::vector<Rejection> rejected() const;
    // Bytes received since the last CR LF: a sentence still waiting for its line end.
    std::string pending() const;
    bool waitForAccepted(std::size_t count, std::chrono::milliseconds patience) const;
    bool waitForRejected(std::size_t count, std::chrono::milliseconds patience) const;

    // Writes to the engine, as given.
    void write(std::string_view bytes) const;
    // Writes the first `cut` bytes, waits, then the rest: one sentence arriving in two reads.
    void writeSplit(std::string_view bytes, std::size_t cut, std::chrono::milliseconds pause) const;

    // "$GNACN,<time>,<manufacturer>,<identifier>,,<command>,<status>*hh\r\n" with its checksum.
    static std::string makeACN(std::string_view identifier, char command, std::string_view manufacturer = "QVT",
                               std::string_view status = "C", std::string_view time = "103015.25");
    // Closes "$...*" with its two upper-case hexadecimal checksum digits.
    static std::string withChecksum(std::string_view sentence);
    // The reason a received line (without CR LF) would be rejected, or nothing when it is accepted.
    static std::optional<std::string> check(std::string_view line);

private:
    void readLoop(std::stop_token stop);
    void take(std::string_view bytes);
    void reject(std::string text, std::string reason);

    int master = -1;
    int slave = -1;
    std::filesystem::path device;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Sentence> acceptedSentences;
    std::vector<Rejection> rejections;
    std::string buffer;
    std::jthread reader;
};

}  // namespace Halvorn::TestPeers
