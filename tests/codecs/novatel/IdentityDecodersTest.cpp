/*
 * Checks the decoders that tell which receiver is connected and what its model string allows.
 * Version payloads are put together from fixed-width text fields, framed by message and decoded.
 * decodeVERSION picks the rule set for a component's model from its hardware version and stores
 * the parsed capabilities with that component. The two model parsers are also called directly,
 * since their results depend on the position of each character. The last test covers a log whose
 * flag word becomes a list of set bits.
 */
#include "codecs/novatel/IdentityDecoders.h"

#include <gtest/gtest.h>

#include "codecs/novatel/NovAtelTestFrames.h"
#include "core/Exceptions.h"

namespace IdentityDecodersTestFile {

using Halvorn::Core::Exceptions::InvalidMessage;
using namespace Halvorn::NovAtel;
using namespace NovAtelTest;

namespace {

// Pads the text with NUL bytes up to the field width. A longer text would be cut to the width, so
// the sample texts must fit.
Bytes field(std::string_view text, std::size_t width) {
    Bytes out = bytesOf(text);
    out.resize(width, std::byte{0});
    return out;
}

struct Component {
    std::uint32_t type;
    std::string_view model;
    std::string_view hardware;
    std::string_view software = "7.08.10";
};

// The count is passed separately from the components, so a test can announce more records than it
// supplies. Each record takes 4 + 5 * 16 + 2 * 12 = 108 bytes.
Bytes versionPayload(const std::vector<Component>& components, std::uint32_t count) {
    Bytes payload(4);
    putLE(payload, 0, count, 4);
    for (const Component& c : components) {
        Bytes type(4);
        putLE(type, 0, c.type, 4);
        append(payload, type);
        append(payload, field(c.model, 16));
        append(payload, field("DMHW19230017", 16));
        append(payload, field(c.hardware, 16));
        append(payload, field(c.software, 16));
        append(payload, field("EB7.08", 16));
        append(payload, field("2019/Oct/21", 12));
        append(payload, field("09:47:05", 12));
    }
    return payload;
}

NBFMessage message(std::uint16_t id, const Bytes& payload) { return NBFMessage(makeFrame({.id = id}, payload)); }

TEST(IdentityDecodersTest, VersionComponentsInOrderWithCapabilitiesByHardwarePrefix) {
    // The hardware version decides the outcome. The prefix OEM7 selects the OEM7 rules even in
    // lower case and OEM6 the older ones, while a bare "OEM" or an empty text leaves the
    // capabilities unset. Four components share one model string, which shows that the model
    // itself plays no part in the choice.
    NBFMessage log = message(37, versionPayload({{1, "FFNRNNCBES1", "OEM7720-1.01"},
                                                 {0x3A7A000A, "", "", "0.16.1"},
                                                 {1, "D2LR0RCCR", "oem7700-1.00"},
                                                 {1, "D2LR0RCCR", "OEM628-2.00"},
                                                 {1, "D2LR0RCCR", "OEM"},
                                                 {1, "D2LR0RCCR", ""}},
                                                6));
    const auto components = decodeVERSION(log);
    ASSERT_EQ(components.size(), 6U);
    const VersionComponent& card = components[0];
    EXPECT_EQ(card.type, 1U);
    // The model keeps its NUL padding to 16 characters, whereas the other texts are trimmed. The
    // explicit length is needed because a string built from the literal alone would end at the
    // first NUL.
    EXPECT_EQ(card.model, std::string("FFNRNNCBES1\0\0\0\0\0", 16));
    EXPECT_EQ(card.serialNumber, "DMHW19230017");
    EXPECT_EQ(card.hardwareVersion, "OEM7720-1.01");
    EXPECT_EQ(card.softwareVersion, "7.08.10");
    EXPECT_EQ(card.bootVersion, "EB7.08");
    EXPECT_EQ(card.compileDate, "2019/Oct/21");
    EXPECT_EQ(card.compileTime, "09:47:05");
    ASSERT_TRUE(std::holds_alternative<OEM7ModelCapabilities>(card.capabilities));
    EXPECT_EQ(std::get<OEM7ModelCapabilities>(card.capabilities), parseOEM7Model(card.model));
    EXPECT_EQ(components[1].type, 0x3A7A000AU);
    EXPECT_EQ(components[1].softwareVersion, "0.16.1");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(components[1].capabilities));
    EXPECT_TRUE(std::holds_alternative<OEM7ModelCapabilities>(components[2].capabilities));
    EXPECT_TRUE(std::holds_alternative<OEM6ModelCapabilities>(components[3].capabilities));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(components[4].capabilities));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(components[5].capabilities));
}

TEST(IdentityDecodersTest, VersionEmptyShortAndImpossibleCounts) {
    NBFMessage empty = message(37, versionPayload({}, 0));
    EXPECT_TRUE(decodeVERSION(empty).empty());
    // Two announced, one present: abandoned, no partial list.
    NBFMessage shortLog = message(37, versionPayload({{1, "FFN", "OEM7"}}, 2));
    EXPECT_THROW(decodeVERSION(shortLog), InvalidMessage);
    // Records of 108 bytes in such a number cannot fit in the frame, so the count must be refused
    // rather than used to size a list.
    NBFMessage huge = message(37, versionPayload({{1, "FFN", "OEM7"}}, 0xFFFFFFFF));
    EXPECT_THROW(decodeVERSION(huge), InvalidMessage);
    // The payload is a valid empty list, so only the message id can cause the rejection.
    NBFMessage other = message(38, versionPayload({}, 0));
    EXPECT_THROW(decodeVERSION(other), InvalidMessage);
}

TEST(IdentityDecodersTest, OEM6ModelRules) {
    const auto all = parseOEM6Model("DA JR P R C1 2SW3");
    EXPECT_TRUE(all.f1 && all.f2 && !all.f3 && !all.f4);
    EXPECT_TRUE(all.f5 && all.f6 && !all.f7 && all.f8 && all.f9 && all.f10 && all.f11 && all.f12 && all.f13);
    EXPECT_FALSE(all.f14 || all.f15 || all.f16);  // m[2] is a space
    EXPECT_TRUE(all.f23 == false && all.f24 == false);

    const auto m = parseOEM6Model("W5JRPRC1NW1S3000");
    EXPECT_TRUE(m.f1 && !m.f2 && m.f3 && !m.f4);
    EXPECT_TRUE(m.f5 && m.f6 && m.f7 && m.f9 && !m.f10 && !m.f13);
    EXPECT_TRUE(m.f14 && m.f15 && m.f16);
    EXPECT_TRUE(m.f17 && m.f18 && m.f19 && m.f20 && !m.f21 && !m.f22);
    EXPECT_TRUE(m.f23 && m.f24 && m.f25 && m.f26);
    // The rates come from the characters at index 6 and 7: 'C' is 100 and '1' is 1, as in the
    // ModelRates test.
    EXPECT_EQ(m.rate1, 100U);
    EXPECT_EQ(m.rate2, 1U);
    // This code depends on the character at index 8: 'N' gives 0 here, while 'S' and 'X' in the
    // models below give 1 and 2.
    EXPECT_EQ(m.m8Code, 0U);
    EXPECT_TRUE(m.optionSOrW);
    EXPECT_TRUE(m.optionW);  // W comes before S
    // The first digit among the option characters counts, less one. Here that is the 1 at index
    // 10, not the 3 at index 12.
    EXPECT_EQ(m.optionDigit, 0U);

    const auto s = parseOEM6Model(std::string("G1LY0GT5SSW\0\0\0\0\0", 16));
    EXPECT_TRUE(s.f21 && s.f22 && !s.f17);
    EXPECT_EQ(s.m8Code, 1U);
    EXPECT_TRUE(s.optionSOrW);
    EXPECT_FALSE(s.optionW);  // S comes first
    // The value 4 means that no option digit was found. The 5 at index 7 comes before the options
    // and does not count.
    EXPECT_EQ(s.optionDigit, 4U);
    EXPECT_EQ(parseOEM6Model("DAJRPRCCX").m8Code, 2U);
}

TEST(IdentityDecodersTest, OEM7ModelRules) {
    const auto m = parseOEM7Model("FFDRY0CVE R P31K");
    EXPECT_TRUE(m.g1 && m.g2 && m.g3 && m.g4 && m.g5 && m.g6 && m.g7);
    EXPECT_TRUE(m.g8 && m.g9 && m.g10 && m.g11 && m.g12 && m.g13 && m.g14 && m.g15);
    EXPECT_TRUE(m.g16 && m.g17 && m.g18 && m.g19 && m.g20 && m.g21);
    EXPECT_EQ(m.rate, 100U);
    EXPECT_TRUE(m.g22 && m.g23 && m.g24 && m.g25);
    EXPECT_TRUE(m.optionR);  // R comes before P and K
    EXPECT_FALSE(m.optionSOrP || m.optionP || m.optionK);
    EXPECT_EQ(m.optionDigit, 2U);  // 3 at index 12 before 1 at index 13

    const auto z = parseOEM7Model(std::string("PSNLZ1TMN\0\0\0\0\0\0\0", 16));
    EXPECT_TRUE(z.g1 && !z.g2 && !z.g3 && z.g4);
    EXPECT_TRUE(z.g8 && !z.g9 && !z.g10 && !z.g16);
    EXPECT_TRUE(z.g17 && !z.g18 && !z.g19);
    EXPECT_TRUE(z.g20 && !z.g21);
    EXPECT_EQ(z.rate, 20U);
    EXPECT_TRUE(z.g22 && !z.g23 && !z.g24 && !z.g25);
    EXPECT_FALSE(z.optionSOrP || z.optionP || z.optionR || z.optionK);
    // The 1 at index 5 lies before the options, so this model also reports 4 for a missing digit.
    EXPECT_EQ(z.optionDigit, 4U);

    // The first option letter wins: P precedes both S and K, so K stays false. The digit 4 is
    // reported as 3.
    const auto p = parseOEM7Model("XXXXXXXXXPSK4");
    EXPECT_TRUE(p.optionSOrP && p.optionP && !p.optionK);
    EXPECT_EQ(p.optionDigit, 3U);
    // K at index 8 is found before S at index 9, so the option search must start no later than
    // index 8.
    EXPECT_TRUE(parseOEM7Model("XXXXXXXXKS").optionK);
}

TEST(IdentityDecodersTest, ModelRates) {
    // Only listed characters have a rate. An unlisted digit, a lower-case letter and the NUL that
    // pads a short model all give 0.
    const std::pair<char, std::uint32_t> cases[] = {{'C', 100}, {'F', 50}, {'T', 20}, {'5', 5},
                                                    {'1', 1},   {'2', 0},  {'c', 0},  {'\0', 0}};
    for (const auto& [character, rate] : cases) {
        EXPECT_EQ(decodeModelRate(character), rate) << character;
    }
}

TEST(IdentityDecodersTest, HalvornInfoServiceBitsInTableOrder) {
    struct Case {
        std::uint32_t flags;
        std::vector<std::uint32_t> bits;
    };
    // Bits outside the table are dropped: 0x4 alone yields an empty list, and a word with all 32
    // bits set yields just the eight listed values.
    const Case cases[] = {
        {0x313, {0x1, 0x2, 0x10, 0x100, 0x200}},
        {0x4, {}},
        {0xFFFFFFFF, {0x1, 0x2, 0x10, 0x20, 0x100, 0x200, 0x400, 0x800}},
    };
    for (const Case& c : cases) {
        Bytes payload(12);
        putLE(payload, 0, 123456, 4);
        putLE(payload, 4, 2, 4);
        putLE(payload, 8, c.flags, 4);
        append(payload, bytesOf({'A', 'B', 0, 0}));
        NBFMessage log = message(1728, payload);
        const HalvornInfoLog info = decodeHALVORNINFO(log);
        EXPECT_EQ(info.serialNumber, 123456U);
        EXPECT_EQ(info.operatingMode, 2U);
        EXPECT_EQ(info.serviceBits, c.bits) << std::hex << c.flags;
        EXPECT_EQ(info.serviceCode, "AB");
    }
    // Six payload bytes and four CRC bytes make ten, fewer than the twelve that the three leading
    // words need.
    NBFMessage shortLog = message(1728, Bytes(6));
    EXPECT_THROW(decodeHALVORNINFO(shortLog), InvalidMessage);
}

}  // namespace

}  // namespace IdentityDecodersTestFile
