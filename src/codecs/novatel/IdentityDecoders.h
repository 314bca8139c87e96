#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "codecs/novatel/NBFMessage.h"

namespace Halvorn::NovAtel {

// Capability flags derived from the model name of an OEM6 engine. The fields are used by position; each
// is named after its place in the derivation, with m[i] the model character at index i.
struct OEM6ModelCapabilities {
    bool f1 = false;                // m[0] in DWPTCFG
    bool f2 = false;                // m[0] in DTCF
    bool f3 = false;                // m[0] in WTF
    bool f4 = false;                // m[0] in PCF
    bool f5 = false;                // m[1] in 25DA1
    bool f6 = false;                // m[1] in 25DA
    bool f7 = false;                // m[1] is 5
    bool f8 = false;                // m[1] in 25DA1
    bool f9 = false;                // m[1] in 5A
    bool f10 = false;               // m[1] in DA
    bool f11 = false;               // m[1] in 25DA1
    bool f12 = false;               // m[1] in DA
    bool f13 = false;               // m[1] is A
    bool f14 = false;               // m[2] in JQ
    bool f15 = false;               // m[2] in JQLS
    bool f16 = false;               // m[2] in JL
    bool f17 = false;               // m[3] in RM
    bool f18 = false;               // m[3] in RM
    bool f19 = false;               // m[3] in RBM
    bool f20 = false;               // m[3] in RBTM
    bool f21 = false;               // m[3] in ZYM
    bool f22 = false;               // m[3] in YM
    bool f23 = false;               // m[4] is P
    bool f24 = false;               // m[5] in PGR
    bool f25 = false;               // m[5] in GR
    bool f26 = false;               // m[5] is R
    std::uint32_t rate1 = 0;        // decodeModelRate(m[6])
    std::uint32_t rate2 = 0;        // decodeModelRate(m[7])
    std::uint32_t m8Code = 0;       // m[8]: N 0, S 1, other 2
    bool optionSOrW = false;        // the first S or W from index 8 on exists
    bool optionW = false;           // and is W
    std::uint32_t optionDigit = 4;  // first 1..4 from index 8 on gives 0..3; none gives 4

    bool operator==(const OEM6ModelCapabilities&) const = default;
};

// Capability flags derived from the model name of an OEM7 engine; same notation. g20 is the heading
// (dual-antenna) capability: the fifth model letter is Z or Y.
struct OEM7ModelCapabilities {
    bool g1 = false;                // m[0] in DWPTCFG
    bool g2 = false;                // m[0] in DTCF
    bool g3 = false;                // m[0] in WTF
    bool g4 = false;                // m[0] in PCF
    bool g5 = false;                // = g1
    bool g6 = false;                // = g1
    bool g7 = false;                // = g1
    bool g8 = false;                // m[1] in SDF
    bool g9 = false;                // m[1] in DF
    bool g10 = false;               // m[1] is F
    bool g11 = false;               // = g8
    bool g12 = false;               // = g10
    bool g13 = false;               // = g9
    bool g14 = false;               // = g8
    bool g15 = false;               // = g9
    bool g16 = false;               // m[2] is D
    bool g17 = false;               // m[3] in LPR
    bool g18 = false;               // m[3] in PR
    bool g19 = false;               // m[3] is R
    bool g20 = false;               // m[4] in ZY
    bool g21 = false;               // m[4] is Y
    std::uint32_t rate = 0;         // decodeModelRate(m[6]); m[5] is not used
    bool g22 = false;               // m[7] in MBV
    bool g23 = false;               // m[7] in BV
    bool g24 = false;               // m[7] is V
    bool g25 = false;               // m[8] is E
    bool optionSOrP = false;        // the first of S, P, R, K from index 8 on is S or P
    bool optionP = false;           // it is P
    bool optionR = false;           // it is R
    bool optionK = false;           // it is K
    std::uint32_t optionDigit = 4;  // first 1..4 from index 8 on gives 0..3; none gives 4

    bool operator==(const OEM7ModelCapabilities&) const = default;
};

using ModelCapabilities = std::variant<std::monostate, OEM7ModelCapabilities, OEM6ModelCapabilities>;

// One component of the VERSION log.
struct VersionComponent {
    std::uint32_t type = 0;
    std::string model;  // always 16 characters, NULs kept, so character positions are field positions
    std::string serialNumber;
    std::string hardwareVersion;
    std::string softwareVersion;
    std::string bootVersion;
    std::string compileDate;
    std::string compileTime;
    ModelCapabilities capabilities;  // from the model, chosen by the hardware version's OEM6/OEM7 prefix
};

// The maker's unit information log.
struct HalvornInfoLog {
    std::uint32_t serialNumber = 0;
    std::uint32_t operatingMode = 0;
    std::vector<std::uint32_t> serviceBits;  // the set bits of the service table, in table order
    std::string serviceCode;
};

inline constexpr std::uint16_t versionMessageId = 37;
inline constexpr std::uint16_t halvornInfoMessageId = 1728;

// Rate code of a model character: 1 -> 1, 5 -> 5, T -> 20, F -> 50, C -> 100, anything else 0.
std::uint32_t decodeModelRate(char rate);

// Capabilities of a model text of at least 9 characters (the VERSION model is always 16).
OEM6ModelCapabilities parseOEM6Model(std::string_view model);
OEM7ModelCapabilities parseOEM7Model(std::string_view model);

// The decoders take a message of their own id (InvalidMessage otherwise) and abandon a payload too short
// for its layout with InvalidMessage.
std::vector<VersionComponent> decodeVERSION(NBFMessage& message);
HalvornInfoLog decodeHALVORNINFO(NBFMessage& message);

}  // namespace Halvorn::NovAtel
