// fake-kr3: a simulated KR3 receiver on its own, for scripted runs against the engine.
//
//   fake-kr3 <address> <scenario file, or - for the defaults> <command log file>
//
// Listens on <address>:3006 and :3007 and prints "ready <address>". Every command line the receiver takes is
// appended to the command log as one JSON object per line: {"port":"ICOM7","time":<steady ms>,"line":"..."}.
// Control lines on standard input, each answered with one line on standard output:
//   queue <frame file> [pace ms]   the frames of the file go out on the data port, paced   -> "queued <count>"
//   hold <frame file> [pace ms]    the same, held until "release"                          -> "held <count>"
//   release                        held frames go out                                      -> "released"
//   close                          both links are closed (the client may reconnect)        -> "closed"
//   stop                           the program ends (as does the end of standard input)
// A line it cannot carry out is answered "error <reason>".

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/JSON.h"
#include "fake-kr3/FakeKR3.h"
#include "fake-kr3/FrameFile.h"

using Halvorn::String::JSON;
using namespace Halvorn::TestPeers;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: fake-kr3 <address> <scenario file, or -> <command log file>\n";
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const std::string scenarioPath = argv[2];
        KR3Scenario scenario = scenarioPath == "-" ? KR3Scenario{} : KR3Scenario::load(scenarioPath);
        std::ofstream commandLog(argv[3]);
        if (!commandLog) throw std::runtime_error(std::string("cannot write ") + argv[3]);

        FakeKR3 receiver(argv[1], std::move(scenario));
        receiver.setCommandListener([&commandLog](const LoggedCommand& command) {
            JSON::Object line{
                {"port", JSON(command.port)}, {"time", JSON(command.timeMs)}, {"line", JSON(command.line)}};
            // Flushed line by line, so a run that is killed keeps what it logged.
            commandLog << JSON(std::move(line)).toString() << std::endl;
        });
        std::cout << "ready " << receiver.address() << std::endl;

        std::string control;
        while (std::getline(std::cin, control)) {
            std::istringstream words(control);
            std::string verb;
            words >> verb;
            try {
                if (verb == "queue" || verb == "hold") {
                    auto request = readFrameFileRequest(words);
                    const auto count = request.frames.size();
                    receiver.queueFrames(std::move(request.frames), request.pace, verb == "hold");
                    std::cout << (verb == "queue" ? "queued " : "held ") << count << std::endl;
                } else if (verb == "release") {
                    receiver.releaseFrames();
                    std::cout << "released" << std::endl;
                } else if (verb == "close") {
                    receiver.closeLinks();
                    std::cout << "closed" << std::endl;
                } else if (verb == "stop") {
                    break;
                } else if (!verb.empty()) {
                    std::cout << "error unknown control line: " << control << std::endl;
                }
            } catch (const std::exception& error) {
                std::cout << "error " << error.what() << std::endl;
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "fake-kr3: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
