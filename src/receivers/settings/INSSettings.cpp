/*
 * Compares two INS records field by field, leaving out the vectors' valid flags and the auxiliary
 * value.
 */
#include "receivers/settings/INSSettings.h"

namespace Trelmar::Configuration {

namespace {

// Exact comparison without tolerance: offsets that differ only by rounding count as a change.
bool sameComponents(const Halvorn::Core::GeodeticVector& a, const Halvorn::Core::GeodeticVector& b) {
    return a.getFirst() == b.getFirst() && a.getSecond() == b.getSecond() && a.getThird() == b.getThird();
}

}  // namespace

bool INSSettings::operator==(const INSSettings& other) const {
    return model == other.model && port == other.port && sameComponents(urpTranslation, other.urpTranslation) &&
           sameComponents(leverArmTranslation, other.leverArmTranslation) &&
           sameComponents(leverArmRotation, other.leverArmRotation) && heaveFilterPeriod == other.heaveFilterPeriod;
}

}  // namespace Trelmar::Configuration
