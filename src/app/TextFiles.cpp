#include "app/TextFiles.h"

#include <fstream>
#include <iostream>

#include "core/TraceLogger.h"

namespace Trelmar {

std::optional<std::string> readFirstLine(const std::filesystem::path& file) {
    std::ifstream input(file);
    if (!input) return std::nullopt;
    std::string line;
    std::getline(input, line);
    dropCarriageReturn(line);
    return line;
}

void dropCarriageReturn(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

void traceConfiguration(std::string_view message) {
    Halvorn::Logging::TraceLogger::instance().write("Configuration", message, true, &std::cout, true, true);
}

}  // namespace Trelmar
