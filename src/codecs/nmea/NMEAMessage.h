#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Halvorn::NMEA {

enum class NMEASentenceType : std::int32_t {
    GGA = 0,
    GSA = 1,
    GST = 2,
    GSV = 3,
    HDT = 4,
    THS = 5,
    ZDA = 6,
    Other = 7,
};

// One checked NMEA 0183 sentence: its whole text (from '$' to the line feed), its type and its data fields
// (those between the address field and the checksum, empty ones kept).
class NMEAMessage {
public:
    NMEAMessage() = default;
    // The text must hold at least one ',' or '*' (the framer's sentences always hold a '*').
    explicit NMEAMessage(std::string text);

    NMEASentenceType getType() const { return type; }
    const std::string& getSentence() const { return sentence; }
    std::size_t getFieldCount() const { return fields.size(); }
    // The index must be below getFieldCount().
    std::string_view getString(std::size_t index) const;
    // The field, trimmed of white space, as a number; a field that does not start with a number gives the
    // fallback. A numeric prefix gives its value ("12.5abc" gives 12.5).
    double getDouble(std::size_t index, double fallback) const;
    // getDouble with fallback 0, from degrees to radians.
    double getRadians(std::size_t index) const;

private:
    std::string sentence;
    NMEASentenceType type = NMEASentenceType::Other;
    std::vector<std::string> fields;
};

}  // namespace Halvorn::NMEA
