/*
 * Helpers for small text files and trace lines: they read a file's first line, make a client's
 * text fit for tracing, and write to the "Configuration" channel, which start failures share.
 */
#include "app/TextFiles.h"

#include <iostream>

#include "core/FileStream.h"
#include "core/StringUtils.h"
#include "core/TraceLogger.h"

namespace Trelmar {

std::optional<std::string> readFirstLine(const std::filesystem::path& file) {
    Halvorn::Core::InputFile input(file);
    if (!input) return std::nullopt;
    std::string line;
    std::getline(input, line);
    dropCarriageReturn(line);
    return line;
}

void dropCarriageReturn(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

std::string printableText(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string printable;
    // Ill-formed input is replaced first, so the loop need only look for control bytes; bytes from
    // 0x80 up belong to multi-byte characters and pass unchanged.
    for (const char c : Halvorn::String::toValidUTF8(text)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            printable += c;
        } else {
            printable += "\\u00";
            printable += hex[byte >> 4];
            printable += hex[byte & 0x0F];
        }
    }
    return printable;
}

void traceConfiguration(std::string_view message) {
    Halvorn::Logging::TraceLogger::instance().write("Configuration", message, true, &std::cout, true, true);
}

void traceStartFailure(std::string_view what, const Configuration::ActivationFailed& failure) {
    traceConfiguration(failure.endedWithTheEngine() ? failure.message : std::string(what) + failure.message);
}

}  // namespace Trelmar
