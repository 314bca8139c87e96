// Reads arbitrary bytes as an ALF file in every way a replay does: the record loop, the live replay, the static
// snapshot (with its almanac and ephemeris records) and the stream list. Only the reader's documented errors may
// leave it; no more bytes are delivered than the input holds, and a successor is only ever a plain name beside the
// file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/TraceLogger.h"
#include "logging/ALFReader.h"
#include "socketcomms/IMessageManager.h"

using Halvorn::Logging::ALFReader;
using Halvorn::Logging::ALFConstants::LiveStreams;

namespace {

class CountingTarget : public Halvorn::SocketComms::IMessageManager {
public:
    std::size_t getQueuedCount() const override { return 0; }
    void clearQueue() override {}
    std::vector<std::byte> getNextMessage() override { return {}; }
    void onData(std::span<const std::byte> bytes) override { delivered += bytes.size(); }

    std::size_t delivered = 0;
};

const std::filesystem::path recording = "/recordings/240131_120000.alf";

void checkNextFile(const ALFReader& reader) {
    const auto next = reader.getNextFile();
    if (!next.empty() && next.parent_path() != recording.parent_path()) std::abort();
}

template <typename Read>
void guarded(Read read) {
    try {
        read();
    } catch (const std::out_of_range&) {
        // Short fields and impossible counts are reported this way.
    } catch (const std::logic_error& error) {
        // So are ephemeris records that contradict themselves, and nothing else.
        const std::string_view text = error.what();
        if (text != "GPS Ephemeris decode failed - PRN mismatch" &&
            text != "GPS Ephemeris decode failed - unknown fit interval" &&
            text != "GLONASS Ephemeris decode failed - Slot mismatch") {
            throw;
        }
    }
}

}  // namespace

// Trace lines about unsafe successor names go to files in a scratch directory, not to the console.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto traces = std::filesystem::temp_directory_path() / "trelmar-fuzz-alf-trace";
    Halvorn::Logging::TraceLogger::instance().setDirectories(traces / "Trace" / "", traces / "Archive" / "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string data(reinterpret_cast<const char*>(bytes), size);
    CountingTarget target;
    ALFReader reader([](std::chrono::milliseconds) {});
    for (auto kind : {LiveStreams::GPSReceiver, LiveStreams::LBandSBF, LiveStreams::IPCInput, LiveStreams::RTCMInput1,
                      LiveStreams::INSInput}) {
        reader.setTarget(kind, target);
    }

    std::size_t records = 0;
    std::size_t payloadBytes = 0;
    std::istringstream loop(data);
    reader.readFile(loop, recording, [&](std::uint16_t, std::span<const std::byte> payload, std::uint32_t) {
        ++records;
        payloadBytes += payload.size();
        return true;
    });
    if (payloadBytes + 12 * records > size) std::abort();

    guarded([&] {
        std::istringstream input(data);
        reader.readLive(input, recording, 1.0);
    });
    checkNextFile(reader);
    guarded([&] {
        std::istringstream input(data);
        reader.readStatic(input, recording);
    });
    checkNextFile(reader);
    if (target.delivered > 2 * payloadBytes) std::abort();

    guarded([&] {
        std::istringstream input(data);
        const auto streams = reader.readLiveStreams(input);
        if (streams.size() * 18 > size) std::abort();
    });
    return 0;
}
