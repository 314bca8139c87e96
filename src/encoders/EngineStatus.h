#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/DateTime.h"
#include "core/GNSSTime.h"
#include "encoders/GNSSInformation.h"
#include "encoders/TideInformation.h"
#include "gnssdata/InterferenceStatus.h"
#include "gnssdata/KeplerianOrbit.h"
#include "gnssdata/LBandInformation.h"
#include "gnssdata/LinkInformation.h"
#include "gnssdata/SVIdentifier.h"
#include "gnssdata/SolutionInformation.h"
#include "receivers/settings/GNSSCardInfo.h"

namespace Halvorn::Encoders {

struct MFStatus {
    std::int32_t stationId = 0;
    double signal = 0.0;
    double wordErrorRate = 0.0;
    double snr = 0.0;
};

struct UHFStatus {
    double signal = 0.0;
    double frequency = 0.0;
    std::int32_t link = 0;
    bool status = false;
};

struct SBASCorrection {
    std::int32_t prn = 0;
    double signalStrength = 0.0;
};

// The secondary positioning summary of the high-end receiver.
struct SecondarySolution {
    std::int32_t type = 0;
    double hdop = 0.0;
    double sd2D = 0.0;
    std::int32_t satellitesUsed = 0;
    std::string status;
    std::vector<std::string> constellations;
};

struct LeverArmCalibration {
    // 0 in progress, 1 completed, 2 failure, 3 not started.
    std::int32_t status = 0;
    double offsetX = 0.0;
    double offsetY = 0.0;
    double offsetZ = 0.0;
    double uncertaintyX = 0.0;
    double uncertaintyY = 0.0;
    double uncertaintyZ = 0.0;
};

struct INSRecord {
    // 0 bad, 1 unaligned, 2 converging, 3 good.
    std::int32_t status = 0;
    double heading = 0.0;
    double headingSD = 0.0;
    double pitch = 0.0;
    double roll = 0.0;
    std::string detailedStatus;
    LeverArmCalibration calibration;
    double heave = 0.0;
    double ellipsoidalHeight = 0.0;
};

struct NTRIPInformation {
    // 0 disabled, 1 good, 2 error.
    std::int32_t state = 0;
    // 0 LAN1, 1 IOLAN.
    std::int32_t source = 0;
    std::string stateText;
};

// The latest RF spectrum of the selected RF path: one power value per step from the start frequency.
struct RFSpectrum {
    // 1 wide band, 2 pass band, 3 post-filter band.
    std::int32_t mode = 0;
    std::int32_t signalType = 0;
    double start = 0.0;
    double step = 0.0;
    std::vector<double> power;
};

// One period of poor satellite geometry found by the visibility predictor.
struct PredictionWindow {
    Core::DateTime start;
    Core::DateTime stop;
};

// Range (m) and rhumb-line bearing (rad) of a target from one vessel reference, and how many of the target's
// ring radii are smaller than the range.
struct TargetRange {
    std::uint64_t targetId = 0;
    double range = 0.0;
    double bearing = 0.0;
    std::uint64_t ring = 0;
    std::uint64_t referenceId = 0;
};

// Everything the monitoring clients are told about the engine. The output manager owns the one instance,
// replaces it whole for a new configuration, and reads and writes it only under its own lock; the record has
// no lock of its own. Angles are radians, distances metres.
class EngineStatus {
public:
    static constexpr std::int32_t noSolutionType = 11;

    // Code -> (signal name -> tracked).
    using TrackedSignals = std::map<std::int32_t, std::map<std::string, bool>>;
    using const_iterator = std::vector<Trelmar::GNSSData::ConstellationInformation>::const_iterator;

    // Every other member takes its default; the time of the last spoofing calibration is now.
    EngineStatus(GNSSInformation gnss, LBandInformation lband);
    EngineStatus(const EngineStatus&) = delete;
    EngineStatus& operator=(const EngineStatus&) = delete;

    // The constellation records, in the order of their codes.
    const_iterator begin() const { return gnssInformation.getConstellations().begin(); }
    const_iterator end() const { return gnssInformation.getConstellations().end(); }
    std::size_t getConstellationCount() const { return gnssInformation.getConstellations().size(); }
    bool hasConstellation(std::int32_t code) const;

    void setElevationMask(double mask) { gnssInformation.setElevationMask(mask); }
    void setScintillation(double z4, const std::string& status) { gnssInformation.setScintillation(z4, status); }
    // For each listed constellation that has a record, the record's signals become exactly the listed ones
    // with their tracked flags; constellations without a record are skipped.
    void setTrackedSignals(const TrackedSignals& signals);
    void setCards(const std::vector<Trelmar::Configuration::GNSSCardInfo>& cards) { gnssInformation.setCards(cards); }
    void setAltModels(const std::vector<std::string>& models) { gnssInformation.setAltModels(models); }
    void setAlmanac(Constellations::SVIdentifier satellite, const Core::GPSTime& referenceTime, bool healthy,
                    const Trelmar::GNSSData::KeplerianOrbit& orbit);

    GNSSInformation gnssInformation;
    LBandInformation lbandInformation;
    std::vector<Trelmar::GNSSData::LinkInformation> correctionLinks;
    MFStatus mfStatus;
    bool mfEnabled = false;
    UHFStatus uhfStatus;
    bool uhfEnabled = false;
    SBASCorrection sbasCorrection;
    bool sbasValid = false;
    std::vector<Trelmar::GNSSData::SolutionInformation> solutions;
    std::optional<SecondarySolution> secondarySolution;
    std::int32_t selectedSolutionType = noSolutionType;
    double speedOverGround = 0.0;
    double courseOverGround = 0.0;
    std::optional<INSRecord> insRecord;
    double receiverHeading = 0.0;
    bool receiverHeadingValid = false;
    double externalHeading = 0.0;
    bool externalHeadingValid = false;
    double headingSD = 0.0;
    bool headingSDValid = false;
    std::optional<NTRIPInformation> ntripInformation;
    std::int32_t spoofingCalibrationState = 0;
    std::int32_t spoofingState = 0;
    Core::DateTime lastCalibration;
    std::optional<RFSpectrum> rfSpectrum;
    Trelmar::GNSSData::InterferenceStatus interference;
    std::optional<std::vector<PredictionWindow>> prediction;
    std::optional<TideInformation> tideInformation;
    std::optional<std::vector<TargetRange>> targetRanges;
    std::string ptpStatus;
    std::string ptpSource;
};

}  // namespace Halvorn::Encoders
