#pragma once

#include <array>

#include "core/GeodeticVector.h"

// Universal Transverse Mercator coordinates on WGS-84, with the Norway and Svalbard zone exceptions.
namespace Halvorn::Coordinates {

using Halvorn::Core::GeodeticVector;

inline constexpr int utmZoneCount = 60;
inline constexpr int utmBandCount = 20;

// One zone of a latitude band, radians. The western edge plus the width is exactly the next zone's western edge;
// the zones that the Svalbard exception removes have width 0.
struct UTMZoneEntry {
    double westernEdge = 0.0;
    double width = 0.0;
};

// One latitude band of the grid, radians, with its 60 zones (zone z at index z - 1).
struct UTMBand {
    char letter = 'C';
    double southernEdge = 0.0;
    double height = 0.0;
    std::array<UTMZoneEntry, utmZoneCount> zones{};
};

// The grid, bands C to X from south to north.
const std::array<UTMBand, utmBandCount>& utmGrid();

// The cell of the grid a position falls in; an exact edge belongs to the band above or the zone to the east.
struct UTMGridCell {
    const UTMBand* band = nullptr;
    int zone = 0;

    const UTMZoneEntry& entry() const { return band->zones[static_cast<std::size_t>(zone - 1)]; }
};

class UTM {
public:
    // Checks, in this order, the band letter, then validate(), then the zones that band X lacks; each failure
    // throws std::invalid_argument.
    UTM(char band, int zone, double easting, double northing);

    char getBand() const { return band; }
    int getZone() const { return zone; }
    double getEasting() const { return easting; }
    double getNorthing() const { return northing; }

    // Throws std::invalid_argument for a negative easting or northing or a zone outside 1 to 60.
    static void validate(int zone, double easting, double northing);

    // The geodetic position at height 0; bands below N are southern. The position is invalid when it falls
    // outside [-pi/2, pi/2] x (-pi, pi] or the footpoint latitude does not settle.
    GeodeticVector toGeodetic() const;

    static UTMGridCell findBandAndZone(const GeodeticVector& position);

private:
    char band;
    int zone;
    double easting;
    double northing;
};

// Throws std::invalid_argument for an invalid position or a latitude outside 80S to 84N.
UTM toUTM(const GeodeticVector& position);

bool isUTMDefined(const GeodeticVector& position);

// Length of the meridian from the equator to the latitude, metres.
double meridionalArc(double latitude);

}  // namespace Halvorn::Coordinates
