// The systemd unit of the engine, checked by systemd's own verifier where it is installed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/EngineProcess.h"
#include "core/StringUtils.h"

namespace ServiceUnitTestFile {

#ifndef TRELMAR_SERVICE_UNIT
#error "TRELMAR_SERVICE_UNIT must name the unit file"
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::string_view installDirectory = "/opt/trelmar/";

std::optional<fs::path> findProgram(std::string_view name) {
    const char* path = std::getenv("PATH");
    for (std::string_view folder : Halvorn::String::split(path != nullptr ? path : "", false, ':')) {
        fs::path candidate = fs::path(folder) / name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

TEST(ServiceUnit, SystemdVerifiesTheUnit) {
    const std::optional<fs::path> analyze = findProgram("systemd-analyze");
    if (!analyze) GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";

    // The unit as shipped, with its install directory moved to a runtime directory that holds the engine: the
    // verifier checks that ExecStart names an executable program.
    const std::string unit = EngineTest::readWholeFile(TRELMAR_SERVICE_UNIT);
    ASSERT_THAT(unit, testing::HasSubstr("ExecStart=" + std::string(installDirectory) + "trelmar\n"));
    EngineTest::EngineProcess runtime;
    std::string moved;
    for (std::size_t at = 0;;) {
        const std::size_t found = unit.find(installDirectory, at);
        moved += unit.substr(at, found - at);
        if (found == std::string::npos) break;
        moved += (runtime.directory() / "").string();
        at = found + installDirectory.size();
    }
    runtime.writeFile("trelmar.service", moved);

    const std::string command = analyze->string() + " verify '" + runtime.path("trelmar.service").string() + "' 2>&1";
    FILE* verifier = ::popen(command.c_str(), "r");
    ASSERT_NE(verifier, nullptr);
    std::string output;
    char buffer[512];
    while (std::size_t count = std::fread(buffer, 1, sizeof buffer, verifier)) output.append(buffer, count);
    const int status = ::pclose(verifier);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    // A warning (an unknown key, a bad value that systemd would ignore) fails it too.
    EXPECT_EQ(output, "");
}

}  // namespace

}  // namespace ServiceUnitTestFile
