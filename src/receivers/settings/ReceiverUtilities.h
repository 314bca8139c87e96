#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/novatel/IdentityDecoders.h"
#include "core/JSON.h"
#include "gnssdata/Constellation.h"
#include "gnssdata/SVIdentifier.h"
#include "receivers/settings/GNSSCardInfo.h"
#include "receivers/settings/ReceiverModel.h"

namespace Trelmar::Configuration {

// 1 "GPS", 2 "GLONASS", 3 "BeiDou", 4 "Galileo", 5 "QZSS", any other code "None". One definition serves the
// whole engine; the receiver side, the connectors and the outputs reach it through this header.
using Halvorn::Constellations::constellationName;

// The same text as a JSON String.
Halvorn::String::JSON constellationNameJSON(std::int32_t code);

// The value printed in fixed notation with that many decimals (correctly rounded, exact ties to even) and read
// back: roundToPrecision(1575.420049, 4) == 1575.42. A negative count throws std::invalid_argument.
double roundToPrecision(double value, std::int32_t decimals);

// The GNSS card (the first component of type 1) of a VERSION log: its serial number, software version,
// "NovAtel " + hardware version, and model without its NUL padding. All four empty when there is no card.
GNSSCardInfo describeGNSSCard(const std::vector<Halvorn::NovAtel::VersionComponent>& components);
// The heading (g20) and INS (g22) capabilities of a GNSS card component, from its OEM7 model record; an OEM6 card
// has neither. False, with the model unchanged, when the component carries no capability record.
bool readCardCapabilities(const Halvorn::NovAtel::VersionComponent& card, ReceiverModel& model);

namespace Detail {

struct PRNBlock {
    Halvorn::Constellations::Constellation constellation;
    std::uint32_t first;
    std::uint32_t last;
};

// Satellites whose signal levels are never recorded (BeiDou and QZSS satellites whose signals the level
// tables do not describe), as blocks of PRNs in list order.
inline constexpr std::array<PRNBlock, 5> satellitesWithoutSignalLevelBlocks{{
    {Halvorn::Constellations::Constellation::BeiDou, 1, 10},
    {Halvorn::Constellations::Constellation::BeiDou, 15, 18},
    {Halvorn::Constellations::Constellation::BeiDou, 43, 56},
    {Halvorn::Constellations::Constellation::BeiDou, 58, 63},
    {Halvorn::Constellations::Constellation::QZSS, 193, 202},
}};

constexpr std::size_t countSatellites() {
    std::size_t count = 0;
    for (const PRNBlock& block : satellitesWithoutSignalLevelBlocks) count += block.last - block.first + 1;
    return count;
}

constexpr auto listSatellites() {
    std::array<Halvorn::Constellations::SVIdentifier, countSatellites()> list{};
    std::size_t next = 0;
    for (const PRNBlock& block : satellitesWithoutSignalLevelBlocks) {
        for (std::uint32_t prn = block.first; prn <= block.last; ++prn) {
            list[next++] = Halvorn::Constellations::SVIdentifier{prn, block.constellation};
        }
    }
    return list;
}

}  // namespace Detail

// The satellites that get no signal levels, in list order.
inline constexpr auto SatellitesWithoutSignalLevels = Detail::listSatellites();

// Whether the satellite (same index and constellation) is in SatellitesWithoutSignalLevels.
bool isWithoutSignalLevels(const Halvorn::Constellations::SVIdentifier& satellite);

}  // namespace Trelmar::Configuration
