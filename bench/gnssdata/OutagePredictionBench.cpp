// The DOP outage prediction that runs on the receiver data thread under the output manager's lock: a fresh
// 24-hour scan (289 epochs) over 110 almanacs of GPS, GLONASS, Galileo and BeiDou, and the steady-state update
// 300 s later (the previous window end and one new epoch). Beside them, one propagation of a full store of 166
// almanacs, the work each epoch of a scan cannot avoid, as the baseline of the same run. Goals: the fresh scan
// under 50 ms, the steady-state update under 1 ms.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <numbers>
#include <set>

#include "coordinates/Geodetic.h"
#include "core/LeapSecondManager.h"
#include "gnssdata/AlmanacStore.h"
#include "gnssdata/VisibilityPredictor.h"

namespace {

using Halvorn::Constellations::Constellation;
using Halvorn::Constellations::SVIdentifier;
using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;
using Halvorn::Core::LeapSecondManager;
using Trelmar::GNSSData::AlmanacStore;
using Trelmar::GNSSData::VisibilityPredictor;

constexpr double degree = std::numbers::pi / 180.0;
const GPSTime now(2300, 100000.0);  // 2024-02-06
const std::set<std::int32_t> fourConstellations{1, 2, 3, 4};
const double mask = 5.0 * degree;

GeodeticVector vessel() {
    return Halvorn::Coordinates::toGeocentric(
        Halvorn::Coordinates::makePosition(51.15 * degree, -114.03 * degree, 0.0));
}

// Satellites spread over planes of a constellation's shape, n satellites from its first PRN on.
struct Spread {
    std::uint32_t planes;
    std::uint32_t count;
    double plane(std::uint32_t i) const { return (i % planes) * (360.0 / planes) * degree; }
    double anomaly(std::uint32_t i) const { return (i / planes) * (360.0 * planes / count) * degree + i * degree; }
};

void fill(AlmanacStore& store, std::uint32_t gps, std::uint32_t glonass, std::uint32_t galileo, std::uint32_t beidou,
          std::uint32_t qzss) {
    for (std::uint32_t i = 0; i < gps; ++i) {
        const Spread s{6, gps};
        Trelmar::GNSSData::GPSAlmanacData d;
        d.receivedTime = d.toaTime = now;
        d.satellite = SVIdentifier(1 + i, Constellation::GPS);
        d.eccentricity = 0.005;
        d.deltaInclination = 1.0 * degree;
        d.sqrtA = 5153.6;
        d.longitudeOfAscendingNode = s.plane(i);
        d.meanAnomaly = s.anomaly(i);
        store.addGPSAlmanac(d);
    }
    for (std::uint32_t i = 0; i < glonass; ++i) {
        const Spread s{3, glonass};
        Trelmar::GNSSData::GLONASSAlmanacData d;
        d.receivedTime = now;
        d.satellite = SVIdentifier(1 + i, Constellation::GLONASS);
        d.eccentricity = 0.001;
        d.nodeLongitude = s.plane(i) - std::numbers::pi;
        d.nodeTime = 3000.0 + (i / 3) * 5400.0;
        d.periodCorrection = -2655.0;
        d.almanacUsable = 1;
        d.glonassTime = {0.0, 37, 8, true};
        store.addGLONASSAlmanac(d);
    }
    for (std::uint32_t i = 0; i < galileo; ++i) {
        const Spread s{3, galileo};
        Trelmar::GNSSData::GalileoAlmanacData d;
        d.receivedTime = now;
        d.satellite = SVIdentifier(1 + i, Constellation::Galileo);
        d.fnavReceived = d.inavReceived = true;
        d.reference = {now.week - 1024, 86400.0, true};
        d.eccentricity = 0.0002;
        d.longitudeOfAscendingNode = s.plane(i);
        d.meanAnomaly = s.anomaly(i);
        store.addGalileoAlmanac(d);
    }
    for (std::uint32_t i = 0; i < beidou; ++i) {
        const Spread s{3, beidou};
        Trelmar::GNSSData::BeiDouAlmanacData d;
        d.receivedTime = now;
        d.satellite = SVIdentifier(19 + i, Constellation::BeiDou);  // the medium-orbit ones
        d.reference = {now.week - 1356, 86400.0, true};
        d.sqrtA = 5282.6;
        d.eccentricity = 0.001;
        d.deltaInclination = 0.02;
        d.longitudeOfAscendingNode = s.plane(i);
        d.meanAnomaly = s.anomaly(i);
        store.addBeiDouAlmanac(d);
    }
    for (std::uint32_t i = 0; i < qzss; ++i) {
        Trelmar::GNSSData::QZSSAlmanacData d;
        d.receivedTime = now;
        d.satellite = SVIdentifier(193 + i, Constellation::QZSS);
        d.reference = now;
        d.semiMajorAxis = 42164000.0;
        d.eccentricity = 0.075;
        d.inclination = 41.0 * degree;
        d.longitudeOfAscendingNode = i * 36.0 * degree;
        store.addQZSSAlmanac(d);
    }
}

struct Fixture {
    Fixture() {
        leapSeconds.add(57754, 0.0, Halvorn::Core::TimeFrame::UTC, 18.0);  // 18 s since 2017
    }
    LeapSecondManager leapSeconds;
    AlmanacStore store{leapSeconds};
};

void BM_FreshScan(benchmark::State& state) {
    Fixture f;
    fill(f.store, 32, 24, 24, 30, 0);
    const GeodeticVector position = vessel();
    for (auto _ : state) {
        VisibilityPredictor predictor(f.store, f.leapSeconds);
        predictor.update(now, position, fourConstellations, mask);
        if (!predictor.isValid()) {
            state.SkipWithError("the scan was not valid");
            break;
        }
        benchmark::DoNotOptimize(predictor.getOutages().data());
    }
}
BENCHMARK(BM_FreshScan)->Unit(benchmark::kMillisecond);

// Each call 300 s after the one before, as with one solution every 300 s or a faster stream of them.
void BM_SteadyStateUpdate(benchmark::State& state) {
    Fixture f;
    fill(f.store, 32, 24, 24, 30, 0);
    const GeodeticVector position = vessel();
    VisibilityPredictor predictor(f.store, f.leapSeconds);
    GPSTime time = now;
    predictor.update(time, position, fourConstellations, mask);
    for (auto _ : state) {
        time = GPSTime(time.week, time.seconds + 300.0);
        predictor.update(time, position, fourConstellations, mask);
        if (!predictor.isValid()) {
            state.SkipWithError("the prediction was lost");
            break;
        }
    }
}
BENCHMARK(BM_SteadyStateUpdate)->Unit(benchmark::kMicrosecond);

void BM_PropagateAll166(benchmark::State& state) {
    Fixture f;
    fill(f.store, 32, 24, 36, 64, 10);
    double seconds = now.seconds;
    for (auto _ : state) {
        seconds += 1.0;
        f.store.propagateAll(GPSTime(now.week, seconds));
    }
}
BENCHMARK(BM_PropagateAll166)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
