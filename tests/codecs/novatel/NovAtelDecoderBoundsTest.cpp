// Every status, INS, L-band, tracking and solution decoder on a payload too short for its layout and on
// list counts that the payload cannot hold. The process runs with a 16 MB cap on single allocations, so a
// decoder that reserved from an unchecked count would abort here instead of throwing.

#include <cctype>

#include <gtest/gtest.h>

#include "codecs/novatel/NovAtelSampleLogs.h"
#include "core/Exceptions.h"

extern "C" __attribute__((used)) const char* __asan_default_options() { return "max_allocation_size_mb=16"; }

namespace NovAtelDecoderBoundsTestFile {

using Halvorn::Core::Exceptions::InvalidMessage;
using Halvorn::NovAtel::NBFMessage;
using namespace NovAtelTest;

namespace {

class DecoderBoundsTest : public testing::TestWithParam<SampleLog> {};

TEST_P(DecoderBoundsTest, SampleDecodes) {
    const SampleLog& log = GetParam();
    NBFMessage message = logMessage(log.id, log.payload);
    EXPECT_NO_THROW(log.decode(message));
}

// The 4 CRC bytes after the payload are readable, so a payload more than 4 bytes short must fail; a frame
// that ends anywhere before the end of the payload's layout (no CRC at all) must fail too, which also covers
// the logs of a single 32-bit value.
TEST_P(DecoderBoundsTest, ShortPayloadThrows) {
    const SampleLog& log = GetParam();
    for (std::size_t length = 0; length + 4 < log.payload.size(); ++length) {
        const Bytes cut(log.payload.begin(), log.payload.begin() + static_cast<std::ptrdiff_t>(length));
        NBFMessage message = logMessage(log.id, cut);
        EXPECT_THROW(log.decode(message), InvalidMessage) << length << " of " << log.payload.size() << " bytes";
    }
    const Bytes frame = logMessage(log.id, log.payload).getBytes();
    const std::size_t payloadEnd = frame.size() - 4;
    for (std::size_t end = payloadEnd - log.payload.size(); end < payloadEnd; ++end) {
        NBFMessage message(std::span<const std::byte>(frame).first(end));
        EXPECT_THROW(log.decode(message), InvalidMessage) << "frame cut to " << end << " bytes";
    }
}

TEST_P(DecoderBoundsTest, ImpossibleCountsThrow) {
    const SampleLog& log = GetParam();
    for (const std::size_t offset : log.countOffsets) {
        for (const std::uint32_t count : {0xFFFFFFFFU, 50000000U}) {
            Bytes damaged = log.payload;
            putLE(damaged, offset, count, 4);
            NBFMessage message = logMessage(log.id, damaged);
            EXPECT_THROW(log.decode(message), InvalidMessage) << "count " << count << " at offset " << offset;
        }
    }
}

TEST_P(DecoderBoundsTest, AnotherIdThrowsExceptForTheTwoThatReadAnyId) {
    const SampleLog& log = GetParam();
    NBFMessage message = logMessage(static_cast<std::uint16_t>(log.id + 1), log.payload);
    if (log.name == "RXSTATUS" || log.name == "ICOMCONFIG") {
        EXPECT_NO_THROW(log.decode(message));
    } else {
        EXPECT_THROW(log.decode(message), InvalidMessage);
    }
}

std::string rowName(const testing::TestParamInfo<SampleLog>& info) {
    std::string name;
    for (const char c : info.param.name) {
        name.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_');
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryDecoder, DecoderBoundsTest, testing::ValuesIn(sampleLogs()), rowName);

}  // namespace

}  // namespace NovAtelDecoderBoundsTestFile
