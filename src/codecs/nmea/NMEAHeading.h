#pragma once

#include "codecs/nmea/NMEAMessage.h"

namespace Halvorn::NMEA {

struct HeadingData {
    double heading = 0.0;  // radians
    char mode = 0;         // THS mode indicator; 0 for HDT or an empty indicator
    bool valid = false;
};

// Reads an HDT or THS sentence (another type is a programming error). A field count other than 2 throws
// Halvorn::Core::Exceptions::InvalidMessage "Invalid number of fields detected in HDT/THS string".
// HDT is valid when its heading field is a finite number; THS when its mode indicator is 'A'.
HeadingData decodeHeading(const NMEAMessage& message);

}  // namespace Halvorn::NMEA
