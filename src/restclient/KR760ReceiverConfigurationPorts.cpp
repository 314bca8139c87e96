#include "restclient/KR760ReceiverConfiguration.h"

namespace Trelmar::Input {

using Halvorn::String::JSON;

// The parsers of the port, stream and network resources. Until each is written it leaves the records as they are.

void KR760ReceiverConfiguration::parseNetworkPorts(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parsePTPStatus(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parsePTPEnabled(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parsePTPProfile(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parsePTPTimescale(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseSerialPorts(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseStreams(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseNMEAPrecision(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseNMEADQI(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseNMEATalker(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseNMEASource(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseSorkel(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseLAN1(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseLAN1Status(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseLAN2(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseWiFi(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}

}  // namespace Trelmar::Input
