#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/JSON.h"
#include "encoders/DocumentHolder.h"
#include "encoders/VMSThresholds.h"
#include "receivers/settings/ReceiverModel.h"

namespace Halvorn::Encoders {

// The settings of one monitoring output, filled by the activation before the output is added. The encoder
// keeps its own copy.
class VMSConfiguration {
public:
    static constexpr std::int64_t defaultEventHistoryLength = 100;

    bool hasPermissions() const { return permissions.has_value(); }
    // Only when hasPermissions.
    const Trelmar::Configuration::ReceiverModel& getPermissions() const { return *permissions; }
    void setPermissions(const Trelmar::Configuration::ReceiverModel& model) { permissions = model; }

    bool hasThresholds() const { return thresholds.has_value(); }
    // Only when hasThresholds.
    const VMSThresholds& getThresholds() const { return *thresholds; }
    void setThresholds(const VMSThresholds& values) { thresholds = values; }

    std::string_view getVersion() const { return version; }
    void setVersion(std::string text) { version = std::move(text); }
    std::string_view getSource() const { return source; }
    void setSource(std::string text) { source = std::move(text); }

    std::int64_t getEventHistoryLength() const { return eventHistoryLength; }

    // The newest published copy of the configuration document; null without a holder or before the first
    // publish.
    std::shared_ptr<const String::JSON> getConfiguration() const { return document ? document->get() : nullptr; }
    // The holder the configuration publishes its document to.
    void setConfiguration(std::shared_ptr<const DocumentHolder> holder) { document = std::move(holder); }

private:
    std::optional<Trelmar::Configuration::ReceiverModel> permissions;
    std::optional<VMSThresholds> thresholds;
    std::string version;
    std::string source;
    std::int64_t eventHistoryLength = defaultEventHistoryLength;
    std::shared_ptr<const DocumentHolder> document;
};

}  // namespace Halvorn::Encoders
