#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/JSON.h"
#include "encoders/TidesInitialInformation.h"
#include "encoders/VMSThresholds.h"
#include "events/Event.h"
#include "gnssdata/ScintillationInitialInformation.h"
#include "receivers/settings/ReceiverModel.h"

namespace Halvorn::Encoders {

// The text form of every monitoring message: the object written compactly (members in insertion order),
// then CR LF.
std::string toMessageText(const String::JSON& message);

// {"Event": [unique id, id, severity, raised time of day, raised date, resolved time of day or null, resolved
// date or null, state]}: times as "12:00:05.000", dates as "01/03/2024". An occurrence counts as unresolved
// while its resolution time is not valid or is 1970-01-01 00:00:00.000.
String::JSON buildEventMessage(const Events::Event& event);

// "Vrel", "Kasto", "Tolvaret", "3rd Party" for services 0 to 3; "Unknown" for any other id.
std::string_view serviceTierName(std::int32_t serviceId);

// {"GNSS":{"Constellations":[...]},"LBand":{"SNR":..,"Services":[...]},"Trelmar":{"HDOP","PDOP","VDOP"},
// "ThirdParty":{"Services":[...]}}: every limit with one decimal, constellations and services in ascending code.
String::JSON buildThresholds(const VMSThresholds& thresholds);

// One row of the greeting's "TidesList"; "MSSTide" is null while the row has none.
String::JSON buildTidesHistoryRow(const TidesInitialInformation& row);
// One row of the greeting's "ScintillationZ4List".
String::JSON buildScintillationRow(const ScintillationInitialInformation& row);
// The rows in list order.
String::JSON buildTidesList(const std::vector<TidesInitialInformation>& rows);
String::JSON buildScintillationList(const std::vector<ScintillationInitialInformation>& rows);

// What the receiver allows, as six booleans: "Heading", "INS", "MF", "UHF", "InterferenceMitigation" (true: a
// known model always has it) and "SecondaryPositioning".
String::JSON buildPermissions(const Trelmar::Configuration::ReceiverModel& model);

// The greeting's "EventList": [id, title, description] for every reportable event, ascending id.
const String::JSON& eventListRows();

// The "Configuration" object of the configuration document as monitoring clients may see it: every member named
// "Password" anywhere under "Receiver" is left out, since anyone who reaches a monitoring port reads it. An empty
// object when there is no document or it holds no "Configuration" object.
String::JSON buildClientConfiguration(const String::JSON* document);

}  // namespace Halvorn::Encoders
