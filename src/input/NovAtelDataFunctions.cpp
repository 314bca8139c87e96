/*
 * Translates the codes and flag bits of NovAtel logs into the codes and texts of the engine, by
 * switch, table lookup or bit test. The functions keep no state and do not call each other, so
 * they can be used in any order. A code that has no entry is not an error: it gets a default
 * result, or its entry is skipped.
 */
#include "input/NovAtelDataFunctions.h"

#include <map>

#include "gnssdata/InterferenceDetection.h"

namespace Trelmar::Input {

namespace {

// One level of the entitlement table: the service flag bits of which any one fills it.
struct EntitlementLevel {
    std::int32_t service;
    std::int32_t level;
    std::uint32_t bits;
};

// The bits overlap so that a higher flag also fills the levels below it: 512 fills levels 1 and 2
// of service 0, 1024 fills all four. Keep the rows of a service together and the services
// ascending, because entitlementsOf relies on that order.
constexpr std::array<EntitlementLevel, 8> entitlementTable{{
    {0, 1, 256 | 512 | 1024},
    {0, 2, 512 | 1024},
    {0, 3, 1024},
    {0, 4, 1024},
    {1, 1, 16 | 32},
    {1, 2, 32},
    {2, 1, 1 | 2},
    {2, 2, 2},
}};

constexpr std::uint32_t proBit = 2048;

// NovAtel frequency code -> RF spectrum band code.
const std::map<std::uint32_t, std::int32_t> spectrumBands{
    {0, 0},   {1, 1},   {2, 3},   {3, 4},   {5, 2},  {6, 19},  {7, 6},  {8, 7},   {9, 8},   {11, 10},
    {12, 14}, {13, 16}, {14, 17}, {15, 18}, {17, 9}, {18, 15}, {19, 5}, {21, 11}, {22, 12}, {23, 13},
};

constexpr std::uint32_t l1Path = 2;
constexpr std::uint32_t l2Path = 3;

}  // namespace

// `converged` matters only for statuses 2, 3 and 6: status 3 gives 3 with it and 2 without, while
// status 7 stays at 2 either way.
std::int32_t insStateCode(std::uint32_t insStatus, bool converged) {
    switch (insStatus) {
        case 1:
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
        case 14:
            return 1;
        case 2:
        case 3:
        case 6:
            return converged ? 3 : 2;
        case 7:
            return 2;
        default:
            return 0;
    }
}

// Covers fewer statuses than insStateCode: 1, 6 and 14 have a state code there but read "Unknown"
// here.
std::string insStatusText(std::uint32_t insStatus) {
    switch (insStatus) {
        case 2:
            return "INS Converged-High Variance";
        case 3:
            return "INS Solution-Good";
        case 7:
            return "INS Alignment-Aligned";
        case 8:
            return "INS Aligning-Determining Orientation";
        case 9:
            return "INS Aligning-Awaiting Initial Position";
        case 10:
            return "INS Aligning-Awaiting Heading";
        case 11:
            return "INS Aligning-Estimating Biases";
        case 12:
            return "INS Aligning-Motion Detection";
        default:
            return "Unknown";
    }
}

// Repeated bits do no harm, as they are merged with OR. For {16, 1} the flags are 17, which fills
// level 1 of services 1 and 2, so `entitled` becomes {1, 2}.
ServiceEntitlements entitlementsOf(const std::vector<std::uint32_t>& serviceBits) {
    std::uint32_t flags = 0;
    for (const std::uint32_t bit : serviceBits) flags |= bit;
    ServiceEntitlements result;
    for (const EntitlementLevel& cell : entitlementTable) {
        const bool filled = (flags & cell.bits) != 0;
        result.table[cell.service][cell.level] = filled;
        // Comparing with the last element is enough to avoid duplicates, since the table lists
        // each service in one run.
        if (filled && (result.entitled.empty() || result.entitled.back() != cell.service)) {
            result.entitled.push_back(cell.service);
        }
    }
    result.pro = (flags & proBit) != 0;
    return result;
}

std::uint16_t lbandStatusWord(bool enabled, bool locked) {
    return static_cast<std::uint16_t>((locked ? 0x100U : 0U) | (enabled ? 1U : 0U));
}

std::int32_t spectrumBandOf(std::uint32_t frequencyCode) {
    const auto found = spectrumBands.find(frequencyCode);
    return found == spectrumBands.end() ? 0 : found->second;
}

std::int32_t spectrumBandTypeOf(std::uint32_t mode) { return mode <= 3 ? static_cast<std::int32_t>(mode) : 0; }

GNSSData::InterferenceStatus interferenceOf(const std::vector<Halvorn::NovAtel::ITDetectStatusEntry>& entries) {
    GNSSData::InterferenceStatus status;
    for (const auto& entry : entries) {
        if (entry.detectionType != 0 || !entry.details) continue;
        std::int32_t kind = 0;
        if (entry.rfPath == l1Path) {
            kind = GNSSData::InterferenceDetection::kindL1;
        } else if (entry.rfPath == l2Path) {
            kind = GNSSData::InterferenceDetection::kindL2;
        } else {
            continue;
        }
        GNSSData::InterferenceDetection detection(kind, entry.details->values[0],
                                                  static_cast<std::int32_t>(entry.details->counts[1]));
        // Must come before isValid, so that the check sees the normalised status.
        detection.normaliseStatus();
        if (detection.isValid()) status.addDetection(detection);
    }
    return status;
}

// Only codes 3, 6, 7 and 9 name a source; unlisted codes, 0 and 5 among them, leave both texts
// empty.
std::pair<std::string, std::string> ptpStatusOf(std::uint32_t code) {
    switch (code) {
        case 1:
        case 4:
        case 8:
            return {"Warning", ""};
        case 2:
            return {"Error", ""};
        case 3:
            return {"None", "None"};
        case 6:
            return {"Good", "Transmitter"};
        case 7:
        case 9:
            return {"Good", "Receiver"};
        default:
            return {"", ""};
    }
}

}  // namespace Trelmar::Input
