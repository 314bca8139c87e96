#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "codecs/novatel/NBFMessage.h"
#include "core/GNSSTime.h"
#include "core/GeodeticVector.h"
#include "gnssdata/SVIdentifier.h"

// Decoders of the two logs that arrive every epoch: the satellite signals log, with every tracked satellite
// and its signal levels, and the position solution log. Each takes a message of its own id (InvalidMessage
// otherwise) and abandons a payload too short for its layout with InvalidMessage. Angles are radians.
namespace Halvorn::NovAtel {

inline constexpr std::uint16_t satelliteSignalsMessageId = 2010;
inline constexpr std::uint16_t positionSolutionMessageId = 2031;

// The receiver kind whose solution log carries value 24 between VDOP and the elevation mask.
inline constexpr std::uint32_t receiverKindWithValue24 = 1;

struct SignalLevel {
    std::uint32_t signalType = 0;  // NovAtel signal type code
    double cn0 = 0.0;              // dB-Hz
};

struct TrackedSatellite {
    Constellations::SVIdentifier satellite;  // invalid for systems without a constellation (SBAS among them)
    std::optional<std::uint32_t> sbasPRN;    // only for SBAS satellites
    std::uint32_t upperHalf = 0;             // high 16 bits of the satellite id
    bool statusBit0 = false;
    bool statusBit1 = false;
    double azimuth = 0.0;
    double elevation = 0.0;
    std::vector<SignalLevel> signals;
};

struct SatelliteSignalsLog {
    Core::GPSTime time;
    double value1 = 0.0;
    double value2 = 0.0;
    double value3 = 0.0;
    std::vector<TrackedSatellite> satellites;
};

// Flags of the solution log, by bit: 2 F-test passed, 3 W-test passed, 4 speed and course valid, 6 INS-aided;
// bits 0, 1 and 5 are kept as sent.
inline constexpr std::size_t solutionFTestFlag = 2;
inline constexpr std::size_t solutionWTestFlag = 3;
inline constexpr std::size_t solutionSpeedCourseFlag = 4;
inline constexpr std::size_t solutionINSAidedFlag = 6;

struct PositionSolutionLog {
    Core::GPSTime time;
    std::uint32_t sequence = 0;  // counts down to 0 on the last log of an epoch's set
    std::uint32_t solutionType = 0;
    std::uint32_t solutionStatus = 0;
    // Latitude, longitude (radians), height (m); valid inside [-pi/2, pi/2] x (-pi, pi].
    Core::GeodeticVector position;
    double undulation = 0.0;
    double latitudeSigma = 0.0;
    double longitudeSigma = 0.0;
    double heightSigma = 0.0;
    double integrityC = 0.0;
    double semiMajorAxis = 0.0;
    double semiMinorAxis = 0.0;
    double orientation = 0.0;
    double speedOverGround = 0.0;  // knots
    double courseOverGround = 0.0;
    double value16 = 0.0;
    double integrityA = 0.0;  // MDE
    double integrityB = 0.0;
    double correctionAge = 0.0;  // s
    double solutionAge = 0.0;    // s
    double pdop = 0.0;
    double hdop = 0.0;
    double vdop = 0.0;
    double value24 = 0.0;  // only in the layout of receiver kind 1
    double elevationMask = 0.0;
    double angle26 = 0.0;
    double value27 = 0.0;  // as sent, not converted
    double angle28 = 0.0;
    std::int64_t utcOffset = 0;  // s
    std::array<bool, 7> flags{};
    std::vector<Constellations::SVIdentifier> usedSatellites;
    std::vector<std::uint32_t> stationIds;
};

SatelliteSignalsLog decodeSatelliteSignals(NBFMessage& message);
// `receiverKind` is the layout of the receiver that sent the log: only receiverKindWithValue24 reads value 24.
PositionSolutionLog decodeSolution(NBFMessage& message, std::uint32_t receiverKind);

}  // namespace Halvorn::NovAtel
