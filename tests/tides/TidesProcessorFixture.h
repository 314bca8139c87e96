#pragma once

// A tides processor on a Tides.db and an Events.db of its own (temporary files), fed Vrel solutions at 51.5 N,
// 1.25 W, 45.5 m with a height SD of 0.05 m and GPS-UTC 18 s, one UTC second at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/DateTime.h"
#include "core/TemporaryDirectory.h"
#include "core/TraceLogger.h"
#include "events/EventLogger.h"
#include "geoid/GeoidManager.h"
#include "tides/SqliteTool.h"
#include "tides/TidesLogger.h"
#include "tides/TidesProcessor.h"
#include "tides/TidesTestSupport.h"

namespace Trelmar::Tides::Testing {

// The first stored hourly mean: hour k (k = 0..39) holds 5.00 + 0.01 k.
inline const Halvorn::Core::DateTime firstStoredHour(2024, 1, 29, 19, 0, 0);

inline Halvorn::Core::DateTime utc(int hour, int minute, int second, int day = 31) {
    return Halvorn::Core::DateTime(2024, 1, day, hour, minute, second);
}

struct Epoch {
    double height = 45.5;
    double heightSD = 0.05;
    GNSSData::SolutionType type = 1;
    bool good = true;
};

inline GNSSData::SolutionInformation solutionOf(const Halvorn::Core::DateTime& time, const Epoch& epoch) {
    GNSSData::SolutionInformation solution = solutionAt(time, 51.5, -1.25, epoch.height, epoch.heightSD, epoch.type);
    if (!epoch.good) solution.setSettling();
    return solution;
}

// Public, so that the rows of a table can drive it.
class TidesProcessorFixture : public testing::Test {
public:
    TidesProcessorFixture() {
        Halvorn::Logging::TraceLogger::instance().setDirectories(directory.path() / "trace" / "",
                                                                 directory.path() / "trace" / "archive" / "");
        events.open(directory.path() / "Events.db", 0, 0, 0);
        events.setTime(utc(10, 0, 0));
    }

    // Stored hourly means for the hours k of the list (5.00 + 0.01 k at firstStoredHour + k hours).
    void storeHours(const std::vector<int>& hours, Halvorn::Core::DateTime first = firstStoredHour) {
        TidesLogger logger;
        ASSERT_TRUE(logger.open(file, 0, 744));
        for (const int k : hours) logger.insertDoodson(hoursAfter(first, k), 5.00 + 0.01 * k);
    }
    void storeFortyHours() { storeHours(hourRange(0, 39)); }

    void create() { processor = std::make_unique<TidesProcessor>(file, events, geoids); }
    // The processor of the usual settings: USER geoid, "Antenna", 2.0 m, 600 s, separation 40 m.
    void createConfigured(std::int64_t interval = 600) {
        create();
        processor->configure(4, "Antenna", 2.0, interval, 40.0);
    }

    Halvorn::Encoders::TideInformation at(const Halvorn::Core::DateTime& time, const Epoch& epoch = {}) {
        events.setTime(time);
        processor->updateTime(time);
        return processor->update(solutionOf(time, epoch));
    }
    // Every second from `from` to `to`, both included; the last epoch's record.
    Halvorn::Encoders::TideInformation run(Halvorn::Core::DateTime from, const Halvorn::Core::DateTime& to,
                                           const Epoch& epoch = {}) {
        Halvorn::Encoders::TideInformation last;
        for (; from <= to; from.addSeconds(1)) last = at(from, epoch);
        return last;
    }

    bool active(int id) {
        const auto list = events.getEvents(0, true);
        return std::any_of(list.begin(), list.end(), [id](const auto& event) { return event.getEventID() == id; });
    }
    std::string query(const std::string& sql) { return sqlite3(file, sql); }
    std::string count(const std::string& table) { return query("SELECT COUNT(*) FROM " + table); }
    std::vector<std::string> traceLines() {
        std::ifstream in(Halvorn::Logging::TraceLogger::instance().logFilePath(TidesProcessor::traceChannel));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    TemporaryDirectory directory;
    std::filesystem::path file = directory.path() / "Tides.db";
    Halvorn::Events::EventLogger events;
    Halvorn::GeophysicalModel::GeoidManager geoids;
    std::unique_ptr<TidesProcessor> processor;
};

}  // namespace Trelmar::Tides::Testing
