/*
 * Reads a regular grid of geoid heights from a file and interpolates the separation at a position.
 * load checks the header against the checksum list, the model and the file size, working on local
 * values, and replaces the held grid only when everything has passed. Queries take the same mutex
 * as that replacement, so they see one grid with its own limits. Limits and steps are kept in
 * radians and turned back into degrees to compute grid indices.
 */
#include "geoid/EGMGeoid.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/FileStream.h"
#include "core/TraceLogger.h"
#include "geoid/GeoidChecksum.h"

namespace Halvorn::GeophysicalModel {
namespace {

constexpr double degreesToRadians = 0.017453292519943295;
constexpr double radiansToDegrees = 57.29577951308232;

constexpr std::int32_t egm96Model = 0;
constexpr std::int32_t egm2008Model = 1;
constexpr std::int32_t userModel = 4;

// Header units per degree.
constexpr double egm96Scale = 100.0;
constexpr double egm2008Scale = 600.0;

std::int32_t readInt32(const std::array<std::uint8_t, EGMGeoid::headerSize>& header, std::size_t offset) {
    // Built byte by byte, so the result does not depend on the host's byte order; widening to
    // unsigned first keeps the shift by 24 away from the sign bit. The bytes 28 23 00 00
    // (hexadecimal) give 9000, which is 90 degrees in the EGM96 scale.
    const std::uint32_t value =
        static_cast<std::uint32_t>(header[offset]) | static_cast<std::uint32_t>(header[offset + 1]) << 8 |
        static_cast<std::uint32_t>(header[offset + 2]) << 16 | static_cast<std::uint32_t>(header[offset + 3]) << 24;
    return static_cast<std::int32_t>(value);
}

// Grid points between two limits, both included: round(span / step) + 1 in degrees. 0 when the header
// describes no such count.
double gridPoints(double minimum, double maximum, double step) {
    // From -90 to 90 degrees in steps of 0.25 this gives 720 + 1 = 721. Rounding absorbs the small
    // errors of the conversion to radians and back.
    const double count =
        std::round((maximum * radiansToDegrees - minimum * radiansToDegrees) / (step * radiansToDegrees)) + 1.0;
    // Written as a negation so that a NaN is refused too. The upper bound keeps the later
    // conversion to 32 bits in range.
    if (!(count >= 1.0) || count > std::numeric_limits<std::uint32_t>::max()) return 0.0;
    return count;
}

void traceRefused(const std::filesystem::path& path, std::uint16_t crc, const std::filesystem::path& list) {
    Logging::TraceLogger::instance().write("Geoid", "Geoid grid " + path.string() + " refused: its header CRC " +
                                                        checksumText(crc) + " is not listed in " + list.string());
}

}  // namespace

bool EGMGeoid::load(const std::filesystem::path& path, std::int32_t requestedModel) {
    if (requestedModel == userModel) {
        std::lock_guard lock(mutex);
        model = userModel;
        return true;
    }
    if (requestedModel != egm96Model && requestedModel != egm2008Model) return false;
    try {
        Halvorn::Core::InputFile file(path, std::ios::binary);
        if (!file) return false;
        std::array<std::uint8_t, headerSize> header{};
        file.read(reinterpret_cast<char*>(header.data()), headerSize);
        if (file.gcount() != static_cast<std::streamsize>(headerSize)) return false;

        // The CRC covers the 128 header bytes, not the heights that follow.
        const std::uint16_t crc = crc16IBM3740(header);
        const auto checksumFile = path.parent_path() / checksumFileName;
        if (!readAcceptedChecksums(checksumFile).contains(crc)) {
            traceRefused(path, crc, checksumFile);
            return false;
        }

        // The same stored step means different angles: 25 is 25 / 100 = 0.25 degrees (15') for
        // EGM96 and 25 / 600 degrees (2.5') for EGM2008.
        const double scale = requestedModel == egm2008Model ? egm2008Scale : egm96Scale;
        std::array<double, 6> angles{};
        for (std::size_t i = 0; i < angles.size(); ++i) {
            angles[i] = readInt32(header, 4 * i) / scale * degreesToRadians;
        }
        const auto [latMin, latMax, lonMin, lonMax, latStep, lonStep] = angles;
        const std::int32_t marker = readInt32(header, 24);
        // EGM2008 needs a marker other than 0, EGM96 one that is 0 or negative.
        if (requestedModel == egm2008Model ? marker == 0 : marker > 0) return false;

        // A header that describes no grid, or more values than the file holds, loads nothing: every lookup
        // then stays inside the values read.
        if (!(latStep > 0.0) || !(lonStep > 0.0)) return false;
        const double rowCount = gridPoints(latMin, latMax, latStep);
        const double columnCount = gridPoints(lonMin, lonMax, lonStep);
        if (rowCount == 0.0 || columnCount == 0.0) return false;
        file.seekg(0, std::ios::end);
        const double fileSize = static_cast<double>(file.tellg());
        // Multiplied as doubles because two 32-bit counts and the factor 2 can exceed 64 bits. A
        // grid of 721 by 1440 needs at least 128 + 2 * 721 * 1440 = 2076608 bytes. A failed tellg
        // gives -1 and is refused here as well.
        if (fileSize < static_cast<double>(headerSize) + 2.0 * rowCount * columnCount) return false;

        const auto count = static_cast<std::size_t>(rowCount) * static_cast<std::size_t>(columnCount);
        std::vector<std::int16_t, GridAllocator<std::int16_t>> grid(count);
        file.seekg(static_cast<std::streamoff>(headerSize));
        const auto bytes = static_cast<std::streamsize>(count * sizeof(std::int16_t));
        file.read(reinterpret_cast<char*>(grid.data()), bytes);
        if (file.gcount() != bytes) return false;
        if constexpr (std::endian::native == std::endian::big) {
            for (auto& value : grid) {
                const auto bits = static_cast<std::uint16_t>(value);
                value = static_cast<std::int16_t>(static_cast<std::uint16_t>(bits << 8 | bits >> 8));
            }
        }

        // Locked only now, so queries keep using the old grid during the slow file work, and an
        // earlier failure leaves it untouched.
        std::lock_guard lock(mutex);
        values = std::move(grid);
        latitudeMinimum = latMin;
        latitudeMaximum = latMax;
        longitudeMinimum = lonMin;
        longitudeMaximum = lonMax;
        latitudeStep = latStep;
        longitudeStep = lonStep;
        rows = static_cast<std::uint32_t>(rowCount);
        columns = static_cast<std::uint32_t>(columnCount);
        model = requestedModel;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::int32_t EGMGeoid::getModel() const {
    std::lock_guard lock(mutex);
    return model;
}

bool EGMGeoid::isLoaded() const {
    std::lock_guard lock(mutex);
    return !values.empty();
}

bool EGMGeoid::contains(const Core::GeodeticVector& position) const {
    std::lock_guard lock(mutex);
    double longitude = position.getSecond();
    Core::wrapAngle(longitude);
    const double latitude = position.getFirst();
    // The east limit reaches one step past the last column, since the grid closes on itself: with
    // columns from 0 to 359.75 degrees, 359.9 lies between the last and the first. Before any grid
    // is loaded the limits and step are 0 and no longitude passes.
    return position.isValid() && latitudeMinimum <= latitude && latitude <= latitudeMaximum &&
           longitudeMinimum <= longitude && longitude < longitudeMaximum + longitudeStep;
}

double EGMGeoid::getSeparation(const Core::GeodeticVector& position) const {
    std::lock_guard lock(mutex);
    double longitude = position.getSecond();
    Core::wrapAngle(longitude);

    // c and r are fractional indices, c counted eastwards from the first column and r southwards
    // from the northern edge. In a 0.25 degree grid starting at 90 north and 0 east, latitude 89.9
    // and longitude 0.1 give r = 0.4 and c = 0.4.
    const double c =
        (longitude * radiansToDegrees - longitudeMinimum * radiansToDegrees) / (longitudeStep * radiansToDegrees);
    const double r = (latitudeMaximum * radiansToDegrees - position.getFirst() * radiansToDegrees) /
                     (latitudeStep * radiansToDegrees);
    // Outside the grid (or no grid at all) nothing is read.
    if (values.empty() || !(c >= 0.0) || !(r >= 0.0) || c >= columns + 1.0 || r >= rows) return 0.0;

    auto column = static_cast<std::uint32_t>(c);
    const double fx = c - column;
    // One full turn east of the first column is that column again; without this the index would
    // run into the next row.
    if (column == columns) column = 0;
    const auto row = static_cast<std::uint32_t>(r);
    const double fy = r - row;

    // With 1440 columns, row 2 and column 1439 give i = 4319, and the eastern neighbour is 4319 +
    // 1 - 1440 = 2880, the start of the same row.
    const std::size_t i = static_cast<std::size_t>(columns) * row + column;
    // The eastern neighbour of the last column is the row's first value.
    const std::size_t i2 = column + 1 >= columns ? i + 1 - columns : i + 1;
    const double top = values[i] + (values[i2] - values[i]) * fx;
    // The last row has no southern neighbour, and reading one would run past the end of the
    // values.
    if (i + columns < values.size()) {
        const double bottom = values[i + columns] + (values[i2 + columns] - values[i + columns]) * fx;
        // Centimetres become metres here: top 1000, bottom 1200 and fy 0.25 give 1050 / 100 =
        // 10.5.
        return (top + (bottom - top) * fy) / 100.0;
    }
    return top / 100.0;
}

}  // namespace Halvorn::GeophysicalModel
