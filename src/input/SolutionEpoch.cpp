/*
 * Collects the position solutions of one epoch and turns them into the sorted, numbered list of
 * records that the context processes. onSolution gathers logs until one with sequence 0 closes the
 * set; processSolutionEpoch then runs under the object's mutex and goes on only if the latest
 * signal log has the same time as every solution. It publishes the satellites and signal levels
 * first, then builds the records, adds placeholders for expected services that are silent, sorts,
 * and hands over headings and records. EpochFacts carries what buildSolutionList noticed to the
 * later steps, while pppTier outlives the epoch.
 */
#include "input/SolutionEpoch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "core/GeodeticVector.h"
#include "gnssdata/ScintillationMonitor.h"
#include "input/TessarynCombinedNovAtel.h"
#include "receivers/settings/ReceiverUtilities.h"
#include "socketcomms/ScopeExit.h"

namespace Trelmar::Input {

namespace {

using GNSSData::SolutionInformation;

constexpr double degreesToRadians = 0.017453292519943295;
// Divides the log's speed to get metres per second: 19.4384449 becomes 10.
constexpr double knotsPerMetrePerSecond = 1.94384449;
// The error ellipse of the log is the 95 % ellipse; the records keep one sigma.
constexpr double ellipseScale = 2.447;
// The position limits in toSolutionInformation use this and pi, so latitude and longitude are
// checked in radians.
constexpr double halfPi = 1.5707963267948966;
constexpr double pi = 3.141592653589793;

// Flags of the solution log.
constexpr std::size_t primaryFlag = 0;
constexpr std::size_t headingFlag = 5;

struct SignalName {
    std::uint32_t code;
    std::string_view name;
};

// Several codes share one name, such as 68, 69 and 70 for "L2". The names become keys of the
// signal tables, so codes with the same name share one entry per satellite.
constexpr std::array<SignalName, 25> signalNames{{
    {33, "L1"},     {2177, "L1"},   {14753, "L1"}, {68, "L2"},    {69, "L2"},    {70, "L2"},     {2211, "L2"},
    {2212, "L2"},   {14787, "L2"},  {103, "L5"},   {14820, "L5"}, {2662, "L3"},  {10433, "E1"},  {10466, "E5A"},
    {10499, "E5B"}, {10565, "E6"},  {10572, "E6"}, {12673, "B1"}, {12674, "B1"}, {13012, "B2A"}, {12803, "B2B"},
    {12804, "B2B"}, {13077, "B2B"}, {12877, "B3"}, {12880, "B3"},
}};

// Raw types 9 to 17 are the receiver's INS-assisted solutions.
bool isINSRawType(std::uint32_t rawType) { return rawType >= 9 && rawType <= 17; }

}  // namespace

// Raw type 13 gives sbasSolution at age 0 and insFreeSolution at age 2.5. Raw type 9 is in neither
// table and gives noSolution, although isINSRawType counts it as INS-assisted.
std::int32_t solutionTypeOf(std::uint32_t rawType, double solutionAge) {
    // Raw types 0 to 8, then the INS-assisted 10 to 17, which become INS free once the solution has aged.
    static constexpr std::array<std::int32_t, 9> direct{noSolution,  uncorrectedSolution, thirdPartySolution,
                                                        noSolution,  sbasSolution,        tolvaretSolution,
                                                        rtkSolution, kastoSolution,       vrelSolution};
    // Indexed by raw type minus 10. It has no counterpart to the noSolution at index 3 of
    // `direct`, so from there on its entries sit one place lower: vrelSolution is index 8 there
    // and 7 here.
    static constexpr std::array<std::int32_t, 8> assisted{noSolution,    uncorrectedSolution, thirdPartySolution,
                                                          sbasSolution,  tolvaretSolution,    rtkSolution,
                                                          kastoSolution, vrelSolution};
    if (rawType < direct.size()) return direct[rawType];
    if (rawType >= 10 && rawType <= 17) return solutionAge > 0.0 ? insFreeSolution : assisted[rawType - 10];
    return noSolution;
}

// An empty name means the code is unknown; publishSignalLevels skips such signals.
std::string_view signalNameOf(std::uint32_t signalType) {
    for (const SignalName& entry : signalNames) {
        if (entry.code == signalType) return entry.name;
    }
    return {};
}

// The type comes from the caller, already mapped by solutionTypeOf; the raw type in the log is
// used here only to detect INS assistance.
SolutionInformation toSolutionInformation(std::int32_t type, const Halvorn::NovAtel::PositionSolutionLog& solution,
                                          bool pro) {
    SolutionInformation record(static_cast<GNSSData::SolutionType>(type));
    record.setSolutionTime(solution.time);
    if (solution.solutionStatus == 0) {
        record.setGood();
    } else if (solution.solutionStatus == 1) {
        record.setSettling();
    } else {
        record.setBad();
    }
    const double latitude = solution.position.getFirst();
    const double longitude = solution.position.getSecond();
    // The stored height is the log's third coordinate plus the undulation, so 100 with an
    // undulation of 45 becomes 145.
    Halvorn::Core::GeodeticVector position(latitude, longitude, solution.position.getThird() + solution.undulation);
    // An out-of-range position is still stored, only marked invalid. Longitude excludes -pi but
    // includes pi, so the antimeridian has a single valid value.
    position.setValid(latitude >= -halfPi && latitude <= halfPi && longitude > -pi && longitude <= pi);
    record.setPosition(position);
    record.setUndulation(solution.undulation);
    record.setStandardDeviations(solution.latitudeSigma, solution.longitudeSigma, solution.heightSigma);
    // A semi-major axis of 4.894 in the log is stored as 2. The orientation is an angle and is not
    // scaled.
    record.setErrorEllipse(solution.semiMajorAxis / ellipseScale, solution.semiMinorAxis / ellipseScale,
                           solution.orientation);
    // Without this flag neither speed nor course is set, and the record keeps its initial values
    // for both.
    if (solution.flags[Halvorn::NovAtel::solutionSpeedCourseFlag]) {
        record.setSpeed(solution.speedOverGround / knotsPerMetrePerSecond);
        record.setCourse(solution.courseOverGround);
    }
    record.setIntegrity(solution.integrityA, solution.flags[Halvorn::NovAtel::solutionFTestFlag],
                        solution.flags[Halvorn::NovAtel::solutionWTestFlag]);
    Halvorn::Core::GPSTime correctionTime = solution.time;
    // Subtracting the age can take the seconds below zero: 5 s with an age of 10 s gives -5. A
    // valid time is therefore normalised, and the result of that decides whether it stays valid;
    // an invalid one is left as it is.
    correctionTime.seconds -= solution.correctionAge;
    if (correctionTime.valid) correctionTime.valid = correctionTime.normalise();
    record.setCorrectionTime(correctionTime);
    record.setDOP(solution.hdop, solution.pdop, solution.vdop);
    record.setElevationMask(solution.elevationMask);
    record.setSolutionAge(solution.solutionAge);
    record.setVerticalSD(solution.heightSigma);
    record.setUTCOffset(static_cast<double>(solution.utcOffset), 0);
    GNSSData::SatelliteList used;
    used.reserve(solution.usedSatellites.size());
    for (const auto& satellite : solution.usedSatellites) {
        // Satellites without a constellation are left out, so the used list can be shorter than
        // the one in the log.
        if (satellite.getConstellation() != Halvorn::Constellations::Constellation::None) {
            used.add(GNSSData::SatelliteListEntry(satellite, true));
        }
    }
    record.setUsedSatellites(used, false);
    record.setUsedStations(std::vector<std::int32_t>(solution.stationIds.begin(), solution.stationIds.end()));
    record.setTotalStations(static_cast<std::uint32_t>(solution.stationIds.size()));
    // Only vrelSolution records can carry the PRO mark, whatever the caller passes.
    record.setPro(type == vrelSolution && pro);
    record.setINS(solution.flags[Halvorn::NovAtel::solutionINSAidedFlag] || isINSRawType(solution.solutionType));
    return record;
}

// Goes in at the front, so the last element, whose time it borrows, stays the same when several
// placeholders are added in a row. With an empty list the solution time is not set. The final
// position comes from the sort in processSolutionEpoch.
void insertPlaceholderSolution(std::vector<SolutionInformation>& solutions, std::int32_t type, double utcOffset,
                               bool pro) {
    SolutionInformation placeholder(static_cast<GNSSData::SolutionType>(type));
    if (!solutions.empty()) placeholder.setSolutionTime(solutions.back().getSolutionTime());
    placeholder.setUTCOffset(utcOffset, 0);
    placeholder.setPro(type == vrelSolution && pro);
    solutions.insert(solutions.begin(), std::move(placeholder));
}

// Fills `tracked` and `high` for the caller, which passes them on to publishScintillation. `all`
// holds the levels at every elevation and is only needed for the two updates at the end.
void publishSignalLevels(Output::IOutputManager* context, const Halvorn::NovAtel::SatelliteSignalsLog& signals,
                         GNSSData::SatelliteList& tracked, GNSSData::SignalTable& high) {
    GNSSData::SignalTable all;
    for (const auto& satellite : signals.satellites) {
        if (!satellite.satellite.isValid() || Configuration::isWithoutSignalLevels(satellite.satellite)) continue;
        // This bit decides only about the tracked list; the signals below are recorded even for a
        // satellite that is not added to it.
        if (satellite.statusBit1) {
            tracked.add(GNSSData::SatelliteListEntry(satellite.satellite, satellite.azimuth, satellite.elevation,
                                                     satellite.statusBit0));
        }
        for (const auto& signal : satellite.signals) {
            const std::string_view name = signalNameOf(signal.signalType);
            if (name.empty()) continue;
            // A later signal of the same name overwrites an earlier one: codes 68 and 69 on one
            // satellite leave only the level of the second under "L2".
            all[satellite.satellite][std::string(name)] = signal.cn0;
            if (satellite.elevation > highElevation) high[satellite.satellite][std::string(name)] = signal.cn0;
        }
    }
    context->updateSatelliteStatus(tracked, all);
    std::lock_guard lock(context->getMutex());
    context->getEngineStatus().gnssInformation.updateSatellites(tracked, all);
}

// Compares satellites by their strongest signal. With levels 38 and 41 on PRN 131 and 41 on PRN
// 133 the result is 131, because a tie keeps the earlier one. PRN 0 with strength 0 means that no
// satellite qualified.
Halvorn::Encoders::SBASCorrection strongestSBAS(const Halvorn::NovAtel::SatelliteSignalsLog& signals) {
    Halvorn::Encoders::SBASCorrection best{0, 0.0};
    for (const auto& satellite : signals.satellites) {
        if (!satellite.sbasPRN || !satellite.statusBit1 || satellite.signals.empty()) continue;
        // front() is valid here because satellites without signals were skipped above.
        double strongest = satellite.signals.front().cn0;
        for (const auto& signal : satellite.signals) strongest = std::max(strongest, signal.cn0);
        if (strongest > best.signalStrength) best = {static_cast<std::int32_t>(*satellite.sbasPRN), strongest};
    }
    return best;
}

// The type is fixed on arrival, from the raw type and the age of the solution. Logs with a
// sequence other than 0 are only stored.
void TessarynCombinedNovAtel::onSolution(const Halvorn::NovAtel::PositionSolutionLog& solution) {
    pendingSolutions.push_back({solutionTypeOf(solution.solutionType, solution.solutionAge), solution});
    if (solution.sequence != 0) return;
    // The set ends here whatever its processing does: a set left behind would spoil the next epoch as well.
    const Halvorn::SocketComms::ScopeExit clearSet([this] { pendingSolutions.clear(); });
    processSolutionEpoch();
}

// Each early return drops the epoch as a whole: onSolution clears the set afterwards, so nothing
// is retried when a matching signal log arrives later.
void TessarynCombinedNovAtel::processSolutionEpoch() {
    std::lock_guard lock(mutex);
    const auto closesSet = [](const PendingSolution& pending) { return pending.solution.sequence == 0; };
    // Has to be tested before the removal below, since the closing solution may itself be one that
    // is removed.
    if (std::none_of(pendingSolutions.begin(), pendingSolutions.end(), closesSet)) return;
    // Drops raw type 10 only while its age is not above 0; an aged one has become insFreeSolution
    // and stays. Other solutions of type noSolution, such as raw type 0, are kept too.
    std::erase_if(pendingSolutions, [](const PendingSolution& pending) {
        return pending.type == noSolution && pending.solution.solutionType == 10;
    });
    if (pendingSolutions.empty()) return;
    // Only a set whose signal log arrived before its last solution is processed.
    if (!latestTracking) return;
    // A single solution with a different time rejects the set, so solutions and signal levels of
    // different epochs are never combined.
    for (const auto& pending : pendingSolutions) {
        if (!(pending.solution.time == latestTracking->time)) return;
    }

    // A reference into pendingSolutions, which must therefore stay unchanged until the last use of
    // `first`.
    const auto& first = pendingSolutions.front().solution;
    const double utcOffset = static_cast<double>(first.utcOffset);
    context->updateTime(first.time, utcOffset, false);

    GNSSData::SatelliteList tracked;
    GNSSData::SignalTable high;
    publishSignalLevels(context, *latestTracking, tracked, high);
    if (scintillationMonitoring) publishScintillation(tracked, high);

    EpochFacts facts;
    std::vector<GNSSData::SolutionInformation> solutions = buildSolutionList(facts);
    // An epoch that selects no tier leaves the previous one in place, which is how the
    // placeholders below still know that a PPP service is expected.
    if (facts.selectedTier) pppTier = *facts.selectedTier;

    // Expected services that produced nothing this epoch still get a record, so that they are reported.
    if (!facts.pppSeen && pppTier != noPPPTier) {
        // The services are tested separately, so an epoch can gain a placeholder for both.
        if (context->isServiceEnabled(vrelSolution)) {
            insertPlaceholderSolution(solutions, vrelSolution, utcOffset, proFlag);
        }
        if (context->isServiceEnabled(kastoSolution)) {
            insertPlaceholderSolution(solutions, kastoSolution, utcOffset, false);
        }
    }
    if (!facts.rtkSeen && rtkMonitoring) insertPlaceholderSolution(solutions, rtkSolution, utcOffset, false);
    // Looks at the list as it stands, placeholders included, so a service already added above is
    // not added again for its entitlement.
    const auto holds = [&](std::int32_t type) {
        return std::any_of(solutions.begin(), solutions.end(), [type](const GNSSData::SolutionInformation& record) {
            return static_cast<std::int32_t>(record.getSolutionType()) == type;
        });
    };
    const auto entitled = [&](std::int32_t service) {
        return std::find(entitledServices.begin(), entitledServices.end(), service) != entitledServices.end();
    };
    // Service 1 corresponds to kastoSolution and service 0 to vrelSolution, the same pairing as in
    // the constellation switch below.
    const bool kastoMissing = entitled(1) && !holds(kastoSolution);
    const bool vrelMissing = entitled(0) && !holds(vrelSolution);
    if (kastoMissing) insertPlaceholderSolution(solutions, kastoSolution, utcOffset, false);
    if (vrelMissing) insertPlaceholderSolution(solutions, vrelSolution, utcOffset, proFlag);

    // By type; within a type the INS-aided records first when the primary solution is INS-aided, last otherwise.
    // Records equal on both keep their arrival order.
    const bool insFirst = facts.primaryINSAided;
    // Stability matters: without it, records equal in type and INS state could change places from
    // one epoch to the next.
    std::stable_sort(solutions.begin(), solutions.end(),
                     [insFirst](const GNSSData::SolutionInformation& a, const GNSSData::SolutionInformation& b) {
                         if (a.getSolutionType() != b.getSolutionType()) {
                             return a.getSolutionType() < b.getSolutionType();
                         }
                         return insFirst ? (a.isINS() && !b.isINS()) : (!a.isINS() && b.isINS());
                     });
    // With kastoSolution as the chosen source, the first record of each PPP type trades places
    // with the other. This has to follow the sort, which would undo it, and precede the numbering,
    // so that the ids match the final order. If either type is missing, nothing moves.
    if (pppSource == kastoSolution) {
        const auto ofType = [&](std::int32_t type) {
            return std::find_if(solutions.begin(), solutions.end(), [type](const GNSSData::SolutionInformation& r) {
                return static_cast<std::int32_t>(r.getSolutionType()) == type;
            });
        };
        const auto vrel = ofType(vrelSolution);
        const auto kasto = ofType(kastoSolution);
        if (vrel != solutions.end() && kasto != solutions.end()) std::iter_swap(vrel, kasto);
    }

    const GNSSData::SatelliteList trackedSatellites = context->getTrackedSatellites();
    std::int32_t index = 0;
    for (auto& record : solutions) {
        // The PPP and tolvaretSolution records take the constellations of their service and
        // uncorrected ones those being tracked; the rest, RTK included, report the ones their own
        // satellites belong to.
        switch (static_cast<std::int32_t>(record.getSolutionType())) {
            case vrelSolution:
                record.setSolutionConstellations(context->getServiceConstellations(0));
                break;
            case kastoSolution:
                record.setSolutionConstellations(context->getServiceConstellations(1));
                break;
            case tolvaretSolution:
                record.setSolutionConstellations(context->getServiceConstellations(2));
                break;
            case uncorrectedSolution:
                record.setSolutionConstellations(context->getTrackedConstellations());
                break;
            default:
                record.setSolutionConstellations(record.getUsedConstellations());
                break;
        }
        record.setTrackedSatellites(trackedSatellites);
        // Ids start at 0 in every epoch and follow the list order, so they do not identify a
        // solution across epochs.
        record.setSolutionId(index++);
    }

    // With monitoring on, each epoch either sets or withdraws both values. buildSolutionList fills
    // them together, from the same solution.
    if (headingMonitoring) {
        if (facts.heading) {
            context->setHeading(*facts.heading, false);
        } else {
            context->setHeadingNoData();
        }
        if (facts.secondHeading) {
            context->setHeadingSD(*facts.secondHeading);
        } else {
            context->clearHeadingSD();
        }
    }

    // The list is moved away, so this must remain its last use. If no solution carried the primary
    // flag, the primary type and INS state are still the defaults of EpochFacts.
    context->processEpoch(std::move(solutions), facts.primaryType, facts.primaryINSAided, latestINSPVAX);
}

// Makes one record per pending solution, in arrival order, and notes in `facts` what the later
// steps need.
std::vector<GNSSData::SolutionInformation> TessarynCombinedNovAtel::buildSolutionList(EpochFacts& facts) {
    std::vector<GNSSData::SolutionInformation> solutions;
    // Room for the three placeholders that can be added at most, one each for vrelSolution,
    // kastoSolution and rtkSolution, so that inserting them does not reallocate.
    solutions.reserve(pendingSolutions.size() + 3);
    for (const auto& [type, solution] : pendingSolutions) {
        solutions.push_back(toSolutionInformation(type, solution, proFlag));
        // The first solution with the heading flag wins; later ones are ignored.
        if (!facts.heading && headingMonitoring && solution.flags[headingFlag]) {
            double heading = solution.angle26 + headingDisplayOffset;
            // The display offset can push the sum out of the range of an angle, hence the wrap.
            // Only the second value is converted from degrees.
            facts.heading = Halvorn::Core::wrapAngle(heading);
            facts.secondHeading = solution.value27 * degreesToRadians;
        }
        // If several solutions carry the flag, the last one decides.
        if (solution.flags[primaryFlag]) {
            facts.primaryType = type;
            facts.primaryINSAided =
                solution.flags[Halvorn::NovAtel::solutionINSAidedFlag] || isINSRawType(solution.solutionType);
        }
        if (type == rtkSolution) facts.rtkSeen = true;
        if (type == vrelSolution || type == kastoSolution) {
            facts.pppSeen = true;
            // Without a configured source the last PPP solution of the epoch sets the tier; with
            // one, only a solution of that type does.
            if (!pppSource || *pppSource == type) facts.selectedTier = type;
        }
    }
    return solutions;
}

// `high` holds only satellites above highElevation, so it can be empty while `tracked` is not.
void TessarynCombinedNovAtel::publishScintillation(const GNSSData::SatelliteList& tracked,
                                                   const GNSSData::SignalTable& high) {
    if (high.empty()) {
        // No satellite is high enough to judge: the scintillation state is unknown, not good.
        context->setScintillationStatus("");
        {
            // The inner block releases the context's mutex before it is locked again below.
            std::lock_guard lock(context->getMutex());
            context->getEngineStatus().setScintillation(0.0, "");
        }
        std::lock_guard lock(context->getMutex());
        context->getEngineStatus().gnssInformation.setSignalValues(tracked, {});
    } else if (scintillationMonitor != nullptr) {
        // Without a monitor, an epoch that has high satellites changes nothing here.
        scintillationMonitor->addEpoch(tracked, high);
    }
}

}  // namespace Trelmar::Input
