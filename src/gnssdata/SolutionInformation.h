#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "coordinates/Geodetic.h"
#include "core/DateTime.h"
#include "core/GNSSTime.h"
#include "core/GeodeticVector.h"
#include "gnssdata/SatelliteList.h"

namespace Trelmar::GNSSData {

// Code of the correction service that produced a solution (see getSolutionTypeName).
using SolutionType = std::uint32_t;

// One position solution of one epoch: its service, status, position and accuracy, the satellites and
// stations it used and its times. A plain value without a lock: every container is its own and copies are
// independent. Angles are radians, distances metres.
class SolutionInformation {
public:
    static constexpr SolutionType insFreeType = 7;
    static constexpr SolutionType noSolutionType = 11;

    static constexpr std::int32_t statusBad = 0;
    static constexpr std::int32_t statusGood = 1;
    static constexpr std::int32_t statusSettling = 2;

    // Type 11: a record that holds no solution.
    SolutionInformation() : SolutionInformation(noSolutionType) {}
    // Status bad, positions zero and invalid, DOPs, ellipse axes and MDE -1, everything else empty or 0.
    explicit SolutionInformation(SolutionType type) : solutionType(type) {}

    // "RTK", "Vrel", "Kasto", "Tolvaret", "3rd Party", "SBAS", "Uncorrected", "INS Free", "Validation",
    // "Best" for 0..9, "None" for 11, "Unknown" for any other code.
    static std::string getSolutionTypeName(SolutionType type);

    SolutionType getSolutionType() const { return solutionType; }
    // The type name, with "INS " in front for an INS-aided solution (except type 7, whose name says it
    // already) and " PRO" behind when the PRO flag is set.
    std::string getName() const;

    // "Bad", "Good", "Settling", or "Unknown" for any other status.
    std::string getStatusText() const;
    std::int32_t getStatus() const { return status; }
    bool isBad() const { return status == statusBad; }
    bool isGood() const { return status == statusGood; }
    bool isSettling() const { return status == statusSettling; }
    void setBad() { status = statusBad; }
    void setGood() { status = statusGood; }
    void setSettling() { status = statusSettling; }

    std::int32_t getSolutionId() const { return solutionId; }
    void setSolutionId(std::int32_t id) { solutionId = id; }
    bool isINS() const { return ins; }
    void setINS(bool aided) { ins = aided; }
    bool isPro() const { return pro; }
    void setPro(bool proFlag) { pro = proFlag; }

    const Halvorn::Core::GeodeticVector& getPosition() const { return position; }
    // Stores the position as given and its ECEF form. The ECEF copy is marked valid in every case: an
    // invalid position gives the zero vector, marked valid.
    void setPosition(const Halvorn::Core::GeodeticVector& newPosition);
    // Replaces the height; the position is valid when latitude and longitude are in range. The ECEF copy
    // is left as it is.
    void setHeight(double height);
    const Halvorn::Core::GeodeticVector& getGeocentricPosition() const { return geocentricPosition; }
    // Zero and invalid: nothing writes it.
    const Halvorn::Core::GeodeticVector& getGeocentricOffset() const { return geocentricOffset; }
    double getUndulation() const { return undulation; }
    void setUndulation(double value) { undulation = value; }

    // Horizontal SD = sqrt(latitudeSD^2 + longitudeSD^2), which is returned.
    double setStandardDeviations(double latitudeSD, double longitudeSD, double heightSD);
    // Scale 1 gives the 95 % value (x 1.96), scale 2 x 2, any other scale the one-sigma value.
    double getHorizontalSD(int scale) const;
    double getHeightSD(int scale) const;
    // Keeps the value only when |value| > 1e-18 (so a zero never replaces the last real deviation);
    // returns |value| either way.
    double setVerticalSD(double value);
    double getVerticalSD() const { return verticalSD; }

    void setErrorEllipse(double semiMajorAxis, double semiMinorAxis, double ellipseOrientation);
    // Scale 1 x 1.1774 (50 %), scale 2 x 2.447 (95 %), any other scale one sigma.
    double getSemiMajor(int scale) const;
    double getSemiMinor(int scale) const;
    double getOrientation() const { return orientation; }

    void setDOP(double newHDOP, double newPDOP, double newVDOP);
    double getHDOP() const { return hdop; }
    double getPDOP() const { return pdop; }
    double getVDOP() const { return vdop; }

    void setIntegrity(double minimalDetectableError, bool fTestPassed, bool wTestPassed);
    double getMDE() const { return mde; }
    bool getFTest() const { return fTest; }
    bool getWTest() const { return wTest; }

    double getSpeed() const { return speed; }
    void setSpeed(double value) { speed = value; }
    double getCourse() const { return course; }
    void setCourse(double value) { course = value; }
    double getElevationMask() const { return elevationMask; }
    void setElevationMask(double value) { elevationMask = value; }

    const Halvorn::Core::GPSTime& getSolutionTime() const { return solutionTime; }
    void setSolutionTime(const Halvorn::Core::GPSTime& time) { solutionTime = time; }
    const Halvorn::Core::GPSTime& getCorrectionTime() const { return correctionTime; }
    void setCorrectionTime(const Halvorn::Core::GPSTime& time) { correctionTime = time; }
    double getSolutionAge() const { return solutionAge; }
    void setSolutionAge(double seconds) { solutionAge = seconds; }

    // Stores GPS - UTC (seconds) and the leap-second flag, then dates the solution time in UTC. While the
    // flag is set, a result of exactly midnight reads 23:59:60 of the day before.
    void setUTCOffset(double offset, std::uint8_t leap);
    double getUTCOffset() const { return utcOffset; }
    std::uint8_t getUTCOffsetFlag() const { return utcOffsetFlag; }
    // Invalid until the first setUTCOffset.
    const Halvorn::Core::DateTime& getUTCTime() const { return utcTime; }

    void setTrackedSatellites(const SatelliteList& satellites) { trackedSatellites = satellites; }
    SatelliteList getTrackedSatellites() const { return trackedSatellites; }
    // With computeDOP the three DOPs are recomputed from the list's geometry (99 below four satellites).
    void setUsedSatellites(const SatelliteList& satellites, bool computeDOP);
    const SatelliteList& getUsedSatellites() const { return usedSatellites; }
    // The constellation codes of the used satellites, code 0 left out.
    std::set<std::int32_t> getUsedConstellations() const;
    std::set<std::int32_t> getConstellationSet() const;
    // The names of getUsedConstellations, in ascending code order.
    std::vector<std::string> getConstellationsUsed() const;

    // The constellations this solution is expected to use.
    void setSolutionConstellations(const std::set<std::int32_t>& codes) { solutionConstellations = codes; }
    std::set<std::int32_t> getSolutionConstellations() const { return solutionConstellations; }

    // North, east and up of each other usable solution of the epoch, keyed by its solution id.
    void setDeltas(const std::map<std::int32_t, Halvorn::Coordinates::NorthEastUp>& values) { deltas = values; }
    std::map<std::int32_t, Halvorn::Coordinates::NorthEastUp> getDeltas() const { return deltas; }

    void setTotalStations(std::uint32_t count) { totalStations = count; }
    std::uint32_t getTotalStations() const { return totalStations; }
    // Stores the ids and counts them.
    void setUsedStations(const std::vector<std::int32_t>& ids);
    // The number of used stations.
    std::uint32_t getUsedStations() const { return usedStationCount; }
    const std::vector<std::int32_t>& getUsedStationIds() const { return usedStations; }

private:
    SolutionType solutionType = noSolutionType;
    std::int32_t status = statusBad;
    Halvorn::Core::GeodeticVector geocentricPosition;
    Halvorn::Core::GeodeticVector geocentricOffset;
    Halvorn::Core::GeodeticVector position;
    double undulation = 0.0;
    SatelliteList trackedSatellites;
    SatelliteList usedSatellites;
    std::set<std::int32_t> solutionConstellations;
    std::map<std::int32_t, Halvorn::Coordinates::NorthEastUp> deltas;
    Halvorn::Core::GPSTime solutionTime;
    Halvorn::Core::GPSTime correctionTime;
    double utcOffset = 0.0;
    std::uint8_t utcOffsetFlag = 0;
    Halvorn::Core::DateTime utcTime;
    std::vector<std::int32_t> usedStations;
    double course = 0.0;
    double speed = 0.0;
    double elevationMask = 0.0;
    double pdop = -1.0;
    double hdop = -1.0;
    double vdop = -1.0;
    double semiMajor = -1.0;
    double semiMinor = -1.0;
    double orientation = 0.0;
    double mde = -1.0;
    bool wTest = false;
    bool fTest = false;
    double horizontalSD = 0.0;
    double heightSD = 0.0;
    double solutionAge = 0.0;
    std::uint32_t totalStations = 0;
    std::uint32_t usedStationCount = 0;
    std::int32_t solutionId = 0;
    double verticalSD = 0.0;
    bool pro = false;
    bool ins = false;
};

}  // namespace Trelmar::GNSSData
