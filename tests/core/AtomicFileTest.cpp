/*
 * Tests that a file is replaced as a whole or not at all, covering its contents, its permissions,
 * the names of temporary files and the clean-up after failure. The fixture tests work inside a
 * temporary directory and count its entries to catch a temporary file left behind. Two of them
 * change the umask, which belongs to the whole process, so it is put back right after the writes.
 */
#include "core/AtomicFile.h"

#include "core/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <sys/stat.h>

namespace AtomicFileTestFile {

using Halvorn::Core::replacedFileName;
using Halvorn::Core::writeFileAtomically;
namespace fs = std::filesystem;

namespace {

class AtomicFileTest : public testing::Test {
protected:
    // Binary mode compares the bytes as stored. A file that cannot be opened reads as an empty
    // string.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Counts the top level only, including any temporary file.
    std::ptrdiff_t entries() const { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); }

    // Must be declared before dir, which is initialised from it.
    TemporaryDirectory temporary;
    const fs::path& dir = temporary.path();
};

}  // namespace

TEST_F(AtomicFileTest, CreatesAndReplacesWithoutLeavingTemporaries) {
    const fs::path file = dir / "state.json";
    writeFileAtomically(file, "first\n");
    EXPECT_EQ(read(file), "first\n");

    const std::string large(1 << 20, 'x');
    writeFileAtomically(file, large);
    EXPECT_EQ(read(file), large);

    writeFileAtomically(file, "");
    EXPECT_EQ(read(file), "");
    // One entry shows that the empty file exists and that three writes left no temporary.
    EXPECT_EQ(entries(), 1);
}

TEST_F(AtomicFileTest, AReaderOfTheOldFileNeverSeesTheNewContents) {
    const fs::path file = dir / "LeapSeconds.lsf";
    writeFileAtomically(file, "old contents\n");
    // Opened before the replacement but read after it, so the line must come from the old file,
    // which a write in place would have changed.
    std::ifstream reader(file);
    writeFileAtomically(file, "new contents, longer than the old\n");
    std::string line;
    std::getline(reader, line);
    EXPECT_EQ(line, "old contents");
    EXPECT_EQ(read(file), "new contents, longer than the old\n");
}

TEST_F(AtomicFileTest, KeepsThePermissionsOfAnExistingFile) {
    const fs::path file = dir / "pin";
    writeFileAtomically(file, "1234");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    writeFileAtomically(file, "5678");
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    const mode_t previous = ::umask(027);
    writeFileAtomically(dir / "new", "x");
    ::umask(previous);
    // A new file follows the umask: 0666 without the bits of 027 is 0640.
    EXPECT_EQ(fs::status(dir / "new").permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(AtomicFileTest, NamedPermissionsHoldForNewAndReplacedFiles) {
    const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    // With no mask in force, the restricted mode can only come from the argument.
    const mode_t previous = ::umask(0);
    writeFileAtomically(dir / "secret", "1234", ownerOnly);
    writeFileAtomically(dir / "open", "x");
    // Opened to everyone first, so that keeping the existing permissions would fail the check.
    fs::permissions(dir / "open", fs::perms::all);
    writeFileAtomically(dir / "open", "5678", ownerOnly);
    ::umask(previous);
    EXPECT_EQ(fs::status(dir / "secret").permissions(), ownerOnly);
    EXPECT_EQ(fs::status(dir / "open").permissions(), ownerOnly);
    EXPECT_EQ(read(dir / "open"), "5678");
}

TEST(AtomicFileNames, TemporaryNamesTellTheFileTheyWereToReplace) {
    struct Case {
        const char* name;
        std::optional<std::string> replaced;
    };
    // A temporary name is a dot, the file name, another dot and six letters or digits. Five or
    // seven characters, a hyphen, no leading dot or an empty file name all give nullopt.
    for (const Case& c : std::vector<Case>{{".0.kjc.a1B2c3", "0.kjc"},
                                           {".admin_pin.conf.ZZZZZZ", "admin_pin.conf"},
                                           {"..hidden.000000", ".hidden"},
                                           {".0.kjc.a1B2c", std::nullopt},
                                           {".0.kjc.a1B2c34", std::nullopt},
                                           {".0.kjc.a1-2c3", std::nullopt},
                                           {"0.kjc.a1B2c3", std::nullopt},
                                           {"..abcdef", std::nullopt},
                                           {"0.kjc", std::nullopt}}) {
        EXPECT_EQ(replacedFileName(c.name), c.replaced) << c.name;
    }
}

TEST_F(AtomicFileTest, FailuresThrowAndLeaveNothingBehind) {
    // A missing parent directory is an error and is not created.
    EXPECT_THROW(writeFileAtomically(dir / "missing" / "file", "x"), std::system_error);
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // A directory in the way cannot be replaced by a file.
    fs::create_directory(dir / "taken");
    fs::path inside = dir / "taken" / "keep";
    writeFileAtomically(inside, "kept");
    EXPECT_THROW(writeFileAtomically(dir / "taken", "x"), std::system_error);
    EXPECT_EQ(read(inside), "kept");
    // Only the directory itself remains, so the failed write removed its temporary.
    EXPECT_EQ(entries(), 1);
}

}  // namespace AtomicFileTestFile
