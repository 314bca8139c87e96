/*
 * Unpacks a band's two-bit severity from the status word in place, so a word of 14 becomes 2 for
 * L1, 3 for L2.
 */
#include "gnssdata/InterferenceDetection.h"

#include <stdexcept>

namespace Trelmar::GNSSData {

InterferenceDetection& InterferenceDetection::normaliseStatus() {
    switch (kind) {
        case kindL1:
            status &= 3;
            break;
        case kindL2:
            status = (status >> 2) & 3;
            break;
        default:
            throw std::invalid_argument("Invalid input");
    }
    return *this;
}

}  // namespace Trelmar::GNSSData
