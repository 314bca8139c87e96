#pragma once

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "gnssdata/InterferenceDetection.h"

namespace Trelmar::GNSSData {

// The jamming window of a band, MHz, edges included.
struct InterferenceBand {
    double lower;
    double upper;
};

// The jamming windows: L1 (kind 0) and L2 (kind 1) only.
extern const std::unordered_map<std::int32_t, InterferenceBand> interferenceBands;

// The interference findings of one receiver report and, for L1 and L2, whether one of them is jamming:
// a finding of severity 3 centred within the band's window. A plain value without a lock.
class InterferenceStatus {
public:
    InterferenceStatus();

    // Appends the finding and judges L1 and L2 afresh.
    void addDetection(const InterferenceDetection& detection);
    std::span<const InterferenceDetection> getDetections() const { return detections; }
    // False for a kind without a jamming window.
    bool isDetected(std::int32_t kind) const;

private:
    std::vector<InterferenceDetection> detections;
    std::unordered_map<std::int32_t, bool> detected;
};

}  // namespace Trelmar::GNSSData
