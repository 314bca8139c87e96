// The KR3 command connector's settings operations against the fake KR3 on 127.0.0.32 (127.0.0.246 for the NTRIP
// caster account): the current settings are the fake's own, brought in by start, and the commands are read from
// the fake's command log.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/kr3/KR3ConnectorTestSupport.h"

namespace KR3SettingsCommandsTestFile {

using namespace KR3Test;
using Halvorn::TestPeers::CommandRule;
using Halvorn::TestPeers::KR3Scenario;
using Trelmar::Configuration::KR3Settings;
using Trelmar::Input::KR3CommandTimings;
using Trelmar::Input::KR3NovAtelConfiguration;

namespace {

// Checks which commands a change of settings sends, in what order, and which errors it leaves. In
// the table, each call gets its own copy of the current settings, alters a few members and hands
// the group back; the connector compares it with what it holds and sends only the differences. For
// GNSS, corrections, position and NMEA a changed group ends with SAVECONFIG even if none of its
// members has a command, while PTP changes end without it. The separate tests cover the PTP pause,
// the NTRIP account with its masked password, the account file and the PTP profile words.
const std::string address = "127.0.0.32";
// The receiver of the tests of the NTRIP caster account.
const std::string accountAddress = "127.0.0.246";

// The PTP pause is what PTPPausesEvenWhenNothingIsSent measures, so it has to be clearly longer
// than a call that does not wait.
KR3CommandTimings timings() { return {.replyWait = 5s, .spacing = 0ms, .logWait = 5s, .ptpPause = 150ms}; }

// Binds the address and the timings, so that the type alone can be handed to expectCommandRows,
// with the scenario as the one thing that varies.
struct Started : StartedChannel {
    explicit Started(KR3Scenario scenario = {}) : StartedChannel(address, std::move(scenario), timings()) {}
};

KR3Scenario withModel(const std::string& model) {
    KR3Scenario scenario;
    // Changes the model of the first component only, which is the card; the rest of the version
    // log keeps its defaults.
    scenario.version.components[0].model = model;
    return scenario;
}

std::vector<CommandRow> rows() {
    return {
        {"equal records send nothing",
         {},
         [](auto& c, KR3Settings s) {
             // All four groups go back unchanged, and not even a save is sent.
             c.applyGNSS(s.gnss);
             c.applyCorrections(s.corrections);
             c.applyPosition(s.position);
             c.applyNMEA(s.nmea);
         },
         {},
         {}},
        {"a member without command sends only the save",
         {},
         [](auto& c, KR3Settings s) {
             // An absent value counts as off, so the flip differs from the current settings either
             // way. The record has changed, hence the save, though no command carries this member.
             s.gnss.signalTracking.galileoE6 = !s.gnss.signalTracking.galileoE6.value_or(false);
             c.applyGNSS(s.gnss);
         },
         {"SAVECONFIG"},
         {}},
        {"pulse per second on",
         {},
         [](auto& c, KR3Settings s) {
             s.gnss.ppsEnabled = true;
             s.gnss.ppsPolarityPositive = true;
             // The command's width is 1000 times the setting: 1 is sent as 1000.
             s.gnss.ppsPulseWidth = 1;
             c.applyGNSS(s.gnss);
         },
         {"PPSCONTROL ENABLE POSITIVE 1.0 1000", "SAVECONFIG"},
         {}},
        {"pulse per second off whatever polarity and width",
         scenarioWith({"PPSCONTROL ENABLE POSITIVE 1.0 1000"}),
         [](auto& c, KR3Settings s) {
             // Makes sure the scenario's pulse was on, so that switching it off is a change.
             EXPECT_TRUE(s.gnss.ppsEnabled);
             s.gnss.ppsEnabled = false;
             s.gnss.ppsPolarityPositive = false;
             // Neither this width nor the negative polarity is sent: the command to switch off has
             // the fixed words POSITIVE 1.0 10000.
             s.gnss.ppsPulseWidth = 7;
             c.applyGNSS(s.gnss);
         },
         {"PPSCONTROL DISABLE POSITIVE 1.0 10000", "SAVECONFIG"},
         {}},
        {"elevation mask in whole degrees",
         {},
         [](auto& c, KR3Settings s) {
             // Angles are held in radians: 0.17453292519943295 is 10 degrees, sent without
             // decimals.
             s.gnss.elevationMask = 0.17453292519943295;
             c.applyGNSS(s.gnss);
         },
         {"ELEVATIONCUTOFF ALL 10", "SAVECONFIG"},
         {}},
        {"a system switched off takes no signal command",
         {},
         [](auto& c, KR3Settings s) {
             auto& t = s.gnss.signalTracking;
             EXPECT_TRUE(t.gps);
             t.gps = false;
             // Changed as well, but GPS is off in the same request, so no TRACKSIGNAL goes out for
             // it.
             t.gpsL5AndSBASL5 = !t.gpsL5AndSBASL5.value_or(false);
             // Galileo stays on, so its changed signal is still sent, after the command for the
             // system.
             t.galileoE5B = !t.galileoE5B;
             c.applyGNSS(s.gnss);
         },
         {"TRACKSV GPS 0 NEVER", "TRACKSIGNAL GALE5B DISABLE", "SAVECONFIG"},
         {}},
        {"an MFD card takes no GLONASS command",
         withModel("MFDRZNTBN"),
         [](auto& c, KR3Settings s) {
             auto& t = s.gnss.signalTracking;
             t.glonass = !t.glonass;
             // Both GLONASS members are changed and both are passed over without an error on this
             // card.
             t.glonassL2 = true;
             // Shows that the other systems of the same card still get their commands.
             t.beiDou = false;
             c.applyGNSS(s.gnss);
         },
         {"TRACKSV BEIDOU 0 NEVER", "SAVECONFIG"},
         {}},
        {"timing source",
         scenarioWith({"SETTIMEBASE GPS 1 AUTO 0"}),
         [](auto& c, KR3Settings s) {
             EXPECT_EQ(s.gnss.primaryTimingSource, "GPS");
             s.gnss.primaryTimingSource = "GALILEO";
             c.applyGNSS(s.gnss);
         },
         {"SETTIMEBASE GALILEO 1 AUTO 0", "SAVECONFIG"},
         {}},
        {"a timing source that is not one word is not sent",
         {},
         [](auto& c, KR3Settings s) {
             // The blanks would add fields and the line break a second command. The value is
             // dropped with an error, and the save still follows.
             s.gnss.primaryTimingSource = "GPS 1 AUTO 0\r\nFRESET";
             c.applyGNSS(s.gnss);
         },
         {"SAVECONFIG"},
         {"Invalid timing source not sent to the receiver"}},
        {"idle on another card sends no beam command",
         {},
         [](auto& c, KR3Settings s) {
             // The beam differs from the current one, hence the save, but IDLE gives a command
             // only when the card is Unit, as the next row shows.
             s.corrections.lBandBeams.at(0) = {.card = Trelmar::Configuration::LBandCard::Primary, .mode = "IDLE"};
             c.applyCorrections(s.corrections);
         },
         {"SAVECONFIG"},
         {}},
        {"idle on the unit's card",
         {},
         [](auto& c, KR3Settings s) {
             s.corrections.lBandBeams.at(0) = {.card = Trelmar::Configuration::LBandCard::Unit, .mode = "IDLE"};
             c.applyCorrections(s.corrections);
         },
         {"ASSIGNLBANDBEAM IDLE", "SAVECONFIG"},
         {}},
        {"a user beam with only its baud rate changed",
         scenarioWith({"ASSIGNLBANDBEAM MANUAL \"USER1\" 1545865000 1200"}),
         [](auto& c, KR3Settings s) {
             auto& beam = s.corrections.lBandBeams.at(0);
             // A quoted name in a MANUAL assignment is read back as mode USER with the quotes
             // removed, and is sent as MANUAL with quotes again.
             EXPECT_EQ(beam.mode, "USER");
             EXPECT_EQ(beam.beam, "USER1");
             // The command carries the whole beam, so the unchanged name and frequency are
             // repeated beside the new rate.
             beam.baudRate = 2400;
             c.applyCorrections(s.corrections);
         },
         {"ASSIGNLBANDBEAM MANUAL \"USER1\" 1545865000 2400", "SAVECONFIG"},
         {}},
        {"a beam name that would add a command is not sent",
         {},
         [](auto& c, KR3Settings s) {
             // The name would go into the line as it stands, so its line break would begin a
             // further command.
             s.corrections.lBandBeams.at(0) = {.mode = "MANUAL", .beam = "IOR\r\nFRESET COMMAND"};
             c.applyCorrections(s.corrections);
         },
         {"SAVECONFIG"},
         {"Invalid L-band beam name not sent to the receiver"}},
        {"a quoted user beam name with a quote is not sent",
         {},
         [](auto& c, KR3Settings s) {
             // User names are sent between quotes. A quote inside would end the name early and
             // turn "1 2" into the frequency and the baud rate.
             s.corrections.lBandBeams.at(0) = {
                 .mode = "USER", .beam = "A\" 1 2\r\nFRESET", .frequency = 1545865000, .baudRate = 2400};
             c.applyCorrections(s.corrections);
         },
         {"SAVECONFIG"},
         {"Invalid L-band beam name not sent to the receiver"}},
        {"RTK source auto in any case",
         {},
         [](auto& c, KR3Settings s) {
             // The comparison ignores case, and the command always has its own spelling with ANY
             // as the station.
             s.corrections.rtk = "auto";
             c.applyCorrections(s.corrections);
         },
         {"RTKSOURCE AUTO ANY", "SAVECONFIG"},
         {}},
        {"NTRIP off",
         scenarioWith({"NTRIPCONFIG NCOM1 CLIENT V1 caster:2101 QMX08 QMX secret ALL"}),
         [](auto& c, KR3Settings s) {
             EXPECT_TRUE(s.corrections.ntrip);
             // The port's interface mode is cleared before the client itself is disabled.
             s.corrections.ntrip = false;
             c.applyCorrections(s.corrections);
         },
         {"INTERFACEMODE NCOM1 NONE NONE OFF", "NTRIPCONFIG NCOM1 DISABLED", "SAVECONFIG"},
         {}},
        {"heading offset in degrees",
         scenarioWith({"RAIMMODE DISABLE"}),
         [](auto& c, KR3Settings s) {
             EXPECT_FALSE(s.position.raimMode);
             // 0.0174532925199433 radians is 1 degree, sent with two decimals as 1.00.
             s.position.headingOffset = 0.0174532925199433;
             s.position.raimMode = true;
             c.applyPosition(s.position);
         },
         {"HEADINGOFFSET 1.00", "RAIMMODE HALVORN", "SAVECONFIG"},
         {}},
        {"heading offset without the heading model",
         withModel("FFNRNNTBN"),
         [](auto& c, KR3Settings s) {
             // On this model the heading offset is replaced by an error instead of a command.
             s.position.headingOffset = 0.0174532925199433;
             // Sent all the same: the refused heading does not hold back the rest of the group.
             s.position.pppMode = "KASTO";
             c.applyPosition(s.position);
         },
         {"PPPSOURCE KASTO", "SAVECONFIG"},
         {"Heading settings cannot be modified without the correct model"}},
        {"precision 8",
         {},
         [](auto& c, KR3Settings s) {
             // The first number is the full field width. Latitude has four digits and a point
             // before the decimals, 4 + 1 + 8 = 13, and longitude one digit more, 14. The heights
             // get 3 decimals here and 2 at precision 7.
             s.nmea.precision = 8;
             c.applyNMEA(s.nmea);
         },
         {"NMEAFORMAT GGA_LATITUDE 13.8", "NMEAFORMAT GGA_LONGITUDE 14.8", "NMEAFORMAT GGA_ALTITUDE .3",
          "NMEAFORMAT GGA_UNDULATION .3", "SAVECONFIG"},
         {}},
        {"precision 7 and the talker",
         scenarioWith({"NMEATALKER GP"}),
         [](auto& c, KR3Settings s) {
             EXPECT_EQ(s.nmea.talker, Trelmar::Configuration::NMEATalker::GP);
             s.nmea.precision = 7;
             // The talker follows the four format commands, and one save closes both changes.
             s.nmea.talker = Trelmar::Configuration::NMEATalker::Auto;
             c.applyNMEA(s.nmea);
         },
         {"NMEAFORMAT GGA_LATITUDE 12.7", "NMEAFORMAT GGA_LONGITUDE 13.7", "NMEAFORMAT GGA_ALTITUDE .2",
          "NMEAFORMAT GGA_UNDULATION .2", "NMEATALKER AUTO", "SAVECONFIG"},
         {}},
        {"PTP profile with its trailing blank, status in the wrong case",
         scenarioWith({"PTPPROFILE PTP_UDP "}),
         [](auto& c, KR3Settings s) {
             // The profile word is reported with a trailing blank and must still be recognised.
             EXPECT_EQ(s.ptp.profile, "UDP_EndToEnd");
             s.ptp.profile = "UDP_PeerToPeer";
             // The status is matched by case, so "enabled" is not taken as "Enabled": it gives
             // neither a command nor an error.
             s.ptp.status = "enabled";
             c.applyPTP(s.ptp);
         },
         {"PTPPROFILE PTP_UDP_PEER "},
         {}},
    };
}

TEST(KR3SettingsCommandsTest, EachChangeSendsItsCommandsInOrder) { expectCommandRows<Started>(rows()); }

TEST(KR3SettingsCommandsTest, PTPPausesEvenWhenNothingIsSent) {
    Started started;
    auto settings = started.channel.connector.getSettings().ptp;
    // Not a spelling that gives a command, so the pause is all that is left of the call.
    settings.timescale = "utc";
    const auto before = std::chrono::steady_clock::now();
    started.channel.connector.applyPTP(settings);
    // The caller is held for the whole pause, at least 150 ms, although the log stays empty.
    EXPECT_GE(std::chrono::steady_clock::now() - before, timings().ptpPause);
    EXPECT_TRUE(started.lines().empty());
}

TEST(KR3SettingsCommandsTest, NTRIPOnSendsTheAccountAndMasksThePassword) {
    TemporaryDirectory directory;
    const auto file = directory.path() / "ntrip.conf";
    // An empty "User=" sets an empty user instead of keeping the default, while the absent
    // mountpoint and the port, named only in a comment, keep theirs.
    std::ofstream(file) << "Host=caster.example\nUser=\nPassword=s3cr!t\n# Port stays 2101\n";
    const auto account = Trelmar::Input::readNTRIPCasterAccount(file);
    EXPECT_EQ(account.host, "caster.example");
    EXPECT_EQ(account.port, 2101);
    EXPECT_EQ(account.mountpoint, "QMX08");
    EXPECT_EQ(account.user, "");

    KR3Scenario scenario;
    // The refusal produces an error that quotes the command, one of the places where the password
    // could show.
    scenario.rules = {CommandRule::refuse("NTRIPCONFIG NCOM1 CLIENT", "Invalid Message. Field = 5", true)};
    Started started(scenario);
    auto& connector = started.channel.connector;
    // The user is left at its default, which the command below shows as QMX. The account read
    // above would not do here, because an empty user is refused before anything is sent.
    connector.setNTRIPCasterAccount({.host = "caster.example", .password = "s3cr!t"});
    auto settings = connector.getSettings().corrections;
    ASSERT_FALSE(settings.ntrip);
    settings.ntrip = true;
    connector.applyCorrections(settings);

    // The receiver itself must get the password as it is; the masking applies only to errors and
    // traces. The save is sent despite the refusal.
    EXPECT_EQ(started.lines(),
              (std::vector<std::string>{"INTERFACEMODE NCOM1 HALVORN NONE OFF",
                                        "NTRIPCONFIG NCOM1 CLIENT V1 caster.example:2101 QMX08 QMX s3cr!t ALL",
                                        "SAVECONFIG"}));
    const auto errors = connector.takeErrors();
    ASSERT_EQ(errors.size(), 1U);
    // Both checks are needed: the masked form shows that the command is quoted, the next one that
    // the password is not.
    EXPECT_NE(errors[0].find("QMX ****"), std::string::npos) << errors[0];
    EXPECT_EQ(errors[0].find("s3cr!t"), std::string::npos) << errors[0];
    // Without this flag the loop would also pass on empty traces, where there is no line to
    // search. One masked line in either channel is enough.
    bool traced = false;
    for (const auto& channel : {"SentCommands", "ReceiverErrors"}) {
        for (const auto& line : started.channel.trace.lines(channel)) {
            EXPECT_EQ(line.find("s3cr!t"), std::string::npos) << line;
            traced = traced || line.find("QMX ****") != std::string::npos;
        }
    }
    EXPECT_TRUE(traced);
}

// One account file and the errors expected from switching NTRIP on with it.
struct NTRIPAccountRow {
    const char* name;
    std::optional<std::string> file;  // the text of ntrip.conf; none: no file
    std::vector<std::string> errors;
};

// NTRIP switched on with an account file that gives no usable account: neither NTRIP command goes out (the
// receiver could only refuse them, or take a text as more than one field), only the save, and the operator reads
// why.
TEST(KR3SettingsCommandsTest, NTRIPOnWithoutAUsableAccountSendsNoNTRIPCommand) {
    const std::string noAccount(Trelmar::Input::noNTRIPCasterAccountError);
    // The first three rows lack something that is required and share one message. Each later row
    // has a single bad field, so exactly one error, which names that field.
    const std::vector<NTRIPAccountRow> rows{
        {"no file", std::nullopt, {noAccount}},
        {"no host", "Password=s3cr!t\n", {noAccount}},
        {"no password", "Host=caster.example\n", {noAccount}},
        {"a host of two words",
         "Host=caster.example ALL\nPassword=s3cr!t\n",
         {"Invalid NTRIP caster host not sent to the receiver"}},
        {"a mountpoint of two words",
         "Host=caster.example\nMountpoint=QMX08 X\nPassword=s3cr!t\n",
         {"Invalid NTRIP mountpoint not sent to the receiver"}},
        {"an empty user",
         "Host=caster.example\nUser=\nPassword=s3cr!t\n",
         {"Invalid NTRIP user not sent to the receiver"}},
        {"a password with a blank",
         "Host=caster.example\nPassword=s3cr t\n",
         {"Invalid NTRIP password not sent to the receiver"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TemporaryDirectory directory;
        const auto file = directory.path() / "ntrip.conf";
        // Without text the new directory stays empty, so the path given to the reader does not
        // exist.
        if (row.file) std::ofstream(file) << *row.file;
        StartedChannel started(accountAddress, {}, timings());
        auto& connector = started.channel.connector;
        // Reading the file raises nothing here, even for a bad value: the errors come from
        // applyCorrections, when the account is about to be used.
        connector.setNTRIPCasterAccount(Trelmar::Input::readNTRIPCasterAccount(file));
        auto settings = connector.getSettings().corrections;
        ASSERT_FALSE(settings.ntrip);
        settings.ntrip = true;
        connector.applyCorrections(settings);

        // The corrections record did change, so the save goes out although both NTRIP commands
        // were held back.
        EXPECT_EQ(started.lines(), std::vector<std::string>{"SAVECONFIG"});
        EXPECT_EQ(connector.takeErrors(), row.errors);
        // Looks for "s3cr" because the last row's password has a blank where the others have "!".
        for (const auto& line : started.channel.trace.lines("SentCommands"))
            EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
    }
}

// A file that cannot be opened is not a failure of the read. The empty password left by it is what
// later stops NTRIP from being switched on.
TEST(KR3SettingsCommandsTest, AMissingAccountFileKeepsTheDefaults) {
    const auto account = Trelmar::Input::readNTRIPCasterAccount("/nonexistent/ntrip.conf");
    EXPECT_EQ(account.port, 2101);
    EXPECT_EQ(account.mountpoint, "QMX08");
    EXPECT_EQ(account.user, "QMX");
    EXPECT_EQ(account.password, "");
}

// The blank at the end belongs to the command for the Ethernet profiles, while ITU-T has none. The
// match is by case, and an unknown word gives an empty string, meaning nothing to send.
TEST(KR3SettingsCommandsTest, PTPProfileWords) {
    EXPECT_EQ(Trelmar::Input::makePTPProfileCommand("Ethernet_EndToEnd"), "PTPPROFILE PTP_ETH ");
    EXPECT_EQ(Trelmar::Input::makePTPProfileCommand("Ethernet_PeerToPeer"), "PTPPROFILE PTP_ETH_PEER ");
    EXPECT_EQ(Trelmar::Input::makePTPProfileCommand("ITU-T"), "PTPPROFILE ITUT_G.8275.1_ETH");
    EXPECT_EQ(Trelmar::Input::makePTPProfileCommand("itu-t"), "");
}

}  // namespace

}  // namespace KR3SettingsCommandsTestFile
