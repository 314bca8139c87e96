// The status inputs of the output manager: the setters the receiver side and the configuration push values
// through, the vessel references and targets, and the correction-link, beam and satellite signal monitoring.

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "coordinates/RhumbLine.h"
#include "core/TraceLogger.h"
#include "output/OutputManager.h"

namespace Trelmar::Output {

using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;
using Halvorn::Encoders::EngineStatus;
using Halvorn::Encoders::LBandInformation;

namespace {

// Stores each pushed value in the shared engine status or in a member under the mutex, where
// processEpoch picks it up for the next status message. Receiver information is the exception and
// goes to the encoders at once. Heading and INS inputs also stamp the current GNSS time, from
// which checkTimeouts later decides whether their data are lost. Helpers that the epoch processing
// calls with the mutex held, such as currentHeading, computeReferencePositions and
// isServiceAvailable, take no lock themselves.
constexpr std::int32_t catalogueSeverity = Halvorn::Events::EventLogger::catalogueSeverity;

constexpr std::int32_t headingNoDataEvent = 501;
constexpr std::int32_t headingDataLostEvent = 503;
constexpr std::int32_t insDataLostEvent = 602;
constexpr std::int32_t insAidingLostEvent = 603;
// The same id as the unavailable event of solution type 4 in the epoch's event table. The first
// two SBAS ids below are likewise the events of type 5.
constexpr std::int32_t thirdPartyUnavailableEvent = 1301;
constexpr std::array<std::int32_t, 3> sbasEvents{1401, 1402, 1410};
constexpr std::int32_t lowSignalEvent = 204;

constexpr std::int32_t insStatusBad = 0;
constexpr std::int32_t insStatusConverging = 2;
constexpr std::int32_t insStatusGood = 3;
constexpr std::int32_t secondPathSignalType = 19;

constexpr std::int32_t vrelType = 1;
constexpr std::int32_t kastoType = 2;
constexpr std::int32_t tolvaretType = 3;
constexpr std::int32_t sbasType = 5;

constexpr double weakSignalElevation = 0.5235987755982988;  // 30 degrees
constexpr double weakSignalLevel = 40.0;
constexpr std::int32_t weakSignalUpdates = 9;  // a count above this is ten consecutive weak updates
constexpr double lockedSignalLevel = 32.5;

// The beam events by kind (changed, low signal, sync lost), each by beam id 0, 1, 2.
constexpr std::array<std::array<std::int32_t, 3>, 3> beamEvents{{{107, 157, 167}, {106, 156, 166}, {102, 152, 162}}};

// Names the one signal by which a satellite's strength is judged. Constellations without an entry
// get a name that is looked up like the rest; when the level table does not hold it, the satellite
// does not count as weak.
std::string_view referenceSignal(Halvorn::Constellations::Constellation constellation) {
    switch (static_cast<std::int32_t>(constellation)) {
        case 1:
        case 2:
        case 5:
            return "L1";
        case 3:
            return "B1";
        case 4:
            return "E1";
        default:
            return "NA";
    }
}

// Constellations without an id here have no tracking-lost event, and updateSatelliteStatus skips
// them.
std::optional<std::int32_t> constellationLostEvent(std::int32_t code) {
    switch (code) {
        case 1:
            return 253;
        case 2:
            return 263;
        case 3:
            return 273;
        case 4:
            return 283;
        default:
            return std::nullopt;
    }
}

// Works for PPP and station services alike, as both list constellation codes and tell whether each
// is enabled. Code 0 is left out, so a service with nothing but code 0 counts as having none.
template <typename Service>
std::set<std::int32_t> enabledConstellations(const Service& service) {
    std::set<std::int32_t> codes;
    for (const std::int32_t code : service) {
        if (code != 0 && service.isConstellationEnabled(code)) {
            codes.insert(code);
        }
    }
    return codes;
}

}  // namespace

Halvorn::Core::DateTime OutputManager::getCalendarTime() {
    std::lock_guard lock(mutex);
    return calendarTime;
}

GPSTime OutputManager::getGNSSTime() {
    std::lock_guard lock(mutex);
    return gnssTime;
}

void OutputManager::setSignalValues(const GNSSData::SatelliteList& satellites, const GNSSData::SignalTable& values) {
    std::lock_guard lock(mutex);
    for (auto& constellation : getEngineStatus().gnssInformation.getConstellations()) {
        constellation.setSignalValues(satellites, values);
    }
}

void OutputManager::setScintillation(double z4, const std::string& status) {
    std::lock_guard lock(mutex);
    getEngineStatus().setScintillation(z4, status);
}

// Takes a heading from the receiver or from an external source. The two are stored apart with
// their own valid flags but share one time stamp. A new heading also ends both heading alarms.
void OutputManager::setHeading(double heading, bool external) {
    eventLogger.resolveEvent(headingNoDataEvent, false, false);
    eventLogger.resolveEvent(headingDataLostEvent, false, false);
    std::lock_guard lock(mutex);
    EngineStatus& status = getEngineStatus();
    // Uses the manager's GNSS time because checkTimeouts later subtracts this stamp from that same
    // clock.
    headingTime = gnssTime;
    if (external) {
        status.externalHeading = heading;
        status.externalHeadingValid = true;
        return;
    }
    status.receiverHeading = heading;
    status.receiverHeadingValid = true;
    // Without an external source configured, a receiver heading also retires an external one left
    // over from before.
    if (!externalHeadingSource) {
        status.externalHeadingValid = false;
    }
}

void OutputManager::setHeadingSD(double value) {
    std::lock_guard lock(mutex);
    getEngineStatus().headingSD = value;
    getEngineStatus().headingSDValid = true;
}

void OutputManager::clearHeadingSD() {
    std::lock_guard lock(mutex);
    getEngineStatus().headingSDValid = false;
}

// The receiver answers but has no heading, so the no-data event replaces the data-lost one. With
// the valid flag off, checkTimeouts will not raise data-lost again for the old time stamp.
void OutputManager::setHeadingNoData() {
    eventLogger.setEventState(headingNoDataEvent, true, false, catalogueSeverity);
    eventLogger.resolveEvent(headingDataLostEvent, false, false);
    std::lock_guard lock(mutex);
    getEngineStatus().receiverHeadingValid = false;
    getEngineStatus().headingSDValid = false;
}

void OutputManager::clearHeading() {
    // Nothing reports the heading again, so a single debounced clear would leave the alarm up.
    eventLogger.resolveEvent(headingDataLostEvent, true, false);
    std::lock_guard lock(mutex);
    EngineStatus& status = getEngineStatus();
    // With the receiver flag off, checkTimeouts no longer looks at the old time stamp, so the
    // alarm just cleared does not return at the next epoch.
    status.receiverHeadingValid = false;
    status.externalHeadingValid = false;
    status.headingSDValid = false;
}

// In radians, like the INS heading to which setINSData adds it.
void OutputManager::setHeadingDisplayOffset(double offset) {
    std::lock_guard lock(mutex);
    headingDisplayOffset = offset;
}

// The first record is stored whole. Later ones update only the status and attitude fields, so the
// calibration, heave and ellipsoidal height written by the other INS setters survive.
void OutputManager::setINSData(const Halvorn::Encoders::INSRecord& record) {
    eventLogger.resolveEvent(insDataLostEvent, false, false);
    // Three states: true raises the event, false clears it and empty leaves it as it is. The
    // decision is made under the lock and carried out after it is released.
    std::optional<bool> aidingLost;
    {
        std::lock_guard lock(mutex);
        insTime = gnssTime;
        auto& held = getEngineStatus().insRecord;
        if (!held) {
            held = record;
        } else {
            // Only a direct step from good to bad raises the event, and a good record clears it.
            // Statuses 3, 0, 2, 3 give raise, no change, clear.
            if (held->status == insStatusGood && record.status == insStatusBad) {
                aidingLost = true;
            } else if (record.status == insStatusGood) {
                aidingLost = false;
            }
            double heading = record.heading + headingDisplayOffset;
            // Brings the heading into the range from 0 up to two pi. Rounding down makes this work
            // for negative sums too: -0.5 becomes about 5.78, and 6.5 becomes about 0.22.
            heading -= std::floor(heading / Halvorn::Core::twoPi) * Halvorn::Core::twoPi;
            held->status = record.status;
            held->heading = heading;
            held->headingSD = record.headingSD;
            held->pitch = record.pitch;
            held->roll = record.roll;
            held->detailedStatus = record.detailedStatus;
        }
    }
    if (aidingLost == true) {
        eventLogger.setEventState(insAidingLostEvent, true, true, catalogueSeverity);
    } else if (aidingLost == false) {
        eventLogger.resolveEvent(insAidingLostEvent, false, false);
    }
}

// Has an effect only while an INS record is held; otherwise the value is dropped and must be sent
// again after the first record. Heave and ellipsoidal height follow the same rule.
void OutputManager::setINSOffsets(const Halvorn::Encoders::LeverArmCalibration& calibration) {
    std::lock_guard lock(mutex);
    if (auto& held = getEngineStatus().insRecord) {
        held->calibration = calibration;
    }
}

void OutputManager::setINSHeave(double heave) {
    std::lock_guard lock(mutex);
    if (auto& held = getEngineStatus().insRecord) {
        held->heave = heave;
    }
}

void OutputManager::setINSEllipsoidHeight(double height) {
    std::lock_guard lock(mutex);
    if (auto& held = getEngineStatus().insRecord) {
        held->ellipsoidalHeight = height;
    }
}

void OutputManager::clearINS() {
    // Nothing reports INS data again, so a single debounced clear would leave the alarm up.
    eventLogger.resolveEvent(insDataLostEvent, true, false);
    std::lock_guard lock(mutex);
    // Without a record, checkTimeouts has nothing to time out, and the next INS data are stored as
    // a first record.
    getEngineStatus().insRecord.reset();
}

// Switching on resets the status values, so figures from an earlier session are not sent as
// current. Switching off keeps them, but setMFStatus then ignores new ones.
void OutputManager::setMFEnabled(bool enabled) {
    {
        std::lock_guard lock(mutex);
        applyFeatureState("MF", enabled);
        EngineStatus& status = getEngineStatus();
        status.mfEnabled = enabled;
        if (enabled) {
            status.mfStatus = {};
        }
    }
    if (!enabled) {
        // Once the feature is off, setMFStatus drops its reports, so the event is cleared here
        // with true rather than left to later calls. setUHFEnabled clears the same event.
        eventLogger.resolveEvent(thirdPartyUnavailableEvent, true, false);
    }
}

void OutputManager::setUHFEnabled(bool enabled) {
    {
        std::lock_guard lock(mutex);
        applyFeatureState("UHF", enabled);
        EngineStatus& status = getEngineStatus();
        status.uhfEnabled = enabled;
        if (enabled) {
            status.uhfStatus = {};
        }
    }
    if (!enabled) {
        eventLogger.resolveEvent(thirdPartyUnavailableEvent, true, false);
    }
}

// False as long as no receiver model is known, so MF and UHF reports are ignored until
// setReceiverCapabilities has delivered one. The member pointer lets one check serve different
// flags.
bool OutputManager::hasModelFlag(bool Configuration::ReceiverModel::*flag) const {
    return receiverModel.has_value() && (*receiverModel).*flag;
}

void OutputManager::setMFStatus(const Halvorn::Encoders::MFStatus& value) {
    std::lock_guard lock(mutex);
    if (hasModelFlag(&Configuration::ReceiverModel::mfInstalled) && getEngineStatus().mfEnabled) {
        getEngineStatus().mfStatus = value;
    }
}

// Joins the signal with the frequency and link last set through setUHFChannel and setUHFRate. The
// report is dropped unless UHF is both installed and enabled.
void OutputManager::setUHFSignal(double signal, bool status) {
    std::lock_guard lock(mutex);
    if (hasModelFlag(&Configuration::ReceiverModel::uhfInstalled) && getEngineStatus().uhfEnabled) {
        getEngineStatus().uhfStatus = {signal, uhfFrequency, uhfLink, status};
    }
}

// Only remembered here; like the link rate, it reaches the status with the next accepted UHF
// signal.
void OutputManager::setUHFChannel(double frequency) {
    std::lock_guard lock(mutex);
    uhfFrequency = frequency;
}

void OutputManager::setUHFRate(std::int32_t link) {
    std::lock_guard lock(mutex);
    uhfLink = link;
}

// The flag also decides whether setSBASCorrection accepts data and whether solution type 5 counts
// as available. After switching off, the SBAS events are cleared one by one with true.
void OutputManager::setSBASEnabled(bool enabled) {
    {
        std::lock_guard lock(mutex);
        sbasEnabled = enabled;
        applyFeatureState("SBAS", enabled);
    }
    if (!enabled) {
        for (const std::int32_t eventId : sbasEvents) {
            eventLogger.resolveEvent(eventId, true, false);
        }
    }
}

void OutputManager::setSBASCorrection(const Halvorn::Encoders::SBASCorrection& correction) {
    std::lock_guard lock(mutex);
    EngineStatus& status = getEngineStatus();
    // With SBAS off a new correction marks the held one invalid and leaves its contents in place,
    // so readers must check the flag first.
    status.sbasValid = sbasEnabled;
    if (sbasEnabled) {
        status.sbasCorrection = correction;
    }
}

void OutputManager::setPTPStatus(const std::string& status, const std::string& source) {
    std::lock_guard lock(mutex);
    getEngineStatus().ptpStatus = status;
    getEngineStatus().ptpSource = source;
}

void OutputManager::setNTRIPInformation(const Halvorn::Encoders::NTRIPInformation& information) {
    // The status message maps these codes to texts: an unknown one is refused here rather than failing every
    // later status message.
    if (information.source < 0 || information.source > 1 || information.state < 0 || information.state > 2) {
        Halvorn::Logging::TraceLogger::instance().write(
            "ReceiverErrors", "NTRIP information refused: source " + std::to_string(information.source) + ", state " +
                                  std::to_string(information.state));
        // The information accepted last stays in the status.
        return;
    }
    std::lock_guard lock(mutex);
    getEngineStatus().ntripInformation = information;
}

void OutputManager::setSpoofingCalibration(const Halvorn::Core::DateTime& lastCalibration) {
    std::lock_guard lock(mutex);
    getEngineStatus().lastCalibration = lastCalibration;
}

void OutputManager::setRFSpectrumPath(bool secondPath) {
    std::lock_guard lock(mutex);
    rfSecondPath = secondPath;
}

void OutputManager::setRFSpectrum(const Halvorn::Encoders::RFSpectrum& spectrum) {
    std::lock_guard lock(mutex);
    // Two comparisons in one: with the second path chosen only signal type 19 is taken, and with
    // the first path chosen any type but 19. The rest is dropped, so the status does not alternate
    // between the paths.
    if (rfSecondPath == (spectrum.signalType == secondPathSignalType)) {
        getEngineStatus().rfSpectrum = spectrum;
    }
}

// Takes no lock; the setters that call it already hold the mutex. The encoders are told at once
// and do not wait for the next epoch.
void OutputManager::sendReceiverInformation() {
    for (const auto& encoder : monitoringEncoders) {
        encoder->updateReceiverInformation(getEngineStatus().lbandInformation, getEngineStatus().gnssInformation);
    }
}

// An empty model is stored too, which makes hasModelFlag false again, but the encoders hear
// nothing and keep the permissions they had.
void OutputManager::setReceiverCapabilities(const std::optional<Configuration::ReceiverModel>& model) {
    std::lock_guard lock(mutex);
    receiverModel = model;
    if (!receiverModel) {
        return;
    }
    for (const auto& encoder : monitoringEncoders) {
        encoder->updatePermissions(*receiverModel);
    }
}

void OutputManager::setGNSSInformation(const std::vector<Configuration::GNSSCardInfo>& cards) {
    std::lock_guard lock(mutex);
    getEngineStatus().setCards(cards);
    sendReceiverInformation();
}

// Stores both kinds of card before the single send, so the encoders do not see new GNSS cards
// beside an old L-band card.
void OutputManager::setGNSSIdentity(const std::vector<Configuration::GNSSCardInfo>& cards,
                                    const LBandInformation::CardInformation& lbandCard) {
    std::lock_guard lock(mutex);
    getEngineStatus().lbandInformation.setCardInformation(lbandCard);
    getEngineStatus().setCards(cards);
    sendReceiverInformation();
}

void OutputManager::setGNSSAltModels(const std::vector<std::string>& models) {
    std::lock_guard lock(mutex);
    getEngineStatus().setAltModels(models);
    sendReceiverInformation();
}

// Type 0 makes processEpoch replace the solution heights by the one from setSolutionHeight.
void OutputManager::setReceiverType(std::int32_t type) {
    std::lock_guard lock(mutex);
    receiverType = type;
}

// Fills one half of the secondary solution, and setPositionStatus fills the other. Whichever comes
// first creates it, so the other half can still hold its initial values.
void OutputManager::setPositionQuality(std::int32_t satellitesUsed, double hdop,
                                       const std::vector<std::string>& names) {
    std::lock_guard lock(mutex);
    auto& secondary = getEngineStatus().secondarySolution;
    if (!secondary) {
        secondary.emplace();
    }
    secondary->satellitesUsed = satellitesUsed;
    secondary->hdop = hdop;
    secondary->constellations = names;
}

void OutputManager::setPositionStatus(double sd2D, std::int32_t type, const std::string& text) {
    std::lock_guard lock(mutex);
    auto& secondary = getEngineStatus().secondarySolution;
    if (!secondary) {
        secondary.emplace();
    }
    secondary->sd2D = sd2D;
    secondary->type = type;
    secondary->status = text;
}

void OutputManager::setSolutionHeight(double height) {
    std::lock_guard lock(mutex);
    solutionHeight = height;
}

// Kept per solution type; processEpoch writes it into each solution of that type, with or without
// INS aiding.
void OutputManager::setVerticalSD(double sd, std::int32_t solutionType) {
    std::lock_guard lock(mutex);
    verticalSDs[solutionType] = sd;
}

// The receiver's heading comes first, then that of the INS while it is converging or good. An
// external heading is not used here, so with nothing else the target ranges stay empty. The result
// is in radians.
std::optional<double> OutputManager::currentHeading() const {
    const EngineStatus& status = *engineStatus;
    if (status.receiverHeadingValid) {
        return status.receiverHeading;
    }
    if (status.insRecord &&
        (status.insRecord->status == insStatusConverging || status.insRecord->status == insStatusGood)) {
        return status.insRecord->heading;
    }
    return std::nullopt;
}

// Fills referencePositions without clearing it, so callers empty the map first. processEpoch and
// setVesselReferences both do, which keeps points of removed references or older epochs out.
void OutputManager::computeReferencePositions(const GNSSData::SolutionInformation& solution,
                                              std::optional<double> heading) {
    for (const VesselReference& reference : vesselReferences) {
        if (reference.atSolution) {
            referencePositions.insert_or_assign(reference.id, solution.getPosition());
            continue;
        }
        // An offset cannot be turned into north and east without a heading, so the point gets no
        // position this time.
        if (!heading) {
            continue;
        }
        // The vessel frame (forward, starboard) turned clockwise by the heading into (north, east): a forward
        // offset ends at the heading's bearing, a starboard one 90 degrees to the right of it.
        const double h = *heading;
        // With a heading of pi/2 (east), 10 forward gives north 0 and east 10, and 5 to starboard
        // gives north -5 and east 0, which is south of the antenna and so to the right of the bow.
        const double north = reference.offsetX * std::cos(h) - reference.offsetY * std::sin(h);
        const double east = reference.offsetX * std::sin(h) + reference.offsetY * std::cos(h);
        // The arguments of atan2 are east and then north, which gives a bearing clockwise from
        // north and not the mathematical angle from the x axis.
        const Halvorn::Coordinates::RhumbLine line(std::hypot(north, east), std::atan2(east, north));
        GeodeticVector moved = Halvorn::Coordinates::applyRhumbLine(solution.getPosition(), line);
        // A point beyond a pole (a vessel within its offset of one) has no position: it measures nothing this epoch.
        if (moved.isValid()) {
            referencePositions.insert_or_assign(reference.id, std::move(moved));
        } else {
            referencePositions.erase(reference.id);
        }
    }
}

// Recomputes the points at once from the solution last sent, so getTargetPosition knows new
// references before the next epoch. The solution is picked by type and INS flag, just as
// processEpoch does it.
void OutputManager::setVesselReferences(const std::vector<VesselReference>& references) {
    std::lock_guard lock(mutex);
    vesselReferences = references;
    referencePositions.clear();
    const auto& solutions = getEngineStatus().solutions;
    const auto current = std::find_if(solutions.begin(), solutions.end(), [&](const auto& solution) {
        return static_cast<std::int32_t>(solution.getSolutionType()) == getEngineStatus().selectedSolutionType &&
               solution.isINS() == selectedINSAided;
    });
    if (current != solutions.end()) {
        computeReferencePositions(*current, currentHeading());
    }
}

// getTargetPosition sees the new targets immediately; their ranges appear with the next good
// epoch.
void OutputManager::setTargets(const std::vector<Target>& newTargets) {
    std::lock_guard lock(mutex);
    targets = newTargets;
}

// Vessel references win over targets when an id is used by both. Throws when neither has it, which
// includes a reference that has no position at present, for example one with an offset while there
// is no heading.
GeodeticVector OutputManager::getTargetPosition(std::uint64_t id) {
    {
        std::lock_guard lock(mutex);
        if (const auto found = referencePositions.find(id); found != referencePositions.end()) {
            return found->second;
        }
        // A target may be measured from another target, whose position is known without any epoch.
        const auto target =
            std::find_if(targets.begin(), targets.end(), [id](const Target& held) { return held.id == id; });
        if (target != targets.end()) {
            return target->position;
        }
    }
    throw std::out_of_range("invalid map<K, T> key");
}

void OutputManager::setTidesReferencePoint(const std::string& referencePoint) {
    std::lock_guard lock(mutex);
    tidesReferencePoint = referencePoint;
}

std::uint64_t OutputManager::getCurrentLinkUid() {
    return static_cast<std::uint64_t>(getEngineStatus().lbandInformation.getUid());
}

// The L-band record is itself a correction link and is checked before the others. Returns a
// reference into the engine status, so changes made through it take effect there; an unknown uid
// throws.
GNSSData::CorrectionLink& OutputManager::getLink(std::uint64_t uid) {
    EngineStatus& status = getEngineStatus();
    if (static_cast<std::uint64_t>(status.lbandInformation.getUid()) == uid) {
        return status.lbandInformation;
    }
    for (auto& link : status.correctionLinks) {
        if (static_cast<std::uint64_t>(link.getUid()) == uid) {
            return link;
        }
    }
    throw std::out_of_range("Could not find link with uid of " + std::to_string(uid));
}

// Follows how long each satellite has been weak and which constellations are still heard, and
// derives the low-signal and tracking-lost events from that. The counts live on between calls, so
// the result depends on how often this is called.
void OutputManager::updateSatelliteStatus(const GNSSData::SatelliteList& satellites,
                                          const GNSSData::SignalTable& signalLevels) {
    std::lock_guard lock(mutex);
    // A satellite that drops out of the list loses its count and starts from zero when it returns.
    std::erase_if(weakSignalCounts, [&](const auto& entry) { return !satellites.contains(entry.first); });
    std::set<std::int32_t> heard;
    for (const auto& entry : satellites) {
        const auto levels = signalLevels.find(entry.satellite);
        if (levels == signalLevels.end()) {
            // A missing level ends the run of weak updates, and the satellite does not count as
            // heard either.
            weakSignalCounts.erase(entry.satellite);
            continue;
        }
        heard.insert(static_cast<std::int32_t>(entry.satellite.getConstellation()));
        bool weak = false;
        // Low satellites are naturally weak, so only those above 30 degrees with known geometry
        // are judged.
        if (entry.geometryValid && entry.elevation > weakSignalElevation) {
            const auto level = levels->second.find(std::string(referenceSignal(entry.satellite.getConstellation())));
            weak = level != levels->second.end() && level->second < weakSignalLevel;
        }
        if (weak) {
            ++weakSignalCounts[entry.satellite];
        } else {
            // Erasing on a good update is what makes the count one of consecutive weak updates.
            weakSignalCounts.erase(entry.satellite);
        }
    }
    std::int32_t weakConstellations = 0;
    std::vector<std::pair<std::int32_t, bool>> lost;
    for (const auto& constellation : getEngineStatus()) {
        const std::int32_t code = constellation.getConstellation();
        // Lost means that the record still lists tracked satellites while this update brought no
        // level for the constellation. One that was not tracked before is not reported as lost.
        lost.emplace_back(code, !constellation.getTrackedSatellites().empty() && !heard.contains(code));
        const auto weakSatellites = std::count_if(weakSignalCounts.begin(), weakSignalCounts.end(), [&](const auto& e) {
            return static_cast<std::int32_t>(e.first.getConstellation()) == code && e.second > weakSignalUpdates;
        });
        // A constellation counts as weak from two weak satellites on, and the event needs two such
        // constellations. Five weak satellites of one constellation do not raise it; two in each
        // of two constellations do.
        weakConstellations += weakSatellites > 1 ? 1 : 0;
    }
    eventLogger.setEventState(lowSignalEvent, weakConstellations > 1, false, catalogueSeverity);
    for (const auto& [code, isLost] : lost) {
        if (const auto eventId = constellationLostEvent(code)) {
            eventLogger.setEventState(*eventId, isLost, false, catalogueSeverity);
        }
    }
}

// Compares new entries with those held for the beam and sets its three events. The entries are
// only read and not stored. A valid beam id without a held record changes no event.
void OutputManager::setBeamStatusEvents(std::int32_t beamId,
                                        const std::vector<GNSSData::BeamAssignment::Entry>& entries) {
    // The ids are used as an array index below, so anything outside 0 to 2 is refused first.
    if (beamId < 0 || beamId >= static_cast<std::int32_t>(beamEvents[0].size())) {
        throw std::out_of_range("invalid map<K, T> key");
    }
    const auto beamIndex = static_cast<std::size_t>(beamId);
    bool changed = false;
    bool idle = false;
    {
        std::lock_guard lock(mutex);
        const GNSSData::BeamAssignment* beam = getEngineStatus().lbandInformation.findBeam(beamId);
        if (beam == nullptr) {
            return;
        }
        // Changed means that a new entry has a name the beam did not hold. With A and B held, a
        // report of A alone is no change, while A and C is. A beam with no entries yet has nothing
        // to change from.
        changed = !beam->entries.empty() && std::any_of(entries.begin(), entries.end(), [&](const auto& entry) {
            return std::none_of(beam->entries.begin(), beam->entries.end(),
                                [&](const auto& held) { return held.name == entry.name; });
        });
        // Copied out under the lock, as the beam record must not be read once the lock is
        // released.
        idle = beam->mode == "IDLE";
    }
    eventLogger.setEventState(beamEvents[0][beamIndex], changed, false, catalogueSeverity);
    // An idle beam is not expected to receive, so both reception events are cleared whatever the
    // entries say.
    if (idle) {
        eventLogger.setEventState(beamEvents[2][beamIndex], false, true, catalogueSeverity);
        eventLogger.setEventState(beamEvents[1][beamIndex], false, true, catalogueSeverity);
        return;
    }
    // One entry in sync is enough, and likewise one at 32.5 or above for the signal. An empty list
    // satisfies neither, so it raises both events.
    const bool syncLost = std::none_of(entries.begin(), entries.end(), [](const auto& entry) { return entry.flag; });
    const bool lowSignal = std::none_of(entries.begin(), entries.end(),
                                        [](const auto& entry) { return entry.value >= lockedSignalLevel; });
    eventLogger.setEventState(beamEvents[2][beamIndex], syncLost, false, catalogueSeverity);
    eventLogger.setEventState(beamEvents[1][beamIndex], lowSignal, false, catalogueSeverity);
}

// Copies the constellation switches of the L-band services to the same services on the other
// links. It goes in this direction only, and covers the PPP services and station service 2; a
// service the L-band link lacks keeps its own switches.
void OutputManager::updateLinkServices() {
    std::lock_guard lock(mutex);
    EngineStatus& status = getEngineStatus();
    LBandInformation& lband = status.lbandInformation;
    for (auto& link : status.correctionLinks) {
        for (const std::int32_t service : link) {
            if (GNSSData::CorrectionLink::isPPPService(service) && lband.hasService(service)) {
                const auto& source = lband.getPPPService(service);
                for (const std::int32_t code : source) {
                    // The state is copied whether on or off, so a constellation disabled on the
                    // L-band link is disabled here too.
                    link.getPPPService(service).setConstellationEnabled(code, source.isConstellationEnabled(code));
                }
            } else if (service == 2 && lband.hasService(service)) {
                const auto& source = lband.getStationService(service);
                for (const std::int32_t code : source) {
                    link.getStationService(service).setConstellationEnabled(code, source.isConstellationEnabled(code));
                }
            }
        }
    }
}

// Types 1 and 2 need their PPP service with at least one constellation enabled, and type 3 needs
// at least one station. Takes no lock because updateSolutionEvents calls it with the mutex held;
// other callers go through isServiceEnabled.
bool OutputManager::isServiceAvailable(std::int32_t solutionType) const {
    const LBandInformation& lband = engineStatus->lbandInformation;
    switch (solutionType) {
        case vrelType:
            return lband.hasService(0) && !enabledConstellations(lband.getPPPService(0)).empty();
        case kastoType:
            return lband.hasService(1) && !enabledConstellations(lband.getPPPService(1)).empty();
        case tolvaretType:
            return lband.hasService(2) && lband.getStationService(2).getNumberOfStations() > 0;
        case 4:
        case 6:
        case 7:
        case 8:
            return true;
        case sbasType:
            return sbasEnabled;
        default:
            return false;
    }
}

bool OutputManager::isServiceEnabled(std::int32_t solutionType) {
    std::lock_guard lock(mutex);
    return isServiceAvailable(solutionType);
}

// An empty set can mean that the service is absent, that it is not one of 0 to 2, or that no
// constellation is enabled; the caller cannot tell these apart.
std::set<std::int32_t> OutputManager::getServiceConstellations(std::int32_t service) {
    std::lock_guard lock(mutex);
    const LBandInformation& lband = getEngineStatus().lbandInformation;
    if ((service == 0 || service == 1) && lband.hasService(service)) {
        return enabledConstellations(lband.getPPPService(service));
    }
    if (service == 2 && lband.hasService(service)) {
        return enabledConstellations(lband.getStationService(service));
    }
    return {};
}

// A constellation counts when its record reports a tracked signal; the entry with code 0 is left
// out.
std::set<std::int32_t> OutputManager::getTrackedConstellations() {
    std::lock_guard lock(mutex);
    std::set<std::int32_t> codes;
    for (const auto& constellation : getEngineStatus()) {
        if (constellation.getConstellation() != 0 && constellation.hasTrackedSignal()) {
            codes.insert(constellation.getConstellation());
        }
    }
    return codes;
}

// Builds a new list under the lock, so the caller can go through it while the records are being
// updated.
GNSSData::SatelliteList OutputManager::getTrackedSatellites() {
    std::lock_guard lock(mutex);
    GNSSData::SatelliteList list;
    for (const auto& constellation : getEngineStatus()) {
        const auto code = static_cast<Halvorn::Constellations::Constellation>(constellation.getConstellation());
        for (const auto& [prn, satellite] : constellation.getTrackedSatellites()) {
            list.add(GNSSData::SatelliteListEntry(SVIdentifier(prn, code), satellite.getLookAngles().azimuth,
                                                  satellite.getLookAngles().elevation, true));
        }
    }
    return list;
}

}  // namespace Trelmar::Output
