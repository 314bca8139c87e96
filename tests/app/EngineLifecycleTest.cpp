// The engine program end to end: options, start-up roads, exit codes, the ordered shut-down.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/EngineProcess.h"
#include "app/RTKBaseUnit.h"
#include "app/SilentKR760.h"
#include "core/StringUtils.h"
#include "socketcomms/ClientTestSupport.h"

namespace EngineLifecycleTestFile {

namespace {

namespace fs = std::filesystem;
using EngineTest::EngineProcess;
using testing::HasSubstr;
using testing::Not;
using testing::Optional;
using testing::StartsWith;

// Valid, but of the model this engine has no driver for yet: its start fails at once.
constexpr std::string_view validAlpha =
    R"({"Configuration":{"Pelidor":{"Name":"Alpha","IP":"127.0.0.213","Receiver":"KR760"}}})";

// Holds the configuration port, listening on every interface as the engine would, and tells whether a
// connection was ever made to it.
class PortHolder {
public:
    PortHolder() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(EngineTest::configurationPort);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 8) == 0;
    }
    ~PortHolder() { ::close(fd); }
    bool held() const { return bound; }
    bool wasConnected() const {
        int client = ::accept(fd, nullptr, nullptr);
        if (client < 0) return false;
        ::close(client);
        return true;
    }

private:
    int fd = -1;
    bool bound = false;
};

std::set<fs::path> listTree(const fs::path& root) {
    std::set<fs::path> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) entries.insert(fs::relative(entry.path(), root));
    return entries;
}

TEST(EngineLifecycle, HelpPrintsTheOptionsAndEndsWithoutTouchingThePort) {
    PortHolder port;
    ASSERT_TRUE(port.held());
    EngineProcess engine;
    // Options after the help are left unprocessed, so even an unknown one is no error.
    EXPECT_THAT(engine.run({"--help", "--no-such-option"}), Optional(0));

    std::string output = engine.output();
    EXPECT_THAT(output, StartsWith("usage: trelmar OPTIONS\nPelidor Positioning Engine\n"));
    for (const char* option : {"--help", "--override", "--replay", "--blast", "--external", "--ins", "--oem",
                               "--disable", "--hass", "--config"}) {
        EXPECT_THAT(output, HasSubstr(option));
    }
    EXPECT_EQ(output.find("usage:"), output.rfind("usage:")) << "help printed twice";
    EXPECT_TRUE(fs::is_directory(engine.path("Log/Trace")));
    EXPECT_TRUE(fs::is_directory(engine.path("Log/Archive")));
    EXPECT_TRUE(fs::is_regular_file(engine.path("Log/Events.db")));
    EXPECT_THAT(engine.traceLog("General"), HasSubstr(",Trelmar 10.0.0.24\n"));
    EXPECT_THAT(output, Not(HasSubstr("Trelmar 10.0.0.24"))) << "the version line is not echoed";
    EXPECT_FALSE(port.wasConnected()) << "the port was probed";
    EXPECT_FALSE(fs::exists(engine.path("Configurations")));
}

TEST(EngineLifecycle, HelpReadsInAnEightyColumnTerminal) {
    EngineProcess engine;
    EXPECT_THAT(engine.run({"--help"}), Optional(0));
    std::vector<std::string> lines;
    std::istringstream output(engine.output());
    for (std::string line; std::getline(output, line);) lines.push_back(line);

    // Usage, header, a blank line, then two lines an option: the option with its argument, and its text below.
    const std::vector<std::pair<std::string, std::string>> options = {
        {"-h, --help", "Show Help"},
        {"-o, --override", "Allow multiple Trelmar instances to connect to a single KRx"},
        {"-rFile to replay, --replay=File to replay", "Replay data"},
        {"-b, --blast", "Replay Blast Mode"},
        {"-xKR760 External Correction Source, --external=KR760 External Correction Source",
         "Replay KR760 External Correction Source"},
        {"-iKR760 INS IMU, --ins=KR760 INS IMU", "Replay KR760 INS Switch"},
        {"--oem=Card Type", "Replay TX6 OEM6 or OEM7, defaults to OEM7"},
        {"-d, --disable", "Disable static data"},
        {"-n, --hass", "Direct HASS Data"},
        {"-cConfiguration Name, --config=Configuration Name", "Configuration to use"},
    };
    ASSERT_EQ(lines.size(), 3 + 2 * options.size()) << engine.output();
    EXPECT_EQ(lines[0], "usage: trelmar OPTIONS");
    EXPECT_EQ(lines[1], "Pelidor Positioning Engine");
    EXPECT_EQ(lines[2], "");
    for (std::size_t i = 0; i < options.size(); ++i) {
        EXPECT_EQ(lines[3 + 2 * i], options[i].first);
        EXPECT_THAT(lines[4 + 2 * i], StartsWith(" "));
        EXPECT_EQ(Halvorn::String::trim(lines[4 + 2 * i]), options[i].second);
    }
    for (const std::string& line : lines) {
        EXPECT_LE(line.size(), 80U) << line;
        EXPECT_TRUE(line.empty() || line.back() != ' ') << "blanks at the end of '" << line << "'";
    }
}

TEST(EngineLifecycle, AMoxaSettingsFileWithoutAnAbsoluteFolderIsReported) {
    EngineProcess engine;
    engine.writeFile("Resources/moxa.conf", "Folder=Moxa IO Controller\n");
    EXPECT_THAT(engine.run({"--help"}), Optional(0));
    const std::string line =
        engine.path("Resources/moxa.conf").string() + " names no absolute Folder: the Moxa PC features are off";
    EXPECT_THAT(engine.traceLog("General"), HasSubstr(line));
    EXPECT_THAT(engine.output(), HasSubstr(line));
}

TEST(EngineLifecycle, OptionErrorsEndWith70BeforeAnythingIsBuilt) {
    const std::vector<std::vector<std::string>> cases = {
        {"--no-such-option"},
        {"-q"},
        {"--daemon"},
        {"--pidfile", "x"},
        {"--umask", "022"},
        {"--config"},                        // missing argument
        {"--config", "A", "--config", "B"},  // given twice
        {"--o"},                             // ambiguous: override or oem
    };
    for (const auto& arguments : cases) {
        EngineProcess engine;
        auto before = listTree(engine.directory());
        EXPECT_THAT(engine.run(arguments), Optional(70)) << arguments.front();
        EXPECT_EQ(listTree(engine.directory()), before) << arguments.front();
        EXPECT_FALSE(engine.errors().empty()) << arguments.front();
    }
}

TEST(EngineLifecycle, ReplayPathThatIsNoFileEndsWith64AndCreatesNothing) {
    EngineProcess engine;
    const std::vector<std::string> paths = {"/nope", engine.path("Common").string()};
    for (const std::string& path : paths) {
        auto before = listTree(engine.directory());
        EXPECT_THAT(engine.run({"--replay", path}), Optional(64)) << path;
        EXPECT_THAT(engine.output(), StartsWith("Replay path '" + path +
                                                "' is not a file or does not exist\n\nusage: trelmar OPTIONS\n"));
        EXPECT_EQ(listTree(engine.directory()), before) << path;
    }
}

TEST(EngineLifecycle, TakenPortEndsWith69) {
    PortHolder port;
    ASSERT_TRUE(port.held());
    EngineProcess engine;
    EXPECT_THAT(engine.run(), Optional(69));
    const std::string closing = "Closing application due to configuration port 9090 being unavailable";
    EXPECT_THAT(engine.traceLog("General"), HasSubstr(closing));
    EXPECT_THAT(engine.output(), HasSubstr(closing));
    EXPECT_THAT(engine.output(), Not(HasSubstr("Trelmar started")));
}

TEST(EngineLifecycle, NormalStartServesTheClientAndEachTerminationSignalEndsWith0) {
    for (int signal : {SIGTERM, SIGINT, SIGQUIT}) {
        EngineProcess engine;
        engine.start();
        ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
        ASSERT_TRUE(engine.waitForOutput("Trelmar started, waiting for configuration"));
        ASSERT_TRUE(engine.waitForTrace("General", "Trelmar Version 10.0.0.24 (10.0.0.24)"));
        {
            EngineTest::ClientConnection client;  // throws when the WebSocket handshake fails
        }
        EXPECT_TRUE(fs::is_directory(engine.path("Log/Trace")));
        EXPECT_TRUE(fs::is_directory(engine.path("Log/Archive")));
        EXPECT_TRUE(fs::is_regular_file(engine.path("Log/Events.db")));
        for (int slot = 0; slot < 4; ++slot) {
            fs::path file = engine.path("Configurations/" + std::to_string(slot) + ".kjc");
            EXPECT_TRUE(fs::is_regular_file(file)) << file;
            EXPECT_EQ(fs::file_size(file), 0U) << file;
        }
        EXPECT_FALSE(fs::exists(engine.path("Resources/autostart.kif")));

        engine.signal(signal);
        EXPECT_THAT(engine.wait(), Optional(0)) << strsignal(signal);
        // The event database was shut down in order: its write-ahead log is merged and gone.
        EXPECT_FALSE(fs::exists(engine.path("Log/Events.db-wal")));
    }
}

TEST(EngineLifecycle, TerminationAtTheFirstMomentOfThePortIsAnOrderedShutDown) {
    EngineProcess engine;
    engine.start();
    ASSERT_TRUE(engine.waitForPort());
    engine.signal(SIGTERM);
    EXPECT_THAT(engine.wait(), Optional(0));
}

TEST(EngineLifecycle, TerminationWhileClientsAreConnectedClosesThemAndEndsCleanly) {
    EngineProcess engine;
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    ASSERT_TRUE(engine.waitForTrace("General", "Trelmar Version "));
    EngineTest::ClientConnection client;
    ASSERT_TRUE(client.receiveText()) << "the state message";
    // A plain HTTP peer stays on a worker between its requests.
    Poco::Net::HTTPClientSession http("127.0.0.1", EngineTest::configurationPort);
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPRequest::HTTP_1_1);
    http.sendRequest(request);
    Poco::Net::HTTPResponse response;
    http.receiveResponse(response).ignore(std::numeric_limits<std::streamsize>::max());
    ASSERT_EQ(response.getStatus(), Poco::Net::HTTPResponse::HTTP_FORBIDDEN);

    engine.signal(SIGTERM);
    EXPECT_THAT(engine.wait(), Optional(0));
    EXPECT_EQ(client.receiveText(), std::nullopt);
    // Every thread of the engine has finished before the process ends, so none meets a destroyed object.
    EXPECT_THAT(engine.errors(), Not(HasSubstr("Sanitizer")));
}

TEST(EngineLifecycle, TerminationUnderLoadEndsWith0) {
    EngineProcess engine;
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
    ASSERT_TRUE(engine.waitForTrace("General", "Trelmar Version "));
    // Peers keep coming while the signal arrives: WebSocket clients that read the state message and leave, and
    // plain HTTP peers that keep their connection between requests, so that the shut-down meets workers in
    // every stage. Once the engine has gone they are refused until the test ends.
    std::atomic<int> served{0};
    std::vector<std::jthread> peers;
    for (int i = 0; i < 30; ++i) {
        peers.emplace_back([&served, websocket = i % 3 != 0](std::stop_token stop) {
            std::optional<Poco::Net::HTTPClientSession> http;
            while (!stop.stop_requested()) {
                try {
                    if (websocket) {
                        EngineTest::ClientConnection client;
                        client.receiveText(std::chrono::milliseconds(500));
                    } else {
                        if (!http) http.emplace("127.0.0.1", EngineTest::configurationPort);
                        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/",
                                                       Poco::Net::HTTPRequest::HTTP_1_1);
                        http->sendRequest(request);
                        Poco::Net::HTTPResponse response;
                        http->receiveResponse(response).ignore(std::numeric_limits<std::streamsize>::max());
                    }
                    ++served;
                } catch (const Poco::Exception&) {
                    http.reset();
                }
            }
        });
    }
    ASSERT_TRUE(engine.waitFor([&] { return served >= 40; })) << engine.errors();
    engine.signal(SIGTERM);
    EXPECT_THAT(engine.wait(), Optional(0)) << engine.errors();
    EXPECT_THAT(engine.errors(), Not(HasSubstr("Sanitizer")));
}

TEST(EngineLifecycle, CommandLineConfigurationThatCannotStartEndsWith78) {
    EngineTest::RTKBaseUnit refusing;
    struct Case {
        std::string name;
        std::string file;  // written below the runtime directory when not empty
        std::string contents;
        std::string trace;
    };
    const std::vector<Case> cases = {
        {"Missing", "", "", "Failure: Configuration file not found"},
        {"Broken", "Configurations/Broken.kjc", "{not json", "Failure: Configuration is invalid"},
        // A valid configuration that cannot start must never be reported as a success.
        {"Alpha", "Configurations/1.kjc", std::string(validAlpha), "Failure: "},
    };
    for (const Case& c : cases) {
        EngineProcess engine;
        if (!c.file.empty()) engine.writeFile(c.file, c.contents);
        EXPECT_THAT(engine.run({"--config", c.name}), Optional(78)) << c.name;
        std::string trace = engine.traceLog("Configuration");
        EXPECT_THAT(trace, HasSubstr("Attempting to start command-line configuration '" + c.name + "'...")) << c.name;
        EXPECT_THAT(trace, HasSubstr(c.trace)) << c.name;
        EXPECT_THAT(trace, Not(HasSubstr("Success"))) << c.name;
        EXPECT_THAT(engine.output(), HasSubstr(c.trace)) << c.name;
        EXPECT_THAT(engine.traceLog("General"), Not(HasSubstr("Trelmar Version"))) << c.name;
    }
}

TEST(EngineLifecycle, AutoStartThatCannotStartLeavesTheEngineRunning) {
    EngineTest::RTKBaseUnit refusing;
    EngineProcess engine;
    engine.writeFile("Configurations/2.kjc", validAlpha);
    engine.writeFile("Resources/autostart.kif", "Alpha\n");
    engine.start();
    ASSERT_TRUE(engine.waitForPort());
    ASSERT_TRUE(engine.waitForOutput("Trelmar started, waiting for configuration"));
    ASSERT_TRUE(engine.waitForOutput("Attempting to auto-start configuration 'Alpha'..."));
    ASSERT_TRUE(engine.waitForOutput("Failure: "));
    EXPECT_TRUE(engine.running());
    engine.signal(SIGTERM);
    EXPECT_THAT(engine.wait(), Optional(0));
    EXPECT_THAT(engine.traceLog("Configuration"), Not(HasSubstr("Success")));
    EXPECT_EQ(engine.readFile("Resources/autostart.kif"), "Alpha\n") << "a failed start keeps the choice";
}

// A saved configuration auto-starts and its receiver does not answer: the console and the trace say where the
// engine waits, how often it tries again and for how long, and a termination request during any part of the wait (the
// unit check of a receiver that is not there or never answers, the KR760's question whether it is ready, the unit
// check that follows its answer, the pause between two attempts) ends the engine in order within 2 s, as a cancelled
// start. A KR760 that never answers sees no request after the termination request. The time from the request to the
// end is printed too; bench/app/autostart_termination.sh measures it on a release build.
TEST(EngineLifecycle, TerminationWhileTheAutoStartWaitsForItsReceiverEndsWith0) {
    enum class Moment { UnitCheck, Pause, Readiness, UnitCheckAfterReadiness };
    constexpr std::chrono::seconds endLimit{2};
    struct Case {
        std::string name;
        int signal;
        std::string model;
        std::string address;
        bool answersNever;  // a receiver that takes the connection and never answers; otherwise nothing is there
        Moment moment;
    };
    const std::string waiting = "): trying again every 30 s";
    const std::vector<Case> cases = {
        {"SIGTERM in the unit check of a KR3 that is not there", SIGTERM, "KR3", "127.0.0.236", false,
         Moment::UnitCheck},
        {"SIGTERM in the unit check of a KR3 that never answers", SIGTERM, "KR3", "127.0.0.237", true,
         Moment::UnitCheck},
        {"SIGINT in the pause between two attempts", SIGINT, "KR3", "127.0.0.236", false, Moment::Pause},
        {"SIGTERM in the unit check of a KR760 that is not there", SIGTERM, "KR760", "127.0.0.11", false,
         Moment::UnitCheck},
        {"SIGTERM in the unit check of a KR760 that never answers", SIGTERM, "KR760", "127.0.0.10", true,
         Moment::UnitCheck},
        {"SIGTERM in the readiness question to a KR760 that never answers", SIGTERM, "KR760", "127.0.0.10", true,
         Moment::Readiness},
        {"SIGTERM in the unit check after a KR760 said it was ready", SIGTERM, "KR760", "127.0.0.169", true,
         Moment::UnitCheckAfterReadiness},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<Halvorn::SocketComms::Testing::LoopbackListener> commandPort;
        std::optional<Halvorn::SocketComms::Testing::LoopbackListener> dataPort;
        std::optional<EngineTest::SilentKR760> silentKR760;
        if (c.answersNever && c.model == "KR3") {
            commandPort.emplace(c.address, 3007);
            dataPort.emplace(c.address, 3006);
        }
        if (c.answersNever && c.model == "KR760") {
            silentKR760.emplace(c.address, c.moment == Moment::UnitCheckAfterReadiness
                                               ? EngineTest::SilentKR760::Readiness::Ready
                                               : EngineTest::SilentKR760::Readiness::Silent);
        }
        EngineProcess engine;
        engine.writeFile("Configurations/0.kjc", R"({"Configuration":{"Pelidor":{"Name":"Demo","IP":")" + c.address +
                                                     R"(","Receiver":")" + c.model + R"("}}})");
        engine.writeFile("Resources/autostart.kif", "Demo");
        engine.start();
        const auto written = [&](std::string_view line, std::size_t times) {
            return engine.waitFor(
                [&] {
                    const std::string output = engine.output();
                    std::size_t found = 0;
                    for (std::size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) {
                        ++found;
                    }
                    return found >= times;
                },
                std::chrono::seconds(120));
        };
        if (c.moment == Moment::UnitCheck && silentKR760) {
            // The unit check's first request waits for its answer.
            ASSERT_TRUE(silentKR760->waitForMoreThan(0, std::chrono::seconds(60))) << engine.output();
        } else if (c.moment == Moment::UnitCheck) {
            ASSERT_TRUE(written("Attempting to auto-start configuration 'Demo'...", 1)) << engine.output();
        } else if (c.moment == Moment::Pause) {
            // The pause begins with the second of these lines: the first comes before the first attempt again.
            ASSERT_TRUE(written(waiting, 2)) << engine.output();
        } else if (c.moment == Moment::Readiness) {
            // The unit check has given up, and the question whether the receiver is ready waits for its answer.
            ASSERT_TRUE(silentKR760->waitForRequestOf(EngineTest::SilentKR760::readinessPath, std::chrono::seconds(60)))
                << engine.output();
        } else {
            // The receiver said it was ready, and the unit check that follows waits for its answer.
            ASSERT_TRUE(silentKR760->waitForUnitCheckAfterReadiness(std::chrono::seconds(60))) << engine.output();
        }
        const std::size_t requestsAsked = silentKR760 ? silentKR760->requests() : 0;
        const auto asked = std::chrono::steady_clock::now();
        engine.signal(c.signal);
        EXPECT_THAT(engine.wait(std::chrono::seconds(20)), Optional(0)) << engine.output() << engine.errors();
        const auto took = std::chrono::steady_clock::now() - asked;
        std::cout << c.name << ": ended " << std::chrono::duration<double, std::milli>(took).count()
                  << " ms after the request\n";
        EXPECT_LT(took, endLimit) << "the engine ended " << std::chrono::duration<double, std::milli>(took).count()
                                  << " ms after the request";
        // The start did not fail: it was cancelled because the engine ends, and the trace says so.
        EXPECT_THAT(engine.traceLog("Configuration"), HasSubstr("The start was cancelled: the engine is ending."));
        EXPECT_THAT(engine.traceLog("Configuration"), Not(HasSubstr("Failure: The start was cancelled")));
        EXPECT_THAT(engine.traceLog("Configuration"), Not(HasSubstr("Failure: Could not connect")));
        if (silentKR760) {
            EXPECT_EQ(silentKR760->requests(), requestsAsked) << "the receiver was asked again after the request";
        }
        if (c.moment != Moment::UnitCheck) {
            // The line names the limit of the wait too, as docs/service.md quotes it.
            const std::string line = "No answer from the receiver at " + c.address + " (";
            EXPECT_THAT(engine.output(), HasSubstr(line));
            EXPECT_THAT(engine.output(), HasSubstr(waiting + " for up to 30 minutes\n"));
            EXPECT_THAT(engine.traceLog("Configuration"), HasSubstr(line));
        }
        EXPECT_EQ(engine.readFile("Resources/autostart.kif"), "Demo") << "the choice stays for the next start";
    }
}

// A command-line configuration whose start a termination request cancels ends as asked, not as a failed start.
TEST(EngineLifecycle, TerminationWhileTheCommandLineConfigurationWaitsEndsWith0) {
    EngineProcess engine;
    engine.writeFile("Configurations/0.kjc", R"({"Configuration":{"Pelidor":{"Name":"Demo","IP":"127.0.0.236",)"
                                             R"("Receiver":"KR3"}}})");
    engine.start({"--config", "Demo"});
    ASSERT_TRUE(engine.waitForOutput("Attempting to start command-line configuration 'Demo'..."));
    engine.signal(SIGTERM);
    EXPECT_THAT(engine.wait(std::chrono::seconds(20)), Optional(0)) << engine.output() << engine.errors();
}

TEST(EngineLifecycle, ExceptionDuringStartUpEndsWith70) {
    // The saved configurations' directory cannot be created where a file stands: main's handlers report it.
    {
        EngineProcess engine;
        engine.writeFile("Configurations", "");
        EXPECT_THAT(engine.run(), Optional(70));
        EXPECT_THAT(engine.traceLog("General"), HasSubstr("Closing application due to unexpected error (std): "));
    }
    // Nor can the trace directories: that escapes main before its handlers, and the frame reports it.
    {
        EngineProcess engine;
        fs::remove(engine.path("Log"));
        engine.writeFile("Log", "");
        EXPECT_THAT(engine.run(), Optional(70));
        EXPECT_FALSE(engine.errors().empty());
    }
}

TEST(EngineLifecycle, DamagedClearTimeFileDoesNotStopTheEngine) {
    EngineProcess engine;
    engine.writeFile("Resources/clearNotificationTime.kif", "garbage\n");
    engine.start();
    ASSERT_TRUE(engine.waitForPort());
    ASSERT_TRUE(engine.waitForOutput("Skipped a bad line of the clearNotificationTime file"));
    engine.signal(SIGTERM);
    EXPECT_THAT(engine.wait(), Optional(0));
}

}  // namespace

}  // namespace EngineLifecycleTestFile
