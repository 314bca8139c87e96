/*
 * Holds the state of the L-band correction link: beam assignments fixed in number at construction,
 * the card's status, and look angles to the geostationary satellites. Replacing the satellite list
 * computes no angles, so the geometry has to be updated afterwards, and again when the vessel
 * moves, before the visible beams are read.
 */
#include "gnssdata/LBandInformation.h"

#include <algorithm>

#include "coordinates/Geodetic.h"

namespace Halvorn::Encoders {

using Halvorn::Core::GeodeticVector;

namespace {
constexpr std::uint8_t tracksNothing = 0;
constexpr std::int32_t proService = 0;

// The assignment with that id, const or not as the vector is; null when none has it.
template <class Beams>
auto* findIn(Beams& beams, std::int32_t id) {
    const auto beam = std::find_if(beams.begin(), beams.end(), [&](const auto& held) { return held.id == id; });
    return beam != beams.end() ? &*beam : nullptr;
}

}  // namespace

LBandInformation::LBandInformation(const ServiceConstellations& services, bool enableAll,
                                   const std::set<std::int32_t>& beamIds, std::int32_t pro)
    : CorrectionLink(services, enableAll) {
    beams.reserve(beamIds.size());
    for (const std::int32_t id : beamIds) {
        beams.push_back({id, initialBeamMode, {}});
    }
    getPPPService(proService).setPro(pro);
}

void LBandInformation::setStatus(std::uint16_t word) {
    // A word of 0x0203 gives state 3 and flags 2. The flags are stored for state 0 as well.
    status = static_cast<std::uint8_t>(word & 0xFFU);
    statusFlags = static_cast<std::uint8_t>(word >> 8U);
    if (status == tracksNothing) {
        clearEnabledConstellations();
    }
}

// The pointer leads into this object's own vector. No method adds or removes assignments after
// construction, so mode and entry updates leave it usable, but it must not outlive the object.
const LBandInformation::BeamAssignment* LBandInformation::findBeam(std::int32_t id) const { return findIn(beams, id); }

void LBandInformation::setBeamMode(std::int32_t id, const std::string& mode) {
    if (BeamAssignment* beam = findIn(beams, id)) {
        beam->mode = mode;
    }
}

void LBandInformation::setBeamEntries(std::int32_t id, const std::vector<BeamAssignment::Entry>& entries) {
    if (BeamAssignment* beam = findIn(beams, id)) {
        beam->entries = entries;
    }
}

void LBandInformation::updateBeamGeometry(const GeodeticVector& vessel) {
    for (BeamSatellite& satellite : beamSatellites) {
        if (vessel.isValid()) {
            const auto lookAngles = Halvorn::Coordinates::toGeostationaryAzimuthElevation(vessel, satellite.longitude);
            satellite.azimuth = lookAngles.azimuth;
            satellite.elevation = lookAngles.elevation;
            // Zeroed in both branches, so the range carries no distance even when the geometry is
            // valid.
            satellite.range = 0.0;
            satellite.geometryValid = true;
        } else {
            satellite.azimuth = 0.0;
            satellite.elevation = 0.0;
            satellite.range = 0.0;
            satellite.geometryValid = false;
        }
    }
}

// The result refers to the stored satellites instead of copying them, so it must be dropped before
// the list is replaced or this object goes away. A satellite at exactly zero elevation is left
// out.
LBandInformation::VisibleBeams LBandInformation::getVisibleBeams() const {
    VisibleBeams visible;
    for (const BeamSatellite& satellite : beamSatellites) {
        if (satellite.geometryValid && satellite.elevation > 0.0) {
            visible.emplace_back(satellite);
        }
    }
    return visible;
}

}  // namespace Halvorn::Encoders
