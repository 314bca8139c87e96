#pragma once

#include <string>
#include <vector>

#include "core/DateTime.h"
#include "gnssdata/SatelliteList.h"
#include "gnssdata/ScintillationInitialInformation.h"
#include "gnssdata/SignalTable.h"

namespace Trelmar::GNSSData {

// What the scintillation monitor needs of the output manager, so that the GNSS data model does not depend on
// the outputs. The monitor calls these with its own lock held; none of them may call back into the monitor.
class IScintillationOutput {
public:
    virtual ~IScintillationOutput() = default;

    // The calendar time of the latest solution.
    virtual Halvorn::Core::DateTime getCalendarTime() = 0;
    // "Warning" and "Bad" raise the scintillation event, any other text (empty included) clears it. Takes no
    // lock of the output manager's own.
    virtual void setScintillationStatus(const std::string& status) = 0;
    // Hands the index history (oldest first) to every monitoring encoder.
    virtual void setScintillationHistory(std::vector<Halvorn::Encoders::ScintillationInitialInformation> history) = 0;
    // Under the output manager's mutex: the per-signal index values of the listed satellites into the engine
    // status's constellation records (an empty table clears them).
    virtual void setSignalValues(const SatelliteList& satellites, const SignalTable& values) = 0;
    // Under the output manager's mutex: the index and its status text into the engine status.
    virtual void setScintillation(double z4, const std::string& status) = 0;
};

}  // namespace Trelmar::GNSSData
