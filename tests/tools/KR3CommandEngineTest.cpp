// The fake KR3's command engine on its own: settings echoes and their codes, stored records, resets, scenarios.

#include "fake-kr3/KR3CommandEngine.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "codecs/novatel/NBFMessage.h"

namespace KR3CommandEngineTestFile {

using namespace Halvorn::TestPeers;
using Halvorn::NovAtel::NBFMessage;
using Halvorn::String::JSON;

namespace {

// The sender's name does double duty: it is passed to handle and comes back in the prompt that
// closes a reply, so changing it means changing the expected texts below as well.
const std::string link = "ICOM7";
// Replies are compared character for character: a line break stands before the status and before
// the prompt, and none follows the prompt.
const std::string ok = "\r\n<OK\r\n[ICOM7]";

// The name becomes part of the generated test name, so it must be unique within the table and hold
// nothing but letters, digits and underscores, or GoogleTest rejects it.
struct EchoRow {
    const char* name;
    std::string command;
    std::uint16_t messageId;
    // Just this prefix is compared, so a row may stop before fields of another type. HEADINGOFFSET
    // has an empty list because its first field is a float; that row checks the message ID alone.
    std::vector<std::uint32_t> leadingWords;  // the first 32-bit fields of the log
};

class SettingsEchoTest : public ::testing::TestWithParam<EchoRow> {};

// Each row gets a fresh engine with an empty scenario. That is what makes the count of exactly one
// stored record meaningful: no earlier row can have left one behind.
TEST_P(SettingsEchoTest, OkThenTheLogThatReportsTheNewValues) {
    const auto& row = GetParam();
    KR3CommandEngine engine({}, "127.0.0.20");
    const auto reaction = engine.handle(link, row.command);
    EXPECT_EQ(reaction.reply, ok);
    // This has to be an ASSERT: the lines below index logs[0], which would be undefined behaviour
    // on an empty vector.
    ASSERT_EQ(reaction.logs.size(), 1U);
    EXPECT_EQ(reaction.logs[0].link, link);
    NBFMessage echo(reaction.logs[0].bytes);
    EXPECT_EQ(echo.getMessageId(), row.messageId);
    echo.rewind();
    for (std::size_t i = 0; i < row.leadingWords.size(); ++i) {
        EXPECT_EQ(echo.readUInt32(), row.leadingWords[i]) << "word " << i;
    }
    // The setting must also be kept as a record with the same message ID as its echo. The contents
    // of the record are not compared here; the replacement and reset tests below read them.
    const auto stored = engine.storedRecords();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(NBFMessage(stored[0]).getMessageId(), row.messageId);
}

// The words follow the order of the command. SERIALCONFIG COM3 115200 E 8 1 N OFF gives 3, 115200,
// then 1 for E, 8, 1, and 0 for both N and OFF. Suffixes are resolved: 1K is reported as 1024.
// GGAQUALITY puts its pair count first, then name code and value in turn, hence 3, 18, 2, 69, 5,
// 17, 2. Trailing blanks in some commands are intended: those rows show that empty optional
// arguments are accepted, as in the filter row without a mode, which reports 0 for it.
INSTANTIATE_TEST_SUITE_P(
    Commands, SettingsEchoTest,
    ::testing::Values(
        EchoRow{"ppsEnabled", "PPSCONTROL ENABLE POSITIVE 1.0 1000", 613, {1, 1}},
        EchoRow{"ppsDisabled", "PPSCONTROL DISABLE POSITIVE 1.0 10000", 613, {0, 1}},
        EchoRow{"antennaPrimaryOnly", "ANTENNAPOWER PRIMARY_ON_SECONDARY_OFF", 98, {3}},
        EchoRow{"antennaSecondaryOnly", "ANTENNAPOWER PRIMARY_OFF_SECONDARY_ON", 98, {4}},
        EchoRow{"antennaOn", "ANTENNAPOWER ON", 98, {1}}, EchoRow{"elevationMask", "ELEVATIONCUTOFF ALL 10", 1735, {0}},
        EchoRow{"glonassNever", "TRACKSV GLONASS 0 NEVER", 1326, {1, 0, 1}},
        EchoRow{"beidouGoodHealth", "TRACKSV BEIDOU 0 GOODHEALTH", 1326, {6, 0, 2}},
        EchoRow{"gpsL5", "TRACKSIGNAL GPSL5 ENABLE", 2311, {4, 1}},
        EchoRow{"beidouB2A", "TRACKSIGNAL BEIDOUB2 DISABLE", 2311, {20, 0}},
        EchoRow{"timeBase", "SETTIMEBASE GALILEO 1 AUTO 0", 1237, {2, 1, 99, 0}},
        EchoRow{"beamAuto", "ASSIGNLBANDBEAM AUTO", 1733, {1}}, EchoRow{"beamIdle", "ASSIGNLBANDBEAM IDLE", 1733, {0}},
        EchoRow{"beamByName", "ASSIGNLBANDBEAM 143.5E", 1733, {2}}, EchoRow{"sbas", "SBASCONTROL ENABLE", 652, {1}},
        EchoRow{
            "ntripClient", "NTRIPCONFIG NCOM1 CLIENT V1 caster.example:2101 QMX08 QMX secret ALL", 1249, {26, 2, 2}},
        EchoRow{"ntripOff", "NTRIPCONFIG NCOM1 DISABLED", 1249, {26, 1}},
        EchoRow{"rtkAuto", "RTKSOURCE AUTO ANY", 494, {10}}, EchoRow{"rtkNone", "RTKSOURCE NONE", 494, {11}},
        EchoRow{"pppVrel", "PPPSOURCE VREL", 1707, {7}}, EchoRow{"pppKasto", "PPPSOURCE KASTO", 1707, {5}},
        EchoRow{"pppAuto", "PPPSOURCE AUTO", 1707, {100}}, EchoRow{"headingOffset", "HEADINGOFFSET 1.00", 1082, {}},
        EchoRow{"raimOn", "RAIMMODE HALVORN", 1285, {6}}, EchoRow{"raimOff", "RAIMMODE DISABLE", 1285, {0}},
        EchoRow{"ggaQuality", "GGAQUALITY 3 WAAS 2 PPP 5 PSRDIFF 2", 691, {3, 18, 2, 69, 5, 17, 2}},
        EchoRow{"latitudeFormat", "NMEAFORMAT GGA_LATITUDE 13.8", 1861, {0}},
        EchoRow{"sorkelVersion4", "HALVORNSORKELVERSION V4 2", 2288, {1, 2}},
        EchoRow{"talkerAuto", "NMEATALKER AUTO", 861, {1}}, EchoRow{"talkerGP", "NMEATALKER GP", 861, {0}},
        EchoRow{"ptpProfilePeer", "PTPPROFILE PTP_UDP_PEER ", 2461, {1}},
        EchoRow{"ptpProfileItu", "PTPPROFILE ITUT_G.8275.1_ETH", 2461, {6}},
        EchoRow{"ptpEnabled", "PTPMODE ENABLE", 2460, {3}}, EchoRow{"ptpDisabled", "PTPMODE DISABLE", 2460, {0}},
        EchoRow{"ptpUtc", "PTPTIMESCALE UTC_TIME", 2463, {1}}, EchoRow{"ptpTime", "PTPTIMESCALE PTP_TIME", 2463, {0}},
        EchoRow{"hdrL2", "ITFRONTENDMODE L2 HDR", 2039, {3, 1}},
        EchoRow{"lbandNormal", "ITFRONTENDMODE LBAND CIC3", 2039, {4, 0}},
        EchoRow{"spectrum", "ITSPECTRALANALYSIS POSTFILTER BEIDOUB2A 1000 1K 10 5", 1967, {3, 22, 1000, 1024, 10, 5}},
        EchoRow{"spectrumLBand", "ITSPECTRALANALYSIS POSTDECIMATION LBAND 1000 1K 10 5", 1967, {2, 6}},
        EchoRow{"notchFilter", "ITPROGFILTCONFIG GPSL1 PF0 ENABLE NOTCHFILTER 1575.420000 0.5", 2000, {0, 0, 1, 0}},
        EchoRow{
            "bandPassOff", "ITPROGFILTCONFIG GALILEOE1 PF1 DISABLE BANDPASSFILTER 1575.420000 ", 2000, {7, 1, 0, 1}},
        EchoRow{"filterOffWithoutMode", "ITPROGFILTCONFIG BEIDOUB2B PF1 DISABLE  ", 2000, {23, 1, 0, 0}},
        EchoRow{"spoofingDetection", "SKDETECTCONFIG ENABLE", 2358, {1}},
        EchoRow{"rtcmInput", "INTERFACEMODE COM2 RTCM NONE OFF", 3, {2, 2, 0, 0}},
        EchoRow{"configPort", "INTERFACEMODE COM1 NOVATEL NOVATEL ON", 3, {1, 1, 1, 1}},
        EchoRow{"ntripInput", "INTERFACEMODE NCOM1 HALVORN NONE OFF", 3, {26, 42, 0, 0}},
        EchoRow{"secureInput", "INTERFACEMODE ICOM5 HALVORN_RTCM NONE OFF", 3, {46, 55, 0, 0}},
        EchoRow{"serialLine", "SERIALCONFIG COM3 115200 E 8 1 N OFF", 1246, {3, 115200, 1, 8, 1, 0, 0}},
        EchoRow{"serialProtocol", "SERIALPROTOCOL COM2 RS422", 1444, {2, 1}},
        EchoRow{"icomServer", "ICOMCONFIG ICOM1 TCP_SERVER :3001 ALL", 1248, {23, 4}},
        EchoRow{"icomUdp", "ICOMCONFIG ICOM4 UDP 10.0.0.5:3002 ALL", 1248, {29, 3}},
        EchoRow{"icomDisabled", "ICOMCONFIG ICOM2 DISABLED", 1248, {24, 1}},
        EchoRow{"dhcp", "IPCONFIG DHCP", 1243, {2, 1}}),
    [](const auto& info) { return info.param.name; });

// Covers what the table above cannot: floats, doubles, fixed-width texts and strings. The skips
// therefore also pin the byte offsets at which those fields start.
TEST(KR3CommandEngineTest, EchoesCarryTheTextsAndNumbersOfTheCommand) {
    KR3CommandEngine engine({}, "127.0.0.20");
    // Returns the echo already rewound, so callers count their skips from the first field. The
    // reply is checked with EXPECT because GoogleTest's ASSERT macros do not compile in a lambda
    // that returns a value; at(0) then throws if no log came back.
    const auto echoOf = [&](const std::string& command) {
        auto reaction = engine.handle(link, command);
        EXPECT_EQ(reaction.reply, ok) << command;
        NBFMessage echo(reaction.logs.at(0).bytes);
        echo.rewind();
        return echo;
    };

    auto elevation = echoOf("ELEVATIONCUTOFF ALL 10");
    // Skips count bytes, not fields: 4 passes over one 32-bit word, here the one for ALL.
    elevation.skip(4);
    EXPECT_EQ(elevation.readFloat(), 10.0F);

    // The command gives one number but the echo has two floats; the second, which was not given,
    // must read as zero.
    auto heading = echoOf("HEADINGOFFSET -1.50");
    EXPECT_EQ(heading.readFloat(), -1.5F);
    EXPECT_EQ(heading.readFloat(), 0.0F);

    auto filter = echoOf("ITPROGFILTCONFIG GPSL2 PF1 ENABLE NOTCHFILTER 1227.600000 2.5");
    // Sixteen bytes are four words: signal, filter number, switch and filter mode, the same four
    // that the table checks for this command.
    filter.skip(16);
    // 1227.6 has no exact binary form, so the comparison allows the few units of rounding that
    // EXPECT_FLOAT_EQ tolerates. Values such as 10 and -1.5 are exact and can be compared with
    // EXPECT_EQ.
    EXPECT_FLOAT_EQ(filter.readFloat(), 1227.6F);
    EXPECT_FLOAT_EQ(filter.readFloat(), 2.5F);

    // The quotes delimit the name and are not part of it. The name fills a fixed field of 8
    // characters, so the next number starts right after it however short the name is. MANUAL
    // yields the same leading 2 as choosing a beam by name.
    auto beam = echoOf("ASSIGNLBANDBEAM MANUAL \"98W\" 1545865000 2400");
    EXPECT_EQ(beam.readUInt32(), 2U);
    EXPECT_EQ(beam.readChars(8, true), "98W");
    EXPECT_EQ(beam.readUInt32(), 1545865000U);
    EXPECT_EQ(beam.readUInt32(), 2400U);

    // Digits before the point may be left out. The point itself may not: the refusal table has a
    // row with plain 13.
    auto format = echoOf("NMEAFORMAT GGA_ALTITUDE .3");
    EXPECT_EQ(format.readUInt32(), 2U);
    EXPECT_EQ(format.readChars(8, true), ".3");

    auto ntrip = echoOf("NTRIPCONFIG NCOM1 CLIENT V1 caster.example:2101 QMX08 QMX secret ALL");
    // Passes port, mode and protocol version, three words. The reads after it depend on one
    // another, since each starts where the previous one ended; they must keep this order.
    ntrip.skip(12);
    EXPECT_EQ(ntrip.readString(80), "caster.example:2101");
    EXPECT_EQ(ntrip.readString(80), "QMX08");
    EXPECT_EQ(ntrip.readString(30), "QMX");
    EXPECT_EQ(ntrip.readString(30), "secret");

    auto icom = echoOf("ICOMCONFIG ICOM1 TCP :3001 ALL");
    // Two words here, port and mode, as this command has no version argument to report.
    icom.skip(8);
    EXPECT_EQ(icom.readString(80), ":3001");

    auto rtk = echoOf("RTKSOURCE AUTO ANY");
    // The word passed over is the code for AUTO; the second argument follows as text in a field of
    // 4 characters, not as a number.
    rtk.skip(4);
    EXPECT_EQ(rtk.readChars(4, true), "ANY");

    auto pps = echoOf("PPSCONTROL ENABLE NEGATIVE 1.0 5000");
    // Passes the switch. NEGATIVE then reads 0 where the table has 1 for POSITIVE, followed by a
    // double and a 32-bit period, so the period starts at byte 16.
    pps.skip(4);
    EXPECT_EQ(pps.readUInt32(), 0U);
    EXPECT_EQ(pps.readDouble(), 1.0);
    EXPECT_EQ(pps.readUInt32(), 5000U);
}

struct RefusedRow {
    const char* name;
    std::string command;
    // Counted from 1 with the command word itself as field 1, so the first argument is field 2.
    // For a missing argument it is the place where that argument should have stood.
    std::size_t field;
};

class RefusedFieldTest : public ::testing::TestWithParam<RefusedRow> {};

// A refusal must leave no trace: neither a log nor a stored record, even when the fields before
// the faulty one were valid.
TEST_P(RefusedFieldTest, RefusesTheFieldAndChangesNothing) {
    KR3CommandEngine engine({}, "127.0.0.20");
    const auto reaction = engine.handle(link, GetParam().command);
    EXPECT_EQ(reaction.reply,
              "\r\n<ERROR:Invalid Message. Field = " + std::to_string(GetParam().field) + "\r\n[ICOM7]");
    EXPECT_TRUE(reaction.logs.empty());
    EXPECT_TRUE(engine.storedRecords().empty());
}

// Counting example: in ITPROGFILTCONFIG GPSL1 PF0 ENABLE NOTCHFILTER 1575.42 0.7 the width is the
// seventh word, so field 7 is named. GGAQUALITY 2 WAAS 2 promises two pairs and brings one; the
// second would begin at field 5. Some rows sit just beyond a limit: port 99999 exceeds 65535,
// address part 300 exceeds 255, and ATLANTIC1 has nine characters for a field of eight. An
// unclosed quote is reported at the field where it opens.
INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedFieldTest,
    ::testing::Values(
        RefusedRow{"missingArgument", "ANTENNAPOWER", 2}, RefusedRow{"extraArgument", "SBASCONTROL ENABLE AUTO", 3},
        RefusedRow{"elevationNotANumber", "ELEVATIONCUTOFF ALL ten", 3},
        RefusedRow{"elevationPerSystem", "ELEVATIONCUTOFF GPS 10", 2},
        RefusedRow{"notchWidth", "ITPROGFILTCONFIG GPSL1 PF0 ENABLE NOTCHFILTER 1575.42 0.7", 7},
        RefusedRow{"filterNumber", "ITPROGFILTCONFIG GPSL1 PF2 ENABLE", 3},
        RefusedRow{"timingSource", "SETTIMEBASE GLONASS 1 AUTO 0", 2},
        RefusedRow{"timeBaseCount", "SETTIMEBASE GPS 2 AUTO 0", 6}, RefusedRow{"ggaPairs", "GGAQUALITY 2 WAAS 2", 5},
        RefusedRow{"nmeaFormatWithoutPoint", "NMEAFORMAT GGA_LATITUDE 13", 3},
        RefusedRow{"baudRate", "SERIALCONFIG COM1 9601 N 8 1 N OFF", 3},
        RefusedRow{"parity", "SERIALCONFIG COM1 9600 X 8 1 N OFF", 4},
        RefusedRow{"serialProtocolOfCom3", "SERIALPROTOCOL COM3 RS422", 2},
        RefusedRow{"emptySerialProtocol", "SERIALPROTOCOL COM1 ", 3},
        RefusedRow{"icomEndpointPort", "ICOMCONFIG ICOM1 TCP host:99999 ALL", 4},
        RefusedRow{"ntripEndpoint", "NTRIPCONFIG NCOM1 CLIENT V1 caster QMX08 QMX pw ALL", 5},
        RefusedRow{"ipAddress", "IPCONFIG STATIC 10.0.0.300 255.255.255.0 10.0.0.1", 3},
        RefusedRow{"dnsAddress", "DNSCONFIG 1 dns.example", 3},
        RefusedRow{"beamNameTooLong", "ASSIGNLBANDBEAM MANUAL \"ATLANTIC1\" 1545865000 2400", 3},
        RefusedRow{"openQuote", "LUA START \"factoryreset.lua", 3},
        RefusedRow{"otherScript", "LUA START \"other.lua\"", 3}, RefusedRow{"fresetTarget", "FRESET STANDARD", 2},
        RefusedRow{"calibrationTarget", "SKCALIBRATE START GPS", 3},
        RefusedRow{"trigger", "LOG COM1 GPGGA SOMETIMES 1", 4}),
    [](const auto& info) { return info.param.name; });

// Five accepted commands must leave four records, because a record is identified by its setting
// together with the system or port it applies to. TRACKSV for GPS and GALILEO coexist, as do
// INTERFACEMODE for COM1 and COM2.
TEST(KR3CommandEngineTest, RecordsAreKeptPerSettingAndReplacedByALaterCommand) {
    KR3CommandEngine engine({}, "127.0.0.20");
    for (const char* command : {"TRACKSV GPS 0 NEVER", "TRACKSV GALILEO 0 NEVER", "TRACKSV GPS 0 GOODHEALTH",
                                "INTERFACEMODE COM1 NONE NOVATEL OFF", "INTERFACEMODE COM2 NONE NOVATEL OFF"}) {
        ASSERT_EQ(engine.handle(link, command).reply, ok) << command;
    }
    const auto records = engine.storedRecords();
    ASSERT_EQ(records.size(), 4U);
    // Index 0 shows that replacing keeps the position of the first command. Its words are 0 for
    // GPS and, after one skipped word, 2 for GOODHEALTH where NEVER would be 1.
    NBFMessage gps(records[0]);
    gps.rewind();
    EXPECT_EQ(gps.readUInt32(), 0U);
    gps.skip(4);
    EXPECT_EQ(gps.readUInt32(), 2U) << "the later GPS command replaced the first in its place";

    const auto reaction = engine.handle(link, "LOG ICOM7 TRACKSVB");
    ASSERT_EQ(reaction.logs.size(), 2U) << "a request for a settings log lists every record of it";

    // This request gathers the records of all settings, one log per record under a single message
    // ID. With four records the sequence must run 3, 2, 1, 0, which is how a reader can tell when
    // the list is complete.
    const auto config = engine.handle(link, "LOG ICOM7 RXCONFIGB");
    ASSERT_EQ(config.logs.size(), 4U);
    for (std::size_t i = 0; i < config.logs.size(); ++i) {
        NBFMessage log(config.logs[i].bytes);
        EXPECT_EQ(log.getMessageId(), 128U);
        EXPECT_EQ(log.getSequence(), 3 - i) << "the sequence counts down to 0 on the last record";
    }
}

// The scenario's initial commands define the state that a factory reset returns to. The two resets
// are run in this order because the cold start must still find the changes that FRESET COMMAND
// then discards.
TEST(KR3CommandEngineTest, FactoryResetRestoresTheInitialStateAndColdStartKeepsIt) {
    KR3Scenario scenario;
    scenario.initialCommands = {"ANTENNAPOWER ON", "LOG COM1 GPGGA ONTIME 1"};
    KR3CommandEngine engine(scenario, "127.0.0.20");
    // Reads record 0, which works because the antenna command is the first one stored and a later
    // one replaces it in place. The LOG command among the initial ones adds no stored record.
    const auto antennaMode = [&] {
        NBFMessage record(engine.storedRecords().at(0));
        record.rewind();
        return record.readUInt32();
    };
    EXPECT_EQ(antennaMode(), 1U);
    engine.handle(link, "ANTENNAPOWER OFF");
    engine.handle(link, "PPSCONTROL ENABLE POSITIVE 1.0 1000");

    // Both resets ask for a reboot, so the reboot alone does not tell them apart. What does is the
    // state afterwards: here the antenna stays at 0 and both records remain.
    auto coldStart = engine.handle(link, "FRESET COLDSTART");
    EXPECT_EQ(coldStart.reply, ok);
    ASSERT_TRUE(coldStart.reboot.has_value());
    EXPECT_EQ(antennaMode(), 0U);
    EXPECT_EQ(engine.storedRecords().size(), 2U);

    // The antenna returns to the 1 of its initial command, and the PPSCONTROL record is gone since
    // no initial command sets it.
    EXPECT_TRUE(engine.handle(link, "FRESET COMMAND").reboot.has_value());
    EXPECT_EQ(antennaMode(), 1U);
    EXPECT_EQ(engine.storedRecords().size(), 1U);
}

TEST(KR3CommandEngineTest, HeldLogsSurviveUnlogAllUnlessItSaysTrue) {
    KR3CommandEngine engine({}, "127.0.0.20");
    // The list opens with a count, followed by entries of 32 bytes: a 4-byte port and 28 bytes
    // that are skipped. The request uses ONCE and does not show up in its own answer; otherwise
    // the last check could not find an empty list.
    const auto listedPorts = [&] {
        NBFMessage list(engine.handle(link, "LOG ICOM7 LOGLISTB ONCE").logs.at(0).bytes);
        list.rewind();
        std::vector<std::uint32_t> ports(list.readUInt32());
        for (auto& port : ports) {
            port = list.readUInt32();
            list.skip(28);
        }
        return ports;
    };
    // HOLD comes after the period and offset, so the 0 for the offset has to be written out to
    // reach that place.
    engine.handle(link, "LOG COM2 GPZDA ONTIME 1 0 HOLD");
    engine.handle(link, "LOG COM2 GPGGA ONTIME 0.2");
    engine.handle(link, "LOG COM2 GPGGA ONTIME 1");
    // Three requests give two entries, since the log name and port of the last two are the same.
    // COM2 appears as 64 here, although the echo of INTERFACEMODE reports it as 2; the two
    // numberings must not be mixed.
    EXPECT_EQ(listedPorts(), (std::vector<std::uint32_t>{64, 64})) << "a second request replaces the first";
    // GPGGA goes and the held GPZDA stays, which leaves one entry.
    engine.handle(link, "UNLOGALL COM2");
    EXPECT_EQ(listedPorts(), std::vector<std::uint32_t>{64});
    engine.handle(link, "UNLOGALL COM2 TRUE");
    EXPECT_TRUE(listedPorts().empty());
}

TEST(KR3CommandEngineTest, AddressChangeMovesTheLinksWithoutAnEcho) {
    KR3CommandEngine engine({}, "127.0.0.20");
    auto same = engine.handle(link, "IPCONFIG STATIC 127.0.0.20 255.255.0.0 127.0.0.1");
    EXPECT_FALSE(same.moveTo.has_value());
    EXPECT_EQ(same.logs.size(), 1U);

    // With a new address the OK still goes out, but the echo is withheld and moveTo tells the
    // caller where the links must go. The engine's own network state has already changed by the
    // time handle returns.
    auto moved = engine.handle(link, "IPCONFIG STATIC 192.168.0.7 255.255.255.0 192.168.0.1");
    EXPECT_EQ(moved.reply, ok);
    EXPECT_EQ(moved.moveTo, "192.168.0.7");
    EXPECT_TRUE(moved.logs.empty());
    EXPECT_EQ(engine.lan().address, "192.168.0.7");
    EXPECT_EQ(engine.lan().gateway, "192.168.0.1");
}

// The port named in the LOG command decides where a log goes, not the link the command came in on:
// requests sent over ICOM7 are answered on ICOM6.
TEST(KR3CommandEngineTest, LogsForTheDataPortGoToItsLink) {
    KR3Scenario scenario;
    // Frames are looked up by log name and handed out unchanged, so any well-formed frame will do
    // as content; the comparison below is byte for byte.
    scenario.frames["RAWALMB"] = {logFrame(SoftloadStatusBody{9})};
    KR3CommandEngine engine(scenario, "127.0.0.20");
    const auto data = engine.handle(link, "LOG ICOM6 HALVORNINFOB");
    ASSERT_EQ(data.logs.size(), 1U);
    EXPECT_EQ(data.logs[0].link, "ICOM6");
    const auto scripted = engine.handle(link, "LOG ICOM6 RAWALMB");
    ASSERT_EQ(scripted.logs.size(), 1U);
    EXPECT_EQ(scripted.logs[0].bytes, scenario.frames["RAWALMB"][0]);
    EXPECT_TRUE(engine.handle(link, "LOG COM1 HALVORNINFOB").logs.empty()) << "a serial port is no link here";
    EXPECT_TRUE(engine.handle(link, "LOG ICOM7 CHANCONFIGLISTB").logs.empty()) << "no scenario frame, no log";
}

// USB2 is among the served ports given here and COM1 is not. The same LOG COM1 line that serves as
// an initial command in the reset test is therefore refused at its port field.
TEST(KR3CommandEngineTest, AnotherReceiverNamesItsOwnPorts) {
    KR3Scenario scenario;
    scenario.frames["QZSSALMANACB"] = {logFrame(SoftloadStatusBody{1})};
    KR3CommandEngine engine(scenario, "127.0.0.20", ServedPorts{{"USB2", "ICOM1"}, {"USB2"}});
    const auto requested = engine.handle("ICOM1", "LOG USB2 QZSSALMANACB");
    EXPECT_EQ(requested.reply, "\r\n<OK\r\n[ICOM1]");
    ASSERT_EQ(requested.logs.size(), 1U);
    EXPECT_EQ(requested.logs[0].link, "USB2");
    EXPECT_EQ(engine.handle("ICOM1", "LOG COM1 GPGGA ONTIME 1").reply,
              "\r\n<ERROR:Invalid Message. Field = 2\r\n[ICOM1]");

    // Without a port argument the request is still accepted. The single entry is the earlier USB2
    // request, which had no trigger and stays active, reported as 1696; the refused COM1 request
    // left nothing.
    NBFMessage list(engine.handle("ICOM1", "LOG LOGLISTB ONCE").logs.at(0).bytes);
    list.rewind();
    EXPECT_EQ(list.readUInt32(), 1U);
    EXPECT_EQ(list.readUInt32(), 1696U);
}

TEST(KR3CommandEngineTest, AReceiverThatTakesFewerCommandsAndLogsRefusesTheOthers) {
    // The third list limits the commands and the fourth the logs that are accepted.
    ServedPorts served{{"ICOM1"}, {"USB2"}, {"LOG"}, {"RAWALMB", "HALVORNINFOB"}};
    KR3CommandEngine engine({}, "127.0.0.20", served);
    const std::string prompt = "\r\n[ICOM1]";
    // Written in lower case on purpose: command, port and log name are matched without regard to
    // case.
    EXPECT_EQ(engine.handle("ICOM1", "log usb2 rawalmb").reply, "\r\n<OK" + prompt);
    EXPECT_EQ(engine.handle("ICOM1", "LOG USB2 GPGGA").reply, "\r\n<ERROR:Invalid Message. Field = 3" + prompt)
        << "a log the engine knows but this receiver does not take";
    // The log name is valid here, so the refusal comes from the port alone.
    EXPECT_EQ(engine.handle("ICOM1", "LOG COM1 RAWALMB").reply, "\r\n<ERROR:Invalid Message. Field = 2" + prompt);
    // A command outside the list is answered like an unknown one, with an error that names no
    // field.
    EXPECT_EQ(engine.handle("ICOM1", "SAVECONFIG").reply, "\r\n<ERROR:Invalid Message ID" + prompt);
}

// The calls build on one another through pending, which carries an unfinished line from one chunk
// to the next. They cannot be reordered.
TEST(KR3CommandEngineTest, CommandLinesAreCutAtCarriageReturnLineFeed) {
    std::string pending;
    // Empty lines yield no command. The tail LO has no line end yet and is held back.
    EXPECT_EQ(cutCommandLines(pending, "\r\n\r\nLOG A\r\nLO", 16), (std::vector<std::string>{"LOG A"}));
    EXPECT_EQ(pending, "LO");
    // The blank after \x05 is needed in the literal too: without it the B would be read as another
    // hex digit. The chunk ends in a bare carriage return, which does not yet complete the line.
    EXPECT_EQ(cutCommandLines(pending, "G\x05 B\r", 16), std::vector<std::string>{}) << "keep-alive bytes dropped";
    // The line feed alone completes the pair that was split across two chunks and releases the
    // joined line.
    EXPECT_EQ(cutCommandLines(pending, "\n", 16), (std::vector<std::string>{"LOG B"}));
    // Twenty characters exceed the limit of 16, so they are released without a line end and
    // pending is emptied. This bounds how much a sender that never ends its line can make pending
    // hold.
    EXPECT_EQ(cutCommandLines(pending, std::string(20, 'x'), 16), (std::vector<std::string>{std::string(20, 'x')}))
        << "a line too long is taken as it stands";
    EXPECT_TRUE(pending.empty());
}

TEST(KR3CommandEngineTest, ScenarioFromJSON) {
    // Frames may be a single hex text or an array of them, with blanks between the bytes allowed.
    // The key rawalmb is in lower case to show that log names are converted to the upper case used
    // for lookup.
    const auto scenario = KR3Scenario::fromJSON(JSON::parse(R"({
        "version": [{"type": 981073930, "softwareVersion": "0.16.2"}],
        "halvornInfo": {"serialNumber": 12, "serviceFlags": 2048},
        "lan": {"mode": "DHCP", "dns": ["10.0.0.1"]},
        "initialCommands": ["SBASCONTROL ENABLE"],
        "rxStatus": {"spoofingDetected": true, "calibrationRequired": true},
        "calibration": {"passes": false, "entries": [{"status": 0, "week": 513, "seconds": 8}]},
        "softloadStatuses": [3, 4],
        "files": ["fw.shex"],
        "frames": {"rawalmb": "AA4412 1C", "GLORAWALMB": ["00", "01"]},
        "rules": [{"line": "SAVECONFIG", "action": "delay", "ms": 50},
                  {"line": "FRESET", "prefix": true, "action": "refuse", "text": "Busy"}],
        "times": {"rebootMs": 10, "scriptMs": 20, "calibrationMs": 30, "softloadPaceMs": 40}
    })"));
    EXPECT_EQ(scenario.version.components.at(0).softwareVersion, "0.16.2");
    EXPECT_EQ(scenario.halvornInfo.serviceFlags, 2048U);
    EXPECT_EQ(scenario.lan.dnsServers, std::vector<std::string>{"10.0.0.1"});
    // Named flags end up as single bits in the status words: 1U << 9 is 0x200 in word 0, and 1U <<
    // 25 is 0x02000000 in word 3. Comparing whole words also proves that no other bit of them is
    // set.
    EXPECT_EQ(scenario.receiverStatus.words.at(0).word, 1U << 9);
    EXPECT_EQ(scenario.receiverStatus.words.at(3).word, 1U << 25);
    EXPECT_FALSE(scenario.calibrationPasses);
    EXPECT_EQ(scenario.calibrationStatus.entries.at(0).timeWord, 0x00009008U);
    EXPECT_EQ(scenario.frames.at("RAWALMB").at(0),
              (Bytes{std::byte{0xAA}, std::byte{0x44}, std::byte{0x12}, std::byte{0x1C}}));
    EXPECT_EQ(scenario.frames.at("GLORAWALMB").size(), 2U);
    // The indexed accesses below need both rules to be present, hence the ASSERT.
    ASSERT_EQ(scenario.rules.size(), 2U);
    EXPECT_EQ(scenario.rules[0].delay, std::chrono::milliseconds(50));
    // The rule holds just FRESET; its prefix flag is what lets it match the longer line.
    EXPECT_TRUE(scenario.rules[1].matches("FRESET COMMAND"));
    EXPECT_EQ(scenario.rules[1].errorText, "Busy");
    EXPECT_EQ(scenario.timings.softloadPace, std::chrono::milliseconds(40));
}

// A receiver that passes the engine's unit check and then hangs, or answers late: the check's two requests are answered
// at once, what it refuses is refused as ever, and every other line goes unanswered or waits.
TEST(KR3CommandEngineTest, CommandAnswersLeaveTheUnitCheckAlone) {
    struct Row {
        const char* line;
        bool answered;                 // under Never
        // A view is enough because its targets, the constant ok and string literals, outlive the
        // table.
        std::string_view replyBegins;  // what the answer begins with, when there is one
        bool late;                     // under Late
    };
    // The exemption depends on the exact request: LOG VERSIONB ONCE is answered at once, while LOG
    // ICOM7 VERSIONB is treated like any other line. Refusals are answered even under Never, but
    // under Late they wait too. One row changes a setting, which the record count after the loop
    // relies on.
    const std::vector<Row> rows = {
        {"LOG VERSIONB ONCE", true, ok, false},
        {"LOG HALVORNINFOB ONCE", true, ok, false},
        {"LOG ICOM7 VERSIONB", false, ok, true},
        {"SAVECONFIG", false, ok, true},
        {"TRACKSV GPS 0 GOODHEALTH", false, ok, true},
        {"FOO", true, "\r\n<ERROR:Invalid Message ID", true},
        {"TRACKSV GPS 0 SOMETIMES", true, "\r\n<ERROR:Invalid Message. Field = 4", true},
    };
    KR3Scenario hangs;
    hangs.commandAnswers.mode = KR3CommandAnswers::Mode::Never;
    KR3Scenario slow;
    // The delay is checked as a value in the reaction, so six seconds here do not have to pass in
    // the test.
    slow.commandAnswers = {KR3CommandAnswers::Mode::Late, std::chrono::milliseconds(6000)};
    // Both engines live through the whole loop and see the same lines in the same order, so their
    // settings develop alike.
    KR3CommandEngine hanging(hangs, "127.0.0.20");
    KR3CommandEngine late(slow, "127.0.0.20");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        const CommandReaction unanswered = hanging.handle(link, row.line);
        EXPECT_EQ(unanswered.reply.has_value(), row.answered);
        // The reply is optional; it must be tested before it is dereferenced. An unanswered line
        // must produce no logs either, or the receiver would not look hung.
        if (unanswered.reply) {
            EXPECT_TRUE(unanswered.reply->starts_with(row.replyBegins)) << *unanswered.reply;
        } else {
            EXPECT_TRUE(unanswered.logs.empty());
        }
        EXPECT_EQ(unanswered.delay, std::chrono::milliseconds(0));

        const CommandReaction answered = late.handle(link, row.line);
        // Under Late there is an answer for every row; the ASSERT protects the dereference on the
        // next line.
        ASSERT_TRUE(answered.reply);
        EXPECT_TRUE(answered.reply->starts_with(row.replyBegins)) << *answered.reply;
        EXPECT_EQ(answered.delay, row.late ? std::chrono::milliseconds(6000) : std::chrono::milliseconds(0));
    }
    // The single record comes from TRACKSV with GOODHEALTH. The refused TRACKSV adds none, and
    // neither do SAVECONFIG or the LOG requests.
    EXPECT_EQ(hanging.storedRecords().size(), 1U) << "the hanging receiver took the setting it did not answer";

    const KR3Scenario read = KR3Scenario::fromJSON(JSON::parse(R"({"commandAnswers": {"mode": "late", "ms": 250}})"));
    EXPECT_EQ(read.commandAnswers.mode, KR3CommandAnswers::Mode::Late);
    EXPECT_EQ(read.commandAnswers.lateBy, std::chrono::milliseconds(250));
    // Never needs no ms entry, whereas the late scenario above supplies one.
    EXPECT_EQ(KR3Scenario::fromJSON(JSON::parse(R"({"commandAnswers": {"mode": "never"}})")).commandAnswers.mode,
              KR3CommandAnswers::Mode::Never);
}

TEST(KR3CommandEngineTest, ScenarioMistakesAreNamed) {
    // Parsing and construction share one try block, so a mistake is caught whichever of the two
    // reports it. An exception of another type escapes and fails the test. The text "accepted"
    // contains none of the fragments searched for below, so a mistake that passes unnoticed fails
    // its check.
    const auto messageOf = [](const std::string& text) -> std::string {
        try {
            KR3CommandEngine engine(KR3Scenario::fromJSON(JSON::parse(text)), "127.0.0.20");
        } catch (const std::invalid_argument& error) {
            return error.what();
        }
        return "accepted";
    };
    // The quotes are part of the search, so the message must cite the key itself; the valid key is
    // times.
    EXPECT_NE(messageOf(R"({"timing": {}})").find("\"timing\""), std::string::npos);
    // Keys are case-sensitive: rebootMs is the valid spelling. A nested key is reported with its
    // path, so that it can be found in a large scenario.
    EXPECT_NE(messageOf(R"({"times": {"rebootMS": 1}})").find("times/rebootMS"), std::string::npos);
    EXPECT_NE(messageOf(R"({"files": [1]})").find("files"), std::string::npos);
    EXPECT_NE(messageOf(R"({"rules": [{"line": "X", "action": "ignore"}]})").find("ignore"), std::string::npos);
    EXPECT_NE(messageOf(R"({"commandAnswers": {"mode": "sometimes"}})").find("commandAnswers/mode"), std::string::npos);
    // The JSON is well formed here and the mistake lies in the command, so the message must quote
    // the whole refused line.
    EXPECT_NE(messageOf(R"({"initialCommands": ["ANTENNAPOWER HALF"]})").find("ANTENNAPOWER HALF"), std::string::npos);
}

}  // namespace

}  // namespace KR3CommandEngineTestFile
