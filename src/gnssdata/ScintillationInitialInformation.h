#pragma once

#include <string>

namespace Halvorn::Encoders {

// One row of the scintillation index history, as monitoring clients are greeted with it.
struct ScintillationInitialInformation {
    // The solution time of the batch, "2024-03-01 12:00:00".
    std::string centreTime;
    double z4 = 0.0;

    friend bool operator==(const ScintillationInitialInformation&, const ScintillationInitialInformation&) = default;
};

}  // namespace Halvorn::Encoders
