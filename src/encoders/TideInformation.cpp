/*
 * Holds the parts of the tide record that change several fields together. Storing interval
 * statistics or Doodson values also raises the flag that tells readers they are there, and a reset
 * lowers it again. The sample percentage is stored, not computed on reading, so
 * updateSampleCountPercent has to run after the count, the interval or its validity changes.
 */
#include "encoders/TideInformation.h"

namespace Halvorn::Encoders {

TideInformation::TideInformation()
    : utcTime(Core::DateTime::now()), nextIntervalEnd(Core::DateTime::now()), intervalTime(Core::DateTime::now()) {}

// Repeats the initial values given in the class, so a new field needs its value in both places.
void TideInformation::reset() {
    solutionType = noSolutionType;
    geoidModelName.clear();
    goodSolution = true;
    meanHeight = 0.0;
    meanSolutionHeightSD = 0.0;
    heightSD95 = 0.0;
    minHeight = 0.0;
    maxHeight = 0.0;
    doodsonHeight = 0.0;
    geoidTide = 0.0;
    referenceHeight = 0.0;
    geoidSeparation = 0.0;
    draft = 0.0;
    doodsonMean = 0.0;
    doodsonMeanDraft = 0.0;
    status = waitingStatus;
    heightSDTooHigh = false;
    holdOffRemaining = 0;
    updateCounter = 0;
    sampleCount = 0;
    sampleCountPercent = 0;
    averagingInterval = 0;
    doodsonHours = 0;
    atIntervalEnd = false;
    intervalValid = false;
    doodsonMeanSet = false;
    doodsonHeightSet = false;
}

void TideInformation::setIntervalStatistics(const Core::GeodeticVector& intervalPosition, double mean,
                                            double meanHeightSD, double sd95, double minimum, double maximum,
                                            double tide, double reference, double separation) {
    position = intervalPosition;
    meanHeight = mean;
    meanSolutionHeightSD = meanHeightSD;
    heightSD95 = sd95;
    minHeight = minimum;
    maxHeight = maximum;
    geoidTide = tide;
    referenceHeight = reference;
    geoidSeparation = separation;
    intervalValid = true;
}

void TideInformation::setDoodsonMean(double value, double meanDraftValue) {
    doodsonMean = value;
    doodsonMeanDraft = meanDraftValue;
    doodsonMeanSet = true;
}

void TideInformation::setDoodsonHeight(double value, double draftValue) {
    doodsonHeight = value;
    draft = draftValue;
    doodsonHeightSet = true;
}

void TideInformation::updateSampleCountPercent() {
    // Widened to 64 bits because the count times 100 can exceed 32 bits. 45 samples in an interval
    // of 60 give 75, and more samples than the interval length give over 100.
    sampleCountPercent = (averagingInterval != 0 && intervalValid)
                             ? static_cast<std::uint32_t>(std::uint64_t{sampleCount} * 100 / averagingInterval)
                             : 0;
}

}  // namespace Halvorn::Encoders
