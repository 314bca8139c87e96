// The command-line options and the version file, read into the start-up settings.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/RuntimeDirectory.h"
#include "app/TrelmarApplication.h"

namespace StartupOptionsTestFile {

namespace {

using Trelmar::StartupSettings;
using Trelmar::TrelmarApplication;

// Holds the settings by value, because the application they are read from lives only inside parse.
struct Parsed {
    StartupSettings settings;
    bool help = false;
};

// Runs one command line through a fresh application, so no case sees the settings of another. The
// vector is taken by value: the program name is put in front of it and the application gets
// writable pointers into its strings, while the caller's list stays as it was.
Parsed parse(std::vector<std::string> arguments) {
    // By convention argv[0] is the program name, so the first real argument has to stand at index
    // 1. This must come before the pointers are collected, since an insertion can move the
    // strings.
    arguments.insert(arguments.begin(), "trelmar");
    std::vector<char*> argv;
    // The reference matters: a copy would die at the end of each pass and leave its pointer
    // dangling.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    // The closing null is not counted in argc, as for main: {"-d"} gives an argc of 2 and three
    // pointers.
    argv.push_back(nullptr);
    TrelmarApplication application;
    application.init(static_cast<int>(arguments.size()), argv.data());
    return {application.getStartupSettings(), application.isHelpRequested()};
}

TEST(StartupOptions, Defaults) {
    Parsed parsed = parse({});
    const StartupSettings& s = parsed.settings;
    EXPECT_FALSE(parsed.help);
    EXPECT_TRUE(s.singleInstance);
    EXPECT_EQ(s.replayRate, 1.0);
    EXPECT_TRUE(s.staticData);
    EXPECT_FALSE(s.externalMF);
    EXPECT_FALSE(s.externalUHF);
    // -1 stays when no option has chosen a type; in the table below "--ins 26" leaves it so too,
    // although 26 is the value that "I" sets.
    EXPECT_EQ(s.imuType, -1);
    EXPECT_TRUE(s.oem7);
    EXPECT_TRUE(s.configurationName.empty());
    EXPECT_TRUE(s.replayPath.empty());
    EXPECT_FALSE(s.version);
    EXPECT_TRUE(s.applicationDirectory.empty()) << "main fills the directories, not the options";
}

// Each row starts from default settings, applies its expected change and compares the listed
// fields, so an option that also alters another of them fails. A row with an empty lambda expects
// its arguments to be accepted without effect.
TEST(StartupOptions, EachOptionSetsItsFields) {
    struct Case {
        // Must not be empty, since the first argument becomes the label of the row.
        std::vector<std::string> arguments;
        std::function<void(StartupSettings&)> expect;  // the change from the defaults
    };
    // The rows for --external and --ins fit a choice by first letter in either case: "uimu" gives
    // 52, not 26, though it contains "imu", and " a" sets nothing because it begins with a space.
    const Case cases[] = {
        {{"--override"}, [](StartupSettings& s) { s.singleInstance = false; }},
        {{"-o"}, [](StartupSettings& s) { s.singleInstance = false; }},
        {{"--replay", "/data/run.alf"}, [](StartupSettings& s) { s.replayPath = "/data/run.alf"; }},
        {{"--replay=/data/run.alf"}, [](StartupSettings& s) { s.replayPath = "/data/run.alf"; }},
        {{"-r", "/data/run.alf"}, [](StartupSettings& s) { s.replayPath = "/data/run.alf"; }},
        {{"--blast"}, [](StartupSettings& s) { s.replayRate = 0.0; }},
        {{"-b", "-r", "x.alf"},
         [](StartupSettings& s) {
             // The option -b takes no value, so the "-r" after it is still read as an option and
             // both fields change.
             s.replayRate = 0.0;
             s.replayPath = "x.alf";
         }},
        {{"--external", "a"},
         [](StartupSettings& s) {
             s.externalMF = true;
             s.externalUHF = true;
         }},
        {{"-x", "All"},
         [](StartupSettings& s) {
             s.externalMF = true;
             s.externalUHF = true;
         }},
        {{"--external=M"}, [](StartupSettings& s) { s.externalMF = true; }},
        {{"--external", "mf"}, [](StartupSettings& s) { s.externalMF = true; }},
        {{"--external", "UHF"}, [](StartupSettings& s) { s.externalUHF = true; }},
        {{"--external", "u"}, [](StartupSettings& s) { s.externalUHF = true; }},
        {{"--external", "xyz"}, [](StartupSettings&) {}},
        {{"--external", " a"}, [](StartupSettings&) {}},
        {{"--external="}, [](StartupSettings&) {}},
        {{"--ins", "I"}, [](StartupSettings& s) { s.imuType = 26; }},
        {{"-i", "imu-anything"}, [](StartupSettings& s) { s.imuType = 26; }},
        {{"--ins", "U"}, [](StartupSettings& s) { s.imuType = 52; }},
        {{"--ins", "uimu"}, [](StartupSettings& s) { s.imuType = 52; }},
        {{"--ins", "26"}, [](StartupSettings&) {}},
        {{"--oem", "6"}, [](StartupSettings& s) { s.oem7 = false; }},
        {{"--oem", "OEM6"}, [](StartupSettings& s) { s.oem7 = false; }},
        {{"--oem", "7"}, [](StartupSettings&) {}},
        {{"--oem", "OEM7"}, [](StartupSettings&) {}},
        {{"--oem", "card-7-x"}, [](StartupSettings&) {}},
        {{"--disable"}, [](StartupSettings& s) { s.staticData = false; }},
        {{"-d"}, [](StartupSettings& s) { s.staticData = false; }},
        {{"--hass"}, [](StartupSettings&) {}},
        {{"-n"}, [](StartupSettings&) {}},
        {{"--config", "Survey A"}, [](StartupSettings& s) { s.configurationName = "Survey A"; }},
        {{"-c", "alpha"}, [](StartupSettings& s) { s.configurationName = "alpha"; }},
        // Arguments that are no options are left for main, which ignores them.
        {{"stray", "-d"}, [](StartupSettings& s) { s.staticData = false; }},
    };
    for (const Case& c : cases) {
        StartupSettings expected;
        c.expect(expected);
        Parsed parsed = parse(c.arguments);
        const StartupSettings& s = parsed.settings;
        std::string label = c.arguments.front();
        EXPECT_FALSE(parsed.help) << label;
        EXPECT_EQ(s.singleInstance, expected.singleInstance) << label;
        EXPECT_EQ(s.replayPath, expected.replayPath) << label;
        EXPECT_EQ(s.replayRate, expected.replayRate) << label;
        EXPECT_EQ(s.staticData, expected.staticData) << label;
        EXPECT_EQ(s.externalMF, expected.externalMF) << label;
        EXPECT_EQ(s.externalUHF, expected.externalUHF) << label;
        EXPECT_EQ(s.imuType, expected.imuType) << label;
        EXPECT_EQ(s.oem7, expected.oem7) << label;
        EXPECT_EQ(s.configurationName, expected.configurationName) << label;
    }
}

TEST(StartupOptions, HelpStopsTheProcessingOfFurtherOptions) {
    // The help text is printed while parse runs, so the capture has to begin before it. Fetching
    // the output ends the capture, which lets messages of failed expectations reach the console
    // again.
    testing::internal::CaptureStdout();
    // Behind the help stand an unknown option and a --config without its value; neither may
    // disturb the result.
    Parsed parsed = parse({"-d", "--help", "--override", "--bogus", "--config"});
    std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(parsed.help);
    EXPECT_FALSE(parsed.settings.staticData) << "options before the help still count";
    EXPECT_TRUE(parsed.settings.singleInstance) << "options after the help are not processed";
    EXPECT_THAT(output, testing::HasSubstr("Pelidor Positioning Engine"));
}

TEST(VersionFile, OnlyAWholeFirstLineOfThreeOrFourNumbersCounts) {
    struct Case {
        const char* contents;  // nullptr: no file
        std::optional<std::string> expected;
    };
    // The accepted text comes back as written, so "007.1.22" keeps its zeros. A line end of \n or
    // \r\n is dropped, but a trailing space rejects the line, and so does a digit outside ASCII,
    // as in the last row. An empty first line is not skipped in favour of the second.
    const Case cases[] = {
        {"1.2.3", "1.2.3"},
        {"1.2.3.4", "1.2.3.4"},
        {"10.0.0.24\n", "10.0.0.24"},
        {"10.0.0.24\r\n", "10.0.0.24"},
        {"1.2.3\n9.9.9.9\n", "1.2.3"},
        {"1.2.3\ngarbage\n", "1.2.3"},
        {"007.1.22", "007.1.22"},
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"\n1.2.3\n", std::nullopt},
        {"1.2", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"v1.2.3", std::nullopt},
        {"1.2.3 ", std::nullopt},
        {" 1.2.3", std::nullopt},
        {"1.2.3-beta", std::nullopt},
        {"1..3", std::nullopt},
        {"1.2.3.", std::nullopt},
        {".1.2.3", std::nullopt},
        {"1.2.x", std::nullopt},
        {"1.2.٣", std::nullopt},
    };
    RuntimeDirectory runtime;
    for (const Case& c : cases) {
        // All rows share one directory. Without the removal the nullptr row would read the file
        // left by "007.1.22" before it. Removing a file that is not there is no error, which the
        // first row relies on.
        std::filesystem::remove(runtime.path("Common/pelidor.kif"));
        if (c.contents != nullptr) runtime.writeFile("Common/pelidor.kif", c.contents);
        EXPECT_EQ(Trelmar::readVersionFile(runtime.path("Common/pelidor.kif")), c.expected)
            << (c.contents != nullptr ? c.contents : "<no file>");
    }
    // A missing Common directory is no error either.
    EXPECT_EQ(Trelmar::readVersionFile(runtime.path("Nowhere/pelidor.kif")), std::nullopt);
}

}  // namespace

}  // namespace StartupOptionsTestFile
