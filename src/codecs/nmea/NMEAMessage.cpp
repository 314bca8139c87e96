/*
 * Turns the text of one NMEA sentence into a type and a list of fields. The constructor does all
 * the splitting once; the getters then read fields by index, counted from 0 after the address.
 */
#include "codecs/nmea/NMEAMessage.h"

#include "core/StringUtils.h"

#include <charconv>
#include <map>

#include <gsl/assert>

namespace Halvorn::NMEA {

namespace {

constexpr double degreesToRadians = 0.017453292519943295;
// "$" and a two-letter talker come before the formatter.
constexpr std::size_t formatterStart = 3;

const std::map<std::string, NMEASentenceType, std::less<>> sentenceTypes{
    {"GGA", NMEASentenceType::GGA}, {"GSA", NMEASentenceType::GSA}, {"GST", NMEASentenceType::GST},
    {"GSV", NMEASentenceType::GSV}, {"HDT", NMEASentenceType::HDT}, {"THS", NMEASentenceType::THS},
    {"ZDA", NMEASentenceType::ZDA},
};

// For "$GPHDT,123.4,T*1A" the first comma is at 6, so the three characters from position 3 give
// "HDT". A comma before position 4 leaves no formatter, and the type is Other.
NMEASentenceType typeOf(std::string_view text) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos || comma < formatterStart + 1) {
        return NMEASentenceType::Other;
    }
    const auto found = sentenceTypes.find(text.substr(formatterStart, comma - formatterStart));
    return found == sentenceTypes.end() ? NMEASentenceType::Other : found->second;
}

}  // namespace

// The type is read from the member, not from the moved argument, so the class must declare
// `sentence` before `type`.
NMEAMessage::NMEAMessage(std::string text) : sentence(std::move(text)), type(typeOf(sentence)) {
    const auto pieces = String::splitAny(sentence, false, "*,");
    // Leaves out the address and the checksum, so the example above has two fields, "123.4" and
    // "T". The size test also keeps the unsigned subtraction from wrapping.
    if (pieces.size() > 2) {
        fields.reserve(pieces.size() - 2);
        for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
            fields.emplace_back(pieces[i]);
        }
    }
}

std::string_view NMEAMessage::getString(std::size_t index) const {
    Expects(index < fields.size());
    return fields[index];
}

// Trimmed first because from_chars does not skip leading white space. An empty, unreadable or
// out-of-range field gives the fallback, while "nan" and "inf" are read as numbers, so callers
// must check for a finite value.
double NMEAMessage::getDouble(std::size_t index, double fallback) const {
    const std::string_view text = String::trim(getString(index));
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    return result.ec == std::errc() ? value : fallback;
}

// An unreadable field comes back as 0 radians, the same as a real zero; decodeHeading therefore
// checks an HDT heading separately through getDouble.
double NMEAMessage::getRadians(std::size_t index) const { return getDouble(index, 0.0) * degreesToRadians; }

}  // namespace Halvorn::NMEA
