#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/DateTime.h"
#include "core/GNSSTime.h"
#include "core/GeodeticVector.h"

namespace Halvorn::Encoders {

// The tides processor's state at one epoch: the statistics of the newest closed averaging interval, the geoid
// and MSS tides, the Doodson filter output, the hold-off status and the counters. A plain value: the processor
// hands out copies to the tides encoders and the engine status. Heights are metres above the geoid.
class TideInformation {
public:
    static constexpr std::uint32_t noSolutionType = 11;
    static constexpr const char* waitingStatus = "Waiting PPP";

    // The times are now, the solution time is week 0, 0 s and not valid; everything else as after reset.
    TideInformation();

    // Back to the initial state, except the four times and the position, which stay.
    void reset();

    // The tides processor's refresh of the epoch's own fields.
    void setSolutionType(std::uint32_t type) { solutionType = type; }
    void setSolutionTime(const Core::GPSTime& time) { solutionTime = time; }
    void setUTCTime(const Core::DateTime& time) { utcTime = time; }
    void setUpdateCounter(std::uint32_t counter) { updateCounter = counter; }
    void setAveragingInterval(std::uint32_t seconds) { averagingInterval = seconds; }
    void setGeoidModelName(std::string name) { geoidModelName = std::move(name); }
    void setReferenceHeight(double height) { referenceHeight = height; }
    void setGeoidSeparation(double separation) { geoidSeparation = separation; }

    // Stores a closed interval's statistics and marks them valid.
    void setIntervalStatistics(const Core::GeodeticVector& intervalPosition, double mean, double meanHeightSD,
                               double sd95, double minimum, double maximum, double tide, double reference,
                               double separation);
    void setDoodsonMean(double value, double meanDraftValue);
    void setDoodsonHeight(double value, double draftValue);
    // Samples as a whole percentage of the interval length; 0 without a valid interval or with interval 0.
    void updateSampleCountPercent();

    void setIntervalTime(const Core::DateTime& time) { intervalTime = time; }
    void setNextIntervalEnd(const Core::DateTime& time) { nextIntervalEnd = time; }
    void setStatus(std::string text) { status = std::move(text); }
    void setGoodSolution(bool good) { goodSolution = good; }
    void setHeightSDTooHigh(bool tooHigh) { heightSDTooHigh = tooHigh; }
    void setHoldOffRemaining(std::int32_t seconds) { holdOffRemaining = seconds; }
    void setSampleCount(std::uint32_t count) { sampleCount = count; }
    void setDoodsonHours(std::uint32_t hours) { doodsonHours = hours; }
    void setAtIntervalEnd(bool atEnd) { atIntervalEnd = atEnd; }
    void setIntervalValid(bool valid) { intervalValid = valid; }

    const Core::DateTime& getUTCTime() const { return utcTime; }
    const Core::GPSTime& getSolutionTime() const { return solutionTime; }
    const Core::DateTime& getNextIntervalEnd() const { return nextIntervalEnd; }
    const Core::DateTime& getIntervalTime() const { return intervalTime; }
    const Core::GeodeticVector& getPosition() const { return position; }
    std::uint32_t getSolutionType() const { return solutionType; }
    std::string_view getGeoidModelName() const { return geoidModelName; }
    std::string_view getStatus() const { return status; }
    double getMeanHeight() const { return meanHeight; }
    double getMeanSolutionHeightSD() const { return meanSolutionHeightSD; }
    double getHeightSD95() const { return heightSD95; }
    double getMinHeight() const { return minHeight; }
    double getMaxHeight() const { return maxHeight; }
    double getDoodsonHeight() const { return doodsonHeight; }
    double getGeoidTide() const { return geoidTide; }
    double getReferenceHeight() const { return referenceHeight; }
    double getGeoidSeparation() const { return geoidSeparation; }
    double getDraft() const { return draft; }
    double getDoodsonMean() const { return doodsonMean; }
    double getDoodsonMeanDraft() const { return doodsonMeanDraft; }
    bool isGoodSolution() const { return goodSolution; }
    bool isHeightSDTooHigh() const { return heightSDTooHigh; }
    std::int32_t getHoldOffRemaining() const { return holdOffRemaining; }
    std::uint32_t getUpdateCounter() const { return updateCounter; }
    std::uint32_t getSampleCount() const { return sampleCount; }
    std::uint32_t getSampleCountPercent() const { return sampleCountPercent; }
    std::uint32_t getAveragingInterval() const { return averagingInterval; }
    std::uint32_t getDoodsonHours() const { return doodsonHours; }
    bool isAtIntervalEnd() const { return atIntervalEnd; }
    bool isIntervalValid() const { return intervalValid; }
    bool hasDoodsonMean() const { return doodsonMeanSet; }
    bool hasDoodsonHeight() const { return doodsonHeightSet; }

    // The MSS tide: the interval's mean height less the Doodson value.
    double getMssTide() const { return meanHeight - doodsonHeight; }
    double getAdjustedReferenceHeight() const { return referenceHeight - doodsonHeight + draft; }

private:
    Core::DateTime utcTime;
    Core::GPSTime solutionTime;
    Core::DateTime nextIntervalEnd;
    Core::DateTime intervalTime;
    Core::GeodeticVector position;
    std::uint32_t solutionType = noSolutionType;
    std::string geoidModelName;
    std::string status = waitingStatus;
    double meanHeight = 0.0;
    double meanSolutionHeightSD = 0.0;
    double heightSD95 = 0.0;
    double minHeight = 0.0;
    double maxHeight = 0.0;
    double doodsonHeight = 0.0;
    double geoidTide = 0.0;
    double referenceHeight = 0.0;
    double geoidSeparation = 0.0;
    double draft = 0.0;
    double doodsonMean = 0.0;
    double doodsonMeanDraft = 0.0;
    bool goodSolution = true;
    bool heightSDTooHigh = false;
    std::int32_t holdOffRemaining = 0;
    std::uint32_t updateCounter = 0;
    std::uint32_t sampleCount = 0;
    std::uint32_t sampleCountPercent = 0;
    std::uint32_t averagingInterval = 0;
    std::uint32_t doodsonHours = 0;
    bool atIntervalEnd = false;
    bool intervalValid = false;
    bool doodsonMeanSet = false;
    bool doodsonHeightSet = false;
};

}  // namespace Halvorn::Encoders
