/*
 * Checks a configuration object that is tied to one file on disk. Its constructor either reads
 * that file or takes a document and stores it; later changes go through validation before they
 * reach the file, and the accessors read from the document in memory. Most tests therefore look at
 * both sides, the object and the bytes on disk. The rule behind them is that a refused change
 * leaves the stored file alone, with construction from an invalid document as the exception.
 */
#include "configuration/Configuration.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "configuration/ActivationFailed.h"
#include "core/TemporaryDirectory.h"

namespace ConfigurationTestFile {

namespace {

using Halvorn::String::JSON;
using Trelmar::Configuration::ActivationFailed;
using Trelmar::Configuration::Configuration;
using Trelmar::Configuration::ReceiverType;

// Binary mode keeps line ends as they are, which the byte comparisons depend on. A file that
// cannot be opened reads as empty text, so existence has to be checked separately.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a Configuration opens it.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Has a Receiver section beside Pelidor, so the tests can tell what is kept in memory from what is
// saved.
const char* const validText = R"({"Configuration":{"Pelidor":{"Name":"Harbour","IP":"192.168.1.20","Receiver":"KR3",
    "Tides":{"GeoidModel":"EGM08","ReferencePoint":"Antenna","ReferenceHeight":1.50,"AveragingInterval":600}},
    "Receiver":{"GNSS":{"ElevationMask":5}}}})";

JSON validDocument() { return JSON::parse(validText); }

// Builds the smallest document with the three required members. The values are not checked, so it
// also serves to make invalid documents.
JSON document(const std::string& name, const std::string& ip, const std::string& receiver) {
    return JSON(JSON::Object{{"Configuration", JSON(JSON::Object{{"Pelidor", JSON(JSON::Object{
                                                                                 {"Name", JSON(name)},
                                                                                 {"IP", JSON(ip)},
                                                                                 {"Receiver", JSON(receiver)},
                                                                             })}})}});
}

// Gives each test its own directory and a path in it. The file itself is not created here; a test
// writes it or leaves that to the constructor.
class ConfigurationFile : public ::testing::Test {
protected:
    // Must stay declared before path, because members are initialised in order of declaration and
    // path is built from it.
    TemporaryDirectory directory;
    std::filesystem::path path = directory.path() / "0.kjc";
};

// A missing file is no error: the slot is created empty, and being invalid is how it shows that it
// is free.
TEST_F(ConfigurationFile, MissingFileIsCreatedEmptyAndInvalid) {
    Configuration configuration(path);
    EXPECT_FALSE(configuration.isValid());
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(readFile(path).empty());
    EXPECT_EQ(configuration.getPath(), path);
}

// Reading can stop at different points here: at the parser, at the missing section, at the
// receiver model in the present or the older layout, or at the address. None of them may escape
// the constructor as an exception.
TEST_F(ConfigurationFile, UnusableFilesGiveInvalidConfigurationWithoutException) {
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"not JSON", "{\"Configuration\": "},
        {"no Pelidor section", R"({"Configuration":{}})"},
        {"unknown receiver with outputs",
         R"({"Configuration":{"Pelidor":{"Name":"A","IP":"10.0.0.1","Receiver":"KR9","Outputs":[]}}})"},
        {"older layout with unknown receiver",
         R"({"General":{"Name":"A"},"Input":{"ReceiverIP":"10.0.0.1","Receiver":"KR9"}})"},
        {"invalid address", R"({"Configuration":{"Pelidor":{"Name":"A","IP":"10.0.0","Receiver":"KR3"}}})"},
    };
    for (const auto& c : cases) {
        writeFile(path, c.text);
        // The optional lets the object be built inside the macro and still be used after it.
        std::optional<Configuration> configuration;
        ASSERT_NO_THROW(configuration.emplace(path)) << c.name;
        EXPECT_FALSE(configuration->isValid()) << c.name;
        // The file is left as it was, so nothing is lost until it is replaced on purpose.
        EXPECT_EQ(readFile(path), c.text) << c.name;
    }
}

TEST_F(ConfigurationFile, ValidFileIsRewrittenInSavedFormWithoutReceiverSection) {
    writeFile(path, validText);
    Configuration configuration(path);
    ASSERT_TRUE(configuration.isValid());

    const std::string saved = readFile(path);
    // Loading a valid file also writes it back, so the bytes on disk equal toString() and no
    // longer the text written above.
    EXPECT_EQ(saved, configuration.toString());
    const JSON reread = JSON::parse(saved);
    // One member is left, Pelidor; the Receiver section has been dropped.
    EXPECT_EQ(reread.at("Configuration").asObject().size(), 1u);
    EXPECT_EQ(reread.at("Configuration").at("Pelidor").toString(),
              validDocument().at("Configuration").at("Pelidor").toString());
    // The saved form is indented, four spaces per level.
    EXPECT_EQ(saved.rfind("{\n    \"Configuration\": {\n        \"Pelidor\": {\n", 0), 0u);
}

TEST_F(ConfigurationFile, FileTextThatIsNotUTF8IsReadWithReplacementCharacters) {
    // As an older build could store it: a name ending in byte FF.
    writeFile(path,
              "{\"Configuration\":{\"Pelidor\":{\"Name\":\"Evil\xFF\",\"IP\":\"10.0.0.1\",\"Receiver\":\"KR3\"}}}");
    // The single byte FF becomes U+FFFD, which is EF BF BD in UTF-8. As the file is rewritten on
    // load, the replacement is on disk from then on.
    Configuration configuration(path);
    ASSERT_TRUE(configuration.isValid());
    EXPECT_EQ(configuration.getName(), "Evil\xEF\xBF\xBD");
    EXPECT_EQ(readFile(path), configuration.toString());
    EXPECT_NE(readFile(path).find("Evil\xEF\xBF\xBD"), std::string::npos);

    // A control character is no part of a name: such a slot stays as it is on disk, and free.
    const std::string forged = R"({"Configuration":{"Pelidor":{"Name":"A\nB","IP":"10.0.0.1","Receiver":"KR3"}}})";
    // In the raw string \n is still a backslash and a letter. It turns into a line feed when the
    // JSON is parsed, and that decoded character is what makes the name invalid.
    writeFile(path, forged);
    Configuration refused(path);
    EXPECT_FALSE(refused.isValid());
    EXPECT_EQ(readFile(path), forged);
}

TEST_F(ConfigurationFile, SavedConfigurationReloadsToSameDocumentAndSameBytes) {
    std::string firstSave;
    {
        // This constructor saves at once. The inner scope ends the first object before the second
        // one opens the same file.
        Configuration configuration(path, validDocument());
        ASSERT_TRUE(configuration.isValid());
        firstSave = readFile(path);
    }
    Configuration reloaded(path);
    ASSERT_TRUE(reloaded.isValid());
    // After a reload the Receiver section is gone from memory too, since the file did not contain
    // it.
    EXPECT_EQ(reloaded.getJSON().toString(),
              JSON(JSON::Object{{"Configuration",
                                 JSON(JSON::Object{{"Pelidor", validDocument().at("Configuration").at("Pelidor")}})}})
                  .toString());
    // Saving again must not alter a byte; otherwise the stored text would drift with each load.
    ASSERT_TRUE(reloaded.save());
    EXPECT_EQ(readFile(path), firstSave);
}

TEST_F(ConfigurationFile, InvalidDocumentChangesNeitherDocumentNorFile) {
    Configuration configuration(path, validDocument());
    const std::string before = readFile(path);
    const std::string documentBefore = configuration.getJSON().toString();

    // One fault each: an empty name, an octet above 255, a model that decodes but is not accepted,
    // and a root that is no object.
    for (const JSON& invalid : {document("", "10.0.0.1", "KR3"), document("Other", "192.168.1.300", "KR3"),
                                document("Other", "10.0.0.1", "KR2"), JSON(JSON::Array{})}) {
        configuration.setConfiguration(invalid);
        EXPECT_EQ(configuration.getJSON().toString(), documentBefore) << invalid.toString();
        EXPECT_EQ(readFile(path), before) << invalid.toString();
    }
}

TEST_F(ConfigurationFile, ResaveOfDocumentThatBecameInvalidKeepsFileAndFails) {
    Configuration configuration(path, validDocument());
    const std::string before = readFile(path);
    // getJSON() gives access to the live document, so an edit passes no check. That is why save()
    // has to validate again, and on failure it returns false before touching the file.
    configuration.getJSON()["Configuration"]["Pelidor"]["IP"] = JSON("not an address");
    EXPECT_FALSE(configuration.save());
    EXPECT_EQ(readFile(path), before);
}

TEST_F(ConfigurationFile, InvalidDocumentAtConstructionLeavesEmptyFile) {
    // The file starts with valid content, so finding it empty afterwards shows that the
    // constructor cleared it. setConfiguration() behaves differently and keeps the old state.
    writeFile(path, validText);
    Configuration configuration(path, document("", "10.0.0.1", "KR3"));
    EXPECT_FALSE(configuration.isValid());
    EXPECT_TRUE(readFile(path).empty());
}

// clear() resets the document in both halves of the test; whether the file is emptied too depends
// on closeFile() having been called before.
TEST_F(ConfigurationFile, ClearEmptiesFileUnlessClosed) {
    {
        Configuration configuration(path, validDocument());
        configuration.clear();
        EXPECT_FALSE(configuration.isValid());
        EXPECT_TRUE(readFile(path).empty());
    }
    Configuration configuration(path, validDocument());
    const std::string before = readFile(path);
    configuration.closeFile();
    configuration.clear();
    EXPECT_FALSE(configuration.isValid());
    EXPECT_EQ(readFile(path), before);
    // The document is valid, so the unchanged file is due to closeFile() and not to a refusal.
    configuration.setConfiguration(document("Later", "10.0.0.2", "KR760"));
    EXPECT_EQ(readFile(path), before);
}

// Members move to new places: General/Name to Name, Input/ReceiverIP to IP, Outputs/Encoders to
// Outputs, and Vessel and Targets out of State. Mode is added although the old document has none.
// The text comparison fixes the member order as well.
TEST_F(ConfigurationFile, OlderLayoutIsStoredConverted) {
    Configuration configuration(path, JSON::parse(R"({"General":{"Name":"Old"},
        "Input":{"ReceiverIP":"10.1.1.1","Receiver":"KR760"},"Outputs":{"Encoders":[]},
        "State":{"Vessel":{"Reference":[]},"Targets":{}}})"));
    ASSERT_TRUE(configuration.isValid());
    EXPECT_EQ(configuration.getJSON().toString(),
              R"({"Configuration":{"Pelidor":{"Name":"Old","Receiver":"KR760","IP":"10.1.1.1","Mode":"Tessaryn",)"
              R"("Outputs":[],"Vessel":{"Reference":[]},"Targets":{}}}})");
}

TEST_F(ConfigurationFile, Accessors) {
    Configuration configuration(path, validDocument());
    EXPECT_EQ(configuration.getName(), "Harbour");
    EXPECT_EQ(configuration.getIP(), "192.168.1.20");
    EXPECT_EQ(configuration.getReceiverType(), ReceiverType::KR3);
    // The document lists no outputs, and 0 stands for no VMS port.
    EXPECT_EQ(configuration.getVMSPort(), 0);
    // The receiver section stays in memory; the saved form leaves it out.
    EXPECT_TRUE(configuration.getJSON().contains("Configuration/Receiver/GNSS"));
    EXPECT_FALSE(configuration.getPelidorJSON().contains("Configuration/Receiver"));

    // A model that decodes but has no driver is read without error.
    configuration.getJSON()["Configuration"]["Pelidor"]["Receiver"] = JSON("KR2");
    EXPECT_EQ(configuration.getReceiverType(), ReceiverType::KR2);
    // The type is decoded from the document on each call, so this edit takes effect at once. KR9
    // is not a known model and throws, unlike KR2.
    configuration.getJSON()["Configuration"]["Pelidor"]["Receiver"] = JSON("KR9");
    EXPECT_THROW(configuration.getReceiverType(), std::invalid_argument);
}

// Accessors do not check validity themselves. What they throw depends on how far the lookup gets:
// a null document gives a JSONException, an object without Pelidor an out_of_range that names the
// missing key.
TEST_F(ConfigurationFile, AccessorsOnInvalidConfigurationThrow) {
    Configuration configuration(path);
    EXPECT_THROW(configuration.getName(), Halvorn::String::JSONException);  // null document is no object
    EXPECT_THROW(configuration.toString(), Halvorn::String::JSONException);
    configuration.getJSON() = JSON(JSON::Object{{"Configuration", JSON(JSON::Object{})}});
    try {
        configuration.getIP();
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Key does not exist in object: Pelidor");
    }
}

// Storing a document does not create a driver. Asking for settings is still allowed and gives an
// empty name with null, but getReceiverInfo() ends the process, so it may be called only after
// activation.
TEST_F(ConfigurationFile, NoReceiverDriverBeforeActivation) {
    Configuration configuration(path, validDocument());
    const JSON::Member settings = configuration.getReceiverSettingsJSON({});
    EXPECT_TRUE(settings.first.empty());
    EXPECT_TRUE(settings.second.isType(JSON::Type::Null));
    EXPECT_DEATH(configuration.getReceiverInfo(), "");
}

TEST(ActivationFailed, CopyKeepsCodeAndMessage) {
    try {
        try {
            throw ActivationFailed(1, "Auto-Start sequence cancelled.");
        } catch (const ActivationFailed& failure) {
            // Throws a named copy and catches it by base reference below. If copying lost the
            // derived type, the dynamic_cast to a reference would throw and fail the test.
            ActivationFailed copy = failure;
            throw copy;
        }
    } catch (const std::exception& rethrown) {
        const auto& failure = dynamic_cast<const ActivationFailed&>(rethrown);
        EXPECT_EQ(failure.code, 1);
        EXPECT_STREQ(failure.what(), "Auto-Start sequence cancelled.");
    }
}

}  // namespace

}  // namespace ConfigurationTestFile
