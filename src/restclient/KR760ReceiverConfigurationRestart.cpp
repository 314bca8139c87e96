/*
 * Restarts the receiver or one of its engines and follows a firmware upgrade. A full restart is
 * complete only when the receiver is ready again, whereas an engine restart ends with the answer
 * to its request. The upgrade is followed by polling getFirmwareStatus, which turns each failed
 * read into an error status, and upgradeFirmware decides whether that error is expected at that
 * stage. The waits can be cut short when the client is stopping.
 */
#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "core/StringUtils.h"
#include "restclient/KR760ReceiverConfiguration.h"

namespace Trelmar::Input {

using Halvorn::SocketComms::HTTPMethod;
using Halvorn::SocketComms::HTTPResponse;
using Halvorn::String::JSON;

namespace {

struct EngineName {
    std::string_view name;
    std::string_view segment;
};

// The names an engine is known by, and the path segment of its restart.
constexpr std::array<EngineName, 11> engineNames{{{"GNSS1", "gnss1"},
                                                  {"OEM7700", "gnss1"},
                                                  {"GNSS2", "gnss2"},
                                                  {"OEM7600_1", "gnss2"},
                                                  {"LBAND", "lband"},
                                                  {"L-BAND", "lband"},
                                                  {"OEM7600_2", "lband"},
                                                  {"MF", "mf"},
                                                  {"SOM", "linux"},
                                                  {"Linux", "linux"},
                                                  {"OS", "linux"}}};

// Integer division keeps the hundreds, so 204 gives 2 and passes while 404 gives 4 and fails. A
// missing response fails too.
bool succeeded(const std::optional<HTTPResponse>& response) { return response && response->statusCode / 100 == 2; }

UpgradeStatus upgradeError(std::string message) {
    return UpgradeStatus{UpgradeKind::Unit, UpgradeState::Error, std::move(message)};
}

}  // namespace

// Returns false for a refused request, for a stop during a wait and for a receiver that is still
// not ready after restartQueries attempts; the caller cannot tell these apart.
bool KR760ReceiverConfiguration::restart() {
    if (!succeeded(exchange(HTTPMethod::POST, restartPath, {}, timing.restartTimeout))) return false;
    // Asking at once could still reach the receiver before it goes down and take it for ready.
    if (!sleepUnlessStopping(timing.restartSettle)) return false;
    for (int query = 0; query < restartQueries; ++query) {
        if (waitUntilReady()) return true;
        if (!sleepUnlessStopping(timing.restartQueryPause)) return false;
    }
    return false;
}

bool KR760ReceiverConfiguration::restartEngine(std::string_view engine) {
    for (const EngineName& known : engineNames) {
        // Case does not matter, and several names lead to one segment: both l-band and OEM7600_2
        // restart lband. An unknown name gives false without a request.
        if (Halvorn::String::equalsIgnoreCase(engine, known.name)) {
            const std::string path = std::string(restartPath) + "/" + std::string(known.segment);
            return succeeded(exchange(HTTPMethod::POST, path, {}, timing.engineRestartTimeout));
        }
    }
    return false;
}

// Failures to reach or read the receiver are returned as UpgradeState::Error with a text, never
// thrown as a JSONException. That state is what upgradeFirmware tests for, apart from Fail.
UpgradeStatus KR760ReceiverConfiguration::getFirmwareStatus() {
    const std::optional<HTTPResponse> answer = exchange(HTTPMethod::GET, firmwarePath, {}, timing.readTimeout);
    if (!answer) return upgradeError("No response from KR760. Unable to verify progress of upgrade");
    if (answer->statusCode / 100 != 2) {
        // The body is preferred as the explanation; the reason phrase stands in when there is
        // none.
        const bool hasBody = answer->body && !answer->body->empty();
        return upgradeError("Error received from KR760. " + (hasBody ? *answer->body : answer->reason));
    }
    if (!answer->body || answer->body->empty()) {
        return upgradeError("Unable to verify progress of upgrade, status message not received");
    }
    JSON body;
    try {
        body = JSON::parse(*answer->body);
    } catch (const Halvorn::String::JSONException&) {
        return upgradeError("Unable to verify progress of upgrade, no valid status received");
    }
    return parseFirmwareStatus(body);
}

// Blocks the caller while it polls, and hands every status to progress as JSON text. It ends on
// Complete, on Fail, on a failed read after completion was announced, on the time limit or when
// the client is stopping.
void KR760ReceiverConfiguration::upgradeFirmware(const std::vector<std::string>& /*files*/,
                                                 const std::function<void(std::string_view)>& progress) {
    auto report = [&](const UpgradeStatus& status) { progress(makeUpgradeStatus(status).toString()); };
    // A notice left from an earlier upgrade must not end this one.
    firmwareUpdateComplete = false;
    // A steady clock keeps the limit right even if the system time is set during the upgrade.
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        const UpgradeStatus status = getFirmwareStatus();
        const bool failedRead = status.state == UpgradeState::Error;
        // Once the receiver said it completed, a read that fails is the last word.
        if (failedRead && firmwareUpdateComplete) {
            report(status);
            return;
        }
        // Before that, a receiver that does not answer is rebooting into the upgrade or has not begun it.
        report(failedRead ? UpgradeStatus{UpgradeKind::Unit, UpgradeState::NotStarted, {}} : status);
        // A stop ends the loop without a further report, so the last one may be NotStarted or a
        // stage in between.
        if (!sleepUnlessStopping(timing.firmwarePoll)) return;
        if (std::chrono::steady_clock::now() - started >= timing.upgradeLimit) {
            // The minutes in this text are fixed, while the test uses timing.upgradeLimit: change
            // the two together.
            report(upgradeError("Unable to verify progress of upgrade, process has exceeded 30 minutes"));
            return;
        }
        // A failed read does not end the loop here: it was reported as NotStarted and is tried
        // again on the next round.
        if (status.state == UpgradeState::Complete || status.state == UpgradeState::Fail) return;
    }
}

}  // namespace Trelmar::Input
