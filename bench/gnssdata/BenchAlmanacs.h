/*
 * Fills an AlmanacStore with made-up but orbit-like almanacs, one loop per constellation, where a
 * count of zero adds nothing. Spread turns a satellite's index into a plane and a position along
 * it, and the loops copy these into the fields each almanac type has. Angles are in radians
 * throughout. Satellite numbers restart from the same first PRN in every call, and nothing is
 * random, so equal counts give equal almanacs.
 */
#pragma once

// Almanacs of satellites spread over the orbital planes of each constellation, all received at almanacTime
// (2024-02-06), for the benchmarks that predict satellite visibility.

#include <cstdint>
#include <numbers>

#include "core/GNSSTime.h"
#include "gnssdata/AlmanacStore.h"

namespace TrelmarBench {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Trelmar::GNSSData::AlmanacStore;

inline constexpr double degree = std::numbers::pi / 180.0;
inline const Halvorn::Core::GPSTime almanacTime(2300, 100000.0);

// Satellites spread over planes of a constellation's shape.
struct Spread {
    std::uint32_t planes;
    std::uint32_t count;
    // Deals satellites out to the planes in turn. With 6 planes, satellite 7 goes to plane 1, at
    // 60 degrees.
    double plane(std::uint32_t i) const { return (i % planes) * (360.0 / planes) * degree; }
    // The integer division gives the slot within the plane, and i more degrees stagger
    // neighbouring planes. With 32 satellites in 6 planes the slots are 67.5 degrees apart, so
    // satellite 7 is in slot 1 at 67.5 + 7 = 74.5 degrees. The count must not be zero, which holds
    // because a Spread is made only inside a loop over that count.
    double anomaly(std::uint32_t i) const { return (i / planes) * (360.0 * planes / count) * degree + i * degree; }
};

// n satellites of each constellation from its first PRN on (BeiDou: its medium-orbit ones).
inline void fillAlmanacs(AlmanacStore& store, std::uint32_t gps, std::uint32_t glonass, std::uint32_t galileo,
                         std::uint32_t beidou, std::uint32_t qzss) {
    for (std::uint32_t i = 0; i < gps; ++i) {
        const Spread s{6, gps};
        Trelmar::GNSSData::GPSAlmanacData d;
        d.receivedTime = d.toaTime = almanacTime;
        d.satellite = SVIdentifier(1 + i, Constellation::GPS);
        d.eccentricity = 0.005;
        d.deltaInclination = 1.0 * degree;
        // The square root of the semi-major axis in metres: 5153.6 squared is about 26560 km.
        d.sqrtA = 5153.6;
        d.longitudeOfAscendingNode = s.plane(i);
        d.meanAnomaly = s.anomaly(i);
        store.addGPSAlmanac(d);
    }
    for (std::uint32_t i = 0; i < glonass; ++i) {
        const Spread s{3, glonass};
        Trelmar::GNSSData::GLONASSAlmanacData d;
        d.receivedTime = almanacTime;
        d.satellite = SVIdentifier(1 + i, Constellation::GLONASS);
        d.eccentricity = 0.001;
        // Moves the range from 0 to 360 degrees to -180 to 180, so the three planes lie at -180,
        // -60 and 60 degrees.
        d.nodeLongitude = s.plane(i) - std::numbers::pi;
        // A GLONASS almanac places a satellite by the time it passes its node, not by a mean
        // anomaly. Satellites in one plane therefore follow each other by 5400 s: satellite 4 is
        // in slot 1 and passes at 8400 s.
        d.nodeTime = 3000.0 + (i / 3) * 5400.0;
        // Relative to the nominal 43200 s, which gives a period of 40545 s, about 11 h 16 min.
        d.periodCorrection = -2655.0;
        d.almanacUsable = 1;
        d.glonassTime = {0.0, 37, 8, true};
        store.addGLONASSAlmanac(d);
    }
    for (std::uint32_t i = 0; i < galileo; ++i) {
        const Spread s{3, galileo};
        Trelmar::GNSSData::GalileoAlmanacData d;
        d.receivedTime = almanacTime;
        d.satellite = SVIdentifier(1 + i, Constellation::Galileo);
        d.fnavReceived = d.inavReceived = true;
        // Galileo weeks count from GPS week 1024, so week 2300 becomes 1276.
        d.reference = {almanacTime.week - 1024, 86400.0, true};
        d.eccentricity = 0.0002;
        d.longitudeOfAscendingNode = s.plane(i);
        d.meanAnomaly = s.anomaly(i);
        store.addGalileoAlmanac(d);
    }
    for (std::uint32_t i = 0; i < beidou; ++i) {
        const Spread s{3, beidou};
        Trelmar::GNSSData::BeiDouAlmanacData d;
        d.receivedTime = almanacTime;
        d.satellite = SVIdentifier(19 + i, Constellation::BeiDou);  // the medium-orbit ones
        // BeiDou weeks count from GPS week 1356, so week 2300 becomes 944.
        d.reference = {almanacTime.week - 1356, 86400.0, true};
        d.sqrtA = 5282.6;
        d.eccentricity = 0.001;
        d.deltaInclination = 0.02;
        d.longitudeOfAscendingNode = s.plane(i);
        d.meanAnomaly = s.anomaly(i);
        store.addBeiDouAlmanac(d);
    }
    // Spread is not used here: each satellite gets its own node, 36 degrees after the one before,
    // so ten of them go once round the circle.
    for (std::uint32_t i = 0; i < qzss; ++i) {
        Trelmar::GNSSData::QZSSAlmanacData d;
        d.receivedTime = almanacTime;
        d.satellite = SVIdentifier(193 + i, Constellation::QZSS);
        d.reference = almanacTime;
        // Metres, and the axis itself instead of its square root; this is the radius of a
        // geosynchronous orbit.
        d.semiMajorAxis = 42164000.0;
        d.eccentricity = 0.075;
        d.inclination = 41.0 * degree;
        d.longitudeOfAscendingNode = i * 36.0 * degree;
        store.addQZSSAlmanac(d);
    }
}

}  // namespace TrelmarBench
