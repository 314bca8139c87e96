/*
 * Switches and tunes the MF and UHF radios. Each of the four radio calls goes through radioChange,
 * which posts the change, pauses, reads the matching resource again and parses it, so the stored
 * state follows what the receiver reports and not what was asked for. The spoofing setting takes
 * the general route through applyChanges instead.
 */
#include <mutex>
#include <optional>
#include <string>

#include "restclient/KR760ReceiverConfiguration.h"

namespace Trelmar::Input {

using Halvorn::SocketComms::HTTPMethod;
using Halvorn::SocketComms::HTTPResponse;
using Halvorn::String::JSON;

namespace {

// Switching a radio posts to its status path but reads back the installed path, while tuning uses
// one path for both.
constexpr std::string_view mfStatusPath = "/api/corrections/mf/status";
constexpr std::string_view mfInstalledPath = "/api/corrections/mf/installed";
constexpr std::string_view mfTunePath = "/api/corrections/mf/tune";
constexpr std::string_view uhfStatusPath = "/api/corrections/uhf/status";
constexpr std::string_view uhfInstalledPath = "/api/corrections/uhf/installed";
constexpr std::string_view uhfTunePath = "/api/corrections/uhf/tune";

}  // namespace

bool KR760ReceiverConfiguration::radioChange(std::string_view path, std::string_view rereadPath, ResourceParser parser,
                                             const JSON& body) {
    // The radios take longer than other changes to answer, and nothing that parses waits on this request.
    const std::optional<HTTPResponse> answer = exchange(HTTPMethod::POST, path, body.toString(), timing.radioTimeout);
    if (!answer || answer->statusClass != 2) return false;
    // A stop during the pause gives false although the receiver has already accepted the change.
    if (!sleepUnlessStopping(timing.radioPause)) return false;
    // Taken only now, so it covers the second request and the parsing but not the slow first
    // request or the pause.
    std::lock_guard lock(mutex);
    const std::optional<HTTPResponse> reread = exchange(HTTPMethod::GET, rereadPath, {}, timing.readTimeout);
    if (!reread) return false;
    // The parser is run before the status is judged, so true needs both answers to be of class 2.
    runParser(parser, rereadPath, get(*reread));
    return reread->statusClass == 2;
}

bool KR760ReceiverConfiguration::setMFEnabled(const JSON& enabled) {
    return radioChange(mfStatusPath, mfInstalledPath, &parseMFInstalled, enabled);
}

bool KR760ReceiverConfiguration::tuneMF(const JSON& tuning) {
    return radioChange(mfTunePath, mfTunePath, &parseMFTune, tuning);
}

bool KR760ReceiverConfiguration::setUHFEnabled(const JSON& enabled) {
    return radioChange(uhfStatusPath, uhfInstalledPath, &parseUHFInstalled, enabled);
}

bool KR760ReceiverConfiguration::tuneUHF(const JSON& channel) {
    return radioChange(uhfTunePath, uhfTunePath, &parseUHFTune, channel);
}

void KR760ReceiverConfiguration::setSpoofingDetection(bool enabled) { applyChanges(spoofingPath, JSON(enabled)); }

}  // namespace Trelmar::Input
