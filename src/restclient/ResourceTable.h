#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "restclient/ResourceParser.h"

namespace Trelmar::Input {

// The resources the client reads, in the order of the start-up read.
inline constexpr std::size_t resourceCount = 51;
extern const std::array<ResourceRow, resourceCount> resourceTable;

// The row whose path is exactly this one (case counts); null when there is none.
const ResourceRow* findResource(std::string_view path);

// What a member of a "Notification" asks for.
enum class NotifyAction {
    Reread,          // GET the path and run the parser
    RTKCheck,        // GET the path and alert when the receiver became an RTK base station
    StartupRead,     // a readiness query, then the full read when ready
    FirmwareNotice,  // the parser on the member's own value
};

struct NotifyTarget {
    std::string_view member;
    NotifyAction action = NotifyAction::Reread;
    std::string_view path;  // empty for StartupRead and FirmwareNotice
    ResourceParser parser = nullptr;
};

// The members a notification may name; only the first one the argument holds is acted on.
inline constexpr std::size_t notifyTargetCount = 53;
extern const std::array<NotifyTarget, notifyTargetCount> notifyTargetTable;

}  // namespace Trelmar::Input
