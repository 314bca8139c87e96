/*
 * Keeps the satellite position and forces its valid flag on when storing and again when reading,
 * where only the returned copy is changed.
 */
#include "gnssdata/Almanac.h"

namespace Trelmar::GNSSData {

Almanac::Almanac(Halvorn::Constellations::SVIdentifier satellite, bool healthy)
    : satellite(satellite), healthy(healthy) {}

Halvorn::Core::GeodeticVector Almanac::getPosition() const {
    Halvorn::Core::GeodeticVector result = position;
    result.setValid(true);
    return result;
}

void Almanac::setPosition(const Halvorn::Core::GeodeticVector& vector) {
    position = vector;
    position.setValid(true);
}

}  // namespace Trelmar::GNSSData
