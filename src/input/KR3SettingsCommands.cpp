// The KR3 command connector's settings operations: a changed settings record becomes the receiver's commands.

#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/FileStream.h"
#include "core/StringUtils.h"
#include "input/KR3NovAtelConfiguration.h"

namespace Trelmar::Input {

namespace {

using namespace Configuration;

// Elevation mask and heading offset are kept in radians, while the commands built from them are
// written in degrees.
constexpr double degreesPerRadian = 57.29577951308232;
constexpr const char* saveCommand = "SAVECONFIG";
constexpr bool resend = false;

// TRACKSV, for whole constellations, takes these words; TRACKSIGNAL, for single signals, takes
// those of enableWord.
const char* trackWord(bool on) { return on ? "GOODHEALTH" : "NEVER"; }
const char* enableWord(bool on) { return on ? "ENABLE" : "DISABLE"; }
// A setting that was never given is sent as DISABLE.
const char* enableWord(const std::optional<bool>& on) { return on.value_or(false) ? "ENABLE" : "DISABLE"; }

// Printable ASCII without the double quote: stays inside one quoted field.
bool isQuotableText(std::string_view text) {
    // Bytes above 0x7f are refused whether char is signed or not: they are either negative, and so
    // below 0x20, or greater than 0x7e. An empty text passes.
    for (const char c : text)
        if (c < 0x20 || c > 0x7e || c == '"') return false;
    return true;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts are needed because std::tolower is undefined for negative values other than EOF.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The account's texts become fields of one command line: each must stay one word. The password may hold any
// visible character but the blank, which would end its field. The name of the first field that does not, or null.
const char* invalidNTRIPAccountField(const NTRIPCasterAccount& account) {
    // Only the field's name is returned, never its content, so a password cannot end up in the
    // error text made from it. An empty host, mountpoint or user counts as invalid because
    // isCommandWord refuses empty text.
    if (!isCommandWord(account.host)) return "NTRIP caster host";
    if (!isCommandWord(account.mountpoint)) return "NTRIP mountpoint";
    if (!isCommandWord(account.user)) return "NTRIP user";
    for (const char c : account.password)
        if (c <= 0x20 || c > 0x7e) return "NTRIP password";
    return nullptr;
}

}  // namespace

// Guards the texts that are put into commands unquoted: ASCII letters, digits, dot, underscore and
// hyphen only. "unit-1.a" passes; "a b", "a:b" and an empty text do not.
bool isCommandWord(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text) {
        // std::isalnum needs a non-negative value, and in some locales it accepts letters beyond
        // ASCII, hence the cast and the limit of 0x80.
        const auto u = static_cast<unsigned char>(c);
        if (!(std::isalnum(u) != 0 && u < 0x80) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

// An unknown profile gives an empty text, which applyPTP takes as nothing to send.
std::string makePTPProfileCommand(const std::string& profile) {
    if (profile == "UDP_PeerToPeer") return "PTPPROFILE PTP_UDP_PEER ";
    if (profile == "UDP_EndToEnd") return "PTPPROFILE PTP_UDP ";
    if (profile == "Ethernet_EndToEnd") return "PTPPROFILE PTP_ETH ";
    if (profile == "Ethernet_PeerToPeer") return "PTPPROFILE PTP_ETH_PEER ";
    if (profile == "ITU-T") return "PTPPROFILE ITUT_G.8275.1_ETH";
    return {};
}

// Reads lines of the form key=value. Lines without an equals sign and unknown keys are skipped, a
// repeated key overrides the earlier one, and a missing key leaves the account's default.
NTRIPCasterAccount readNTRIPCasterAccount(const std::filesystem::path& file) {
    NTRIPCasterAccount account;
    Halvorn::Core::InputFile in(file);
    std::string line;
    while (std::getline(in, line)) {
        // getline leaves the carriage return of a Windows line ending in place; it would become
        // part of the value and make the later checks fail.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Splitting at the first equals sign lets a password contain more of them. Blanks are
        // trimmed from the key only; the value is taken exactly as written.
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string key(Halvorn::String::trim(std::string_view(line).substr(0, equals)));
        std::string value = line.substr(equals + 1);
        if (key == "Host") {
            account.host = value;
        } else if (key == "Port") {
            try {
                std::size_t used = 0;
                const int port = std::stoi(value, &used);
                // stoi stops at the first character that is no digit, so "80x" would pass as 80
                // without the length check. A bad or out-of-range port leaves the default in
                // place.
                if (used == value.size() && port >= 1 && port <= 65535) account.port = port;
            } catch (const std::exception&) {
            }
        } else if (key == "Mountpoint") {
            account.mountpoint = value;
        } else if (key == "User") {
            account.user = value;
        } else if (key == "Password") {
            account.password = value;
        }
    }
    return account;
}

void KR3NovAtelConfiguration::setNTRIPCasterAccount(NTRIPCasterAccount account) {
    // applyCorrections copies the account under the same mutex, so it never sees one that is half
    // replaced.
    std::lock_guard lock(mutex);
    ntripCasterAccount = std::move(account);
}

bool KR3NovAtelConfiguration::isMFDModel() {
    std::lock_guard lock(mutex);
    return reportedModelName.size() >= 3 && reportedModelName.compare(0, 3, "MFD") == 0;
}

// Takes the mutex itself, so call it without holding the lock. The text names the setting but not
// the rejected value.
void KR3NovAtelConfiguration::reportInvalid(const std::string& setting) {
    std::lock_guard lock(mutex);
    errors.push_back("Invalid " + setting + " not sent to the receiver");
}

// Sends a command for each setting that differs from the stored ones, then saves. Equal settings
// return at once, without even the save command.
void KR3NovAtelConfiguration::applyGNSS(const GNSSSettings& g) {
    const GNSSSettings c = getSettings().gnss;
    if (g == c) return;
    const bool mfd = isMFDModel();
    const auto& t = g.signalTracking;
    const auto& ct = c.signalTracking;
    if (g.ppsEnabled != c.ppsEnabled || g.ppsPolarityPositive != c.ppsPolarityPositive ||
        g.ppsPulseWidth != c.ppsPulseWidth) {
        if (g.ppsEnabled) {
            // Widened to 64 bits before the multiplication: a width of 3000000 times 1000 would
            // not fit in 32 bits.
            sendCommand(std::string("PPSCONTROL ENABLE ") + (g.ppsPolarityPositive ? "POSITIVE" : "NEGATIVE") +
                            " 1.0 " + std::to_string(static_cast<std::int64_t>(g.ppsPulseWidth) * 1000),
                        resend);
        } else {
            sendCommand("PPSCONTROL DISABLE POSITIVE 1.0 10000", resend);
        }
    }
    if (g.primaryAntennaVoltage != c.primaryAntennaVoltage || g.secondaryAntennaVoltage != c.secondaryAntennaVoltage) {
        // One command carries the state of both antennas, so a change to either sends both:
        // primary on and secondary off gives PRIMARY_ON_SECONDARY_OFF.
        const char* word = g.primaryAntennaVoltage ? (g.secondaryAntennaVoltage ? "ON" : "PRIMARY_ON_SECONDARY_OFF")
                                                   : (g.secondaryAntennaVoltage ? "PRIMARY_OFF_SECONDARY_ON" : "OFF");
        sendCommand(std::string("ANTENNAPOWER ") + word, resend);
    }
    // A mask that is no number has no degree to send (converting it would be undefined).
    if (!(g.elevationMask == c.elevationMask) && std::isfinite(g.elevationMask))
        sendCommand("ELEVATIONCUTOFF ALL " + std::to_string(std::lround(g.elevationMask * degreesPerRadian)), resend);
    // The constellations come before their single signals, so a constellation is switched on
    // before a signal of it is enabled.
    if (t.gps != ct.gps) sendCommand(std::string("TRACKSV GPS 0 ") + trackWord(t.gps), resend);
    if (t.galileo != ct.galileo) sendCommand(std::string("TRACKSV GALILEO 0 ") + trackWord(t.galileo), resend);
    // MFD models get no GLONASS commands; resetToFactorySettings likewise turns GLONASS off for
    // them.
    if (t.glonass != ct.glonass && !mfd) sendCommand(std::string("TRACKSV GLONASS 0 ") + trackWord(t.glonass), resend);
    if (t.beiDou != ct.beiDou) sendCommand(std::string("TRACKSV BEIDOU 0 ") + trackWord(t.beiDou), resend);
    // A signal is sent only while its constellation is tracked. The same condition guards each
    // signal below.
    if (t.beiDouB2B != ct.beiDouB2B && t.beiDou)
        sendCommand(std::string("TRACKSIGNAL BEIDOUB2B ") + enableWord(t.beiDouB2B), resend);
    if (t.glonassL2 != ct.glonassL2 && t.glonass && !mfd)
        sendCommand(std::string("TRACKSIGNAL GLOL2 ") + enableWord(t.glonassL2), resend);
    if (t.galileoE5B != ct.galileoE5B && t.galileo)
        sendCommand(std::string("TRACKSIGNAL GALE5B ") + enableWord(t.galileoE5B), resend);
    if (t.gpsL5AndSBASL5 != ct.gpsL5AndSBASL5 && t.gps)
        sendCommand(std::string("TRACKSIGNAL GPSL5 ") + enableWord(t.gpsL5AndSBASL5), resend);
    if (t.galileoAltBOCAndE5A != ct.galileoAltBOCAndE5A && t.galileo)
        sendCommand(std::string("TRACKSIGNAL GALE5A ") + enableWord(t.galileoAltBOCAndE5A), resend);
    if (t.beiDouB2A != ct.beiDouB2A && t.beiDou)
        sendCommand(std::string("TRACKSIGNAL BEIDOUB2 ") + enableWord(t.beiDouB2A), resend);
    if (g.primaryTimingSource != c.primaryTimingSource) {
        if (isCommandWord(g.primaryTimingSource)) {
            sendCommand("SETTIMEBASE " + g.primaryTimingSource + " 1 AUTO 0", resend);
        } else {
            reportInvalid("timing source");
        }
    }
    // Comes last so that it covers all the changes above. A refused timing source does not stop
    // the others from being saved.
    sendCommand(saveCommand, resend);
}

// Compares the L-band beam, SBAS, NTRIP and RTK in turn and sends what changed, followed by the
// save. Only the first beam of each list is considered.
void KR3NovAtelConfiguration::applyCorrections(const CorrectionsSettings& settings) {
    const CorrectionsSettings c = getSettings().corrections;
    if (settings == c) return;
    // Without a beam on either side there is nothing to compare a beam with.
    if (!settings.lBandBeams.empty() && !c.lBandBeams.empty()) {
        const auto& n = settings.lBandBeams.front();
        const auto& cur = c.lBandBeams.front();
        // The first branch that fits wins. Automatic and idle are sent on a change of mode, and a
        // manual beam on a change of mode or name. USER comes after the test for no change at all,
        // so it is also sent when only the frequency or baud rate differs.
        if (n.mode != cur.mode && n.mode == "AUTOMATIC") {
            sendCommand("ASSIGNLBANDBEAM AUTO", resend);
        } else if (n.mode != cur.mode && n.mode == "IDLE" && n.card == LBandCard::Unit) {
            sendCommand("ASSIGNLBANDBEAM IDLE", resend);
        } else if ((n.mode != cur.mode || n.beam != cur.beam) && !n.beam.empty() && n.mode == "MANUAL") {
            if (isCommandWord(n.beam)) {
                sendCommand("ASSIGNLBANDBEAM " + n.beam, resend);
            } else {
                reportInvalid("L-band beam name");
            }
        } else if (n.mode == cur.mode && n.beam == cur.beam && n.frequency == cur.frequency &&
                   n.baudRate == cur.baudRate) {
        } else if (n.mode == "USER") {
            // USER goes out as MANUAL with its own frequency and baud rate. The name stands in
            // quotes, so blanks are allowed, but a quote would end the field early.
            if (isQuotableText(n.beam)) {
                sendCommand("ASSIGNLBANDBEAM MANUAL \"" + n.beam + "\" " + std::to_string(n.frequency) + " " +
                                std::to_string(n.baudRate),
                            resend);
            } else {
                reportInvalid("L-band beam name");
            }
        }
    }
    if (settings.sbas != c.sbas) sendCommand(std::string("SBASCONTROL ") + enableWord(settings.sbas), resend);
    if (settings.ntrip != c.ntrip) {
        if (settings.ntrip) {
            NTRIPCasterAccount account;
            {
                // The account is copied in a block of its own so that the lock is free again for
                // sendCommand and for the branches below that take it to record an error.
                std::lock_guard lock(mutex);
                account = ntripCasterAccount;
            }
            if (account.host.empty() || account.password.empty()) {
                // Without an account the receiver could only refuse the client: nothing is sent.
                std::lock_guard lock(mutex);
                errors.emplace_back(noNTRIPCasterAccountError);
            } else if (const char* field = invalidNTRIPAccountField(account)) {
                reportInvalid(field);
            } else {
                // The port is set to its receive mode before the client on it is configured;
                // switching off keeps the same order.
                sendCommand("INTERFACEMODE NCOM1 HALVORN NONE OFF", resend);
                // The command and its masked form are built from the same start, so the two differ
                // only in the password.
                const std::string head = "NTRIPCONFIG NCOM1 CLIENT V1 " + account.host + ":" +
                                         std::to_string(account.port) + " " + account.mountpoint + " " + account.user +
                                         " ";
                // The password reaches the receiver only: the trace and the error texts show it masked.
                sendCommand(head + account.password + " ALL", resend, head + "**** ALL");
            }
        } else {
            sendCommand("INTERFACEMODE NCOM1 NONE NONE OFF", resend);
            sendCommand("NTRIPCONFIG NCOM1 DISABLED", resend);
        }
    }
    // Any value other than "Auto", in whatever case, switches RTK off.
    if (settings.rtk != c.rtk)
        sendCommand(equalsIgnoringCase(settings.rtk, "Auto") ? "RTKSOURCE AUTO ANY" : "RTKSOURCE NONE", resend);
    sendCommand(saveCommand, resend);
}

void KR3NovAtelConfiguration::applyPosition(const PositionSettings& p) {
    const PositionSettings c = getSettings().position;
    if (p == c) return;
    // Other modes are passed over without a command or an error.
    if (p.pppMode != c.pppMode && (p.pppMode == "VREL" || p.pppMode == "KASTO" || p.pppMode == "AUTO"))
        sendCommand("PPPSOURCE " + p.pppMode, resend);
    if (!(p.headingOffset == c.headingOffset)) {
        // As with the HDT sentence in makeLogRequests, the offset needs a heading model; on others
        // the change is reported and the remaining settings still go out.
        if (getModelInfo().headingModel) {
            char text[64];
            // An offset of 1.5708 radians is sent as "HEADINGOFFSET 90.00".
            std::snprintf(text, sizeof text, "HEADINGOFFSET %.2f", p.headingOffset * degreesPerRadian);
            sendCommand(text, resend);
        } else {
            std::lock_guard lock(mutex);
            errors.push_back("Heading settings cannot be modified without the correct model");
        }
    }
    if (p.raimMode != c.raimMode) sendCommand(std::string("RAIMMODE ") + (p.raimMode ? "HALVORN" : "DISABLE"), resend);
    sendCommand(saveCommand, resend);
}

void KR3NovAtelConfiguration::applyNMEA(const NMEASettings& m) {
    const NMEASettings c = getSettings().nmea;
    if (m == c) return;
    // Only the PPP value can be set; the other two are fixed but must be repeated. A dqi of 5
    // gives "GGAQUALITY 3 WAAS 2 PPP 5 PSRDIFF 2".
    if (m.dqi != c.dqi) sendCommand("GGAQUALITY 3 WAAS 2 PPP " + std::to_string(m.dqi) + " PSRDIFF 2", resend);
    if (m.precision != c.precision) {
        // The first number is the full field width: latitude needs four digits and the point
        // before its decimals, longitude five and the point. A precision of 8 gives 13.8 and 14.8.
        // The 64-bit copy keeps the additions from overflowing.
        const std::int64_t p = m.precision;
        const std::string decimals = p == 8 ? "3" : "2";
        sendCommand("NMEAFORMAT GGA_LATITUDE " + std::to_string(p + 5) + "." + std::to_string(p), resend);
        sendCommand("NMEAFORMAT GGA_LONGITUDE " + std::to_string(p + 6) + "." + std::to_string(p), resend);
        sendCommand("NMEAFORMAT GGA_ALTITUDE ." + decimals, resend);
        sendCommand("NMEAFORMAT GGA_UNDULATION ." + decimals, resend);
    }
    // One command carries both values, so a change to either sends both.
    if (m.sorkelVersion != c.sorkelVersion || m.sorkelNavPoint != c.sorkelNavPoint)
        sendCommand("HALVORNSORKELVERSION V" + std::to_string(m.sorkelVersion) + " " + std::to_string(m.sorkelNavPoint),
                    resend);
    if (m.talker != c.talker) sendCommand(m.talker == NMEATalker::Auto ? "NMEATALKER AUTO" : "NMEATALKER GP", resend);
    sendCommand(saveCommand, resend);
}

// Unlike the other operations it has no early return: each setting is compared on its own, and the
// pause at the end runs even if nothing was sent.
void KR3NovAtelConfiguration::applyPTP(const PTPSettings& settings) {
    const PTPSettings c = getSettings().ptp;
    const std::string profileCommand = makePTPProfileCommand(settings.profile);
    if (!profileCommand.empty() && settings.profile != c.profile) sendCommand(profileCommand, resend);
    if (settings.status != c.status) {
        // A status other than these two sends nothing, and the same goes for an unknown timescale.
        if (settings.status == "Enabled") sendCommand("PTPMODE ENABLE", resend);
        if (settings.status == "Disabled") sendCommand("PTPMODE DISABLE", resend);
    }
    if (settings.timescale != c.timescale) {
        if (settings.timescale == "PTP") sendCommand("PTPTIMESCALE PTP_TIME", resend);
        if (settings.timescale == "UTC") sendCommand("PTPTIMESCALE UTC_TIME", resend);
    }
    std::this_thread::sleep_for(timings.ptpPause);
}

}  // namespace Trelmar::Input
