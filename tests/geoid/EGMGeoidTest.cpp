/*
 * Checks how geoid grids are accepted, interpolated and served. Most tests build a grid from a
 * formula of row and column, write it to a temporary directory with its CRC in the list beside it,
 * load it into an EGMGeoid and compare separations in metres with values worked out by hand. The
 * list must be written before the load, since an unlisted header CRC is refused. Further tests
 * pass the geoid on to a GeoidManager, which answers 0 where it has no usable value. The trace
 * logger is a process-wide singleton, so the fixture points it at its own directory before each
 * test.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/TemporaryDirectory.h"
#include "core/TraceLogger.h"
#include "geoid/EGMGeoid.h"
#include "geoid/GeoidChecksum.h"
#include "geoid/GeoidGridFile.h"
#include "geoid/GeoidManager.h"

namespace EGMGeoidTestFile {

namespace {

using Halvorn::Core::GeodeticVector;
using Halvorn::GeophysicalModel::EGMGeoid;
using Halvorn::GeophysicalModel::GeoidManager;

constexpr double degree = 0.017453292519943295;

// Takes degrees for readability and returns the radians that the geoid expects, at height 0.
GeodeticVector at(double latitudeDegrees, double longitudeDegrees) {
    return {latitudeDegrees * degree, longitudeDegrees * degree, 0.0};
}

// A grid of header and values, value(row, column) in centimetres, northern row first.
struct Grid {
    GeoidGridFile::Header header;
    std::vector<std::int16_t> values;

    Grid(const GeoidGridFile::Header& h, const std::function<int(int, int)>& value) : header(h) {
        // The counts come from the header, so the values fit it by construction: global96 gives
        // 18000 / 1000 + 1 = 19 rows and 36000 / 1000 + 1 = 37 columns. The unit cancels out, so
        // the same sum serves both scales.
        const int rows =
            static_cast<int>(std::lround((h.latitudeMaximum - h.latitudeMinimum) / double(h.latitudeStep))) + 1;
        const int columns =
            static_cast<int>(std::lround((h.longitudeMaximum - h.longitudeMinimum) / double(h.longitudeStep))) + 1;
        for (int r = 0; r < rows; ++r) {
            // Values lie row after row, so value (r, c) is at r * columns + c.
            for (int c = 0; c < columns; ++c) values.push_back(static_cast<std::int16_t>(value(r, c)));
        }
    }
};

std::string readFile(const std::filesystem::path& path) {
    // A file that cannot be opened reads as an empty string, so a missing trace shows up as zero
    // lines.
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class EGMGeoidTest : public testing::Test {
public:
    void SetUp() override {
        // The logger outlives the test, while the directory belongs to this fixture object. Tests
        // that count trace lines exactly depend on this redirection.
        Halvorn::Logging::TraceLogger::instance().setDirectories(directory.path() / "Trace" / "",
                                                                 directory.path() / "Archive" / "");
    }

    // Writes the grid and lists its CRC; returns the file.
    std::filesystem::path writeListed(const Grid& grid, const std::string& name = "grid.egm") {
        const auto path = directory.path() / name;
        crcs.push_back(GeoidGridFile::write(path, grid.header, grid.values));
        // The list is rewritten with the CRCs gathered so far, so a second grid in the same test
        // does not push the first one off it.
        GeoidGridFile::writeChecksums(directory.path(), crcs);
        return path;
    }

    std::string trace() const { return readFile(Halvorn::Logging::TraceLogger::instance().logFilePath("Geoid")); }

    TemporaryDirectory directory;
    std::vector<std::uint16_t> crcs;
};

// Global 10-degree grid in hundredths of a degree, the last column repeating 0 degrees as 360.
const GeoidGridFile::Header global96{-9000, 9000, 0, 36000, 1000, 1000, 0};
// 2.5' grid in tenths of an arc minute over 10-11 N, 20-21 E.
const GeoidGridFile::Header regional2008{6000, 6600, 12000, 12600, 25, 25, 1};

TEST(GeoidChecksumTest, IsCRC16IBM3740) {
    // The standard check input of CRC catalogues; 0x29B1 is the check value for this variant.
    // Empty input leaves the initial value 0xFFFF untouched.
    const std::string text = "123456789";
    EXPECT_EQ(
        Halvorn::GeophysicalModel::crc16IBM3740({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}),
        0x29B1);
    EXPECT_EQ(Halvorn::GeophysicalModel::crc16IBM3740({}), 0xFFFF);
    EXPECT_EQ(Halvorn::GeophysicalModel::checksumText(0x29B1), "0x29B1");
    // Small values are padded to four digits.
    EXPECT_EQ(Halvorn::GeophysicalModel::checksumText(0x00AF), "0x00AF");
}

TEST_F(EGMGeoidTest, ChecksumListSkipsCommentsAndTracesBadLines) {
    const auto list = directory.path() / "geoid.crc";
    std::ofstream(list) << "# grids held on this vessel\n"
                           "0x29B1\n"
                           "\n"
                           "  0x00af   # EGM96\r\n"
                           "0X1\n"
                           "29B1\n"
                           "0x12345\n"
                           "0xZZ\n"
                           "0x-1\n";
    EXPECT_EQ(Halvorn::GeophysicalModel::readAcceptedChecksums(list),
              (std::set<std::uint16_t>{0x29B1, 0x00AF, 0x0001}));
    const std::string text = trace();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
    EXPECT_THAT(text, testing::HasSubstr("Skipping line 6 of " + list.string() + ": \"29B1\""));
    // A missing list is an empty set, not an error, so no grid is accepted then. The trace text
    // was taken before this call, so the count above does not include it.
    EXPECT_TRUE(Halvorn::GeophysicalModel::readAcceptedChecksums(directory.path() / "missing.crc").empty());
}

struct LinearCase {
    std::string name;
    double latitude;
    double longitude;
};

// A field linear in latitude and longitude is reproduced exactly by the bilinear interpolation, so any error in
// cell, fraction, scale or row order shows.
class LinearFieldTest : public EGMGeoidTest, public testing::WithParamInterface<LinearCase> {};

TEST_P(LinearFieldTest, IsReproducedOnBothScales) {
    const auto& point = GetParam();
    // The terms for row and column differ in size and sign, so swapping the two or reversing the
    // row order changes the result.
    const Grid grid96(global96, [](int r, int c) { return 7 * c - 11 * r + 100; });
    const Grid grid2008(regional2008, [](int r, int c) { return 13 * c - 9 * r - 50; });

    EGMGeoid egm96;
    // The second argument is the model code and also settles the header unit: 0 reads hundredths
    // of a degree, 1 reads tenths of an arc minute.
    ASSERT_TRUE(egm96.load(writeListed(grid96, "a.egm96"), 0));
    EGMGeoid egm2008;
    ASSERT_TRUE(egm2008.load(writeListed(grid2008, "b.egm08"), 1));
    EXPECT_EQ(egm96.getModel(), 0);
    EXPECT_EQ(egm2008.getModel(), 1);

    // The global grid at the point itself, with the longitude taken into [0, 360).
    const double longitude = point.longitude < 0 ? point.longitude + 360.0 : point.longitude;
    // The same formula with fractional indexes, column = longitude / 10 and row = (90 - latitude)
    // / 10. For "Node" (40, 120) that is column 12 and row 5: 84 - 55 + 100 = 129 cm, or 1.29 m.
    const double expected96 = (7 * longitude / 10.0 - 11 * (90.0 - point.latitude) / 10.0 + 100) / 100.0;
    ASSERT_TRUE(egm96.contains(at(point.latitude, point.longitude)));
    EXPECT_NEAR(egm96.getSeparation(at(point.latitude, point.longitude)), expected96, 1e-9);

    // The regional grid at the point mapped into its square degree.
    const double latitude = 10.0 + std::abs(std::fmod(point.latitude, 1.0));
    const double eastern = 20.0 + std::fmod(longitude, 1.0);
    const double step = 2.5 / 60.0;
    // There are 24 steps to a degree. "Southern" (-37.77, 301.25) maps to (10.77, 20.25), which is
    // column 6 and row 5.52: 78 - 49.68 - 50 = -21.68 cm.
    const double expected2008 = (13 * (eastern - 20.0) / step - 9 * (11.0 - latitude) / step - 50) / 100.0;
    ASSERT_TRUE(egm2008.contains(at(latitude, eastern)));
    EXPECT_NEAR(egm2008.getSeparation(at(latitude, eastern)), expected2008, 1e-9);
}

// The points cover a grid node, a cell interior, both poles, the first column, the cell that ends
// at 360 degrees and a longitude below zero. The names become test name suffixes, so they must be
// unique and without spaces.
INSTANTIATE_TEST_SUITE_P(Points, LinearFieldTest,
                         testing::Values(LinearCase{"Node", 40.0, 120.0}, LinearCase{"Interior", 12.345, 67.891},
                                         LinearCase{"Southern", -37.77, 301.25}, LinearCase{"NorthernEdge", 90.0, 15.5},
                                         LinearCase{"SouthernEdge", -90.0, 233.3}, LinearCase{"FirstColumn", -5.5, 0.0},
                                         LinearCase{"LastCell", 45.25, 359.99},
                                         LinearCase{"NegativeLongitude", -45.3, -0.1}),
                         [](const auto& info) { return info.param.name; });

TEST_F(EGMGeoidTest, EdgesUseTheirOwnRow) {
    // Rows that differ in every way a mix-up would show: the first row is 0..36, the last row 1000 + 2c.
    const Grid grid(global96, [](int r, int c) { return r == 0 ? c : r == 18 ? 1000 + 2 * c : 30000; });
    EGMGeoid geoid;
    ASSERT_TRUE(geoid.load(writeListed(grid), 0));
    // 15 degrees is column 1.5: 1.5 cm on the first row, and 1000 + 3 = 1003 cm on the last.
    EXPECT_NEAR(geoid.getSeparation(at(90.0, 15.0)), 0.015, 1e-12);
    EXPECT_NEAR(geoid.getSeparation(at(-90.0, 15.0)), 10.03, 1e-12);
}

TEST_F(EGMGeoidTest, MinusOneTenthDegreeReadsAs359Point9) {
    // Scatters the values over -1000 to 1000 so that neighbouring cells differ and a wrong cell is
    // unlikely to give the right answer.
    const Grid grid(global96, [](int r, int c) { return (r * 37 + c) * 7919 % 2001 - 1000; });
    EGMGeoid geoid;
    ASSERT_TRUE(geoid.load(writeListed(grid), 0));
    const double west = geoid.getSeparation(at(-21.0, -0.1));
    EXPECT_DOUBLE_EQ(west, geoid.getSeparation(at(-21.0, 359.9)));
    // Between the columns of 350 and 360 degrees, 0.99 of the way, on the two rows around -21.
    const auto v = [&](int r, int c) { return double(grid.values[r * 37 + c]); };
    // Latitude -21 is row (90 + 21) / 10 = 11.1, so rows 11 and 12 are blended with weight 0.1 on
    // the lower one.
    const double top = v(11, 35) + (v(11, 36) - v(11, 35)) * 0.99;
    const double bottom = v(12, 35) + (v(12, 36) - v(12, 35)) * 0.99;
    EXPECT_NEAR(west, (top + (bottom - top) * 0.1) / 100.0, 1e-9);
}

TEST_F(EGMGeoidTest, RowWrapsToItsFirstValueWithoutARepeatedColumn) {
    GeoidGridFile::Header header = global96;
    // Leaves 36 columns, 0 to 350 degrees, so the last cell has no right-hand column of its own in
    // the file.
    header.longitudeMaximum = 35000;
    const Grid grid(header, [](int r, int c) { return 10 * c + 1000 * r; });
    EGMGeoid geoid;
    ASSERT_TRUE(geoid.load(writeListed(grid), 0));
    // 355 degrees lies beyond the header's maximum longitude, yet it counts as inside because the
    // row closes the circle.
    ASSERT_TRUE(geoid.contains(at(85.0, 355.0)));
    // Column 35 (350 cm) halfway to column 0 (0 cm): 175 cm on the first row, 1175 cm on the second.
    EXPECT_NEAR(geoid.getSeparation(at(85.0, 355.0)), 6.75, 1e-12);
}

TEST_F(EGMGeoidTest, ValuesAreSigned) {
    const GeoidGridFile::Header header{0, 100, 0, 100, 100, 100, 0};
    // A grid of two by two nodes, with both ends of the 16-bit range on its northern row. Read as
    // unsigned, -32768 would come out as +327.68 m.
    const Grid grid(header, [](int r, int c) { return r == 0 ? (c == 0 ? -32768 : 32767) : 0; });
    EGMGeoid geoid;
    ASSERT_TRUE(geoid.load(writeListed(grid), 0));
    EXPECT_DOUBLE_EQ(geoid.getSeparation(at(1.0, 0.0)), -327.68);
    EXPECT_DOUBLE_EQ(geoid.getSeparation(at(1.0, 1.0)), 327.67);
}

TEST_F(EGMGeoidTest, RefusedCRCNamesTheFileTheCRCAndTheList) {
    const Grid grid(regional2008, [](int, int) { return 1; });
    // Written without writeListed(), so the first load finds no list at all and the second finds
    // one that holds only a different CRC.
    const auto path = directory.path() / "ww025mgh.egm08";
    const std::uint16_t crc = GeoidGridFile::write(path, grid.header, grid.values);
    EGMGeoid geoid;
    EXPECT_FALSE(geoid.load(path, 1));
    // The sum is an int, so the cast is needed inside the braces; it also wraps 0xFFFF + 1 to 0.
    GeoidGridFile::writeChecksums(directory.path(), {static_cast<std::uint16_t>(crc + 1)});
    EXPECT_FALSE(geoid.load(path, 1));
    EXPECT_FALSE(geoid.isLoaded());

    const std::string text = trace();
    // Two refused loads leave two trace lines.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
    EXPECT_THAT(text, testing::HasSubstr("Geoid grid " + path.string() + " refused: its header CRC " +
                                         Halvorn::GeophysicalModel::checksumText(crc) + " is not listed in " +
                                         (directory.path() / "geoid.crc").string()));

    GeoidGridFile::writeChecksums(directory.path(), {static_cast<std::uint16_t>(crc + 1), crc});
    // The same object now accepts the file, so the list is read afresh by each load and a match
    // need not be its first entry.
    EXPECT_TRUE(geoid.load(path, 1));
}

// Declared ahead because ZeroCase takes the fixture by reference while the fixture is itself
// parameterised by ZeroCase.
class ManagerZeroTest;

// Each case leaves the manager answering 0 for the position and model asked.
struct ZeroCase {
    std::string name;
    // Prepares the grid file in the directory (listing what it wants listed); returns the path.
    std::function<std::filesystem::path(ManagerZeroTest&)> prepare;
    std::int32_t loadModel;
    // The results expected from load() and then from hasModel(). They differ only in "Model4",
    // where the geoid loads but the manager does not register its code.
    bool loads;
    bool registered;
    std::int32_t askedModel;
    GeodeticVector position;
};

class ManagerZeroTest : public EGMGeoidTest, public testing::WithParamInterface<ZeroCase> {
public:
    std::filesystem::path listed(const GeoidGridFile::Header& header, bool shortByOne = false) {
        // Values start at 500 cm, so a separation of 0 cannot have come from the grid.
        Grid grid(header, [](int r, int c) { return 500 + r + c; });
        // Drops a value but leaves the header alone, which then promises one more than the file
        // holds.
        if (shortByOne) grid.values.pop_back();
        return writeListed(grid);
    }
    // Listed, with more values than any count the header could give: only the header itself can refuse it.
    std::filesystem::path listedWithSpareValues(const GeoidGridFile::Header& header) {
        const std::vector<std::int16_t> values(100000, 7);
        const auto path = directory.path() / "spare.egm";
        crcs.push_back(GeoidGridFile::write(path, header, values));
        GeoidGridFile::writeChecksums(directory.path(), crcs);
        return path;
    }
    const std::filesystem::path& folder() const { return directory.path(); }
};

GeoidGridFile::Header with(GeoidGridFile::Header header, const std::function<void(GeoidGridFile::Header&)>& change) {
    // Works on its own copy, so the shared constants stay as they are for the other cases.
    change(header);
    return header;
}

GeodeticVector invalidPosition() {
    // The point lies inside regional96, which leaves the cleared valid flag as the reason for the
    // zero.
    GeodeticVector position = at(10.5, 20.5);
    position.setValid(false);
    return position;
}

TEST_P(ManagerZeroTest, GivesZero) {
    const auto& testCase = GetParam();
    const auto path = testCase.prepare(*this);
    auto geoid = std::make_unique<EGMGeoid>();
    // Expected, not asserted: a failed load goes on to the manager too, which has to ignore a
    // geoid without a grid.
    EXPECT_EQ(geoid->load(path, testCase.loadModel), testCase.loads);
    GeoidManager manager;
    manager.add(std::move(geoid));
    EXPECT_EQ(manager.hasModel(testCase.loadModel), testCase.registered);
    EXPECT_EQ(manager.getSeparation(testCase.position, testCase.askedModel), 0.0);
}

// Covers 10-11 N, 20-21 E in quarter degrees, 5 by 5 values, with 0 as the marker that model 0
// accepts.
const GeoidGridFile::Header regional96{1000, 1100, 2000, 2100, 25, 25, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, ManagerZeroTest,
    testing::Values(
        ZeroCase{"NorthOfTheGrid", [](auto& t) { return t.listed(regional96); }, 0, true, true, 0, at(11.01, 20.5)},
        ZeroCase{"SouthOfTheGrid", [](auto& t) { return t.listed(regional96); }, 0, true, true, 0, at(9.99, 20.5)},
        ZeroCase{"InvalidPosition", [](auto& t) { return t.listed(regional96); }, 0, true, true, 0, invalidPosition()},
        ZeroCase{"NaNPosition", [](auto& t) { return t.listed(regional96); }, 0, true, true, 0,
                 at(std::numeric_limits<double>::quiet_NaN(), 20.5)},
        ZeroCase{"CodeWithoutGeoid", [](auto& t) { return t.listed(regional96); }, 0, true, true, 1, at(10.5, 20.5)},
        ZeroCase{"Model4", [](auto& t) { return t.listed(regional96); }, 4, true, false, 4, at(10.5, 20.5)},
        ZeroCase{"AlteredHeaderByte",
                 [](auto& t) {
                     // The CRC is listed first and the byte changed afterwards, so the list still
                     // holds the CRC of the header as it was. Opening for both reading and writing
                     // keeps the rest of the file.
                     const auto path = t.listed(regional96);
                     std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
                     file.seekp(100);
                     file.put('\x01');
                     return path;
                 },
                 0, false, false, 0, at(10.5, 20.5)},
        ZeroCase{"MarkerZeroFor2008", [](auto& t) { return t.listed(regional96); }, 1, false, false, 1, at(10.5, 20.5)},
        ZeroCase{"PositiveMarkerFor96",
                 [](auto& t) { return t.listed(with(regional96, [](auto& h) { h.marker = 1; })); }, 0, false, false, 0,
                 at(10.5, 20.5)},
        ZeroCase{"ShortFile", [](auto& t) { return t.listed(regional96, true); }, 0, false, false, 0, at(10.5, 20.5)},
        ZeroCase{"ShorterThanTheHeader",
                 [](auto& t) {
                     // Three bytes, too few for a header, and nothing is listed for them.
                     const auto path = t.folder() / "short.egm";
                     std::ofstream(path) << "EGM";
                     return path;
                 },
                 0, false, false, 0, at(10.5, 20.5)},
        ZeroCase{"MissingFile", [](auto& t) { return t.folder() / "none.egm"; }, 0, false, false, 0, at(10.5, 20.5)},
        ZeroCase{"ZeroLatitudeStep",
                 [](auto& t) { return t.listedWithSpareValues(with(regional96, [](auto& h) { h.latitudeStep = 0; })); },
                 0, false, false, 0, at(10.5, 20.5)},
        ZeroCase{"NegativeLongitudeStep",
                 [](auto& t) {
                     return t.listedWithSpareValues(with(regional96, [](auto& h) {
                         // Swapping the limits along with the sign keeps the count plausible,
                         // (2000 - 2100) / -25 + 1 = 5, so a check of the count alone would miss
                         // the negative step.
                         h.longitudeStep = -25;
                         std::swap(h.longitudeMinimum, h.longitudeMaximum);
                     }));
                 },
                 0, false, false, 0, at(10.5, 20.5)},
        ZeroCase{"MaximumBelowMinimum",
                 [](auto& t) {
                     // With a positive step this gives -100 / 25 + 1 = -3 rows.
                     return t.listedWithSpareValues(
                         with(regional96, [](auto& h) { std::swap(h.latitudeMinimum, h.latitudeMaximum); }));
                 },
                 0, false, false, 0, at(10.5, 20.5)},
        // About 2^58 values promised: refused before any room is taken for them.
        ZeroCase{"HeaderPromisesMoreThanTheFile",
                 [](auto& t) {
                     // Each direction has 2^29 + 1 nodes at step 1, so the product no longer fits
                     // in 32 bits, whereas the file holds 100000 values.
                     return t.listedWithSpareValues({-(1 << 28), 1 << 28, 0, 1 << 29, 1, 1, 0});
                 },
                 0, false, false, 0, at(10.5, 20.5)}),
    [](const auto& info) { return info.param.name; });

TEST_F(EGMGeoidTest, NegativeMarkerLoadsAsEGM96AndInsideGivesTheGrid) {
    GeoidGridFile::Header header = regional96;
    // A negative marker is accepted for model 0, while "PositiveMarkerFor96" shows that 1 is not.
    header.marker = -1;
    const Grid grid(header, [](int, int) { return 1234; });
    auto geoid = std::make_unique<EGMGeoid>();
    ASSERT_TRUE(geoid->load(writeListed(grid), 0));
    GeoidManager manager;
    manager.add(std::move(geoid));
    EXPECT_DOUBLE_EQ(manager.getSeparation(at(10.5, 20.5), 0), 12.34);
}

TEST_F(EGMGeoidTest, ManagerReplacesTheGeoidOfACode) {
    GeoidGridFile::Header second = regional96;
    // Gives the second file a header that differs from the first, although both cover the same
    // area.
    second.tag = 1;
    auto first = std::make_unique<EGMGeoid>();
    ASSERT_TRUE(first->load(writeListed(Grid(regional96, [](int, int) { return 100; }), "1.egm"), 0));
    auto replacement = std::make_unique<EGMGeoid>();
    ASSERT_TRUE(replacement->load(writeListed(Grid(second, [](int, int) { return 200; }), "2.egm"), 0));

    GeoidManager manager;
    manager.add(std::move(first));
    // Asked between the two adds, so the change to 2.0 can only come from the replacement.
    EXPECT_DOUBLE_EQ(manager.getSeparation(at(10.5, 20.5), 0), 1.0);
    manager.add(std::move(replacement));
    EXPECT_DOUBLE_EQ(manager.getSeparation(at(10.5, 20.5), 0), 2.0);
    // A geoid that holds no grid replaces nothing.
    manager.add(std::make_unique<EGMGeoid>());
    manager.add(nullptr);
    EXPECT_DOUBLE_EQ(manager.getSeparation(at(10.5, 20.5), 0), 2.0);
    // Repeated calls return the same shared object; the tests use local managers, so they leave it
    // unchanged.
    EXPECT_EQ(&GeoidManager::instance(), &GeoidManager::instance());
}

TEST(GridAllocatorTest, LargeBlocksStartOnAHugePageBoundary) {
    using Allocator = Halvorn::GeophysicalModel::GridAllocator<std::int16_t>;
    std::vector<std::int16_t, Allocator> small(100, 1);
    // The size counts elements of two bytes each, so this block spans two huge pages.
    std::vector<std::int16_t, Allocator> large(Allocator::hugePageSize, 2);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.data()) % Allocator::hugePageSize, 0u);
    // Reads the far end of the large block and the start of the small one: 2 + 1 = 3.
    EXPECT_EQ(large.back() + small.front(), 3);
    large.resize(10);
    // Asks for a block that fits 10 elements, which exercises releasing the large one through the
    // allocator.
    large.shrink_to_fit();
    EXPECT_EQ(large.size(), 10u);
}

TEST_F(EGMGeoidTest, FailedLoadKeepsTheGridHeld) {
    const auto path = writeListed(Grid(regional96, [](int, int) { return 300; }));
    EGMGeoid geoid;
    ASSERT_TRUE(geoid.load(path, 0));
    // A different model code is passed on purpose: neither the code nor the values may change when
    // the load fails.
    EXPECT_FALSE(geoid.load(directory.path() / "missing.egm", 1));
    EXPECT_EQ(geoid.getModel(), 0);
    EXPECT_DOUBLE_EQ(geoid.getSeparation(at(10.5, 20.5)), 3.0);
}

}  // namespace

}  // namespace EGMGeoidTestFile
