#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "geoid/IGeoid.h"

namespace Halvorn::GeophysicalModel {

// The loaded geoid models of the process, one per model code. The registry's lock is always taken before a
// geoid's own.
class GeoidManager {
public:
    // The process-wide registry, created on first use.
    static GeoidManager& instance();

    // An empty registry of its own (tests); the engine uses instance().
    GeoidManager() = default;
    GeoidManager(const GeoidManager&) = delete;
    GeoidManager& operator=(const GeoidManager&) = delete;

    bool hasModel(std::int32_t model) const;
    // Registers a loaded geoid under its model code, replacing (and destroying) the one held for that code; a
    // geoid that is not loaded is destroyed. Code 3 means no geoid and is never added.
    void add(std::unique_ptr<IGeoid> geoid);
    // Metres; 0 when no geoid of that code is held or the position lies outside its grid.
    double getSeparation(const Core::GeodeticVector& position, std::int32_t model) const;

private:
    mutable std::mutex mutex;
    std::map<std::int32_t, std::unique_ptr<IGeoid>> geoids;
};

}  // namespace Halvorn::GeophysicalModel
