/*
 * Plays the command side of a receiver: text lines come in, and a CommandReaction says what to
 * answer, send, delay or do later. A line passes the scenario's rules, is split into words and
 * goes through the handler table to one handler, which reads its arguments through Command. A bad
 * argument throws FieldRefusal, which dispatch turns into the error reply. Accepted settings are
 * kept as keyed records, and log requests are answered from those records, from the engine's live
 * state or from the scenario's frames. The engine sends nothing itself; the caller carries the
 * reaction out.
 */
#include "fake-kr3/KR3CommandEngine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "core/StringUtils.h"
#include "fake-kr3/KR3Epochs.h"

namespace Halvorn::TestPeers {

using Halvorn::String::equalsIgnoreCase;

namespace {

// A command argument the receiver does not take; fields count words, the command word is 1.
struct FieldRefusal {
    std::size_t field;
};

// One word of a command and the code its log carries for it. The tables of these are searched
// without regard to case.
struct WordCode {
    std::string_view word;
    std::uint32_t code;
};

// The logs the engine's drivers request, with the ids a receiver reports for them and their format bits.
struct LogName {
    std::string_view name;
    std::uint16_t messageId;
    std::uint8_t messageType;
};

// These bits travel through the log table into the entries of LOGLISTB. framesOf chooses what to
// send by message id and does not look at them.
constexpr std::uint8_t binaryFormat = 0x00;
constexpr std::uint8_t asciiFormat = 0x20;
constexpr std::uint8_t nmeaFormat = 0x40;

// Ids must stay unique here, because the log table tells two logs on one port apart by id alone.
constexpr LogName logNames[] = {
    {"RAWALMB", 74, binaryFormat},
    {"GLORAWALMB", 720, binaryFormat},
    {"BDSALMANACB", 1584, binaryFormat},
    {"GALALMANACB", 1120, binaryFormat},
    {"QZSSALMANACB", 1346, binaryFormat},
    {"HALVORNSTATUSB", 1730, binaryFormat},
    {"LBANDBEAMTABLEB", 1718, binaryFormat},
    {"HALVORNINFOB", 1728, binaryFormat},
    {"ITDETECTSTATUSB", 2065, binaryFormat},
    {"HALVORNDECODERSTATUSB", 2075, binaryFormat},
    {"PTPDELTATIMEB", 2465, binaryFormat},
    {"LUASTATUSB", 2152, binaryFormat},
    {"VERSIONB", 37, binaryFormat},
    {"LOGLISTB", 5, binaryFormat},
    {"RXCONFIGB", 128, binaryFormat},
    {"CHANCONFIGLISTB", 1148, binaryFormat},
    {"IPSTATUSB", 1289, binaryFormat},
    {"RTKSOURCEB", 494, binaryFormat},
    {"ITPROGFILTCONFIGB", 2000, binaryFormat},
    {"SKCALIBRATESTATUSB", 2364, binaryFormat},
    {"TRACKSVB", 1326, binaryFormat},
    {"TRACKSIGNALB", 2311, binaryFormat},
    {"PTPMODEB", 2460, binaryFormat},
    {"PTPTIMESCALEB", 2463, binaryFormat},
    {"PTPPROFILEB", 2461, binaryFormat},
    {"SETTIMEBASEB", 1237, binaryFormat},
    {"DNSCONFIGB", 1244, binaryFormat},
    {"RXSTATUSB", 93, binaryFormat},
    {"SOFTLOADSTATUSB", 1235, binaryFormat},
    {"GPGGA", 218, nmeaFormat},
    {"GPGLL", 219, nmeaFormat},
    {"GPGRS", 220, nmeaFormat},
    {"GPGSA", 221, nmeaFormat},
    {"GPGST", 222, nmeaFormat},
    {"GPGSV", 223, nmeaFormat},
    {"GPRMC", 225, nmeaFormat},
    {"GPVTG", 226, nmeaFormat},
    {"GPZDA", 227, nmeaFormat},
    {"GPHDTDUALANTENNA", 2045, nmeaFormat},
    {"HALVORNSORKELSENTENCE", 2287, nmeaFormat},
    {"HALVORNUKOOASENTENCE", 2032, nmeaFormat},
    {"HALVORNRAWRTCMDATAB", 2319, binaryFormat},
    {"BESTPOSA", 42, asciiFormat},
    {"BESTGPSPOSA", 423, asciiFormat},
};

// Receiver ports: the code of the port commands and logs, and the code LOGLIST reports.
struct PortName {
    std::string_view name;
    std::uint32_t interfaceCode;
    std::uint32_t logListCode;
};

// NCOM1 reports 0 to LOGLIST, the same value framesOf uses for a port that is not in this table.
constexpr PortName portNames[] = {
    {"COM1", 1, 32},     {"COM2", 2, 64},     {"COM3", 3, 96},     {"ICOM1", 23, 4000},  {"ICOM2", 24, 4256},
    {"ICOM3", 25, 4512}, {"ICOM4", 29, 5536}, {"ICOM5", 46, 9888}, {"ICOM6", 47, 10144}, {"ICOM7", 48, 10400},
    {"NCOM1", 26, 0},    {"USB1", 13, 1440},  {"USB2", 14, 1696},  {"USB3", 15, 1952},
};

// The port lists below say which ports a command takes. Each name in them must also be in
// portNames, since the handlers use the result of findPort without testing it for null.
constexpr std::string_view interfaceModePorts[] = {"COM1",  "COM2",  "COM3",  "ICOM1", "ICOM2",
                                                   "ICOM3", "ICOM4", "ICOM5", "NCOM1"};
constexpr std::string_view serialPorts[] = {"COM1", "COM2", "COM3"};
constexpr std::string_view serialProtocolPorts[] = {"COM1", "COM2"};
constexpr std::string_view icomPorts[] = {"ICOM1", "ICOM2", "ICOM3", "ICOM4", "ICOM5"};
constexpr std::string_view ntripPorts[] = {"NCOM1"};

constexpr WordCode enableWords[] = {{"DISABLE", 0}, {"ENABLE", 1}};
constexpr WordCode onOffWords[] = {{"OFF", 0}, {"ON", 1}};
constexpr WordCode startWords[] = {{"START", 0}};
constexpr WordCode triggerWords[] = {{"ONNEW", 0},  {"ONCHANGED", 1}, {"ONTIME", 2},
                                     {"ONNEXT", 3}, {"ONCE", 4},      {"ONMARK", 5}};
// Must equal the code of ONCE in triggerWords; log compares against it to keep one-time requests
// out of the log table. The other single constants below pair with their tables in the same way,
// such as ntripClient with CLIENT and ipStatic with STATIC.
constexpr std::uint32_t onceTrigger = 4;
constexpr WordCode holdWords[] = {{"NOHOLD", 0}, {"HOLD", 1}};
// UNLOGALL also uses this table to tell its flag from a port name, so no port may be called TRUE
// or FALSE.
constexpr WordCode heldWords[] = {{"FALSE", 0}, {"TRUE", 1}};
constexpr WordCode polarityWords[] = {{"NEGATIVE", 0}, {"POSITIVE", 1}};
constexpr WordCode antennaPowerWords[] = {
    {"OFF", 0}, {"ON", 1}, {"PRIMARY_ON_SECONDARY_OFF", 3}, {"PRIMARY_OFF_SECONDARY_ON", 4}};
constexpr WordCode elevationWords[] = {{"ALL", 0}};
constexpr WordCode trackSystemWords[] = {{"GPS", 0}, {"GLONASS", 1}, {"GALILEO", 5}, {"BEIDOU", 6}};
constexpr WordCode trackConditionWords[] = {{"NEVER", 1}, {"GOODHEALTH", 2}};
constexpr WordCode trackSignalWords[] = {{"GPSL5", 4},   {"GLOL2", 7},     {"GALE5A", 11},
                                         {"GALE5B", 12}, {"BEIDOUB2", 20}, {"BEIDOUB2B", 22}};
constexpr WordCode primaryTimeBaseWords[] = {{"GPS", 0}, {"GALILEO", 2}, {"BEIDOU", 3}};
constexpr WordCode timeBaseWords[] = {{"GPS", 0}, {"GLONASS", 1}, {"GALILEO", 2}, {"BEIDOU", 3}, {"AUTO", 99}};
constexpr std::uint32_t sbasSystemAuto = 1;
constexpr WordCode ntripTypeWords[] = {{"DISABLED", 1}, {"CLIENT", 2}};
constexpr std::uint32_t ntripClient = 2;
constexpr WordCode ntripProtocolWords[] = {{"V1", 2}, {"V2", 3}};
constexpr WordCode bindInterfaceWords[] = {{"ALL", 1}};
constexpr WordCode rtkSourceWords[] = {{"AUTO", 10}, {"NONE", 11}};
constexpr WordCode pppSourceWords[] = {{"KASTO", 5}, {"VREL", 7}, {"AUTO", 100}};
constexpr WordCode raimWords[] = {{"DISABLE", 0}, {"HALVORN", 6}};
constexpr WordCode positionTypeWords[] = {{"PSRDIFF", 17}, {"WAAS", 18}, {"PPP", 69}};
constexpr WordCode nmeaFieldWords[] = {
    {"GGA_LATITUDE", 0}, {"GGA_LONGITUDE", 1}, {"GGA_ALTITUDE", 2}, {"GGA_UNDULATION", 3}};
constexpr WordCode sorkelVersionWords[] = {{"V3", 0}, {"V4", 1}};
constexpr WordCode talkerWords[] = {{"GP", 0}, {"AUTO", 1}};
constexpr WordCode ptpProfileWords[] = {
    {"PTP_UDP", 0}, {"PTP_UDP_PEER", 1}, {"PTP_ETH", 2}, {"PTP_ETH_PEER", 3}, {"ITUT_G.8275.1_ETH", 6}};
constexpr WordCode ptpModeWords[] = {{"DISABLE", 0}, {"ENABLE", 3}};
constexpr WordCode ptpTimescaleWords[] = {{"PTP_TIME", 0}, {"UTC_TIME", 1}};
constexpr WordCode frontEndBandWords[] = {{"L1", 2}, {"L2", 3}, {"LBAND", 4}};
constexpr WordCode frontEndModeWords[] = {{"CIC3", 0}, {"HDR", 1}};
constexpr WordCode spectralModeWords[] = {{"OFF", 0}, {"PREDECIMATION", 1}, {"POSTDECIMATION", 2}, {"POSTFILTER", 3}};
// Bands of the interference commands and their NovAtel frequency codes.
constexpr WordCode bandWords[] = {
    {"GPSL1", 0},     {"GPSL2", 1},      {"GLONASSL1", 2},  {"GLONASSL2", 3},  {"GPSL5", 5},
    {"LBAND", 6},     {"GALILEOE1", 7},  {"GALILEOE5A", 8}, {"GALILEOE5B", 9}, {"BEIDOUB1", 11},
    {"BEIDOUB2", 12}, {"QZSSL1", 13},    {"QZSSL2", 14},    {"QZSSL5", 15},    {"GALILEOE6", 17},
    {"BEIDOUB3", 18}, {"GLONASSL3", 19}, {"BEIDOUB1C", 21}, {"BEIDOUB2A", 22}, {"BEIDOUB2B", 23},
};
// The code is the size itself, so 4K is logged as 4096.
constexpr WordCode fftSizeWords[] = {{"1K", 1024},   {"2K", 2048},   {"4K", 4096},  {"8K", 8192},
                                     {"16K", 16384}, {"32K", 32768}, {"64K", 65536}};
constexpr WordCode filterWords[] = {{"PF0", 0}, {"PF1", 1}};
constexpr WordCode filterModeWords[] = {{"NOTCHFILTER", 0}, {"BANDPASSFILTER", 1}};
constexpr std::uint32_t notchFilter = 0;
// The widths ITPROGFILTCONFIG takes in notch mode; a bandpass may have another width.
constexpr double notchWidths[] = {0.15, 0.5, 1.0, 2.5};
constexpr WordCode interfaceModeWords[] = {{"NONE", 0},    {"NOVATEL", 1},   {"RTCM", 2},     {"CMR", 4},
                                           {"RTCMV3", 14}, {"NOVATELX", 35}, {"HALVORN", 42}, {"HALVORN_RTCM", 55}};
constexpr WordCode parityWords[] = {{"N", 0}, {"E", 1}, {"O", 2}};
constexpr WordCode handshakeWords[] = {{"N", 0}, {"XON", 1}, {"CTS", 2}};
constexpr std::uint32_t baudRates[] = {300,   600,   900,   1200,   2400,   4800,   9600,
                                       19200, 38400, 57600, 115200, 230400, 460800, 921600};
constexpr WordCode serialProtocolWords[] = {{"RS232", 0}, {"RS422", 1}};
constexpr WordCode icomProtocolWords[] = {{"DISABLED", 1}, {"TCP", 2}, {"UDP", 3}, {"TCP_SERVER", 4}};
constexpr WordCode ipModeWords[] = {{"DHCP", 1}, {"STATIC", 2}};
constexpr std::uint32_t ipStatic = 2;
constexpr std::uint32_t ethernetInterface = 2;
constexpr WordCode fresetWords[] = {{"COLDSTART", 0}, {"COMMAND", 1}};
constexpr std::uint32_t fresetCommand = 1;
constexpr WordCode softloadServiceWords[] = {{"SOFTLOADFILE", 0}};
constexpr WordCode flashWords[] = {{"INTERNAL_FLASH", 0}};
constexpr WordCode calibrateWords[] = {{"ALL", 0}};
constexpr std::string_view factoryResetScript = "factoryreset.lua";
constexpr std::string_view startupScript = "autoexec.lua";
constexpr std::uint32_t scriptRunning = 1;
constexpr std::uint32_t scriptFinished = 2;
constexpr std::uint32_t softloadNotStarted = 1;
constexpr std::uint8_t fineSteering = 180;

bool listed(const std::vector<std::string>& names, std::string_view word) {
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& name) { return equalsIgnoreCase(name, word); });
}

// A log the receiver knows; an empty list of served logs serves every log of the table.
const LogName* findLogName(std::string_view word, const std::vector<std::string>& served) {
    // Being in the served list is not enough: a name that is missing from logNames still ends in
    // the null below.
    if (!served.empty() && !listed(served, word)) return nullptr;
    for (const auto& log : logNames) {
        if (equalsIgnoreCase(log.name, word)) return &log;
    }
    return nullptr;
}

const PortName* findPort(std::string_view word) {
    for (const auto& port : portNames) {
        if (equalsIgnoreCase(port.name, word)) return &port;
    }
    return nullptr;
}

// Gives an empty optional for an unknown word instead of a code, since 0 is a real code in many
// tables. Command::code turns that into a refusal, while Command::is only asks.
std::optional<std::uint32_t> lookup(std::span<const WordCode> table, std::string_view word) {
    for (const auto& entry : table) {
        if (equalsIgnoreCase(entry.word, word)) return entry.code;
    }
    return std::nullopt;
}

bool hasControlByte(std::string_view line) {
    return std::any_of(line.begin(), line.end(), [](char c) {
        // Without the cast a char above 0x7F could be negative and count as a control byte. Tab is
        // let through because splitWords takes it as a blank.
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

// Words on runs of blanks; a word that begins with a double quote runs to the next one and loses both.
struct SplitLine {
    std::vector<std::string> words;
    bool quoteOpen = false;  // the last word's quote is never closed
};

// A quote opens only at the start of a word: ab"c d gives ab"c and d, while "a b" gives the single
// word a b. The closing quote ends the word even without a blank after it, and "" gives an empty
// word, so handlers can meet empty arguments.
SplitLine splitWords(std::string_view line) {
    SplitLine split;
    std::size_t at = 0;
    const auto blank = [&](std::size_t i) { return line[i] == ' ' || line[i] == '\t'; };
    while (at < line.size()) {
        if (blank(at)) {
            ++at;
            continue;
        }
        if (line[at] == '"') {
            std::size_t close = line.find('"', at + 1);
            if (close == std::string_view::npos) {
                split.quoteOpen = true;
                // The rest of the line becomes the last word, so the count of words tells dispatch
                // which field holds the open quote.
                close = line.size();
            }
            split.words.emplace_back(line.substr(at + 1, close - at - 1));
            at = close + 1;
            continue;
        }
        std::size_t end = at;
        while (end < line.size() && !blank(end)) ++end;
        split.words.emplace_back(line.substr(at, end - at));
        at = end;
    }
    return split;
}

bool isIPv4(std::string_view text) {
    int parts = 0;
    std::size_t at = 0;
    while (parts < 4) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
        const std::size_t length = static_cast<std::size_t>(end - (text.data() + at));
        if (error != std::errc() || length == 0 || length > 3 || value > 255) return false;
        at += length;
        ++parts;
        if (parts < 4) {
            if (at >= text.size() || text[at] != '.') return false;
            ++at;
        }
    }
    return at == text.size();
}

// The exact text matters inside the engine too: a reply equal to this one is how
// restoreInitialState and answerAsScenarioSays see that a command was taken.
std::string okReply(const std::string& link) { return "\r\n<OK\r\n[" + link + "]"; }

std::string errorReply(const std::string& link, const std::string& text) {
    return "\r\n<ERROR:" + text + "\r\n[" + link + "]";
}

}  // namespace

// Moves the new bytes into pending and takes out the lines that are complete, so a command may
// arrive in several reads. With LO pending, the bytes "G A\r\nUN" give the line LOG A and leave
// UN. A line end split between \r and \n also waits in pending until its second half comes.
std::vector<std::string> cutCommandLines(std::string& pending, std::string_view bytes, std::size_t maxLength) {
    std::vector<std::string> lines;
    for (char c : bytes) {
        // The byte 0x05 is dropped wherever it stands, even in the middle of a word.
        if (c != '\x05') pending += c;
    }
    for (;;) {
        const std::size_t end = pending.find("\r\n");
        if (end == std::string::npos) {
            // Keeps pending from growing without end when no line end comes: a rest longer than
            // maxLength is given out as a line and pending starts empty. A line that has its end
            // is not measured.
            if (pending.size() > maxLength) lines.push_back(std::exchange(pending, {}));
            break;
        }
        // Empty lines are dropped here, so two line ends in a row give no command.
        if (end > 0) lines.push_back(pending.substr(0, end));
        pending.erase(0, end + 2);
    }
    return lines;
}

// The words of one line with the checks the handlers read them through. Word 0 is the command
// itself, and a refusal of word i names field i + 1. It holds references to the link and the
// reaction, so it must not outlive the call it was made for; work put off until later has to copy
// what it needs.
struct KR3CommandEngine::Command {
    const std::string& link;
    std::vector<std::string> words;
    CommandReaction& reaction;

    bool has(std::size_t index) const { return index < words.size(); }
    const std::string& at(std::size_t index) const {
        // A missing argument is refused under the number it would have had.
        if (!has(index)) throw FieldRefusal{index + 1};
        return words[index];
    }
    // Refuses the first word beyond count: SAVECONFIG with one extra word calls this with 1 and
    // names field 2. Handlers call it after reading their arguments, so a bad argument is reported
    // before a surplus one.
    void noMoreThan(std::size_t count) const {
        if (words.size() > count) throw FieldRefusal{count + 1};
    }
    std::uint32_t code(std::size_t index, std::span<const WordCode> table) const {
        if (auto found = lookup(table, at(index))) return *found;
        throw FieldRefusal{index + 1};
    }
    // Asks without refusing, for optional words that may be left out in the middle of a line.
    bool is(std::size_t index, std::span<const WordCode> table) const {
        return has(index) && lookup(table, words[index]).has_value();
    }
    std::uint32_t number(std::size_t index, std::uint32_t low = 0,
                         std::uint32_t high = std::numeric_limits<std::uint32_t>::max()) const {
        const auto& word = at(index);
        std::uint32_t value = 0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        // The whole word has to be the number, so 12x is refused, and so are a sign and a value
        // too large for 32 bits.
        if (error != std::errc() || end != word.data() + word.size() || value < low || value > high) {
            throw FieldRefusal{index + 1};
        }
        return value;
    }
    double decimal(std::size_t index, double low, double high) const {
        const auto& word = at(index);
        double value = 0.0;
        const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
        // from_chars reads inf and nan as numbers, and nan would pass both range tests, hence the
        // test for a finite value.
        if (error != std::errc() || end != word.data() + word.size() || !std::isfinite(value) || value < low ||
            value > high) {
            throw FieldRefusal{index + 1};
        }
        return value;
    }
    // Returns the name as the list spells it, not as it was typed. Record keys, log table entries
    // and the links are compared with ==, so com1 and COM1 must come out the same.
    template <typename Names>
    std::string port(std::size_t index, const Names& allowed) const {
        const auto& word = at(index);
        for (auto name : allowed) {
            if (equalsIgnoreCase(name, word)) return std::string(name);
        }
        throw FieldRefusal{index + 1};
    }
    std::string address(std::size_t index) const {
        if (!isIPv4(at(index))) throw FieldRefusal{index + 1};
        return words[index];
    }
    // A text of at most maxSize characters made of letters, digits and the given marks.
    std::string text(std::size_t index, std::size_t maxSize, std::string_view marks) const {
        const auto& word = at(index);
        const bool allowed = std::all_of(word.begin(), word.end(), [&](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0 || marks.find(c) != std::string_view::npos;
        });
        // An empty word can come from "" in the line and is refused here, as all_of alone would
        // accept it.
        if (word.empty() || word.size() > maxSize || !allowed) throw FieldRefusal{index + 1};
        return word;
    }
    // "[port] log" of LOG and UNLOG: the port (the line's own when none is named), the log and its word's index.
    struct LogTarget {
        std::string port;
        const LogName* log;
        // Index of the log's word; the optional words of LOG follow it.
        std::size_t at;
    };
    // Tries word 1 as a log first and as a port only when it is none. LOG BESTPOSA ONTIME 1 gives
    // the line's own link and index 1; LOG COM1 BESTPOSA ONTIME 1 gives COM1 and index 2. A first
    // word that is neither is refused as field 2, and a missing or unknown log after a port as
    // field 3.
    LogTarget logTarget(const ServedPorts& served) const {
        if (const LogName* named = findLogName(at(1), served.logs)) return {link, named, 1};
        std::string named = port(1, served.logPorts);
        if (const LogName* log = findLogName(at(2), served.logs)) return {std::move(named), log, 2};
        throw FieldRefusal{3};
    }
    // host:port or :port, host made of letters, digits, dots and dashes.
    std::string endpoint(std::size_t index) const {
        // The last colon divides host and port, and an empty host passes, so :2000 is taken. The
        // port must be 1 to 65535 and the whole word at most 80 characters.
        const auto& word = at(index);
        const auto colon = word.rfind(':');
        const bool hostOk = colon != std::string::npos &&
                            std::all_of(word.begin(), word.begin() + static_cast<std::ptrdiff_t>(colon), [](char c) {
                                return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-';
                            });
        unsigned portNumber = 0;
        // Without a colon this points at the end of the word, so the number is parsed from nothing
        // and fails.
        const char* first = word.data() + (colon == std::string::npos ? word.size() : colon + 1);
        const auto [end, error] = std::from_chars(first, word.data() + word.size(), portNumber);
        if (!hostOk || word.size() > 80 || error != std::errc() || end != word.data() + word.size() ||
            portNumber == 0 || portNumber > 65535) {
            throw FieldRefusal{index + 1};
        }
        return word;
    }
};

// The table that links command words to their handlers, built on the first call and shared by all
// engines. Member functions and the lambdas of oneWord are called alike, with the engine first and
// the command second. A handler reports refusal by throwing; returning means the OK reply stands.
const std::vector<std::pair<std::string_view, KR3CommandEngine::Handler>>& KR3CommandEngine::handlers() {
    // A setting of one word whose code fills its log.
    const auto oneWord = [](std::span<const WordCode> words, std::string key, auto makeBody) -> Handler {
        // The span is copied, not the words it points to, so a table passed to oneWord must live
        // as long as the program, as the constants above do.
        return [words, key, makeBody](KR3CommandEngine& engine, Command& command) {
            const auto body = makeBody(command.code(1, words));
            command.noMoreThan(2);
            engine.store(command, key, body);
        };
    };
    // dispatch takes the first row whose word matches. Both save commands share one handler.
    static const std::vector<std::pair<std::string_view, Handler>> table{
        {"LOG", &KR3CommandEngine::log},
        {"UNLOG", &KR3CommandEngine::unlog},
        {"UNLOGALL", &KR3CommandEngine::unlogAll},
        {"PPSCONTROL", &KR3CommandEngine::ppsControl},
        {"ANTENNAPOWER",
         oneWord(antennaPowerWords, "ANTENNAPOWER", [](std::uint32_t code) { return AntennaPowerBody{code}; })},
        {"ELEVATIONCUTOFF", &KR3CommandEngine::elevationCutoff},
        {"TRACKSV", &KR3CommandEngine::trackSV},
        {"TRACKSIGNAL", &KR3CommandEngine::trackSignal},
        {"SETTIMEBASE", &KR3CommandEngine::setTimeBase},
        {"ASSIGNLBANDBEAM", &KR3CommandEngine::assignLBandBeam},
        {"SBASCONTROL", oneWord(enableWords, "SBASCONTROL",
                                [](std::uint32_t code) {
                                    return SBASControlBody{code == 1, sbasSystemAuto, 0, 0};
                                })},
        {"NTRIPCONFIG", &KR3CommandEngine::ntripConfig},
        {"RTKSOURCE", &KR3CommandEngine::rtkSource},
        {"PPPSOURCE", oneWord(pppSourceWords, "PPPSOURCE", [](std::uint32_t code) { return PPPSourceBody{code}; })},
        {"HEADINGOFFSET", &KR3CommandEngine::headingOffset},
        {"RAIMMODE", oneWord(raimWords, "RAIMMODE",
                             [](std::uint32_t code) {
                                 return RAIMModeBody{code, 10.0, 10.0, 0.001};
                             })},
        {"GGAQUALITY", &KR3CommandEngine::ggaQuality},
        {"NMEAFORMAT", &KR3CommandEngine::nmeaFormat},
        {"HALVORNSORKELVERSION", &KR3CommandEngine::sorkelVersion},
        {"NMEATALKER", oneWord(talkerWords, "NMEATALKER", [](std::uint32_t code) { return NMEATalkerBody{code}; })},
        {"PTPPROFILE", oneWord(ptpProfileWords, "PTPPROFILE", [](std::uint32_t code) { return PTPProfileBody{code}; })},
        {"PTPMODE", oneWord(ptpModeWords, "PTPMODE", [](std::uint32_t code) { return PTPModeBody{code}; })},
        {"PTPTIMESCALE",
         oneWord(ptpTimescaleWords, "PTPTIMESCALE", [](std::uint32_t code) { return PTPTimescaleBody{code}; })},
        {"ITFRONTENDMODE", &KR3CommandEngine::itFrontEndMode},
        {"ITSPECTRALANALYSIS", &KR3CommandEngine::itSpectralAnalysis},
        {"ITPROGFILTCONFIG", &KR3CommandEngine::itProgFiltConfig},
        {"SKDETECTCONFIG",
         oneWord(enableWords, "SKDETECTCONFIG", [](std::uint32_t code) { return SKDetectConfigBody{code == 1}; })},
        {"INTERFACEMODE", &KR3CommandEngine::interfaceMode},
        {"SERIALCONFIG", &KR3CommandEngine::serialConfig},
        {"SERIALPROTOCOL", &KR3CommandEngine::serialProtocol},
        {"ICOMCONFIG", &KR3CommandEngine::icomConfig},
        {"IPCONFIG", &KR3CommandEngine::ipConfig},
        {"DNSCONFIG", &KR3CommandEngine::dnsConfig},
        {"SAVECONFIG", &KR3CommandEngine::saveConfig},
        {"SAVEETHERNETDATA", &KR3CommandEngine::saveConfig},
        {"FRESET", &KR3CommandEngine::freset},
        {"LUA", &KR3CommandEngine::lua},
        {"SKCALIBRATE", &KR3CommandEngine::skCalibrate},
        {"IPSERVICE", &KR3CommandEngine::ipService},
        {"SOFTLOADFILE", &KR3CommandEngine::softloadFile},
        {"FILEDELETE", &KR3CommandEngine::fileDelete},
    };
    return table;
}

// Starts from the scenario and replays its initial commands, so construction throws
// std::invalid_argument when one of them is empty or refused.
KR3CommandEngine::KR3CommandEngine(KR3Scenario scenarioGiven, std::string address, ServedPorts portsServed)
    : scenario(std::move(scenarioGiven)),
      ports(std::move(portsServed)),
      listeningAddress(std::move(address)),
      lanState(scenario.lan),
      rulesSpent(scenario.rules.size(), false),
      receiverStatus(scenario.receiverStatus) {
    // Set before the initial commands run, because IPCONFIG compares its new address with this one
    // and keeps it in DHCP mode.
    if (lanState.address.empty()) lanState.address = listeningAddress;
    restoreInitialState();
}

// Clears the records and the log table and builds them again by sending the initial commands
// through dispatch, so they meet the same checks as commands from a link. The scenario's rules are
// not applied. Only the reply of each reaction is looked at; its logs and later work are dropped.
// The LAN state, receiver status and file list are not reset here.
void KR3CommandEngine::restoreInitialState() {
    records.clear();
    logTable.clear();
    // The initial commands act as if typed on the last served link, which is then the port of a
    // LOG that names none.
    const std::string link = ports.links.empty() ? std::string(commandLink) : ports.links.back();
    for (const auto& line : scenario.initialCommands) {
        CommandReaction reaction;
        reaction.reply = okReply(link);
        auto split = splitWords(line);
        if (split.words.empty()) throw std::invalid_argument("initial command \"" + line + "\" is empty");
        Command command{link, std::move(split.words), reaction};
        dispatch(command, split.quoteOpen);
        if (reaction.reply != okReply(link)) {
            throw std::invalid_argument("initial command \"" + line + "\" is refused: " + reaction.reply.value_or(""));
        }
    }
}

// Works out the whole reaction to one line. A reaction without a reply means silence, which is
// what blank lines and SilentOnce rules give. The rules see the raw line before it is checked or
// split, so they can also match text the engine would refuse.
CommandReaction KR3CommandEngine::handle(const std::string& link, std::string_view line) {
    CommandReaction reaction;
    // Rules are tried in order and the first match decides, except that a spent SilentOnce is
    // passed over so that a later rule, or normal handling, gets the line. rulesSpent holds one
    // flag for each rule at the same index.
    for (std::size_t i = 0; i < scenario.rules.size(); ++i) {
        const auto& rule = scenario.rules[i];
        if (!rule.matches(line)) continue;
        if (rule.action == CommandRule::Action::SilentOnce) {
            if (rulesSpent[i]) continue;
            rulesSpent[i] = true;
            return reaction;
        }
        if (rule.action == CommandRule::Action::Delay) {
            // Delay is the one action that still runs the command; it leaves the loop with the
            // delay already in the reaction.
            reaction.delay = rule.delay;
            break;
        }
        // These answers replace the command: an Ok here changes no setting and sends no log.
        switch (rule.action) {
            case CommandRule::Action::Ok:
                reaction.reply = okReply(link);
                break;
            case CommandRule::Action::Refuse:
                reaction.reply = errorReply(link, rule.errorText);
                break;
            case CommandRule::Action::Close:
                reaction.closeLink = true;
                break;
            default:
                break;
        }
        return reaction;
    }

    if (hasControlByte(line)) {
        reaction.reply = errorReply(link, "Invalid Message ID");
        return reaction;
    }
    auto split = splitWords(line);
    if (split.words.empty()) return reaction;  // blanks only: nothing to answer
    // The reply is OK before the handler runs; dispatch replaces it if the command is refused.
    reaction.reply = okReply(link);
    Command command{link, std::move(split.words), reaction};
    dispatch(command, split.quoteOpen);
    // Comes after dispatch, so a command whose answer is late or withheld has already changed the
    // engine.
    answerAsScenarioSays(link, line, reaction);
    return reaction;
}

// Applies the scenario's general way of answering, on top of a rule's delay. Normally leaves the
// reaction alone, Late adds its time to the delay, and the remaining mode silences what was
// accepted.
void KR3CommandEngine::answerAsScenarioSays(const std::string& link, std::string_view line,
                                            CommandReaction& reaction) const {
    const KR3CommandAnswers& answers = scenario.commandAnswers;
    // These two requests are answered normally in each mode. The whole line is compared, so an
    // extra blank between the words is enough to miss the exception.
    const bool unitCheck =
        equalsIgnoreCase(line, "LOG VERSIONB ONCE") || equalsIgnoreCase(line, "LOG HALVORNINFOB ONCE");
    if (unitCheck || answers.mode == KR3CommandAnswers::Mode::Normally) return;
    if (answers.mode == KR3CommandAnswers::Mode::Late) {
        reaction.delay += answers.lateBy;
        return;
    }
    // A receiver that hangs still refuses what it cannot read; what it takes it never answers.
    if (reaction.reply == okReply(link)) reaction = CommandReaction{};
}

// Finds the handler for the first word and runs it, turning a FieldRefusal into the error reply.
// An unknown command and one that is not in ports.commands get the same answer; an empty
// ports.commands serves the whole table.
void KR3CommandEngine::dispatch(Command& command, bool quoteOpen) {
    const auto& table = handlers();
    const auto handler = std::find_if(
        table.begin(), table.end(), [&](const auto& entry) { return equalsIgnoreCase(entry.first, command.words[0]); });
    if (handler == table.end() || (!ports.commands.empty() && !listed(ports.commands, command.words[0]))) {
        command.reaction.reply = errorReply(command.link, "Invalid Message ID");
        return;
    }
    try {
        // A text in quotes that never ends is refused where it begins.
        if (quoteOpen) throw FieldRefusal{command.words.size()};
        handler->second(*this, command);
    } catch (const FieldRefusal& refusal) {
        // The reaction starts again so that nothing gathered before the refusal goes out, but a
        // delay set by a rule still holds for the error reply. Handlers finish their checks before
        // they change the engine, and new ones must do the same, because nothing is rolled back
        // here.
        const auto delay = command.reaction.delay;
        command.reaction = CommandReaction{};
        command.reaction.delay = delay;
        command.reaction.reply = errorReply(command.link, "Invalid Message. Field = " + std::to_string(refusal.field));
    }
}

// Builds the header fields that belong to the moment and the link: the time is read anew on each
// call and the status is the first word of the live receiver status, or 0 when it has no words.
LogHeader KR3CommandEngine::headerFor(const std::string& link, std::uint16_t sequence) const {
    LogHeader header;
    // Only the low byte fits: COM2 gives 64, while ICOM1 with 4000 gives 160. A link that is no
    // known port keeps the header's initial value.
    if (const auto* port = findPort(link)) header.portAddress = static_cast<std::uint8_t>(port->logListCode & 0xFF);
    header.sequence = sequence;
    header.timeStatus = fineSteering;
    std::tie(header.week, header.milliseconds) = gpsTimeNow();
    header.receiverStatus = receiverStatus.words.empty() ? 0 : receiverStatus.words[0].word;
    return header;
}

// Keeps an accepted setting and logs it back to the link that sent it. The key decides what a
// command replaces: the same key overwrites, another key adds. Handlers therefore put into it
// whatever may be set side by side, such as the port or the satellite.
template <typename Body>
void KR3CommandEngine::store(Command& command, std::string key, const Body& body) {
    // Only the payload is kept. The header is made new each time the record is sent, so time and
    // status are current.
    Record record{std::move(key), Body::messageId, payload(body)};
    auto existing =
        std::find_if(records.begin(), records.end(), [&](const Record& stored) { return stored.key == record.key; });
    // Overwriting in place keeps the record's position, and with it the order in which RXCONFIGB
    // lists the settings.
    if (existing != records.end()) {
        *existing = std::move(record);
    } else {
        records.push_back(std::move(record));
    }
    command.reaction.logs.push_back({command.link, logFrame(body, headerFor(command.link))});
}

Bytes KR3CommandEngine::recordFrame(const Record& record, const std::string& link) const {
    LogHeader header = headerFor(link);
    // headerFor knows nothing of the message, and the stored payload has no body type left to
    // supply the id.
    header.messageId = record.messageId;
    return buildFrame(header, record.payload);
}

// Frames of all stored settings in the order they were first made, addressed as if from the last
// served link.
std::vector<Bytes> KR3CommandEngine::storedRecords() const {
    std::vector<Bytes> frames;
    const std::string link = ports.links.empty() ? std::string(commandLink) : ports.links.back();
    for (const auto& record : records) frames.push_back(recordFrame(record, link));
    return frames;
}

// Collects what a log request sends now. The cases below are built from the engine's state or the
// scenario; other ids are looked up among the records and then in the scenario's frames. An empty
// result means that the request is accepted but sends nothing.
std::vector<Bytes> KR3CommandEngine::framesOf(std::uint16_t messageId, const std::string& name,
                                              const std::string& link) const {
    switch (messageId) {
        case VersionBody::messageId:
            return {logFrame(scenario.version, headerFor(link))};
        case HalvornInfoBody::messageId:
            return {logFrame(scenario.halvornInfo, headerFor(link))};
        case LogListBody::messageId: {
            LogListBody list;
            // Lists the table as it stands at the call. log adds its entry first, so a repeating
            // request for LOGLISTB finds itself in the list.
            for (const auto& entry : logTable) {
                const auto* port = findPort(entry.port);
                list.entries.push_back({port != nullptr ? port->logListCode : 0, entry.messageId, entry.messageType,
                                        entry.trigger, entry.period, entry.offset, entry.hold});
            }
            return {logFrame(list, headerFor(link))};
        }
        case IPStatusBody::messageId:
            return {logFrame(IPStatusBody{{{ethernetInterface, lanState.address, lanState.mask, lanState.gateway}},
                                          lanState.dnsServers},
                             headerFor(link))};
        case DNSConfigBody::messageId:
            return {logFrame(DNSConfigBody{lanState.dnsServers}, headerFor(link))};
        case LuaStatusBody::messageId:
            return {logFrame(LuaStatusBody{0, luaScript, luaState}, headerFor(link))};
        case RXStatusBody::messageId:
            return {logFrame(receiverStatus, headerFor(link))};
        case SKCalibrateStatusBody::messageId:
            return {logFrame(scenario.calibrationStatus, headerFor(link))};
        case SoftloadStatusBody::messageId:
            return {logFrame(SoftloadStatusBody{softloadStatus}, headerFor(link))};
        case RXConfigBody::messageId: {
            // One log per record; the sequence counts down to 0 on the last, as a receiver does.
            std::vector<Bytes> frames;
            for (std::size_t i = 0; i < records.size(); ++i) {
                // Three records give 2, 1 and 0. With no records no frame is sent at all.
                const auto remaining = static_cast<std::uint16_t>(records.size() - 1 - i);
                frames.push_back(logFrame(RXConfigBody{recordFrame(records[i], link)}, headerFor(link, remaining)));
            }
            return frames;
        }
        default:
            break;
    }
    std::vector<Bytes> frames;
    // Several records can share an id, so TRACKSVB sends one frame for each satellite that has
    // been set.
    for (const auto& record : records) {
        if (record.messageId == messageId) frames.push_back(recordFrame(record, link));
    }
    // A setting made by command hides the scenario's frames of the same log. The name is the
    // spelling in logNames, which is the key the scenario has to use.
    if (frames.empty()) {
        if (auto found = scenario.frames.find(name); found != scenario.frames.end()) frames = found->second;
    }
    return frames;
}

// Enters the log in the table and sends its current frames once. In LOG COM1 BESTPOSA ONTIME 5 2
// HOLD the log is word 2, so the trigger is read from word 3, the period 5 and offset 2 from words
// 4 and 5 and the hold from word 6. Words left out give ONNEW, 0, 0 and no hold. Repeated sending
// at the period does not happen here.
void KR3CommandEngine::log(Command& command) {
    const auto [port, named, at] = command.logTarget(ports);
    LoggedMessage entry{port, named->messageId, named->messageType, 0, 0.0, 0.0, false};
    if (command.has(at + 1)) entry.trigger = command.code(at + 1, triggerWords);
    if (command.has(at + 2)) entry.period = command.decimal(at + 2, 0.0, 3600.0);
    if (command.has(at + 3)) entry.offset = command.decimal(at + 3, 0.0, 3600.0);
    if (command.has(at + 4)) entry.hold = command.code(at + 4, holdWords) == 1;
    command.noMoreThan(at + 5);

    // A ONCE request leaves the table alone, including an entry the same log already has on that
    // port.
    if (entry.trigger != onceTrigger) {
        // One entry for each port and log: a new request replaces the old one whole, hold
        // included.
        auto existing = std::find_if(logTable.begin(), logTable.end(), [&](const LoggedMessage& logged) {
            return logged.port == entry.port && logged.messageId == entry.messageId;
        });
        if (existing != logTable.end()) {
            *existing = entry;
        } else {
            logTable.push_back(entry);
        }
    }
    // Only a port that is a served link gets frames. A log on another port is still entered in the
    // table and shows up in LOGLISTB.
    if (std::find(ports.links.begin(), ports.links.end(), port) != ports.links.end()) {
        for (auto& frame : framesOf(named->messageId, std::string(named->name), port)) {
            command.reaction.logs.push_back({port, std::move(frame)});
        }
    }
}

// Removes the entry whether it is held or not. A log that is not in the table is no error and is
// answered with OK.
void KR3CommandEngine::unlog(Command& command) {
    const auto [port, named, at] = command.logTarget(ports);
    command.noMoreThan(at + 1);
    std::erase_if(logTable, [&](const LoggedMessage& logged) {
        return logged.port == port && logged.messageId == named->messageId;
    });
}

// Both words are optional, so UNLOGALL TRUE and UNLOGALL COM1 TRUE are both taken. Without a port
// the logs of all ports go, and without TRUE the held ones stay.
void KR3CommandEngine::unlogAll(Command& command) {
    std::optional<std::string> port;
    std::size_t at = 1;
    // A first word that is not TRUE or FALSE has to be a port; anything else is refused as field
    // 2.
    if (command.has(1) && !command.is(1, heldWords)) {
        port = command.port(1, ports.logPorts);
        at = 2;
    }
    const bool heldToo = command.has(at) && command.code(at, heldWords) == 1;
    command.noMoreThan(at + 1);
    std::erase_if(logTable, [&](const LoggedMessage& logged) {
        return (!port || logged.port == *port) && (heldToo || !logged.hold);
    });
}

// The optional words go by position and can only be left out from the end. PPSCONTROL ENABLE
// POSITIVE takes the period 1.0 and the pulse width 1000, and without the polarity word it is
// negative.
void KR3CommandEngine::ppsControl(Command& command) {
    PPSControlBody body;
    body.switchCode = command.code(1, enableWords);
    body.polarityPositive = command.has(2) && command.code(2, polarityWords) == 1;
    body.period = command.has(3) ? command.decimal(3, 0.001, 20.0) : 1.0;
    body.pulseWidth = command.has(4) ? command.number(4, 1, 999999999) : 1000;
    command.noMoreThan(5);
    if (body.period <= 0.0) throw FieldRefusal{4};
    store(command, "PPSCONTROL", body);
}

void KR3CommandEngine::elevationCutoff(Command& command) {
    const ElevationCutoffBody body{command.code(1, elevationWords), static_cast<float>(command.decimal(2, -90, 90))};
    command.noMoreThan(3);
    // The constellation code is part of the key, giving ELEVATIONCUTOFF/0 for ALL.
    store(command, "ELEVATIONCUTOFF/" + std::to_string(body.constellation), body);
}

void KR3CommandEngine::trackSV(Command& command) {
    // Values in braces are evaluated from left to right, so with several bad words the first one
    // is named in the refusal.
    const TrackSVBody body{command.code(1, trackSystemWords), command.number(2, 0, 255),
                           command.code(3, trackConditionWords)};
    command.noMoreThan(4);
    // TRACKSV GPS 5 NEVER is kept as TRACKSV/0/5; a later GOODHEALTH for the same satellite
    // replaces it, and other satellites are not touched.
    store(command, "TRACKSV/" + std::to_string(body.system) + "/" + std::to_string(body.svId), body);
}

void KR3CommandEngine::trackSignal(Command& command) {
    const TrackSignalBody body{command.code(1, trackSignalWords), command.code(2, enableWords) == 1};
    command.noMoreThan(3);
    store(command, "TRACKSIGNAL/" + std::to_string(body.signal), body);
}

// The count in word 2 says how many pairs of system and number follow. With 2, the pairs are words
// 3 and 4 and words 5 and 6, and a word 7 is one too many. A count larger than the pairs given is
// refused at the first missing word.
void KR3CommandEngine::setTimeBase(Command& command) {
    SetTimeBaseBody body;
    body.primarySystem = command.code(1, primaryTimeBaseWords);
    const std::uint32_t count = command.number(2, 0, 5);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t system = command.code(3 + 2 * i, timeBaseWords);
        body.systems.emplace_back(system, command.number(4 + 2 * i));
    }
    command.noMoreThan(3 + 2 * count);
    store(command, "SETTIMEBASE", body);
}

// AUTO and IDLE stand alone, MANUAL takes a name and two numbers from 1 up, and otherwise word 1
// is itself the beam name, up to 8 characters. The named form is logged in mode 2 like MANUAL, but
// with 0 for both numbers.
void KR3CommandEngine::assignLBandBeam(Command& command) {
    constexpr std::string_view beamMarks = ".-+_";
    AssignLBandBeamBody body;
    const auto& first = command.at(1);
    if (equalsIgnoreCase(first, "AUTO")) {
        body.mode = 1;
        command.noMoreThan(2);
    } else if (equalsIgnoreCase(first, "IDLE")) {
        body.mode = 0;
        command.noMoreThan(2);
    } else if (equalsIgnoreCase(first, "MANUAL") && command.has(2)) {
        body = {2, command.text(2, 8, beamMarks), command.number(3, 1), command.number(4, 1), 0};
        command.noMoreThan(5);
    } else {
        body = {2, command.text(1, 8, beamMarks), 0, 0, 0};
        command.noMoreThan(2);
    }
    store(command, "ASSIGNLBANDBEAM", body);
}

void KR3CommandEngine::ntripConfig(Command& command) {
    const std::string port = command.port(1, ntripPorts);
    NTRIPConfigBody body;
    // Cannot be null, as port has already matched a name of ntripPorts.
    body.port = findPort(port)->interfaceCode;
    body.type = command.code(2, ntripTypeWords);
    // A port set to DISABLED is logged with these two values, the codes of V1 and ALL. For CLIENT
    // the protocol must be given, and the second value stands unless word 8 names an interface.
    body.protocol = 2;
    body.bindInterface = 1;
    if (body.type == ntripClient) {
        constexpr std::string_view textMarks = "._-@!#$%&*+=?^~";
        body.protocol = command.code(3, ntripProtocolWords);
        body.endpoint = command.endpoint(4);
        // The words from here on may be left out, but only from the end, since each is known by
        // its place.
        if (command.has(5)) body.mountPoint = command.text(5, 80, textMarks);
        if (command.has(6)) body.user = command.text(6, 30, textMarks);
        if (command.has(7)) body.password = command.text(7, 30, textMarks);
        if (command.has(8)) body.bindInterface = command.code(8, bindInterfaceWords);
        command.noMoreThan(9);
    } else {
        command.noMoreThan(3);
    }
    store(command, "NTRIPCONFIG/" + port, body);
}

void KR3CommandEngine::rtkSource(Command& command) {
    // The station id may have up to four letters or digits and no marks; ANY is logged when it is
    // left out.
    const RTKSourceBody body{command.code(1, rtkSourceWords), command.has(2) ? command.text(2, 4, "") : "ANY"};
    command.noMoreThan(3);
    store(command, "RTKSOURCE", body);
}

void KR3CommandEngine::headingOffset(Command& command) {
    const HeadingOffsetBody body{static_cast<float>(command.decimal(1, -180, 180)),
                                 command.has(2) ? static_cast<float>(command.decimal(2, -90, 90)) : 0.0F};
    command.noMoreThan(3);
    store(command, "HEADINGOFFSET", body);
}

// Takes a count and that many pairs: GGAQUALITY 1 WAAS 2 keeps the pair 18 and 2. The list is one
// record, so each command replaces all pairs and a count of 0 empties it.
void KR3CommandEngine::ggaQuality(Command& command) {
    GGAQualityBody body;
    const std::uint32_t count = command.number(1, 0, 8);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t type = command.code(2 + 2 * i, positionTypeWords);
        body.qualities.emplace_back(type, command.number(3 + 2 * i, 0, 9));
    }
    command.noMoreThan(2 + 2 * count);
    store(command, "GGAQUALITY", body);
}

void KR3CommandEngine::nmeaFormat(Command& command) {
    const std::uint32_t field = command.code(1, nmeaFieldWords);
    const std::string format = command.text(2, 8, ".");
    const auto point = format.find('.');
    // Exactly one point with something after it is needed: .4 and 5.2 pass, while 5, 5. and 1.2.3
    // are refused as field 3.
    if (point == std::string::npos || point + 1 == format.size() || format.find('.', point + 1) != std::string::npos) {
        throw FieldRefusal{3};
    }
    command.noMoreThan(3);
    // One record for each field, so the formats of latitude and altitude are kept side by side.
    store(command, "NMEAFORMAT/" + std::to_string(field), NMEAFormatBody{field, format});
}

void KR3CommandEngine::sorkelVersion(Command& command) {
    const HalvornSorkelVersionBody body{command.code(1, sorkelVersionWords), command.number(2, 0, 255)};
    command.noMoreThan(3);
    store(command, "HALVORNSORKELVERSION", body);
}

void KR3CommandEngine::itFrontEndMode(Command& command) {
    const ITFrontEndModeBody body{command.code(1, frontEndBandWords), command.code(2, frontEndModeWords)};
    command.noMoreThan(3);
    store(command, "ITFRONTENDMODE/" + std::to_string(body.band), body);
}

// The mode and band are required and the other four words have defaults, such as 1000 for word 3
// and the code of 1K for word 4. The key has no band in it, so an analysis of a second band
// replaces the first.
void KR3CommandEngine::itSpectralAnalysis(Command& command) {
    ITSpectralAnalysisBody body;
    body.values = {command.code(1, spectralModeWords),           command.code(2, bandWords),
                   command.has(3) ? command.number(3, 1) : 1000, command.has(4) ? command.code(4, fftSizeWords) : 1024,
                   command.has(5) ? command.number(5) : 10,      command.has(6) ? command.number(6) : 5};
    command.noMoreThan(7);
    store(command, "ITSPECTRALANALYSIS", body);
}

void KR3CommandEngine::itProgFiltConfig(Command& command) {
    ITProgFiltConfigBody body{command.code(1, bandWords), command.code(2, filterWords),
                              command.code(3, enableWords) == 1};
    std::size_t at = 4;
    // The filter mode may be left out while later words are given, so the words after it move by
    // one. In GPSL1 PF0 ENABLE 1570 the frequency is word 4, and with NOTCHFILTER before it, word
    // 5. Without the word, the body's initial mode holds for the width check.
    if (command.is(at, filterModeWords)) body.mode = command.code(at++, filterModeWords);
    if (command.has(at)) body.centreFrequency = static_cast<float>(command.decimal(at, 1000.0, 2000.0));
    if (command.has(at + 1)) {
        const double width = command.decimal(at + 1, 0.0, 100.0);
        // The tolerance spares an exact comparison of doubles; the listed widths are much further
        // apart than that.
        const bool knownNotch = std::any_of(std::begin(notchWidths), std::end(notchWidths),
                                            [&](double notch) { return std::abs(notch - width) < 1e-9; });
        if (body.mode == notchFilter && !knownNotch) throw FieldRefusal{at + 2};
        body.bandwidth = static_cast<float>(width);
    }
    command.noMoreThan(at + 2);
    // Keyed by filter alone, so setting PF0 for another band replaces what PF0 had.
    store(command, "ITPROGFILTCONFIG/PF" + std::to_string(body.filterId), body);
}

void KR3CommandEngine::interfaceMode(Command& command) {
    const std::string port = command.port(1, interfaceModePorts);
    const InterfaceModeBody body{findPort(port)->interfaceCode, command.code(2, interfaceModeWords),
                                 command.code(3, interfaceModeWords),
                                 !command.has(4) || command.code(4, onOffWords) == 1};
    command.noMoreThan(5);
    store(command, "INTERFACEMODE/" + port, body);
}

// Only port and rate are required. SERIALCONFIG COM1 9600 is logged with parity N, 8 data bits, 1
// stop bit, no handshake and break detection on.
void KR3CommandEngine::serialConfig(Command& command) {
    const std::string port = command.port(1, serialPorts);
    SerialConfigBody body;
    body.port = findPort(port)->interfaceCode;
    body.baudRate = command.number(2);
    // number accepts a full 32 bit value, so the rate is checked against the list of real ones
    // here.
    if (std::find(std::begin(baudRates), std::end(baudRates), body.baudRate) == std::end(baudRates)) {
        throw FieldRefusal{3};
    }
    body.parity = command.has(3) ? command.code(3, parityWords) : 0;
    body.dataBits = command.has(4) ? command.number(4, 7, 8) : 8;
    body.stopBits = command.has(5) ? command.number(5, 1, 2) : 1;
    body.handshake = command.has(6) ? command.code(6, handshakeWords) : 0;
    body.breakDetection = !command.has(7) || command.code(7, onOffWords) == 1;
    command.noMoreThan(8);
    store(command, "SERIALCONFIG/" + port, body);
}

void KR3CommandEngine::serialProtocol(Command& command) {
    const std::string port = command.port(1, serialProtocolPorts);
    const SerialProtocolBody body{findPort(port)->interfaceCode, command.code(2, serialProtocolWords)};
    command.noMoreThan(3);
    store(command, "SERIALPROTOCOL/" + port, body);
}

void KR3CommandEngine::icomConfig(Command& command) {
    const std::string port = command.port(1, icomPorts);
    ICOMConfigBody body{findPort(port)->interfaceCode, command.code(2, icomProtocolWords), ""};
    if (command.has(3)) body.endpoint = command.endpoint(3);
    // The interface word is checked and then dropped, as it has no place in the log body made
    // here.
    if (command.has(4)) command.code(4, bindInterfaceWords);
    command.noMoreThan(5);
    store(command, "ICOMCONFIG/" + port, body);
}

// Static mode needs address, mask and gateway; DHCP mode takes no further words and keeps the ones
// in use, so it never moves the receiver.
void KR3CommandEngine::ipConfig(Command& command) {
    const std::uint32_t mode = command.code(1, ipModeWords);
    // The checks fill a copy, so a bad gateway does not leave the engine with half of the new
    // settings.
    KR3LanState next = lanState;
    if (mode == ipStatic) {
        next.mode = "Static";
        next.address = command.address(2);
        next.mask = command.address(3);
        next.gateway = command.address(4);
        command.noMoreThan(5);
    } else {
        next.mode = "DHCP";
        command.noMoreThan(2);
    }
    // Has to be worked out before lanState takes the new address.
    const bool moving = next.address != lanState.address;
    lanState = next;
    store(command, "IPCONFIG",
          IPConfigBody{ethernetInterface, mode, lanState.address, lanState.mask, lanState.gateway});
    if (moving) {
        // The links on the old address end before the log could go out.
        command.reaction.logs.pop_back();
        // Tells the caller to move to the new address. The record itself is kept, so RXCONFIGB and
        // storedRecords still carry the change.
        command.reaction.moveTo = lanState.address;
    }
}

// Replaces the whole server list, and a count of 0 empties it. It makes no record and sends no
// log; DNSCONFIGB and IPSTATUSB read the list from lanState.
void KR3CommandEngine::dnsConfig(Command& command) {
    const std::uint32_t count = command.number(1, 0, 2);
    std::vector<std::string> servers;
    for (std::uint32_t i = 0; i < count; ++i) servers.push_back(command.address(2 + i));
    command.noMoreThan(2 + count);
    lanState.dnsServers = std::move(servers);
}

// Checks that nothing follows the command and changes nothing: settings are held from the moment
// they are accepted, and FRESET COMMAND goes back to the initial commands, not to a saved set.
void KR3CommandEngine::saveConfig(Command& command) { command.noMoreThan(1); }

// Both targets reboot and put the script and softload states back to those after a start, but only
// COMMAND returns the settings to the initial commands. COLDSTART keeps the records and the log
// table.
void KR3CommandEngine::freset(Command& command) {
    const std::uint32_t target = command.code(1, fresetWords);
    command.noMoreThan(2);
    // Runs before the lines below, so a script started by an initial command does not stay marked
    // as running.
    if (target == fresetCommand) restoreInitialState();
    luaScript = startupScript;
    luaState = scriptFinished;
    softloadStatus = softloadNotStarted;
    command.reaction.reboot = scenario.timings.reboot;
}

// Takes only START with the factory reset script. The script shows as running at once and as
// finished when the later step runs; its effect is limited to the status, and no setting is
// changed.
void KR3CommandEngine::lua(Command& command) {
    command.code(1, startWords);
    if (!equalsIgnoreCase(command.at(2), factoryResetScript)) throw FieldRefusal{3};
    command.noMoreThan(3);
    luaScript = factoryResetScript;
    luaState = scriptRunning;
    // A copy, because command and the link it refers to may be gone when the later step runs. The
    // step also uses the engine itself, which must still exist then.
    const std::string link = command.link;
    command.reaction.later.push_back(
        {scenario.timings.script, [this, link] {
             // Set again because a FRESET in between would have put the startup script here.
             luaScript = factoryResetScript;
             luaState = scriptFinished;
             return std::vector<LinkOutput>{{link, logFrame(LuaStatusBody{0, luaScript, luaState}, headerFor(link))}};
         }});
}

// Accepts the command at once and leaves the receiver status as it is until the calibration time
// has passed. The later step then changes the status and sends it to the link that asked.
void KR3CommandEngine::skCalibrate(Command& command) {
    command.code(1, startWords);
    command.code(2, calibrateWords);
    command.noMoreThan(3);
    const std::string link = command.link;
    command.reaction.later.push_back(
        {scenario.timings.calibration, [this, link] {
             if (receiverStatus.words.size() < 4) receiverStatus.words.resize(5);
             auto& word = receiverStatus.words[3].word;
             word &= ~calibrationRequiredBit;
             // The required bit is cleared whatever the result. A pass also clears a failure left
             // by an earlier run, a failure sets it, and the other bits of the word stay as they
             // are.
             word = scenario.calibrationPasses ? (word & ~calibrationFailedBit) : (word | calibrationFailedBit);
             return std::vector<LinkOutput>{{link, logFrame(receiverStatus, headerFor(link))}};
         }});
}

// Checks the words and answers OK; the service state is not kept.
void KR3CommandEngine::ipService(Command& command) {
    command.code(1, softloadServiceWords);
    command.code(2, enableWords);
    command.noMoreThan(3);
}

// Takes a file the scenario holds and then plays the scenario's softload statuses one after
// another. Without statuses the command is answered with OK and the state does not change.
void KR3CommandEngine::softloadFile(Command& command) {
    command.code(1, flashWords);
    const auto& file = command.at(2);
    if (std::none_of(scenario.files.begin(), scenario.files.end(),
                     [&](const std::string& held) { return equalsIgnoreCase(held, file); })) {
        throw FieldRefusal{3};
    }
    command.noMoreThan(3);
    const std::string link = command.link;
    for (std::size_t i = 0; i < scenario.softloadStatuses.size(); ++i) {
        const std::uint32_t status = scenario.softloadStatuses[i];
        command.reaction.later.push_back(
            {scenario.timings.softloadPace * static_cast<int>(i + 1), [this, link, status] {
                 // Stored as it is sent, so SOFTLOADSTATUSB asked for between two steps gives the
                 // latest one.
                 softloadStatus = status;
                 return std::vector<LinkOutput>{{link, logFrame(SoftloadStatusBody{status}, headerFor(link))}};
             }});
    }
}

// Removes the file from the engine's own list. A later SOFTLOADFILE of the same name is then
// refused as field 3, also after a FRESET, which does not bring files back.
void KR3CommandEngine::fileDelete(Command& command) {
    const auto& file = command.at(1);
    const auto held = std::find_if(scenario.files.begin(), scenario.files.end(),
                                   [&](const std::string& name) { return equalsIgnoreCase(name, file); });
    if (held == scenario.files.end()) throw FieldRefusal{2};
    // Checked before the erase, so a line with a surplus word deletes nothing.
    command.noMoreThan(2);
    scenario.files.erase(held);
}

}  // namespace Halvorn::TestPeers
