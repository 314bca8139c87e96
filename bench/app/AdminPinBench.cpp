// The cost of one administrator PIN check with the stored salted hash: it runs under the configuration
// manager's lock, so it must stay well below 50 ms.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "app/ConfigurationManager.h"

namespace {

void BM_ValidatePIN(benchmark::State& state) {
    std::string pattern = (std::filesystem::temp_directory_path() / "trelmar-pin-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    std::filesystem::path root = pattern;
    Trelmar::StartupSettings settings;
    settings.resourcesDirectory = root / "";
    Trelmar::Configuration::ConfigurationManager manager(settings);
    if (!manager.writeAdminPIN("482915")) throw std::runtime_error("could not store the PIN");
    bool valid = false;
    for (auto _ : state) {
        valid = manager.validatePIN("482915");
        benchmark::DoNotOptimize(valid);
    }
    if (!valid) state.SkipWithError("the stored PIN did not validate");
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_ValidatePIN)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
