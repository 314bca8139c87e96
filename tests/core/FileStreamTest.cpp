/*
 * Holds FileStream, InputFile and OutputFile to the open, read, write and close behaviour of the
 * standard file streams, with the added rule that their descriptor is close-on-exec. Each test
 * works in its own temporary directory, reads the file back through a plain std::ifstream, and
 * searches the process's open descriptors to see whether the file is still held.
 */
#include "core/FileStream.h"

#include "core/TemporaryDirectory.h"
#include "support/OpenDescriptors.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace FileStreamTestFile {

using Halvorn::Core::FileStream;
using Halvorn::Core::InputFile;
using Halvorn::Core::OutputFile;
namespace fs = std::filesystem;

namespace {

// A missing file gives nullopt, which keeps it apart from an empty one. Writers must be closed or
// flushed first, or their buffered text is not seen here.
std::optional<std::string> contents(const fs::path& path) {
    if (!fs::exists(path)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Whether this process holds the file open, and every descriptor of it is close-on-exec.
std::optional<bool> heldCloseOnExec(const fs::path& path) {
    std::optional<bool> held;
    for (const auto& descriptor : TestSupport::openDescriptors(::getpid())) {
        // Descriptor targets are compared with the resolved path, so a temporary directory behind
        // a symbolic link still matches. canonical throws for a missing file, so the file has to
        // exist.
        if (descriptor.target != fs::canonical(path).string()) continue;
        // The first match starts from true, and a single descriptor without the flag makes the
        // result false for good.
        held = held.value_or(true) && descriptor.closeOnExec;
    }
    return held;
}

}  // namespace

// Each mode as std::fstream takes it: whether it opens, what it reads, what the file holds after "new\n" is
// written; and the descriptor is close-on-exec whatever the mode.
TEST(FileStreamTest, OpensWithTheModesOfTheStandardStreamsAndCloseOnExec) {
    using std::ios;
    struct Case {
        const char* name;
        ios::openmode mode;
        bool exists;  // the file holds "old\n" before
        bool opens;
        const char* firstWord;             // what a read gives first; nullptr: nothing is read
        std::optional<std::string> after;  // the file after the write and the close
    };
    // trunc without out is refused, whereas app alone already implies writing. in with out needs
    // an existing file unless trunc or app is added. With ate the position starts at the end, so
    // that case writes and has nothing to read.
    const Case cases[] = {
        {"out truncates", ios::out, true, true, nullptr, "new\n"},
        {"out creates", ios::out | ios::binary, false, true, nullptr, "new\n"},
        {"out trunc", ios::out | ios::trunc, true, true, nullptr, "new\n"},
        {"app appends", ios::app, true, true, nullptr, "old\nnew\n"},
        {"out app creates", ios::out | ios::app, false, true, nullptr, "new\n"},
        {"in reads", ios::in, true, true, "old", "old\n"},
        {"in of a missing file", ios::in, false, false, nullptr, std::nullopt},
        {"in out keeps", ios::in | ios::out, true, true, "old", std::nullopt},
        {"in out of a missing file", ios::in | ios::out, false, false, nullptr, std::nullopt},
        {"in out trunc", ios::in | ios::out | ios::trunc, true, true, nullptr, "new\n"},
        {"in out app creates", ios::in | ios::out | ios::app | ios::binary, false, true, nullptr, "new\n"},
        {"in out ate", ios::in | ios::out | ios::ate, true, true, nullptr, "old\nnew\n"},
        {"trunc alone", ios::trunc, true, false, nullptr, "old\n"},
        {"in trunc", ios::in | ios::trunc, true, false, nullptr, "old\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryDirectory directory;
        const fs::path path = directory.path() / "file.txt";
        if (c.exists) std::ofstream(path) << "old\n";

        FileStream file(path, c.mode);
        ASSERT_EQ(file.is_open(), c.opens);
        if (!c.opens) {
            EXPECT_TRUE(file.fail());
            // A refused open must neither create the file nor truncate it.
            EXPECT_EQ(contents(path), c.exists ? std::optional<std::string>("old\n") : std::nullopt);
            continue;
        }
        EXPECT_TRUE(file.good());
        EXPECT_EQ(heldCloseOnExec(path), true);
        if (c.firstWord != nullptr) {
            std::string word;
            // Extraction stops at the newline without reaching the end of the file, so the stream
            // has not failed when it is closed.
            file >> word;
            EXPECT_EQ(word, c.firstWord);
        }
        // A case either reads or writes, because switching direction on one file buffer needs a
        // seek in between.
        if ((c.mode & (ios::out | ios::app)) != 0 && c.firstWord == nullptr) file << "new\n";
        file.close();
        EXPECT_FALSE(file.fail());
        EXPECT_EQ(heldCloseOnExec(path), std::nullopt) << "still open after the close";
        if (c.after) {
            EXPECT_EQ(contents(path), c.after);
        }
    }
}

TEST(FileStreamTest, InputAndOutputFilesImplyTheirDirectionAsTheStandardOnesDo) {
    TemporaryDirectory directory;
    const fs::path path = directory.path() / "log.txt";

    OutputFile output;
    output.open(path, std::ios::app);
    output << "first\n";
    output.close();
    // The temporary is destroyed at the end of the statement, which flushes and closes it before
    // contents looks at the file.
    OutputFile(path, std::ios::app) << "second\n";
    EXPECT_EQ(contents(path), "first\nsecond\n");

    InputFile input(path, std::ios::binary);
    std::string line;
    std::getline(input, line);
    EXPECT_EQ(line, "first");
    EXPECT_EQ(heldCloseOnExec(path), true);

    // Without app, opening for output empties the file, so the two earlier lines are gone.
    OutputFile(path) << "third\n";
    EXPECT_EQ(contents(path), "third\n");
}

TEST(FileStreamTest, CloseKeepsAnEarlierFailureAndFailsWhenNothingIsOpen) {
    TemporaryDirectory directory;
    const fs::path path = directory.path() / "data.bin";
    std::ofstream(path) << "data";

    InputFile readOnly(path);
    // The flush pushes the text towards a file opened only for reading, so the failure shows
    // before the close, which itself succeeds and must not clear it.
    readOnly << "cannot be written" << std::flush;
    readOnly.close();
    EXPECT_TRUE(readOnly.fail()) << "the failed write is still seen after the close";

    OutputFile file;
    file.close();
    EXPECT_TRUE(file.fail());
    file.open(path, std::ios::app);
    EXPECT_TRUE(file.good()) << "an open clears the state";
    file.open(path, std::ios::app);
    // The second open sets the fail state but leaves the first file open.
    EXPECT_TRUE(file.fail()) << "already open";
    EXPECT_TRUE(file.is_open());
}

}  // namespace FileStreamTestFile
