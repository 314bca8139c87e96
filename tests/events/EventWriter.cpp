// Writes events into an event database until it is killed: each second it raises one of six latching events
// and clears the one raised three seconds before, printing one line per database write once the write has
// returned: "R <unique id>" for a raise, "C <unique id>" for a clear.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "events/EventLogger.h"

using Halvorn::Core::DateTime;
using Halvorn::Events::EventLogger;

namespace {

void say(const std::string& line) {
    const std::string text = line + "\n";
    for (std::size_t done = 0; done < text.size();) {
        const auto written = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (written <= 0) std::_Exit(3);
        done += static_cast<std::size_t>(written);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: " << argv[0] << " <event database>\n";
        return 2;
    }
    EventLogger logger;
    logger.open(argv[1], 0, 0, 0);
    const int ids[] = {202, 204, 206, 292, 2001, 2002};
    std::string uniqueIds[6];
    DateTime time(2024, 3, 1, 0, 0, 0);
    for (std::size_t step = 0;; ++step) {
        logger.setTime(time.addSeconds(1));
        const std::size_t raised = step % 6;
        logger.setEventState(ids[raised], true);
        uniqueIds[raised] = std::to_string(ids[raised]) + "#" + time.toString(0);
        say("R " + uniqueIds[raised]);
        if (step >= 3) {
            const std::size_t cleared = (step + 3) % 6;
            logger.setEventState(ids[cleared], false, true);
            say("C " + uniqueIds[cleared]);
        }
    }
}
