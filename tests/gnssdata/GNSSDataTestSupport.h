#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

#include "gnssdata/SVIdentifier.h"

namespace Trelmar::GNSSData::Testing {

inline Halvorn::Constellations::SVIdentifier gps(std::uint32_t prn) {
    return Halvorn::Constellations::SVIdentifier{prn, Halvorn::Constellations::Constellation::GPS};
}

// The call must fail as a keyed lookup of a missing key does.
template <class Call>
void expectMissingKey(const Call& call) {
    try {
        call();
        ADD_FAILURE() << "no exception";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "invalid map<K, T> key");
    }
}

}  // namespace Trelmar::GNSSData::Testing
