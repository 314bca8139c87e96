// RTCM v2 framing with parity checks, in bytes per second, on the real correction stream and on random
// bytes of 0x40..0x7F (every byte passes the marker test, so the framer stays in its bitwise preamble
// search). Beside each: a plain loop over the same buffer, and the framing rules written out literally
// (bit sequence rebuilt for every byte), as baselines of the same run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "../../tests/codecs/rtcm/RTCMReferenceFramer.h"
#include "codecs/rtcm/RTCMFrameDecoder.h"
#include "codecs/rtcm/RTCMMessageManager.h"

namespace {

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

void setLabel(benchmark::State& state) { state.SetLabel(state.range(0) == 0 ? "real stream" : "noise 0x40-0x7F"); }

template <typename Framer>
void frame(benchmark::State& state) {
    const auto& bytes = input(state.range(0));
    std::size_t messages = 0;
    for (auto _ : state) {
        Framer framer;
        for (std::uint8_t byte : bytes) {
            if (auto message = framer.addByte(byte)) {
                ++messages;
                benchmark::DoNotOptimize(message->getType());
            }
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["messages"] = benchmark::Counter(static_cast<double>(messages) / state.iterations());
    setLabel(state);
}

void BM_RTCMFramer(benchmark::State& state) { frame<Halvorn::RTCM::RTCMFrameDecoder>(state); }

// The block interface that the message manager uses.
void BM_RTCMFramerBlocks(benchmark::State& state) {
    const auto& bytes = input(state.range(0));
    std::size_t messages = 0;
    for (auto _ : state) {
        Halvorn::RTCM::RTCMFrameDecoder framer;
        framer.addBytes(std::span<const std::uint8_t>(bytes), [&](const Halvorn::RTCM::RTCMMessage& message) {
            ++messages;
            benchmark::DoNotOptimize(message.getType());
        });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["messages"] = benchmark::Counter(static_cast<double>(messages) / state.iterations());
    setLabel(state);
}

// The whole manager, with one subscriber on its signal.
void BM_RTCMMessageManager(benchmark::State& state) {
    const auto& bytes = input(state.range(0));
    const std::span<const std::byte> block(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
    std::size_t messages = 0;
    for (auto _ : state) {
        Halvorn::RTCM::RTCMMessageManager manager;
        manager.messageReceived.connect([&](const Halvorn::RTCM::RTCMMessage&) { ++messages; });
        manager.onData(block);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["messages"] = benchmark::Counter(static_cast<double>(messages) / state.iterations());
    setLabel(state);
}

void BM_LiteralRules(benchmark::State& state) { frame<Halvorn::RTCM::Testing::RTCMReferenceFramer>(state); }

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
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    setLabel(state);
}

}  // namespace

BENCHMARK(BM_RTCMFramer)->Arg(0)->Arg(1);
BENCHMARK(BM_RTCMFramerBlocks)->Arg(0)->Arg(1);
BENCHMARK(BM_RTCMMessageManager)->Arg(0)->Arg(1);
BENCHMARK(BM_PlainByteLoop)->Arg(0)->Arg(1);
BENCHMARK(BM_LiteralRules)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
