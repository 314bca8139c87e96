/*
 * Keeps the client's picture of the receiver current: a full read of the resource table after the
 * first connection, then selective reads driven by notifications. Both entry points take the mutex
 * and hold it while they work through requests and parsers. Fetched bodies go to the parser named
 * in the table row, and the end of the full read is signalled through initialReadDone and the
 * condition.
 */
#include <exception>
#include <string>

#include "restclient/KR760ReceiverConfiguration.h"
#include "restclient/ResourceTable.h"

namespace Trelmar::Input {

using Halvorn::SocketComms::HTTPMethod;
using Halvorn::SocketComms::HTTPResponse;
using Halvorn::String::JSON;

namespace {

// {"type": 1 or 4, "target": "Notification", "arguments": [one argument]}; null for any other record.
const JSON* notificationArgument(const JSON& message) {
    if (!message.isType(JSON::Type::Object)) return nullptr;
    const JSON* type = message.find("type");
    if (!type || !type->isType(JSON::Type::Integer)) return nullptr;
    // The type is read as a number just after the integer check, so a record of another shape
    // returns null instead of reaching the conversion.
    const auto kind = type->get<std::uint64_t>();
    if (kind != 1 && kind != 4) return nullptr;
    const JSON* target = message.find("target");
    if (!target || !target->isType(JSON::Type::String) || target->get<std::string_view>() != "Notification") {
        return nullptr;
    }
    const JSON* arguments = message.find("arguments");
    // Exactly one argument is required, which also makes front() valid. The returned pointer
    // refers into the message and lasts no longer than it.
    if (!arguments || !arguments->isType(JSON::Type::Array) || arguments->asArray().size() != 1) return nullptr;
    return &arguments->asArray().front();
}

}  // namespace

void KR760ReceiverConfiguration::onNotify(const JSON& message) {
    const JSON* argument = notificationArgument(message);
    if (!argument || !argument->isType(JSON::Type::Object)) return;
    std::lock_guard lock(mutex);
    // The first table entry whose member occurs in the argument is handled and the function
    // returns, so table order decides when several members are present.
    for (const NotifyTarget& target : notifyTargetTable) {
        const JSON* value = argument->find(target.member);
        if (!value) continue;
        switch (target.action) {
            case NotifyAction::Reread:
                // The notification serves as a signal here: its value is ignored and the resource
                // is fetched again. Without an answer, nothing changes.
                if (const auto answer = exchange(HTTPMethod::GET, target.path, {}, timing.readTimeout)) {
                    runParser(target.parser, target.path, get(*answer));
                }
                break;
            case NotifyAction::RTKCheck:
                if (const auto answer = exchange(HTTPMethod::GET, target.path, {}, timing.readTimeout)) {
                    const JSON body = get(*answer);
                    if (body.isType(JSON::Type::Object) && body.contains("Enabled", JSON::Type::Boolean) &&
                        body.at("Enabled").get<bool>()) {
                        context.sendAlert(rtkBaseStationAlert);
                    }
                }
                break;
            case NotifyAction::StartupRead:
                if (waitUntilReady()) readAllResources();
                break;
            case NotifyAction::FirmwareNotice:
                // The one action that parses the notification's own value, with the member name
                // standing in for the path.
                runParser(target.parser, target.member, *value);
                break;
        }
        return;
    }
}

void KR760ReceiverConfiguration::onNotifyConnected() {
    std::lock_guard lock(mutex);
    if (!notifyLinked) {
        notifyLinked = true;
        condition.notify_all();
    }
    if (firstConnect) {
        // Cleared before the read starts, so a read that is cut short is not repeated by the next
        // connection.
        firstConnect = false;
        readAllResources();
    } else {
        // After a receiver restart its "StartupStatus" notification brings the full read.
        waitUntilReady();
    }
}

void KR760ReceiverConfiguration::readAllResources() {
    for (const ResourceRow& row : resourceTable) {
        if (isStopping()) break;
        try {
            // A missing answer or a null body gets one more try after a pause. An exception skips
            // that second try, and the loop goes on with the next row.
            if (!readResource(row)) {
                if (!sleepUnlessStopping(timing.rowPause)) break;
                readResource(row);
            }
        } catch (const std::exception& error) {
            trace("Start-up read of " + std::string(row.path) + " failed: " + error.what());
        }
        if (!sleepUnlessStopping(timing.rowPause)) break;
    }
    // Also after a read cut short, so that nobody waits for it.
    initialReadDone = true;
    condition.notify_all();
}

// True means that a body reached the parser, not that the parser accepted it; a body of the wrong
// shape is therefore not fetched again.
bool KR760ReceiverConfiguration::readResource(const ResourceRow& row) {
    const std::optional<HTTPResponse> answer = exchange(HTTPMethod::GET, row.path, {}, timing.readTimeout);
    if (!answer) return false;
    const JSON body = get(*answer);
    if (body.isType(JSON::Type::Null)) return false;
    runParser(row.parser, row.path, body);
    return true;
}

}  // namespace Trelmar::Input
