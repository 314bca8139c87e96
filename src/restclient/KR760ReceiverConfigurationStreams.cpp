#include "restclient/KR760ReceiverConfiguration.h"

namespace Trelmar::Input {

// Until the port tables are written, the port lists stay empty: no writer compares against ports the unit may not
// have.
void KR760ReceiverConfiguration::resetCOMPorts(bool /*moxaExpansion*/, bool /*secondaryPositioning*/) {
    std::lock_guard lock(recordsMutex);
    settings.serialPorts.clear();
}

void KR760ReceiverConfiguration::resetICOMPorts(bool /*moxaExpansion*/) {
    std::lock_guard lock(recordsMutex);
    settings.icomPorts.clear();
}

}  // namespace Trelmar::Input
