// NovAtel framing throughput on a large buffer of real frames (the recorded captures repeated, with their
// ASCII replies and short-header frames), beside two CRC baselines over the same buffer: a bitwise CRC-32
// loop and the one-lookup-per-byte table CRC. Bytes per second are reported for each; the framing figures
// include the CRC check and the message construction but no signal emission, except the last benchmark,
// which measures the manager with one connected slot.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "codecs/novatel/CRC32.h"
#include "codecs/novatel/NovAtelFrameDecoder.h"
#include "codecs/novatel/NovAtelMessageManager.h"

namespace {

using Halvorn::NovAtel::NBFMessage;
using Halvorn::NovAtel::NovAtelFrameDecoder;

constexpr std::size_t bufferSize = 64 << 20;
// A typical read of a replayed file or a socket.
constexpr std::size_t blockSize = 64 << 10;

std::vector<std::byte> readCapture(const std::string& name) {
    const std::string path = std::string(TRELMAR_TEST_DATA_DIR) + "/novatel/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto* first = reinterpret_cast<const std::byte*>(content.data());
    return {first, first + content.size()};
}

struct Stream {
    std::vector<std::byte> bytes;
    std::uint64_t frames = 0;
};

const Stream& stream() {
    static const Stream s = [] {
        std::vector<std::byte> captures;
        for (const char* name : {"time.gps", "rxstatus.gps", "bestpos.gps", "align.gps"}) {
            const auto file = readCapture(name);
            captures.insert(captures.end(), file.begin(), file.end());
        }
        Stream result;
        std::uint64_t framesPerCopy = 0;
        NovAtelFrameDecoder counter;
        counter.addBytes(captures, [&](const NBFMessage&) { ++framesPerCopy; });
        while (result.bytes.size() + captures.size() <= bufferSize) {
            result.bytes.insert(result.bytes.end(), captures.begin(), captures.end());
            result.frames += framesPerCopy;
        }
        return result;
    }();
    return s;
}

std::uint32_t bitwiseCRC(std::span<const std::byte> data) {
    std::uint32_t crc = 0;
    for (const std::byte b : data) {
        crc ^= std::to_integer<std::uint32_t>(b);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320U & (0U - (crc & 1U)));
        }
    }
    return crc;
}

void finish(benchmark::State& state, std::uint64_t frames) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream().bytes.size()));
    state.counters["frames"] = static_cast<double>(frames);
    if (frames != 0 && frames != stream().frames) {
        state.SkipWithError("framer lost frames");
    }
}

void CRCBitwise(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(bitwiseCRC(stream().bytes));
    }
    finish(state, 0);
}

void CRCTableBytewise(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Halvorn::NovAtel::crc32Bytewise(stream().bytes));
    }
    finish(state, 0);
}

void CRCSlicingBy8(benchmark::State& state) {
    if (Halvorn::NovAtel::crc32(stream().bytes) != bitwiseCRC(stream().bytes)) {
        state.SkipWithError("CRC mismatch");
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(Halvorn::NovAtel::crc32(stream().bytes));
    }
    finish(state, 0);
}

// The framer one byte at a time, each message copied out (addByte).
void FramingAddByte(benchmark::State& state) {
    std::uint64_t frames = 0;
    for (auto _ : state) {
        NovAtelFrameDecoder framer;
        frames = 0;
        for (const std::byte b : stream().bytes) {
            if (auto message = framer.addByte(b)) {
                benchmark::DoNotOptimize(message->getMessageId());
                ++frames;
            }
        }
    }
    finish(state, frames);
}

// The bulk path in transport-sized blocks.
void FramingBulk(benchmark::State& state) {
    std::uint64_t frames = 0;
    for (auto _ : state) {
        NovAtelFrameDecoder framer;
        frames = 0;
        const std::span<const std::byte> all(stream().bytes);
        for (std::size_t offset = 0; offset < all.size(); offset += blockSize) {
            framer.addBytes(all.subspan(offset, std::min(blockSize, all.size() - offset)), [&](const NBFMessage& m) {
                benchmark::DoNotOptimize(m.getMessageId());
                ++frames;
            });
        }
    }
    finish(state, frames);
}

// The manager with one slot connected: the cost of publishing on the signal on top of the framing.
void ManagerOnDataWithSignal(benchmark::State& state) {
    std::uint64_t frames = 0;
    for (auto _ : state) {
        Halvorn::NovAtel::NovAtelMessageManager manager;
        frames = 0;
        manager.messageReceived.connect([&](const NBFMessage& m) {
            benchmark::DoNotOptimize(m.getMessageId());
            ++frames;
        });
        const std::span<const std::byte> all(stream().bytes);
        for (std::size_t offset = 0; offset < all.size(); offset += blockSize) {
            manager.onData(all.subspan(offset, std::min(blockSize, all.size() - offset)));
        }
    }
    finish(state, frames);
}

}  // namespace

BENCHMARK(CRCBitwise)->Unit(benchmark::kMillisecond);
BENCHMARK(CRCTableBytewise)->Unit(benchmark::kMillisecond);
BENCHMARK(CRCSlicingBy8)->Unit(benchmark::kMillisecond);
BENCHMARK(FramingAddByte)->Unit(benchmark::kMillisecond);
BENCHMARK(FramingBulk)->Unit(benchmark::kMillisecond);
BENCHMARK(ManagerOnDataWithSignal)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
