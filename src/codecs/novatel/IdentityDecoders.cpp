/*
 * Turns the VERSION log and the maker's unit information log into structs, and derives capability
 * flags from a component's model text. Both decoders check the message id, rewind the cursor to
 * the payload and then read field after field, so the order of the reads is the log layout. For
 * VERSION, the hardware version picks the OEM6 or the OEM7 parser. The parser tests leading model
 * characters by position, then scans from index 8 on for option characters. The parsers keep no
 * state and also work on a model text that came from elsewhere.
 */
#include "codecs/novatel/IdentityDecoders.h"

#include <algorithm>
#include <array>
#include <tuple>

#include <gsl/assert>

#include "codecs/novatel/DecoderSupport.h"

namespace Halvorn::NovAtel {

namespace {

constexpr std::size_t modelFieldSize = 16;
constexpr std::size_t optionStart = 8;
// The type, five 16-character texts and two 12-character texts: 4 + 80 + 24 = 108 bytes. This must
// equal what one pass of the loop in decodeVERSION reads, since readCount checks the list length
// with it.
constexpr std::size_t versionComponentSize = 4 + 5 * 16 + 2 * 12;
// The order here is the order of HalvornInfoLog::serviceBits. Set bits that are not listed are
// dropped.
constexpr std::array<std::uint32_t, 8> serviceBitTable{0x1, 0x2, 0x10, 0x20, 0x100, 0x200, 0x400, 0x800};

// NUL characters never match a letter set.
bool isOneOf(char c, std::string_view letters) { return c != '\0' && letters.find(c) != std::string_view::npos; }

// Both engine families read the first model letter the same way.
std::tuple<bool, bool, bool, bool> firstLetterFlags(char c) {
    // The order matches the std::tie in both parsers. 'D' gives true, true, false, false and 'W'
    // gives true, false, true, false.
    return {isOneOf(c, "DWPTCFG"), isOneOf(c, "DTCF"), isOneOf(c, "WTF"), isOneOf(c, "PCF")};
}

// The first character from index 8 on that is one of `letters`; NUL when there is none.
char firstOption(std::string_view model, std::string_view letters) {
    // substr throws for a text shorter than optionStart, which the Expects of the parsers rules
    // out.
    const auto options = model.substr(optionStart);
    const auto found = std::find_if(options.begin(), options.end(), [&](char c) { return isOneOf(c, letters); });
    return found == options.end() ? '\0' : *found;
}

std::uint32_t optionDigit(std::string_view model) {
    const char digit = firstOption(model, "1234");
    // '3' gives 2. The value 4 lies outside the 0 to 3 of the digits, so a missing digit stays
    // distinct from '1'.
    return digit == '\0' ? 4U : static_cast<std::uint32_t>(digit - '1');
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    // The three-iterator std::equal below reads as many characters from text as prefix has, so a
    // shorter text must be turned away first.
    if (text.size() < prefix.size()) {
        return false;
    }
    // Folds only A to Z, so the result does not depend on the locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [&](char a, char b) { return lower(a) == lower(b); });
}

}  // namespace

// The character is a code and not a number: '2' gives 0, while a rate of 20 is written T.
// Lower-case letters and NUL give 0 as well.
std::uint32_t decodeModelRate(char rate) {
    switch (rate) {
        case '1':
            return 1;
        case '5':
            return 5;
        case 'T':
            return 20;
        case 'F':
            return 50;
        case 'C':
            return 100;
        default:
            return 0;
    }
}

OEM6ModelCapabilities parseOEM6Model(std::string_view m) {
    // The highest fixed index is 8, so nine characters are the least that the direct indexing
    // below can take.
    Expects(m.size() > optionStart);
    OEM6ModelCapabilities c;
    std::tie(c.f1, c.f2, c.f3, c.f4) = firstLetterFlags(m[0]);
    c.f5 = isOneOf(m[1], "25DA1");
    c.f6 = isOneOf(m[1], "25DA");
    c.f7 = m[1] == '5';
    c.f8 = c.f5;
    c.f9 = isOneOf(m[1], "5A");
    c.f10 = isOneOf(m[1], "DA");
    c.f11 = c.f5;
    c.f12 = c.f10;
    c.f13 = m[1] == 'A';
    c.f14 = isOneOf(m[2], "JQ");
    c.f15 = isOneOf(m[2], "JQLS");
    c.f16 = isOneOf(m[2], "JL");
    c.f17 = isOneOf(m[3], "RM");
    c.f18 = c.f17;
    c.f19 = isOneOf(m[3], "RBM");
    c.f20 = isOneOf(m[3], "RBTM");
    c.f21 = isOneOf(m[3], "ZYM");
    c.f22 = isOneOf(m[3], "YM");
    c.f23 = m[4] == 'P';
    c.f24 = isOneOf(m[5], "PGR");
    c.f25 = isOneOf(m[5], "GR");
    c.f26 = m[5] == 'R';
    c.rate1 = decodeModelRate(m[6]);
    c.rate2 = decodeModelRate(m[7]);
    // Index 8 is read here by position and is also where the option scans start. An 'S' there
    // gives m8Code 1 and is the option letter too.
    c.m8Code = m[8] == 'N' ? 0U : m[8] == 'S' ? 1U : 2U;
    // One scan for both letters, so the earlier one decides: W before S sets optionW, S before W
    // leaves it false.
    const char option = firstOption(m, "SW");
    c.optionSOrW = option != '\0';
    c.optionW = option == 'W';
    c.optionDigit = optionDigit(m);
    return c;
}

OEM7ModelCapabilities parseOEM7Model(std::string_view m) {
    Expects(m.size() > optionStart);
    OEM7ModelCapabilities c;
    std::tie(c.g1, c.g2, c.g3, c.g4) = firstLetterFlags(m[0]);
    c.g5 = c.g6 = c.g7 = c.g1;
    c.g8 = isOneOf(m[1], "SDF");
    c.g9 = isOneOf(m[1], "DF");
    c.g10 = m[1] == 'F';
    c.g11 = c.g8;
    c.g12 = c.g10;
    c.g13 = c.g9;
    c.g14 = c.g8;
    c.g15 = c.g9;
    c.g16 = m[2] == 'D';
    c.g17 = isOneOf(m[3], "LPR");
    c.g18 = isOneOf(m[3], "PR");
    c.g19 = m[3] == 'R';
    c.g20 = isOneOf(m[4], "ZY");
    c.g21 = m[4] == 'Y';
    c.rate = decodeModelRate(m[6]);
    c.g22 = isOneOf(m[7], "MBV");
    c.g23 = isOneOf(m[7], "BV");
    c.g24 = m[7] == 'V';
    c.g25 = m[8] == 'E';
    // A single letter comes back, so at most one of the S or P, R and K cases holds. With R before
    // P, optionR is set and optionP stays false.
    const char option = firstOption(m, "SPRK");
    c.optionSOrP = option == 'S' || option == 'P';
    c.optionP = option == 'P';
    c.optionR = option == 'R';
    c.optionK = option == 'K';
    c.optionDigit = optionDigit(m);
    return c;
}

std::vector<VersionComponent> decodeVERSION(NBFMessage& message) {
    expectId(message, versionMessageId, "VERSION");
    message.rewind();
    // The count is checked against the bytes left before the reserve, so a damaged count throws
    // instead of allocating.
    const std::uint32_t count = message.readCount(versionComponentSize);
    std::vector<VersionComponent> components;
    components.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        VersionComponent component;
        component.type = message.readUInt32();
        // NULs are kept because the parsers index by position; dropping one would shift the
        // characters after it. The 16 characters also meet the length that the parsers expect.
        component.model = message.readChars(modelFieldSize, false);
        component.serialNumber = message.readChars(16, true);
        component.hardwareVersion = message.readChars(16, true);
        component.softwareVersion = message.readChars(16, true);
        component.bootVersion = message.readChars(16, true);
        component.compileDate = message.readChars(12, true);
        component.compileTime = message.readChars(12, true);
        // Any other hardware version leaves capabilities at std::monostate, so a reader of the
        // variant must handle that case.
        if (startsWithIgnoringCase(component.hardwareVersion, "OEM6")) {
            component.capabilities = parseOEM6Model(component.model);
        } else if (startsWithIgnoringCase(component.hardwareVersion, "OEM7")) {
            component.capabilities = parseOEM7Model(component.model);
        }
        components.push_back(std::move(component));
    }
    return components;
}

HalvornInfoLog decodeHALVORNINFO(NBFMessage& message) {
    expectId(message, halvornInfoMessageId, "HALVORNINFO");
    message.rewind();
    HalvornInfoLog log;
    log.serialNumber = message.readUInt32();
    log.operatingMode = message.readUInt32();
    const std::uint32_t flags = message.readUInt32();
    for (const std::uint32_t bit : serviceBitTable) {
        // Flags of 0x111 give the list 0x1, 0x10, 0x100.
        if ((flags & bit) == bit) {
            log.serviceBits.push_back(bit);
        }
    }
    log.serviceCode = message.readChars(4, true);
    return log;
}

}  // namespace Halvorn::NovAtel
