/*
 * Builds the monitoring status message as one JSON object by walking a constant table of keys and
 * functions. Each function picks its inputs out of the shared StatusContext, and all but the
 * timestamp pass them to a section builder that makes the JSON. The context also carries results
 * back: the INS member can raise a flag in it, and the prediction member is handed a reference
 * time to move on. The current record must be an element of the status's own solution list, as
 * selectCurrentSolution returns it, because the system member derives an index from its address.
 */
#include "encoders/StatusMessage.h"

#include <algorithm>

#include <gsl/assert>

#include "encoders/AuxiliaryStatusMembers.h"
#include "encoders/GNSSStatusMembers.h"
#include "encoders/LBandStatusMember.h"
#include "encoders/LinkStatusSections.h"
#include "encoders/ProductStatusSection.h"
#include "encoders/SystemStatusSections.h"

namespace Halvorn::Encoders {

using String::JSON;

namespace {

// The optional inputs the engine status keeps as a value beside an enabled or valid flag.
template <typename T>
std::optional<T> ifSet(bool set, const T& value) {
    // With the flag off the stored value is dropped, so a leftover reading cannot reach the
    // message.
    return set ? std::optional<T>(value) : std::nullopt;
}

const Core::GPSTime& solutionTime(const StatusContext& context) { return context.current.getSolutionTime(); }

JSON buildGNSS(StatusContext& context) { return buildGNSSSection(context.status.gnssInformation); }

JSON buildLBand(StatusContext& context) {
    return buildLBandSection(context.status.lbandInformation, solutionTime(context));
}

JSON buildProduct(StatusContext& context) {
    return buildProductSection(productInputsOf(context.status, context.current));
}

JSON buildTide(StatusContext& context) { return buildTideSection(context.status.tideInformation); }

JSON buildMF(StatusContext& context) {
    return buildMFSection(ifSet(context.status.mfEnabled, context.status.mfStatus));
}

JSON buildUHF(StatusContext& context) {
    return buildUHFSection(ifSet(context.status.uhfEnabled, context.status.uhfStatus));
}

JSON buildPTP(StatusContext& context) { return buildPTPSection(context.status.ptpStatus, context.status.ptpSource); }

JSON buildSBAS(StatusContext& context) {
    return buildSBASSection(ifSet(context.status.sbasValid, context.status.sbasCorrection));
}

// The configuration document is read as the published copy, never the configuration's live one.
JSON buildNTRIP(StatusContext& context) {
    // Held in a local so that the document stays alive during the call that uses what get() gives.
    const auto document = context.configuration.getConfiguration();
    return buildNTRIPSection(context.status.ntripInformation, document.get());
}

JSON buildINS(StatusContext& context) {
    const auto document = context.configuration.getConfiguration();
    INSSection section =
        buildINSSection(context.status.insRecord, document.get(), isINSPermitted(context.configuration));
    // Raised here but not cleared, so a context used for a second message would still carry the
    // first one's request.
    if (section.resolveAidingLost) context.resolveINSAidingLost = true;
    // A member of a local is not moved implicitly on return; without std::move the whole section
    // would be copied.
    return std::move(section.value);
}

JSON buildTargets(StatusContext& context) { return buildTargetsSection(context.status.targetRanges); }

JSON buildPrediction(StatusContext& context) {
    return buildPredictionSection(context.status.prediction, context.current.getUTCTime(), context.predictionReference);
}

JSON buildThirdParty(StatusContext& context) {
    return buildThirdPartyLinks(context.status.correctionLinks, solutionTime(context));
}

JSON buildSpoofing(StatusContext& context) {
    const EngineStatus& status = context.status;
    return buildSpoofingSection(status.spoofingCalibrationState, status.spoofingState, status.lastCalibration);
}

JSON buildRFSpectrum(StatusContext& context) { return buildRFSpectrumSection(context.status.rfSpectrum); }

JSON buildInterference(StatusContext& context) { return buildInterferenceSection(context.status.interference); }

JSON buildSystem(StatusContext& context) {
    return buildSystemSection(context.status.solutions, currentSolutionIndex(context), context.startInstant);
}

// Row order is message order. The number of rows has to match statusMemberCount: an extra row does
// not compile, while a missing one leaves a null function pointer that buildStatusMessage would
// call.
constexpr std::array<StatusMember, statusMemberCount> members{{
    {"GNSS", buildGNSS},
    {"LBand", buildLBand},
    {"Trelmar", buildProduct},
    {"Tide", buildTide},
    {"MF", buildMF},
    {"UHF", buildUHF},
    {"PTP", buildPTP},
    {"SBAS", buildSBAS},
    {"NTRIP", buildNTRIP},
    {"INS", buildINS},
    {"Targets", buildTargets},
    {"Prediction", buildPrediction},
    {"3rdParty", buildThirdParty},
    {"Spoofing", buildSpoofing},
    {"RFSpectrum", buildRFSpectrum},
    {"Interference", buildInterference},
    {"System", buildSystem},
    {"Timestamp", buildTimestamp},
}};

}  // namespace

const std::array<StatusMember, statusMemberCount>& statusMembers() { return members; }

// Takes the index from the record's address, so an equal copy held elsewhere fails the check. With
// the current record at data() + 2 the result is 2.
std::size_t currentSolutionIndex(const StatusContext& context) {
    const auto& solutions = context.status.solutions;
    const auto* current = &context.current;
    // The current record is always one of the list's own.
    Expects(!solutions.empty() && current >= solutions.data() && current < solutions.data() + solutions.size());
    return static_cast<std::size_t>(current - solutions.data());
}

const Trelmar::GNSSData::SolutionInformation* selectCurrentSolution(const EngineStatus& status) {
    const auto& solutions = status.solutions;
    if (solutions.empty()) {
        return nullptr;
    }
    const auto selected = std::find_if(solutions.begin(), solutions.end(), [&](const auto& solution) {
        return static_cast<std::int64_t>(solution.getSolutionType()) == status.selectedSolutionType;
    });
    // Points into the status's own vector, as currentSolutionIndex needs, and so is valid only
    // while that vector is neither changed nor destroyed.
    return selected != solutions.end() ? &*selected : &solutions.front();
}

JSON buildStatusMessage(StatusContext& context) {
    JSON::Object message;
    message.reserve(members.size());
    for (const StatusMember& member : members) {
        // If a builder throws, the partly built message is lost, but what earlier members changed
        // through the context stays changed.
        message.emplace_back(std::string(member.key), member.build(context));
    }
    return JSON(std::move(message));
}

JSON buildTimestamp(StatusContext& context) { return JSON(context.current.getUTCTime().toMilliseconds()); }

}  // namespace Halvorn::Encoders
