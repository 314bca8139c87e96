/*
 * Turns raw solution data into the forms its readers ask for: names and status texts, an ECEF
 * copy, scaled accuracies, UTC time and DOPs. Accuracies are stored unscaled and multiplied only
 * on reading, so the scale given to a getter never alters the record. Derived values are computed
 * once, inside the setter that needs them, and do not follow later changes of their inputs.
 */
#include "gnssdata/SolutionInformation.h"

#include <array>
#include <cmath>

#include "gnssdata/Constellation.h"
#include "gnssdata/DilutionOfPrecision.h"

namespace Trelmar::GNSSData {

using Halvorn::Core::GeodeticVector;

namespace {

// Indexed by the type code, so the order is fixed: slots 7 and 11 must agree with insFreeType and
// noSolutionType. The null at 10 holds the place of a code without a name, which keeps "None" at
// 11.
constexpr std::array<const char*, 12> solutionTypeNames{
    "RTK",         "Vrel",     "Kasto",      "Tolvaret", "3rd Party", "SBAS",
    "Uncorrected", "INS Free", "Validation", "Best",     nullptr,     "None",
};

// Confidence factors: 95 % for a one-dimensional deviation, and 50 % and 95 % for a two-dimensional ellipse.
constexpr double deviation95 = 1.96;
constexpr double deviationTwice = 2.0;
constexpr double ellipse50 = 1.1774;
constexpr double ellipse95 = 2.447;

// Below this a vertical deviation is taken as "not reported".
constexpr double smallestVerticalSD = 1e-18;

// The same scale number picks a different factor for deviations and for ellipse axes: at scale 1 a
// deviation of 0.02 reads 0.0392, an axis of 0.02 reads 0.023548. An axis never set is scaled too,
// so its -1 reads -2.447 at scale 2; test the sign, not equality with -1.
double scaled(double value, int scale, double scale1, double scale2) {
    switch (scale) {
        case 1:
            return value * scale1;
        case 2:
            return value * scale2;
        default:
            return value;
    }
}

}  // namespace

std::string SolutionInformation::getSolutionTypeName(SolutionType type) {
    // The null test matters as much as the bound: building a std::string from a null pointer is
    // undefined.
    if (type < solutionTypeNames.size() && solutionTypeNames[type] != nullptr) {
        return solutionTypeNames[type];
    }
    return "Unknown";
}

std::string SolutionInformation::getName() const {
    std::string name;
    // Type 0 with both flags gives "INS RTK PRO", type 7 with both "INS Free PRO".
    if (ins && solutionType != insFreeType) {
        name = "INS ";
    }
    name += getSolutionTypeName(solutionType);
    if (pro) {
        name += " PRO";
    }
    return name;
}

std::string SolutionInformation::getStatusText() const {
    switch (status) {
        case statusBad:
            return "Bad";
        case statusGood:
            return "Good";
        case statusSettling:
            return "Settling";
        default:
            return "Unknown";
    }
}

void SolutionInformation::setPosition(const GeodeticVector& newPosition) {
    position = newPosition;
    geocentricPosition = Halvorn::Coordinates::toGeocentric(newPosition);
    // Readers of the ECEF copy take it as given; its flag says that it was set, not that it is usable.
    geocentricPosition.setValid(true);
}

void SolutionInformation::setHeight(double height) {
    position = Halvorn::Coordinates::makePosition(position.getFirst(), position.getSecond(), height);
}

double SolutionInformation::setStandardDeviations(double latitudeSD, double longitudeSD, double heightDeviation) {
    // Deviations of 0.03 and 0.04 give 0.05; the two parts are not kept.
    horizontalSD = std::sqrt(latitudeSD * latitudeSD + longitudeSD * longitudeSD);
    heightSD = heightDeviation;
    return horizontalSD;
}

double SolutionInformation::getHorizontalSD(int scale) const {
    return scaled(horizontalSD, scale, deviation95, deviationTwice);
}

double SolutionInformation::getHeightSD(int scale) const {
    return scaled(heightSD, scale, deviation95, deviationTwice);
}

double SolutionInformation::setVerticalSD(double value) {
    const double magnitude = std::abs(value);
    // The sign survives in the stored value only: -0.5 is stored as -0.5 and returned as 0.5. NaN
    // fails the comparison, so the earlier deviation stays.
    if (magnitude > smallestVerticalSD) {
        verticalSD = value;
    }
    return magnitude;
}

void SolutionInformation::setErrorEllipse(double semiMajorAxis, double semiMinorAxis, double ellipseOrientation) {
    semiMajor = semiMajorAxis;
    semiMinor = semiMinorAxis;
    orientation = ellipseOrientation;
}

double SolutionInformation::getSemiMajor(int scale) const { return scaled(semiMajor, scale, ellipse50, ellipse95); }

double SolutionInformation::getSemiMinor(int scale) const { return scaled(semiMinor, scale, ellipse50, ellipse95); }

void SolutionInformation::setDOP(double newHDOP, double newPDOP, double newVDOP) {
    hdop = newHDOP;
    pdop = newPDOP;
    vdop = newVDOP;
}

void SolutionInformation::setIntegrity(double minimalDetectableError, bool fTestPassed, bool wTestPassed) {
    mde = minimalDetectableError;
    fTest = fTestPassed;
    wTest = wTestPassed;
}

void SolutionInformation::setUTCOffset(double offset, std::uint8_t leap) {
    utcOffset = offset;
    utcOffsetFlag = leap;
    // Dates the solution time held at this moment, so setSolutionTime has to come first; a later
    // one leaves the UTC time as it was.
    utcTime = Halvorn::Core::DateTime::fromGPSTime(solutionTime, offset, leap != 0);
}

void SolutionInformation::setUsedSatellites(const SatelliteList& satellites, bool computeDOP) {
    usedSatellites = satellites;
    if (computeDOP) {
        // The qualifier is needed because the bool parameter computeDOP hides the function of that
        // name. Without the flag, DOPs given earlier through setDOP stay.
        const DilutionOfPrecision dop = GNSSData::computeDOP(usedSatellites);
        setDOP(dop.getHDOP(), dop.getPDOP(), dop.getVDOP());
    }
}

std::set<std::int32_t> SolutionInformation::getUsedConstellations() const { return usedSatellites.getConstellations(); }

std::set<std::int32_t> SolutionInformation::getConstellationSet() const { return usedSatellites.getConstellations(); }

std::vector<std::string> SolutionInformation::getConstellationsUsed() const {
    std::vector<std::string> names;
    for (const std::int32_t code : getUsedConstellations()) {
        names.emplace_back(Halvorn::Constellations::constellationName(code));
    }
    return names;
}

void SolutionInformation::setUsedStations(const std::vector<std::int32_t>& ids) {
    usedStations = ids;
    // Counts entries, not distinct stations: an id listed twice counts twice.
    usedStationCount = static_cast<std::uint32_t>(ids.size());
}

}  // namespace Trelmar::GNSSData
