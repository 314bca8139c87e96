/*
 * Compares position settings field by field; an absent heading differs from one that is false, and
 * offsets must match exactly.
 */
#include "receivers/settings/PositionSettings.h"

namespace Trelmar::Configuration {

bool PositionSettings::operator==(const PositionSettings& other) const {
    return pppMode == other.pppMode && heading == other.heading && headingOffset == other.headingOffset &&
           raimMode == other.raimMode;
}

}  // namespace Trelmar::Configuration
