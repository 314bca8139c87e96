/*
 * Binds REST paths to the KR760ReceiverConfiguration parsers that take their bodies, and
 * notification members to the action they call for. The parsers are held as plain function
 * pointers, so the client is passed in at each call and the tables stay constant data. A
 * notification row carries its own path and parser and needs no findResource, which serves callers
 * that start from a path. A resource that stands in both tables therefore names its parser twice,
 * and a change of path or parser belongs in both places. The sizes come from the header: a surplus
 * row fails to compile, while a shortfall leaves empty rows with null parsers.
 */
#include "restclient/ResourceTable.h"

#include <algorithm>

#include "restclient/KR760ReceiverConfiguration.h"

namespace Trelmar::Input {

using Client = KR760ReceiverConfiguration;

// The order is the order of the start-up read.
constexpr std::array<ResourceRow, resourceCount> resourceTable{{
    {"/api/system/display/status", &Client::parseDisplayStatus},
    {"/api/system/rxinfo", &Client::parseRxInfo},
    {"/api/system/oeminfo", &Client::parseOEMInfo},
    {"/api/corrections/rtk", &Client::parseRTKCorrections},
    {"/api/corrections/lband/beam", &Client::parseLBandBeams},
    {"/api/corrections/lband/userbeam", &Client::parseUserBeams},
    {"/api/corrections/mf/tune", &Client::parseMFTune},
    {"/api/corrections/uhf/params", &Client::parseUHFParams},
    {"/api/corrections/uhf/channel", &Client::parseUHFChannels},
    {"/api/corrections/uhf/tune", &Client::parseUHFTune},
    {"/api/corrections/mf/installed", &Client::parseMFInstalled},
    {"/api/corrections/uhf/installed", &Client::parseUHFInstalled},
    {"/api/corrections/sbas", &Client::parseSBAS},
    {"/api/corrections/ntrip", &Client::parseNTRIP},
    {"/api/corrections/ntrip/status", &Client::parseNTRIPStatus},
    {"/api/corrections/hdr", &Client::parseHDRMode},
    {"/api/gnss/pps", &Client::parsePPS},
    {"/api/gnss/elevation", &Client::parseElevationMask},
    {"/api/gnss/spoofing", &Client::parseSpoofing},
    {"/api/gnss/spoofing/status", &Client::parseSpoofingStatus},
    {"/api/gnss/interference/config", &Client::parseInterferenceConfig},
    {"/api/gnss/interference/status", &Client::parseInterferenceStatus},
    {"/api/gnss/timesource", &Client::parseTimeSource},
    {"/api/gnss/interference/filter", &Client::parseInterferenceFilters},
    {"/api/gnss/trackingsignal", &Client::parseTrackingSignals},
    {"/api/position/ppp", &Client::parsePPPMode},
    {"/api/position/headingState", &Client::parseHeadingState},
    {"/api/position/headingOffset", &Client::parseHeadingOffset},
    {"/api/position/raimmode", &Client::parseRAIMMode},
    {"/api/position/secondary/status", &Client::parseSecondaryStatus},
    {"/api/ins/offset", &Client::parseINSOffset},
    {"/api/ins/rotation", &Client::parseINSRotation},
    {"/api/ins/heave/filter", &Client::parseHeaveFilter},
    {"/api/com/network", &Client::parseNetworkPorts},
    {"/api/com/ptp/status", &Client::parsePTPStatus},
    {"/api/com/ptp", &Client::parsePTPEnabled},
    {"/api/com/ptp/profile", &Client::parsePTPProfile},
    {"/api/com/ptp/timescale", &Client::parsePTPTimescale},
    {"/api/com/serial", &Client::parseSerialPorts},
    {"/api/com/stream", &Client::parseStreams},
    {"/api/com/nmea/precision", &Client::parseNMEAPrecision},
    {"/api/com/nmea/dqi", &Client::parseNMEADQI},
    {"/api/com/nmea/talker", &Client::parseNMEATalker},
    {"/api/com/nmea/source", &Client::parseNMEASource},
    {"/api/com/sorkel", &Client::parseSorkel},
    {"/api/com/lan", &Client::parseLAN1},
    {"/api/com/lan/status", &Client::parseLAN1Status},
    {"/api/system/lan", &Client::parseLAN2},
    {"/api/system/wifi", &Client::parseWiFi},
    {"/api/system/antenna", &Client::parseAntennaPower},
    {"/api/system/error", &Client::parseSystemErrors},
}};

// Order matters: a notification naming several members acts on the first one listed here. "TrackingSignals" reads
// the receiver's tracking resource with the capital S the receiver announces it with; the receiver takes paths in
// any letter case.
constexpr std::array<NotifyTarget, notifyTargetCount> notifyTargetTable{{
    {"DisplayReady", NotifyAction::Reread, "/api/system/display/status", &Client::parseDisplayStatus},
    {"RxInfo", NotifyAction::Reread, "/api/system/rxinfo", &Client::parseRxInfo},
    {"PPPMode", NotifyAction::Reread, "/api/position/ppp", &Client::parsePPPMode},
    {"RTKConfig", NotifyAction::Reread, "/api/corrections/rtk", &Client::parseRTKCorrections},
    {"LbandBeam", NotifyAction::Reread, "/api/corrections/lband/beam", &Client::parseLBandBeams},
    {"UserBeam", NotifyAction::Reread, "/api/corrections/lband/userbeam", &Client::parseUserBeams},
    {"MFInstalled", NotifyAction::Reread, "/api/corrections/mf/installed", &Client::parseMFInstalled},
    {"UHFInstalled", NotifyAction::Reread, "/api/corrections/uhf/installed", &Client::parseUHFInstalled},
    {"MFMode", NotifyAction::Reread, "/api/corrections/mf/tune", &Client::parseMFTune},
    {"MFFreq", NotifyAction::Reread, "/api/corrections/mf/tune", &Client::parseMFTune},
    {"MFTune", NotifyAction::Reread, "/api/corrections/mf/tune", &Client::parseMFTune},
    {"UHFTune", NotifyAction::Reread, "/api/corrections/uhf/tune", &Client::parseUHFTune},
    {"SBASCtrl", NotifyAction::Reread, "/api/corrections/sbas", &Client::parseSBAS},
    {"NTRIPMode", NotifyAction::Reread, "/api/corrections/ntrip", &Client::parseNTRIP},
    {"NTRIPStatus", NotifyAction::Reread, "/api/corrections/ntrip/status", &Client::parseNTRIPStatus},
    {"PPSCtrl", NotifyAction::Reread, "/api/gnss/pps", &Client::parsePPS},
    {"ElevationMask", NotifyAction::Reread, "/api/gnss/elevation", &Client::parseElevationMask},
    {"HeadingState", NotifyAction::Reread, "/api/position/headingState", &Client::parseHeadingState},
    {"HeadingOffset", NotifyAction::Reread, "/api/position/headingOffset", &Client::parseHeadingOffset},
    {"Raimmode", NotifyAction::Reread, "/api/position/raimmode", &Client::parseRAIMMode},
    {"SecondaryPositionStatus", NotifyAction::Reread, "/api/position/secondary/status", &Client::parseSecondaryStatus},
    {"INSOffset", NotifyAction::Reread, "/api/ins/offset", &Client::parseINSOffset},
    {"INSRotation", NotifyAction::Reread, "/api/ins/rotation", &Client::parseINSRotation},
    {"INSHeaveFilter", NotifyAction::Reread, "/api/ins/heave/filter", &Client::parseHeaveFilter},
    {"RTK", NotifyAction::RTKCheck, "/api/position/rtk", nullptr},
    {"NetworkPort", NotifyAction::Reread, "/api/com/network", &Client::parseNetworkPorts},
    {"PTPStatus", NotifyAction::Reread, "/api/com/ptp/status", &Client::parsePTPStatus},
    {"PTPProfile", NotifyAction::Reread, "/api/com/ptp/profile", &Client::parsePTPProfile},
    {"PTPTimescale", NotifyAction::Reread, "/api/com/ptp/timescale", &Client::parsePTPTimescale},
    {"PTPEnabled", NotifyAction::Reread, "/api/com/ptp", &Client::parsePTPEnabled},
    {"SerialPort", NotifyAction::Reread, "/api/com/serial", &Client::parseSerialPorts},
    {"Stream", NotifyAction::Reread, "/api/com/stream", &Client::parseStreams},
    {"Precision", NotifyAction::Reread, "/api/com/nmea/precision", &Client::parseNMEAPrecision},
    {"Dqi", NotifyAction::Reread, "/api/com/nmea/dqi", &Client::parseNMEADQI},
    {"NmeaTalker", NotifyAction::Reread, "/api/com/nmea/talker", &Client::parseNMEATalker},
    {"NmeaSource", NotifyAction::Reread, "/api/com/nmea/source", &Client::parseNMEASource},
    {"Sorkel", NotifyAction::Reread, "/api/com/sorkel", &Client::parseSorkel},
    {"Lan1", NotifyAction::Reread, "/api/com/lan", &Client::parseLAN1},
    {"Lan1Status", NotifyAction::Reread, "/api/com/lan/status", &Client::parseLAN1Status},
    {"Lan2", NotifyAction::Reread, "/api/system/lan", &Client::parseLAN2},
    {"WiFi", NotifyAction::Reread, "/api/system/wifi", &Client::parseWiFi},
    {"AntVoltage", NotifyAction::Reread, "/api/system/antenna", &Client::parseAntennaPower},
    {"ErrorStatus", NotifyAction::Reread, "/api/system/error", &Client::parseSystemErrors},
    {"StartupStatus", NotifyAction::StartupRead, "", nullptr},
    {"SpoofingDetection", NotifyAction::Reread, "/api/gnss/spoofing", &Client::parseSpoofing},
    {"SpoofingStatus", NotifyAction::Reread, "/api/gnss/spoofing/status", &Client::parseSpoofingStatus},
    {"InterferenceConfig", NotifyAction::Reread, "/api/gnss/interference/config", &Client::parseInterferenceConfig},
    {"PrimaryTimeSource", NotifyAction::Reread, "/api/gnss/timesource", &Client::parseTimeSource},
    {"InterferenceStatus", NotifyAction::Reread, "/api/gnss/interference/status", &Client::parseInterferenceStatus},
    {"InterferenceFilter", NotifyAction::Reread, "/api/gnss/interference/filter", &Client::parseInterferenceFilters},
    {"HDRMode", NotifyAction::Reread, "/api/corrections/hdr", &Client::parseHDRMode},
    {"TrackingSignals", NotifyAction::Reread, "/api/gnss/trackingSignal", &Client::parseTrackingSignals},
    {"FirmwareUpdateStatus", NotifyAction::FirmwareNotice, "", &Client::parseFirmwareUpdateNotice},
}};

// Looks only in the start-up table, so a path that appears just in a notification row is not
// found: "/api/position/rtk" gives null. So does "/api/gnss/trackingSignal", since the start-up
// row spells it with a small s, whereas "/api/position/ppp" gives the row with parsePPPMode. A
// caller must test for null before using the parser. The pointer leads into the constant table
// itself, so it stays valid for the life of the program and must not be freed.
const ResourceRow* findResource(std::string_view path) {
    // Walks the rows from the front, because they stand in reading order and not sorted by path; a
    // binary search would miss entries. The paths in the table are all different, so moving a row
    // changes the start-up read but not what is found here. Whole paths are compared, not
    // prefixes: "/api/com/ptp" passes over the earlier "/api/com/ptp/status" row and stops at its
    // own. Capturing the view by value copies only a pointer and a length.
    const auto found = std::find_if(resourceTable.begin(), resourceTable.end(),
                                    [path](const ResourceRow& row) { return row.path == path; });
    // The end test has to come first, since the end iterator must not be dereferenced. Taking the
    // address of the dereferenced iterator gives a plain pointer to the table's row, whatever
    // iterator type the library uses for std::array, and copies nothing.
    return found == resourceTable.end() ? nullptr : &*found;
}

}  // namespace Trelmar::Input
