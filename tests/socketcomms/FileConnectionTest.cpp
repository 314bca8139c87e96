#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/TemporaryDirectory.h"
#include "socketcomms/FileConnection.h"
#include "socketcomms/ServerTestSupport.h"

namespace Halvorn::SocketComms {
namespace {

namespace fs = std::filesystem;
using Testing::RecordingEncoder;

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct FileConnectionTest : testing::Test {
    TemporaryDirectory temporary;
    fs::path directory = temporary.path();
    RecordingEncoder encoder;
    std::string date = "31/01/2024";

    std::function<std::string()> dateFunction() {
        return [this] { return date; };
    }
};

TEST_F(FileConnectionTest, WithoutDateFunctionAppendsToTheConfiguredFile) {
    const fs::path path = directory / "out" / "tide.txt";
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "earlier\n";
    {
        FileConnection file(&encoder, path, true);
        EXPECT_EQ(encoder.connectCount(), 1);
        file.send("one\n", DataType::Text);
        file.send("two\n", DataType::Binary);
        EXPECT_EQ(contents(path), "earlier\none\ntwo\n");
        EXPECT_EQ(file.getPath(), path);
    }
    EXPECT_EQ(encoder.disconnectCount(), 1);
}

TEST_F(FileConnectionTest, DatedNamesFollowTheConfiguredName) {
    struct Case {
        const char* configured;
        const char* dated;
    };
    const std::vector<Case> cases = {
        {"tide.txt", "tide_20240131.txt"},
        {"tide", "tide_20240131"},
        {".txt", ".txt_20240131"},
        {"tide.v2.log", "tide.v2_20240131.log"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configured);
        const fs::path path = directory / "out" / c.configured;
        FileConnection file(&encoder, path, true, dateFunction());
        EXPECT_TRUE(fs::is_directory(directory / "out"));
        file.send("line\n", DataType::Text);
        EXPECT_EQ(contents(directory / "out" / c.dated), "line\n");
        EXPECT_FALSE(fs::exists(path));
    }
}

TEST_F(FileConnectionTest, ChangeOfDateMovesToANewFileWithoutLosingALine) {
    const fs::path path = directory / "tide.txt";
    FileConnection file(&encoder, path, false, dateFunction());
    std::string expectedFirst;
    std::string expectedSecond;
    for (int i = 0; i < 200; ++i) {
        if (i == 120) date = "01/02/2024";
        const std::string line = "line " + std::to_string(i) + "\n";
        file.send(line, DataType::Text);
        (i < 120 ? expectedFirst : expectedSecond) += line;
    }
    file.close();
    EXPECT_EQ(contents(directory / "tide_20240131.txt"), expectedFirst);
    EXPECT_EQ(contents(directory / "tide_20240201.txt"), expectedSecond);
    EXPECT_EQ(file.getCurrentPath(), directory / "tide_20240201.txt");
}

TEST_F(FileConnectionTest, ExistingDatedFileIsReplacedOnlyWhenTheOwnerSaysSo) {
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace);
        fs::create_directories(directory);
        std::ofstream(directory / "tide_20240131.txt") << "old run\n";
        {
            FileConnection file(&encoder, directory / "tide.txt", true, dateFunction(), [replace] { return replace; });
            file.send("new\n", DataType::Text);
        }
        EXPECT_EQ(contents(directory / "tide_20240131.txt"), replace ? "new\n" : "old run\nnew\n");
        fs::remove_all(directory);
    }
}

TEST_F(FileConnectionTest, NameThatAlreadyCarriesTheDateKeyIsWrittenToo) {
    const fs::path path = directory / "log20240131.txt";
    FileConnection file(&encoder, path, true, dateFunction());
    file.send("kept\n", DataType::Text);
    EXPECT_EQ(contents(path), "kept\n");
}

TEST_F(FileConnectionTest, CloseTellsTheListenerOnceAndStopsWriting) {
    const fs::path path = directory / "tide.txt";
    FileConnection file(&encoder, path, true);
    file.send("before\n", DataType::Text);
    file.close();
    file.close();
    file.send("after\n", DataType::Text);
    EXPECT_EQ(encoder.disconnectCount(), 1);
    EXPECT_EQ(contents(path), "before\n");
    EXPECT_TRUE(file.isLocal());
}

TEST_F(FileConnectionTest, DirectoryThatCannotBeCreatedThrows) {
    fs::create_directories(directory);
    std::ofstream(directory / "plain") << "a file, not a directory";
    EXPECT_THROW(FileConnection(&encoder, directory / "plain" / "sub" / "tide.txt", true), fs::filesystem_error);
    EXPECT_EQ(encoder.connectCount(), 0);
}

}  // namespace
}  // namespace Halvorn::SocketComms
