#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "geoid/GridAllocator.h"
#include "geoid/IGeoid.h"

namespace Halvorn::GeophysicalModel {

// An EGM96 (15') or EGM2008 (2.5') geoid grid read from a binary grid file: a 128-byte header of little-endian
// int32 limits and steps (hundredths of a degree, or tenths of an arc minute for EGM2008) and a marker, then
// int16 heights in centimetres, row by row from the northern edge, each row from the western edge.
class EGMGeoid : public IGeoid {
public:
    // The list of accepted header CRCs, read from the grid file's directory at every load.
    static constexpr const char* checksumFileName = "geoid.crc";
    static constexpr std::size_t headerSize = 128;

    // Model 0, no grid, zero limits.
    EGMGeoid() = default;

    // Model 0 (EGM96) or 1 (EGM2008) from the file; model 4 only takes the code (a geoid without a grid).
    // False, keeping what was held, when the file cannot be read, its header CRC is not listed in the
    // checksum file beside it, the marker does not suit the model, the header describes no grid, or the file
    // is shorter than the grid its header describes.
    bool load(const std::filesystem::path& path, std::int32_t model);

    std::int32_t getModel() const override;
    bool isLoaded() const override;
    bool contains(const Core::GeodeticVector& position) const override;
    // Bilinear within the grid cell; the row wraps to its first value in the east and the southernmost row is
    // used alone. 0 outside the grid.
    double getSeparation(const Core::GeodeticVector& position) const override;

private:
    mutable std::mutex mutex;
    std::int32_t model = 0;
    // Geoid heights in centimetres.
    std::vector<std::int16_t, GridAllocator<std::int16_t>> values;
    // Radians.
    double latitudeMinimum = 0.0;
    double latitudeMaximum = 0.0;
    double longitudeMinimum = 0.0;
    double longitudeMaximum = 0.0;
    double latitudeStep = 0.0;
    double longitudeStep = 0.0;
    std::uint32_t rows = 0;
    std::uint32_t columns = 0;
};

}  // namespace Halvorn::GeophysicalModel
