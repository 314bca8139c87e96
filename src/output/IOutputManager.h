#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/novatel/INSLBandDecoders.h"
#include "core/DateTime.h"
#include "core/GNSSTime.h"
#include "encoders/EngineStatus.h"
#include "gnssdata/BeamAssignment.h"
#include "gnssdata/CorrectionLink.h"
#include "gnssdata/IScintillationOutput.h"
#include "gnssdata/InterferenceStatus.h"
#include "gnssdata/SatelliteList.h"
#include "gnssdata/SignalTable.h"
#include "gnssdata/SolutionInformation.h"
#include "receivers/settings/GNSSCardInfo.h"
#include "receivers/settings/ReceiverModel.h"

namespace Trelmar::Output {

// What the receiver side (drivers, connectors, status hubs) may ask of the output manager: the values they push
// in, the few questions they ask, and the manager's one lock with the engine status it guards. The receiver side
// holds a non-owning pointer of this type, so that a test can stand in for the whole output side.
//
// Every operation takes the manager's lock itself unless its comment says otherwise; none may be called with
// getMutex held. The engine status is read and written only while holding getMutex.
class IOutputManager : public GNSSData::IScintillationOutput {
public:
    // The lock and what it guards.
    virtual std::mutex& getMutex() = 0;
    virtual Halvorn::Encoders::EngineStatus& getEngineStatus() = 0;

    // Correction links, time and events.

    // The uid of the L-band link. Takes no lock.
    virtual std::uint64_t getCurrentLinkUid() = 0;
    // The L-band link or the first configured link with that uid; std::out_of_range "Could not find link with
    // uid of " + uid otherwise. Takes no lock: the caller holds getMutex while it uses the result.
    virtual GNSSData::CorrectionLink& getLink(std::uint64_t uid) = 0;
    virtual Halvorn::Core::GPSTime getGNSSTime() = 0;
    // The epoch time with GPS - UTC (s) and whether a leap second is being inserted now.
    virtual void updateTime(const Halvorn::Core::GPSTime& time, double leapSeconds, bool leapSecondNow) = 0;
    // Raises (active) or resolves an event, with the hold-offs of the events that have one.
    virtual void setEventState(std::int32_t eventId, bool active) = 0;
    // The two flags of the L-band unit's link status: the link is enabled, and locked.
    virtual void setCorrectionLinkEvent(bool enabled, bool locked) = 0;
    // The enabled constellations of every configured link follow those of the L-band link.
    virtual void updateLinkServices() = 0;
    // The beam events of one beam (0 the single beam of a KR3, 1 and 2 the two beams of a KR760) from its latest
    // satellite entries, before the caller stores them.
    virtual void setBeamStatusEvents(std::int32_t beamId,
                                     const std::vector<GNSSData::BeamAssignment::Entry>& entries) = 0;

    // Solutions and satellites.

    // Once per epoch: the solutions (taken over), the type and INS-aided flag of the selected solution, and the
    // latest INS position log.
    virtual void processEpoch(std::vector<GNSSData::SolutionInformation> solutions, std::int32_t selectedType,
                              bool selectedINSAided, const std::optional<Halvorn::NovAtel::INSPVAXLog>& insLog) = 0;
    // The tracked satellites and the C/N0 (dB-Hz) of their signals, before the caller stores them.
    virtual void updateSatelliteStatus(const GNSSData::SatelliteList& satellites,
                                       const GNSSData::SignalTable& signalLevels) = 0;
    // Every satellite in the tracked state, constellation by constellation.
    virtual GNSSData::SatelliteList getTrackedSatellites() = 0;
    // The constellation codes that the L-band link's service (0, 1 PPP; 2 stations) has enabled.
    virtual std::set<std::int32_t> getServiceConstellations(std::int32_t service) = 0;
    // The codes of the constellations with a tracked signal.
    virtual std::set<std::int32_t> getTrackedConstellations() = 0;
    // Whether the current link enables the service of that solution type.
    virtual bool isServiceEnabled(std::int32_t solutionType) = 0;
    // The strongest SBAS satellite ({0, 0.0} for none).
    virtual void setSBASCorrection(const Halvorn::Encoders::SBASCorrection& correction) = 0;
    // Also resolves the scintillation event.
    virtual void clearScintillationHistory() = 0;

    // Heading and INS (radians).

    virtual void setHeading(double heading, bool external) = 0;
    virtual void setHeadingSD(double value) = 0;
    virtual void clearHeadingSD() = 0;
    virtual void setHeadingNoData() = 0;
    virtual void clearHeading() = 0;
    virtual void setExternalHeadingSource(bool external) = 0;
    // Only with an external heading source. Takes no lock.
    virtual void raiseHeadingEvent(std::int32_t eventId, bool active) = 0;
    virtual void setINSData(const Halvorn::Encoders::INSRecord& record) = 0;
    virtual void clearINS() = 0;
    // The KR760's INS hub; each applies only while an INS record is held.
    virtual void setINSOffsets(const Halvorn::Encoders::LeverArmCalibration& calibration) = 0;
    virtual void setINSHeave(double heave) = 0;
    virtual void setINSEllipsoidHeight(double height) = 0;

    // The KR760's position hubs.

    // The secondary solution's used satellites, HDOP and constellation names.
    virtual void setPositionQuality(std::int32_t satellitesUsed, double hdop,
                                    const std::vector<std::string>& constellations) = 0;
    // The secondary solution's 2D SD (m), solution type and status text.
    virtual void setPositionStatus(double sd2D, std::int32_t solutionType, const std::string& status) = 0;
    // The vertical SD (m) of one solution type, applied at the next epoch.
    virtual void setVerticalSD(double sd, std::int32_t solutionType) = 0;
    // The receiver's solution height (m), applied at the next epoch.
    virtual void setSolutionHeight(double height) = 0;

    // The KR760's radio hub.

    virtual void setMFStatus(const Halvorn::Encoders::MFStatus& status) = 0;
    // The UHF signal strength and whether its data is current.
    virtual void setUHFSignal(double signal, bool status) = 0;

    // Receiver status.

    virtual void setReceiverCapabilities(const std::optional<Configuration::ReceiverModel>& model) = 0;
    virtual void setGNSSInformation(const std::vector<Configuration::GNSSCardInfo>& cards) = 0;
    // Notifies the monitoring clients when a feature is switched on or off.
    virtual void setFeatureState(const std::string& feature, bool enabled) = 0;
    virtual void setNTRIPInformation(const Halvorn::Encoders::NTRIPInformation& information) = 0;
    virtual void setSBASEnabled(bool enabled) = 0;
    virtual void setRFSpectrum(const Halvorn::Encoders::RFSpectrum& spectrum) = 0;
    // The analysed band is the L-band.
    virtual void setRFSpectrumPath(bool secondPath) = 0;
    virtual void setInterference(const GNSSData::InterferenceStatus& status) = 0;
    // The precision time protocol state texts.
    virtual void setPTPStatus(const std::string& status, const std::string& source) = 0;
    // 0 off, 1 on, 2 spoofing detected.
    virtual void setSpoofingState(std::int32_t level) = 0;
    // 0 to 3; 1 is calibrating.
    virtual void setSpoofingCalibrationState(std::int32_t state) = 0;
    // The time of the last successful calibration (invalid when none).
    virtual void setSpoofingCalibration(const Halvorn::Core::DateTime& lastCalibration) = 0;

    // Monitoring clients.

    // An "Alert" message to every monitoring client.
    virtual void sendAlert(std::string_view text) = 0;
    // A "Disconnect" message with the reason to every monitoring client.
    virtual void sendDisconnect(std::string_view reason) = 0;

    // Receiver identity: the GNSS cards and the L-band card record, kept in the engine status and re-sent to the
    // monitoring clients.
    virtual void setGNSSIdentity(const std::vector<Configuration::GNSSCardInfo>& cards,
                                 const Halvorn::Encoders::LBandInformation::CardInformation& lbandCard) = 0;

    // The KR760's correction radios, as its REST resources report them.

    virtual void setMFEnabled(bool enabled) = 0;
    virtual void setUHFEnabled(bool enabled) = 0;
    // The tuned UHF frequency (Hz).
    virtual void setUHFChannel(double frequency) = 0;
    // The UHF link rate.
    virtual void setUHFRate(std::int32_t link) = 0;
};

}  // namespace Trelmar::Output
