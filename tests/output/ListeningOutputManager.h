#pragma once

// An output manager on its own event logger whose raises and clears are recorded, for tests of its status inputs
// and of its per-epoch processing.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "OutputTestSupport.h"
#include "core/TraceLogger.h"
#include "events/Event.h"
#include "events/EventCatalogue.h"
#include "output/OutputManager.h"

namespace OutputTesting {

// An output manager for GPS, GLONASS, BeiDou, Galileo and QZSS with beams 0 to 2 on its own event logger, at
// GPS week 2350, 302400 s. Every raise and clear the logger reports is kept, oldest first (a momentary event
// is heard as raised at each report).
class ListeningOutputManager : public testing::Test, public OutputManagerFixture {
protected:
    ListeningOutputManager() {
        Halvorn::Logging::TraceLogger::instance().setDirectories(directory.path() / "trace" / "",
                                                                 directory.path() / "trace" / "archive" / "");
        manager.setConfiguration({1, 2, 3, 4, 5}, {0, 1, 2});
        manager.updateTime(Halvorn::Core::GPSTime(2350, 302400.0), 18.0, false);
        logger.setListener([this](const Halvorn::Events::Event& event) {
            std::lock_guard lock(heardMutex);
            // A momentary event is one complete report: raised and resolved at once.
            const bool raised = !Halvorn::Events::isLatchingEvent(event.getEventID()) ||
                                event.getResolved() == Halvorn::Events::unresolvedTime();
            heard[event.getEventID()].push_back(raised ? "raised" : "cleared");
        });
    }
    ~ListeningOutputManager() override { logger.clearListener(); }

    std::vector<std::string> reports(int id) {
        std::lock_guard lock(heardMutex);
        return heard[id];
    }
    bool isActive(int id) {
        for (const Halvorn::Events::Event& event : logger.getEvents(0, true))
            if (event.getEventID() == id) return true;
        return false;
    }
    template <typename Read>
    auto status(Read read) {
        std::lock_guard lock(manager.getMutex());
        return read(manager.getEngineStatus());
    }
    std::vector<std::string> traceLines(const std::string& channel) {
        std::ifstream file(Halvorn::Logging::TraceLogger::instance().logFilePath(channel));
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

    Trelmar::Output::OutputManager manager{logger, almanacs};
    std::mutex heardMutex;
    std::map<int, std::vector<std::string>> heard;
};

}  // namespace OutputTesting
