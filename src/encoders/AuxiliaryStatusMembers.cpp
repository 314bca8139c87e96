/*
 * Turns the engine's optional records and the published configuration document into the JSON
 * values for MF, NTRIP, INS and interference. The builders work from their arguments alone and
 * share only constants, so they can be called in any order. What the receiver reports does not
 * always decide the result: the NTRIP and INS builders first look in the document for a secure
 * port or an INS model. Document values are tested for null and for their type before they are
 * read, so an absent or oddly typed setting counts as not configured.
 */
#include "encoders/AuxiliaryStatusMembers.h"

#include <array>
#include <stdexcept>
#include <string>

#include "encoders/StatusValues.h"
#include "gnssdata/InterferenceDetection.h"

namespace Halvorn::Encoders {

using String::JSON;
using Trelmar::GNSSData::InterferenceDetection;

namespace {

// Both constants are passed back through ntripSourceName and ntripStateName, so they must stay
// equal to the case labels there: 1 gives "IOLAN" and 0 gives "Disabled".
constexpr std::int32_t ntripSourceIOLAN = 1;
constexpr std::int32_t ntripStateDisabled = 0;
constexpr std::string_view secureType = "SECURE";
constexpr std::string_view noINSModel = "None";
// Members of the receiver's IO settings that are not ports that could carry the NTRIP stream securely.
constexpr std::array<std::string_view, 3> nonPortMembers{"Settings", "INS", "COM5"};

// The position in a table is the code, in the numbering given at the records in EngineStatus.h:
// INS status 2 reads "Converging" and calibration status 3 reads "Not Started". Moving an entry
// changes what clients are told.
constexpr std::array<std::string_view, 4> insStatusTexts{"Bad", "Unaligned", "Converging", "Good"};
constexpr std::array<std::string_view, 4> calibrationStatusTexts{"In Progress", "Completed", "Failure", "Not Started"};
constexpr std::array<std::string_view, 4> interferenceKindTexts{"L1", "L2", "L5", "L-band"};

bool isNonPortMember(std::string_view key) {
    for (const std::string_view name : nonPortMembers) {
        if (key == name) return true;
    }
    return false;
}

// Answers false for a null document and for an IO setting that is absent or not an object. One
// matching port is enough: "COM1" with Type "SECURE" gives true, while the same Type under "COM5"
// is skipped.
bool hasSecurePort(const JSON* document) {
    const JSON* io = document != nullptr ? document->find("Configuration/Receiver/IO") : nullptr;
    if (io == nullptr || !io->isType(JSON::Type::Object)) return false;
    for (const auto& [key, port] : io->asObject()) {
        if (isNonPortMember(key)) continue;
        const JSON* type = port.find("Type");
        // The type test must stay ahead of the read; a port whose Type is not a string just does
        // not count.
        if (type != nullptr && type->isType(JSON::Type::String) && type->get<std::string_view>() == secureType) {
            return true;
        }
    }
    return false;
}

JSON axes(double x, double y, double z) { return JSON(JSON::Object{{"X", JSON(x)}, {"Y", JSON(y)}, {"Z", JSON(z)}}); }

JSON leverArms(const LeverArmCalibration& calibration) {
    return JSON(JSON::Object{
        {"TranslationOffset", axes(calibration.offsetX, calibration.offsetY, calibration.offsetZ)},
        {"Uncertainty", axes(calibration.uncertaintyX, calibration.uncertaintyY, calibration.uncertaintyZ)},
        {"CalibrationStatus", JSON(StatusValues::tableText(calibrationStatusTexts, calibration.status, "Unknown"))},
    });
}

}  // namespace

JSON buildMFSection(const std::optional<MFStatus>& mf) {
    if (!mf) return JSON();
    return JSON(JSON::Object{{"Station", JSON(mf->stationId)},
                             {"Signal", JSON(mf->signal)},
                             {"SNR", JSON(mf->snr)},
                             {"WER", JSON(mf->wordErrorRate)}});
}

// Throws instead of returning a fallback text. buildNTRIPSection does not catch it, so the
// exception reaches that builder's caller as well.
std::string_view ntripSourceName(std::int32_t source) {
    switch (source) {
        case 0:
            return "LAN1";
        case 1:
            return "IOLAN";
        default:
            throw std::out_of_range(
                "When converting NTRIPInformation::source to a string, a non supported value was provided");
    }
}

std::string_view ntripStateName(std::int32_t state) {
    switch (state) {
        case 0:
            return "Disabled";
        case 1:
            return "Good";
        case 2:
            return "Error";
        default:
            throw std::out_of_range(
                "When converting NTRIPInformation::state to a string, a non supported value was provided");
    }
}

JSON buildNTRIPSection(const std::optional<NTRIPInformation>& ntrip, const JSON* document) {
    if (!ntrip) return JSON();
    // Without a secure port the IOLAN source cannot be used, whatever the receiver says of it.
    if (ntrip->source == ntripSourceIOLAN && !hasSecurePort(document)) {
        // The record's own state and text are not read here, so an unsupported state does not
        // throw on this path: source 1 with state 7 gives "IOLAN", "Disabled" and "Unlocked". With
        // a secure port the same record throws in ntripStateName.
        return JSON(JSON::Object{{"NTRIPSource", JSON(ntripSourceName(ntripSourceIOLAN))},
                                 {"NTRIPStatus", JSON(ntripStateName(ntripStateDisabled))},
                                 {"StateString", JSON("Unlocked")}});
    }
    return JSON(JSON::Object{{"NTRIPSource", JSON(ntripSourceName(ntrip->source))},
                             {"NTRIPStatus", JSON(ntripStateName(ntrip->state))},
                             {"StateString", JSON(ntrip->stateText)}});
}

bool isINSPermitted(const VMSConfiguration& configuration) {
    // The order of the tests matters: the permissions are read only once they are known to exist.
    return !configuration.hasPermissions() || configuration.getPermissions().spanModel;
}

INSSection buildINSSection(const std::optional<INSRecord>& ins, const JSON* document, bool permitted) {
    const JSON* model = document != nullptr ? document->find("Configuration/Receiver/IO/INS/Model") : nullptr;
    // With no model in the document the flag stays false, so event 603 is left alone.
    if (model == nullptr || !model->isType(JSON::Type::String)) return {};
    if (model->get<std::string_view>() == noINSModel || !ins || !permitted) {
        // The value is null as above, but the flag is set. Model "None" ends here too, as does a
        // real model without a record or without permission. Past this point `ins` is known to
        // hold a record.
        return {JSON(), true};
    }
    return {JSON(JSON::Object{
                {"Heading", StatusValues::degrees(ins->heading, 1)},
                {"HeadingSD", StatusValues::degrees(ins->headingSD, 1)},
                {"Pitch", StatusValues::degrees(ins->pitch, 2)},
                {"Roll", StatusValues::degrees(ins->roll, 2)},
                {"Status", JSON(StatusValues::tableText(insStatusTexts, ins->status, "Unknown"))},
                {"Heave", JSON(ins->heave)},
                {"Alt", StatusValues::fixed(ins->ellipsoidalHeight, 2)},
                {"INSDetailedStatus", JSON(ins->detailedStatus)},
                {"AutomaticLeverArms", leverArms(ins->calibration)},
            }),
            false};
}

JSON buildInterferenceSection(const Trelmar::GNSSData::InterferenceStatus& interference) {
    // Without detections this stays an empty array, not null. Detections are listed one for one in
    // the order held, while "Jamming" is asked of the status separately and covers L1 and L2 only.
    JSON::Array instances;
    for (const InterferenceDetection& detection : interference.getDetections()) {
        instances.emplace_back(
            JSON::Object{{"Frequency", JSON(StatusValues::tableText(interferenceKindTexts, detection.getKind(), ""))},
                         {"CentreFrequency", StatusValues::fixed(detection.getFrequency(), 2)}});
    }
    return JSON(JSON::Object{
        {"Instances", JSON(std::move(instances))},
        {"Jamming", JSON(JSON::Object{{"L1", JSON(interference.isDetected(InterferenceDetection::kindL1))},
                                      {"L2", JSON(interference.isDetected(InterferenceDetection::kindL2))}})}});
}

}  // namespace Halvorn::Encoders
