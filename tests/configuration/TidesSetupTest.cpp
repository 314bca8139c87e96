/*
 * Feeds JSON sections to setupTidesProcessor and judges the outcome at both ends: the unique_ptr
 * it fills, and the tide record the output manager keeps after an epoch. Each test sets up first
 * and then drives epochs forward in time. The manager must let go of a processor before that
 * processor is destroyed.
 */
#include "configuration/TidesSetup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "output/ListeningOutputManager.h"
#include "tides/TidesProcessorFixture.h"

namespace TidesSetupTestFile {

namespace {

using Halvorn::Core::DateTime;
using Halvorn::String::JSON;
using Trelmar::Configuration::setupTidesProcessor;
using Trelmar::Tides::TidesProcessor;
using namespace Trelmar::Tides::Testing;

// The interval is a JSON value so that a case can pass 0, a negative number or one wider than 32
// bits; its text is pasted into the section unchanged.
JSON tidesSection(JSON interval = 600, std::string model = "USER") {
    return JSON::parse(R"({"GeoidModel":")" + model + R"(","ReferencePoint":"Antenna","ReferenceHeight":2.0,)" +
                       R"("AveragingInterval":)" + interval.toString() + R"(,"GeoidSeperation":40.0})");
}

// The application directory is the fixture's temporary directory.
class TidesSetup : public OutputTesting::ListeningOutputManager {
protected:
    // The body runs before the processor member is destroyed, so the manager is detached first.
    ~TidesSetup() override { manager.setTidesProcessor(nullptr); }

    // Called by the tests themselves, since gtest's own hook is SetUp. A second call passes in the
    // processor that the first one made.
    void setUp(const JSON& section) { setupTidesProcessor(processor, section, directory.path(), manager); }
    // One epoch through the output manager; the record it keeps, when a processor is attached.
    std::optional<Halvorn::Encoders::TideInformation> epoch(const DateTime& time) {
        manager.updateTime(gpsTimeOf(time), leapSeconds, false);
        manager.processEpoch({solutionOf(time, {})}, 1, false, std::nullopt);
        return status([](const auto& engine) { return engine.tideInformation; });
    }

    std::unique_ptr<TidesProcessor> processor;
};

TEST_F(TidesSetup, ACompleteSectionCreatesTheDatabaseAndAttachesTheProcessor) {
    setUp(tidesSection());
    ASSERT_TRUE(processor);
    EXPECT_TRUE(std::filesystem::exists(directory.path() / "Tides.db"));
    // One second into a 600 s interval, so the status is still Countdown while the settings
    // already show.
    const auto record = epoch(utc(10, 0, 1));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getGeoidModelName(), "USER");
    EXPECT_DOUBLE_EQ(record->getGeoidSeparation(), 40.0);
    EXPECT_EQ(record->getStatus(), "Countdown");
}

// A complete USER section whose separation is not a number has none: the geoid model's (0 without its grid) applies.
TEST_F(TidesSetup, ASeparationThatIsNotANumberMeansNoSeparation) {
    for (const char* separation : {"null", R"("40.0")", "true", "{}", "[40.0]"}) {
        SCOPED_TRACE(separation);
        JSON section = tidesSection();
        section["GeoidSeperation"] = JSON::parse(separation);
        // A new pointer for each pass, so that no setting from the pass before can answer for this
        // one.
        std::unique_ptr<TidesProcessor> fresh;
        ASSERT_TRUE(setupTidesProcessor(fresh, section, directory.path(), manager));
        ASSERT_TRUE(fresh);
        EXPECT_TRUE(fresh->isConfigured());
        const auto record = epoch(utc(10, 0, 1));
        ASSERT_TRUE(record);
        EXPECT_DOUBLE_EQ(record->getGeoidSeparation(), 0.0);
        // fresh dies at the end of this pass, long before the fixture's destructor could detach
        // it.
        manager.setTidesProcessor(nullptr);
    }
    // An integer is a number.
    JSON section = tidesSection();
    section["GeoidSeperation"] = JSON(std::int64_t{12});
    setUp(section);
    ASSERT_TRUE(processor);
    const auto record = epoch(utc(10, 0, 2));
    ASSERT_TRUE(record);
    EXPECT_DOUBLE_EQ(record->getGeoidSeparation(), 12.0);
}

struct RefusedCase {
    std::string name;
    // Lets gtest print the case's name in place of its raw bytes.
    friend void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }
    JSON section;
};

// TidesSetup is already a test fixture, so only the parameter interface is added; TestWithParam
// would bring in a second testing::Test base.
class RefusedSection : public TidesSetup, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedSection, GivesNoProcessorAtFirst) {
    setUp(GetParam().section);
    EXPECT_FALSE(processor);
    EXPECT_FALSE(epoch(utc(10, 0, 1)));
}

TEST_P(RefusedSection, KeepsTheSettingsOfARunningProcessor) {
    setUp(tidesSection());
    // The address tells a kept processor from one that was replaced.
    TidesProcessor* running = processor.get();
    setUp(GetParam().section);
    ASSERT_EQ(processor.get(), running);
    const auto record = epoch(utc(10, 0, 1));
    ASSERT_TRUE(record);
    // For IntervalBeyond32Bits a truncated interval would also read 600, so that case is decided
    // by GivesNoProcessorAtFirst.
    EXPECT_EQ(record->getAveragingInterval(), 600u);
    EXPECT_EQ(record->getGeoidModelName(), "USER");
}

INSTANTIATE_TEST_SUITE_P(Sections, RefusedSection,
                         testing::Values(RefusedCase{"IntervalZero", tidesSection(0)},
                                         RefusedCase{"NegativeInterval", tidesSection(-600)},
                                         // Its low 32 bits are 600.
                                         RefusedCase{"IntervalBeyond32Bits", tidesSection(std::int64_t{4294967896})},
                                         RefusedCase{"UnknownGeoidModel", tidesSection(600, "GRS80")}),
                         [](const auto& info) { return info.param.name; });

// A file that is no database: tides run, nothing is stored.
TEST_F(TidesSetup, ADatabaseThatCannotBeOpenedLeavesTidesWithoutRows) {
    // The temporary stream closes at the end of this statement, so the 100 bytes are on disk
    // before setup opens the file.
    std::ofstream(directory.path() / "Tides.db") << std::string(100, 'x');
    setUp(tidesSection());
    ASSERT_TRUE(processor);
    std::optional<Halvorn::Encoders::TideInformation> record;
    // 1200 epochs, twice the 600 s interval, so that an interval can complete and rows would be
    // due.
    for (DateTime time = utc(10, 0, 1); time <= utc(10, 20, 0); time.addSeconds(1)) record = epoch(time);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->isIntervalValid());
    EXPECT_TRUE(processor->getTidesHistory().empty());
}

}  // namespace

}  // namespace TidesSetupTestFile
