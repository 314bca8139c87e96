#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "coordinates/UTM.h"
#include "coordinates/WGS84.h"

namespace UTMCaptureTestFile {

using namespace Halvorn::Coordinates;

namespace {

// A receiver capture with BESTPOS (id 42) and BESTUTM (id 726) logs of the same epochs. The logs are read
// straight from their known places in the file: 28-byte headers, message id at byte 4, milliseconds of the
// week at byte 16; BESTPOS holds latitude and longitude in degrees at payload bytes 8 and 16, BESTUTM the
// zone number, the band letter, northing and easting at payload bytes 8, 12, 16 and 24.
std::vector<char> readCapture() {
    std::ifstream file(TRELMAR_TEST_DATA_DIR "/novatel/bestpos.gps", std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

template <typename Value>
Value read(const std::vector<char>& bytes, std::size_t offset) {
    Value value{};
    if (offset + sizeof value > bytes.size()) {
        throw std::out_of_range("capture too short");
    }
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

constexpr std::size_t headerLength = 28;

struct Epoch {
    std::size_t bestPosOffset;
    std::size_t bestUTMOffset;
    std::uint32_t milliseconds;
};

}  // namespace

TEST(UTMCaptureTest, PositionsConvertToTheReceiversOwnUTM) {
    const std::vector<char> capture = readCapture();
    ASSERT_EQ(capture.size(), 2720u);
    const Epoch epochs[] = {{822, 1002, 506712000}, {1936, 2116, 506716000}};
    for (const Epoch& epoch : epochs) {
        ASSERT_EQ(read<std::uint16_t>(capture, epoch.bestPosOffset + 4), 42);
        ASSERT_EQ(read<std::uint16_t>(capture, epoch.bestUTMOffset + 4), 726);
        ASSERT_EQ(read<std::uint32_t>(capture, epoch.bestPosOffset + 16), epoch.milliseconds);
        ASSERT_EQ(read<std::uint32_t>(capture, epoch.bestUTMOffset + 16), epoch.milliseconds);

        const std::size_t pos = epoch.bestPosOffset + headerLength;
        const std::size_t utm = epoch.bestUTMOffset + headerLength;
        const GeodeticVector position(read<double>(capture, pos + 8) * degreesToRadians,
                                      read<double>(capture, pos + 16) * degreesToRadians, 0.0);
        const UTM ours = toUTM(position);
        EXPECT_EQ(ours.getZone(), static_cast<int>(read<std::uint32_t>(capture, utm + 8)));
        EXPECT_EQ(ours.getBand(), static_cast<char>(read<std::uint32_t>(capture, utm + 12)));
        EXPECT_NEAR(ours.getNorthing(), read<double>(capture, utm + 16), 2e-3) << epoch.milliseconds;
        EXPECT_NEAR(ours.getEasting(), read<double>(capture, utm + 24), 2e-3) << epoch.milliseconds;
    }

    // The first epoch as the capture's notes give it.
    const std::size_t pos = epochs[0].bestPosOffset + headerLength;
    EXPECT_NEAR(read<double>(capture, pos + 8), 51.15043779229, 1e-11);
    const UTM first = toUTM(GeodeticVector(read<double>(capture, pos + 8) * degreesToRadians,
                                           read<double>(capture, pos + 16) * degreesToRadians, 0.0));
    EXPECT_EQ(first.getZone(), 11);
    EXPECT_EQ(first.getBand(), 'U');
    EXPECT_NEAR(first.getNorthing(), 5670746.7024, 2e-3);
    EXPECT_NEAR(first.getEasting(), 707661.3590, 2e-3);
}

}  // namespace UTMCaptureTestFile
