// The administrator PIN file and the clear-notifications time file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/ConfigurationManager.h"
#include "app/RuntimeDirectory.h"
#include "core/StringUtils.h"

namespace AdminPinTestFile {

namespace {

namespace fs = std::filesystem;
using Halvorn::Core::DateTime;
using testing::HasSubstr;
using testing::MatchesRegex;
using Trelmar::Configuration::ConfigurationManager;

// Each test gets its own runtime directory and a manager built on its settings. The PIN file is
// the state that links the calls: a test either stores a PIN through the manager and inspects the
// file, or plants a file and asks validatePIN about it. Since files are planted behind a live
// manager's back, validatePIN has to judge by what the file holds at the time of the call, not by
// a PIN remembered from an earlier one.
class AdminPinTest : public testing::Test {
protected:
    RuntimeDirectory runtime;
    // Must stay below runtime: members are constructed in declaration order, and the manager is
    // built from runtime.settings.
    ConfigurationManager manager{runtime.settings};
};

TEST_F(AdminPinTest, StoredPinValidatesOnlyItself) {
    ASSERT_TRUE(manager.writeAdminPIN("1234"));
    std::string file = runtime.readFile("Resources/admin_pin.conf");
    // One line: a salted PBKDF2-SHA256 hash with its work factor, never the PIN or a bare fast hash.
    EXPECT_THAT(file, MatchesRegex("ADMIN_PIN=pbkdf2-sha256\\$[0-9]+\\$[0-9a-f]{32}\\$[0-9a-f]{64}\n"));

    // Near misses of 1234: a changed digit, an extra digit, a prefix, a space on either side and
    // the digits reversed. The entered PIN is compared exactly, although FileForms accepts white
    // space around the stored value.
    for (const char* other : {"1235", "12345", "123", " 1234", "1234 ", "4321"}) {
        EXPECT_FALSE(manager.validatePIN(other)) << other;
    }
    EXPECT_TRUE(manager.validatePIN("1234"));
    EXPECT_FALSE(manager.validatePIN(""));

    // A new PIN replaces the old one.
    ASSERT_TRUE(manager.writeAdminPIN("9876"));
    EXPECT_TRUE(manager.validatePIN("9876"));
    EXPECT_FALSE(manager.validatePIN("1234"));
}

TEST_F(AdminPinTest, PinFileIsReadableByItsOwnerOnly) {
    // The comparison is for equality, so a single extra bit, such as group read, fails the test.
    const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    ASSERT_TRUE(manager.writeAdminPIN("1234"));
    EXPECT_EQ(fs::status(runtime.path("Resources/admin_pin.conf")).permissions(), ownerOnly);
    // A file an older build left readable by everyone is tightened at the next store.
    fs::permissions(runtime.path("Resources/admin_pin.conf"), fs::perms::all);
    // The file exists already, and a mode given at creation has no effect on an existing file, so
    // the store has to set the permissions itself.
    ASSERT_TRUE(manager.writeAdminPIN("9876"));
    EXPECT_EQ(fs::status(runtime.path("Resources/admin_pin.conf")).permissions(), ownerOnly);
}

// The upgrade happens inside validatePIN and only on a match, because a salted hash can be derived
// only from the PIN itself, which the old hash does not yield. A mismatch must therefore leave the
// file byte for byte as it was.
TEST_F(AdminPinTest, OlderUnsaltedPinIsStoredSaltedOnceItHasMatched) {
    const std::string older = "ADMIN_PIN=2282126479029740061\n";  // FNV-1a of "1234"
    runtime.writeFile("Resources/admin_pin.conf", older);
    // Opened to everyone so that the check below proves the upgrade also narrows the permissions,
    // not just the contents.
    fs::permissions(runtime.path("Resources/admin_pin.conf"), fs::perms::all);
    EXPECT_FALSE(manager.validatePIN("1235"));
    EXPECT_EQ(runtime.readFile("Resources/admin_pin.conf"), older) << "a wrong PIN changes nothing";

    EXPECT_TRUE(manager.validatePIN("1234"));
    EXPECT_THAT(runtime.readFile("Resources/admin_pin.conf"), MatchesRegex("ADMIN_PIN=pbkdf2-sha256\\$.*\n"));
    EXPECT_EQ(fs::status(runtime.path("Resources/admin_pin.conf")).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    // The first match went through the unsalted form; this one and the next check read the salted
    // line that the upgrade wrote.
    EXPECT_TRUE(manager.validatePIN("1234"));
    EXPECT_FALSE(manager.validatePIN("1235"));
}

TEST_F(AdminPinTest, EachStoreTakesAFreshSalt) {
    ASSERT_TRUE(manager.writeAdminPIN("1234"));
    std::string first = runtime.readFile("Resources/admin_pin.conf");
    ASSERT_TRUE(manager.writeAdminPIN("1234"));
    std::string second = runtime.readFile("Resources/admin_pin.conf");
    // The PIN is the same both times, so the difference comes from the new salt and the hash
    // derived with it.
    EXPECT_NE(first, second);
    EXPECT_TRUE(manager.validatePIN("1234"));
}

// A missing file matches no PIN; in particular it does not count as a stored empty one.
TEST_F(AdminPinTest, NoPinFile) {
    EXPECT_FALSE(manager.validatePIN(""));
    EXPECT_FALSE(manager.validatePIN("1234"));
}

// The failure is reported by the return value, not by an exception. The PIN that could not be
// stored must not become valid in memory either, hence the second check.
TEST_F(AdminPinTest, StoringFailsWithoutTheResourcesDirectory) {
    fs::remove_all(runtime.path("Resources"));
    EXPECT_FALSE(manager.writeAdminPIN("1234"));
    EXPECT_FALSE(manager.validatePIN("1234"));
}

TEST_F(AdminPinTest, FileForms) {
    struct Case {
        // The whole file, not one line, so that line ends, leading blank lines and an empty file
        // can be told apart.
        const char* contents;
        const char* pin;
        bool valid;
    };
    // FNV-1a 64 published values: "a" 0xaf63dc4c8601ec8c, "foobar" 0x85944171f73967e8 (both with the top bit
    // set); "1234" 0x1fabbdf10314a21d. PBKDF2-HMAC-SHA256("passwd", "salt", 1) begins 55ac046e...
    const Case cases[] = {
        // The older bare decimal form is still read.
        {"ADMIN_PIN=12638187200555641996\n", "a", true},
        {"ADMIN_PIN=9625390261332436968\n", "foobar", true},
        {"ADMIN_PIN=2282126479029740061\n", "1234", true},
        {"ADMIN_PIN=2282126479029740061", "1234", true},
        {"ADMIN_PIN=2282126479029740061\r\n", "1234", true},
        {"ADMIN_PIN=2282126479029740061 \t\n", "1234", true},
        {"ADMIN_PIN= 2282126479029740061\n", "1234", true},
        {"ADMIN_PIN=2282126479029740061\n", "1235", false},
        {"ADMIN_PIN=12638187200555641996\n", "b", false},
        // Larger than 2^64 - 1 (here 2^64 + the hash of "a"): never equal to any hash.
        {"ADMIN_PIN=31084931274265193612\n", "a", false},
        {"ADMIN_PIN=-2282126479029740061\n", "1234", false},
        {"ADMIN_PIN=\n", "1234", false},
        {"ADMIN_PIN\n", "1234", false},
        {"admin_pin=2282126479029740061\n", "1234", false},
        {" ADMIN_PIN=2282126479029740061\n", "1234", false},
        {"ADMIN_PIN=abc\n", "1234", false},
        {"\nADMIN_PIN=2282126479029740061\n", "1234", false},
        {"", "1234", false},
        // The salted form, checked against the standard function.
        {"ADMIN_PIN=pbkdf2-sha256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc\n",
         "passwd", true},
        {"ADMIN_PIN=pbkdf2-sha256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc\n",
         "passwe", false},
        {"ADMIN_PIN=pbkdf2-sha256$2$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc\n",
         "passwd", false},
        {"ADMIN_PIN=pbkdf2-sha256$1$73616c75$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc\n",
         "passwd", false},
        {"ADMIN_PIN=pbkdf2-sha256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacb\n",
         "passwd", false},
        {"ADMIN_PIN=pbkdf2-sha256$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc00\n",
         "passwd", false},
        {"ADMIN_PIN=pbkdf2-sha256$0$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc\n",
         "passwd", false},
        {"ADMIN_PIN=pbkdf2-sha256$99999999999$73616c74$"
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc\n",
         "passwd", false},
        {"ADMIN_PIN=pbkdf2-sha256$1$7361zz74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc\n",
         "passwd", false},
        {"ADMIN_PIN=pbkdf2-sha256$1$$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc\n", "passwd",
         false},
        {"ADMIN_PIN=pbkdf2-sha256$1$73616c74\n", "passwd", false},
        {"ADMIN_PIN=pbkdf2-sha512$1$73616c74$55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc\n",
         "passwd", false},
    };
    for (const Case& c : cases) {
        // Rewritten for every row, because a match on the bare decimal form replaces the file with
        // a salted one, and the next row would otherwise test that.
        runtime.writeFile("Resources/admin_pin.conf", c.contents);
        EXPECT_EQ(manager.validatePIN(c.pin), c.valid) << '"' << c.contents << "\" with " << c.pin;
    }
}

// The last line that parses wins: of two good lines the second is returned, and with garbage after
// a good line the good one still is. Dates are day first, so 31/02 is refused as a day that does
// not exist, and a date without a time is refused too.
TEST_F(AdminPinTest, ClearTimeFileForms) {
    struct Case {
        const char* contents;  // nullptr: no file
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {nullptr, std::nullopt},
        {"", std::nullopt},
        {"\n\n", std::nullopt},
        {"01/02/2024 10:11:12.345\n", "01/02/2024 10:11:12.345"},
        {"01/02/2024 10:11:12.345", "01/02/2024 10:11:12.345"},
        {"01/02/2024 10:11:12.345\r\n", "01/02/2024 10:11:12.345"},
        {"01/02/2024 10:11:12.345\n03/04/2025 05:06:07.089\n", "03/04/2025 05:06:07.089"},
        {"01/02/2024 10:11:12.345\n\n", "01/02/2024 10:11:12.345"},
        // A damaged line costs only itself.
        {"01/02/2024 10:11:12.345\ngarbage\n", "01/02/2024 10:11:12.345"},
        {"garbage\n01/02/2024 10:11:12.345\n", "01/02/2024 10:11:12.345"},
        {"01/02/2024\n", std::nullopt},
        {"31/02/2024 10:11:12.000\n", std::nullopt},
    };
    for (const Case& c : cases) {
        // Clears the previous row's file so that the nullptr row really finds none; fs::remove
        // does not throw when there is nothing to remove.
        fs::remove(runtime.path("Resources/clearNotificationTime.kif"));
        if (c.contents != nullptr) runtime.writeFile("Resources/clearNotificationTime.kif", c.contents);
        std::optional<DateTime> time =
            ConfigurationManager::readClearNotificationTime(runtime.settings.resourcesDirectory);
        // Stays empty when no time was read, so a row expecting nullopt fails on any time at all,
        // and a mismatch prints as readable text.
        std::optional<std::string> text;
        if (time) text = time->toString();
        EXPECT_EQ(text, c.expected) << (c.contents != nullptr ? c.contents : "<no file>");
    }
    // Checked after the loop because the trace gathers the damaged lines of all rows; the text of
    // the bad line has to appear in it.
    EXPECT_THAT(runtime.traceLog("Configuration"), HasSubstr("garbage"));
}

TEST_F(AdminPinTest, ClearTimeSurvivesARestart) {
    DateTime time(2024, 2, 29, 23, 59, 58);
    // A single digit shows the padding: 7 ms must be written as .007, since .7 would read as a
    // different fraction.
    time.millisecond = 7;
    manager.writeClearNotificationTime(time);
    EXPECT_EQ(runtime.readFile("Resources/clearNotificationTime.kif"), "29/02/2024 23:59:58.007\n");
    // The static reader gets only the directory, so the time can come from nowhere but the file,
    // as it would after a restart.
    std::optional<DateTime> read = ConfigurationManager::readClearNotificationTime(runtime.settings.resourcesDirectory);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->toString(), time.toString());
}

// writeClearNotificationTime gives no result to check, so the trace line is how the failure shows;
// the call must also return without throwing.
TEST_F(AdminPinTest, ClearTimeThatCannotBeWrittenIsTraced) {
    fs::remove_all(runtime.path("Resources"));
    manager.writeClearNotificationTime(DateTime(2024, 1, 1, 0, 0, 0));
    EXPECT_THAT(runtime.traceLog("Configuration"), HasSubstr("Could not write to clearNotificationsTime file"));
}

}  // namespace

}  // namespace AdminPinTestFile
