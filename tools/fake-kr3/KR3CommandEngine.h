#pragma once

// The command side of a simulated KR3, without sockets: one NovAtel ASCII command line in, what the receiver does
// out (its reply, the logs that follow, later logs, link actions). It keeps the receiver's state: the log table
// of each port, the stored settings records, the LAN state, the scripts, calibration and softload state.
//
// Usage:
//   KR3CommandEngine engine(scenario, "127.0.0.20");
//   CommandReaction reaction = engine.handle("ICOM7", "LOG VERSIONB ONCE");
//   // reaction.reply == "\r\n<OK\r\n[ICOM7]", reaction.logs holds the VERSION frame for link "ICOM7"
// Not thread-safe: the caller serialises handle, the Later producers and the accessors.
//
// Words are split on runs of blanks (a word in double quotes may hold blanks) and compared without case.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fake-kr3/KR3Scenario.h"
#include "novatel-logs/NovAtelLogBodies.h"

namespace Halvorn::TestPeers {

// Bytes for the link of one receiver port ("ICOM6", "ICOM7").
struct LinkOutput {
    std::string link;
    Bytes bytes;
};

struct CommandReaction {
    struct Later {
        std::chrono::milliseconds after{0};  // counted from the reply
        // Runs when due, serialised with handle; what it returns is written then.
        std::function<std::vector<LinkOutput>()> produce;
    };

    std::chrono::milliseconds delay{0};  // before the reply and everything after it
    std::optional<std::string> reply;    // none: the line gets no answer
    std::vector<LinkOutput> logs;        // right after the reply, in order
    bool closeLink = false;              // the line's link ends after the logs
    std::vector<Later> later;
    // After the logs: every link is closed and connections are refused this long.
    std::optional<std::chrono::milliseconds> reboot;
    // After the logs: every link is closed and the ports listen on this address instead (nowhere unless 127.x).
    std::optional<std::string> moveTo;
};

// The receiver ports a command engine serves: those with a link (logs requested for them go out on it; the last one
// is where the initial commands count as received) and those that LOG, UNLOG and UNLOGALL take. The defaults are a
// KR3's: data on ICOM6 (TCP 3006), commands on ICOM7 (TCP 3007). Another simulated receiver names its own (USB1 to
// USB3 are known ports too).
struct ServedPorts {
    std::vector<std::string> links{"ICOM6", "ICOM7"};
    std::vector<std::string> logPorts{"COM1",  "COM2",  "COM3",  "ICOM1", "ICOM2",
                                      "ICOM3", "ICOM4", "ICOM5", "ICOM6", "ICOM7"};
    // The command words and log names the receiver takes (compared without case); empty: every one the engine
    // knows. Another word is an "Invalid Message ID", another log an "Invalid Message. Field = N".
    std::vector<std::string> commands{};
    std::vector<std::string> logs{};
};

// Cuts received bytes into command lines at CR LF: the bytes join what is pending from before, 0x05 bytes (a
// client's keep-alive) are dropped, empty lines are skipped and a line that grows past maxLength without CR LF is
// taken as it stands. What follows the last CR LF stays pending.
std::vector<std::string> cutCommandLines(std::string& pending, std::string_view bytes, std::size_t maxLength);

class KR3CommandEngine {
public:
    // The receiver ports behind the links of a KR3: data on ICOM6 (TCP 3006), commands on ICOM7 (TCP 3007).
    static constexpr std::string_view dataLink = "ICOM6";
    static constexpr std::string_view commandLink = "ICOM7";

    // std::invalid_argument when an initial command of the scenario is refused.
    KR3CommandEngine(KR3Scenario scenario, std::string listeningAddress, ServedPorts ports = {});

    CommandReaction handle(const std::string& link, std::string_view line);
    // From now on the commands are answered so (a receiver that falls silent, or slow, while it runs).
    void setCommandAnswers(KR3CommandAnswers answers) { scenario.commandAnswers = answers; }

    // The stored settings records, each as the frame RXCONFIG embeds.
    std::vector<Bytes> storedRecords() const;
    const KR3LanState& lan() const { return lanState; }
    const std::vector<std::string>& heldFiles() const { return scenario.files; }
    // The header of a log the receiver writes on the link now: its port, fine steering, the time of now and the
    // first receiver status word.
    LogHeader headerFor(const std::string& link, std::uint16_t sequence = 0) const;

private:
    struct Command;
    struct Record {
        std::string key;
        std::uint16_t messageId = 0;
        Bytes payload;
    };
    struct LoggedMessage {
        std::string port;
        std::uint16_t messageId = 0;
        std::uint8_t messageType = 0;
        std::uint32_t trigger = 0;
        double period = 0.0;
        double offset = 0.0;
        bool hold = false;
    };
    using Handler = std::function<void(KR3CommandEngine&, Command&)>;

    static const std::vector<std::pair<std::string_view, Handler>>& handlers();

    void restoreInitialState();
    // The scenario's mode of answering applied to the reaction of a line that was handled (KR3CommandAnswers).
    void answerAsScenarioSays(const std::string& link, std::string_view line, CommandReaction& reaction) const;
    void dispatch(Command& command, bool quoteOpen);
    template <typename Body>
    void store(Command& command, std::string key, const Body& body);
    std::vector<Bytes> framesOf(std::uint16_t messageId, const std::string& name, const std::string& link) const;
    Bytes recordFrame(const Record& record, const std::string& link) const;

    // Log requests.
    void log(Command& command);
    void unlog(Command& command);
    void unlogAll(Command& command);
    // Settings echoed with their log (the settings of one word are rows of the handler table).
    void ppsControl(Command& command);
    void elevationCutoff(Command& command);
    void trackSV(Command& command);
    void trackSignal(Command& command);
    void setTimeBase(Command& command);
    void assignLBandBeam(Command& command);
    void ntripConfig(Command& command);
    void rtkSource(Command& command);
    void headingOffset(Command& command);
    void ggaQuality(Command& command);
    void nmeaFormat(Command& command);
    void sorkelVersion(Command& command);
    void itFrontEndMode(Command& command);
    void itSpectralAnalysis(Command& command);
    void itProgFiltConfig(Command& command);
    void interfaceMode(Command& command);
    void serialConfig(Command& command);
    void serialProtocol(Command& command);
    void icomConfig(Command& command);
    void ipConfig(Command& command);
    // Other commands.
    void dnsConfig(Command& command);
    void saveConfig(Command& command);
    void freset(Command& command);
    void lua(Command& command);
    void skCalibrate(Command& command);
    void ipService(Command& command);
    void softloadFile(Command& command);
    void fileDelete(Command& command);

    KR3Scenario scenario;
    ServedPorts ports;
    std::string listeningAddress;
    KR3LanState lanState;
    std::vector<Record> records;
    std::vector<LoggedMessage> logTable;
    std::vector<bool> rulesSpent;
    RXStatusBody receiverStatus;
    std::string luaScript = "autoexec.lua";
    std::uint32_t luaState = 2;
    std::uint32_t softloadStatus = 1;
};

}  // namespace Halvorn::TestPeers
