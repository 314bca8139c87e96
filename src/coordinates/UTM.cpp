/*
 * Converts geodetic positions to UTM coordinates and back with series expansions of the transverse
 * Mercator projection. Going forward, toUTM checks the limits, finds band and zone in a grid built
 * once on first use, and expands around the zone's central meridian. Going back, UTM::toGeodetic
 * first finds the latitude whose meridional arc matches the northing and then corrects it for the
 * distance from the central meridian. Both directions share the arc series, LatitudeTerms and the
 * false offsets, so a change to one of these has to hold for both.
 */
#include "coordinates/UTM.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

#include "coordinates/Geodetic.h"
#include "coordinates/WGS84.h"

namespace Halvorn::Coordinates {

namespace {

constexpr double scaleFactor = 0.9996;
// The central meridian reads 500000, so points west of it keep a positive easting, which the UTM
// constructor demands.
constexpr double falseEasting = 500000.0;
// Added south of the equator, where the arc is negative, so that northings stay positive there
// too.
constexpr double southernFalseNorthing = 10000000.0;
constexpr double zoneWidth = 0.10471975511965978;             // 6 degrees
constexpr double firstCentralMeridian = -3.0892327760299634;  // -177 degrees
constexpr double southernLimitDegrees = -80.0;
constexpr double northernLimitDegrees = 84.0;
// Within this longitude difference the position is on the central meridian.
constexpr double centralMeridianTolerance = 2e-9;
constexpr int footpointMaxSteps = 30;
constexpr double footpointTolerance = 1e-15;

// Meridional arc coefficients (series in e^2 to the eighth power).
constexpr double arcA0 = 0.998324298431344;
constexpr double arcA2 = 0.0025146069768569963;
constexpr double arcA4 = 2.6389758040792865e-6;
constexpr double arcA6 = 3.3887289093304503e-9;
constexpr double arcA8 = 4.826608451888135e-12;

// Derivative of meridionalArc with respect to latitude, the slope for the Newton steps in
// UTM::toGeodetic. Its factors are the arc coefficients times 2, 4, 6 and 8 (2 * arcA2 =
// 0.0050292...), so they must change together with those.
double meridionalArcDerivative(double latitude) {
    return WGS84::semiMajorAxis *
           (arcA0 - 0.005029213953713993 * std::cos(2.0 * latitude) + 1.0555903216317146e-5 * std::cos(4.0 * latitude) -
            2.03323734559827e-8 * std::cos(6.0 * latitude) + 3.861286761510508e-11 * std::cos(8.0 * latitude));
}

// The terms of the transverse Mercator series that depend only on the latitude.
struct LatitudeTerms {
    // Members are initialised in the order of their declaration, not of this list. Each one must
    // therefore be declared after those it is computed from.
    explicit LatitudeTerms(double latitude)
        : s(std::sin(latitude)),
          c(std::cos(latitude)),
          t(std::tan(latitude)),
          T(t * t),
          T2(T * T),
          T3(T2 * T),
          eta2(WGS84::secondEccentricitySquared * c * c),
          eta4(eta2 * eta2),
          eta6(eta4 * eta2),
          eta8(eta4 * eta4),
          d(1.0 - WGS84::eccentricitySquared * s * s),
          n(WGS84::semiMajorAxis / std::sqrt(d)) {}

    double s, c, t;
    double T, T2, T3;               // powers of tan^2
    double eta2, eta4, eta6, eta8;  // powers of e'^2 cos^2
    double d;                       // 1 - e^2 sin^2
    double n;                       // radius of curvature in the prime vertical
};

// x^0 to x^8, for the terms of the series.
std::array<double, 9> powers(double x) {
    std::array<double, 9> result{1.0};
    for (std::size_t k = 1; k < result.size(); ++k) {
        result[k] = result[k - 1] * x;
    }
    return result;
}

// The zones altered by the Norway and Svalbard exceptions keep their regular meridian: zone 32
// gives 31 * 6 - 177 = 9 degrees, even in band V where it reaches from 3 to 12.
double centralMeridian(int zone) { return (zone - 1) * zoneWidth + firstCentralMeridian; }

// A width that, added to `start`, lands exactly on `end`. The difference end - start rounded is not always
// that width, and an edge that falls short by one unit would hand an exact boundary to the wrong cell.
double exactSpan(double start, double end) {
    double span = end - start;
    for (int step = 0; step < 64 && start + span != end; ++step) {
        // Moves the width to the neighbouring double, up or down, until the sum rounds to `end`.
        // The loop is bounded because for some pairs of edges no width may fit.
        span = std::nextafter(span, start + span < end ? HUGE_VAL : -HUGE_VAL);
    }
    if (start + span != end) {
        throw std::logic_error("UTM grid edge cannot be represented");
    }
    return span;
}

std::array<UTMBand, utmBandCount> buildGrid() {
    constexpr char letters[utmBandCount + 1] = "CDEFGHJKLMNPQRSTUVWX";
    // Western and eastern edges in degrees of the zones that the Norway and Svalbard exceptions change.
    struct Exception {
        char band;
        int zone;
        int westDegrees;
        int eastDegrees;
    };
    // Zones 32, 34 and 36 of band X get equal edges, hence width 0. The search in findBandAndZone
    // passes over them: a longitude below 9 degrees has already been taken by zone 31, and 9
    // itself goes on to zone 33.
    constexpr Exception exceptions[] = {{'V', 31, 0, 3},   {'V', 32, 3, 12},  {'X', 31, 0, 9},
                                        {'X', 32, 9, 9},   {'X', 33, 9, 21},  {'X', 34, 21, 21},
                                        {'X', 35, 21, 33}, {'X', 36, 33, 33}, {'X', 37, 33, 42}};

    std::array<UTMBand, utmBandCount> grid{};
    for (int i = 0; i < utmBandCount; ++i) {
        UTMBand& band = grid[static_cast<std::size_t>(i)];
        band.letter = letters[i];
        const int southDegrees = -80 + 8 * i;
        // Bands are 8 degrees high except X, which covers 12, from 72 to 84.
        const int northDegrees = band.letter == 'X' ? 84 : southDegrees + 8;
        band.southernEdge = southDegrees * degreesToRadians;
        band.height = exactSpan(band.southernEdge, northDegrees * degreesToRadians);
        for (int zone = 1; zone <= utmZoneCount; ++zone) {
            int west = (zone - 1) * 6 - 180;
            int east = west + 6;
            for (const Exception& e : exceptions) {
                if (e.band == band.letter && e.zone == zone) {
                    west = e.westDegrees;
                    east = e.eastDegrees;
                }
            }
            UTMZoneEntry& entry = band.zones[static_cast<std::size_t>(zone - 1)];
            entry.westernEdge = west * degreesToRadians;
            entry.width = exactSpan(entry.westernEdge, east * degreesToRadians);
        }
    }
    return grid;
}

}  // namespace

// Built on the first call and kept until the program ends, so the band pointers that
// findBandAndZone hands out stay valid.
const std::array<UTMBand, utmBandCount>& utmGrid() {
    static const std::array<UTMBand, utmBandCount> grid = buildGrid();
    return grid;
}

// Distance along the meridian from the equator, negative for southern latitudes because every term
// is odd.
double meridionalArc(double latitude) {
    return WGS84::semiMajorAxis *
           (arcA0 * latitude - arcA2 * std::sin(2.0 * latitude) + arcA4 * std::sin(4.0 * latitude) -
            arcA6 * std::sin(6.0 * latitude) + arcA8 * std::sin(8.0 * latitude));
}

// Checks the letter, the ranges and the zones missing from band X, but not whether the northing
// really falls inside the band.
UTM::UTM(char band, int zone, double easting, double northing)
    : band(band), zone(zone), easting(easting), northing(northing) {
    if (band < 'C' || band > 'X' || band == 'I' || band == 'O') {
        throw std::invalid_argument("Band indicator is not correct");
    }
    validate(zone, easting, northing);
    if (band == 'X' && (zone == 32 || zone == 34 || zone == 36)) {
        throw std::invalid_argument("Band X does not contain that zone");
    }
}

// NaN passes the two sign checks, since comparisons with it are false; toGeodetic then gives an
// invalid position.
void UTM::validate(int zone, double easting, double northing) {
    if (easting < 0.0) {
        throw std::invalid_argument("Easting can not be negative");
    }
    if (northing < 0.0) {
        throw std::invalid_argument("Northing can not be negative");
    }
    if (zone < 1 || zone > utmZoneCount) {
        throw std::invalid_argument("Zone indicator is out of range");
    }
}

// Takes the first band and then the first zone whose upper edge lies above the position, so a
// shared edge belongs to the cell north or east of it: 6 degrees east in band N is zone 32. The
// limits themselves are not checked here; toUTM does that beforehand.
UTMGridCell UTM::findBandAndZone(const GeodeticVector& position) {
    const auto& grid = utmGrid();
    const double latitude = position.getFirst();
    const double longitude = position.getSecond();
    // Starting from the last band and zone covers the outer edges, which no cell's upper edge
    // exceeds: latitude 84 stays in band X and longitude 180 in zone 60.
    UTMGridCell cell{&grid.back(), utmZoneCount};
    for (const UTMBand& band : grid) {
        if (band.southernEdge + band.height > latitude) {
            cell.band = &band;
            break;
        }
    }
    for (int zone = 1; zone <= utmZoneCount; ++zone) {
        const UTMZoneEntry& entry = cell.band->zones[static_cast<std::size_t>(zone - 1)];
        if (entry.westernEdge + entry.width > longitude) {
            cell.zone = zone;
            break;
        }
    }
    return cell;
}

bool isUTMDefined(const GeodeticVector& position) {
    const double degrees = position.getFirst() * radiansToDegrees;
    return position.isValid() && degrees >= southernLimitDegrees && degrees <= northernLimitDegrees;
}

UTM toUTM(const GeodeticVector& position) {
    // Tested separately because isUTMDefined is also false for an invalid position, which would
    // then be reported as out of the latitude limits.
    if (!position.isValid()) {
        throw std::invalid_argument("Geodetic Vector is not valid");
    }
    if (!isUTMDefined(position)) {
        throw std::invalid_argument("UTM only defined between 80S and 84N");
    }
    const double latitude = position.getFirst();
    const UTMGridCell cell = UTM::findBandAndZone(position);
    const double l = position.getSecond() - centralMeridian(cell.zone);
    // Agrees with the test on the band letter in toGeodetic: band M ends exactly at the equator
    // and latitude 0 belongs to N, so negative latitudes have letters below N.
    const double falseNorthing = latitude < 0.0 ? southernFalseNorthing : 0.0;
    const double arc = meridionalArc(latitude);

    // On the central meridian the series shrinks to the arc alone. The tolerance is at most about
    // 1.3 cm on the ground, and such points get an easting of exactly 500000.
    if (std::abs(l) <= centralMeridianTolerance) {
        return UTM(cell.band->letter, cell.zone, falseEasting, scaleFactor * arc + falseNorthing);
    }

    const LatitudeTerms terms(latitude);
    // Structured bindings go by position, not by name: this list, and the one in toGeodetic, must
    // follow the declaration order of LatitudeTerms.
    const auto& [s, c, t, T, T2, T3, eta2, eta4, eta6, eta8, d, n] = terms;
    const auto lc = powers(l * c);
    // Only odd powers of the longitude difference appear, so points equally far east and west of
    // the meridian lie symmetrically about 500000. The northing below has only even powers and is
    // the same for both.
    const double easting = scaleFactor * n *
                               (lc[1] + lc[3] / 6.0 * (1.0 - T + eta2) +
                                lc[5] / 120.0 *
                                    (5.0 - 18.0 * T + T2 + 14.0 * eta2 - 58.0 * T * eta2 + 13.0 * eta4 + 4.0 * eta6 -
                                     64.0 * T * eta4 - 24.0 * T * eta6) +
                                lc[7] / 5040.0 * (61.0 - 479.0 * T + 179.0 * T2 - T3)) +
                           falseEasting;

    const auto lp = powers(l);
    const auto cp = powers(c);
    const double northing =
        scaleFactor *
            (arc + n * (lp[2] * s * c / 2.0 + lp[4] * s * cp[3] / 24.0 * (5.0 - T + 9.0 * eta2 + 4.0 * eta4) +
                        lp[6] * s * cp[5] / 720.0 *
                            (61.0 - 58.0 * T + T2 + 270.0 * eta2 - 330.0 * T * eta2 + 445.0 * eta4 + 324.0 * eta6 -
                             680.0 * T * eta4 + 88.0 * eta8 - 600.0 * T * eta6 - 192.0 * T * eta8) +
                        lp[8] * s * cp[7] / 40320.0 * (1385.0 - 3111.0 * T + 543.0 * T2 - T3))) +
        falseNorthing;

    return UTM(cell.band->letter, cell.zone, easting, northing);
}

GeodeticVector UTM::toGeodetic() const {
    // The band letter only selects the hemisphere; zone, easting and northing determine the rest.
    const bool southern = band < 'N';
    const double arc = (northing - (southern ? southernFalseNorthing : 0.0)) / scaleFactor;
    const double x = (easting - falseEasting) / scaleFactor;

    // Footpoint latitude: the latitude whose meridional arc is `arc`. The step count is bounded because
    // northings far beyond the pole, or not numbers at all, never settle.
    double footpoint = arc / WGS84::semiMajorAxis;
    double step = 0.0;
    for (int i = 0; i < footpointMaxSteps; ++i) {
        // Newton's method on meridionalArc. For band N and northing 0 the start value is already
        // 0, the step is 0 and the loop ends at once.
        step = (meridionalArc(footpoint) - arc) / meridionalArcDerivative(footpoint);
        footpoint -= step;
        if (std::abs(step) <= footpointTolerance) {
            break;
        }
    }
    // Written as a negation so that a NaN step is refused as well as one that is still too large
    // after the last round.
    if (!(std::abs(step) <= footpointTolerance)) {
        return GeodeticVector();
    }

    const LatitudeTerms terms(footpoint);
    const auto& [s, c, t, T, T2, T3, eta2, eta4, eta6, eta8, d, n] = terms;
    // Radius of curvature along the meridian at the footpoint, while n is the one across it.
    const double rho = WGS84::semiLatusRectum / std::sqrt(d * d * d);

    const auto np = powers(n);
    const auto xp = powers(x);

    // The footpoint lies on the central meridian. Even powers of x move it to the latitude of the
    // point itself, which is nearer the equator, and odd powers below give the longitude
    // difference.
    const double latitude = footpoint - t / (2.0 * rho * n) * xp[2] +
                            t / (24.0 * rho * np[3]) * (5.0 + 3.0 * T + eta2 - 4.0 * eta4 - 9.0 * T * eta2) * xp[4] -
                            t / (720.0 * rho * np[5]) *
                                (61.0 + 90.0 * T + 46.0 * eta2 + 45.0 * T2 - 252.0 * T * eta2 - 3.0 * eta4 +
                                 100.0 * eta6 - 66.0 * T * eta4 - 90.0 * T2 * eta2 + 88.0 * eta8 + 225.0 * T2 * eta4 +
                                 84.0 * T * eta6 - 192.0 * T * eta8) *
                                xp[6] +
                            t / (40320.0 * rho * np[7]) * (1385.0 + 3633.0 * T + 4095.0 * T2 + 1575.0 * T3) * xp[8];

    double longitude = centralMeridian(zone) + x / (n * c) - (1.0 + 2.0 * T + eta2) / (6.0 * np[3] * c) * xp[3] +
                       (5.0 + 6.0 * eta2 + 28.0 * T - 3.0 * eta4 + 8.0 * T * eta2 + 24.0 * T2 - 4.0 * eta6 +
                        4.0 * T * eta4 + 24.0 * T * eta6) /
                           (120.0 * np[5] * c) * xp[5] -
                       (61.0 + 662.0 * T + 1320.0 * T2 + 720.0 * T3) / (5040.0 * np[7] * c) * xp[7];

    // The western edge of zone 1 and the eastern edge of zone 60 are both the 180 degree meridian; the series
    // puts points on it a hair either side of +-pi, which is the same meridian one turn away.
    if (longitude <= -std::numbers::pi) {
        longitude += Halvorn::Core::twoPi;
    } else if (longitude > std::numbers::pi) {
        longitude -= Halvorn::Core::twoPi;
    }
    // UTM carries no height, so it is 0. makePosition marks the result invalid when the series
    // leaves the valid range or an input was NaN.
    return makePosition(latitude, longitude, 0.0);
}

}  // namespace Halvorn::Coordinates
