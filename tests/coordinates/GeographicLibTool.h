#pragma once

// Runs GeographicLib's command-line tools (Debian geographiclib-tools), the independent reference for the
// geodesy tests. Each call writes the input lines to a temporary file and reads the tool's output lines back.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace GeographicLibTool {

// `tool` is a fixed command with its options, e.g. "GeoConvert -u -p 6".
inline std::vector<std::string> run(const std::string& tool, const std::vector<std::string>& inputLines) {
    std::string path = (std::filesystem::temp_directory_path() / "trelmar_geographiclib_XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        throw std::runtime_error("cannot create a temporary input file");
    }
    ::close(fd);
    {
        std::ofstream input(path);
        for (const auto& line : inputLines) {
            input << line << '\n';
        }
    }
    const std::string command = tool + " --input-file '" + path + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        std::filesystem::remove(path);
        throw std::runtime_error("cannot run " + tool);
    }
    std::vector<std::string> output;
    std::string line;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        line += buffer;
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
            output.push_back(line);
            line.clear();
        }
    }
    const int status = ::pclose(pipe);
    std::filesystem::remove(path);
    if (status != 0 || output.size() != inputLines.size()) {
        throw std::runtime_error(tool + " failed (is geographiclib-tools installed?): " +
                                 (output.empty() ? std::string("no output") : output.front()));
    }
    return output;
}

// The whitespace-separated fields of one output line.
inline std::vector<std::string> fields(const std::string& line) {
    std::istringstream stream(line);
    std::vector<std::string> result;
    for (std::string field; stream >> field;) {
        result.push_back(field);
    }
    return result;
}

// Formats a number with enough digits to be read back exactly.
inline std::string number(double value) {
    std::ostringstream stream;
    stream.precision(17);
    stream << value;
    return stream.str();
}

}  // namespace GeographicLibTool
