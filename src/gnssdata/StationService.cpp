/*
 * Tracks the reference stations of a correction service and how fresh its corrections are. Times
 * are kept at two levels: the latest per enabled constellation gives the service's age and
 * time-out, while each station's own times decide how long its correction flags last. Stations
 * come from a list file or from the first accepted update that names their id, and both ways fill
 * the same records. Range and validity are not worked out as data arrives: setStationsInRange has
 * to run before getStationsInRange means anything, and updateStationValidity has to be called for
 * old flags to go.
 */
#include "gnssdata/StationService.h"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include <gsl/assert>

#include "core/FileStream.h"
#include "core/MapLookup.h"
#include "core/StringUtils.h"
#include "gnssdata/CorrectionTimes.h"

namespace Trelmar::GNSSData {

using Halvorn::Core::GeodeticVector;
using Halvorn::Core::GPSTime;
using Halvorn::Core::mapAt;

namespace {

constexpr std::int32_t gpsCode = 1;
constexpr std::int32_t glonassCode = 2;

// The station list file: comma-separated lines, used when field 2 is "2" and field 3 is "1"; field 0 the
// id, field 1 the name, fields 5 to 7 the ECEF coordinates. Fields after these are ignored.
constexpr std::size_t stationFieldCount = 8;
constexpr std::size_t idField = 0;
constexpr std::size_t nameField = 1;
constexpr std::size_t kindField = 2;
constexpr std::size_t typeField = 3;
constexpr std::size_t xField = 5;
constexpr std::size_t yField = 6;
constexpr std::size_t zField = 7;

// A coordinate in fixed or exponent notation; a value that is not finite is as unreadable as no number.
std::optional<double> readCoordinate(std::string_view field) {
    // A NaN or infinite coordinate would give a distance that never compares below the range in
    // setStationsInRange, so the station could never come into range.
    const std::optional<double> value = Halvorn::String::toNumber<double>(field);
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

const std::map<std::int32_t, std::uint8_t> stationFlagByConstellation{
    {gpsCode, ReferenceStation::currentGPSCorrections},
    {glonassCode, ReferenceStation::currentGLONASSCorrections},
};

// Each configured constellation gets a timeout entry of 0, so until setServiceTimeout is called
// any positive age counts as too old in updateStationValidity. Without enableAll no constellation
// starts enabled, and updateStationTime drops corrections until setConstellationEnabled is called.
StationService::StationService(std::int32_t order, const std::set<std::int32_t>& configured, bool enableAll)
    : CorrectionService(order, configured) {
    for (const std::int32_t code : configured) {
        timeouts.emplace(code, 0.0);
        if (enableAll) {
            enabledConstellations.emplace(code, GPSTime{});
        }
    }
}

void StationService::setConstellationEnabled(std::int32_t code, bool enabled) {
    Expects(isConfigured(code));
    if (enabled) {
        // Enabling a constellation that is already enabled keeps its latest time. Disabling erases
        // that time, so enabling it again starts without an age.
        enabledConstellations.try_emplace(code);
    } else {
        enabledConstellations.erase(code);
    }
}

double StationService::getServiceTimeout(std::int32_t code) const { return mapAt(timeouts, code); }

void StationService::setServiceTimeout(std::int32_t code, double milliseconds) {
    Expects(isConfigured(code));
    mapAt(timeouts, code) = milliseconds;
}

double StationService::getServiceAge(std::int32_t code, const GPSTime& now) const {
    const auto enabled = enabledConstellations.find(code);
    // A disabled constellation and an enabled one that has had no correction yet both give noAge;
    // the caller cannot tell them apart.
    if (enabled == enabledConstellations.end() || !enabled->second.valid) {
        return noAge;
    }
    return ageInMilliseconds(enabled->second, now);
}

bool StationService::isTimedOut(const GPSTime& now) const {
    return isEveryAgePastItsTimeout([&](std::int32_t code) { return getServiceAge(code, now); },
                                    [&](std::int32_t code) { return getServiceTimeout(code); });
}

void StationService::updateStationTime(std::int32_t stationId, std::int32_t code, const GPSTime& time) {
    const auto enabled = enabledConstellations.find(code);
    // Tested before the station is looked up, so a rejected correction does not create a station.
    if (enabled == enabledConstellations.end() || !time.valid) {
        return;
    }
    // The service time only moves forward, while the station is handed its own time as it came. If
    // one station reports second 100 and another then reports 98, the service stays at 100 and the
    // second station gets 98.
    if (!enabled->second.valid || isLaterTime(time, enabled->second)) {
        enabled->second = time;
    }
    ReferenceStation& station = getOrCreateStation(stationId);
    station.setCorrectionTime(code, time);
    // A constellation outside the table still has its time recorded but raises no flag. The flag
    // set here lasts until updateStationValidity withdraws it.
    if (const auto flag = stationFlagByConstellation.find(code); flag != stationFlagByConstellation.end()) {
        station.addFlags(flag->second);
    }
}

// Unlike a correction time, a position is taken whether or not the constellation is enabled, and
// creates the station if needed. Codes other than GPS and GLONASS move the station without raising
// a flag.
void StationService::updateStationPosition(std::int32_t stationId, std::int32_t code, const GeodeticVector& ecef) {
    ReferenceStation& station = getOrCreateStation(stationId);
    station.setPosition(ecef);
    if (code == gpsCode) {
        station.addFlags(ReferenceStation::gpsPositionReceived);
    } else if (code == glonassCode) {
        station.addFlags(ReferenceStation::glonassPositionReceived);
    }
}

ReferenceStation& StationService::getOrCreateStation(std::int32_t id) {
    auto station = stations.find(id);
    // A new station starts with a default position and no flags; a known one is returned
    // untouched, so list file and live updates may come in either order.
    if (station == stations.end()) {
        station = stations.emplace(id, ReferenceStation(id, GeodeticVector(), 0)).first;
    }
    return station->second;
}

void StationService::loadStations(const std::filesystem::path& path) {
    Halvorn::Core::InputFile file(path);
    // A file that cannot be opened leaves the stations as they are and reports nothing.
    if (!file) {
        return;
    }
    std::string line;
    // Lines end at a line feed; a carriage return before it stays in the line and is trimmed off the
    // numeric fields.
    while (std::getline(file, line)) {
        if (line.empty() || line.front() == ';') {
            continue;
        }
        const std::vector<std::string_view> fields = Halvorn::String::split(line, false, ',');
        // The size test has to come first, since it guards every index used below. A line holding
        // only a carriage return is not empty but has a single field, and is dropped here.
        if (fields.size() < stationFieldCount || fields[kindField] != "2" || fields[typeField] != "1") {
            continue;
        }
        // The id: digits after an optional '-', trailing characters ignored.
        const std::optional<std::int32_t> id = Halvorn::String::toNumber<int>(fields[idField]);
        const std::optional<double> x = readCoordinate(fields[xField]);
        const std::optional<double> y = readCoordinate(fields[yField]);
        const std::optional<double> z = readCoordinate(fields[zField]);
        // A damaged line must neither rename nor move a station, nor make up a position: it is skipped.
        if (!id || !x || !y || !z) {
            continue;
        }
        // A known id is updated in place, so the last line for an id wins, and stations absent
        // from the file remain. No position-received flag is raised for a position from the file.
        ReferenceStation& station = getOrCreateStation(*id);
        station.setName(fields[nameField]);
        station.setPosition(GeodeticVector(*x, *y, *z));
    }
}

void StationService::setStationsInRange(const GeodeticVector& vesselECEF) {
    for (auto& [id, station] : stations) {
        const GeodeticVector& position = station.getPosition();
        const double dx = position.getFirst() - vesselECEF.getFirst();
        const double dy = position.getSecond() - vesselECEF.getSecond();
        const double dz = position.getThird() - vesselECEF.getThird();
        // Straight-line distance through ECEF space, not along the surface: differences of 3, 4
        // and 12 give 13. A station exactly at stationRange is out. Every station is set anew, so
        // one left behind drops out as well.
        station.setInRange(std::sqrt(dx * dx + dy * dy + dz * dz) < stationRange);
    }
}

StationService::StationList StationService::getStationsInRange() const {
    StationList inRange;
    for (const auto& [id, station] : stations) {
        if (station.isInRange()) {
            inRange.emplace_back(station);
        }
    }
    return inRange;
}

void StationService::updateStationValidity(const GPSTime& now) {
    for (const std::int32_t code : configuredConstellations) {
        for (auto& [id, station] : stations) {
            if (!station.hasCorrection(code)) {
                continue;
            }
            // The comparison is strict: with a timeout of 10000 ms an age of 10000 keeps the flag
            // and 10001 clears it.
            if (getServiceTimeout(code) < station.getCorrectionAge(code, now)) {
                const std::uint8_t flag = mapAt(stationFlagByConstellation, code);
                // Clears this constellation's bit alone, so a station whose GPS corrections ran
                // out keeps its GLONASS flag. The cast is needed because ~ and & work on int. The
                // next accepted correction raises the flag again.
                station.setFlags(static_cast<std::uint8_t>(station.getFlags() & ~flag));
            }
        }
    }
}

}  // namespace Trelmar::GNSSData
