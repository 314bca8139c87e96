// The saved-configuration slots, the auto-start file and the start-up roads of the configuration manager.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/ConfigurationManager.h"
#include "app/RTKBaseUnit.h"
#include "app/RuntimeDirectory.h"

namespace ConfigurationManagerTestFile {

namespace {

namespace fs = std::filesystem;
using Halvorn::String::JSON;
using testing::HasSubstr;
using testing::Not;
using Trelmar::Configuration::ConfigurationManager;

// Of the model this engine has no driver for yet, so that every start attempt fails at once.
// A KR760 here is the refusing unit: a start of these documents fails at once.
std::string document(std::string_view name, std::string_view ip = EngineTest::rtkBaseAddress) {
    // The pieces are joined without any escaping, so a name or address holding a quote or
    // backslash would break the JSON. An empty name still gives well-formed JSON, which the
    // command-line cases use as an invalid configuration.
    return R"({"Configuration":{"Pelidor":{"Name":")" + std::string(name) + R"(","IP":")" + std::string(ip) +
           R"(","Receiver":"KR760"}}})";
}

std::string startupState(const ConfigurationManager& manager) {
    const JSON message = manager.getStartupMessage();
    const JSON* state = message.find("AutoStartConnection/State");
    return state != nullptr ? state->get<std::string>() : "<none>";
}

// GoogleTest builds a new fixture for each test. The manager is not built with it: a test first
// writes its files and sets its options, then calls makeManager().
class ConfigurationManagerTest : public testing::Test {
protected:
    ConfigurationManager& makeManager() {
        // A second call in the same test would destroy the earlier manager and leave references to
        // it dangling.
        manager = std::make_unique<ConfigurationManager>(runtime.settings);
        return *manager;
    }

    // No test names this member. Being declared first, it exists before any manager is built and
    // is destroyed after it.
    EngineTest::RTKBaseUnit refusing;
    RuntimeDirectory runtime;
    // Declared last and therefore destroyed first, while the runtime directory and the refusing
    // unit still exist.
    std::unique_ptr<ConfigurationManager> manager;
};

TEST_F(ConfigurationManagerTest, FirstStartCreatesFourEmptySlotsAndWaitsForCommands) {
    ConfigurationManager& configurations = makeManager();
    EXPECT_FALSE(fs::exists(runtime.path("Configurations"))) << "the constructor touches nothing";

    // Having nothing to start is not an error: start() returns true and creates the directory with
    // its slot files.
    EXPECT_TRUE(configurations.start());
    for (const char* slot : {"0.kjc", "1.kjc", "2.kjc", "3.kjc"}) {
        fs::path file = runtime.path("Configurations") / slot;
        EXPECT_TRUE(fs::is_regular_file(file)) << slot;
        // An unused slot is a file of zero bytes, not an empty JSON document.
        EXPECT_EQ(fs::file_size(file), 0U) << slot;
    }
    // Empty slots keep their place in the list, so the size stays 4 and an index always matches
    // the slot number in the file name.
    EXPECT_EQ(configurations.getConfigurations().size(), 4U);
    EXPECT_EQ(startupState(configurations), "No Active Config");
    EXPECT_FALSE(configurations.isStartingUp());
    EXPECT_EQ(configurations.getActiveConfiguration(), nullptr);
    EXPECT_FALSE(fs::exists(runtime.path("Resources/autostart.kif")));
}

TEST_F(ConfigurationManagerTest, LeftOversOfInterruptedSavesAreRemovedBeforeTheSlotsLoad) {
    runtime.writeFile("Configurations/1.kjc", document("Alpha"));
    // The form is a dot, the slot's file name, another dot and six letters or digits. The second
    // name lies beside the real 1.kjc, and the lookup of Alpha below shows that the slot file
    // itself survives.
    const std::vector<std::string> leftOvers = {".0.kjc.a1B2c3", ".1.kjc.ZZZZZZ", ".3.kjc.000000"};
    // Names of other files, or not of the temporaries' exact form, are the operator's.
    const std::vector<std::string> kept = {".Alpha.kjc.a1B2c3", ".0.kjc.a1B2c",  ".0.kjc.a1B2c3.bak",
                                           "0.kjc.a1B2c3",      ".4.kjc.a1B2c3", "notes.txt"};
    for (const std::string& name : leftOvers) runtime.writeFile("Configurations/" + name, "{half a document");
    for (const std::string& name : kept) runtime.writeFile("Configurations/" + name, "kept");

    // Loading is called directly here rather than through start(), so the clean-up is shown to
    // belong to the loading step.
    makeManager().loadSavedConfigurations();
    for (const std::string& name : leftOvers) {
        EXPECT_FALSE(fs::exists(runtime.path("Configurations/" + name))) << name;
        EXPECT_THAT(runtime.traceLog("Configuration"),
                    HasSubstr("Removed the left-over file of an interrupted save: " + name));
    }
    for (const std::string& name : kept) EXPECT_EQ(runtime.readFile("Configurations/" + name), "kept") << name;
    EXPECT_NE(manager->findConfiguration("Alpha"), nullptr);
    // A later start does not load the slots again.
    const auto slots = manager->getConfigurations();
    EXPECT_TRUE(manager->start());
    // The elements compare as pointers, so equality means the very same configuration objects.
    // Slots loaded again from unchanged files would hold equal contents but be new objects.
    EXPECT_EQ(manager->getConfigurations(), slots);
}

TEST_F(ConfigurationManagerTest, LeftOversOfEveryReplacedFileAreRemovedAndOnlyThose) {
    // Must be set before loading, because it is what makes .Named.kjc.Q1w2E3 in the table a
    // left-over. Without it that name would belong to the operator, as .Alpha.kjc.a1B2c3 does in
    // the test above.
    runtime.settings.configurationName = "Named";
    struct Case {
        const char* file;
        bool removed;
    };
    // Directory, base name and suffix must all match. For example, .autostart.kif.a1B2c3 goes from
    // Resources but stays in Configurations, a1B2c is one character short, and the hyphen in
    // a1-2c3 is neither letter nor digit.
    const Case cases[] = {
        // The state files of the resources directory, replaced the same way as the slots.
        {"Resources/.autostart.kif.a1B2c3", true},
        {"Resources/.admin_pin.conf.ZZZZZZ", true},
        {"Resources/.clearNotificationTime.kif.000000", true},
        {"Resources/.LeapSeconds.lsf.abcdef", true},
        // The file the command line names, saved beside the slots.
        {"Configurations/.Named.kjc.Q1w2E3", true},
        // Not of the exact form, or of files the engine never replaces, or in the wrong directory: the operator's.
        {"Resources/.autostart.kif.a1B2c", false},
        {"Resources/.admin_pin.conf.a1B2c3.bak", false},
        {"Resources/autostart.kif.a1B2c3", false},
        {"Resources/.LeapSeconds.lsf.a1-2c3", false},
        {"Resources/.ntrip.conf.a1B2c3", false},
        {"Resources/.moxa.conf.a1B2c3", false},
        {"Resources/.stations.dat.a1B2c3", false},
        {"Resources/.0.kjc.a1B2c3", false},
        {"Resources/.Named.kjc.a1B2c3", false},
        {"Configurations/.Other.kjc.a1B2c3", false},
        {"Configurations/.autostart.kif.a1B2c3", false},
        {"Resources/autostart.kif", false},
        {"Resources/LeapSeconds.lsf", false},
    };
    // Every file gets the same contents, so only its name and directory can decide whether it is
    // removed.
    for (const Case& c : cases) runtime.writeFile(c.file, "kept");

    makeManager().loadSavedConfigurations();
    const std::string trace = runtime.traceLog("Configuration");
    for (const Case& c : cases) {
        const std::string name = fs::path(c.file).filename().string();
        EXPECT_EQ(fs::exists(runtime.path(c.file)), !c.removed) << c.file;
        if (c.removed) {
            EXPECT_THAT(trace, HasSubstr("Removed the left-over file of an interrupted save: " + name)) << c.file;
        }
    }
}

TEST_F(ConfigurationManagerTest, LookupTakesTheLowestValidSlotWithTheExactName) {
    // A slot that cannot be parsed neither makes start() fail nor shifts the others: Alpha from
    // 1.kjc is still at index 1 below.
    runtime.writeFile("Configurations/0.kjc", "{broken");
    runtime.writeFile("Configurations/1.kjc", document("Alpha", "10.0.0.1"));
    // The same name with another address, so that the address read back tells which of the two
    // slots won.
    runtime.writeFile("Configurations/2.kjc", document("Alpha", "10.0.0.2"));
    runtime.writeFile("Configurations/3.kjc", document("Beta"));
    ConfigurationManager& configurations = makeManager();
    ASSERT_TRUE(configurations.start());

    auto alpha = configurations.findConfiguration("Alpha");
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(alpha->getIP(), "10.0.0.1");
    EXPECT_EQ(alpha, configurations.getConfigurations()[1]);
    // Matching respects case and trailing blanks. The empty name finds nothing either, although
    // slot 0 holds no usable configuration.
    for (const char* absent : {"alpha", "ALPHA", "Alpha ", "Gamma", ""}) {
        EXPECT_EQ(configurations.findConfiguration(absent), nullptr) << '"' << absent << '"';
    }
}

TEST_F(ConfigurationManagerTest, AutoStartFileIsReplacedWholeAndReadUpToTheLineEnd) {
    ConfigurationManager& configurations = makeManager();
    EXPECT_EQ(configurations.readAutoStart(), "") << "missing file";

    configurations.writeAutoStart("Alpha");
    EXPECT_EQ(runtime.readFile("Resources/autostart.kif"), "Alpha");
    EXPECT_EQ(configurations.readAutoStart(), "Alpha");
    // Writing an empty name over a longer one must leave nothing of "Alpha" behind. Reading then
    // gives the same result as a missing file.
    configurations.writeAutoStart("");
    EXPECT_EQ(runtime.readFile("Resources/autostart.kif"), "");
    EXPECT_EQ(configurations.readAutoStart(), "");

    // Reading stops at the first line end and drops a carriage return before it: "Alpha\r\n" gives
    // "Alpha", and in "Alpha\nBeta\n" the second line is ignored.
    const std::pair<const char*, const char*> cases[] = {
        {"Alpha\n", "Alpha"}, {"Alpha\r\n", "Alpha"}, {"Alpha\nBeta\n", "Alpha"}, {"\n", ""}, {"", ""}};
    for (const auto& [contents, expected] : cases) {
        runtime.writeFile("Resources/autostart.kif", contents);
        EXPECT_EQ(configurations.readAutoStart(), expected) << '"' << contents << '"';
    }
}

TEST_F(ConfigurationManagerTest, AutoStartWritingIntoAMissingDirectoryIsSilent) {
    fs::remove_all(runtime.path("Resources"));
    ConfigurationManager& configurations = makeManager();
    // The write fails without an exception or a return value to check, so a caller learns of the
    // loss only by reading back, which gives an empty name.
    EXPECT_NO_THROW(configurations.writeAutoStart("Alpha"));
    EXPECT_EQ(configurations.readAutoStart(), "");
}

TEST_F(ConfigurationManagerTest, AutoStartRoads) {
    struct Case {
        const char* autoStart;  // nullptr: no file
        const char* state;      // the stored start-up message
        bool attempted;
    };
    // An attempt is made only if the name read from the file exactly matches a valid slot. A
    // missing file, an empty name, an unknown name, a different case and an invalid document all
    // end in the same idle state.
    const Case cases[] = {
        {nullptr, "No Active Config", false}, {"", "No Active Config", false},
        {"\n", "No Active Config", false},    {"Gamma", "No Active Config", false},
        {"alpha", "No Active Config", false}, {"Broken", "No Active Config", false},
        {"Alpha", "Retrying", true},          {"Alpha\n", "Retrying", true},
    };
    for (const Case& c : cases) {
        // Each case has its own directory, so neither files nor trace lines of an earlier case can
        // satisfy the checks of a later one.
        RuntimeDirectory directory;
        // Parses as JSON and carries a name, but has no address or receiver. It is therefore not a
        // valid slot, and auto-starting "Broken" finds nothing.
        directory.writeFile("Configurations/0.kjc", R"({"Configuration":{"Pelidor":{"Name":"Broken"}}})");
        directory.writeFile("Configurations/2.kjc", document("Alpha"));
        if (c.autoStart != nullptr) directory.writeFile("Resources/autostart.kif", c.autoStart);
        ConfigurationManager configurations(directory.settings);

        // True even when the attempt fails, since a failed auto-start is left to be retried.
        // GoogleTest prints a null autoStart as "(null)", so the message also works for the case
        // without a file.
        EXPECT_TRUE(configurations.start()) << c.autoStart;
        EXPECT_EQ(startupState(configurations), c.state) << c.autoStart;
        // After a failed attempt the manager still counts as starting up. Only completeStartup()
        // below ends that phase, and calling it where nothing was attempted changes nothing.
        EXPECT_EQ(configurations.isStartingUp(), c.attempted) << c.autoStart;
        std::string trace = directory.traceLog("Configuration");
        EXPECT_EQ(trace.find("Attempting to auto-start configuration 'Alpha'...") != std::string::npos, c.attempted)
            << c.autoStart;
        // A start that fails is reported as a failure, never as a success.
        EXPECT_EQ(trace.find("Failure: ") != std::string::npos, c.attempted) << c.autoStart;
        EXPECT_THAT(trace, Not(HasSubstr("Success")));
        EXPECT_EQ(configurations.getActiveConfiguration(), nullptr);

        configurations.completeStartup();
        EXPECT_FALSE(configurations.isStartingUp());
    }
}

TEST_F(ConfigurationManagerTest, AutoStartStatusMessagesKeepReachingTheManager) {
    runtime.writeFile("Configurations/1.kjc", document("Alpha"));
    runtime.writeFile("Resources/autostart.kif", "Alpha");
    ConfigurationManager& configurations = makeManager();
    ASSERT_TRUE(configurations.start());
    configurations.completeStartup();

    auto alpha = configurations.findConfiguration("Alpha");
    // Asserted rather than expected, because the next line calls it.
    ASSERT_TRUE(alpha->autoStart.callback);
    // Invoked by hand in place of a real connection. The start-up phase is already completed, yet
    // the message must still replace the stored "Retrying".
    alpha->autoStart.callback(JSON::parse(R"({"AutoStartConnection":{"State":"Connected"}})"));
    EXPECT_EQ(startupState(configurations), "Connected");
}

TEST_F(ConfigurationManagerTest, CommandLineRoads) {
    struct Case {
        const char* name;
        const char* file;  // below the runtime directory; nullptr: none
        std::string contents;
        const char* failure;
    };
    // The "Folder" entry writes a file x below Folder.kjc, which makes Folder.kjc a directory, and
    // that counts as not found. "Other" parses but has an empty name, so it is invalid rather than
    // missing.
    const Case cases[] = {
        {"Missing", nullptr, "", "Failure: Configuration file not found"},
        {"Folder", "Configurations/Folder.kjc/x", "", "Failure: Configuration file not found"},
        {"Broken", "Configurations/Broken.kjc", "{not json", "Failure: Configuration is invalid"},
        {"Other", "Configurations/Other.kjc", document(""), "Failure: Configuration is invalid"},
        // Found in a slot, or in its own file; either way it cannot start.
        {"Alpha", nullptr, "", "Failure: "},
        {"Named", "Configurations/Named.kjc", document("Named"), "Failure: "},
    };
    for (const Case& c : cases) {
        RuntimeDirectory directory;
        directory.writeFile("Configurations/1.kjc", document("Alpha"));
        directory.writeFile("Configurations/3.kjc", document("Delta"));
        // Names a configuration that exists, so an auto-start would be attempted if the command
        // line did not take precedence. The trace check for "auto-start" below relies on this.
        directory.writeFile("Resources/autostart.kif", "Alpha");
        if (c.file != nullptr) directory.writeFile(c.file, c.contents);
        directory.settings.configurationName = c.name;
        ConfigurationManager configurations(directory.settings);

        // Unlike a failed auto-start, a failed command-line start makes start() return false and
        // leaves no start-up phase open for a retry.
        EXPECT_FALSE(configurations.start()) << c.name;
        std::string trace = directory.traceLog("Configuration");
        EXPECT_THAT(trace,
                    HasSubstr(std::string("Attempting to start command-line configuration '") + c.name + "'..."));
        EXPECT_THAT(trace, HasSubstr(c.failure)) << c.name;
        EXPECT_THAT(trace, Not(HasSubstr("Success"))) << c.name;
        EXPECT_THAT(trace, Not(HasSubstr("auto-start"))) << c.name;
        EXPECT_FALSE(configurations.isStartingUp()) << c.name;
        EXPECT_EQ(configurations.getActiveConfiguration(), nullptr) << c.name;
        EXPECT_EQ(directory.readFile("Resources/autostart.kif"), "Alpha") << "a command-line start leaves it";
        EXPECT_EQ(configurations.getConfigurations().size(), 4U) << c.name;
    }
}

TEST_F(ConfigurationManagerTest, CommandLineFileStandsInForTheLastSlotWithoutTouchingIt) {
    runtime.writeFile("Configurations/3.kjc", document("Delta"));
    runtime.writeFile("Configurations/Named.kjc", document("Named"));
    runtime.settings.configurationName = "Named";
    ConfigurationManager& configurations = makeManager();

    // The start fails because the unit refuses, but the slots are loaded by then and can still be
    // inspected.
    EXPECT_FALSE(configurations.start());
    auto slots = configurations.getConfigurations();
    ASSERT_EQ(slots.size(), 4U);
    EXPECT_EQ(slots[3]->getName(), "Named");
    EXPECT_EQ(slots[3]->getPath(), runtime.path("Configurations/Named.kjc"));
    std::string slotText = runtime.readFile("Configurations/3.kjc");
    EXPECT_THAT(slotText, HasSubstr("Delta"));
    EXPECT_THAT(slotText, Not(HasSubstr("Named")));
    // Delta is still on disk but cannot be found by name, since the lookup sees only the loaded
    // slots and Named occupies the last one.
    EXPECT_EQ(configurations.findConfiguration("Delta"), nullptr);
}

TEST_F(ConfigurationManagerTest, SwitchingToAMissingOrUnstartableConfigurationChangesNothing) {
    runtime.writeFile("Configurations/0.kjc", document("Alpha"));
    // No slot is called Beta, so start() succeeds with nothing running. The name also serves as a
    // marker: a switch that wrote the auto-start file too early would replace it.
    runtime.writeFile("Resources/autostart.kif", "Beta");
    ConfigurationManager& configurations = makeManager();
    ASSERT_TRUE(configurations.start());

    EXPECT_FALSE(configurations.switchConfiguration("Gamma"));
    // Alpha exists, so this passes the lookup and fails only at the start itself, whereas Gamma
    // fails at the lookup.
    EXPECT_FALSE(configurations.switchConfiguration("Alpha"));
    EXPECT_THAT(runtime.traceLog("Configuration"), HasSubstr("Failed to switch: "));
    EXPECT_EQ(configurations.getActiveConfiguration(), nullptr);
    EXPECT_EQ(configurations.readAutoStart(), "Beta");

    // With nothing running, a stop neither touches the auto-start nor fails.
    configurations.stopConfiguration(true);
    EXPECT_EQ(configurations.readAutoStart(), "Beta");
}

TEST_F(ConfigurationManagerTest, UncreatableConfigurationsDirectoryEscapesStart) {
    // A regular file holding the directory's name makes creating the directory impossible.
    runtime.writeFile("Configurations", "a file where the directory belongs");
    ConfigurationManager& configurations = makeManager();
    // The constructor above succeeds because it does not touch the disk. The error leaves start()
    // as an exception, not as a false result, so a caller has to handle both.
    EXPECT_THROW(configurations.start(), fs::filesystem_error);
}

}  // namespace

}  // namespace ConfigurationManagerTestFile
