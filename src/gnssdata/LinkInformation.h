#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/GNSSTime.h"
#include "gnssdata/CorrectionLink.h"

namespace Trelmar::GNSSData {

// A further correction link (such as a correction stream over the network): its services, name and uid,
// and the times of its latest data and latest decoded correction. A plain value without a lock.
class LinkInformation : public CorrectionLink {
public:
    // Data and decoded-correction times are not valid until the first update.
    LinkInformation(const ServiceConstellations& services, bool enableAll, std::string name, std::int64_t uid);

    std::string_view getName() const { return name; }
    std::int64_t getUid() const { return uid; }
    const Halvorn::Core::GPSTime& getDataTime() const { return dataTime; }
    const Halvorn::Core::GPSTime& getDecodedTime() const { return decodedTime; }

    // Stamps the decoded-correction time (decoded set) or the data time; a time that is not later than
    // the stored one is ignored.
    void updateTime(const Halvorn::Core::GPSTime& time, bool decoded);
    // Data arrived less than 30 s before now.
    bool isActive(const Halvorn::Core::GPSTime& now) const;
    // Active, and a correction was decoded less than 30 s before now.
    bool isDecoding(const Halvorn::Core::GPSTime& now) const;

private:
    std::string name;
    std::int64_t uid;
    Halvorn::Core::GPSTime dataTime;
    Halvorn::Core::GPSTime decodedTime;
};

}  // namespace Trelmar::GNSSData
