#include "restclient/KR760ReceiverConfiguration.h"

namespace Trelmar::Input {

using Halvorn::String::JSON;

// The parsers of the system and identity resources. Until each is written it leaves the records as they are.

void KR760ReceiverConfiguration::parseDisplayStatus(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseRxInfo(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseOEMInfo(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseAntennaPower(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseSystemErrors(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseFirmwareUpdateNotice(KR760ReceiverConfiguration& /*client*/,
                                                           const JSON& /*body*/) {}

}  // namespace Trelmar::Input
