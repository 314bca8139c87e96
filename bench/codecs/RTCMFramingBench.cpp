// RTCM v2 framing with parity checks, in bytes per second, on the real correction stream and on random
// bytes of 0x40..0x7F (every byte passes the marker test, so the framer stays in its bitwise preamble
// search). Beside each, in the same run: the framer and message manager as they were before the rolling
// preamble search and the word-at-a-time frame path (RTCMFramerBaseline.h), a plain loop over the same buffer,
// and the framing rules written out literally (bit sequence rebuilt for every byte).
//
// Each pass over the buffer is one function that is never inlined, so an instruction count (callgrind, perf)
// divided by its calls and by the buffer size gives instructions per byte.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../../tests/codecs/rtcm/RTCMReferenceFramer.h"
#include "RTCMFramerBaseline.h"
#include "codecs/rtcm/RTCMFrameDecoder.h"
#include "codecs/rtcm/RTCMMessageManager.h"

namespace {

using Halvorn::RTCM::RTCMFrameDecoder;
using Halvorn::RTCM::RTCMMessageManager;
namespace Baseline = Halvorn::RTCM::Baseline;

const std::vector<std::uint8_t>& realStream() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::ifstream in(std::string(TRELMAR_TEST_DATA_DIR) + "/rtcm2/testglo.rtcm2", std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

const std::vector<std::uint8_t>& noise() {
    static const std::vector<std::uint8_t> bytes = [] {
        std::vector<std::uint8_t> out(1 << 20);
        std::mt19937 random(1);
        for (auto& b : out) {
            b = static_cast<std::uint8_t>(0x40 | (random() & 0x3F));
        }
        return out;
    }();
    return bytes;
}

const std::vector<std::uint8_t>& input(std::int64_t which) { return which == 0 ? realStream() : noise(); }

void report(benchmark::State& state, std::size_t bytes, std::size_t messages) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.counters["messages"] = benchmark::Counter(static_cast<double>(messages) / state.iterations());
    state.SetLabel(state.range(0) == 0 ? "real stream" : "noise 0x40-0x7F");
}

// One byte at a time through addByte.
template <typename Framer>
[[gnu::noinline]] std::size_t framerPass(const std::vector<std::uint8_t>& bytes) {
    Framer framer;
    std::size_t messages = 0;
    for (std::uint8_t byte : bytes) {
        if (auto message = framer.addByte(byte)) {
            ++messages;
            benchmark::DoNotOptimize(message->getType());
        }
    }
    return messages;
}

// The whole buffer as one block, as the message manager hands it over.
template <typename Framer>
[[gnu::noinline]] std::size_t blocksPass(const std::vector<std::uint8_t>& bytes) {
    Framer framer;
    std::size_t messages = 0;
    framer.addBytes(std::span<const std::uint8_t>(bytes), [&](const auto& message) {
        ++messages;
        benchmark::DoNotOptimize(message.getType());
    });
    return messages;
}

// The whole manager, with one subscriber on its signal.
template <typename Manager>
[[gnu::noinline]] std::size_t managerPass(const std::vector<std::uint8_t>& bytes) {
    const std::span<const std::byte> block(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
    Manager manager;
    std::size_t messages = 0;
    manager.messageReceived.connect([&](const typename Manager::MessageType&) { ++messages; });
    manager.onData(block);
    return messages;
}

template <std::size_t (*pass)(const std::vector<std::uint8_t>&)>
void run(benchmark::State& state) {
    const auto& bytes = input(state.range(0));
    std::size_t messages = 0;
    for (auto _ : state) {
        messages += pass(bytes);
    }
    report(state, bytes.size(), messages);
}

void BM_RTCMFramer(benchmark::State& state) { run<framerPass<RTCMFrameDecoder>>(state); }
void BM_BaselineFramer(benchmark::State& state) { run<framerPass<Baseline::RTCMFrameDecoder>>(state); }
void BM_RTCMFramerBlocks(benchmark::State& state) { run<blocksPass<RTCMFrameDecoder>>(state); }
void BM_BaselineFramerBlocks(benchmark::State& state) { run<blocksPass<Baseline::RTCMFrameDecoder>>(state); }
void BM_RTCMMessageManager(benchmark::State& state) { run<managerPass<RTCMMessageManager>>(state); }
void BM_BaselineMessageManager(benchmark::State& state) { run<managerPass<Baseline::RTCMMessageManager>>(state); }
void BM_LiteralRules(benchmark::State& state) { run<framerPass<Halvorn::RTCM::Testing::RTCMReferenceFramer>>(state); }

// The floor: one pass that looks at every byte and keeps a running value.
void BM_PlainByteLoop(benchmark::State& state) {
    const auto& bytes = input(state.range(0));
    for (auto _ : state) {
        std::uint32_t accepted = 0;
        for (std::uint8_t byte : bytes) {
            accepted += static_cast<std::uint32_t>((byte & 0xC0) == 0x40);
            benchmark::DoNotOptimize(accepted);
        }
    }
    report(state, bytes.size(), 0);
}

}  // namespace

BENCHMARK(BM_RTCMFramer)->Arg(0)->Arg(1);
BENCHMARK(BM_BaselineFramer)->Arg(0)->Arg(1);
BENCHMARK(BM_RTCMFramerBlocks)->Arg(0)->Arg(1);
BENCHMARK(BM_BaselineFramerBlocks)->Arg(0)->Arg(1);
BENCHMARK(BM_RTCMMessageManager)->Arg(0)->Arg(1);
BENCHMARK(BM_BaselineMessageManager)->Arg(0)->Arg(1);
BENCHMARK(BM_PlainByteLoop)->Arg(0)->Arg(1);
BENCHMARK(BM_LiteralRules)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
