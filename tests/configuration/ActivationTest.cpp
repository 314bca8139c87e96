// Activation, the start step and deactivation of a configuration, with a scripted receiver driver, a test clock
// for the connection loop, real output managers (their servers on free ports), the process-wide event logger on
// a temporary Events.db and the fake Moxa PC tool.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "../../tools/fake-moxa/FakeMoxaTool.h"
#include "configuration/ActivationFailed.h"
#include "configuration/Configuration.h"
#include "configuration/FakeReceiver.h"
#include "configuration/RuntimeFolder.h"
#include "core/Clock.h"
#include "core/DateTime.h"
#include "core/TemporaryDirectory.h"
#include "core/TraceLogger.h"
#include "events/EventLogger.h"
#include "input/MoxaFunctions.h"
#include "input/MoxaTestSupport.h"
#include "input/MoxaTool.h"
#include "output/OutputManager.h"
#include "output/OutputTestSupport.h"
#include "socketcomms/ClientTestSupport.h"
#include "tides/SqliteTool.h"
#include "tides/TidesProcessorFixture.h"

namespace ActivationTestFile {

namespace {

namespace fs = std::filesystem;
using namespace ActivationTest;
using Halvorn::Core::Clock;
using Halvorn::Core::DateTime;
using Halvorn::Events::EventLogger;
using Halvorn::Logging::TraceLogger;
using Halvorn::String::JSON;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using Trelmar::StartupSettings;
using Trelmar::Configuration::ActivationFailed;
using Trelmar::Configuration::ActivationTimings;
using Trelmar::Configuration::Configuration;
using Trelmar::Configuration::MoxaResult;

using OutputTesting::freePort;

// A file that does not exist gives an empty vector, because the stream fails to open and the loop
// never runs. Line ends are dropped, so "marker" reads the same with or without a final newline.
std::vector<std::string> lines(const fs::path& file) {
    std::vector<std::string> result;
    std::ifstream input(file);
    for (std::string line; std::getline(input, line);) result.push_back(line);
    return result;
}

// The messages of the trace lines (after the time stamp) of one channel.
std::vector<std::string> traceMessages(std::string_view channel) {
    std::vector<std::string> messages;
    for (const std::string& line : lines(TraceLogger::instance().logFilePath(channel))) {
        // Only the first comma splits the line, so commas in the message itself stay. A line
        // without a comma is kept whole instead of being dropped.
        const std::size_t split = line.find(',');
        messages.push_back(split == std::string::npos ? line : line.substr(split + 1));
    }
    return messages;
}

// The activation runs against state that each test can change here: script decides how the
// receiver drivers answer, now is the time the connection loop sees, and the hooks onSleep and
// onCall let a test act in the middle of a start. Nothing really waits, as a sleep only moves now
// forward, so half an hour of retries passes at once.
class Activation : public testing::Test {
public:
    void SetUp() override {
        useRuntimeFolder(root.path(), settings);
        // The clock reads now afresh at each query, so a change of the member is seen by the code
        // under test without setting the source again.
        Clock::setSteadySource([this] { return Clock::SteadyTime(now); });
        ActivationTimings timings;
        // The time moves before the hook runs, so onSleep sees the moment at which the sleep has
        // ended. Whatever the hook does, for example a cancel, is in place when the connection
        // loop goes on.
        timings.sleep = [this](std::chrono::steady_clock::duration duration) {
            now += duration;
            if (onSleep) onSleep();
        };
        Trelmar::Configuration::setActivationTimings(timings);
        script->information = kr3Information();
        // This forwards to the member onCall and looks it up at each call, so a test can set,
        // replace or clear its hook at any time, also after drivers were created. An empty hook is
        // skipped, since calling an empty std::function throws.
        script->onCall = [this](const std::string& call) {
            if (onCall) onCall(call);
        };
    }
    // The timings and the clock source hold lambdas that capture this fixture, and both are
    // process-wide. They must be put back before the fixture is destroyed, or the next user of the
    // clock would call into a dead object.
    void TearDown() override {
        Trelmar::Configuration::setActivationTimings({});
        Clock::reset();
    }

    // A configuration in its own file; extra holds further members of "Pelidor", e.g. R"("Heading":{...})".
    std::shared_ptr<Configuration> configuration(std::string_view name, std::string_view ip = "127.0.0.40",
                                                 std::string_view receiver = "KR3", std::string_view extra = "",
                                                 std::string_view receiverSection = "") {
        std::string text = R"({"Configuration":{"Pelidor":{"Name":")" + std::string(name) + R"(","IP":")" +
                           std::string(ip) + R"(","Receiver":")" + std::string(receiver) + "\"" +
                           (extra.empty() ? "" : "," + std::string(extra)) + "}" +
                           (receiverSection.empty() ? "" : R"(,"Receiver":)" + std::string(receiverSection)) + "}}";
        // Only the path is handed over here: the content comes from the parsed text, and this
        // helper writes no file.
        return std::make_shared<Configuration>(root.path() / (std::string(name) + ".kjc"), JSON::parse(text));
    }

    // The logger is one instance for the whole process and its database lies in this test's
    // folder. A test that calls this therefore ends with shutdown(), before the folder goes away.
    void openEvents() {
        EventLogger& events = EventLogger::getInstance();
        events.open(root.path() / "Events.db", 0, 0, 0);
        events.setTime(DateTime(2024, 3, 1, 12, 0, 0));
    }

    // Members are destroyed in reverse order, so the folder outlives everything declared after it,
    // and receivers, which is built from script, goes before the fixture's own hold on script
    // does.
    TemporaryDirectory root;
    StartupSettings settings;
    std::shared_ptr<ReceiverScript> script = std::make_shared<ReceiverScript>();
    ScopedFakeReceivers receivers{script};
    // Tests compare differences of this value only, so the starting point of one hour has no
    // meaning for the results.
    std::chrono::steady_clock::duration now = std::chrono::hours(1);
    std::function<void()> onSleep;
    // Runs after each call of the drivers.
    std::function<void(const std::string& call)> onCall;

    // Runs the action when the drivers are called that way for the count-th time.
    void atCall(std::string call, int count, std::function<void()> action) {
        onCall = [call = std::move(call), count, action = std::move(action),
                  seen = 0](const std::string& made) mutable {
            if (made == call && ++seen == count) action();
        };
    }
};

// Each row starts a second configuration while a first one runs, then compares the connection
// states told to the callback and the way the start ends. A failure before the new configuration
// takes over must leave the first one running, and a success must stop it.
TEST_F(Activation, ConnectionStatesAndOutcomes) {
    struct Case {
        std::string name;
        // Runs after the running configuration is up and after the recording callback is set on
        // the new one, so it affects the second start alone and may wrap that callback. It may be
        // empty.
        std::function<void(Activation&, Configuration& started)> arrange;
        std::string receiver;
        std::string address;
        std::vector<std::string> states;
        // The code and message of the expected ActivationFailed, or nothing when the start must
        // succeed.
        std::optional<std::pair<int, std::string>> failure;
    };
    // The list has 62 entries: one "Connecting", 60 times "Retrying" and a closing "Timeout".
    std::vector<std::string> timedOut{"Connecting"};
    timedOut.insert(timedOut.end(), 60, "Retrying");
    timedOut.push_back("Timeout");
    const auto neverAnswers = [](Activation& test, Configuration&) {
        // One refused unit check is enough to send the start into its waiting loop. With
        // readyAfter at -1 the receiver does not become ready, so the loop runs until it gives up
        // or is cancelled.
        test.script->connectErrors = {"Connection refused"};
        test.script->readyAfter = -1;
    };
    // Not there at first, then ready when asked, and silent in the unit check that follows.
    const auto silentOnceReady = [](Activation& test) {
        // The two errors serve two unit checks. The first sends the start into the waiting loop,
        // readyAfter 1 ends that loop at the first retry, and the second error fails the check
        // made afterwards. That is why the rows using this hook into the second
        // "connectAndValidate".
        test.script->connectErrors = {"Connection refused", "Could not connect"};
        test.script->readyAfter = 1;
    };
    // Stopped when the engine ends.
    std::stop_source ending;
    const std::vector<Case> cases = {
        {"never answers", neverAnswers, "KR3", "127.0.0.41", timedOut, std::pair{1, std::string("No answer 60")}},
        {"cancelled while waiting",
         [&](Activation& test, Configuration& started) {
             neverAnswers(test, started);
             // The cancel arrives during the first sleep, after one "Retrying" was told, so the
             // next state must be "Cancelled" and not a second "Retrying".
             test.onSleep = [&started] { started.autoStart.cancel(); };
         },
         "KR3",
         "127.0.0.41",
         {"Connecting", "Retrying", "Cancelled"},
         std::pair{1, std::string("Auto-Start sequence cancelled.")}},
        // A cancel, or the end of the engine, that meets a failing step ends the start as cancelled all the same:
        // the cancel's own text and status, told once.
        {"cancelled in the unit check after the receiver became ready",
         [&](Activation& test, Configuration& started) {
             silentOnceReady(test);
             // The hook cancels inside the very call that then fails with "Could not connect". The
             // expected message is the cancel's, which shows that the cancel wins over the error
             // of the step it met.
             test.atCall("connectAndValidate", 2, [&started] { started.autoStart.cancel(); });
         },
         "KR3",
         "127.0.0.41",
         {"Connecting", "Retrying", "Cancelled"},
         std::pair{1, std::string("Auto-Start sequence cancelled.")}},
        {"the engine ends in the unit check after the receiver became ready",
         [&](Activation& test, Configuration& started) {
             silentOnceReady(test);
             // The token must be set before activate() runs. It comes from the stop source shared
             // by the rows, which the loop below renews for each row.
             started.autoStart.ending = ending.get_token();
             test.atCall("connectAndValidate", 2, [&ending] { ending.request_stop(); });
         },
         "KR3",
         "127.0.0.41",
         {"Connecting", "Retrying", "Cancelled"},
         std::pair{1, std::string("The start was cancelled: the engine is ending.")}},
        {"cancelled in a failing pre-activation check",
         [&](Activation& test, Configuration& started) {
             test.script->preActivationError = "Another engine is connected to the receiver";
             // Without the cancel this check would fail the start with code 2 and the receiver's
             // own text, as the later rows show. With it the start ends with code 1.
             test.atCall("preActivationCheck", 1, [&started] { started.autoStart.cancel(); });
         },
         "KR3",
         "127.0.0.41",
         {"Connecting", "Cancelled"},
         std::pair{1, std::string("Auto-Start sequence cancelled.")}},
        {"cancelled in a unit check that throws",
         [&](Activation& test, Configuration& started) {
             // The hook both cancels and throws, so the exception leaves the driver call itself.
             // The start must still report the cancel and not "The link was cut".
             test.atCall("connectAndValidate", 1, [&started] {
                 started.autoStart.cancel();
                 throw std::runtime_error("The link was cut");
             });
         },
         "KR3",
         "127.0.0.41",
         {"Connecting", "Cancelled"},
         std::pair{1, std::string("Auto-Start sequence cancelled.")}},
        // Once the time-out or the failure has been decided, the start tells that ending alone: a cancel or the end
        // of the engine that comes while it is told, or while the failed driver is taken down, is answered false and
        // leaves the start uncancelled.
        {"cancelled as the time-out is told",
         [&](Activation& test, Configuration& started) {
             neverAnswers(test, started);
             // The capture copies the recording callback before the member is overwritten, so the
             // states are still collected. The cancel is then tried from within the callback, at
             // the moment "Timeout" is being told.
             started.autoStart.callback = [tell = started.autoStart.callback, &started](const JSON& message) {
                 tell(message);
                 if (message.at("AutoStartConnection").at("State").get<std::string>() == "Timeout") {
                     EXPECT_FALSE(started.autoStart.cancel()) << "answered true after the time-out was decided";
                 }
             };
         },
         "KR3", "127.0.0.41", timedOut, std::pair{1, std::string("No answer 60")}},
        {"cancelled while the failed driver is destroyed",
         [&](Activation& test, Configuration& started) {
             test.script->preActivationError = "Another engine is connected to the receiver";
             // "destroyed" is recorded when the driver of the failed start goes, which is after
             // the failure was decided. The cancel must answer false, and the states must stay at
             // "Connecting" without a "Cancelled".
             test.atCall("destroyed", 1, [&started] {
                 EXPECT_FALSE(started.autoStart.cancel()) << "answered true after the failure was decided";
             });
         },
         "KR3",
         "127.0.0.41",
         {"Connecting"},
         std::pair{2, std::string("Another engine is connected to the receiver")}},
        {"the engine ends while the failed driver is destroyed",
         [&](Activation& test, Configuration& started) {
             test.script->preActivationError = "Another engine is connected to the receiver";
             started.autoStart.ending = ending.get_token();
             // There is no answer to check for a stop request, so the outcome shows it: code 2
             // with the receiver's text, and autoStart.cancelled still false.
             test.atCall("destroyed", 1, [&ending] { ending.request_stop(); });
         },
         "KR3",
         "127.0.0.41",
         {"Connecting"},
         std::pair{2, std::string("Another engine is connected to the receiver")}},
        {"answers at once", {}, "KR3", "127.0.0.41", {"Connecting", "Connected"}, std::nullopt},
        {"answers on the third try",
         [](Activation& test, Configuration&) {
             // One error only, so the unit check that follows the wait succeeds. With readyAfter 3
             // the callback hears "Retrying" three times and then "Connected".
             test.script->connectErrors = {"Connection refused"};
             test.script->readyAfter = 3;
         },
         "KR3",
         "127.0.0.41",
         {"Connecting", "Retrying", "Retrying", "Retrying", "Connected"},
         std::nullopt},
        {"replay",
         [](Activation& test, Configuration&) { test.settings.replayPath = test.root.path() / "x.alf"; },
         "KR3",
         "127.0.0.41",
         {"Connected"},
         std::nullopt},
        {"same KR3 as the running one", {}, "KR3", "127.0.0.40", {"Connected"}, std::nullopt},
        {"KR2", {}, "KR2", "127.0.0.41", {}, std::pair{0, std::string("Tried to start an invalid configuration")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script, the hooks and the settings are shared by all rows, so each row puts them
        // back first. Otherwise an error or hook of one row would also hit the running
        // configuration of the next.
        script->connectErrors.clear();
        script->readyAfter = 0;
        script->waits = 0;
        script->preActivationError.clear();
        onSleep = {};
        onCall = {};
        // A stop source cannot take back a request, so a row after one that ended the engine needs
        // a new one.
        ending = {};
        settings.replayPath.clear();
        std::ofstream(root.path() / "x.alf").flush();
        std::shared_ptr<Configuration> running = configuration("Running");
        running->activate(nullptr, settings);

        std::shared_ptr<Configuration> started = configuration("Started", c.address, c.receiver);
        std::vector<std::string> states;
        std::vector<std::chrono::steady_clock::duration> retries;
        const auto start = now;
        started->autoStart.callback = [&](const JSON& message) {
            states.push_back(message.at("AutoStartConnection").at("State").get<std::string>());
            // The offset from the beginning of the start, in test time; the "never answers" row
            // checks these against the retry interval.
            if (states.back() == "Retrying") retries.push_back(now - start);
        };
        if (c.arrange) c.arrange(*this, *started);
        // Throws away the calls made for the running configuration, so that later checks see those
        // of the second start only.
        script->takeCalls();
        try {
            started->activate(running.get(), settings);
            // Reached only when activate() returned, so a row that expects a failure is reported
            // here.
            EXPECT_FALSE(c.failure);
            EXPECT_TRUE(started->isActive());
            EXPECT_FALSE(running->isActive());
        } catch (const ActivationFailed& failure) {
            // Fatal on purpose: the next lines read the expected failure, which must not be done
            // on an empty optional.
            ASSERT_TRUE(c.failure);
            EXPECT_EQ(failure.code, c.failure->first);
            EXPECT_EQ(failure.message, c.failure->second);
            EXPECT_TRUE(running->isActive()) << "the running configuration goes on";
        }
        EXPECT_EQ(states, c.states);
        // What a command-line start reads to tell a cancelled start from a failed one.
        EXPECT_EQ(started->autoStart.cancelled.load(), !states.empty() && states.back() == "Cancelled");
        if (c.name == "never answers") {
            ASSERT_EQ(retries.size(), 60U);
            // The first retry comes at once and the others every 30 seconds, so retry i lies at 30
            // * i seconds. The last, with i = 59, comes after 1770 seconds, which is 29.5 minutes.
            for (std::size_t i = 0; i < retries.size(); ++i) EXPECT_EQ(retries[i], std::chrono::seconds(30 * i));
        }
        if (c.name == "same KR3 as the running one" || c.name == "replay") {
            // A replay has no receiver to reach, and a KR3 at the running address is already
            // connected, so both go to "Connected" without a unit check.
            EXPECT_THAT(script->takeCalls(), testing::Not(testing::Contains("connectAndValidate")));
        }
        // Both are deactivated whatever the outcome was, so one of them may be inactive already.
        // deactivate() has to allow that, and afterwards no fake driver may be left alive.
        started->deactivate();
        running->deactivate();
        EXPECT_EQ(script->alive.load(), 0);
    }
}

TEST_F(Activation, StartStepRunsInOrderAndRecordsTheDriversErrors) {
    script->kr3.corrections.rtk = "Auto";
    script->errors = {"First command refused", "Second command refused"};
    const std::string logging = R"("Logging":{"Directory":")" + (root.path() / "Recordings").string() + R"(","Age":2})";
    struct Case {
        std::string name;
        std::string receiverSection;
        std::vector<std::string> calls;
    };
    // The lists are compared exactly, so they fix the order of the driver calls as well as their
    // presence. The only difference between the rows is "applyNMEASettings 4 1", which appears
    // between "start" and "enableRTKMonitoring" when the SORKEL settings are there; its 4 is their
    // "Version".
    const std::vector<Case> cases = {
        {"with SORKEL settings",
         R"({"IO":{"Settings":{"SORKEL":{"Version":4,"NavPoint":"x"}}}})",
         {"created 127.0.0.40", "connectAndValidate", "preActivationCheck", "createDataStreams recorded",
          "enableGNSSHeading 0.000000", "disableINSMonitoring", "start", "applyNMEASettings 4 1", "enableRTKMonitoring",
          "takeErrors"}},
        {"without",
         "",
         {"created 127.0.0.40", "connectAndValidate", "preActivationCheck", "createDataStreams recorded",
          "enableGNSSHeading 0.000000", "disableINSMonitoring", "start", "enableRTKMonitoring", "takeErrors"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each row, because the start takes the errors from the driver as its last
        // call.
        script->errors = {"First command refused", "Second command refused"};
        // "DisplayOffset" 200 is out of range and counts as 0.
        std::shared_ptr<Configuration> started =
            configuration("Started", "127.0.0.40", "KR3",
                          logging + R"(,"Heading":{"Source":"GNSS","DisplayOffset":200})", c.receiverSection);
        // The configuration was built from text in memory, so its file can hold anything. Any
        // write during the start would replace this marker.
        std::ofstream(started->getPath(), std::ios::trunc) << "marker";
        // Drops what the previous row left, such as the calls made by its deactivation.
        script->takeCalls();
        started->activate(nullptr, settings);
        EXPECT_EQ(script->takeCalls(), c.calls);
        // A start changes nothing that the file holds, and writes nothing: the configuration manager writes the files.
        EXPECT_EQ(lines(started->getPath()), std::vector<std::string>{"marker"});
        // The second row has no "Receiver" section at all, so the start must create it before it
        // can record the errors there. They are kept in the order in which the driver gave them.
        EXPECT_EQ(started->getJSON().at("Configuration").at("Receiver").at("Errors").toString(),
                  R"(["First command refused","Second command refused"])");
        EXPECT_TRUE(fs::is_directory(root.path() / "Recordings"));
        started->deactivate();
    }
}

// Unlike a failure of the connection or of the pre-activation check, codes 1 and 2, a failure in
// the start step comes when the running configuration has already been stopped. Code 3 therefore
// means that neither configuration is active.
TEST_F(Activation, FailingStartStepStopsBothConfigurations) {
    // A plain file stands where the logging directory is wanted, so the directory cannot be
    // created and the start step throws.
    std::ofstream(root.path() / "NotADirectory") << "a file";
    std::shared_ptr<Configuration> running = configuration("Running");
    running->activate(nullptr, settings);
    std::shared_ptr<Configuration> started =
        configuration("Started", "127.0.0.41", "KR3",
                      R"("Logging":{"Directory":")" + (root.path() / "NotADirectory").string() + "\"}");
    try {
        started->activate(running.get(), settings);
        FAIL() << "the start succeeded";
    } catch (const ActivationFailed& failure) {
        EXPECT_EQ(failure.code, 3);
        EXPECT_THAT(failure.message, StartsWith("Panic! std::exception thrown when starting configuration:\n"));
        // The message has a line break after its first line and the trace is read line by line, so
        // only a part of the first line is looked for.
        EXPECT_THAT(traceMessages("Configuration"), testing::Contains(HasSubstr("Panic! std::exception thrown")));
    }
    EXPECT_FALSE(started->isActive());
    EXPECT_FALSE(running->isActive());
    EXPECT_EQ(script->alive.load(), 0);
}

TEST_F(Activation, MonitoringPortHeldElsewhereFailsTheStart) {
    const std::uint16_t port = freePort();
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the address is the wildcard one and the port is held on all local IPv4 addresses,
    // whichever one the WebSocket server would bind.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    std::shared_ptr<Configuration> started =
        configuration("Started", "127.0.0.40", "KR3",
                      R"("Outputs":[{"Type":"VMS","OutputMethod":"WebSocket","Port":)" + std::to_string(port) + "}]");
    try {
        started->activate(nullptr, settings);
        // Not fatal, unlike FAIL(), so the test goes on and closes the holding socket.
        ADD_FAILURE() << "the start succeeded";
    } catch (const ActivationFailed& failure) {
        EXPECT_EQ(failure.code, 3);
        EXPECT_THAT(failure.message, HasSubstr("Address already in use"));
    }
    ::close(holder);
    EXPECT_FALSE(started->isActive());
    // A start that failed must not report the configured port as if a server listened there.
    EXPECT_EQ(started->getVMSPort(), 0);
}

TEST_F(Activation, OutputsByTransportAndReplayRate) {
    struct Case {
        std::string name;
        std::string output;  // an "Outputs" element; "PORT" becomes a free port
        // The value 0 is a replay as fast as possible and 1 one at recorded pace. The rows expect
        // the WebSocket output to be left out at 0 while a File output stays.
        double replayRate;   // < 0: live
        std::size_t encoders;
        bool vmsPortSet;
    };
    // The test does not make the folder "Out" itself, yet the rows that write to a file expect
    // their encoder to be there.
    const std::string file = (root.path() / "Out" / "vms.txt").string();
    const std::string tidesFile = (root.path() / "Out" / "tides.txt").string();
    // The rows show which pairs of type and transport give an encoder. VMS gets one over WebSocket
    // and File but none over TCP or serial; Tides gets one over TCP, serial and File but none over
    // WebSocket. Only a VMS WebSocket server sets the VMS port. The row with "tides" and
    // "tcpsocket" shows that the spelling's case does not matter.
    const std::vector<Case> cases = {
        {"live WebSocket VMS", R"({"Type":"VMS","OutputMethod":"WebSocket","Port":PORT})", -1, 1, true},
        {"live TCP VMS", R"({"Type":"vms","OutputMethod":"TCPSocket","Port":PORT})", -1, 0, false},
        {"live serial VMS",
         R"({"Type":"VMS","OutputMethod":"Serial","Port":"COM9","BaudRate":9600,"DataBits":8,"StopBits":1,"ParityBits":"None"})",
         -1, 0, false},
        {"blast replay WebSocket VMS", R"({"Type":"VMS","OutputMethod":"WebSocket","Port":PORT})", 0, 0, false},
        {"blast replay File VMS", R"({"Type":"VMS","OutputMethod":"File","FileName":")" + file + "\"}", 0, 1, false},
        {"paced replay WebSocket VMS", R"({"Type":"VMS","OutputMethod":"WebSocket","Port":PORT})", 1, 1, true},
        {"live TCP Tides",
         R"({"Type":"tides","OutputMethod":"tcpsocket","Port":PORT,"OnChange":true,"TidesOutput":"TideInfo"})", -1, 1,
         false},
        {"live serial Tides",
         R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM240","BaudRate":9600,"DataBits":8,"StopBits":1,"ParityBits":"None","OnChange":false,"TidesOutput":"SPRINT"})",
         -1, 1, false},
        // The start goes on without a line that does not open, which is not held as if it ran.
        {"live serial Tides on a port with no device",
         R"({"Type":"Tides","OutputMethod":"Serial","Port":"COM241","BaudRate":9600,"DataBits":8,"StopBits":1,"ParityBits":"None","OnChange":false,"TidesOutput":"SPRINT"})",
         -1, 0, false},
        {"live File Tides",
         R"({"Type":"Tides","OutputMethod":"File","FileName":")" + tidesFile +
             R"(","OnChange":true,"TidesOutput":"TideInfo"})",
         -1, 1, false},
        {"live WebSocket Tides",
         R"({"Type":"Tides","OutputMethod":"WebSocket","Port":PORT,"OnChange":true,"TidesOutput":"TideInfo"})", -1, 0,
         false},
        {"Tides without its options", R"({"Type":"Tides","OutputMethod":"TCPSocket","Port":PORT})", -1, 0, false},
    };
    MoxaTest::PseudoTerminal com240;
    MoxaTest::PortMap map;
    // Only COM240 is mapped to a device, which makes COM241 the port that cannot be opened.
    map.write({{"COM240", com240.path()}});
    std::ofstream(root.path() / "x.alf").flush();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.replayPath = c.replayRate < 0 ? fs::path() : root.path() / "x.alf";
        // A live row has -1, which becomes 0 here, the same as the fast replay. The empty replay
        // path set above is what makes the start live.
        settings.replayRate = std::max(c.replayRate, 0.0);
        std::string output = c.output;
        const std::uint16_t port = freePort();
        // The search is case sensitive, so it skips the key "Port" and finds the placeholder. Rows
        // without one, such as the serial ones, leave the output as it is and the free port
        // unused.
        if (const std::size_t at = output.find("PORT"); at != std::string::npos) {
            output.replace(at, 4, std::to_string(port));
        }
        std::shared_ptr<Configuration> started =
            configuration("Started", "127.0.0.40", "KR3", R"("Outputs":[)" + output + "]");
        started->activate(nullptr, settings);
        EXPECT_EQ(started->getOutputManager()->getEncoderCount(), c.encoders);
        EXPECT_EQ(started->getVMSPort(), c.vmsPortSet ? port : 0);
        started->deactivate();
        EXPECT_EQ(started->getVMSPort(), 0);
    }
}

TEST_F(Activation, DeactivateTearsDownInOrderAndLeavesNoEvent) {
    openEvents();
    // Makes the driver lose its link while it is being stopped, so the check for an empty event
    // list also covers an event that the teardown itself would cause.
    script->linkLossOnStop = true;
    std::shared_ptr<Configuration> started = configuration("Started");
    started->activate(nullptr, settings);
    // Puts one active event in place, and the assertion after it makes sure of that. Without it
    // the later check for an empty list could pass with nothing ever cleared.
    EventLogger::getInstance().setEventState(202, true);
    ASSERT_THAT(EventLogger::getInstance().getEvents(0, true), testing::Not(IsEmpty()));

    started->deactivate();
    // Reading the whole trace in order fixes the sequence: events first, then the receiver driver,
    // then the outputs.
    EXPECT_THAT(traceMessages("Configuration Deactivate"),
                ElementsAre("Clearing all events", "rxinterface reset", "output reset"));
    EXPECT_THAT(EventLogger::getInstance().getEvents(0, true), IsEmpty());
    EXPECT_FALSE(started->isActive());

    // A second deactivation finds neither driver nor outputs. It may only clear the events again,
    // so the trace grows from three messages to four.
    started->deactivate();
    EXPECT_THAT(traceMessages("Configuration Deactivate"),
                ElementsAre("Clearing all events", "rxinterface reset", "output reset", "Clearing all events"));
    EventLogger::getInstance().shutdown();
}

TEST_F(Activation, RestartReceiverKeepsTheTrackedConstellations) {
    std::shared_ptr<Configuration> started = configuration("Started");
    started->activate(nullptr, settings);
    // Asks the configuration for its output manager at each call, because restartReceiver()
    // replaces the manager and an earlier pointer would no longer be valid. The status is read
    // under the manager's mutex.
    const auto constellations = [&] {
        std::vector<std::int32_t> codes;
        std::lock_guard lock(started->getOutputManager()->getMutex());
        for (const auto& constellation : started->getOutputManager()->getEngineStatus()) {
            codes.push_back(constellation.getConstellation());
        }
        return codes;
    };
    ASSERT_THAT(constellations(), ElementsAre(1, 2, 3, 4));
    // Kept for comparing addresses only; it must not be dereferenced after the restart.
    const Trelmar::Output::OutputManager* before = started->getOutputManager();
    script->takeCalls();

    started->restartReceiver(settings);
    EXPECT_NE(started->getOutputManager(), before);
    // Only GPS and GLONASS had a tracked signal.
    EXPECT_THAT(constellations(), ElementsAre(1, 2));
    const std::vector<std::string> calls = script->takeCalls();
    // Fatal, as the next two lines index into the list.
    ASSERT_GE(calls.size(), 2U);
    // The old driver must be gone before the new one is created for the same address. A restart
    // also skips the unit check that a first start makes.
    EXPECT_EQ(calls[0], "destroyed");
    EXPECT_EQ(calls[1], "created 127.0.0.40");
    EXPECT_THAT(calls, testing::Not(testing::Contains("connectAndValidate")));
    started->deactivate();
}

class MoxaActivation : public Activation {
protected:
    // The base comes first, and then the process-wide Moxa tool is pointed at the fake's folder.
    // This must happen before a test activates a configuration, since the start looks for the
    // tool.
    void SetUp() override {
        Activation::SetUp();
        Trelmar::Input::setMoxaTool(std::make_shared<Trelmar::Input::MoxaTool>(tool.folder()));
    }
    void TearDown() override {
        // Puts back a default tool while the fake's folder still exists, so that no later test in
        // the process runs the fake.
        Trelmar::Input::setMoxaTool(std::make_shared<Trelmar::Input::MoxaTool>());
        Activation::TearDown();
    }

    TrelmarTools::FakeMoxaTool tool;
};

TEST_F(MoxaActivation, MoxaPcUpdates) {
    struct Case {
        std::string name;
        std::string update;  // the "MoxaPc" member of the update
        int toolStatus;      // the exit status of the tool's runs after the probe
        std::vector<std::string> toolCalls;
        std::vector<std::string> errors;
        std::string sectionAfter;  // the running "MoxaPc" section afterwards
    };
    // The section a configuration gets when it brings none of its own: both ports on RS232. Rows
    // whose update is refused, fails or changes nothing expect it back unaltered.
    const std::string initial = R"({"M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS232"}})";
    // By the expected calls, M1 is "-p 0", M2 is "-p 1" and RS422 is "-m 3". The tool runs only
    // for a line mode that really changes. An incomplete M4 is refused without a run, and an empty
    // M5 is taken over as a port switched off.
    const std::vector<Case> cases = {
        {"M1 to RS422",
         R"({"M1":{"Protocol":"RS422"}})",
         0,
         {"-p 0 -m 3"},
         {},
         R"({"M1":{"Protocol":"RS422"},"M2":{"Protocol":"RS232"}})"},
        {"M2 to RS422, the tool fails",
         R"({"M2":{"Protocol":"RS422"}})",
         1,
         {"-p 1 -m 3"},
         {"Failure configuring Moxa Port: M2"},
         initial},
        {"M1 unchanged", R"({"M1":{"Protocol":"RS232"}})", 0, {}, {}, initial},
        {"M4 without parity",
         R"({"M4":{"BaudRate":9600,"DataBits":8,"StopBits":1}})",
         0,
         {},
         {"Incorrect configuration sent to MOXA PC"},
         initial},
        {"M5 switched off",
         R"({"M5":{}})",
         0,
         {},
         {},
         R"({"M1":{"Protocol":"RS232"},"M2":{"Protocol":"RS232"},"M5":{}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new configuration for each row, so every update starts from the same default section.
        std::shared_ptr<Configuration> started = configuration("Started");
        started->activate(nullptr, settings);
        // A reference into the configuration's own JSON, so the change that updateMoxaPc() makes
        // can be read from it afterwards.
        JSON& pelidor = started->getJSON().at("Configuration").at("Pelidor");
        // Without its own section the configuration got the default one (no COM3..COM6 here to read).
        ASSERT_EQ(pelidor.at("MoxaPc").toString(), initial);
        // The fake keeps the calls of all rows and of the start just made, so the count taken here
        // marks where this row's update begins.
        const std::size_t runs = tool.calls().size();
        // Set only after the activation, so that the start's own runs succeed and just the update
        // meets the failing status.
        tool.setExitStatus(c.toolStatus);

        std::vector<std::string> errors;
        started->updateMoxaPc(JSON::parse(R"({"MoxaPc":)" + c.update + "}"), errors, pelidor);
        // Back to success before the deactivation and the next row's start.
        tool.setExitStatus(0);
        const std::vector<std::string> calls = tool.calls();
        EXPECT_THAT(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(runs), calls.end()),
                    ElementsAreArray(c.toolCalls));
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(pelidor.at("MoxaPc").toString(), c.sectionAfter);
        started->deactivate();
    }
    EXPECT_THAT(traceMessages("MOXAPC"),
                testing::Contains("[DataCheck] Data confirmed flowing on MOXA PC bridged ports"));
    EXPECT_THAT(traceMessages("Configuration Deactivate"), testing::Contains("mxController reset"));
}

TEST_F(MoxaActivation, AChangedLineModeIsListedAmongTheSuccesses) {
    std::shared_ptr<Configuration> started = configuration("Started");
    started->activate(nullptr, settings);
    const std::size_t runs = tool.calls().size();

    // Takes the bare section with the port names at the top, while updateMoxaPc() expects it
    // wrapped in a "MoxaPc" member.
    MoxaResult result = started->applyMoxaPcConfiguration(JSON::parse(R"({"M1":{"Protocol":"RS422"}})"), false);
    EXPECT_THAT(result["Successes"], ElementsAre("M1"));
    EXPECT_THAT(result["Failures"], IsEmpty());
    ASSERT_EQ(tool.calls().size(), runs + 1);
    EXPECT_EQ(tool.calls().back(), "-p 0 -m 3");
    started->deactivate();
}

// A bridged port of a running configuration: the bridge to the receiver's TCP port carries its bytes to the
// serial line, and switching the port off lets go of both.
TEST_F(MoxaActivation, ASwitchedOffPortLetsGoOfItsBridge) {
    MoxaTest::PseudoTerminal com5;
    MoxaTest::PortMap map;
    map.write({{"COM5", com5.path()}});
    // The listener plays the receiver's TCP port for M5, which is 3003. It must listen before the
    // activation, because the bridge connects during the start.
    Halvorn::SocketComms::Testing::LoopbackListener receiverPort("127.0.0.116", 3003);
    int link = -1;
    // The data check sleeps between its looks: the receiver's bytes flow by the time it looks again.
    onSleep = [&] {
        // The hook runs at every sleep, but the link is accepted and the bytes are sent only the
        // first time.
        if (link >= 0) return;
        link = receiverPort.accept();
        // An ASSERT in a lambda leaves only the lambda, so the test checks link once more after
        // the activation.
        ASSERT_GE(link, 0) << "the bridge did not connect";
        Halvorn::SocketComms::Testing::writeText(link, "12345");
        // Reading the five bytes at the terminal's other end proves that they crossed the bridge
        // from TCP to the serial line.
        EXPECT_EQ(com5.read(5), "12345");
    };
    std::shared_ptr<Configuration> started =
        configuration("Bridged", "127.0.0.116", "KR3",
                      R"("MoxaPc":{"M5":{"BaudRate":9600,"DataBits":8,"StopBits":1,"ParityBits":"None"}})");
    started->activate(nullptr, settings);
    ASSERT_GE(link, 0);
    EXPECT_THAT(traceMessages("MOXAPC"),
                testing::Contains("[DataCheck] Data confirmed flowing on MOXA PC bridged ports"));
    // The bridge holds the serial device while it runs; the same check after the switch-off must
    // give the opposite.
    EXPECT_FALSE(com5.isFree());

    JSON& pelidor = started->getJSON().at("Configuration").at("Pelidor");
    std::vector<std::string> errors;
    started->updateMoxaPc(JSON::parse(R"({"MoxaPc":{"M5":{}}})"), errors, pelidor);
    EXPECT_THAT(errors, IsEmpty());
    EXPECT_EQ(pelidor.at("MoxaPc").toString(), R"({"M5":{}})");
    char byte = 0;
    // recv() returns 0 once the peer has closed the connection, and -1 while it is open without
    // data. The closing may take a moment to arrive, so the check is repeated without blocking.
    EXPECT_TRUE(MoxaTest::eventually([&] { return ::recv(link, &byte, 1, MSG_DONTWAIT) == 0; }))
        << "the bridge's link is still open";
    EXPECT_TRUE(com5.isFree());
    ::close(link);
    started->deactivate();
}

TEST(MoxaPortConfiguration, FromSection) {
    const JSON section = JSON::parse(
        R"({"M6":{"BaudRate":19200,"DataBits":8,"StopBits":1,"ParityBits":"Even"},"M5":{"BaudRate":9600}})");
    std::optional<Trelmar::Configuration::MoxaPortConfiguration> m6 =
        Configuration::getMoxaPortConfiguration("M6", section);
    ASSERT_TRUE(m6);
    // The port's number carries over to the serial name, M6 to COM6, and M6 has TCP port 3004, one
    // above that of M5.
    EXPECT_EQ(m6->serial.portName, "COM6");
    EXPECT_EQ(m6->serial.baudRate, 19200U);
    EXPECT_EQ(m6->tcpPort, 3004);
    // An incomplete member, here with a baud rate only, gives no configuration, and neither does a
    // name that the section lacks. Both are ordinary results and not exceptions.
    EXPECT_FALSE(Configuration::getMoxaPortConfiguration("M5", section));
    EXPECT_FALSE(Configuration::getMoxaPortConfiguration("M6", JSON::parse("{}")));
    EXPECT_FALSE(Configuration::getMoxaPortConfiguration("M3", section));
    // A port without a bridge is a caller's error, reported with the engine's one text for a missing key.
    const JSON unknown = JSON::parse(R"({"M9":{"BaudRate":19200,"DataBits":8,"StopBits":1,"ParityBits":"Even"}})");
    try {
        Configuration::getMoxaPortConfiguration("M9", unknown);
        ADD_FAILURE() << "M9 has no bridge port";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "invalid map<K, T> key");
    }
}

TEST_F(Activation, NoMoxaToolNoDataCheck) {
    std::shared_ptr<Configuration> started = configuration("Started");
    started->activate(nullptr, settings);
    // Without the tool the start does not add the default section that the Moxa tests see, and it
    // writes no trace on the "MOXAPC" channel.
    EXPECT_EQ(started->getJSON().find("Configuration/Pelidor/MoxaPc"), nullptr);
    started->deactivate();
    EXPECT_THAT(traceMessages("MOXAPC"), IsEmpty());
}

// A "Tides" member of "Pelidor" with the averaging interval and geoid model given.
std::string tidesMember(const std::string& interval = "600", const std::string& model = "USER") {
    // The interval is pasted in without quotes, so it becomes a JSON number. That lets a test pass
    // "0" or "-600".
    return R"("Tides":{"GeoidModel":")" + model + R"(","ReferencePoint":"Antenna","ReferenceHeight":2.0,)" +
           R"("AveragingInterval":)" + interval + R"(,"GeoidSeperation":40.0})";
}

// One solution epoch through the configuration's output manager; the tides record it keeps.
std::optional<Halvorn::Encoders::TideInformation> tidesEpoch(Configuration& configuration, const DateTime& time) {
    using namespace Trelmar::Tides::Testing;
    // Needs an activated configuration, since the output manager is dereferenced at once.
    Trelmar::Output::OutputManager& manager = *configuration.getOutputManager();
    // The manager is given the time of the epoch before the epoch itself, both from the same time
    // value.
    manager.updateTime(gpsTimeOf(time), leapSeconds, false);
    manager.processEpoch({solutionOf(time, {})}, 1, false, std::nullopt);
    // Locked only now, for reading the status after the epoch has been processed. The returned
    // record is a copy made while the lock is still held.
    std::lock_guard lock(manager.getMutex());
    return manager.getEngineStatus().tideInformation;
}

std::optional<Halvorn::Encoders::TideInformation> tidesEpochs(Configuration& configuration, DateTime from,
                                                              const DateTime& to) {
    std::optional<Halvorn::Encoders::TideInformation> last;
    // One epoch per second with both ends included: 10:00:01 to 10:20:00 makes 1200 epochs, two
    // averaging intervals of 600 seconds. If from lies after to, no epoch runs and the result is
    // empty.
    for (; from <= to; from.addSeconds(1)) last = tidesEpoch(configuration, from);
    return last;
}

struct TidesSectionCase {
    std::string name;
    // GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes
    // of the struct.
    friend void PrintTo(const TidesSectionCase& c, std::ostream* out) { *out << c.name; }
    std::string member;
    bool attached;
};

class TidesActivation : public Activation, public testing::WithParamInterface<TidesSectionCase> {};

// A section that is incomplete or has an interval of zero or less must not fail the start. The
// configuration becomes active, but no processor is attached, and the epoch then leaves no tides
// record.
TEST_P(TidesActivation, AttachesAProcessorOnlyForASectionItAccepts) {
    std::shared_ptr<Configuration> started = configuration("Started", "127.0.0.40", "KR3", GetParam().member);
    started->activate(nullptr, settings);
    if (GetParam().attached) {
        EXPECT_TRUE(fs::exists(root.path() / "Tides.db"));
    }
    const auto record = tidesEpoch(*started, Trelmar::Tides::Testing::utc(10, 0, 1));
    EXPECT_EQ(record.has_value(), GetParam().attached);
    if (record) {
        // One second into an interval of 600 the processor is still counting down to its first
        // result.
        EXPECT_EQ(record->getStatus(), "Countdown");
    }
    started->deactivate();
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Sections, TidesActivation,
                         testing::Values(TidesSectionCase{"Complete", tidesMember(), true},
                                         TidesSectionCase{"Incomplete",
                                                          R"("Tides":{"GeoidModel":"USER","ReferencePoint":"Antenna"})",
                                                          false},
                                         TidesSectionCase{"IntervalZero", tidesMember("0"), false},
                                         TidesSectionCase{"NegativeInterval", tidesMember("-600"), false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(Activation, ATidesDatabaseThatIsNoDatabaseLeavesTidesRunningWithoutRows) {
    // Text like this lacks the header with which an SQLite file begins, so SQLite refuses it as a
    // database.
    const std::string text(100, 'x');
    std::ofstream(root.path() / "Tides.db") << text;
    std::shared_ptr<Configuration> started = configuration("Started", "127.0.0.40", "KR3", tidesMember());
    started->activate(nullptr, settings);
    const auto record =
        tidesEpochs(*started, Trelmar::Tides::Testing::utc(10, 0, 1), Trelmar::Tides::Testing::utc(10, 20, 0));
    ASSERT_TRUE(record);
    // The averages are kept in memory, so the interval becomes valid even though no row can be
    // stored.
    EXPECT_TRUE(record->isIntervalValid());
    // The foreign file must be left as it was, neither replaced nor emptied.
    EXPECT_EQ(lines(root.path() / "Tides.db"), std::vector<std::string>{text});
    started->deactivate();
}

TEST_F(Activation, TidesResetEmptiesTheTablesAndTheNextEpochRaises701) {
    openEvents();
    std::shared_ptr<Configuration> started = configuration("Started", "127.0.0.40", "KR3", tidesMember());
    started->activate(nullptr, settings);
    tidesEpochs(*started, Trelmar::Tides::Testing::utc(10, 0, 1), Trelmar::Tides::Testing::utc(10, 20, 0));
    const fs::path database = root.path() / "Tides.db";
    // Twenty minutes of epochs store exactly one height. This is checked first, so that the empty
    // tables after the reset mean something.
    ASSERT_EQ(Trelmar::Tides::Testing::sqlite3(database, "SELECT COUNT(*) FROM Heights"), "1\n");

    started->resetTides();
    // The three counts are added up, and as none can be negative, a sum of 0 means that each table
    // is empty.
    EXPECT_EQ(Trelmar::Tides::Testing::sqlite3(database,
                                               "SELECT (SELECT COUNT(*) FROM Heights) + (SELECT COUNT(*) FROM Tides) + "
                                               "(SELECT COUNT(*) FROM Doodson)"),
              "0\n");
    const auto active701 = [] {
        const auto events = EventLogger::getInstance().getEvents(0, true);
        return std::any_of(events.begin(), events.end(), [](const auto& event) { return event.getEventID() == 701; });
    };
    // The reset alone must not raise the event; it appears with the first epoch processed
    // afterwards.
    EXPECT_FALSE(active701());
    tidesEpoch(*started, Trelmar::Tides::Testing::utc(10, 20, 1));
    EXPECT_TRUE(active701());
    started->deactivate();
    EventLogger::getInstance().shutdown();
}

// The same KR3 started again: the processor goes on with its state and its rows.
TEST_F(Activation, ASecondActivationForTheSameReceiverKeepsTheTidesProcessor) {
    std::shared_ptr<Configuration> running = configuration("Running", "127.0.0.40", "KR3", tidesMember());
    running->activate(nullptr, settings);
    tidesEpochs(*running, Trelmar::Tides::Testing::utc(10, 0, 1), Trelmar::Tides::Testing::utc(10, 20, 0));

    std::shared_ptr<Configuration> started = configuration("Started", "127.0.0.40", "KR3", tidesMember());
    // The running configuration is passed in and has the same address, which is the condition for
    // handing its processor over.
    started->activate(running.get(), settings);
    // The very next second after the first run, so the processor sees no gap in time.
    const auto record = tidesEpoch(*started, Trelmar::Tides::Testing::utc(10, 20, 1));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getUpdateCounter(), 3u);
    // A new processor would report "Countdown" at its first epoch, as in the section tests.
    // "Complete" and the counter of 3 can only come from the twenty minutes run under the first
    // configuration.
    EXPECT_EQ(record->getStatus(), "Complete");
    // The row stored before the takeover is still there, and the second start has added no other.
    EXPECT_EQ(Trelmar::Tides::Testing::sqlite3(root.path() / "Tides.db", "SELECT Time FROM Heights"), "10:20:00\n");
    started->deactivate();
}

}  // namespace

}  // namespace ActivationTestFile
