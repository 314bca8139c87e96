/*
 * Computes a 16-bit CRC and reads the text list of accepted values that EGMGeoid::load looks it up
 * in. A list that yields no lines gives an empty set, so load then refuses every grid file.
 */
#include "geoid/GeoidChecksum.h"

#include <charconv>
#include <cstdio>
#include <string_view>

#include "core/FileStream.h"
#include "core/StringUtils.h"
#include "core/TraceLogger.h"

namespace Halvorn::GeophysicalModel {
namespace {

constexpr std::string_view traceChannel = "Geoid";

// "0x" or "0X" and one to four hexadecimal digits, nothing else.
bool parseChecksum(std::string_view text, std::uint16_t& crc) {
    // At most four digits means the value fits 16 bits. The prefix is checked here because
    // from_chars does not accept one.
    if (text.size() < 3 || text.size() > 6 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return false;
    const char* first = text.data() + 2;
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, crc, 16);
    // Parsing must reach the end: "0x12G4" stops at the G and is refused.
    return error == std::errc() && end == last;
}

}  // namespace

std::uint16_t crc16IBM3740(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        // Each byte enters at the top, so its highest bit is processed first.
        crc ^= static_cast<std::uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                                      : static_cast<std::uint16_t>(crc << 1);
        }
    }
    return crc;
}

std::string checksumText(std::uint16_t crc) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(crc));
    return text;
}

std::set<std::uint16_t> readAcceptedChecksums(const std::filesystem::path& file) {
    std::set<std::uint16_t> accepted;
    Halvorn::Core::InputFile stream(file);
    std::string line;
    for (int number = 1; std::getline(stream, line); ++number) {
        std::string_view text = line;
        // Text after '#' is dropped: "0x12AB # north" leaves "0x12AB", and a line with only a
        // remark becomes empty and is skipped.
        text = String::trim(text.substr(0, text.find('#')));
        if (text.empty()) continue;
        std::uint16_t crc = 0;
        if (parseChecksum(text, crc)) {
            accepted.insert(crc);
        } else {
            Logging::TraceLogger::instance().write(traceChannel, "Skipping line " + std::to_string(number) + " of " +
                                                                     file.string() + ": \"" + std::string(text) +
                                                                     "\" is not a CRC such as 0x1234");
        }
    }
    return accepted;
}

}  // namespace Halvorn::GeophysicalModel
