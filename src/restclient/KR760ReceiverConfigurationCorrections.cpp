#include "restclient/KR760ReceiverConfiguration.h"

namespace Trelmar::Input {

using Halvorn::String::JSON;

// The parsers of the correction resources. Until each is written it leaves the records as they are.

void KR760ReceiverConfiguration::parseRTKCorrections(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseLBandBeams(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseUserBeams(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseMFTune(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseUHFParams(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseUHFChannels(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseUHFTune(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseMFInstalled(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseUHFInstalled(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseSBAS(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseNTRIP(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseNTRIPStatus(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseHDRMode(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}

}  // namespace Trelmar::Input
