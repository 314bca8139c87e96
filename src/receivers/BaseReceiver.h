#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/JSON.h"
#include "core/StartupSettings.h"
#include "logging/ALFConstants.h"
#include "logging/ALFLogger.h"
#include "logging/ALFReader.h"
#include "logging/ALFStaticStream.h"
#include "logging/ALFStream.h"
#include "receivers/IConnector.h"
#include "receivers/IncorrectReceiverType.h"
#include "receivers/Result.h"
#include "receivers/StreamType.h"
#include "receivers/settings/KR3Settings.h"
#include "receivers/settings/KR760Settings.h"
#include "receivers/settings/ReceiverInformation.h"
#include "receivers/settings/ReceiverModel.h"
#include "socketcomms/IMessageManager.h"
#include "socketcomms/SerialConfiguration.h"
#include "socketcomms/SerialPort.h"
#include "socketcomms/SignalRClient.h"
#include "socketcomms/SocketConfiguration.h"
#include "socketcomms/SplitMessageManager.h"
#include "socketcomms/TCPClient.h"

namespace Trelmar::GNSSData {
class ScintillationMonitor;
}

namespace Trelmar::Configuration {

// The abstract receiver driver. The configuration creates one per activation and reaches the receiver only
// through the virtual operations below. The base holds what every driver shares: the transports of its
// connectors (TCP clients, serial ports, SignalR clients), the recorder that a transport can be split to, and
// the replay of a recording into the same connectors on a thread of the driver.
//
// Everything but the replay thread runs on the configuration's thread. A derived destructor calls
// stopPlayback() and then stopStreams() before it deletes its connectors, so that no thread can still deliver
// bytes or link notices to them.
class BaseReceiver {
public:
    using UpgradeProgress = std::function<void(std::string_view status)>;
    using TerminateRequest = std::function<void()>;

    // Empty transport lists, an idle recorder, no replay.
    BaseReceiver();
    BaseReceiver(const BaseReceiver&) = delete;
    BaseReceiver& operator=(const BaseReceiver&) = delete;

    // Stops the replay and the transports (again, after the derived destructor), then destroys the reader, the
    // splitters, the recorder and the transports.
    virtual ~BaseReceiver();

    // Contacts the unit and checks that it can be used.
    virtual Result<ReceiverInformation> connectAndValidate() = 0;
    // Asks once whether the unit is ready; the configuration repeats it.
    virtual Result<ReceiverInformation> waitUntilReady() = 0;
    virtual ReceiverInformation& getReceiverInfo() = 0;
    // Base: success.
    virtual Result<void> preActivationCheck();
    // Replay only: the connectors of a recording's streams (recorded id, name). The heading source is the
    // configuration's heading "Source" text, the offset in radians.
    virtual void createConnectors(const Halvorn::Logging::ALFReader::LiveStreamList& recordedStreams,
                                  std::string_view headingSource, double headingOffset,
                                  ReceiverInformation information) = 0;
    // Live only: the connectors and their transports, recorded when record is set.
    virtual void createDataStreams(bool record, ReceiverInformation information) = 0;
    // Starts the connectors.
    virtual void start() = 0;
    virtual void enableGNSSHeading(double headingOffset) = 0;
    virtual void disableGNSSHeading() = 0;
    virtual Halvorn::SocketComms::SerialPort* addSerialHeadingInput(
        double headingOffset, bool acceptTHS, bool acceptHDT, bool record,
        const Halvorn::SocketComms::SerialConfiguration& serial) = 0;
    virtual void addTCPHeadingInput(double headingOffset, bool acceptTHS, bool acceptHDT, bool record,
                                    const Halvorn::SocketComms::SocketConfiguration& endpoint) = 0;
    virtual void removeSerialStream(std::string_view portName) = 0;
    virtual void removeTCPStream(const Halvorn::SocketComms::SocketConfiguration& endpoint) = 0;
    // The monitor is not owned.
    virtual void attachScintillationMonitor(GNSSData::ScintillationMonitor* monitor) = 0;
    virtual void detachScintillationMonitor() = 0;

    // The operations from here on do nothing, or report nothing, unless a driver overrides them.
    virtual void enableINSMonitoring();
    virtual void disableINSMonitoring();
    virtual void enableRTKMonitoring();
    virtual void disableRTKMonitoring();
    virtual void applySpoofingDetection(bool enabled);
    virtual void calibrateSpoofing();
    virtual void applyHDRMode(const HDRModeSettings& settings);
    virtual void applyInterferenceFilters(const std::vector<InterferenceFilter>& filters);
    virtual void applyRFSpectrum(const RFSpectrumSettings& settings);
    virtual void applyWiFi(const WiFiSettings& settings);
    virtual void applyLANSettings(const std::vector<LANSettings>& settings);
    virtual void applyICOMPorts(const std::vector<ICOMPortSettings>& ports);
    virtual void applySerialPorts(const std::vector<SerialPortSettings>& ports);
    virtual void applyNMEASettings(const NMEASettings& settings);
    virtual void applyINSSettings(const INSSettings& settings);
    virtual void applyPositionSettings(const PositionSettings& settings);
    virtual void applyCorrectionsSettings(const CorrectionsSettings& settings);
    virtual void applyPTPSettings(const PTPSettings& settings);
    virtual void applyGNSSSettings(const GNSSSettings& settings);
    virtual void retryICOMStreams();
    virtual void saveConfiguration();
    // Base: throws IncorrectReceiverType.
    virtual KR3Settings getKR3Settings();
    virtual KR760Settings getKR760Settings();
    virtual std::optional<ReceiverModel> getModelInfo();
    // The error texts collected since the last call, moved out.
    virtual std::vector<std::string> takeErrors();
    virtual bool restart();
    virtual bool restartCard(std::string_view cardName);
    virtual bool calibrateLeverArms(std::string_view text);
    virtual bool factoryReset();
    // The progress callback gets the compact text of each upgrade status.
    virtual void upgradeFirmware(const std::vector<std::string>& files, UpgradeProgress progress) = 0;
    // The receiver's current settings for the configuration client, as one named member; the base gives an
    // empty name and a null value, which callers skip.
    virtual Halvorn::String::JSON::Member getSettingsJSON(const std::vector<std::int32_t>& uhfFrequencies);
    // The model name the receiver reports; base: empty.
    virtual std::string_view getModelName();

    // For the configuration.

    // Recordings go to the directory in files of at most maximumFileSize bytes, kept retentionHours.
    void startRecording(const std::filesystem::path& directory, std::uint64_t maximumFileSize,
                        std::uint32_t retentionHours);
    // Starts every TCP client, then opens every serial port, then starts every SignalR client; nothing when the
    // settings name a replay. A transport that runs already is left as it is.
    void startStreams(const StartupSettings& settings);
    // Stops every TCP client, closes every serial port, stops every SignalR client. An orderly stop is not a
    // lost link: the connectors hear no onDisconnected from it.
    void stopStreams();
    // Once, after the outputs have started: with a replay path the replay thread, otherwise startStreams and
    // then start().
    void startPlayback(const StartupSettings& settings);
    // Runs on the replay thread when the chain of replayed files is exhausted (the program's terminate
    // request); never after the driver began to be destroyed.
    void setTerminateRequest(TerminateRequest request);
    // Once a stop is requested on the token, every wait for the receiver gives up at once instead of waiting for a
    // receiver that does not answer: the unit checks (connectAndValidate, waitUntilReady) and the waits of the
    // connectors made afterwards for their commands' answers, whatever asked for them. The activation that built the
    // driver was cancelled, or the engine ends. Set on the configuration's thread right after the driver is made.
    void setStopToken(std::stop_token token) { waitStop = std::move(token); }

protected:
    // For the derived drivers.

    // What ends the waits for the receiver early (setStopToken); never stopped unless set.
    const std::stop_token& stopToken() const { return waitStop; }

    // A new live stream of the recorder for that kind; the name is used for RTCMInput only. std::out_of_range
    // for a value outside the enumeration.
    Halvorn::Logging::ALFStream* getLiveStream(StreamType type, std::string_view name);
    // The static stream of GPSReceiver, LBandSBF or IPCInput; std::invalid_argument for the other kinds of the
    // enumeration, std::out_of_range for a value outside it.
    Halvorn::Logging::ALFStaticStream* addStaticStream(StreamType type);
    // The manager itself without a stream; otherwise a kept splitter that feeds the stream first.
    Halvorn::SocketComms::IMessageManager* recordThrough(Halvorn::SocketComms::IMessageManager* manager,
                                                         Halvorn::Logging::ALFStream* stream);
    // The new port, not yet opened.
    Halvorn::SocketComms::SerialPort* addSerialStream(const Halvorn::SocketComms::SerialConfiguration& serial,
                                                      Input::IConnector& connector,
                                                      Halvorn::Logging::ALFStream* stream);
    // A TCP client, not yet started, whose link notices reach the connector. With an interval, the client writes
    // its keep-alive byte after that many seconds without received data.
    void addTCPStream(const Halvorn::SocketComms::SocketConfiguration& endpoint,
                      std::optional<std::uint32_t> keepAliveSeconds, Input::IConnector& connector,
                      Halvorn::Logging::ALFStream* stream);
    // A SignalR client of the hub, not yet started.
    void addSignalRStream(const Halvorn::SocketComms::SocketConfiguration& endpoint, std::string hubPath,
                          Input::IConnector& connector, Halvorn::Logging::ALFStream* stream);
    // In replay, the bytes recorded for the stream go to the connector's manager; the first registration of a
    // stream is kept.
    void registerPlaybackConnector(Halvorn::Logging::ALFConstants::LiveStreams recordedStream,
                                   Input::IConnector& connector);
    // Destroys (and so closes) the first port of that exact name; nothing when none has it.
    void eraseSerialStream(std::string_view portName);
    // Destroys (and so stops) the first TCP client with that address text and port; nothing when none has it.
    void eraseTCPStream(const Halvorn::SocketComms::SocketConfiguration& endpoint);
    // Destroys the TCP client and the serial port at these addresses when they are still in the lists (either may
    // be null); the client's link notices are cut first, so that the removal is not heard as a lost link.
    void eraseTransportsAt(const Halvorn::SocketComms::TCPClient* client, const Halvorn::SocketComms::SerialPort* port);
    // Ends a running replay and joins its thread; nothing when none runs.
    void stopPlayback();

private:
    // Declared before the transports, whose slots read it. Cleared while the transports are stopped in order,
    // so that the stop does not read as a lost link.
    std::atomic<bool> reportLinkLoss{true};
    TerminateRequest terminateRequest;
    std::stop_token waitStop;

protected:
    // Transports hold pointers to managers and callers keep pointers to elements: lists, whose elements never
    // move. Destroyed in reverse order: the reader, the splitters and the recorder before the transports.
    std::list<Halvorn::SocketComms::TCPClient> tcpClients;
    std::list<Halvorn::SocketComms::SerialPort> serialPorts;
    std::list<Halvorn::SocketComms::SignalRClient> signalRClients;
    Halvorn::Logging::ALFLogger recorder;
    std::list<Halvorn::SocketComms::SplitMessageManager> recordingSplitters;
    Halvorn::Logging::ALFReader reader;

private:
    // Reads the replay path and the chain of files it names, then asks for termination. Any exception ends the
    // replay: std::out_of_range (a missing or short file) quietly, any other traced on "ReceiverErrors".
    void playbackLoop(StartupSettings settings);

    std::atomic<bool> playbackRunning{false};
    std::thread playbackThread;
};

}  // namespace Trelmar::Configuration
