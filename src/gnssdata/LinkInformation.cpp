/*
 * Records when a link last received data and last decoded a correction, and derives its two
 * activity states from the age of those stamps.
 */
#include "gnssdata/LinkInformation.h"

#include <utility>

#include "gnssdata/CorrectionTimes.h"

namespace Trelmar::GNSSData {

using Halvorn::Core::GPSTime;

namespace {

// A link whose data (or decoded corrections) stopped this long ago (seconds) no longer counts.
constexpr double activeWindow = 30.0;

bool isRecent(const GPSTime& time, const GPSTime& now) {
    // A stamp exactly 30 s old no longer counts, and a link never stamped fails on the valid flag.
    return time.valid && GPSTime::secondsSince(now, time) < activeWindow;
}

}  // namespace

LinkInformation::LinkInformation(const ServiceConstellations& services, bool enableAll, std::string name,
                                 std::int64_t uid)
    : CorrectionLink(services, enableAll), name(std::move(name)), uid(uid) {}

void LinkInformation::updateTime(const GPSTime& time, bool decoded) {
    // A decoded update leaves the data time alone, so the caller must stamp both for the link to
    // count as decoding.
    GPSTime& slot = decoded ? decodedTime : dataTime;
    if (isLaterTime(time, slot)) {
        slot = time;
    }
}

bool LinkInformation::isActive(const GPSTime& now) const { return isRecent(dataTime, now); }

bool LinkInformation::isDecoding(const GPSTime& now) const { return isActive(now) && isRecent(decodedTime, now); }

}  // namespace Trelmar::GNSSData
