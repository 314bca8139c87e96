/*
 * Turns event occurrences, display thresholds, tides and scintillation rows, receiver permissions
 * and configuration into the JSON that monitoring clients read. The build functions return JSON
 * values that share a few small local helpers for lists, rounding and names. toMessageText() is
 * the separate last step that adds the line end, so values can be nested in a larger message
 * first. The one piece of state kept between calls is the event list, which is made once from the
 * event catalogue.
 */
#include "encoders/VMSMessages.h"

#include <array>
#include <utility>

#include "events/EventCatalogue.h"
#include "gnssdata/Constellation.h"

namespace Halvorn::Encoders {

using String::JSON;

namespace {

constexpr int timeOfDayStyle = 3;
const std::string datePattern = "%d/%m/%Y";
// Applied to SNR, DOP and age limits alike, through threshold(). The tides and scintillation rows
// do not use it.
constexpr std::uint64_t thresholdDecimals = 1;
constexpr std::string_view passwordKey = "Password";
constexpr std::string_view receiverKey = "Receiver";

// Both tests are needed: an open occurrence carries unresolvedTime(), a real calendar date at the
// epoch, so the valid flag alone would not tell it from a resolved one.
bool isResolved(const Core::DateTime& resolved) { return resolved.valid && resolved.toMilliseconds() != 0; }

JSON threshold(double value) { return JSON(value, thresholdDecimals); }

// The map yields ids in ascending order. An id without a name still gets its row, with "Unknown"
// as the name, so no limit is lost.
JSON serviceAges(const std::map<std::int32_t, double>& ages) {
    JSON::Array services;
    services.reserve(ages.size());
    for (const auto& [service, age] : ages) {
        services.emplace_back(JSON::Object{{"Name", JSON(serviceTierName(service))}, {"Age", threshold(age)}});
    }
    return JSON(std::move(services));
}

// Edits the value in place at any depth: {"Password":"a","Ports":[{"Password":"b","Id":1}]}
// becomes {"Ports":[{"Id":1}]}. Values that are neither object nor array are left as they are.
void removePasswords(JSON& value) {
    if (value.isType(JSON::Type::Object)) {
        JSON::Object& members = value.asObject();
        // Erasing comes before the loop, since it moves the members that remain. The name must
        // match exactly, including case.
        std::erase_if(members, [](const JSON::Member& member) { return member.first == passwordKey; });
        for (auto& member : members) removePasswords(member.second);
    } else if (value.isType(JSON::Type::Array)) {
        for (auto& element : value.asArray()) removePasswords(element);
    }
}

// Keeps the order of the rows; an empty vector gives an empty array, not null.
template <typename Row, typename Build>
JSON buildList(const std::vector<Row>& rows, Build build) {
    JSON::Array list;
    list.reserve(rows.size());
    for (const Row& row : rows) list.push_back(build(row));
    return JSON(std::move(list));
}

}  // namespace

std::string toMessageText(const JSON& message) {
    std::string text = message.toString();
    text += "\r\n";
    return text;
}

JSON buildEventMessage(const Events::Event& event) {
    const Core::DateTime& raised = event.getRaised();
    const Core::DateTime& resolved = event.getResolved();
    // Decided once for both resolved fields, so they are either both filled or both null.
    const bool wasResolved = isResolved(resolved);
    // The values have no names and are read by position, so their order is part of the format. An
    // open occurrence gets nulls instead of a shorter array, which keeps the state in eighth
    // place.
    JSON::Array values;
    values.reserve(8);
    values.emplace_back(event.getUniqueID());
    values.emplace_back(event.getEventID());
    values.emplace_back(event.getSeverity());
    values.emplace_back(raised.toString(timeOfDayStyle));
    values.emplace_back(raised.format(datePattern));
    values.push_back(wasResolved ? JSON(resolved.toString(timeOfDayStyle)) : JSON());
    values.push_back(wasResolved ? JSON(resolved.format(datePattern)) : JSON());
    values.emplace_back(event.getState());
    return JSON(JSON::Object{{"Event", JSON(std::move(values))}});
}

std::string_view serviceTierName(std::int32_t serviceId) {
    static constexpr std::array<std::string_view, 4> names{"Vrel", "Kasto", "Tolvaret", "3rd Party"};
    // The sign is tested before the cast to an unsigned type. Id 3 is the last one with a name; 4
    // and -1 both give "Unknown".
    if (serviceId < 0 || static_cast<std::size_t>(serviceId) >= names.size()) {
        return "Unknown";
    }
    return names[static_cast<std::size_t>(serviceId)];
}

JSON buildThresholds(const VMSThresholds& thresholds) {
    JSON::Array constellations;
    constellations.reserve(thresholds.constellationSNR.size());
    for (const auto& [code, snr] : thresholds.constellationSNR) {
        constellations.emplace_back(
            JSON::Object{{"Name", JSON(Constellations::constellationName(code))}, {"SNR", threshold(snr)}});
    }
    // Both service lists use the same names, so id 3 reads "3rd Party" under "LBand" as well as
    // under "ThirdParty".
    return JSON(JSON::Object{
        {"GNSS", JSON(JSON::Object{{"Constellations", JSON(std::move(constellations))}})},
        {"LBand", JSON(JSON::Object{{"SNR", threshold(thresholds.lbandSNR)},
                                    {"Services", serviceAges(thresholds.lbandServiceAges)}})},
        {"Trelmar", JSON(JSON::Object{{"HDOP", threshold(thresholds.hdop)},
                                      {"PDOP", threshold(thresholds.pdop)},
                                      {"VDOP", threshold(thresholds.vdop)}})},
        {"ThirdParty", JSON(JSON::Object{{"Services", serviceAges(thresholds.externalServiceAges)}})},
    });
}

JSON buildTidesHistoryRow(const TidesInitialInformation& row) {
    return JSON(JSON::Object{
        {"Date", JSON(row.date)},
        {"Time", JSON(row.time)},
        {"AvgInterval", JSON(row.avgInterval)},
        {"MinHeight", JSON(row.minHeight)},
        {"MaxHeight", JSON(row.maxHeight)},
        {"MeanHeight", JSON(row.meanHeight)},
        {"GeoidTide", JSON(row.geoidTide)},
        {"MSSTide", row.mssTide ? JSON(*row.mssTide) : JSON()},
    });
}

JSON buildScintillationRow(const ScintillationInitialInformation& row) {
    return JSON(JSON::Object{{"CentreTime", JSON(row.centreTime)}, {"Z4", JSON(row.z4)}});
}

JSON buildTidesList(const std::vector<TidesInitialInformation>& rows) { return buildList(rows, buildTidesHistoryRow); }

JSON buildScintillationList(const std::vector<ScintillationInitialInformation>& rows) {
    return buildList(rows, buildScintillationRow);
}

JSON buildPermissions(const Trelmar::Configuration::ReceiverModel& model) {
    return JSON(JSON::Object{
        {"Heading", JSON(model.headingModel)},
        {"INS", JSON(model.spanModel)},
        {"MF", JSON(model.mfInstalled)},
        {"UHF", JSON(model.uhfInstalled)},
        {"InterferenceMitigation", JSON(true)},
        {"SecondaryPositioning", JSON(model.secondaryPositioning)},
    });
}

// Built on the first call; later calls return the same object, so callers must not expect a fresh
// copy.
const JSON& eventListRows() {
    // The catalogue never changes while the engine runs.
    static const JSON rows = [] {
        JSON::Array list;
        // The ids come from a std::set, which gives the ascending order. Event 311 becomes [311,
        // "Configuration Changed", "The configuration has been changed."].
        for (const std::int32_t id : Events::getReportableEventIds()) {
            list.emplace_back(
                JSON::Array{JSON(id), JSON(Events::getEventTitle(id)), JSON(Events::getEventDescription(id))});
        }
        return JSON(std::move(list));
    }();
    return rows;
}

JSON buildClientConfiguration(const JSON* document) {
    const JSON* configuration = document != nullptr ? document->find("Configuration") : nullptr;
    if (configuration == nullptr || !configuration->isType(JSON::Type::Object)) {
        return JSON(JSON::Object{});
    }
    // The passwords are removed from a copy, so the caller's document keeps them.
    JSON copy = *configuration;
    for (auto& [key, value] : copy.asObject()) {
        // The loop does not stop at the first match, so a repeated "Receiver" member is stripped
        // too.
        if (key == receiverKey) removePasswords(value);
    }
    return copy;
}

}  // namespace Halvorn::Encoders
