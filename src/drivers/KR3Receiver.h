#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "input/CommonHeadingNMEA.h"
#include "input/KR3NovAtelConfiguration.h"
#include "input/TessarynCombinedNovAtel.h"
#include "receivers/BaseReceiver.h"
#include "receivers/KR3Interrogator.h"

namespace Trelmar::Output {
class IOutputManager;
}

namespace Trelmar::Configuration {

// How long the driver's unit check and connectors wait. The defaults are the receiver's; tests shorten them.
struct KR3ReceiverTimings {
    InterrogationTimings interrogation;
    Input::KR3CommandTimings commands;
    std::chrono::milliseconds headingWatchdogPeriod = Input::CommonHeadingNMEA::defaultWatchdogPeriod;
};

// The driver of the older receiver. It reaches the unit over two TCP links to its address: the data port carries
// the binary logs for the data input, the command port the ASCII commands and status logs of the command
// connector. Settings operations go to the command connector, monitoring switches to the data input. An external
// heading input can be added on a serial port or a TCP link.
//
// A forwarding operation whose connector does not exist (a replayed recording without that stream) does nothing,
// returns a default or empty answer, and the model name reads empty.
class KR3Receiver : public BaseReceiver {
public:
    static constexpr std::uint16_t dataPort = 3006;
    static constexpr std::uint32_t dataKeepAliveSeconds = 5;
    static constexpr std::uint16_t commandPort = 3007;
    static constexpr std::uint32_t commandKeepAliveSeconds = 60;
    static constexpr std::uint32_t headingKeepAliveSeconds = 30;

    static constexpr std::string_view instanceInUseError =
        "There is already a Pelidor instance in use with this KR3 receiver. Only 1 Pelidor instance per receiver is "
        "allowed.";
    static constexpr std::string_view noConnectionError = "Could not connect to the KR3. Ensure IP Address is correct.";
    static constexpr std::string_view noResponseError =
        "No response from KR3 receiver but a connection was made. Unit may not be configured for Pelidor. Please "
        "contact HALVORN support.";
    static constexpr std::string_view noSerialNumberError = "Could not determine KR3 Serial Number.";
    // The unit answered, but with a log that could not be decoded (and no good one of that kind).
    static constexpr std::string_view unreadableVersionError =
        "The KR3 answered with a VERSION log that could not be decoded, so its software version is unknown. Please "
        "contact HALVORN support.";
    static constexpr std::string_view unreadableInformationError =
        "The KR3 answered with a HALVORNINFO log that could not be decoded, so its serial number is unknown. Please "
        "contact HALVORN support.";
    static constexpr std::string_view notReadyError = "Could not connect to the KR3 receiver. system is not ready.";
    static constexpr std::string_view lanSettingsCountError = "The KR3 takes exactly one LAN setting";

    using Timings = KR3ReceiverTimings;

    // The output manager is not owned and must outlive the driver.
    KR3Receiver(Output::IOutputManager* context, std::string address, Timings timings = {});
    // Stops the replay and the transports, then deletes the heading input, the command connector and the data
    // input.
    ~KR3Receiver() override;

    // Interrogates the unit at the address and tells whether it can be used; blocks for up to about 20 s, or until
    // a stop is requested on the token. The receiver query uses it without a driver.
    static Result<ReceiverInformation> connectAndValidate(const std::string& address,
                                                          const InterrogationTimings& timings = {},
                                                          const std::stop_token& stop = {});
    // The error text of an interrogation's outcome, or the receiver information when none applies.
    static Result<ReceiverInformation> validate(InterrogationResult result);
    // "KR3 version: <version> is not compatible ..." for a version outside the accepted ones.
    static std::string incompatibleVersionError(const std::string& version);

    Result<ReceiverInformation> connectAndValidate() override;
    Result<ReceiverInformation> waitUntilReady() override;
    ReceiverInformation& getReceiverInfo() override;
    void createConnectors(const Halvorn::Logging::ALFReader::LiveStreamList& recordedStreams,
                          std::string_view headingSource, double headingOffset,
                          ReceiverInformation information) override;
    void createDataStreams(bool record, ReceiverInformation information) override;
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

    void enableRTKMonitoring() override;
    void disableRTKMonitoring() override;
    void applySpoofingDetection(bool enabled) override;
    void calibrateSpoofing() override;
    void applyHDRMode(const HDRModeSettings& settings) override;
    void applyInterferenceFilters(const std::vector<InterferenceFilter>& filters) override;
    void applyRFSpectrum(const RFSpectrumSettings& settings) override;
    // Exactly one record (the unit has one LAN port); otherwise nothing is sent and the refusal goes to the
    // error list.
    void applyLANSettings(const std::vector<LANSettings>& settings) override;
    void applyICOMPorts(const std::vector<ICOMPortSettings>& ports) override;
    void applySerialPorts(const std::vector<SerialPortSettings>& ports) override;
    void applyNMEASettings(const NMEASettings& settings) override;
    void applyPositionSettings(const PositionSettings& settings) override;
    // Then RTK monitoring on exactly when the receiver's corrections "rtk" text is "Auto".
    void applyCorrectionsSettings(const CorrectionsSettings& settings) override;
    void applyPTPSettings(const PTPSettings& settings) override;
    void applyGNSSSettings(const GNSSSettings& settings) override;
    void saveConfiguration() override;
    KR3Settings getKR3Settings() override;
    std::optional<ReceiverModel> getModelInfo() override;
    std::vector<std::string> takeErrors() override;
    bool restart() override;
    bool factoryReset() override;
    void upgradeFirmware(const std::vector<std::string>& files, UpgradeProgress progress) override;
    // The uhfFrequencies argument is not used.
    Halvorn::String::JSON::Member getSettingsJSON(const std::vector<std::int32_t>& uhfFrequencies) override;
    std::string_view getModelName() override;

    // The NTRIP caster account of the receiver's NTRIP client, handed to the command connector.
    void setNTRIPCasterAccount(Input::NTRIPCasterAccount account);

private:
    // The receiver's "rtk" corrections text is exactly "Auto".
    bool isRTKAuto();
    void switchRTKMonitoring();
    // A new heading input in place of the old one, whose own transport is destroyed before it is.
    Input::CommonHeadingNMEA& replaceHeadingInput(double headingOffset, bool acceptTHS, bool acceptHDT);
    // Destroys the heading input's own transport when it is still there, then the input.
    void dropHeadingInput();

    Output::IOutputManager* context;
    std::string address;
    Timings timings;
    ReceiverInformation information;
    std::unique_ptr<Input::TessarynCombinedNovAtel> dataInput;
    std::unique_ptr<Input::KR3NovAtelConfiguration> commandConnector;
    std::unique_ptr<Input::CommonHeadingNMEA> headingInput;
    // The transport that feeds the heading input (at most one of them), compared by address only: it may have
    // been destroyed already by an erase with its settings.
    const Halvorn::SocketComms::TCPClient* headingClient = nullptr;
    const Halvorn::SocketComms::SerialPort* headingPort = nullptr;
    // Heading inputs that the replay reader delivers to: kept until the replay has stopped.
    std::vector<std::unique_ptr<Input::CommonHeadingNMEA>> replayedHeadingInputs;
    bool headingReplayed = false;
    // The model name as last read, so that the view handed out stays valid.
    std::string modelName;
};

}  // namespace Trelmar::Configuration
