/*
 * Keeps a station's ECEF position and its geodetic form in step, and answers from a table of
 * correction times per constellation whether and how long ago corrections came.
 */
#include "gnssdata/ReferenceStation.h"

#include "coordinates/Geodetic.h"
#include "core/MapLookup.h"
#include "gnssdata/CorrectionTimes.h"

namespace Trelmar::GNSSData {

using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;

ReferenceStation::ReferenceStation(std::int32_t id, const GeodeticVector& ecefPosition, std::uint8_t flags)
    : id(id), flags(flags) {
    // Goes through the setter so that the geodetic form and its validity match the ECEF position
    // from the start.
    setPosition(ecefPosition);
}

void ReferenceStation::setPosition(const GeodeticVector& ecef) {
    ecefPosition = ecef;
    position = Halvorn::Coordinates::toGeodetic(ecef);
    // A station whose position has not arrived would otherwise sit at the pole, marked valid.
    if (!ecef.isValid()) {
        position.setValid(false);
    }
}

bool ReferenceStation::hasCorrection(std::int32_t code) const {
    const auto time = correctionTimes.find(code);
    return time != correctionTimes.end() && time->second.valid;
}

double ReferenceStation::getCorrectionAge(std::int32_t code, const GPSTime& now) const {
    // Unlike hasCorrection, this does not test the stored time's validity first.
    return ageInMilliseconds(Halvorn::Core::mapAt(correctionTimes, code), now);
}

}  // namespace Trelmar::GNSSData
