#include "configuration/Configuration.h"

namespace Trelmar::Configuration {

using Halvorn::String::JSON;

// The "IO" and "IP" members of a receiver update are not applied yet.

std::vector<std::string> Configuration::updateKR3ReceiverIO(const JSON&, const KR3Settings&, const StartupSettings&) {
    return {};
}

void Configuration::updateKR3ReceiverIP(const JSON&, const KR3Settings&, const StartupSettings&,
                                        std::vector<std::string>&) {}

std::vector<std::string> Configuration::updateKR760ReceiverIO(const JSON&, const KR760Settings&) { return {}; }

void Configuration::updateKR760ReceiverIP(const JSON&, const KR760Settings&, std::vector<std::string>&) {}

}  // namespace Trelmar::Configuration
