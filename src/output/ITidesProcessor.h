#pragma once

#include <vector>

#include "core/DateTime.h"
#include "encoders/TideInformation.h"
#include "encoders/TidesInitialInformation.h"
#include "gnssdata/SolutionInformation.h"

namespace Trelmar::Output {

// What the output manager asks of the tides processor, which the configuration owns and attaches.
class ITidesProcessor {
public:
    virtual ~ITidesProcessor() = default;

    // One solution epoch; returns a copy of the processor's record.
    virtual Halvorn::Encoders::TideInformation update(const GNSSData::SolutionInformation& solution) = 0;
    virtual void updateTime(const Halvorn::Core::DateTime& time) = 0;
    // Whether a history row was stored since the history was last fetched.
    virtual bool hasNewHistory() = 0;
    virtual std::vector<Halvorn::Encoders::TidesInitialInformation> getTidesHistory() = 0;
};

}  // namespace Trelmar::Output
