#pragma once

#include <memory>
#include <mutex>

#include "core/JSON.h"

namespace Halvorn::Encoders {

// The configuration document as the monitoring encoders read it: an immutable copy, replaced whole by the
// configuration on every change. A reader keeps the copy it took for as long as it needs it, so it never sees
// a document changing under it and never waits for the configuration's own lock.
class DocumentHolder {
public:
    // Stores a copy of the document; readers that took the previous one keep it.
    void publish(const String::JSON& document);
    // The newest copy; null until the first publish.
    std::shared_ptr<const String::JSON> get() const;

private:
    mutable std::mutex mutex;
    std::shared_ptr<const String::JSON> document;
};

}  // namespace Halvorn::Encoders
