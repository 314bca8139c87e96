#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "core/DateTime.h"
#include "core/JSON.h"
#include "encoders/EngineStatus.h"
#include "encoders/VMSConfiguration.h"
#include "gnssdata/SolutionInformation.h"

namespace Halvorn::Encoders {

// What a member builder of the status message reads: the engine status, the epoch's current solution record
// (the same one for every member of a message) and the encoder's own state. Builders run under the encoder's
// mutex and change nothing outside the encoder.
struct StatusContext {
    const EngineStatus& status;
    const Trelmar::GNSSData::SolutionInformation& current;
    const VMSConfiguration& configuration;
    // Moved on by the "Prediction" member.
    Core::DateTime& predictionReference;
    // Started when the encoder was built ("Uptime").
    const Core::Timestamp& startInstant;
    // Set by the "INS" member when event 603 is to be resolved; the encoder does so after releasing its mutex,
    // because the event logger's listener sends to the encoder's clients.
    bool resolveINSAidingLost = false;
};

using StatusMemberBuilder = String::JSON (*)(StatusContext&);

struct StatusMember {
    std::string_view key;
    StatusMemberBuilder build;
};

inline constexpr std::size_t statusMemberCount = 18;

// The members of the status message in message order, each with its builder.
const std::array<StatusMember, statusMemberCount>& statusMembers();

// The position of the current solution record in the status's solution list.
std::size_t currentSolutionIndex(const StatusContext& context);

// The first solution whose type is the selected solution type, else the first solution; null when the list is
// empty.
const Trelmar::GNSSData::SolutionInformation* selectCurrentSolution(const EngineStatus& status);

// The message object, one member per builder. Whatever a builder throws leaves here.
String::JSON buildStatusMessage(StatusContext& context);

// "Timestamp": the current solution's UTC time in whole milliseconds since 1970 (std::out_of_range "Time out of
// range" when that time is not valid).
String::JSON buildTimestamp(StatusContext& context);

}  // namespace Halvorn::Encoders
