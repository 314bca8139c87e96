#include "encoders/StatusMessage.h"

#include <algorithm>

namespace Halvorn::Encoders {

using String::JSON;

namespace {

// Stands in for a member whose content is not produced yet: the member is still sent, as null.
JSON buildAbsentMember(StatusContext&) { return JSON(); }

constexpr std::array<StatusMember, statusMemberCount> members{{
    {"GNSS", buildAbsentMember},
    {"LBand", buildAbsentMember},
    {"Trelmar", buildAbsentMember},
    {"Tide", buildAbsentMember},
    {"MF", buildAbsentMember},
    {"UHF", buildAbsentMember},
    {"PTP", buildAbsentMember},
    {"SBAS", buildAbsentMember},
    {"NTRIP", buildAbsentMember},
    {"INS", buildAbsentMember},
    {"Targets", buildAbsentMember},
    {"Prediction", buildAbsentMember},
    {"3rdParty", buildAbsentMember},
    {"Spoofing", buildAbsentMember},
    {"RFSpectrum", buildAbsentMember},
    {"Interference", buildAbsentMember},
    {"System", buildAbsentMember},
    {"Timestamp", buildTimestamp},
}};

}  // namespace

const std::array<StatusMember, statusMemberCount>& statusMembers() { return members; }

const Trelmar::GNSSData::SolutionInformation* selectCurrentSolution(const EngineStatus& status) {
    const auto& solutions = status.solutions;
    if (solutions.empty()) {
        return nullptr;
    }
    const auto selected = std::find_if(solutions.begin(), solutions.end(), [&](const auto& solution) {
        return static_cast<std::int64_t>(solution.getSolutionType()) == status.selectedSolutionType;
    });
    return selected != solutions.end() ? &*selected : &solutions.front();
}

JSON buildStatusMessage(StatusContext& context) {
    JSON::Object message;
    message.reserve(members.size());
    for (const StatusMember& member : members) {
        message.emplace_back(std::string(member.key), member.build(context));
    }
    return JSON(std::move(message));
}

JSON buildTimestamp(StatusContext& context) { return JSON(context.current.getUTCTime().toMilliseconds()); }

}  // namespace Halvorn::Encoders
