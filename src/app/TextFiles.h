#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "configuration/ActivationFailed.h"

namespace Trelmar {

// The first line of a small state file, without its line end (LF or CR LF); an empty file gives the empty
// line; empty when the file cannot be opened.
std::optional<std::string> readFirstLine(const std::filesystem::path& file);

// Drops the CR of a line that ended in CR LF.
void dropCarriageReturn(std::string& line);

// A line on the trace channel "Configuration", echoed to the console.
void traceConfiguration(std::string_view message);
// A start that failed, traced after what it was: the end of the engine cancels a start, which is no failure of it, and
// the line says only that.
void traceStartFailure(std::string_view what, const Configuration::ActivationFailed& failure);

// A client's text as it may stand inside a trace line: control characters written as escapes "\u00XX", so
// that the text cannot begin a line of its own, and ill-formed UTF-8 as U+FFFD.
std::string printableText(std::string_view text);

}  // namespace Trelmar
