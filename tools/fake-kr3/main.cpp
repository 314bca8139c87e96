// fake-kr3: a simulated KR3 receiver on its own, for scripted runs against the engine (usage below).

#include <charconv>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/JSON.h"
#include "fake-kr3/FakeKR3.h"
#include "fake-kr3/FrameFile.h"
#include "net/LoopbackSocket.h"

using Halvorn::String::JSON;
using namespace Halvorn::TestPeers;

namespace {

constexpr const char* usage = R"(usage: fake-kr3 <address> <scenario file, or - for the defaults> <command log file>
       fake-kr3 --help

A simulated KR3 receiver: listens on <address>:3006 (data) and :3007 (commands),
<address> being a dotted IPv4 address such as 127.0.0.23, answers the engine's
commands as a KR3 does and prints "ready <address>".
Every command line it takes is appended to the command log, one JSON object a
line: {"port":"ICOM7","time":<steady ms>,"line":"..."}. The scenario file's
layout is in tools/fake-kr3/README.md.

Control lines on standard input, each answered with one line:
  epochs <count> [interval ms]  sends <count> epochs of the scenario's position
                                (satellites, solution, heading) on the data
                                port, one every interval (default 1000 ms);
                                0 ends the epochs still to come -> "epochs <count>"
  queue <frame file> [pace ms]  the frames of the file go out on the data port,
                                paced                          -> "queued <count>"
  hold <frame file> [pace ms]   the same, held until "release" -> "held <count>"
  release                       held frames go out             -> "released"
  close                         both links are closed (the client may
                                reconnect)                     -> "closed"
  stop                          the program ends (as does the end of input)
A line it cannot carry out is answered "error <reason>".
)";

constexpr std::chrono::milliseconds defaultEpochInterval{1000};

// A number of decimal digits and nothing else.
std::optional<long long> wholeNumber(const std::string& text) {
    // from_chars accepts a leading minus sign, hence the test for a negative value. "12x" is
    // refused because reading stops at the x, before the end of the text; an empty text and a
    // number too large for long long come back as errors.
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

}  // namespace

int main(int argc, char** argv) {
    // Help that was asked for goes to standard output with status 0; wrong arguments print the
    // same text on standard error with status 2.
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::cout << usage;
        return 0;
    }
    // argv[0] is the program itself, so three arguments make argc 4. The address is checked here,
    // before a scenario is read or a port opened.
    if (argc != 4 || !TrelmarTools::dottedIPv4(argv[1])) {
        std::cerr << usage;
        return 2;
    }
    // Writing to a pipe whose reader has gone then fails with an error instead of ending the
    // program.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const std::string scenarioPath = argv[2];
        KR3Scenario scenario = scenarioPath == "-" ? KR3Scenario{} : KR3Scenario::load(scenarioPath);
        // The command log is made once the receiver listens: a receiver that cannot listen leaves none behind. It
        // is declared first so that it outlives the receiver, whose threads write to it until they are stopped.
        std::ofstream commandLog;
        FakeKR3 receiver(argv[1], std::move(scenario));
        // Opening empties a file left by an earlier run, so the log holds the commands of this run
        // alone.
        commandLog.open(argv[3]);
        if (!commandLog) throw std::runtime_error(std::string("cannot write ") + argv[3]);
        receiver.setCommandListener([&commandLog](const LoggedCommand& command) {
            JSON::Object line{
                {"port", JSON(command.port)}, {"time", JSON(command.timeMs)}, {"line", JSON(command.line)}};
            // Flushed line by line, so a run that is killed keeps what it logged.
            commandLog << JSON(std::move(line)).toString() << std::endl;
        });
        // Printed after the listener is set, so a script that waits for this line before it
        // connects has its commands logged. The flush matters when standard output is a pipe,
        // which would otherwise hold the line back.
        std::cout << "ready " << receiver.address() << std::endl;

        std::string control;
        while (std::getline(std::cin, control)) {
            std::istringstream words(control);
            std::string verb;
            words >> verb;
            // A failure in one control line is answered with "error" and the next line is read;
            // the outer try is for failures that end the program.
            try {
                if (verb == "epochs") {
                    std::vector<std::string> arguments;
                    for (std::string word; words >> word;) arguments.push_back(word);
                    const auto count = arguments.empty() ? std::nullopt : wholeNumber(arguments[0]);
                    // A malformed interval becomes 0, which the check below refuses together with
                    // a given 0: "epochs 5 abc" is an error, while "epochs 5" uses 1000 ms. A
                    // count of 0 is valid, so a missing or malformed count is told apart by the
                    // empty optional.
                    const auto interval =
                        arguments.size() < 2 ? defaultEpochInterval.count() : wholeNumber(arguments[1]).value_or(0);
                    if (!count || interval <= 0 || arguments.size() > 2) {
                        throw std::invalid_argument("epochs <count, 0 or more> [interval ms, 1 or more]");
                    }
                    receiver.sendEpochs(static_cast<std::size_t>(*count), std::chrono::milliseconds(interval));
                    std::cout << "epochs " << *count << std::endl;
                } else if (verb == "queue" || verb == "hold") {
                    auto request = readFrameFileRequest(words);
                    // Counted before the frames are moved away, as the answer needs the number
                    // afterwards.
                    const auto count = request.frames.size();
                    // The two verbs differ only in the last argument: true for "hold", which keeps
                    // the frames back until "release".
                    receiver.queueFrames(std::move(request.frames), request.pace, verb == "hold");
                    std::cout << (verb == "queue" ? "queued " : "held ") << count << std::endl;
                } else if (verb == "release") {
                    receiver.releaseFrames();
                    std::cout << "released" << std::endl;
                } else if (verb == "close") {
                    receiver.closeLinks();
                    std::cout << "closed" << std::endl;
                } else if (verb == "stop") {
                    // Leaves the loop as the end of input does, without an answer line. The
                    // receiver is then destroyed before the log it writes to, and the status is 0.
                    break;
                } else if (!verb.empty()) {
                    // A blank line has no verb and gets no answer, so a script must not wait for
                    // one.
                    std::cout << "error unknown control line: " << control << std::endl;
                }
            } catch (const std::exception& error) {
                std::cout << "error " << error.what() << std::endl;
            }
        }
    } catch (const std::exception& error) {
        // Reached when the scenario cannot be loaded, the receiver cannot be set up or the command
        // log cannot be opened; status 1 sets these apart from wrong arguments, which give 2.
        std::cerr << "fake-kr3: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
