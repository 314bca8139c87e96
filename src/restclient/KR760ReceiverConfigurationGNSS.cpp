#include "restclient/KR760ReceiverConfiguration.h"

namespace Trelmar::Input {

using Halvorn::String::JSON;

// The parsers of the GNSS, position and INS resources. Until each is written it leaves the records as they are.

void KR760ReceiverConfiguration::parsePPS(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseElevationMask(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseSpoofing(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseSpoofingStatus(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseInterferenceConfig(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {
}
void KR760ReceiverConfiguration::parseInterferenceStatus(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {
}
void KR760ReceiverConfiguration::parseTimeSource(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseInterferenceFilters(KR760ReceiverConfiguration& /*client*/,
                                                          const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseTrackingSignals(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parsePPPMode(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseHeadingState(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseHeadingOffset(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseRAIMMode(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseSecondaryStatus(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseINSOffset(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseINSRotation(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}
void KR760ReceiverConfiguration::parseHeaveFilter(KR760ReceiverConfiguration& /*client*/, const JSON& /*body*/) {}

}  // namespace Trelmar::Input
