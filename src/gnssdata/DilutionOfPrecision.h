#pragma once

#include "gnssdata/SatelliteList.h"

namespace Trelmar::GNSSData {

// The first three diagonal elements of (G^T G)^-1 for the geometry matrix G of a satellite list (one row
// [cos E cos A, cos E sin A, sin E, 1] per satellite). Not valid below four satellites; the accessors then
// answer 99. A singular geometry is valid but its values are not finite (or huge): they are passed on as
// they are, and no exception is thrown.
struct DilutionOfPrecision {
    double qNN = 0.0;
    double qEE = 0.0;
    double qUU = 0.0;
    bool valid = false;

    static constexpr double notValidValue = 99.0;

    double getHDOP() const;
    double getPDOP() const;
    double getVDOP() const;
    bool isValid() const { return valid; }
};

// Over every entry of the list, whatever its health or geometry flag (callers that want only healthy
// satellites pass SatelliteList::getHealthy()).
DilutionOfPrecision computeDOP(const SatelliteList& satellites);

}  // namespace Trelmar::GNSSData
