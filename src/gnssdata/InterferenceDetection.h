#pragma once

#include <cstdint>

namespace Trelmar::GNSSData {

// One interference finding of a receiver report: the band kind (0 L1, 1 L2, 2 L5), the centre frequency
// (MHz) and the severity (0 to 3 once normalised, 3 the highest; negative marks an entry to drop).
class InterferenceDetection {
public:
    static constexpr std::int32_t kindL1 = 0;
    static constexpr std::int32_t kindL2 = 1;
    static constexpr std::int32_t kindL5 = 2;

    InterferenceDetection(std::int32_t kind, double frequency, std::int32_t status)
        : kind(kind), frequency(frequency), status(status) {}

    // Takes the kind's severity out of a packed status word: bits 0-1 for L1, bits 2-3 for L2. Any other
    // kind has no place in the word and throws std::invalid_argument "Invalid input".
    InterferenceDetection& normaliseStatus();
    bool isValid() const { return status >= 0; }

    std::int32_t getKind() const { return kind; }
    double getFrequency() const { return frequency; }
    std::int32_t getStatus() const { return status; }

private:
    std::int32_t kind;
    double frequency;
    std::int32_t status;
};

}  // namespace Trelmar::GNSSData
