// The dated files of a tides output writing TideInfo on change, through the real output manager, tides encoder and
// file connection: interval records come in (some before the first Doodson value), outputs are restarted on the same
// file name as the engine restarts them, and after every flush each date's file must hold each interval once, in time
// order, the lines written before the restart included.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "ListeningOutputManager.h"
#include "OutputTestSupport.h"
#include "core/StringUtils.h"
#include "encoders/TidesEncoder.h"
#include "output/OutputManager.h"
#include "support/TideRecords.h"

namespace OutputManagerTideFilesTestFile {

namespace {

namespace fs = std::filesystem;
using Halvorn::Core::DateTime;
using Halvorn::Encoders::TideInformation;
using Halvorn::Encoders::TidesOutputFormat;
using Trelmar::GNSSData::SolutionInformation;

// Hands the output manager the record the test set for the next epoch.
class ScriptedTides : public Trelmar::Output::ITidesProcessor {
public:
    TideInformation update(const SolutionInformation&) override { return next; }
    void updateTime(const DateTime&) override {}
    bool hasNewHistory() override { return false; }
    std::vector<Halvorn::Encoders::TidesInitialInformation> getTidesHistory() override { return {}; }

    TideInformation next;
};

// One step of a scenario: the end of an interval (in hold-off, or with the Doodson value known), or a restart of the
// output on the same file.
struct Step {
    bool restart = false;
    DateTime end;
    bool doodson = false;
    bool countdown = false;
};

Step interval(int month, int day, int hour, int minute) { return {.end = DateTime(2024, month, day, hour, minute, 0)}; }
Step withDoodson(int month, int day, int hour, int minute) {
    return {.end = DateTime(2024, month, day, hour, minute, 0), .doodson = true};
}
Step inHoldOff(int month, int day, int hour, int minute) {
    return {.end = DateTime(2024, month, day, hour, minute, 0), .countdown = true};
}
const Step restart{.restart = true};

// The record a tides processor gives at the end of an interval: counted from 1 in each run, 600 s, valid statistics
// unless in hold-off.
TideInformation intervalRecord(const Step& step, std::uint32_t counter) {
    TideInformation record;
    record.setSolutionType(1);
    record.setSolutionTime(TrelmarTesting::gpsTimeOf(step.end));
    record.setUTCTime(step.end);
    record.setAveragingInterval(600);
    record.setGeoidModelName("USER");
    record.setReferenceHeight(2.0);
    record.setGeoidSeparation(40.0);
    DateTime next = step.end;
    next.addSeconds(600);
    record.setNextIntervalEnd(next);
    record.setUpdateCounter(counter);
    record.setAtIntervalEnd(true);
    record.setStatus(step.countdown ? "Countdown" : "Complete");
    if (!step.countdown) {
        record.setIntervalStatistics(
            {51.5 * TrelmarTesting::radiansPerDegree, -1.25 * TrelmarTesting::radiansPerDegree, 45.5}, 5.5, 0.05, 0.0,
            5.5, 5.5, 3.5, 2.0, 40.0);
        record.setSampleCount(600);
    }
    if (step.doodson) record.setDoodsonHeight(5.2, 0.0);
    return record;
}

// A line as "hh:mm:ss #counter", with " D" when it carries a Doodson value; a line whose checksum does not hold is
// shown whole.
std::string summary(const std::string& line) {
    const std::size_t star = line.rfind('*');
    std::string body = line.substr(0, star);
    Halvorn::Encoders::TidesEncoder::appendChecksum(body);
    if (star == std::string::npos || body != line) return "bad line: " + line;
    const std::string sentence = line.substr(0, star);
    const auto fields = Halvorn::String::split(sentence, false, ',');
    if (fields.size() < 16) return "short line: " + line;
    return std::string(fields[2]) + " #" + std::string(fields[3]) + (fields[15].empty() ? "" : " D");
}

// The summaries of the file's lines (ended by CR LF); a tail without one is shown as it stands.
std::vector<std::string> summaries(const fs::path& path) {
    std::ifstream input(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        lines.push_back(summary(text.substr(start, end - start)));
        start = end + 2;
    }
    if (start < text.size()) lines.push_back("unterminated: " + text.substr(start));
    return lines;
}

struct Scenario {
    std::string name;
    std::vector<Step> steps;
    // Per file name of the folder, the summaries of its lines.
    std::map<std::string, std::vector<std::string>> files;
};

class OutputManagerTideFilesTest : public OutputTesting::ListeningOutputManager {
protected:
    OutputManagerTideFilesTest() { manager.setTidesProcessor(&processor); }
    ~OutputManagerTideFilesTest() override { manager.stop(); }

    void epoch(const TideInformation& record) {
        processor.next = record;
        SolutionInformation solution(static_cast<Trelmar::GNSSData::SolutionType>(1));
        solution.setGood();
        solution.setSolutionTime(record.getSolutionTime());
        manager.processEpoch({solution}, 1, false, std::nullopt);
    }

    ScriptedTides processor;
};

TEST_F(OutputManagerTideFilesTest, AfterAFlushEachDatesFileHoldsEachIntervalOnceInTimeOrder) {
    const std::vector<Scenario> scenarios = {
        {"same day, one run",
         {interval(1, 31, 10, 20), interval(1, 31, 10, 30), withDoodson(1, 31, 10, 40)},
         {{"tides_20240131.txt", {"10:20:00 #1 D", "10:30:00 #2 D", "10:40:00 #3 D"}}}},
        {"same day, after a restart",
         {interval(1, 31, 8, 10), interval(1, 31, 8, 20), restart, interval(1, 31, 10, 20), interval(1, 31, 10, 30),
          withDoodson(1, 31, 10, 40)},
         {{"tides_20240131.txt", {"08:10:00 #1", "08:20:00 #2", "10:20:00 #1 D", "10:30:00 #2 D", "10:40:00 #3 D"}}}},
        {"next day, after a restart on the day before",
         {interval(1, 31, 20, 0), interval(1, 31, 20, 10), restart, interval(1, 31, 23, 50), interval(2, 1, 0, 0),
          interval(2, 1, 0, 10), withDoodson(2, 1, 0, 20)},
         {{"tides_20240131.txt", {"20:00:00 #1", "20:10:00 #2", "23:50:00 #1 D"}},
          {"tides_20240201.txt", {"00:00:00 #2 D", "00:10:00 #3 D", "00:20:00 #4 D"}}}},
        {"flush with nothing sent yet",
         {inHoldOff(1, 31, 10, 10), inHoldOff(1, 31, 10, 20), withDoodson(1, 31, 10, 30)},
         {{"tides_20240131.txt", {"10:10:00 #1", "10:20:00 #2", "10:30:00 #3 D"}}}},
        {"flush with nothing sent yet since a restart",
         {interval(1, 31, 8, 10), interval(1, 31, 8, 20), restart, inHoldOff(1, 31, 10, 10), inHoldOff(1, 31, 10, 20),
          withDoodson(1, 31, 10, 30)},
         {{"tides_20240131.txt", {"08:10:00 #1", "08:20:00 #2", "10:10:00 #1", "10:20:00 #2", "10:30:00 #3 D"}}}},
        {"a second flush after the Doodson value was lost",
         {interval(1, 31, 10, 20), withDoodson(1, 31, 10, 30), interval(1, 31, 10, 40), interval(1, 31, 10, 50),
          withDoodson(1, 31, 11, 0)},
         {{"tides_20240131.txt",
           {"10:20:00 #1 D", "10:30:00 #2 D", "10:40:00 #3 D", "10:50:00 #4 D", "11:00:00 #5 D"}}}},
    };
    int index = 0;
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        const fs::path folder = directory.path() / ("run" + std::to_string(index++));
        const auto output = OutputTesting::file(folder / "tides.txt");
        const auto configuration = TrelmarTesting::tidesOutput(TidesOutputFormat::TideInfo, true, true);
        ASSERT_TRUE(manager.addEncoder(configuration, output));
        manager.start();
        std::uint32_t counter = 0;
        for (const Step& step : scenario.steps) {
            if (step.restart) {
                manager.removeEncoder(output);
                ASSERT_TRUE(manager.addEncoder(configuration, output));
                counter = 0;
                continue;
            }
            epoch(intervalRecord(step, ++counter));
        }
        manager.removeEncoder(output);

        std::map<std::string, std::vector<std::string>> files;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            files[entry.path().filename().string()] = summaries(entry.path());
        }
        EXPECT_EQ(files, scenario.files);
    }
}

}  // namespace

}  // namespace OutputManagerTideFilesTestFile
