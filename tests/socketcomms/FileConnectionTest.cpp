/*
 * Exercises a connection that writes what it is sent into a file, using real files in a temporary
 * directory. The tests cover the configured name as it stands, a name that carries the date given
 * by a callback, and a dated file whose lines are replaced by key. The fixture holds the
 * directory, an encoder that counts connects and disconnects, and the date the callback reads, so
 * a test changes the day by assigning one string. Several tests read the file back while the
 * connection is still open, so the data must have reached the file when send returns.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/TemporaryDirectory.h"
#include "socketcomms/FileConnection.h"
#include "socketcomms/ServerTestSupport.h"

namespace Halvorn::SocketComms::FileConnectionTestFile {
namespace {

namespace fs = std::filesystem;
using Testing::RecordingEncoder;

// Binary mode keeps the line ends as written. A file that cannot be opened reads as "", which
// matches none of the expected texts.
std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct FileConnectionTest : testing::Test {
    TemporaryDirectory temporary;
    // Relies on `temporary` being declared above it, because members are initialised in that
    // order.
    fs::path directory = temporary.path();
    RecordingEncoder encoder;
    // Day, month, year. The file names use the reverse order without slashes: "31/01/2024" becomes
    // 20240131.
    std::string date = "31/01/2024";

    std::function<std::string()> dateFunction() {
        // Captures the fixture and not the text, so an open connection sees a later change of
        // `date`.
        return [this] { return date; };
    }
};

TEST_F(FileConnectionTest, WithoutDateFunctionAppendsToTheConfiguredFile) {
    const fs::path path = directory / "out" / "tide.txt";
    fs::create_directories(path.parent_path());
    // The unnamed stream is flushed and closed at the end of this statement, before the connection
    // opens the same path.
    std::ofstream(path) << "earlier\n";
    {
        FileConnection file(&encoder, path, true);
        EXPECT_EQ(encoder.connectCount(), 1);
        file.send("one\n", DataType::Text);
        file.send("two\n", DataType::Binary);
        EXPECT_EQ(contents(path), "earlier\none\ntwo\n");
        EXPECT_EQ(file.getPath(), path);
    }
    // No close was called, so this disconnect comes from the destructor.
    EXPECT_EQ(encoder.disconnectCount(), 1);
}

TEST_F(FileConnectionTest, DatedNamesFollowTheConfiguredName) {
    struct Case {
        const char* configured;
        const char* dated;
    };
    // The date goes before the last extension only, as "tide.v2.log" shows. A name whose single
    // dot comes first has no extension for std::filesystem, so ".txt" gets the date at its end.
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
        // Checked before the first send: the constructor itself makes the missing directory.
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

// Lines keyed by their first word when it is a number ("10 text"); other lines have no key.
std::string numberKey(std::string_view line) {
    const std::size_t space = line.find(' ');
    // A space in front needs its own test: the empty word before it would pass the digit check
    // below and get the key "0000".
    if (space == 0 || space == std::string_view::npos) return {};
    const std::string_view word = line.substr(0, space);
    if (word.find_first_not_of("0123456789") != std::string_view::npos) return {};
    // Keys are text, so zeros pad them to four digits: "2" and "10" become "0002" and "0010" and
    // sort as numbers do. The size test keeps the unsigned subtraction from wrapping around for
    // longer words.
    return std::string(word.size() < 4 ? 4 - word.size() : 0, '0') + std::string(word);
}

TEST_F(FileConnectionTest, ReplacingLinesMergesThemIntoTheDatedFileByKey) {
    struct Case {
        const char* name;
        const char* before;  // the dated file before, or null when there is none
        const char* sent;
        bool replacing;
        const char* after;
    };
    // In the fourth case "4 D", "2 b" and "4 DD" meet a file with keys 1 and 4: 2 is inserted
    // between them, and the later of the two lines for 4 replaces the old one. In the fifth, the
    // key held twice keeps its first place but the text of its last line.
    const std::vector<Case> cases = {
        {"without the replacement the lines are appended", "1 a\n2 b\n", "1 A\n", false, "1 a\n2 b\n1 A\n"},
        {"a line takes the place of its key's line", "1 a\n2 b\n3 c\n", "2 B\n", true, "1 a\n2 B\n3 c\n"},
        {"a new key goes to its place in key order", "1 a\n3 c\n10 j\n", "2 b\n", true, "1 a\n2 b\n3 c\n10 j\n"},
        {"several lines at once, the last of a key wins", "1 a\n4 d\n", "4 D\n2 b\n4 DD\n", true, "1 a\n2 b\n4 DD\n"},
        {"a key the file holds twice is kept once", "1 a\n2 b\n1 a again\n", "3 c\n", true, "1 a again\n2 b\n3 c\n"},
        {"lines without a key stay after the line before them", "title\n1 a\nnote on 1\n2 b\n", "1 A\n2 B\n", true,
         "title\n1 A\nnote on 1\n2 B\n"},
        {"no file yet", nullptr, "2 b\r\n1 a\r\n", true, "1 a\r\n2 b\r\n"},
        {"a last line without its end is ended as the sent lines are", "1 a\r\n3 c", "2 b\r\n", true,
         "1 a\r\n2 b\r\n3 c\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(directory);
        if (c.before != nullptr) std::ofstream(directory / "tide_20240131.txt", std::ios::binary) << c.before;
        // Captured by reference below, so clearing it switches the open connection from merging to
        // appending.
        bool replacing = c.replacing;
        {
            FileConnection file(&encoder, directory / "tide.txt", true, dateFunction(),
                                {[&replacing] { return replacing; }, numberKey});
            file.send(c.sent, DataType::Text);
            // Later lines are appended to the rewritten file.
            replacing = false;
            file.send("99 last\n", DataType::Text);
        }
        EXPECT_EQ(contents(directory / "tide_20240131.txt"), std::string(c.after) + "99 last\n");
        // Only the dated file: no temporary is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(directory), fs::directory_iterator()), 1);
        // The next case uses the same file name and expects to find only its own file.
        fs::remove_all(directory);
    }
}

TEST_F(FileConnectionTest, NameThatAlreadyCarriesTheDateKeyIsWrittenToo) {
    const fs::path path = directory / "log20240131.txt";
    FileConnection file(&encoder, path, true, dateFunction());
    file.send("kept\n", DataType::Text);
    // The name contains 20240131 already, and the text is expected under that very name, without a
    // second date.
    EXPECT_EQ(contents(path), "kept\n");
}

TEST_F(FileConnectionTest, CloseTellsTheListenerOnceAndStopsWriting) {
    const fs::path path = directory / "tide.txt";
    FileConnection file(&encoder, path, true);
    file.send("before\n", DataType::Text);
    file.close();
    // A repeated close must not reach the encoder again.
    file.close();
    file.send("after\n", DataType::Text);
    EXPECT_EQ(encoder.disconnectCount(), 1);
    EXPECT_EQ(contents(path), "before\n");
    EXPECT_TRUE(file.isLocal());
}

TEST_F(FileConnectionTest, DirectoryThatCannotBeCreatedThrows) {
    fs::create_directories(directory);
    // A plain file in the middle of the path makes the creation of the directory below it fail.
    std::ofstream(directory / "plain") << "a file, not a directory";
    EXPECT_THROW(FileConnection(&encoder, directory / "plain" / "sub" / "tide.txt", true), fs::filesystem_error);
    // The encoder must not hear of a connection whose constructor threw, as it would be told of an
    // object that never came to exist.
    EXPECT_EQ(encoder.connectCount(), 0);
}

}  // namespace
}  // namespace Halvorn::SocketComms::FileConnectionTestFile
