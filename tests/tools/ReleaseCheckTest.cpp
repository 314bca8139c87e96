// scripts/release-check.sh, which compiles the sources a change touched as the release build does: run on a copy of
// the tree in a git repository of its own, beside a stand-in for the test build whose dependency records name the
// tree's files the way the compiler gave them (absolute paths, or relative to the build as ccache with a base_dir
// gives them).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/TemporaryDirectory.h"
#include "support/ShellCommand.h"

namespace ReleaseCheckTestFile {

using TestSupport::quoted;
using TestSupport::runCommand;
using testing::HasSubstr;
namespace fs = std::filesystem;

namespace {

const fs::path source = TRELMAR_SOURCE_DIR;

// The header of the change, the engine source and the test file that include it, and a test file of the same batch
// that does not.
const std::string header = "src/core/GeodeticVector.h";
const std::string engineSource = "src/core/GeodeticVector.cpp";
const std::string includingTest = "tests/core/GeodeticVectorTest.cpp";
const std::string otherTest = "tests/core/AtomicFileTest.cpp";

// The objects of the release build.
const std::string engineObject = "src/core/CMakeFiles/trelmar_core.dir/GeodeticVector.cpp.o";
const std::string includingTestObject = "tests/core/CMakeFiles/core_GeodeticVectorTest.dir/GeodeticVectorTest.cpp.o";
const std::string otherTestObject = "tests/core/CMakeFiles/core_AtomicFileTest.dir/AtomicFileTest.cpp.o";

class ReleaseCheckTest : public testing::Test {
protected:
    // One copy of the tree for the whole suite: the files git lists in this one (the working copy's, so that the
    // script under test is the one being changed), committed, then a commit that changes the header.
    static void SetUpTestSuite() {
        scratch = std::make_unique<TemporaryDirectory>();
        const fs::path tree = scratch->path() / "tree";
        fs::create_directories(tree);
        const std::string git = "git -c user.name=test -c user.email=test@localhost -C " + quoted(tree) + " ";
        for (const std::string& line :
             {"git -C " + quoted(source) + " ls-files -z --cached --others --exclude-standard | (cd " +
                  quoted(source) + " && tar --null -T - -cf -) | tar -xf - -C " + quoted(tree),
              git + "init -q", git + "add -A", git + "commit -q -m base",
              "echo '// changed' >> " + quoted(tree / header), git + "commit -q -am change"}) {
            const auto run = runCommand(line);
            ASSERT_EQ(run.status, 0) << line << "\n" << run.output;
        }
    }
    static void TearDownTestSuite() { scratch.reset(); }

    static fs::path tree() { return scratch->path() / "tree"; }
    static fs::path releaseBuild() { return scratch->path() / "release-check"; }

    // A stand-in for the test build: ninja's records of the engine object and of a batch of test files, each with
    // the files the compiler named, in the given form.
    static fs::path testBuild(const std::string& name, const std::string& root) {
        const fs::path build = scratch->path() / name;
        fs::create_directories(build);
        const std::vector<std::pair<std::string, std::vector<std::string>>> objects{
            {engineObject, {engineSource, header}},
            {"tests/core/CMakeFiles/core_tests.dir/Unity/unity_0_cxx.cxx.o", {otherTest, includingTest, header}}};
        std::ofstream ninja(build / "build.ninja");
        ninja << "rule record\n  command = printf '%s: %s\\n' $out '$paths' > $out.d && : > $out\n"
                 "  depfile = $out.d\n  deps = gcc\n";
        for (const auto& [object, files] : objects) {
            ninja << "build " << object << ": record\n  paths =";
            for (const std::string& file : files) ninja << ' ' << root << file;
            ninja << '\n';
        }
        ninja.close();
        const auto run = runCommand("ninja -C " + quoted(build));
        EXPECT_EQ(run.status, 0) << run.output;
        return build;
    }

    static TestSupport::CommandRun releaseCheck(const fs::path& testBuild, const std::string& base) {
        return runCommand("cd " + quoted(tree()) + " && TRELMAR_TEST_BUILD_DIR=" + quoted(testBuild) +
                          " TRELMAR_RELEASE_CHECK_DIR=" + quoted(releaseBuild()) + " bash scripts/release-check.sh " +
                          base);
    }

    static bool compiled(const std::string& object) { return fs::exists(releaseBuild() / object); }

    static std::unique_ptr<TemporaryDirectory> scratch;
};

std::unique_ptr<TemporaryDirectory> ReleaseCheckTest::scratch;

TEST_F(ReleaseCheckTest, NothingChangedSinceTheBaseCompilesNothing) {
    const auto run = releaseCheck(testBuild("unchanged", (tree() / "").string()), "HEAD");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("release check: no source touched since"));
}

// The compiler names the files as it was given them: absolute paths from CMake, or paths relative to the build
// where ccache's base_dir rewrote them.
class ReleaseCheckRecordsTest : public ReleaseCheckTest, public testing::WithParamInterface<bool> {};

TEST_P(ReleaseCheckRecordsTest, AChangedHeaderCompilesTheSourcesWhoseRecordsNameIt) {
    const bool absolute = GetParam();
    fs::remove_all(releaseBuild() / "src");
    fs::remove_all(releaseBuild() / "tests");
    const fs::path build = testBuild(absolute ? "absolute" : "relative",
                                     absolute ? (tree() / "").string() : "../tree/");
    const auto run = releaseCheck(build, "HEAD~1");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("release check: 2 sources at -O3")) << run.output;
    EXPECT_TRUE(compiled(engineObject));
    EXPECT_TRUE(compiled(includingTestObject));
    EXPECT_FALSE(compiled(otherTestObject));
}

INSTANTIATE_TEST_SUITE_P(PathForms, ReleaseCheckRecordsTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "Absolute" : "RelativeToTheBuild";
                         });

}  // namespace
}  // namespace ReleaseCheckTestFile
