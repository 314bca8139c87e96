// The systemd unit of the engine, checked by systemd's own verifier and security assessment where they are
// installed, and its restart policy against the engine's exit codes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/EngineProcess.h"
#include "core/JSON.h"
#include "core/StringUtils.h"
#include "support/ShellCommand.h"

namespace ServiceUnitTestFile {

#ifndef TRELMAR_SERVICE_UNIT
#error "TRELMAR_SERVICE_UNIT must name the unit file"
#endif

namespace {

namespace fs = std::filesystem;
using Halvorn::String::JSON;
using TestSupport::CommandRun;
using TestSupport::runCommand;

constexpr std::string_view installDirectory = "/opt/trelmar/";

std::optional<fs::path> findProgram(std::string_view name) {
    const char* path = std::getenv("PATH");
    for (std::string_view folder : Halvorn::String::split(path != nullptr ? path : "", false, ':')) {
        fs::path candidate = fs::path(folder) / name;
        if (!folder.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// The unit as shipped, with its install directory moved to the runtime directory, which holds the engine: the
// verifier checks that ExecStart names an executable program.
fs::path movedUnit(const EngineTest::EngineProcess& runtime) {
    const std::string unit = EngineTest::readWholeFile(TRELMAR_SERVICE_UNIT);
    EXPECT_THAT(unit, testing::HasSubstr("ExecStart=" + std::string(installDirectory) + "trelmar\n"));
    std::string moved;
    for (std::size_t at = 0;;) {
        const std::size_t found = unit.find(installDirectory, at);
        moved += unit.substr(at, found - at);
        if (found == std::string::npos) break;
        moved += (runtime.directory() / "").string();
        at = found + installDirectory.size();
    }
    runtime.writeFile("trelmar.service", moved);
    return runtime.path("trelmar.service");
}

// The values the unit gives a setting of its [Service] section, in order; an empty assignment clears the earlier
// ones, as systemd reads it.
std::vector<std::string> settingValues(std::string_view name) {
    std::vector<std::string> values;
    std::istringstream unit(EngineTest::readWholeFile(TRELMAR_SERVICE_UNIT));
    const std::string prefix = std::string(name) + "=";
    for (std::string line; std::getline(unit, line);) {
        if (!line.starts_with(prefix)) continue;
        const std::string value = line.substr(prefix.size());
        if (value.empty()) values.clear();
        for (std::string_view word : Halvorn::String::split(value, false, ' ')) values.emplace_back(word);
    }
    return values;
}

TEST(ServiceUnit, SystemdVerifiesTheUnit) {
    const std::optional<fs::path> analyze = findProgram("systemd-analyze");
    if (!analyze) GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    EngineTest::EngineProcess runtime;
    // The service's user need not exist here: the verifier checks the unit, not the machine's accounts.
    const CommandRun verify = runCommand(analyze->string() + " verify '" + movedUnit(runtime).string() + "'");
    EXPECT_EQ(verify.status, 0) << verify.output;
    // A warning (an unknown key, a bad value that systemd would ignore) fails it too.
    EXPECT_EQ(verify.output, "");
}

// systemd's own assessment of the unit's sandbox: the engine runs as a user of its own without any privilege.
TEST(ServiceUnit, RunsAsAnUnprivilegedUserOfItsOwn) {
    const std::optional<fs::path> analyze = findProgram("systemd-analyze");
    if (!analyze) GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    EngineTest::EngineProcess runtime;
    const CommandRun security =
        runCommand(analyze->string() + " security --offline=yes --json=short '" + movedUnit(runtime).string() + "'");
    ASSERT_EQ(security.status, 0) << security.output;
    const JSON rows = JSON::parse(security.output);
    std::map<std::string, bool> assessed;
    std::map<std::string, std::string> descriptions;
    for (const JSON& row : rows.asArray()) {
        const JSON& set = row.at("set");
        const std::string name = row.at("name").get<std::string>();
        assessed[name] = set.isType(JSON::Type::Boolean) && set.get<bool>();
        descriptions[name] = row.at("description").get<std::string>();
    }
    // Its group may read what it creates (systemd counts only 0077 as set), other users may not.
    EXPECT_THAT(descriptions["UMask="], testing::Not(testing::HasSubstr("world-readable")));
    const std::vector<std::string> wanted{"User=/DynamicUser=",
                                          "NoNewPrivileges=",
                                          "CapabilityBoundingSet=~CAP_SYS_ADMIN",
                                          "CapabilityBoundingSet=~CAP_SET(UID|GID|PCAP)",
                                          "CapabilityBoundingSet=~CAP_(DAC_*|FOWNER|IPC_OWNER)",
                                          "CapabilityBoundingSet=~CAP_NET_(BIND_SERVICE|BROADCAST|RAW)",
                                          "RestrictNamespaces=~user",
                                          "SystemCallFilter=~@privileged",
                                          "ProtectHostname=",
                                          "ProtectKernelTunables=",
                                          "RestrictAddressFamilies=~AF_PACKET"};
    for (const std::string& name : wanted) {
        ASSERT_TRUE(assessed.contains(name)) << name << "\n" << security.output;
        EXPECT_TRUE(assessed[name]) << name;
    }
}

// A recording that a configuration puts under /tmp is the machine's, as it is on the command line: a private /tmp
// would hide it from everybody else and delete it whenever the service stops.
TEST(ServiceUnit, ARecordingUnderTmpStaysInTheMachinesTmp) {
    EXPECT_THAT(settingValues("PrivateTmp"), testing::AnyOf(testing::IsEmpty(), testing::ElementsAre("no")));
}

// /sys stays read-only for the engine and the Moxa tool it runs; the service guide's drop-in for a GPIO line that the
// tool drives there is one that systemd takes, also before the line is there (one that the tool exports itself, or that
// appears later in boot): systemd fails the start (226/NAMESPACE) on a ReadWritePaths= path that does not exist unless
// the path carries the leading '-' that tells it to skip a missing one.
TEST(ServiceUnit, TheServiceGuidesDropInForAGpioLineIsOneSystemdTakes) {
    const std::optional<fs::path> analyze = findProgram("systemd-analyze");
    if (!analyze) GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    const std::string readme = EngineTest::readWholeFile(fs::path(TRELMAR_SOURCE_DIR) / "docs/service.md");
    const std::size_t setting = readme.find("\n  ReadWritePaths=");
    ASSERT_NE(setting, std::string::npos);
    const std::size_t begin = readme.rfind("```ini\n", setting);
    const std::size_t end = readme.find("```", setting);
    ASSERT_NE(begin, std::string::npos);
    const std::string block = readme.substr(begin, end - begin);
    std::string dropIn;  // the block without its fences and the indentation of its list item
    std::vector<std::string> paths;
    for (std::string_view line : Halvorn::String::split(block, false, '\n')) {
        if (line.starts_with("```")) continue;
        const std::string_view entry = line.substr(std::min<std::size_t>(2, line.size()));
        dropIn += std::string(entry) + "\n";
        if (entry.starts_with("ReadWritePaths=")) {
            for (std::string_view path : Halvorn::String::split(entry.substr(15), false, ' ')) {
                paths.emplace_back(path);
            }
        }
    }
    EXPECT_THAT(dropIn, testing::StartsWith("[Service]\nReadWritePaths="));
    ASSERT_THAT(paths, testing::Not(testing::IsEmpty()));
    for (const std::string& path : paths) {
        EXPECT_THAT(path, testing::StartsWith("-/sys/")) << "a line that is not there yet fails the start";
    }

    EngineTest::EngineProcess runtime;
    const fs::path unit = movedUnit(runtime);
    runtime.writeFile("trelmar.service.d/gpio.conf", dropIn);
    const CommandRun verify = runCommand(analyze->string() + " verify '" + unit.string() + "'");
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_EQ(verify.output, "");
}

// A mistake on the command line or in the configuration it names stays a mistake however often the engine starts:
// the service stops on it. An unexpected error may pass, so the service starts the engine again after it.
TEST(ServiceUnit, AMistakeOnTheCommandLineStopsTheServiceAnyOtherFailureRestartsIt) {
    ASSERT_EQ(settingValues("Restart"), std::vector<std::string>{"on-failure"});
    const std::vector<std::string> prevented = settingValues("RestartPreventExitStatus");
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        bool restarted;
    };
    const std::vector<Case> cases{
        {{"--config=Nowhere"}, 78, false},           // names no configuration
        {{"--replay=/nonexistent/run"}, 64, false},  // names no recording
        {{"--no-such-option"}, 70, true},            // an option error, reported as the engine's own error
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        EngineTest::EngineProcess engine;
        EXPECT_EQ(engine.run(c.arguments), c.exitCode) << engine.output() << engine.errors();
        EXPECT_EQ(std::ranges::find(prevented, std::to_string(c.exitCode)) == prevented.end(), c.restarted);
    }
}

}  // namespace

}  // namespace ServiceUnitTestFile
