/*
 * Compares two LAN interfaces by mode and addressing, so LAN1 and LAN2 configured alike are equal.
 */
#include "receivers/settings/NetworkSettings.h"

namespace Trelmar::Configuration {

bool LANSettings::operator==(const LANSettings& other) const {
    return mode == other.mode && address == other.address && subnetMask == other.subnetMask &&
           gateway == other.gateway && dns == other.dns;
}

}  // namespace Trelmar::Configuration
