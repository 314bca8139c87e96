#include "configuration/TidesSetup.h"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "configuration/OutputSectionParsers.h"

namespace Trelmar::Configuration {
namespace {

using Halvorn::String::JSON;

constexpr std::int64_t defaultAveragingInterval = 600;

// Read with its sign: a narrowing read would turn -600 into an interval of 136 years and 2^32 + 600 into 600.
std::int64_t averagingInterval(const JSON& tides) {
    const JSON* value = tides.find("AveragingInterval");
    if (value == nullptr) return defaultAveragingInterval;
    try {
        return static_cast<std::int64_t>(value->get<std::uint64_t>());
    } catch (...) {
        return defaultAveragingInterval;
    }
}

}  // namespace

bool setupTidesProcessor(std::unique_ptr<Tides::TidesProcessor>& processor, const JSON& tides,
                         const std::filesystem::path& applicationDirectory, Output::OutputManager& outputManager) {
    if (!processor) processor = std::make_unique<Tides::TidesProcessor>(applicationDirectory / tidesDatabaseName);
    // Only a number is a separation: null (which still makes the section complete) or any other kind means none.
    std::optional<double> separation;
    if (const JSON* value = tides.find("GeoidSeperation"); value != nullptr && value->isType(JSON::Type::Number)) {
        separation = value->get<double>();
    }
    const std::string referencePoint = tides.valueOr("ReferencePoint", "");
    try {
        processor->configure(static_cast<std::int32_t>(decodeGeoidModel(tides.valueOr("GeoidModel", ""))),
                             referencePoint, tides.valueOr("ReferenceHeight", 0.0), averagingInterval(tides),
                             separation);
    } catch (const std::invalid_argument&) {
        if (!processor->isConfigured()) processor.reset();
        return false;
    }
    outputManager.setTidesReferencePoint(referencePoint);
    outputManager.setTidesProcessor(processor.get());
    return true;
}

}  // namespace Trelmar::Configuration
