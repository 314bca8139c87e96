#pragma once

#include <cstdint>

#include "gnssdata/Almanac.h"

namespace Trelmar::GNSSData {

// Constants of the almanacs that broadcast Keplerian elements.
namespace AlmanacConstants {
// The pi that GPS, QZSS, Galileo and BeiDou prescribe for their orbit computations.
inline constexpr double pi = 3.1415926535898;
inline constexpr double gpsGravitationalConstant = 3.986005e14;      // GPS and QZSS, m^3/s^2
inline constexpr double gnssGravitationalConstant = 3.986004418e14;  // Galileo and BeiDou
inline constexpr double gpsEarthRotationRate = 7.2921151467e-5;      // GPS, QZSS and Galileo, rad/s
inline constexpr double beidouEarthRotationRate = 7.292115e-5;
inline constexpr double gpsRelativisticConstant = -4.442807633e-10;  // s/m^1/2
// -2 sqrt(mu) / c^2 with the Galileo and BeiDou mu.
extern const double gnssRelativisticConstant;
}  // namespace AlmanacConstants

// The time normalised, its valid flag set by the normalisation.
Halvorn::Core::GPSTime normalisedTime(Halvorn::Core::GPSTime time);
// A reference epoch in a constellation's own weeks moved onto GPS weeks by `weekOffset`, normalised; not valid
// when the week falls outside what a GPS time holds.
Halvorn::Core::GPSTime fromNativeWeek(std::int32_t week, std::int32_t weekOffset, double seconds);
// Parameters of an almanac orbit: the reference epoch (also the clock's) and the constants; the corrections,
// rates and clock terms left at zero for the caller to fill.
OrbitParameters almanacParameters(const Halvorn::Core::GPSTime& referenceTime, double nativeReferenceSeconds,
                                  double gravitationalConstant, double earthRotationRate, double relativisticConstant);
// The semi-major axis and its square root from the broadcast square root.
void setSqrtSemiMajorAxis(OrbitParameters& parameters, double sqrtA);

// The elements that every Keplerian almanac record names alike.
template <typename Record>
void copyKeplerianElements(OrbitParameters& parameters, const Record& record) {
    parameters.eccentricity = record.eccentricity;
    parameters.argumentOfPerigee = record.argumentOfPerigee;
    parameters.meanAnomaly = record.meanAnomaly;
    parameters.longitudeOfAscendingNode = record.longitudeOfAscendingNode;
    parameters.rateOfRightAscension = record.rateOfRightAscension;
}

// The part every almanac shares once its elements are a Keplerian orbit: when it was received, its
// reference epoch, the orbit, and the propagation.
class KeplerianAlmanac : public Almanac {
public:
    bool propagate(const Halvorn::Core::GPSTime& time) override;
    Halvorn::Core::GPSTime getReceivedTime() const override { return receivedTime; }
    Halvorn::Core::GPSTime getReferenceTime() const override { return referenceTime; }
    const KeplerianOrbit& getOrbit() const override { return orbit; }

protected:
    // The reference epoch is the orbit's.
    KeplerianAlmanac(Halvorn::Constellations::SVIdentifier satellite, bool healthy,
                     const Halvorn::Core::GPSTime& receivedTime, const KeplerianOrbit& orbit);

private:
    Halvorn::Core::GPSTime receivedTime;
    Halvorn::Core::GPSTime referenceTime;
    KeplerianOrbit orbit;
};

}  // namespace Trelmar::GNSSData
