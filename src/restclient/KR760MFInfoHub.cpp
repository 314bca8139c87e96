/*
 * Feeds MF beacon status and UHF signal from the receiver's radio messages to the output manager.
 * Each of the two handlers checks its required members first and ignores a message that fails, so
 * the values passed earlier stand. The only judgement made here is whether the UHF data is recent
 * enough.
 */
#include "restclient/KR760MFInfoHub.h"

#include <cstdint>

#include "restclient/StatusHubMembers.h"

namespace Trelmar::Input {

using Halvorn::String::JSON;

namespace {

// The UHF data is current while its last data is at most this many seconds old.
constexpr std::uint32_t currentDataAge = 30;

}  // namespace

KR760MFInfoHub::KR760MFInfoHub(Output::IOutputManager* context)
    : context(context), frame("KR760 MF information hub", createHandlers(*this)) {}

// Static, with the hub passed in: the handlers keep a reference to it, so it must outlive the
// frame's use of them.
HubHandlers KR760MFInfoHub::createHandlers(KR760MFInfoHub& hub) {
    return {{"MfInfo", [&hub](const JSON& argument) { hub.onMFInfo(argument); }},
            {"UhfInfo", [&hub](const JSON& argument) { hub.onUHFInfo(argument); }}};
}

void KR760MFInfoHub::onMFInfo(const JSON& argument) {
    if (!hasIntegers(argument, {"BeaconID"}) || !hasNumbers(argument, {"SignalStrength", "WER", "SnRatio"})) return;
    const Halvorn::Encoders::MFStatus status{.stationId = argument.at("BeaconID").get<std::int32_t>(),
                                             .signal = argument.at("SignalStrength").get<double>(),
                                             .wordErrorRate = argument.at("WER").get<double>(),
                                             .snr = argument.at("SnRatio").get<double>()};
    context->setMFStatus(status);
}

// Old data is still reported, but marked as not current: an age of 30 gives true, 31 gives false,
// and -1 becomes 4294967295 and gives false.
void KR760MFInfoHub::onUHFInfo(const JSON& argument) {
    if (!hasIntegers(argument, {"Strength", "LastData"})) return;
    const auto strength = static_cast<double>(argument.at("Strength").get<std::int32_t>());
    // A negative age (compared unsigned, it is huge) is not current either.
    const bool current = static_cast<std::uint32_t>(argument.at("LastData").get<std::int32_t>()) <= currentDataAge;
    context->setUHFSignal(strength, current);
}

}  // namespace Trelmar::Input
