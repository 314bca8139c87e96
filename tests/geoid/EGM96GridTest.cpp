// The EGM96 15' grid of Debian's proj-data (a vertical grid shift file: a 40-byte big-endian header of four
// doubles and two int32, then big-endian float metres, the southern row first from -90 degrees, each row from
// -180 degrees) converted into the engine's grid layout, then checked against the published EGM96 test points.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/TemporaryDirectory.h"
#include "core/TraceLogger.h"
#include "geoid/EGMGeoid.h"
#include "geoid/GeoidGridFile.h"
#include "geoid/GeoidManager.h"

namespace EGM96GridTestFile {

namespace {

using Halvorn::Core::GeodeticVector;
using Halvorn::GeophysicalModel::EGMGeoid;
using Halvorn::GeophysicalModel::GeoidManager;

constexpr const char* gtxPath = "/usr/share/proj/egm96_15.gtx";
// Both poles have a row, 180 / 0.25 + 1 = 721, but 360 / 0.25 = 1440 columns leave out the repeat
// of the first meridian.
constexpr int gtxRows = 721;
constexpr int gtxColumns = 1440;

std::uint32_t bigEndian32(const unsigned char* bytes) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not run into the
    // sign bit of int.
    return std::uint32_t{bytes[0]} << 24 | std::uint32_t{bytes[1]} << 16 | std::uint32_t{bytes[2]} << 8 | bytes[3];
}

double bigEndianDouble(const unsigned char* bytes) {
    const std::uint64_t bits = std::uint64_t{bigEndian32(bytes)} << 32 | bigEndian32(bytes + 4);
    return std::bit_cast<double>(bits);
}

// North row first, 0 to 360 degrees with 360 repeating 0, whole centimetres.
std::vector<std::int16_t> convert(const std::vector<unsigned char>& gtx) {
    std::vector<std::int16_t> values;
    values.reserve(gtxRows * (gtxColumns + 1));
    for (int row = 0; row < gtxRows; ++row) {
        // Turns the row order round: row 0 reads source row 720, at 90 degrees north.
        const int gtxRow = gtxRows - 1 - row;
        for (int column = 0; column <= gtxColumns; ++column) {
            // Starts the row half a turn later: column 0 reads source column 720 (0 degrees),
            // column 720 wraps to 0 (180 degrees) and column 1440 reads 720 again.
            const int gtxColumn = (column + gtxColumns / 2) % gtxColumns;
            const auto metres = std::bit_cast<float>(bigEndian32(&gtx[40 + 4 * (gtxRow * gtxColumns + gtxColumn)]));
            // Rounding costs at most half a centimetre, a small part of the 6 cm tolerance below.
            values.push_back(static_cast<std::int16_t>(std::lround(metres * 100.0)));
        }
    }
    return values;
}

struct TestPoint {
    double latitude;
    double longitude;
    double separation;
};

TEST(EGM96GridTest, PublishedTestPointsAgreeWithin6Centimetres) {
    std::ifstream file(gtxPath, std::ios::binary);
    ASSERT_TRUE(file) << gtxPath << " is missing: scripts/deps.sh test installs proj-data";
    const std::vector<unsigned char> gtx{std::istreambuf_iterator<char>(file), {}};
    // Has to hold before anything is indexed, as convert() does no bounds check of its own.
    ASSERT_EQ(gtx.size(), 40u + 4u * gtxRows * gtxColumns);
    // The layout assumed by the conversion.
    ASSERT_EQ(bigEndianDouble(&gtx[0]), -90.0);
    ASSERT_EQ(bigEndianDouble(&gtx[8]), -180.0);
    ASSERT_EQ(bigEndianDouble(&gtx[16]), 0.25);
    ASSERT_EQ(bigEndianDouble(&gtx[24]), 0.25);
    ASSERT_EQ(bigEndian32(&gtx[32]), std::uint32_t{gtxRows});
    ASSERT_EQ(bigEndian32(&gtx[36]), std::uint32_t{gtxColumns});

    TemporaryDirectory directory;
    Halvorn::Logging::TraceLogger::instance().setDirectories(directory.path() / "Trace" / "",
                                                             directory.path() / "Archive" / "");
    const auto grid = directory.path() / "ww15mgh.egm96";
    // In hundredths of a degree, 18000 / 25 + 1 = 721 rows and 36000 / 25 + 1 = 1441 columns, the
    // count convert() returns.
    const std::uint16_t crc = GeoidGridFile::write(grid, {-9000, 9000, 0, 36000, 25, 25, 0}, convert(gtx));
    // The list must be in place before load(), which refuses a grid whose CRC is not in it.
    GeoidGridFile::writeChecksums(directory.path(), {crc});

    auto geoid = std::make_unique<EGMGeoid>();
    ASSERT_TRUE(geoid->load(grid, 0));
    GeoidManager manager;
    // The manager takes ownership, so geoid is null from here on.
    manager.add(std::move(geoid));
    ASSERT_TRUE(manager.hasModel(0));

    constexpr double degree = 0.017453292519943295;
    const TestPoint points[] = {{38.6281550, 269.7791550, -31.628}, {-14.6212170, 305.0211140, -2.969},
                                {46.8743190, 102.4487290, -43.575}, {-23.6174460, 133.8747120, 15.871},
                                {38.6254730, 359.9995000, 50.066},  {-0.4667440, 0.0023000, 17.329}};
    for (const auto& point : points) {
        // Positions are in radians, while the points are given in degrees.
        const GeodeticVector position(point.latitude * degree, point.longitude * degree, 0.0);
        EXPECT_NEAR(manager.getSeparation(position, 0), point.separation, 0.06)
            << point.latitude << ", " << point.longitude;
    }
}

}  // namespace

}  // namespace EGM96GridTestFile
