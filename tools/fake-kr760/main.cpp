// fake-kr760: a simulated KR760 receiver on its own, for scripted runs against the engine.
//
//   fake-kr760 <address> <scenario file, or - for the defaults>
//
// Listens on <address>:80, :5001, :5002 and :5007 (<address>: a dotted IPv4 address such as 127.0.0.54) and prints
// "ready <address>". Then every request it takes is
// printed as one JSON object per line, in the order they arrived:
//   port 80:   {"time":<steady ms>,"method":"POST","target":"/api/gnss/elevation","headers":{...},"body":"15"}
//   port 5001: {"time":<steady ms>,"port":"ICOM1","line":"LOG USB2 RAWALMB"}
// Control lines on standard input, each answered with one line that does not begin with "{":
//   notify <member> [JSON value]             a "Notification" on "/api/notify"          -> "notified"
//   status <hub path> <target> <JSON value>  an invocation on a status hub              -> "sent"
//   queue <port> <frame file> [pace ms]      frames out on data port 5002 or 5007       -> "queued <count>"
//   hold <port> <frame file> [pace ms]       the same, held until "release"             -> "held <count>"
//   release <port>                           held frames go out                         -> "released"
//   restart                                  as "/api/system/restart"                    -> "restarting"
//   answers normally|never|hubsCut|late <ms> how requests are answered from now on      -> "answering <mode>"
//   stop                                     the program ends (as does the end of standard input)
// A line it cannot carry out is answered "error <reason>".

#include <csignal>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "core/JSON.h"
#include "fake-kr3/FrameFile.h"
#include "fake-kr760/FakeKR760.h"
#include "net/LoopbackSocket.h"

using Halvorn::String::JSON;
using namespace Halvorn::TestPeers;

namespace {

std::mutex outputMutex;

void printLine(const std::string& line) {
    std::lock_guard lock(outputMutex);
    // Flushed line by line, so a reader sees each request as it comes.
    std::cout << line << std::endl;
}

std::string restOf(std::istringstream& words) {
    std::string rest;
    std::getline(words >> std::ws, rest);
    return rest;
}

std::uint16_t dataPortOf(std::istringstream& words) {
    unsigned port = 0;
    if (!(words >> port) || (port != FakeKR760::gnssDataPort && port != FakeKR760::lbandDataPort)) {
        throw std::invalid_argument("the data ports are 5002 and 5007");
    }
    return static_cast<std::uint16_t>(port);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || !TrelmarTools::dottedIPv4(argv[1])) {
        std::cerr << "usage: fake-kr760 <dotted IPv4 address> <scenario file, or ->\n";
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    try {
        const std::string scenarioPath = argv[2];
        KR760Scenario scenario = scenarioPath == "-" ? KR760Scenario::defaults() : KR760Scenario::load(scenarioPath);
        FakeKR760 receiver(argv[1], std::move(scenario));
        // Printed under each side's own lock, so every request appears once and in the order it arrived.
        receiver.http().setRequestListener([](const RecordedRequest& request) {
            JSON::Object headers;
            for (const auto& [name, value] : request.headers) headers.emplace_back(name, JSON(value));
            printLine(JSON(JSON::Object{{"time", JSON(request.timeMs)},
                                        {"method", JSON(request.method)},
                                        {"target", JSON(request.target)},
                                        {"headers", JSON(std::move(headers))},
                                        {"body", JSON(request.body)}})
                          .toString());
        });
        receiver.setCommandListener([](const LoggedCommand& command) {
            printLine(
                JSON(JSON::Object{
                         {"time", JSON(command.timeMs)}, {"port", JSON(command.port)}, {"line", JSON(command.line)}})
                    .toString());
        });
        printLine("ready " + receiver.address());

        std::string control;
        while (std::getline(std::cin, control)) {
            std::istringstream words(control);
            std::string verb;
            words >> verb;
            try {
                if (verb == "notify") {
                    std::string member;
                    words >> member;
                    const std::string value = restOf(words);
                    receiver.notify(member, value.empty() ? JSON(true) : JSON::parse(value));
                    printLine("notified");
                } else if (verb == "status") {
                    std::string path;
                    std::string target;
                    words >> path >> target;
                    receiver.sendStatus(path, target, JSON::parse(restOf(words)));
                    printLine("sent");
                } else if (verb == "queue" || verb == "hold") {
                    const std::uint16_t port = dataPortOf(words);
                    auto request = readFrameFileRequest(words);
                    const auto count = request.frames.size();
                    receiver.queueFrames(port, std::move(request.frames), request.pace, verb == "hold");
                    printLine((verb == "queue" ? "queued " : "held ") + std::to_string(count));
                } else if (verb == "release") {
                    receiver.releaseFrames(dataPortOf(words));
                    printLine("released");
                } else if (verb == "restart") {
                    receiver.restart();
                    printLine("restarting");
                } else if (verb == "answers") {
                    std::string mode;
                    words >> mode;
                    JSON member(JSON::Object{{"mode", JSON(mode)}});
                    if (long long late = 0; words >> late) member["ms"] = JSON(late);
                    receiver.setAnswers(KR760Scenario::fromJSON(JSON(JSON::Object{{"answers", member}})).answers);
                    printLine("answering " + mode);
                } else if (verb == "stop") {
                    break;
                } else if (!verb.empty()) {
                    printLine("error unknown control line: " + control);
                }
            } catch (const std::exception& error) {
                printLine(std::string("error ") + error.what());
            }
        }
    } catch (const std::exception& error) {
        std::cerr << "fake-kr760: " << error.what() << std::endl;
        return 1;
    }
    return 0;
}
