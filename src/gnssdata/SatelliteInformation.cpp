/*
 * Reduces a satellite's fields to one state; the first matching test wins, so missing look angles
 * hide bad health.
 */
#include "gnssdata/SatelliteInformation.h"

namespace Trelmar::GNSSData {

int SatelliteInformation::getState() const {
    if (!lookAngles.valid) {
        return stateNoPosition;
    }
    if (!healthy) {
        return stateUnhealthy;
    }
    if (signalStrengths.empty()) {
        return stateMissing;
    }
    return stateTracked;
}

}  // namespace Trelmar::GNSSData
