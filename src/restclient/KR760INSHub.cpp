/*
 * Passes the receiver's INS messages on to the output manager. The constructor gives the frame a
 * table that pairs message names with handlers; a handler first checks the members it requires,
 * returns without a trace or an error when the check fails, and otherwise hands the values over
 * unchanged. Nothing is remembered between messages.
 */
#include "restclient/KR760INSHub.h"

#include <cstdint>

#include "restclient/StatusHubMembers.h"

namespace Trelmar::Input {

using Halvorn::String::JSON;

KR760INSHub::KR760INSHub(Output::IOutputManager* context)
    : context(context), frame("KR760 INS hub", createHandlers()) {}

// The handlers hold this, so the hub must stay at one address for as long as the frame can call
// them; the deleted copy operations ensure that.
HubHandlers KR760INSHub::createHandlers() {
    return {{"InsData", [this](const JSON& argument) { onINSData(argument); }},
            {"LeverArmCalib", [this](const JSON& argument) { onLeverArmCalibration(argument); }}};
}

void KR760INSHub::onINSData(const JSON& argument) {
    // Status codes and attitude are required although only heave and height are passed on: a
    // message without "Roll" changes neither.
    if (!hasIntegers(argument, {"Status", "INS_DetStatus"}) ||
        !hasNumbers(argument, {"Pitch", "Roll", "Heading", "Heave", "ElpHeight"})) {
        return;
    }
    context->setINSHeave(argument.at("Heave").get<double>());
    context->setINSEllipsoidHeight(argument.at("ElpHeight").get<double>());
}

void KR760INSHub::onLeverArmCalibration(const JSON& argument) {
    // Covers every member read below, so a partial message never yields a calibration.
    if (!hasIntegers(argument, {"OffsetType", "Status", "CalibrationCount"}) ||
        !hasNumbers(argument,
                    {"AxisXOffset", "AxisYOffset", "AxisZOffset", "XUncertainty", "YUncertainty", "ZUncertainty"})) {
        return;
    }
    const Halvorn::Encoders::LeverArmCalibration calibration{.status = argument.at("Status").get<std::int32_t>(),
                                                             .offsetX = argument.at("AxisXOffset").get<double>(),
                                                             .offsetY = argument.at("AxisYOffset").get<double>(),
                                                             .offsetZ = argument.at("AxisZOffset").get<double>(),
                                                             .uncertaintyX = argument.at("XUncertainty").get<double>(),
                                                             .uncertaintyY = argument.at("YUncertainty").get<double>(),
                                                             .uncertaintyZ = argument.at("ZUncertainty").get<double>()};
    context->setINSOffsets(calibration);
}

}  // namespace Trelmar::Input
