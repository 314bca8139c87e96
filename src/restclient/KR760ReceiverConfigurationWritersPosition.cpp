/*
 * Sends the receiver those settings that differ from the client's stored records. Each of the four
 * settings methods copies its stored record under recordsMutex, leaves at once when nothing
 * differs, and then compares field by field, handing a path and a small JSON body to applyChanges
 * where a difference turns up. PPP modes, PTP profiles and calibration commands become integer
 * codes through the tables at the top. The position and INS writers also look at the model's
 * capabilities and report an unsupported change with appendError. Lever arm calibration is a
 * command rather than a setting, so it compares nothing and returns whether the exchange
 * succeeded.
 */
#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "core/StringUtils.h"
#include "restclient/KR760ReceiverConfiguration.h"

namespace Trelmar::Input {

using Configuration::INSModel;
using Halvorn::Core::GeodeticVector;
using Halvorn::SocketComms::HTTPMethod;
using Halvorn::String::JSON;

// The writers of the position, INS, NMEA and PTP settings.

namespace {

constexpr std::string_view pppPath = "/api/position/ppp";
constexpr std::string_view headingStatePath = "/api/position/headingState";
constexpr std::string_view headingOffsetPath = "/api/position/headingOffset";
constexpr std::string_view raimPath = "/api/position/raimmode";
constexpr std::string_view insOffsetPath = "/api/ins/offset";
constexpr std::string_view insRotationPath = "/api/ins/rotation";
constexpr std::string_view heaveFilterPath = "/api/ins/heave/filter";
constexpr std::string_view leverArmCalibrationPath = "/api/ins/leverarm/calibration";
constexpr std::string_view nmeaPrecisionPath = "/api/com/nmea/precision";
constexpr std::string_view nmeaDQIPath = "/api/com/nmea/dqi";
constexpr std::string_view nmeaTalkerPath = "/api/com/nmea/talker";
constexpr std::string_view sorkelPath = "/api/com/sorkel";
constexpr std::string_view nmeaSourcePath = "/api/com/nmea/source";
constexpr std::string_view ptpTimescalePath = "/api/com/ptp/timescale";
constexpr std::string_view ptpProfilePath = "/api/com/ptp/profile";
constexpr std::string_view ptpPath = "/api/com/ptp";
constexpr std::int32_t insStreamType = 6;
constexpr std::int32_t primaryCard = 0;
constexpr std::int32_t secondaryCard = 1;
// 180 divided by pi; the heading offset is held in radians and sent in degrees.
constexpr double radiansToDegrees = 57.29577951308232;

struct NamedCode {
    std::string_view name;
    std::int32_t code;
};

constexpr std::array<NamedCode, 3> pppModes{{{"VREL", 0}, {"KASTO", 1}, {"AUTO", 2}}};
// Must stay equal to the code of the AUTO row above, because pppModeBody falls back to it without
// looking the row up.
constexpr std::int32_t automaticPPP = 2;
// There is no trigger 2; discarding and cancelling are one code.
constexpr std::array<NamedCode, 4> calibrationTriggers{
    {{"Commence", 1}, {"ApplyResult", 0}, {"DiscardResult", 3}, {"Cancel", 3}}};
// codeOf matches these names exactly, letter case included, unlike the PPP modes, which
// pppModeBody compares without regard to case.
constexpr std::array<NamedCode, 5> ptpProfiles{
    {{"UDP_EndToEnd", 0}, {"UDP_PeerToPeer", 1}, {"Ethernet_EndToEnd", 2}, {"Ethernet_PeerToPeer", 3}, {"ITU-T", 4}}};

// Scans the table from the front and returns the first exact match, or the caller's fallback. With
// the calibration table and -1, "Cancel" gives 3 and "cancel" gives -1.
template <std::size_t N>
std::int32_t codeOf(const std::array<NamedCode, N>& codes, std::string_view name, std::int32_t otherwise) {
    for (const NamedCode& row : codes) {
        if (row.name == name) return row.code;
    }
    return otherwise;
}

// Compares exactly, with no tolerance, so the slightest change in one component makes the caller
// send the whole vector.
bool sameComponents(const GeodeticVector& a, const GeodeticVector& b) {
    return a.getFirst() == b.getFirst() && a.getSecond() == b.getSecond() && a.getThird() == b.getThird();
}

// Both INS translations share one resource, and the Translation number tells them apart: setINS
// passes 1 for the URP translation and 0 for the lever arm.
JSON offsetBody(std::int32_t translation, const GeodeticVector& offset) {
    return JSON(JSON::Object{{"Translation", JSON(translation)},
                             {"Offset", JSON(JSON::Object{{"XOffset", JSON(offset.getFirst())},
                                                          {"YOffset", JSON(offset.getSecond())},
                                                          {"ZOffset", JSON(offset.getThird())}})}});
}

}  // namespace

// Builds the body for either card; the two differ only in CardType. "kasto" for the secondary card
// gives Mode 1 and CardType 1.
JSON KR760ReceiverConfiguration::pppModeBody(std::string_view mode, std::int32_t cardType) {
    std::int32_t code = automaticPPP;
    const auto* found = std::find_if(pppModes.begin(), pppModes.end(), [&](const NamedCode& row) {
        return Halvorn::String::equalsIgnoreCase(row.name, mode);
    });
    if (found != pppModes.end()) {
        code = found->code;
    } else {
        // An unknown name is only traced; the body is still built, with Mode 2.
        trace("Unknown PPPMode " + std::string(mode) + " - defaulting to AUTO");
    }
    return JSON(JSON::Object{{"Mode", JSON(code)}, {"CardType", JSON(cardType)}});
}

void KR760ReceiverConfiguration::setPositioning(const Configuration::PositionSettings& position) {
    Configuration::PositionSettings stored;
    bool headingModel = false;
    {
        // The block ends before the first applyChanges, so the records lock is not held while the
        // receiver is being written to.
        std::lock_guard lock(recordsMutex);
        stored = settings.position;
        // Stays false when no model is known, so heading changes are then refused as on a model
        // without heading.
        headingModel = receiverInformation.model && receiverInformation.model->headingModel;
    }
    // The secondary mode is compared on its own, so a change in it alone gets past this exit
    // whether or not the record's equality counts it.
    if (position == stored && position.secondaryPPPMode == stored.secondaryPPPMode) return;
    if (position.pppMode != stored.pppMode) applyChanges(pppPath, pppModeBody(position.pppMode, primaryCard));
    // An empty secondary mode means no request. Without this test it would match no PPP row and
    // switch the secondary card to AUTO.
    if (!position.secondaryPPPMode.empty() && position.secondaryPPPMode != stored.secondaryPPPMode) {
        applyChanges(pppPath, pppModeBody(position.secondaryPPPMode, secondaryCard));
    }
    // Compares optionals, so an absent switch differs from a stored false, and false is sent in
    // that case too.
    if (position.heading != stored.heading) {
        // A record without the switch turns heading off.
        if (headingModel) {
            applyChanges(headingStatePath, JSON(position.heading.value_or(false)));
        } else {
            appendError(std::string(headingModelText));
        }
    }
    // NaN on either side differs.
    if (!(position.headingOffset == stored.headingOffset)) {
        if (headingModel) {
            // The comparison above is in radians and only the sent value is converted: 0.5 radians
            // become about 28.65 degrees.
            applyChanges(headingOffsetPath, JSON(position.headingOffset * radiansToDegrees, 2));
        } else {
            appendError(std::string(headingModelText));
        }
    }
    if (position.raimMode != stored.raimMode) applyChanges(raimPath, JSON(position.raimMode));
}

void KR760ReceiverConfiguration::setINS(const Configuration::INSSettings& ins) {
    Configuration::INSSettings stored;
    bool spanModel = false;
    {
        std::lock_guard lock(recordsMutex);
        stored = settings.ins;
        spanModel = receiverInformation.model && receiverInformation.model->spanModel;
    }
    if (ins == stored) return;
    // Tested after the equality check, so an unchanged record on a model without INS reports no
    // error, while a changed one reports it once and sends nothing.
    if (!spanModel) {
        appendError(std::string(insModelText));
        return;
    }
    if (ins.model != stored.model || ins.port != stored.port) {
        // Only a change to None clears the stream. The return leaves the offsets, rotation and
        // heave filter of the same call unsent.
        if (ins.model != stored.model && ins.model == INSModel::None) {
            clearINSStream();
            return;
        }
        const std::int32_t port = portNumberOf(ins.port);
        // Model and port travel in one stream body, so a change of either sends both.
        applyChanges(streamPath, streamBody(port, insStreamType,
                                            JSON(JSON::Object{{"Model", JSON(static_cast<std::int32_t>(ins.model))}})));
        // The port's serial settings follow its new stream.
        std::lock_guard lock(mutex);
        // Parsers run with the exchange lock held and the records lock free, so recordsMutex must
        // not be taken around this call. The lock ends with this block, before the next write;
        // without an answer the serial records stay as they are.
        if (const auto ports = nestedGet(serialPath)) {
            runParser(&KR760ReceiverConfiguration::parseSerialPorts, serialPath, *ports);
        }
    }
    if (!sameComponents(ins.urpTranslation, stored.urpTranslation)) {
        applyChanges(insOffsetPath, offsetBody(1, ins.urpTranslation));
    }
    if (!sameComponents(ins.leverArmTranslation, stored.leverArmTranslation)) {
        applyChanges(insOffsetPath, offsetBody(0, ins.leverArmTranslation));
    }
    if (!sameComponents(ins.leverArmRotation, stored.leverArmRotation)) {
        const GeodeticVector& rotation = ins.leverArmRotation;
        applyChanges(insRotationPath, JSON(JSON::Object{{"XRotation", JSON(rotation.getFirst())},
                                                        {"YRotation", JSON(rotation.getSecond())},
                                                        {"ZRotation", JSON(rotation.getThird())}}));
    }
    if (ins.heaveFilterPeriod != stored.heaveFilterPeriod) applyChanges(heaveFilterPath, JSON(ins.heaveFilterPeriod));
}

// Goes through exchange directly instead of applyChanges, because the command has its own timeout
// and the caller needs the result.
bool KR760ReceiverConfiguration::setLeverArmCalibration(std::string_view command) {
    const JSON body(JSON::Object{{"Offset", JSON(0)}, {"Trigger", JSON(codeOf(calibrationTriggers, command, -1))}});
    const auto answer =
        exchange(HTTPMethod::POST, leverArmCalibrationPath, body.toString(), timing.leverArmCalibrationTimeout);
    // No answer at all counts as failure, as does a status other than 200.
    return answer && answer->statusCode == 200;
}

void KR760ReceiverConfiguration::setNMEA(const Configuration::NMEASettings& nmea) {
    Configuration::NMEASettings stored;
    {
        std::lock_guard lock(recordsMutex);
        stored = settings.nmea;
    }
    if (nmea == stored) return;
    if (nmea.precision != stored.precision) applyChanges(nmeaPrecisionPath, JSON(nmea.precision));
    if (nmea.dqi != stored.dqi) applyChanges(nmeaDQIPath, JSON(nmea.dqi));
    if (nmea.talker != stored.talker) {
        // Two codes only: GP is 0 and each other talker is 1.
        applyChanges(nmeaTalkerPath, JSON(nmea.talker != Configuration::NMEATalker::GP ? 1 : 0));
    }
    // Version and navigation point share one body, so a change of either sends both; version 4
    // with point 2 goes out as "1" and "2".
    if (nmea.sorkelVersion != stored.sorkelVersion || nmea.sorkelNavPoint != stored.sorkelNavPoint) {
        // Texts, although the receiver reports both as integers; version codes 3 and 4 are sent as 0 and 1.
        applyChanges(
            sorkelPath,
            JSON(JSON::Object{{"Version", JSON(std::to_string(static_cast<std::int64_t>(nmea.sorkelVersion) - 3))},
                              {"NavPoint", JSON(std::to_string(nmea.sorkelNavPoint))}}));
    }
    if (nmea.source != stored.source) {
        applyChanges(nmeaSourcePath, JSON(nmea.source != Configuration::NMEASource::Antenna ? 1 : 0));
    }
}

void KR760ReceiverConfiguration::setPTP(const Configuration::PTPSettings& ptp) {
    Configuration::PTPSettings stored;
    {
        std::lock_guard lock(recordsMutex);
        stored = settings.ptp;
    }
    if (ptp == stored) return;
    // Only the exact text "PTP" gives 0; other texts give 1.
    if (ptp.timescale != stored.timescale) applyChanges(ptpTimescalePath, JSON(ptp.timescale == "PTP" ? 0 : 1));
    if (ptp.profile != stored.profile) applyChanges(ptpProfilePath, JSON(codeOf(ptpProfiles, ptp.profile, -1)));
    // Sent last, after the timescale and the profile. Only the exact text "Enabled" gives true.
    if (ptp.status != stored.status) applyChanges(ptpPath, JSON(ptp.status == "Enabled"));
}

}  // namespace Trelmar::Input
