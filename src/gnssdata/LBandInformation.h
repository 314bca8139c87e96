#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/GeodeticVector.h"
#include "gnssdata/BeamAssignment.h"
#include "gnssdata/BeamSatellite.h"
#include "gnssdata/CorrectionLink.h"

namespace Halvorn::Encoders {

// The correction link of the receiver's L-band card: its services, the link uid, the card's identity, the
// beams it is assigned, the geostationary correction satellites with their look angles, the card's state
// and the service in use. A plain value without a lock.
class LBandInformation : public Trelmar::GNSSData::CorrectionLink {
public:
    struct CardInformation {
        std::uint32_t value = 0;
        std::string serial;
        std::string model;

        friend bool operator==(const CardInformation&, const CardInformation&) = default;
    };

    using BeamSatellite = Trelmar::GNSSData::BeamSatellite;
    using BeamAssignment = Trelmar::GNSSData::BeamAssignment;
    using VisibleBeams = std::vector<std::reference_wrapper<const BeamSatellite>>;

    static constexpr std::int32_t noActiveService = 5;
    static constexpr const char* initialBeamMode = "MANUAL";

    // One assignment per beam id, in ascending id order, each in mode "MANUAL"; the PRO flag of PPP service
    // 0 is set to `pro` (std::out_of_range "invalid map<K, T> key" when the services lack id 0).
    LBandInformation(const ServiceConstellations& services, bool enableAll, const std::set<std::int32_t>& beamIds,
                     std::int32_t pro);

    // -1 until assigned.
    std::int64_t getUid() const { return uid; }
    void setUid(std::int64_t newUid) { uid = newUid; }

    // 5 when no service is in use.
    std::int32_t getActiveService() const { return activeService; }
    void setActiveService(std::int32_t id) { activeService = id; }

    const CardInformation& getCardInformation() const { return cardInformation; }
    void setCardInformation(const CardInformation& card) { cardInformation = card; }

    // The low byte is the state, the high byte its flags. State 0 (the card tracks nothing) empties every
    // service's enabled constellations until the receiver reports them again.
    void setStatus(std::uint16_t word);
    std::uint8_t getStatus() const { return status; }
    std::uint8_t getStatusFlags() const { return statusFlags; }

    const std::vector<BeamAssignment>& getBeams() const { return beams; }
    // Nothing when no assignment has that id.
    const BeamAssignment* findBeam(std::int32_t id) const;
    // Both leave the beams unchanged when no assignment has that id.
    void setBeamMode(std::int32_t id, const std::string& mode);
    void setBeamEntries(std::int32_t id, const std::vector<BeamAssignment::Entry>& entries);

    const std::vector<BeamSatellite>& getBeamSatellites() const { return beamSatellites; }
    void setBeamSatellites(const std::vector<BeamSatellite>& satellites) { beamSatellites = satellites; }
    // Look angles of every beam satellite from the vessel; all zero and not valid while the vessel position
    // is invalid.
    void updateBeamGeometry(const Halvorn::Core::GeodeticVector& vessel);
    // The beam satellites with valid geometry above the horizon, in list order.
    VisibleBeams getVisibleBeams() const;

private:
    std::int64_t uid = -1;
    std::vector<BeamSatellite> beamSatellites;
    CardInformation cardInformation;
    std::vector<BeamAssignment> beams;
    std::uint8_t status = 0;
    std::uint8_t statusFlags = 0;
    std::int32_t activeService = noActiveService;
};

}  // namespace Halvorn::Encoders
