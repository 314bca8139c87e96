/*
 * Holds geoids by model code behind one mutex and answers separation queries from them. A query
 * keeps the lock through the grid read, so a concurrent add cannot destroy the geoid in use.
 */
#include "geoid/GeoidManager.h"

#include <gsl/assert>
#include <utility>

namespace Halvorn::GeophysicalModel {
namespace {

constexpr std::int32_t noModel = 3;

}  // namespace

GeoidManager& GeoidManager::instance() {
    static GeoidManager manager;
    return manager;
}

bool GeoidManager::hasModel(std::int32_t model) const {
    std::lock_guard lock(mutex);
    return geoids.contains(model);
}

void GeoidManager::add(std::unique_ptr<IGeoid> geoid) {
    if (!geoid || !geoid->isLoaded()) return;
    // Read before the move below, which leaves geoid empty.
    const std::int32_t model = geoid->getModel();
    Expects(model != noModel);
    std::unique_ptr<IGeoid> replaced;
    {
        std::lock_guard lock(mutex);
        auto& held = geoids[model];
        replaced = std::exchange(held, std::move(geoid));
    }
    // A replaced grid (up to 75 MB) is freed after the lock is released.
}

double GeoidManager::getSeparation(const Core::GeodeticVector& position, std::int32_t model) const {
    std::lock_guard lock(mutex);
    const auto found = geoids.find(model);
    // A true separation can also be 0.0, so the result alone does not tell a caller that a geoid
    // answered.
    if (found == geoids.end() || !found->second->contains(position)) return 0.0;
    return found->second->getSeparation(position);
}

}  // namespace Halvorn::GeophysicalModel
