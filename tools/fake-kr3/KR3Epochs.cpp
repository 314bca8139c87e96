/*
 * Builds the log frames of one solution epoch from a position and the system clock. gpsTimeNow
 * gives the week and milliseconds for a log header, solutionAt turns a position into a solution
 * body, and epochFrames puts that body behind a fixed set of tracked satellites. Nothing is kept
 * between calls.
 */
#include "fake-kr3/KR3Epochs.h"

#include <chrono>

namespace Halvorn::TestPeers {

namespace {

constexpr std::uint32_t uncorrectedSolution = 1;
constexpr std::uint32_t primaryFlag = 1U << 0;
constexpr std::uint32_t headingFlag = 1U << 5;

}  // namespace

std::pair<std::uint16_t, std::uint32_t> gpsTimeNow() {
    using namespace std::chrono;
    constexpr long long gpsEpochUnixMilliseconds = 315964800000LL;
    constexpr long long leapMilliseconds = 18000LL;
    constexpr long long weekMilliseconds = 604800000LL;
    // GPS time takes no leap seconds, so the fixed 18 s are added to the clock's UTC count. At
    // Unix 315964800000 ms the sum is 18000, which splits into week 0 and 18000 ms.
    const long long milliseconds =
        duration_cast<std::chrono::milliseconds>(system_clock::now().time_since_epoch()).count() -
        gpsEpochUnixMilliseconds + leapMilliseconds;
    return {static_cast<std::uint16_t>(milliseconds / weekMilliseconds),
            static_cast<std::uint32_t>(milliseconds % weekMilliseconds)};
}

PositionSolutionBody solutionAt(const KR3Position& position, std::initializer_list<std::uint32_t> usedGPS) {
    PositionSolutionBody solution{.solutionType = uncorrectedSolution,
                                  .latitudeDegrees = position.latitude,
                                  .longitudeDegrees = position.longitude,
                                  .height = position.height,
                                  .undulation = position.undulation,
                                  .heightSigma = 0.5F,
                                  .pdop = 1.5F,
                                  .hdop = 0.9F,
                                  .vdop = 1.2F,
                                  .utcOffset = 18,
                                  .flags = primaryFlag};
    if (position.heading) {
        solution.headingDegrees = *position.heading;
        // Set together with headingDegrees, so a solution without a heading carries neither the
        // value nor the flag.
        solution.flags |= headingFlag;
    }
    solution.systems = {usedPRNs(0, usedGPS)};
    return solution;
}

std::vector<Bytes> epochFrames(const LogHeader& header, const PositionSolutionBody& solution) {
    SatelliteSignalsBody signals;
    for (std::uint32_t prn = 1; prn <= 9; ++prn) {
        // PRN 1 stands at azimuth 0 and PRN 9 at 320, so the nine steps of 40 degrees go round
        // once without a repeat.
        signals.satellites.push_back({.system = 0,
                                      .satelliteId = prn,
                                      .status = 3,
                                      .azimuthDegrees = 40.0F * static_cast<float>(prn - 1),
                                      .elevationDegrees = 45.0F,
                                      .signals = {{33, 45.0F}}});
    }
    return {logFrame(signals, header), logFrame(solution, header)};
}

}  // namespace Halvorn::TestPeers
