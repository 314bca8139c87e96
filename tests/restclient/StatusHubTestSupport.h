/*
 * Turns recorded output-manager calls into strings that a test can compare. describeAll hands each
 * call to describe, which picks the argument types by the call's name; text then unpacks the
 * arguments as those types and writes each one through the matching put overload. Nothing is
 * shared between calls, but the put overloads must stay declared above text, since its unqualified
 * calls do not find overloads of this namespace declared later.
 */
#pragma once

// Helpers for tests of the KR760 status hubs: the output-manager calls a hub made, as short texts
// ("setVerticalSD(1, 0)"), so a table row can name them.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "encoders/EngineStatus.h"
#include "gnssdata/InterferenceStatus.h"
#include "input/RecordingOutputManager.h"

namespace StatusHubTest {

// Takes the numbers, in the stream's default format: a double of 1.0 becomes 1, and six
// significant digits are kept.
template <typename T>
void put(std::ostringstream& out, const T& value) {
    out << value;
}
// Without this overload a bool would fall to the template and print as 1 or 0.
inline void put(std::ostringstream& out, bool value) { out << (value ? "true" : "false"); }
inline void put(std::ostringstream& out, const std::string& value) { out << '"' << value << '"'; }
// Elements go through the string overload, so a and b give ["a", "b"], and an empty list gives [].
inline void put(std::ostringstream& out, const std::vector<std::string>& values) {
    out << '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out << ", ";
        put(out, values[i]);
    }
    out << ']';
}
inline void put(std::ostringstream& out, const Trelmar::GNSSData::InterferenceStatus& status) {
    out << '[';
    bool first = true;
    for (const auto& detection : status.getDetections()) {
        out << (first ? "" : ", ") << '{' << detection.getKind() << ' ' << detection.getFrequency() << ' '
            << detection.getStatus() << '}';
        first = false;
    }
    out << ']';
}
inline void put(std::ostringstream& out, const Halvorn::Encoders::LeverArmCalibration& value) {
    out << '{' << value.status << ' ' << value.offsetX << ' ' << value.offsetY << ' ' << value.offsetZ << ' '
        << value.uncertaintyX << ' ' << value.uncertaintyY << ' ' << value.uncertaintyZ << '}';
}
inline void put(std::ostringstream& out, const Halvorn::Encoders::MFStatus& value) {
    out << '{' << value.stationId << ' ' << value.signal << ' ' << value.wordErrorRate << ' ' << value.snr << '}';
}

template <typename... Args>
std::string text(const InputTest::RecordedCall& call) {
    std::ostringstream out;
    out << call.name << '(';
    bool first = true;
    // The comma fold runs left to right: for the arguments 1 and 0 it writes 1, clears first, then
    // writes the separator and 0, which gives "(1, 0".
    std::apply([&](const auto&... values) { ((out << (first ? "" : ", "), put(out, values), first = false), ...); },
               call.as<Args...>());
    out << ')';
    return out.str();
}

// One call of the hubs' operations as text; the name alone for any other.
inline std::string describe(const InputTest::RecordedCall& call) {
    // The types stand in the order in which the arguments appear in the text. An operation without
    // a branch here loses its arguments, so two calls with different values would look the same.
    const std::string& name = call.name;
    if (name == "setPositionQuality") return text<std::int32_t, double, std::vector<std::string>>(call);
    if (name == "setPositionStatus") return text<double, std::int32_t, std::string>(call);
    if (name == "setVerticalSD") return text<double, std::int32_t>(call);
    if (name == "setSolutionHeight" || name == "setINSHeave" || name == "setINSEllipsoidHeight") {
        return text<double>(call);
    }
    if (name == "setInterference") return text<Trelmar::GNSSData::InterferenceStatus>(call);
    if (name == "setINSOffsets") return text<Halvorn::Encoders::LeverArmCalibration>(call);
    if (name == "setMFStatus") return text<Halvorn::Encoders::MFStatus>(call);
    if (name == "setUHFSignal") return text<double, bool>(call);
    return name;
}

inline std::vector<std::string> describeAll(const InputTest::RecordingOutputManager& output) {
    std::vector<std::string> found;
    for (const auto& call : output.calls()) found.push_back(describe(call));
    return found;
}

}  // namespace StatusHubTest
