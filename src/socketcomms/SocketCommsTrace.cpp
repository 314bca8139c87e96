#include "socketcomms/SocketCommsTrace.h"

#include <exception>

#include "core/TraceLogger.h"

namespace Halvorn::SocketComms {

void traceSocketComms(const std::string& message) {
    try {
        Logging::TraceLogger::instance().write("SocketComms", message);
    } catch (const std::exception&) {
        // A trace that cannot be archived must not break the stream that reported it.
    }
}

}  // namespace Halvorn::SocketComms
