#include "encoders/DocumentHolder.h"

namespace Halvorn::Encoders {

void DocumentHolder::publish(const String::JSON& newDocument) {
    auto copy = std::make_shared<const String::JSON>(newDocument);
    std::lock_guard lock(mutex);
    document.swap(copy);
    // The old copy is released outside the lock when `copy` goes out of scope.
}

std::shared_ptr<const String::JSON> DocumentHolder::get() const {
    std::lock_guard lock(mutex);
    return document;
}

}  // namespace Halvorn::Encoders
