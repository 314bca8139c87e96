#include "codecs/nmea/NMEAHeading.h"

#include "core/Exceptions.h"

#include <cmath>
#include <limits>

#include <gsl/assert>

namespace Halvorn::NMEA {

HeadingData decodeHeading(const NMEAMessage& message) {
    const NMEASentenceType type = message.getType();
    Expects(type == NMEASentenceType::HDT || type == NMEASentenceType::THS);
    if (message.getFieldCount() != 2) {
        throw Core::Exceptions::InvalidMessage("Invalid number of fields detected in HDT/THS string");
    }
    HeadingData data;
    data.heading = message.getRadians(0);
    if (type == NMEASentenceType::HDT) {
        // A heading that is not a number must not pass as a valid heading of 0 degrees.
        data.valid = std::isfinite(message.getDouble(0, std::numeric_limits<double>::quiet_NaN()));
    } else {
        const std::string_view mode = message.getString(1);
        data.mode = mode.empty() ? char{0} : mode.front();
        data.valid = data.mode == 'A';
    }
    return data;
}

}  // namespace Halvorn::NMEA
