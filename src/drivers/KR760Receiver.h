#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "input/CommonHeadingNMEA.h"
#include "input/KR760NovAtelConfiguration.h"
#include "input/TessarynCombinedNovAtel.h"
#include "receivers/BaseReceiver.h"
#include "restclient/KR760ReceiverConfiguration.h"
#include "socketcomms/HTTPResponse.h"

namespace Trelmar::Output {
class IOutputManager;
}

namespace Trelmar::Configuration {

// What the REST reads of a unit check found out. Every flag starts false and the information default.
struct KR760UnitStatus {
    bool responded = false;
    bool modeKnown = false;
    bool rtkBase = false;
    bool ready = false;
    bool constellationsKnown = false;
    bool lbandOnly = false;
    bool identityKnown = false;
    bool versionKnown = false;
    bool enginesKnown = false;
    bool versionCompatible = false;
    bool mfInstalled = false;
    bool uhfInstalled = false;
    bool moxaKnown = false;
    bool secondaryKnown = false;
    ReceiverInformation information;
};

// How long a unit check waits for each answer, and how often it asks for one resource.
struct KR760UnitCheckTimings {
    std::chrono::milliseconds responseWait{3000};
    int tries = 3;
};

// The waits of the driver and of what it builds. The defaults are the receiver's; tests shorten them.
struct KR760ReceiverTimings {
    KR760UnitCheckTimings unitCheck;
    Input::KR760ReceiverConfiguration::Timing rest;
    Input::KR760CommandTimings commands;
    std::chrono::milliseconds headingWatchdogPeriod = Input::CommonHeadingNMEA::defaultWatchdogPeriod;
};

// The driver of the high-end receiver. It reaches the unit over several channels of its address: two NovAtel data
// inputs (the main GNSS engine on 5002, the L-band engine on 5007), the REST client and five status hubs on port
// 80, and the command port 5001, which only takes the start-up log requests. Settings, maintenance and the
// receiver's current records go through the REST client; the monitoring switches go to the main data input. An
// external heading input can be added on a serial port or a TCP link.
//
// In replay there is no REST client and no command connector: an operation that needs one of them, or a main data
// input a recording did not have, does nothing and answers false, an empty list or a default record.
class KR760Receiver : public BaseReceiver {
public:
    static constexpr std::uint16_t httpPort = 80;
    static constexpr std::uint16_t gnssDataPort = 5002;
    static constexpr std::uint16_t lbandDataPort = 5007;
    static constexpr std::uint16_t commandPort = 5001;
    static constexpr std::uint32_t dataKeepAliveSeconds = 5;
    static constexpr std::uint32_t headingKeepAliveSeconds = 30;

    static constexpr std::string_view rtkPath = "/api/position/rtk";
    static constexpr std::string_view rxInfoPath = "/api/system/rxinfo";
    static constexpr std::string_view versionPath = "/api/system/version";
    static constexpr std::string_view oemInfoPath = "/api/system/oeminfo";
    static constexpr std::string_view mfInstalledPath = "/api/corrections/mf/installed";
    static constexpr std::string_view uhfInstalledPath = "/api/corrections/uhf/installed";
    static constexpr std::string_view uhfChannelPath = "/api/corrections/uhf/channel";
    static constexpr std::string_view moxaInstalledPath = "/api/com/moxa/installed";
    static constexpr std::string_view secondaryStatusPath = "/api/position/secondary/status";
    static constexpr std::string_view displayStatusPath = "/api/system/display/status";

    static constexpr std::string_view noConnectionError =
        "Could not connect to the KR760 receiver. Ensure IP Address is correct.";
    static constexpr std::string_view rtkBaseError =
        "The KR760 receiver has been configured as an RTK base station. Please change this setting on the receiver "
        "and try again.";
    static constexpr std::string_view lbandOnlyError = Input::KR760ReceiverConfiguration::lbandOnlyText;
    static constexpr std::string_view noIdentityError = "Could not determine KR760 receiver User Code.";
    static constexpr std::string_view noVersionError =
        "Could not determine the version of the KR760 receiver software.";
    static constexpr std::string_view notReadyError = "Could not connect to the KR760 receiver. system is not ready.";

    using Timings = KR760ReceiverTimings;

    // The output manager is not owned and must outlive the driver. Opens no connection.
    KR760Receiver(Output::IOutputManager* context, std::string address, Timings timings = {});
    // Stops the replay and every transport, then deletes the connectors front to back, the REST client and the
    // main data input.
    ~KR760Receiver() override;

    // Reads the unit's REST resources at the address and tells whether it can serve; blocks for up to the tries
    // of every resource, or until a stop is requested on the token (the request on its way ends at once, and the
    // check fails as a unit that did not answer). The receiver query uses it without a driver.
    static Result<ReceiverInformation> connectAndValidate(const std::string& address,
                                                          const KR760UnitCheckTimings& timings = {},
                                                          const std::stop_token& stop = {});
    // The reads of a unit check, each resource asked until it gave what was wanted, its tries ran out or a stop was
    // requested.
    static KR760UnitStatus queryUnit(const std::string& address, const KR760UnitCheckTimings& timings = {},
                                     const std::stop_token& stop = {});
    // Folds one answer of a unit check into the status; an answer of another form changes nothing.
    static void applyUnitResponse(const Halvorn::SocketComms::HTTPResponse& response, KR760UnitStatus& status);
    // One question whether the unit's display reports it ready, ended at once by a stop; only `ready` of the result
    // matters.
    static KR760UnitStatus queryReadiness(const std::string& address, const KR760UnitCheckTimings& timings = {},
                                          const std::stop_token& stop = {});
    // "KR760 software version <version> is not compatible ..." for a version outside the accepted ones.
    static std::string incompatibleVersionError(const std::string& version);

    Result<ReceiverInformation> connectAndValidate() override;
    Result<ReceiverInformation> waitUntilReady() override;
    // The REST client's information as it reads now, or in replay what createConnectors was given; a copy held
    // by the driver until the next call.
    ReceiverInformation& getReceiverInfo() override;
    void createConnectors(const Halvorn::Logging::ALFReader::LiveStreamList& recordedStreams,
                          std::string_view headingSource, double headingOffset,
                          ReceiverInformation information) override;
    void createDataStreams(bool record, ReceiverInformation information) override;
    // Blocks until the REST client's start-up read and the command connector's log requests are done.
    void start() override;
    void enableGNSSHeading(double headingOffset) override;
    void disableGNSSHeading() override;
    Halvorn::SocketComms::SerialPort* addSerialHeadingInput(
        double headingOffset, bool acceptTHS, bool acceptHDT, bool record,
        const Halvorn::SocketComms::SerialConfiguration& serial) override;
    void addTCPHeadingInput(double headingOffset, bool acceptTHS, bool acceptHDT, bool record,
                            const Halvorn::SocketComms::SocketConfiguration& endpoint) override;
    void removeSerialStream(std::string_view portName) override;
    void removeTCPStream(const Halvorn::SocketComms::SocketConfiguration& endpoint) override;
    void attachScintillationMonitor(GNSSData::ScintillationMonitor* monitor) override;
    void detachScintillationMonitor() override;

    void enableINSMonitoring() override;
    // Then the INS stream of the receiver is cleared.
    void disableINSMonitoring() override;
    void enableRTKMonitoring() override;
    void disableRTKMonitoring() override;
    void applySpoofingDetection(bool enabled) override;
    void calibrateSpoofing() override;
    void applyHDRMode(const HDRModeSettings& settings) override;
    void applyInterferenceFilters(const std::vector<InterferenceFilter>& filters) override;
    void applyRFSpectrum(const RFSpectrumSettings& settings) override;
    void applyNMEASettings(const NMEASettings& settings) override;
    // Then INS monitoring on.
    void applyINSSettings(const INSSettings& settings) override;
    void applyPositionSettings(const PositionSettings& settings) override;
    void applyPTPSettings(const PTPSettings& settings) override;
    void applyGNSSSettings(const GNSSSettings& settings) override;
    // Then RTK monitoring on exactly when the receiver's corrections "rtk" text reads "Auto".
    void applyCorrectionsSettings(const CorrectionsSettings& settings) override;
    void applyWiFi(const WiFiSettings& settings) override;
    void applyLANSettings(const std::vector<LANSettings>& settings) override;
    void applyICOMPorts(const std::vector<ICOMPortSettings>& ports) override;
    void applySerialPorts(const std::vector<SerialPortSettings>& ports) override;
    void retryICOMStreams() override;
    void saveConfiguration() override;
    KR760Settings getKR760Settings() override;
    std::optional<ReceiverModel> getModelInfo() override;
    std::vector<std::string> takeErrors() override;
    bool restart() override;
    bool restartCard(std::string_view cardName) override;
    bool factoryReset() override;
    bool calibrateLeverArms(std::string_view text) override;
    // The file names are not used: the receiver takes its image by itself.
    void upgradeFirmware(const std::vector<std::string>& files, UpgradeProgress progress) override;
    Halvorn::String::JSON::Member getSettingsJSON(const std::vector<std::int32_t>& uhfFrequencies) override;

    // Stops, unlinks and destroys every connector of exactly that dynamic type, the others keeping their order.
    void removeConnectorsOfType(const std::type_info& type);

private:
    // RTK monitoring on exactly when the receiver's corrections "rtk" text is "Auto".
    void switchRTKMonitoring();
    // Steps shared by both heading inputs: the old input replaced by a new one, and its recorder stream.
    Input::CommonHeadingNMEA& replaceHeadingInput(double headingOffset, bool acceptTHS, bool acceptHDT);
    // The transport built for the heading input, when it is still there, destroyed without being heard as a lost
    // link.
    void dropHeadingTransport();

    Output::IOutputManager* context;
    std::string address;
    Timings timings;
    std::optional<ReceiverInformation> replayInformation;
    std::unique_ptr<Input::TessarynCombinedNovAtel> gnssInput;
    std::unique_ptr<Input::KR760ReceiverConfiguration> restClient;
    std::list<std::unique_ptr<Input::IConnector>> connectors;
    // The copy getReceiverInfo hands out.
    ReceiverInformation information;
    // The transport that feeds the heading input (at most one), compared by address only: an erase by its
    // settings may have destroyed it already.
    const Halvorn::SocketComms::TCPClient* headingClient = nullptr;
    const Halvorn::SocketComms::SerialPort* headingPort = nullptr;
    // Connectors the replay reader delivers to that were replaced: kept until the replay has stopped.
    std::vector<std::unique_ptr<Input::IConnector>> replayedLeftovers;
    std::vector<const Input::IConnector*> replayTargets;
};

}  // namespace Trelmar::Configuration
