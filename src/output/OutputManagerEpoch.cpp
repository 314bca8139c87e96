// The per-epoch processing of the output manager: tides, solution events, time-outs, geometry, targets and the
// status message of every monitoring encoder.

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>

#include "coordinates/RhumbLine.h"
#include "core/TraceLogger.h"
#include "output/OutputManager.h"

namespace Trelmar::Output {

using GNSSData::SolutionInformation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::GPSTime;
using Halvorn::Encoders::EngineStatus;

namespace {

// Runs one epoch's solutions through the manager and ends by sending the engine status to the
// monitoring encoders. processEpoch holds the mutex throughout and calls the other methods in a
// fixed order, because several of them compare the new solutions with the engine status still
// holding those of the epoch before. Tides come first and go out even with no monitoring encoder.
// Events follow, then the time-outs, and after them the geometry and target ranges, which rely on
// the heading the time-outs have left valid. The new solutions move into the status last and
// become the previous epoch of the next call.
constexpr std::int32_t catalogueSeverity = Halvorn::Events::EventLogger::catalogueSeverity;

constexpr std::int32_t calculationChangedEvent = 411;
constexpr std::int32_t uncorrectedUnavailableEvent = 1501;
constexpr std::int32_t headingDataLostEvent = 503;
constexpr std::int32_t insDataLostEvent = 602;

// Time-outs and hold-off are in seconds of the manager's GNSS time, not of the computer's clock,
// so they run only as gnssTime advances.
constexpr double headingTimeout = 30.0;
constexpr double insTimeout = 5.0;
constexpr double correctionSourceHoldOff = 60.0;
constexpr double signalDropLevel = 10.0;
constexpr std::size_t signalDropSatellites = 2;  // more than this many satellites is a drop
constexpr std::size_t speedWindowSize = 10;

constexpr std::int32_t insPPPPositionType = 74;
constexpr std::uint32_t insSolutionGood = 3;
constexpr std::int32_t noService = 5;

// Condition kinds of the solution event table.
constexpr std::int32_t kindUnavailable = 0;
constexpr std::int32_t kindCorrectionSource = 6;
// Kinds 0, 6 and 9 are handled in updateCurrentSolutionEvents itself. The other kinds in the table
// are the case numbers of evaluateSolutionCondition, so a new kind needs a branch in one of the
// two places.
constexpr std::int32_t kindSignalDrop = 9;

struct EventRow {
    std::int32_t type;
    // (kind, event id) in kind order.
    std::vector<std::pair<std::int32_t, std::int32_t>> events;
};

// One row per solution type, listing only the conditions that apply to it; a type without a row,
// such as 8, gets no solution events. Look the ids up instead of computing them: most are the
// row's first id plus the kind (type 3, kind 4 gives 1205), but kind 9 of type 6 is 1511.
const std::vector<EventRow>& solutionEventTable() {
    static const std::vector<EventRow> table{
        {0, {{0, 1601}, {1, 1602}, {2, 1603}, {7, 1608}}},
        {1, {{0, 1001}, {1, 1002}, {2, 1003}, {5, 1006}, {6, 1007}, {7, 1008}}},
        {2, {{0, 1101}, {1, 1102}, {2, 1103}, {5, 1106}, {6, 1107}, {7, 1108}}},
        {3, {{0, 1201}, {1, 1202}, {2, 1203}, {3, 1204}, {4, 1205}, {7, 1208}}},
        {4, {{0, 1301}, {1, 1302}, {3, 1304}, {4, 1305}, {7, 1308}}},
        {5, {{0, 1401}, {1, 1402}}},
        {6, {{0, 1501}, {1, 1502}, {2, 1503}, {7, 1508}, {9, 1511}}},
    };
    return table;
}

// Returns null for a type without a row, which callers take as nothing to report. The pointer
// stays good for the whole run because the table is a constant static.
const EventRow* findRow(std::int32_t type) {
    const auto& table = solutionEventTable();
    const auto found =
        std::find_if(table.begin(), table.end(), [type](const EventRow& row) { return row.type == type; });
    return found != table.end() ? &*found : nullptr;
}

// The order in which a vanished solution's position-unavailable event is raised: only the first one still
// missing counts.
constexpr std::array<std::int32_t, 4> unavailablePriority{3, 5, 4, 6};

std::int32_t typeOf(const SolutionInformation& solution) {
    return static_cast<std::int32_t>(solution.getSolutionType());
}

// Counts INS-aided solutions too, so a type still delivered in its INS-aided form is not seen as
// vanished by updateSolutionEvents.
bool hasType(const std::vector<SolutionInformation>& solutions, std::int32_t type) {
    return std::any_of(solutions.begin(), solutions.end(),
                       [type](const SolutionInformation& solution) { return typeOf(solution) == type; });
}

// The C/N0 table of a satellite as the constellation records last stored it; none when no record holds it.
const GNSSData::SignalValues* currentLevels(const EngineStatus& status, SVIdentifier satellite) {
    const auto code = static_cast<std::int32_t>(satellite.getConstellation());
    const auto record = std::find_if(status.begin(), status.end(),
                                     [code](const auto& held) { return held.getConstellation() == code; });
    if (record == status.end()) {
        return nullptr;
    }
    const auto found = record->getSatellites().find(satellite.getPRN());
    return found != record->getSatellites().end() ? &found->second.signalStrengths : nullptr;
}

double elapsed(const GPSTime& now, const GPSTime& since) { return GPSTime::secondsSince(now, since); }

}  // namespace

// Takes the solutions by value because deltas, vertical deviations and heights are written into
// them before they are moved into the status.
void OutputManager::processEpoch(std::vector<SolutionInformation> solutions, std::int32_t selectedType,
                                 bool selectedINSAided, const std::optional<Halvorn::NovAtel::INSPVAXLog>& insLog) {
    std::lock_guard lock(mutex);
    EngineStatus& status = getEngineStatus();
    // Assigned on each epoch, so an epoch without a usable tide solution also removes the tide
    // information of the one before.
    status.tideInformation = processTides(solutions, insLog);
    if (monitoringEncoders.empty()) {
        return;
    }
    computeSolutionDeltas(solutions);

    // The first epoch has nothing to compare with and reports no change. After that the event is
    // on only in the epoch of the change: selected types 1, 1, 3, 3 give nothing, false, true,
    // false.
    if (status.selectedSolutionType != EngineStatus::noSolutionType) {
        eventLogger.setEventState(calculationChangedEvent, selectedType != status.selectedSolutionType, false,
                                  catalogueSeverity);
    }
    status.selectedSolutionType = selectedType;
    this->selectedINSAided = selectedINSAided;

    // Both event passes read status.solutions as the previous epoch, so they must run before the
    // move at the end of this method.
    updateSolutionEvents(solutions);
    updateCurrentSolutionEvents(solutions);
    // A solution of a type other than 6, 8, 10 and 11 makes event 1501 pointless. This comes after
    // both event passes and so has the last word when they have just raised 1501.
    if (std::any_of(solutions.begin(), solutions.end(), [](const SolutionInformation& solution) {
            const std::int32_t type = typeOf(solution);
            return type != 6 && type != 8 && type != 10 && type != 11;
        })) {
        eventLogger.resolveEvent(uncorrectedUnavailableEvent, false, false);
    }
    // Must follow updateCurrentSolutionEvents, which compares this epoch's levels with the stored
    // ones. Rebuilt earlier, the table would be compared with itself and no drop would show.
    rebuildPreviousSignalLevels(solutions);

    // Type and INS flag must both match, since the same type can be present with and without INS
    // aiding. No match is treated below like a bad solution.
    const auto selected = std::find_if(solutions.begin(), solutions.end(), [&](const SolutionInformation& solution) {
        return typeOf(solution) == selectedType && solution.isINS() == selectedINSAided;
    });
    if (selected != solutions.end()) {
        // Indexed by solution type: types 1 to 4 map to services 0 to 3, and other types to
        // noService. Without a selected solution the active service keeps its last value.
        static constexpr std::array<std::int32_t, 5> activeServices{noService, 0, 1, 2, 3};
        const std::int32_t type = typeOf(*selected);
        status.lbandInformation.setActiveService(type >= 1 && type <= 4 ? activeServices[type] : noService);
    }
    // Runs before the target ranges so that a heading or INS record that has just timed out is no
    // longer used to place the vessel references.
    checkTimeouts();

    // Filled again by computeTargetRanges. Clearing it first keeps reference points of an earlier
    // epoch from answering getTargetPosition when this epoch has no position.
    referencePositions.clear();
    if (selected == solutions.end() || selected->isBad()) {
        status.lbandInformation.updateBeamGeometry(Halvorn::Core::GeodeticVector());
        // The averaging windows start afresh after a gap, so speeds and courses from before it do
        // not blend into the values after it.
        courseWindow.clear();
        speedWindow.clear();
        status.speedOverGround = 0.0;
        status.courseOverGround = 0.0;
    } else {
        updateGeometry(*selected);
        status.targetRanges = computeTargetRanges(*selected);
    }

    if (tidesProcessor != nullptr && tidesProcessor->hasNewHistory()) {
        const auto history = tidesProcessor->getTidesHistory();
        for (const auto& encoder : monitoringEncoders) {
            encoder->setTidesHistory(history);
        }
    }
    // Deltas, geometry and ranges are already computed at this point, so they rest on the heights
    // the solutions came with. For receiver type 0 the height from setSolutionHeight then replaces
    // the height of each solution.
    for (SolutionInformation& solution : solutions) {
        solution.setVerticalSD(verticalSDs[typeOf(solution)]);
        if (receiverType == 0) {
            solution.setHeight(solutionHeight);
        }
    }
    status.solutions = std::move(solutions);
    for (const auto& encoder : monitoringEncoders) {
        encoder->sendStatus(status);
    }
}

// Gives the tide information for the status, or none when there is no processor or no solution of
// type 1 or 2 without INS aiding; in that case the tides encoders are not called either.
std::optional<Halvorn::Encoders::TideInformation> OutputManager::processTides(
    const std::vector<SolutionInformation>& solutions, const std::optional<Halvorn::NovAtel::INSPVAXLog>& insLog) {
    if (tidesProcessor == nullptr) {
        return std::nullopt;
    }
    // Type 1 is tried before type 2, and the first one found decides. Its quality is not checked
    // here, so a bad type 1 solution is still preferred to a good type 2.
    for (const std::int32_t type : {1, 2}) {
        const auto found = std::find_if(solutions.begin(), solutions.end(), [type](const SolutionInformation& s) {
            return typeOf(s) == type && !s.isINS();
        });
        if (found == solutions.end()) {
            continue;
        }
        // With the reference point at the IMU the GNSS solution serves only as a carrier, and its
        // position is replaced by the one in the INS log.
        if (tidesReferencePoint == "IMU") {
            return computeINSTides(*found, insLog);
        }
        return sendTides(tidesProcessor->update(*found));
    }
    return std::nullopt;
}

// Hands the result to the tides encoders at once and returns it unchanged, so the status message
// carries the same values.
Halvorn::Encoders::TideInformation OutputManager::sendTides(Halvorn::Encoders::TideInformation information) {
    for (const auto& encoder : tidesEncoders) {
        encoder->onTideInformation(information);
    }
    return information;
}

// Works on its own copy. The copy is first stripped to a settling solution without a position, and
// only a log with good INS status and position type 74 fills it again. The tides processor is
// therefore updated either way, and a missing or unsuitable log reaches it as a settling solution
// that keeps the GNSS solution's time.
Halvorn::Encoders::TideInformation OutputManager::computeINSTides(
    SolutionInformation solution, const std::optional<Halvorn::NovAtel::INSPVAXLog>& insLog) {
    solution.setSettling();
    solution.setPosition(Halvorn::Core::GeodeticVector());
    solution.setUndulation(0.0);
    solution.setStandardDeviations(0.0, 0.0, 0.0);
    if (insLog && insLog->insStatus == insSolutionGood && insLog->positionType == insPPPPositionType) {
        const auto& log = *insLog;
        solution.setSolutionTime(log.time);
        solution.setGood();
        // The undulation is added to the log's height to get the height above the ellipsoid: 12.0
        // with an undulation of 40.0 gives 52.0.
        Halvorn::Core::GeodeticVector position(log.position.getFirst(), log.position.getSecond(),
                                               log.position.getThird() + log.undulation);
        const double latitude = log.position.getFirst();
        const double longitude = log.position.getSecond();
        // Angles are in radians. The longitude range is half open, so the antimeridian counts as
        // +pi and not as -pi. A NaN fails each comparison and leaves the position invalid.
        position.setValid(latitude >= -M_PI / 2 && latitude <= M_PI / 2 && longitude > -M_PI && longitude <= M_PI);
        solution.setPosition(position);
        solution.setUndulation(log.undulation);
        solution.setStandardDeviations(log.positionDeviation.getFirst(), log.positionDeviation.getSecond(),
                                       log.positionDeviation.getThird());
        solution.setINS(true);
    }
    return sendTides(tidesProcessor->update(solution));
}

// Gives each good solution its difference to the good solutions of other types, keyed by the
// other's type. Bad solutions neither receive deltas nor serve as a partner.
void OutputManager::computeSolutionDeltas(std::vector<SolutionInformation>& solutions) const {
    for (SolutionInformation& solution : solutions) {
        if (solution.isBad()) {
            continue;
        }
        std::map<std::int32_t, Halvorn::Coordinates::NorthEastUp> deltas;
        for (const SolutionInformation& other : solutions) {
            if (&other == &solution || other.isBad() || typeOf(other) == typeOf(solution)) {
                continue;
            }
            // try_emplace keeps the first entry, so when a type is present with and without INS
            // aiding, the one earlier in the list supplies the delta.
            deltas.try_emplace(typeOf(other),
                               Halvorn::Coordinates::GeodeticDifference(other.getPosition(), solution.getPosition()));
        }
        solution.setDeltas(deltas);
    }
}

// Looks for types that the previous epoch had without INS aiding and that are now gone altogether.
// Their condition events are cleared, and the position-unavailable event may be raised. A type
// counts as vanished in a single epoch only, because the next one no longer finds it among the
// previous solutions.
void OutputManager::updateSolutionEvents(const std::vector<SolutionInformation>& solutions) {
    for (const SolutionInformation& previous : getEngineStatus().solutions) {
        const std::int32_t type = typeOf(previous);
        const EventRow* row = findRow(type);
        if (previous.isINS() || hasType(solutions, type) || row == nullptr) {
            continue;
        }
        for (const auto& [kind, eventId] : row->events) {
            if (kind != kindUnavailable) {
                // The call is not repeated in later epochs, so it passes true, as clearHeading
                // does for a clear that must work at the first attempt.
                eventLogger.resolveEvent(eventId, true, false);
                continue;
            }
            const auto rank = std::find(unavailablePriority.begin(), unavailablePriority.end(), type);
            // Types 0, 1 and 2 have no rank, so their disappearance alone raises no unavailable
            // event, and neither does that of a service that is not available.
            if (!isServiceAvailable(type) || rank == unavailablePriority.end()) {
                continue;
            }
            // Checks only the types ranked before this one. When type 4 vanishes, 3 and 5 are
            // looked at: with either still present nothing is raised, with both missing 1301 is.
            // Type 3 is first and has nothing before it to hold it back.
            const bool earlierPresent = std::any_of(unavailablePriority.begin(), rank,
                                                    [&](std::int32_t earlier) { return hasType(solutions, earlier); });
            if (!earlierPresent) {
                eventLogger.setEventState(eventId, true, false, catalogueSeverity);
            }
        }
    }
}

// Judges the conditions of each solution without INS aiding that has a table row, against its
// predecessor of the same type. INS-aided solutions raise no events of their own here.
void OutputManager::updateCurrentSolutionEvents(const std::vector<SolutionInformation>& solutions) {
    const auto& previousSolutions = getEngineStatus().solutions;
    for (const SolutionInformation& solution : solutions) {
        if (solution.isINS()) {
            continue;
        }
        const std::int32_t type = typeOf(solution);
        const EventRow* row = findRow(type);
        if (row == nullptr) {
            continue;
        }
        const auto previousFound =
            std::find_if(previousSolutions.begin(), previousSolutions.end(),
                         [type](const SolutionInformation& s) { return typeOf(s) == type && !s.isINS(); });
        // Null when the type has just appeared. Conditions that need a comparison then leave their
        // events as they are.
        const SolutionInformation* previous = previousFound != previousSolutions.end() ? &*previousFound : nullptr;
        for (const auto& [kind, eventId] : row->events) {
            if (solution.isBad()) {
                // A bad solution raises only the unavailable event and clears the other ones,
                // since its satellite counts and DOP values say nothing useful.
                eventLogger.setEventState(eventId, kind == kindUnavailable, false, catalogueSeverity);
            } else if (kind == kindUnavailable) {
                eventLogger.resolveEvent(eventId, false, false);
            } else if (kind == kindCorrectionSource) {
                applyCorrectionSourceRule(eventId, solution, previous);
            } else if (kind == kindSignalDrop) {
                // No table for this type means it was absent in the previous epoch, so there is
                // nothing to measure a drop against and the event is left alone.
                const auto levels = previousSignalLevels.find(type);
                if (levels != previousSignalLevels.end()) {
                    eventLogger.setEventState(eventId, hasSignalDrop(solution, levels->second), false,
                                              catalogueSeverity);
                }
            } else {
                evaluateSolutionCondition(kind, eventId, solution, previous);
            }
        }
    }
}

// Turns one condition into an event state. An empty result means the condition could not be
// judged, and the event then keeps its state; this differs from false, which clears it.
void OutputManager::evaluateSolutionCondition(std::int32_t kind, std::int32_t eventId,
                                              const SolutionInformation& solution,
                                              const SolutionInformation* previous) {
    std::optional<bool> result;
    switch (kind) {
        case 1:
            result = solution.getUsedSatellites().size() < 7;
            break;
        case 2:
            // One of the three values above 4 is enough; exactly 4 still passes.
            result = solution.getHDOP() > 4 || solution.getPDOP() > 4 || solution.getVDOP() > 4;
            break;
        case 3:
            result = solution.getUsedStations() == 0;
            break;
        case 4:
            if (previous != nullptr) {
                // Compares with the epoch before and not with a long-term level, so the event
                // lasts one epoch per loss: station counts 5, 3, 3 give true and then false.
                result = solution.getUsedStations() < previous->getUsedStations();
            }
            break;
        case 5:
            result = solution.isSettling();
            break;
        case 7:
            if (previous != nullptr) {
                const auto now = solution.getUsedConstellations();
                const auto before = previous->getUsedConstellations();
                // True when a constellation used before is missing now: {1, 2} followed by {1}
                // raises the event, {1} followed by {1, 2} does not.
                result =
                    std::any_of(before.begin(), before.end(), [&](std::int32_t code) { return !now.contains(code); });
            }
            break;
        default:
            break;
    }
    if (result) {
        eventLogger.setEventState(eventId, *result, false, catalogueSeverity);
    }
}

// Raises the event when the correction source of type 1 or 2 changes, but not again within 60
// seconds of the last reported change. Only these two types have kind 6 in the event table, so
// each has its own stored source.
void OutputManager::applyCorrectionSourceRule(std::int32_t eventId, const SolutionInformation& solution,
                                              const SolutionInformation* previous) {
    const std::int32_t type = typeOf(solution);
    const std::int32_t service = type == 1 ? 0 : 1;
    CorrectionSource& stored = type == 1 ? vrelSource : kastoSource;
    auto& lband = getEngineStatus().lbandInformation;
    if (!lband.hasService(service)) {
        return;
    }
    const std::int32_t current = lband.getPPPService(service).getSourceId();
    // An id of -1 leaves the stored one untouched. A short gap is therefore bridged: 5, -1, 5 is
    // no change, while 5, -1, 7 is compared as 5 against 7.
    if (current == -1) {
        return;
    }
    if (previous != nullptr) {
        // The hold-off runs from the last reported change and is not extended by suppressed ones.
        // With a change reported at 0 s, one at 20 s is suppressed and one at 70 s is reported.
        const bool withinHoldOff = stored.changed.valid && elapsed(gnssTime, stored.changed) < correctionSourceHoldOff;
        if (current != stored.id && stored.id != -1 && !withinHoldOff) {
            eventLogger.setEventState(eventId, true, false, catalogueSeverity);
            stored.changed = gnssTime;
        } else {
            eventLogger.setEventState(eventId, false, false, catalogueSeverity);
        }
    }
    // Stored even when the change was suppressed or there was no previous solution, so an old
    // switch is not reported late.
    stored.id = current;
}

// True once more than two used satellites have each lost over 10 on at least one signal since the
// last epoch. Satellites without a level in either epoch are passed over.
bool OutputManager::hasSignalDrop(const SolutionInformation& solution, const GNSSData::SignalTable& previous) const {
    std::size_t dropped = 0;
    for (const auto& entry : solution.getUsedSatellites()) {
        const auto before = previous.find(entry.satellite);
        if (before == previous.end()) {
            continue;
        }
        const GNSSData::SignalValues* levels = currentLevels(*engineStatus, entry.satellite);
        if (levels == nullptr) {
            continue;
        }
        const auto& now = *levels;
        // Compares signal by signal and ignores a signal that is new. A fall from 45.0 to 34.5
        // counts; one from 45.0 to 35.0 does not.
        const bool drop = std::any_of(now.begin(), now.end(), [&](const auto& signal) {
            const auto old = before->second.find(signal.first);
            return old != before->second.end() && old->second - signal.second > signalDropLevel;
        });
        if (drop && ++dropped > signalDropSatellites) {
            return true;
        }
    }
    return false;
}

// Stores copies of the levels, because the records they come from are overwritten as new signals
// arrive. Types missing from this epoch lose their table, so a returning type starts without a
// comparison.
void OutputManager::rebuildPreviousSignalLevels(const std::vector<SolutionInformation>& solutions) {
    previousSignalLevels.clear();
    for (const SolutionInformation& solution : solutions) {
        auto& levels = previousSignalLevels[typeOf(solution)];
        for (const auto& entry : solution.getUsedSatellites()) {
            if (const GNSSData::SignalValues* current = currentLevels(*engineStatus, entry.satellite)) {
                levels[entry.satellite] = *current;
            }
        }
    }
}

// Drops a heading after more than 30 seconds and an INS record after more than 5 without new data.
// Dropping them also keeps the event from being raised again in the next epoch, since the first
// condition no longer holds.
void OutputManager::checkTimeouts() {
    EngineStatus& status = getEngineStatus();
    if (status.receiverHeadingValid && headingTime.valid && elapsed(gnssTime, headingTime) > headingTimeout) {
        eventLogger.setEventState(headingDataLostEvent, true, false, catalogueSeverity);
        status.receiverHeadingValid = false;
        status.headingSDValid = false;
    }
    if (status.insRecord && insTime.valid && elapsed(gnssTime, insTime) > insTimeout) {
        eventLogger.setEventState(insDataLostEvent, true, false, catalogueSeverity);
        status.insRecord.reset();
    }
}

// Refreshes whatever depends on where the vessel is: the outage prediction, the beam geometry, the
// stations in range and the averaged speed and course. Needs a good solution, which processEpoch
// checks before the call.
void OutputManager::updateGeometry(const SolutionInformation& selected) {
    EngineStatus& status = getEngineStatus();
    if (!visibilityPredictor) {
        visibilityPredictor = std::make_unique<GNSSData::VisibilityPredictor>(almanacStore);
    }
    // The epoch goes on without a prediction that cannot be made (no leap-second table yet): the predictor tries
    // again once a minute, and the failure is traced once until a prediction is made.
    try {
        visibilityPredictor->update(selected.getSolutionTime(), selected.getGeocentricPosition(),
                                    selected.getUsedConstellations(), selected.getElevationMask());
    } catch (const std::exception& error) {
        if (!predictionFailureTraced) {
            Halvorn::Logging::TraceLogger::instance().write(
                traceChannel, std::string("DOP outage prediction failed: ") + error.what() +
                                  ". Epochs go on without a prediction; it is tried again once a minute.");
            predictionFailureTraced = true;
        }
    }
    if (visibilityPredictor->isValid()) {
        // Arms the trace again, so a failure after a working period is written once more.
        predictionFailureTraced = false;
        std::vector<Halvorn::Encoders::PredictionWindow> windows;
        for (const auto& outage : visibilityPredictor->getOutages()) {
            windows.push_back({outage.start, outage.end});
        }
        status.prediction = std::move(windows);
    } else {
        status.prediction.reset();
    }
    auto& lband = status.lbandInformation;
    lband.updateBeamGeometry(selected.getPosition());
    // Service 2 is preferred and 3 is the fallback. The choice is made from the L-band link and
    // then used for the other links as well; links without that service are skipped.
    const std::int32_t stationService = lband.hasService(2) ? 2 : 3;
    if (lband.hasService(stationService)) {
        lband.getStationService(stationService).setStationsInRange(selected.getGeocentricPosition());
    }
    for (auto& link : status.correctionLinks) {
        if (link.hasService(stationService)) {
            link.getStationService(stationService).setStationsInRange(selected.getGeocentricPosition());
        }
    }
    courseWindow.push(selected.getCourse());
    // The new speed is added before the oldest is removed, so the window is never empty at the
    // division below. In the first epochs the mean covers fewer values: 4.0 and 5.0 give 4.5.
    speedWindow.push_back(selected.getSpeed());
    if (speedWindow.size() > speedWindowSize) {
        speedWindow.erase(speedWindow.begin());
    }
    status.speedOverGround =
        std::accumulate(speedWindow.begin(), speedWindow.end(), 0.0) / static_cast<double>(speedWindow.size());
    status.courseOverGround = courseWindow.hasValues() ? courseWindow.mean() : 0.0;
}

// Measures each target from each vessel reference that has a position. No value means there is no
// heading; an empty list means there was nothing to measure.
std::optional<std::vector<Halvorn::Encoders::TargetRange>> OutputManager::computeTargetRanges(
    const SolutionInformation& selected) {
    const std::optional<double> heading = currentHeading();
    // Comes before the heading check because references at the solution itself need no heading and
    // must stay available to getTargetPosition.
    computeReferencePositions(selected, heading);
    if (!heading) {
        return std::nullopt;
    }
    std::vector<Halvorn::Encoders::TargetRange> ranges;
    for (const VesselReference& reference : vesselReferences) {
        const auto position = referencePositions.find(reference.id);
        if (position == referencePositions.end()) {
            continue;
        }
        for (const Target& target : targets) {
            const auto line = Halvorn::Coordinates::calculateRhumbLine(target.position, position->second);
            // The ring is the number of radii smaller than the distance, in whatever order they
            // are listed: with radii 50, 100 and 200 a distance of 120 gives 2, and a distance of
            // exactly 100 gives 1.
            const auto ring =
                static_cast<std::uint64_t>(std::count_if(target.ringRadii.begin(), target.ringRadii.end(),
                                                         [&](double radius) { return radius < line.getDistance(); }));
            ranges.push_back({target.id, line.getDistance(), line.getBearing(), ring, reference.id});
        }
    }
    return ranges;
}

}  // namespace Trelmar::Output
