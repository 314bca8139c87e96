#pragma once

#include <cstddef>
#include <cstdint>
#include <set>

namespace Trelmar::GNSSData {

// What the two kinds of correction service share: their position in the link's service list and the
// constellations they are configured for, fixed at construction. Ages and time-outs are milliseconds; an
// age of -1 means no corrections.
class CorrectionService {
public:
    using const_iterator = std::set<std::int32_t>::const_iterator;

    static constexpr double noAge = -1.0;

    std::int32_t getOrder() const { return order; }
    std::size_t getNumberOfConstellations() const { return configuredConstellations.size(); }
    // The configured codes in ascending order.
    const_iterator begin() const { return configuredConstellations.begin(); }
    const_iterator end() const { return configuredConstellations.end(); }

protected:
    CorrectionService(std::int32_t order, const std::set<std::int32_t>& configured)
        : configuredConstellations(configured), order(order) {}

    bool isConfigured(std::int32_t code) const { return configuredConstellations.contains(code); }

    // True when at least one configured constellation has an age and every one that has is older than its
    // time-out; a constellation exactly at its time-out still counts as current.
    template <class AgeOf, class TimeoutOf>
    bool isEveryAgePastItsTimeout(AgeOf ageOf, TimeoutOf timeoutOf) const {
        bool timedOut = false;
        for (const std::int32_t code : configuredConstellations) {
            const double age = ageOf(code);
            if (age == noAge) {
                continue;
            }
            if (age <= timeoutOf(code)) {
                return false;
            }
            timedOut = true;
        }
        return timedOut;
    }

    std::set<std::int32_t> configuredConstellations;

private:
    std::int32_t order;
};

}  // namespace Trelmar::GNSSData
