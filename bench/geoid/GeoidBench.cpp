// Loading a full-size EGM2008 2.5' grid (4321 x 8641 values, about 75 MB) made by the benchmark in the
// engine's layout, beside reading the same file in one block into a plain std::vector (where the fresh memory's
// page faults cost more than the read); and geoid separations per second through the registry and from the
// grid itself. Goal: the load under 0.5 s.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <vector>

#include "../../tests/core/TemporaryDirectory.h"
#include "../../tests/geoid/GeoidGridFile.h"
#include "geoid/EGMGeoid.h"
#include "geoid/GeoidManager.h"

namespace {

using Halvorn::Core::GeodeticVector;
using Halvorn::GeophysicalModel::EGMGeoid;
using Halvorn::GeophysicalModel::GeoidManager;

// Radians per degree; the random positions are drawn in degrees and converted with it.
constexpr double degree = 0.017453292519943295;

// The global grid in tenths of an arc minute: -90 to 90 degrees, 0 to 360 with 360 repeating 0.
struct FullGrid {
    // Declared before path, whose initialiser calls directory.path(); members are initialised in
    // declaration order.
    TemporaryDirectory directory;
    std::filesystem::path path = directory.path() / "ww025mgh.egm08";

    FullGrid() {
        // 2.5 arc minutes give 24 steps per degree: 180 * 24 + 1 = 4321 rows and 360 * 24 + 1 =
        // 8641 columns, both edges included.
        constexpr int rows = 4321;
        constexpr int columns = 8641;
        std::vector<std::int16_t> values(static_cast<std::size_t>(rows) * columns);
        for (int row = 0; row < rows; ++row) {
            for (int column = 0; column < columns; ++column) {
                // The pattern varies along rows and columns and stays within -10000 to 9999, so
                // the cast to 16 bits loses nothing. Row 100, column 200 gives 700 + 600 - 10000 =
                // -8700.
                values[static_cast<std::size_t>(row) * columns + column] =
                    static_cast<std::int16_t>((row * 7 + column * 3) % 20000 - 10000);
            }
        }
        // The bounds and steps must agree with the array's size: (54000 + 54000) / 25 + 1 = 4321
        // and 216000 / 25 + 1 = 8641. The grid is written first because the checksum file records
        // the CRC that this call returns.
        const std::uint16_t crc = GeoidGridFile::write(path, {-54000, 54000, 0, 216000, 25, 25, 1}, values);
        GeoidGridFile::writeChecksums(directory.path(), {crc});
    }
};

const FullGrid& fullGrid() {
    // Built on the first call and then shared by all the benchmarks here, so the large file is
    // written only once per run. Callers fetch it before their timed loop to keep that cost out of
    // the results.
    static const FullGrid grid;
    return grid;
}

void ReadFileBaseline(benchmark::State& state) {
    const auto& grid = fullGrid();
    const auto size = std::filesystem::file_size(grid.path);
    for (auto _ : state) {
        // A new vector in each pass, so the measured time includes allocating it and filling it
        // with zeros before the read overwrites them.
        std::vector<char> bytes(size);
        std::ifstream file(grid.path, std::ios::binary);
        file.read(bytes.data(), static_cast<std::streamsize>(size));
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(ReadFileBaseline)->Unit(benchmark::kMillisecond);

void LoadEGM2008Grid(benchmark::State& state) {
    const auto& grid = fullGrid();
    for (auto _ : state) {
        // A new object in each pass makes every load start from nothing; destroying it also falls
        // inside the measured loop.
        EGMGeoid geoid;
        if (!geoid.load(grid.path, 1)) state.SkipWithError("the grid did not load");
        benchmark::DoNotOptimize(geoid);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(grid.path)));
}
BENCHMARK(LoadEGM2008Grid)->Unit(benchmark::kMillisecond);

// The fixed seed gives both separation benchmarks the same points, so their results can be
// compared. Longitudes run from -180 to 360 degrees and so cover both the signed and the 0 to 360
// convention.
std::vector<GeodeticVector> positions() {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> latitude(-90.0, 90.0);
    std::uniform_real_distribution<double> longitude(-180.0, 360.0);
    std::vector<GeodeticVector> result;
    for (int i = 0; i < 1024; ++i) result.emplace_back(latitude(random) * degree, longitude(random) * degree, 0.0);
    return result;
}

void SeparationFromTheGrid(benchmark::State& state) {
    EGMGeoid geoid;
    if (!geoid.load(fullGrid().path, 1)) state.SkipWithError("the grid did not load");
    const auto points = positions();
    std::size_t next = 0;
    for (auto _ : state) {
        // Cycles through the 1024 points, so consecutive lookups land in scattered parts of the
        // grid instead of repeating one cell.
        benchmark::DoNotOptimize(geoid.getSeparation(points[next++ % points.size()]));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(SeparationFromTheGrid);

void SeparationThroughTheRegistry(benchmark::State& state) {
    auto geoid = std::make_unique<EGMGeoid>();
    if (!geoid->load(fullGrid().path, 1)) state.SkipWithError("the grid did not load");
    GeoidManager manager;
    // Ownership passes to the manager here and the local pointer is empty afterwards, so the grid
    // has to be loaded before this line.
    manager.add(std::move(geoid));
    const auto points = positions();
    std::size_t next = 0;
    for (auto _ : state) {
        // Uses the same points as the direct benchmark, so the difference between the two is the
        // cost of going through the manager. The 1 is the number the grid was loaded with.
        benchmark::DoNotOptimize(manager.getSeparation(points[next++ % points.size()], 1));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(SeparationThroughTheRegistry);

}  // namespace

BENCHMARK_MAIN();
