#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <boost/signals2/connection.hpp>

#include "core/JSON.h"
#include "input/UpgradeStatus.h"
#include "output/IOutputManager.h"
#include "receivers/settings/KR760Settings.h"
#include "receivers/settings/ReceiverInformation.h"
#include "restclient/ResourceParser.h"
#include "socketcomms/HTTPMethod.h"
#include "socketcomms/HTTPResponse.h"
#include "socketcomms/SignalRClient.h"
#include "socketcomms/SignalRMessageManager.h"
#include "socketcomms/SocketConfiguration.h"

namespace Halvorn::Logging {
class ALFStaticStream;
}

namespace Trelmar::Input {

class TessarynCombinedNovAtel;

// The REST client of one KR760: reads every "/api" resource of the receiver at start-up, sends configuration
// changes and re-reads what they changed, and re-reads a resource whenever the receiver announces a change on its
// notify hub. It keeps the receiver's settings and information as last read, and the error texts the user must
// see until the driver takes them.
//
// Two locks. The exchange lock (`mutex`) serialises every request that a parser follows (a change with its
// re-read, a notification's re-read, the start-up read), so the receiver never has two of them open at once; it
// is held across requests and output-manager calls. The records lock guards the settings, the receiver
// information, the UHF channels and the error list; it is held only to copy or write them, never across a
// request or an output-manager call, so that getters and takeErrors answer at once from any thread.
class KR760ReceiverConfiguration {
public:
    // The waits of the client; tests shorten them.
    struct Timing {
        std::chrono::milliseconds readTimeout{10000};
        std::chrono::milliseconds changeTimeout{20000};
        std::chrono::milliseconds factoryTimeout{900000};
        // The MF and UHF radio changes, and the pause before their state is read back.
        std::chrono::milliseconds radioTimeout{25000};
        std::chrono::milliseconds radioPause{100};
        // Between two readiness queries of a factory reset.
        std::chrono::milliseconds readinessPause{30000};
        // After every row of the start-up read, and before a row's second try.
        std::chrono::milliseconds rowPause{100};
        // How long start waits for the notify link's first handshake.
        std::chrono::milliseconds notifyLinkLimit{60000};
        // Before LAN1 is re-read after it was switched to DHCP from a fixed address or from off.
        std::chrono::milliseconds lanSettle{40000};
        Halvorn::SocketComms::SignalRClient::Timing notifyLink{};
        // Restart of the whole unit: its POST, the settle before the first readiness query, the pause between
        // queries.
        std::chrono::milliseconds restartTimeout{20000};
        std::chrono::milliseconds restartSettle{210000};
        std::chrono::milliseconds restartQueryPause{10000};
        // Restart of one engine: its POST.
        std::chrono::milliseconds engineRestartTimeout{180000};
        // Firmware upgrade: between two status reads, and the time after which the watch gives up (more than 30
        // whole minutes: 31 or more, on the steady clock).
        std::chrono::milliseconds firmwarePoll{1000};
        std::chrono::milliseconds upgradeLimit{std::chrono::minutes(31)};
        // The spoofing and lever-arm calibration requests: the receiver answers once it has begun or finished.
        std::chrono::milliseconds spoofingCalibrationTimeout{180000};
        std::chrono::milliseconds leverArmCalibrationTimeout{180000};
    };

    static constexpr std::string_view notifyHub = "/api/notify";
    static constexpr std::string_view readyPath = "/api/system/ready";
    static constexpr std::string_view factoryPath = "/api/system/factory";
    static constexpr std::string_view rtkPath = "/api/position/rtk";
    static constexpr std::string_view jsonHeader = "Content-Type: application/json";
    static constexpr std::string_view traceChannel = "KR760";
    static constexpr int readinessAttempts = 16;
    static constexpr std::string_view streamPath = "/api/com/stream";
    static constexpr std::string_view networkPath = "/api/com/network";
    static constexpr std::string_view serialPath = "/api/com/serial";
    static constexpr std::string_view lanPath = "/api/com/lan";
    static constexpr std::string_view lanStatusPath = "/api/com/lan/status";
    static constexpr std::string_view wifiPath = "/api/system/wifi";
    // What getKR760Settings shows in place of a Wi-Fi password; setWiFi given it keeps the receiver's password.
    static constexpr std::string_view maskedPassword = "********";
    static constexpr std::string_view lan2Alert =
        "Receiver LAN2 has been modified. Please check the IP address on the Display UI and update the "
        "configuration.";
    static constexpr std::string_view lan2ReadOnlyText =
        "LAN2 cannot be modified through Pelidor; please modify LAN2 from the KR760 directly";

    static constexpr std::string_view noChangeResponseText =
        "Unable to apply all changes. No response received from the KR760 receiver. Please try again. Contact "
        "HALVORN support if issue persists.";
    static constexpr std::string_view changeFailedText =
        "Unable to apply all changes. An error has occurred applying your latest changes. Please try again. Contact "
        "HALVORN support if issue persists.";
    static constexpr std::string_view noRereadResponseText =
        "Unable to validate all changes have been applied. No response received from the KR760 receiver. Please "
        "close and reopen the Configuration Menu.";
    static constexpr std::string_view rtkBaseStationAlert =
        "KR760 has switched to RTK base station mode. Please switch to a new configuration.";
    static constexpr std::string_view notifyLinkFailedText =
        "Could not connect to the KR760 receiver's notification hub.";
    static constexpr std::string_view lbandOnlyText =
        "The KR760 receiver is an L-band only version and not compatible with Pelidor software. Please select "
        "another receiver.";
    static constexpr std::string_view restartPath = "/api/system/restart";
    static constexpr std::string_view firmwarePath = "/api/system/firmware";
    static constexpr int restartQueries = 20;
    // Receiver error number -> the event raised while the receiver lists it with a non-zero status.
    static const std::map<std::int32_t, std::int32_t> receiverErrorEvents;

    // Opens no connection. Neither the output manager nor the data connector is owned; both must outlive the
    // client. The static recording stream has no use here and may be null.
    KR760ReceiverConfiguration(Output::IOutputManager& context, TessarynCombinedNovAtel* dataConnector,
                               Configuration::ReceiverInformation receiverInformation,
                               Halvorn::SocketComms::SocketConfiguration endpoint,
                               Halvorn::Logging::ALFStaticStream* staticStream);
    KR760ReceiverConfiguration(Output::IOutputManager& context, TessarynCombinedNovAtel* dataConnector,
                               Configuration::ReceiverInformation receiverInformation,
                               Halvorn::SocketComms::SocketConfiguration endpoint,
                               Halvorn::Logging::ALFStaticStream* staticStream, Timing timing);
    // Ends every request on its way and stops the notify link first.
    ~KR760ReceiverConfiguration();
    KR760ReceiverConfiguration(const KR760ReceiverConfiguration&) = delete;
    KR760ReceiverConfiguration& operator=(const KR760ReceiverConfiguration&) = delete;

    // Links to the notify hub and returns once the first start-up read has finished. Configuration::ReceiverFailure
    // with notifyLinkFailedText when no handshake succeeded within notifyLinkLimit (the link is stopped then). Returns
    // at once, reading nothing more, once its waits were ended (watchStop).
    void start();
    // Once a stop is requested on the token (a cancel of the start that made the client, or the end of the engine),
    // every wait for the receiver ends at once: the request on its way and every later one end unanswered, the pauses
    // between requests end, and start returns. Called once, before start.
    void watchStop(std::stop_token stop);

    // The JSON of a GET's answer: the parsed body of a 2xx answer (null without a body or when it does not
    // parse); null and an error text for any other status.
    Halvorn::String::JSON get(const Halvorn::SocketComms::HTTPResponse& response);
    // POSTs one change and re-reads the path (after the settle delay), its parser updating the settings; what
    // went wrong is in the error list.
    void applyChanges(std::string_view path, const Halvorn::String::JSON& body,
                      std::optional<std::chrono::milliseconds> settleDelay = std::nullopt);
    // One readiness query: true only for a 2xx answer {"Complete": true}.
    bool waitUntilReady();

    // Restart of the whole unit: true when it accepted the restart and reported ready again within the
    // readiness queries that follow the settle. Blocks the caller; adds no error text.
    bool restart();
    // Restart of one engine by name: "GNSS1"/"OEM7700", "GNSS2"/"OEM7600_1", "LBAND"/"L-BAND"/"OEM7600_2", "MF",
    // "SOM"/"Linux"/"OS", in any ASCII letter case. False, without a request, for another name; otherwise true
    // for a 2xx answer. Adds no error text.
    bool restartEngine(std::string_view engine);
    // One read of the upgrade state; every failure is an Error status with its text.
    UpgradeStatus getFirmwareStatus();
    // Watches the receiver's own upgrade (the file list is not used: the receiver takes its image by itself),
    // reporting each status read as the compact {"KR760UpgradeStatus": text} until it completes, fails, an error
    // follows the completion notice, or the time limit passes. Blocks the caller.
    void upgradeFirmware(const std::vector<std::string>& files, const std::function<void(std::string_view)>& progress);
    // True when the receiver accepted the reset and reported ready again; the full read follows an accepted one.
    bool factoryReset();

    // Corrections, front-end and spoofing-detection writers. Each sends one change per item that differs from the
    // settings as last read and goes on after a failed one; what failed is in the error list.
    static constexpr std::string_view antennaPath = "/api/system/antenna";
    static constexpr std::string_view spoofingPath = "/api/gnss/spoofing";
    // L-band beams, MF and UHF radios, antenna power, SBAS, NTRIP and RTK. A radio change the receiver does not take
    // adds changeFailedText.
    void setCorrections(const Configuration::CorrectionsSettings& corrections);
    // Entry by entry against the stored entry of the same L-band unit; an entry whose unit is not stored is skipped.
    void setLBandBeam(std::span<const Configuration::LBandBeamSettings> beams);
    // One request per band that differs; a switch the new record lacks while the stored one holds it is sent as
    // off.
    void setHDRMode(const Configuration::HDRModeSettings& hdr);
    void setSpoofingDetection(bool enabled);
    // The radio changes: the body as given, then the radio's state read back. True when the receiver took the
    // change and answered the read-back with success; they add no error text of their own.
    bool setMFEnabled(const Halvorn::String::JSON& enabled);
    bool tuneMF(const Halvorn::String::JSON& tuning);
    bool setUHFEnabled(const Halvorn::String::JSON& enabled);
    bool tuneUHF(const Halvorn::String::JSON& channel);
    // The receiver's card type of an L-band unit: unit 1 is card 2, unit 2 card 0, any other -1.
    static std::int32_t lbandCardType(Configuration::LBandCard unit);
    // {"GnssPrimary", "GnssSecondary", "LbandVoltage", "MfVoltage"} from the GNSS switches and the corrections'
    // first beam and MF radio; nothing unless the corrections hold two beams, the first with its voltage, and the
    // MF radio.
    static std::optional<Halvorn::String::JSON> antennaBody(const Configuration::GNSSSettings& gnss,
                                                            const Configuration::CorrectionsSettings& corrections);

    // Port, network and Wi-Fi writers: each sends one change per item that differs from the settings as last
    // read. An entry naming no stored port is skipped; a name outside the port-number maps throws
    // std::out_of_range "Could not find key in map" after the entries before it were handled.
    void setSerialPorts(std::span<const Configuration::SerialPortSettings> ports);
    void setNetworkPorts(std::span<const Configuration::ICOMPortSettings> ports);
    // LAN1 then LAN2; LAN2 is never written, a change to it only adds lan2ReadOnlyText.
    void setLAN(std::span<const Configuration::LANSettings> lans);
    void setWiFi(const Configuration::WiFiSettings& wifi);
    // Removes the stream of the serial port carrying the INS input, if any; the INS model is -1 afterwards.
    void clearINSStream();
    // The one stream request that gives the port this usage; refusals are error texts and send nothing.
    void configureStreams(const std::string& portName, const Configuration::PortUsage& usage);
    // Re-applies the stream and network settings of every network port that carries a stream.
    void setNetwork();

    // {"Port", "Type", "Options"}.
    static Halvorn::String::JSON streamBody(std::int32_t port, std::int32_t type, Halvorn::String::JSON options);
    // {"Sentences": [{"Sentence", "Rate"}, ...]}; the heave form always writes "HEAVE" at rate 10.
    static Halvorn::String::JSON sentenceListBody(std::span<const Configuration::PortOutputString> sentences);
    static Halvorn::String::JSON heaveSentenceListBody(std::span<const Configuration::PortOutputString> sentences);
    // The entry of that name, or a new one at 115200 baud without usage.
    static Configuration::SerialPortSettings serialPortFor(std::span<const Configuration::SerialPortSettings> ports,
                                                           const std::string& name);
    // The receiver's number of a serial or network port name; std::out_of_range "Could not find key in map".
    static std::int32_t portNumberOf(const std::string& name);
    // The serial port names of a unit, in order.
    static std::vector<std::string> serialPortNames(bool moxaExpansion, bool secondaryPositioning);
    // The receiver port numbers whose streams describe serial ports.
    static std::vector<std::int32_t> allowedStreamPorts(bool moxaExpansion, bool secondaryPositioning);
    // The usage a stream "Type" with its "Options" describes.
    static Configuration::PortUsage streamUsage(std::int32_t type, const Halvorn::String::JSON& options);
    static std::vector<Configuration::PortOutputString> readSentenceList(const Halvorn::String::JSON& options);

    // GNSS, interference, spoofing, position, INS, NMEA and PTP writers: each sends one change per item that
    // differs from the settings as last read, in a fixed order, and goes on after a failed request. Items the
    // unit's model cannot take are refused with headingModelText or insModelText.
    static constexpr std::string_view headingModelText =
        "Heading options cannot be configured with the current model. Please upgrade the model and try again";
    static constexpr std::string_view insModelText =
        "INS input cannot be configured with the current model. Please upgrade the model and try again";
    // PPS, elevation mask, antenna power, tracked signals, time base. A time base the receiver has no code for
    // throws std::out_of_range after the items before it were sent.
    void setGNSS(const Configuration::GNSSSettings& gnss);
    // Filter by filter, positions the stored list has; a shorter list leaves the rest as they are. An unknown
    // filter type or notch width throws std::invalid_argument, nothing being sent for that filter.
    void setInterferenceFilters(std::span<const Configuration::InterferenceFilter> filters);
    void setInterferenceConfiguration(const Configuration::RFSpectrumSettings& spectrum);
    // Only while spoofing detection is on; blocks for the calibration request without the exchange lock.
    void startSpoofingCalibration();
    void setPositioning(const Configuration::PositionSettings& position);
    // A port name outside portNumbers throws std::out_of_range before the stream request.
    void setINS(const Configuration::INSSettings& ins);
    // "Commence", "ApplyResult", "DiscardResult" or "Cancel"; true only for a 200 answer.
    bool setLeverArmCalibration(std::string_view command);
    void setNMEA(const Configuration::NMEASettings& nmea);
    void setPTP(const Configuration::PTPSettings& ptp);
    // {"Mode", "CardType"}; a mode text other than VREL, KASTO and AUTO (any letter case) is sent as AUTO, with a
    // "KR760" trace line.
    static Halvorn::String::JSON pppModeBody(std::string_view mode, std::int32_t cardType);
    // The receiver's "Frequency" code of a filter's constellation and band; -1 when it has none.
    static std::int32_t frequencyCode(const Configuration::InterferenceFilter& filter);
    // The filter request for `filter`, replacing `stored` at the same position.
    static Halvorn::String::JSON filterBody(const Configuration::InterferenceFilter& filter,
                                            const Configuration::InterferenceFilter& stored);

    // Hands the error texts over in the order they were added and leaves the list empty.
    std::vector<std::string> takeErrors();
    Configuration::ReceiverInformation getReceiverInformation() const;
    Configuration::KR760Settings getKR760Settings() const;

    // The notify link's callbacks: a "Notification" record, and every successful handshake.
    void onNotify(const Halvorn::String::JSON& message);
    void onNotifyConnected();
    // The start-up read of every row; the caller holds the exchange lock.
    void readAllResources();
    // One GET of the row and, when it gave JSON, its parser; true when the parser ran. The caller holds the
    // exchange lock.
    bool readResource(const ResourceRow& row);

    // System and identity resources.
    static void parseDisplayStatus(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseRxInfo(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseOEMInfo(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseAntennaPower(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseSystemErrors(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    // Takes the value of a "FirmwareUpdateStatus" notification member.
    static void parseFirmwareUpdateNotice(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& value);
    // The status a "/api/system/firmware" body describes (kind Unit).
    static UpgradeStatus parseFirmwareStatus(const Halvorn::String::JSON& body);

    // Correction resources.
    static void parseRTKCorrections(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseLBandBeams(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseUserBeams(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseMFTune(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseUHFParams(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseUHFChannels(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseUHFTune(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseMFInstalled(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseUHFInstalled(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseSBAS(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseNTRIP(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseNTRIPStatus(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseHDRMode(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);

    // GNSS, position and INS resources.
    static void parsePPS(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseElevationMask(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseSpoofing(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseSpoofingStatus(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseInterferenceConfig(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseInterferenceStatus(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseTimeSource(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseInterferenceFilters(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseTrackingSignals(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parsePPPMode(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseHeadingState(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseHeadingOffset(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseRAIMMode(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseSecondaryStatus(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseINSOffset(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseINSRotation(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseHeaveFilter(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);

    // Port, stream and network resources.
    static void parseNetworkPorts(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parsePTPStatus(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parsePTPEnabled(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parsePTPProfile(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parsePTPTimescale(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseSerialPorts(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseStreams(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseNMEAPrecision(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseNMEADQI(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseNMEATalker(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseNMEASource(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseSorkel(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseLAN1(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseLAN1Status(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseLAN2(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);
    static void parseWiFi(KR760ReceiverConfiguration& client, const Halvorn::String::JSON& body);

    // A line on the "KR760" trace channel, echoed to the console.
    static void trace(std::string_view text);

private:
    // One request on a connection of its own; empty when no complete answer came within the timeout. Changes
    // carry the JSON header.
    std::optional<Halvorn::SocketComms::HTTPResponse> exchange(Halvorn::SocketComms::HTTPMethod method,
                                                               std::string_view path, std::string_view body,
                                                               std::chrono::milliseconds timeout);
    // Runs a parser; what it throws goes to the trace and the error list, and the rest of that body is skipped.
    void runParser(ResourceParser parser, std::string_view path, const Halvorn::String::JSON& body);
    void appendError(std::string text);
    // Waits, unless the client is being destroyed; false when it is.
    bool sleepUnlessStopping(std::chrono::milliseconds duration);
    bool isStopping() const;
    // A GET inside a parser (the exchange lock is held): its JSON, or nothing when no answer came.
    std::optional<Halvorn::String::JSON> nestedGet(std::string_view path);
    // A radio change: POST without the exchange lock, a pause, then the read-back and its parser with it.
    bool radioChange(std::string_view path, std::string_view rereadPath, ResourceParser parser,
                     const Halvorn::String::JSON& body);
    // The port lists follow the expansion and secondary-positioning flags of the unit.
    void resetCOMPorts(bool moxaExpansion, bool secondaryPositioning);
    void resetICOMPorts(bool moxaExpansion);

    // The exchange lock and the wake-up of start.
    std::mutex mutex;
    std::condition_variable_any condition;
    bool initialReadDone = false;
    std::atomic<bool> firmwareUpdateComplete{false};
    Output::IOutputManager& context;
    TessarynCombinedNovAtel* dataConnector;
    const Timing timing;
    // Guards the records below it.
    mutable std::mutex recordsMutex;
    Configuration::ReceiverInformation receiverInformation;
    const Halvorn::SocketComms::SocketConfiguration endpoint;
    Halvorn::SocketComms::SignalRMessageManager notifyManager;
    bool firstConnect = true;
    // Set by the first handshake of the notify link (exchange lock).
    bool notifyLinked = false;
    std::map<std::uint32_t, std::uint32_t> uhfChannels;
    Configuration::KR760Settings settings;
    std::vector<std::string> errors;

    mutable std::mutex stopMutex;
    std::condition_variable stopWake;
    bool stopping = false;
    // Requested by a stop that watchStop follows: every request holds its token.
    std::stop_source requestStop;
    std::optional<std::stop_callback<std::function<void()>>> stopWatch;

    boost::signals2::scoped_connection notifySlot;
    // Last: stopped first, so that no callback runs while the members it uses go.
    Halvorn::SocketComms::SignalRClient notifyClient;
};

}  // namespace Trelmar::Input
