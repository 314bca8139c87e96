#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codecs/novatel/INSLBandDecoders.h"
#include "gnssdata/CorrectionLink.h"
#include "gnssdata/InterferenceStatus.h"

// The tables and small conversions of the NovAtel data input: INS states, excluded L-band beams, the L-band service
// entitlements, RF spectrum bands, interference paths and the PTP state texts.
namespace Trelmar::Input {

// The INS state code of the output side (0 bad, 1 unaligned, 2 converging, 3 good) for a NovAtel INS status;
// `converged` is bit 6 of the INSPVAX extended status.
std::int32_t insStateCode(std::uint32_t insStatus, bool converged);
// "INS Solution-Good", "INS Alignment-Aligned", ...; "Unknown" for other states.
std::string insStatusText(std::uint32_t insStatus);

// Beams the receiver reports that are never shown or judged.
inline constexpr std::array<std::string_view, 2> excludedBeamNames{"AORE", "POR"};

// Removes every entry whose name is exactly one of the excluded beams, keeping the order of the others.
template <typename Entry>
void removeExcludedBeams(std::vector<Entry>& entries) {
    std::erase_if(entries, [](const Entry& entry) {
        return std::find(excludedBeamNames.begin(), excludedBeamNames.end(), entry.name) != excludedBeamNames.end();
    });
}

// What the L-band unit's service flags entitle: per service (0 the first PPP tier, 1 the second, 2 the station
// service) the levels 1 to 4 that the flags fill, as constellation codes 1 to 4; a level the table leaves blank
// is absent. The PRO option of the first tier is flag 2048.
struct ServiceEntitlements {
    GNSSData::CorrectionLink::ServiceUpdates table;
    // The services with at least one level, in ascending order.
    std::vector<std::int32_t> entitled;
    bool pro = false;
};

ServiceEntitlements entitlementsOf(const std::vector<std::uint32_t>& serviceBits);

// The L-band unit's link status as the engine status keeps it: the first flag in the low byte, the second in
// the high byte.
std::uint16_t lbandStatusWord(bool enabled, bool locked);

// The RF spectrum band (RFSpectrumBand code) of a NovAtel frequency code; GPS L1 for codes without a band.
std::int32_t spectrumBandOf(std::uint32_t frequencyCode);
// The RF spectrum band type (Off, WideBand, PassBand, PostFilterBand) of the log's mode field; Off beyond 3.
std::int32_t spectrumBandTypeOf(std::uint32_t mode);

// The interference detections of an ITDETECTSTATUS log: entries of detection type 0 with their values, of RF
// path 2 (L1) and 3 (L2). Entries of other paths, 4 and 5 included, have no band the detections can hold and are
// left out, so that they never keep the others from being reported.
GNSSData::InterferenceStatus interferenceOf(const std::vector<Halvorn::NovAtel::ITDetectStatusEntry>& entries);

// The PTP status and source texts of a radio status code (the port states of IEEE 1588).
std::pair<std::string, std::string> ptpStatusOf(std::uint32_t code);

}  // namespace Trelmar::Input
