#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "codecs/novatel/IdentityDecoders.h"
#include "codecs/novatel/NBFMessage.h"
#include "codecs/novatel/NovAtelCommandPortManager.h"
#include "codecs/novatel/ReceiverStatusDecoders.h"
#include "input/CommandInFlight.h"
#include "input/MessageGuard.h"
#include "input/UpgradeStatus.h"
#include "logging/ALFStaticStream.h"
#include "output/IOutputManager.h"
#include "receivers/IConnector.h"
#include "receivers/settings/KR3Settings.h"
#include "receivers/settings/ReceiverModel.h"

namespace Trelmar::Input {

class TessarynCombinedNovAtel;

// How long the command channel waits. The defaults are the receiver's; tests shorten them.
struct KR3CommandTimings {
    // For the reply to one sending of a command.
    std::chrono::milliseconds replyWait{5000};
    // After an answered command, so that consecutive commands are at least this far apart.
    std::chrono::milliseconds spacing{200};
    // For the LOGLIST and IPSTATUS logs after the start-up requests and after a log list refresh.
    std::chrono::milliseconds logWait{10000};
    // After the precision time commands, and after a network change before it is saved.
    std::chrono::milliseconds ptpPause{500};
    std::chrono::milliseconds lanPause{1000};
    // For the receiver status after spoofing detection is switched on; for the end of a spoofing calibration;
    // for the calibration status log after a passed calibration.
    std::chrono::milliseconds spoofingStatusWait{10000};
    std::chrono::milliseconds calibrationWait{std::chrono::minutes(15)};
    std::chrono::milliseconds calibrationStatusWait{10000};
    // Maintenance: the pause after a reboot command before the empty line that follows it; the wait for the
    // rebooted receiver's start-up script; the wait for the factory-reset script; the poll interval of a firmware
    // upgrade and how long one file may take before it is given up.
    std::chrono::milliseconds rebootPause{1000};
    std::chrono::milliseconds startupWait{100000};
    std::chrono::milliseconds factoryResetWait{180000};
    std::chrono::milliseconds upgradePoll{1000};
    std::chrono::milliseconds upgradeLimit{std::chrono::minutes(30)};
};

// How the receiver took a command.
enum class CommandOutcome { Answered, Refused, Unanswered };

// The NTRIP caster the receiver's NTRIP client connects to. The host and password have no built-in value.
struct NTRIPCasterAccount {
    std::string host;
    std::int32_t port = 2101;
    std::string mountpoint = "QMX08";
    std::string user = "QMX";
    std::string password;
};

// What the operator reads when NTRIP is switched on without a caster host or password.
inline constexpr std::string_view noNTRIPCasterAccountError =
    "No NTRIP caster account is configured (Resources/ntrip.conf)";

// Reads "Host=", "Port=", "Mountpoint=", "User=" and "Password=" lines; a missing key (or a missing file) keeps the
// account's default, a port that is not a whole number from 1 to 65535 too. Other lines are ignored.
NTRIPCasterAccount readNTRIPCasterAccount(const std::filesystem::path& file);

// The command connector of the older receiver, on its command link (receiver port ICOM7). It sends NovAtel ASCII
// commands one at a time and waits for each reply, collecting the failures as operator texts; and it keeps its
// own copy of the receiver's settings up to date from the binary status logs the receiver writes on the same
// link, pushing receiver status into the output manager and the event logger as they arrive.
//
// Commands run on the configuration's thread and on the connector's worker (the requests after a reboot); replies,
// logs and the connection notices on the TCP client's thread. The command lock guards every member that changes
// after construction; it is taken before the output manager's lock, and no output-manager operation is called
// while holding that one. Commands go strictly one at a time, in the order they were asked for, each reply matched
// to its own command: `commandInFlight` keeps that rule. A command holds the command lock except while it waits for
// its turn or its reply, so logs are applied in the waits and after its pause at the latest.
//
// Replies and logs share the link; one framer takes both in stream order, and a log's bytes never make a reply.
//
// A log that decodes short or carries fields that cannot be used is dropped with one "ReceiverErrors" line;
// what it had written before keeps its value and the link stays up.
class KR3NovAtelConfiguration : public IConnector {
public:
    static constexpr std::int32_t versionSnapshot = 0;
    static constexpr std::array<const char*, 10> dataLogRequests{
        "LOG ICOM6 RAWALMB",      "LOG ICOM6 GLORAWALMB",      "LOG ICOM6 BDSALMANACB",
        "LOG ICOM6 GALALMANACB",  "LOG ICOM6 HALVORNSTATUSB",  "LOG ICOM6 LBANDBEAMTABLEB",
        "LOG ICOM6 HALVORNINFOB", "LOG ICOM6 ITDETECTSTATUSB", "LOG ICOM6 HALVORNDECODERSTATUSB",
        "LOG ICOM6 PTPDELTATIMEB"};
    static constexpr std::array<const char*, 16> statusLogRequests{
        "LOG ICOM7 LUASTATUSB",  "LOG ICOM7 VERSIONB",          "LOG ICOM7 LOGLISTB",
        "LOG ICOM7 RXCONFIGB",   "LOG ICOM7 CHANCONFIGLISTB",   "LOG ICOM7 IPSTATUSB",
        "LOG ICOM7 RTKSOURCEB",  "LOG ICOM7 ITPROGFILTCONFIGB", "LOG ICOM7 SKCALIBRATESTATUSB",
        "LOG ICOM7 TRACKSVB",    "LOG ICOM7 TRACKSIGNALB",      "LOG ICOM7 HALVORNDECODERSTATUSB",
        "LOG ICOM7 PTPMODEB",    "LOG ICOM7 PTPTIMESCALEB",     "LOG ICOM7 PTPPROFILEB",
        "LOG ICOM7 SETTIMEBASEB"};
    // What a rebooted receiver is asked for once its link is back.
    static constexpr std::array<const char*, 4> restartLogRequests{"LOG LUASTATUSB", "LOG VERSIONB", "LOG TRACKSVB",
                                                                   "LOG TRACKSIGNALB"};

    // The output manager (never null) and the data input (may be null) are not owned and must outlive the
    // connector; so must the static stream, which is null when not recording and keeps the VERSION log. Once a stop
    // is requested on the token (a cancel of the start that made the connector, or the end of the engine), every wait
    // ends at once as endWaits says, on whichever thread asks for the stop.
    KR3NovAtelConfiguration(Output::IOutputManager* context, TessarynCombinedNovAtel* dataConnector,
                            Configuration::ReceiverModel model, Halvorn::Logging::ALFStaticStream* staticStream,
                            KR3CommandTimings timings = {}, std::stop_token stop = {});
    // Ends the waits of the start-up request worker and joins it. The transport was stopped before.
    ~KR3NovAtelConfiguration() override;
    KR3NovAtelConfiguration(const KR3NovAtelConfiguration&) = delete;
    KR3NovAtelConfiguration& operator=(const KR3NovAtelConfiguration&) = delete;

    // Sends the data and status log requests and "SAVECONFIG", then waits up to the log wait for the LOGLIST and
    // IPSTATUS logs; missing logs are not reported.
    void start() override;
    Halvorn::SocketComms::IMessageManager* getMessageManager() override { return &commandPort; }
    // While a restart or factory reset is pending, hands the restart log requests to the connector's worker and
    // returns at once: the TCP client neither writes nor reads until this returns.
    void onConnected() override;

    // Waits for its turn (every command asked for before it has finished), sends one command and waits until it
    // is answered, refused or unanswered; failures go to the error list (an unanswered single attempt records
    // nothing). Unanswered commands are sent a second time unless singleAttempt. Any thread may call it.
    CommandOutcome sendCommand(const std::string& command, bool singleAttempt);
    // One framed reply line ("\n<OK\r\n", "\n<ERROR:...\r\n"): the reply to the command in flight; dropped
    // when none is.
    void onReply(const std::string& message);
    // Asks for the log list again and waits up to the log wait for it.
    void refreshLogList();
    void saveConfiguration();

    // Each compares the new record with the receiver's current one and sends the commands of what differs, one
    // at a time, then (except applyPTP) "SAVECONFIG"; an equal record sends nothing. Refusals and time-outs go to
    // the error list and the operation goes on. Configuration texts that would change a command's shape are not
    // sent: "Invalid <setting> not sent to the receiver" goes to the error list instead. NTRIP switched on without
    // a caster account (host and password) sends neither NTRIP command and reports noNTRIPCasterAccountError.
    void applyGNSS(const Configuration::GNSSSettings& settings);
    void applyCorrections(const Configuration::CorrectionsSettings& settings);
    void applyPosition(const Configuration::PositionSettings& settings);
    void applyNMEA(const Configuration::NMEASettings& settings);
    // Also pauses the PTP pause, whatever was sent.
    void applyPTP(const Configuration::PTPSettings& settings);
    void applyHDRMode(const Configuration::HDRModeSettings& settings);
    void applyRFSpectrum(const Configuration::RFSpectrumSettings& settings);
    void applyInterferenceFilters(const Configuration::InterferenceMitigationSettings& settings);
    // Switches detection and waits (up to the spoofing status wait) for the receiver's status when on.
    void applySpoofingDetection(bool enabled);
    // With detection on: starts the calibration and waits (up to the calibration wait) for its end.
    void calibrateSpoofing();
    // Each port of the list that the receiver has: its usage (applyPortLogging), then its line or network
    // settings where they differ; then the log list is refreshed. A port the receiver lacks is skipped with
    // "Unknown port: " + name.
    void applySerialPorts(const std::vector<Configuration::SerialPortSettings>& ports);
    void applyICOMPorts(const std::vector<Configuration::ICOMPortSettings>& ports);
    void applyLAN(const Configuration::LANSettings& settings);
    // Sends the interface mode and log changes that turn the current usage of the port into the new one; false
    // (nothing sent, the refusal in the error list) when the port cannot take the new usage.
    bool applyPortLogging(const std::string& port, const Configuration::PortUsage& newUsage,
                          const Configuration::PortUsage& currentUsage);
    // INTERFACEMODE's receive mode, transmit mode and responses switch; empty, with the refusal in the error
    // list, for a usage the port cannot take.
    std::string makeInterfaceMode(const Configuration::PortUsage& usage, bool icomPort);
    // The LOG command's arguments after the port, one per log the usage writes; entries that cannot be requested
    // are left out with their text in the error list.
    std::vector<std::string> makeLogRequests(const Configuration::PortUsage& usage);
    // The GNSS card's model text begins "MFD".
    bool isMFDModel();
    void setNTRIPCasterAccount(NTRIPCasterAccount account);

    // One checked log of the command link.
    void onNBFMessage(const Halvorn::NovAtel::NBFMessage& message);

    std::string getModelName();
    std::vector<std::string> takeErrors();
    // One more text for the error list, from the connector's owner.
    void addError(std::string error);
    Configuration::ReceiverModel getModelInfo();
    Configuration::KR3Settings getSettings();
    UpgradeStatus getUpgradeStatus();

    // Maintenance; each blocks the calling (configuration's) thread while the receiver reboots or loads files.
    // Sends a reboot command and waits up to the start-up wait for the rebooted receiver's start-up script to
    // report; true when it did.
    bool sendAndReadReply(const std::string& command);
    // A cold start; false when the receiver has not come back within the start-up wait.
    bool restart();
    // Restores the receiver's factory settings and runs the start-up requests again; false when the
    // factory-reset script has not reported within its wait.
    bool factoryReset();
    // Loads the receiver's files (".shex" firmware, any other a script) one after the other, restarts the receiver
    // when every one completed and deletes them all. progress receives compact JSON texts: the upgrade status
    // while a file loads, then {"KR3Updated": restarted}. It is called with the command lock held and must not
    // call back into the connector.
    void upgradeFirmware(const std::vector<std::string>& files, const std::function<void(std::string_view)>& progress);

    // Whether the reboot of a restart is still awaited; the restart sets it and the receiver's start-up script
    // status clears it.
    void setAwaitingStartup(bool awaiting);
    // Ends every wait for the receiver at once (a command's answer or its turn, the logs, a reboot, a calibration):
    // the command in flight and every later one end unanswered, without an error text. Any thread may call it.
    void endWaits();

private:
    using Lock = std::unique_lock<std::mutex>;

    // As the public one; the trace and the error texts show `shown` instead of the command (a secret masked).
    CommandOutcome sendCommand(const std::string& command, bool singleAttempt, const std::string& shown);
    // Sends the command and takes its reply, with the lock and the caller's turn held.
    CommandOutcome exchange(Lock& lock, const std::string& command, bool singleAttempt, const std::string& shown);
    void reportInvalid(const std::string& setting);
    void sendFilterOff(const Configuration::InterferenceFilter& filter, Configuration::FilterMode mode);

    // Handles one message that is not an RXCONFIG wrapper.
    void dispatch(Halvorn::NovAtel::NBFMessage& message);
    // The logs applied inline under the command lock; false for an id this connector does not take.
    bool applySettingsLog(Halvorn::NovAtel::NBFMessage& message);
    void onSoftloadStatus(std::uint32_t status);
    void onLuaStatus(const Halvorn::NovAtel::LuaStatusLog& log);
    void onIPStatus(const Halvorn::NovAtel::IPStatusLog& log);
    // Wakes the start and log list waits once both port logs are in; releases the lock first.
    void releaseStatusLogWaits(Lock& lock);

    // The handlers; all with the command lock held.
    void onVersion(Halvorn::NovAtel::NBFMessage& message);
    void onTrackSV(const Halvorn::NovAtel::TrackSVLog& log);
    void onTrackSignal(const Halvorn::NovAtel::SpoofingDetectionConfigurationLog& log);
    void onLBandBeam(const Halvorn::NovAtel::AssignLBandBeamLog& log);
    void onFilterConfig(const Halvorn::NovAtel::ITProgFiltConfigLog& log);
    void onSourceStatus(const std::vector<Halvorn::NovAtel::NTRIPStatusEntry>& entries);
    void onReceiverStatus(const Halvorn::NovAtel::RXStatusFlags& flags);
    void onCalibrationStatus(const Halvorn::NovAtel::SpoofingCalibrationStatusLog& log);
    void onInterfaceMode(const Halvorn::NovAtel::InterfaceModeLog& log);
    // Takes the lock itself.
    void onLogList(const std::vector<Halvorn::NovAtel::LogListEntry>& entries);
    void onSerialConfig(const Halvorn::NovAtel::SerialConfigLog& log);
    void onICOMConfig(const Halvorn::NovAtel::ICOMConfigLog& log);

    // Resolves the "Disabled" events of every constellation and signal; with the command lock held.
    static void resolveDisabledEvents();
    // What a factory-new unit reports; with the command lock held.
    void resetToFactorySettings();
    // Polls the upgrade state of one file until it is final, reporting each reading.
    UpgradeState pollUpgrade(const std::function<void(std::string_view)>& progress);

    // The worker that sends the restart log requests for onConnected.
    void requestWorker();
    void queueCommand(const std::string& command);

    std::mutex mutex;
    Output::IOutputManager* context;
    TessarynCombinedNovAtel* dataConnector;
    Configuration::ReceiverModel receiverModel;
    Halvorn::Logging::ALFStaticStream* staticStream;
    const KR3CommandTimings timings;
    bool logListReceived = false;
    bool ipStatusReceived = false;
    bool calibrationStatusReceived = false;
    Configuration::KR3Settings currentSettings;
    UpgradeStatus upgradeStatus;
    std::uint32_t previousSoftloadStatus = 0;
    std::vector<std::string> errors;
    std::string reportedModelName;
    NTRIPCasterAccount ntripCasterAccount;
    bool awaitingStartup = false;
    bool awaitingFactoryReset = false;
    bool restartRequestsPending = false;
    bool stopping = false;
    std::condition_variable startupSignal;
    std::condition_variable statusLogSignal;
    std::condition_variable spoofingStateSignal;
    std::condition_variable calibrationStatusSignal;
    std::condition_variable workerSignal;
    // The command in flight and its reply; guarded by the command lock.
    CommandInFlight commandInFlight;
    MessageGuard guard;
    Halvorn::NovAtel::NovAtelCommandPortManager commandPort;
    boost::signals2::scoped_connection replyConnection;
    boost::signals2::scoped_connection logConnection;
    std::thread worker;
    // Last: deregistered first, so that no stop reaches a connector that is being destroyed.
    std::optional<std::stop_callback<std::function<void()>>> stopWatch;
};

// The texts of the list that equal no text of the span, in order, duplicates kept.
std::vector<std::string> stringsNotIn(const std::vector<std::string>& texts, std::span<const std::string> excluded);
// The receiver's parity code as a serial port's parity text: 0 "None", 1 "Even", 2 "Odd"; std::out_of_range
// "Unknown Parity setting: " + code otherwise.
std::string parityName(std::uint32_t code);
// "COM1" to "COM4", "COM6" and "ICOM1" to "ICOM7".
bool isReceiverPortName(std::string_view name);

// Puts a filter reported by the receiver into the list of the two programmable filters, kept in id order: an
// empty list takes it; a one-filter list has it replaced (same id), followed (new id 2) or preceded (new id 1);
// a two-filter list has the entry at id - 1 replaced; a longer list is left alone.
void updateFilterList(std::vector<Configuration::InterferenceFilter>& filters,
                      const Configuration::InterferenceFilter& filter);

// The output usages being rebuilt from a log list, by port index.
using RebuiltUsages = std::map<std::size_t, Configuration::OutputUsage>;
// The usage being rebuilt for a port code of the log list (created as NMEA without strings), from the serial or
// the network ports' map; null for a port that is not one of them.
Configuration::OutputUsage* logListPortUsage(RebuiltUsages& serialPorts, RebuiltUsages& icomPorts,
                                             std::uint32_t portCode);
// The usage sends whole logs of that type: no strings.
void setOutputType(Configuration::OutputUsage& usage, Configuration::OutputType type);

// The command that selects a precision time profile; empty for a profile text the receiver has no word for.
std::string makePTPProfileCommand(const std::string& profile);
// The receiver's word for a spectrum band; empty for a code outside the table.
std::string_view rfSpectrumBandCommandWord(Configuration::RFSpectrumBand band);
// The signal word of a filter command; empty for none or an unknown code.
std::string_view filterSignalCommandWord(Configuration::FilterSignal signal);
// The ITPROGFILTCONFIG command of one programmable filter with the given mode, switched on or off.
std::string makeFilterCommand(const Configuration::InterferenceFilter& filter, Configuration::FilterMode mode,
                              bool enable);
// The NMEA sentences a port may write besides HDT.
inline constexpr std::array<std::string_view, 9> acceptedNMEAIdentifiers{"GGA", "GSA", "GSV", "GST", "VTG",
                                                                         "RMC", "GLL", "GRS", "ZDA"};
// The ICOMCONFIG protocol word of a network port.
std::string icomTransportWord(const Configuration::ICOMPortSettings& port);
// Letters, digits, '.', '_' and '-', at least one: a text that stays one word of a command.
bool isCommandWord(std::string_view text);

}  // namespace Trelmar::Input
