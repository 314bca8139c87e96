#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Trelmar::GNSSData {

// A beam the L-band card is assigned: its id, the mode text ("MANUAL" when built) and the entries the
// receiver reports for it, stored and shown as they come.
struct BeamAssignment {
    struct Entry {
        std::string name;
        bool flag = false;
        double value = 0.0;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    std::int32_t id = 0;
    std::string mode;
    std::vector<Entry> entries;
};

}  // namespace Trelmar::GNSSData
