#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/GNSSTime.h"
#include "core/GeodeticVector.h"

namespace Trelmar::GNSSData {

// A reference station of a station-based correction service: id, name, ECEF position (with its WGS-84
// geodetic form), flag bits, whether it lies within range of the vessel, and per constellation the time of
// its latest correction.
class ReferenceStation {
public:
    // Flag bits.
    static constexpr std::uint8_t currentGPSCorrections = 1;
    static constexpr std::uint8_t gpsPositionReceived = 2;
    static constexpr std::uint8_t currentGLONASSCorrections = 4;
    static constexpr std::uint8_t glonassPositionReceived = 8;

    ReferenceStation(std::int32_t id, const Halvorn::Core::GeodeticVector& ecefPosition, std::uint8_t flags);

    std::int32_t getId() const { return id; }
    std::string_view getName() const { return name; }
    void setName(std::string_view newName) { name = newName; }

    const Halvorn::Core::GeodeticVector& getPosition() const { return ecefPosition; }
    // Latitude, longitude and height of the ECEF position; invalid while that is.
    const Halvorn::Core::GeodeticVector& getGeodeticPosition() const { return position; }
    void setPosition(const Halvorn::Core::GeodeticVector& ecef);

    std::uint8_t getFlags() const { return flags; }
    void setFlags(std::uint8_t newFlags) { flags = newFlags; }
    void addFlags(std::uint8_t added) { flags |= added; }

    bool isInRange() const { return inRange; }
    void setInRange(bool within) { inRange = within; }

    void setCorrectionTime(std::int32_t code, const Halvorn::Core::GPSTime& time) { correctionTimes[code] = time; }
    // The code has a correction time and it is valid.
    bool hasCorrection(std::int32_t code) const;
    // Milliseconds since the code's latest correction; std::out_of_range "invalid map<K, T> key" when the
    // code has none.
    double getCorrectionAge(std::int32_t code, const Halvorn::Core::GPSTime& now) const;

private:
    std::int32_t id;
    std::string name;
    Halvorn::Core::GeodeticVector ecefPosition;
    Halvorn::Core::GeodeticVector position;
    std::uint8_t flags;
    bool inRange = false;
    std::map<std::int32_t, Halvorn::Core::GPSTime> correctionTimes;
};

}  // namespace Trelmar::GNSSData
