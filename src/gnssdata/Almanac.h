#pragma once

#include "core/GNSSTime.h"
#include "core/GeodeticVector.h"
#include "gnssdata/KeplerianOrbit.h"
#include "gnssdata/SVIdentifier.h"

namespace Trelmar::GNSSData {

// The long-term orbit of one satellite as its constellation broadcasts it, and the satellite's last
// computed Earth-fixed position. Built once from a decoded almanac record and changed afterwards only by
// propagate; the almanac store holds each under shared ownership.
class Almanac {
public:
    virtual ~Almanac() = default;
    Almanac(const Almanac&) = delete;
    Almanac& operator=(const Almanac&) = delete;

    // Computes and stores the position at GPS time t; always true.
    virtual bool propagate(const Halvorn::Core::GPSTime& time) = 0;
    // The header time of the log that delivered the almanac.
    virtual Halvorn::Core::GPSTime getReceivedTime() const = 0;
    // The almanac's reference epoch on the GPS time scale.
    virtual Halvorn::Core::GPSTime getReferenceTime() const = 0;
    virtual const KeplerianOrbit& getOrbit() const = 0;

    Halvorn::Constellations::SVIdentifier getSatellite() const { return satellite; }
    bool isHealthy() const { return healthy; }
    // The last stored position (Earth-fixed, m), flagged valid: (0, 0, 0) before the first propagate. An
    // orbit that gave no position leaves (0, 0, 0) or NaN components, which no elevation mask accepts.
    Halvorn::Core::GeodeticVector getPosition() const;

protected:
    Almanac(Halvorn::Constellations::SVIdentifier satellite, bool healthy);

    // Stores the vector flagged valid.
    void setPosition(const Halvorn::Core::GeodeticVector& vector);

private:
    Halvorn::Core::GeodeticVector position;
    Halvorn::Constellations::SVIdentifier satellite;
    bool healthy;
};

}  // namespace Trelmar::GNSSData
