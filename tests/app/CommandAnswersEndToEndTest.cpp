// The configuration channel's answers end to end: the real engine, the fake KR3 of the configuration that runs
// (Harbour, 127.0.0.16) and a receiver that is away (Wreck, 127.0.0.224, where nothing listens). Every command the
// channel takes is answered, or refused with its reason, whatever the engine is doing, and none ends the client's
// connection.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/ConfigurationManager.h"
#include "app/EngineProcess.h"
#include "core/JSON.h"
#include "fake-kr3/FakeKR3.h"

namespace CommandAnswersEndToEndTestFile {

namespace {

using namespace std::chrono_literals;
using EngineTest::ClientConnection;
using EngineTest::EngineProcess;
using EngineTest::nextMessageWith;
using Halvorn::String::JSON;
using Halvorn::TestPeers::FakeKR3;
using testing::HasSubstr;
using Trelmar::Configuration::ConfigurationManager;

constexpr const char* harbourAddress = "127.0.0.16";
// Only a guard: every read ends as soon as its message has come.
constexpr std::chrono::seconds patience{20};

std::string document(std::string_view name, std::string_view address) {
    return R"({"Configuration":{"Pelidor":{"Name":")" + std::string(name) + R"(","IP":")" + std::string(address) +
           R"(","Receiver":"KR3"}}})";
}

// Starts the engine with Harbour saved and auto-started, and connects a client once Harbour runs; null, with the
// failure recorded, when it does not run.
std::unique_ptr<ClientConnection> startHarbour(EngineProcess& engine) {
    engine.writeFile("Configurations/0.kjc", document("Harbour", harbourAddress));
    engine.writeFile("Resources/autostart.kif", "Harbour");
    engine.start();
    if (!engine.waitForPort()) {
        ADD_FAILURE() << "the configuration port never opened\n" << engine.output() << engine.errors();
        return nullptr;
    }
    auto client = std::make_unique<ClientConnection>();
    const auto greeting = EngineTest::greet(engine, *client);
    if (!greeting || greeting->at("Mode").get<std::string>() != "Tessaryn") {
        ADD_FAILURE() << "Harbour does not run\n" << engine.output();
        return nullptr;
    }
    return client;
}

// Harbour runs against its fake KR3, which has given no time yet: it sends no epoch until the test asks it to.
TEST(CommandAnswersEndToEnd, ClearNotificationsBeforeTheReceiversFirstTimeIsRefusedAndTheClearTimeStays) {
    FakeKR3 receiver{harbourAddress};
    EngineProcess engine;
    const std::string clearTime = "01/03/2024 10:00:00.000\n";
    engine.writeFile("Resources/clearNotificationTime.kif", clearTime);
    const std::unique_ptr<ClientConnection> connection = startHarbour(engine);
    ASSERT_TRUE(connection);
    ClientConnection& client = *connection;

    // Refused with its reason; the frame's other commands are carried out, and the connection serves on.
    client.sendText(R"({"ClearNotifications":true,"ValidatePIN":"1234"})");
    const auto refused = client.receiveText(patience);
    ASSERT_TRUE(refused) << "no answer; the connection ended\n" << engine.output();
    const JSON refusal = JSON::parse(*refused);
    EXPECT_EQ(refusal.at("Errors").toString(),
              R"(["Notifications cannot be cleared until the receiver has given the time - please try again once it )"
              R"(has"])");
    EXPECT_EQ(refusal.at("Mode").get<std::string>(), "Tessaryn");
    EXPECT_EQ(client.receiveText(patience), std::optional<std::string>(R"({"ValidatePIN":false})"));
    client.sendText(R"({"Get":"Harbour"})");
    EXPECT_TRUE(nextMessageWith(client, "Get", patience)) << engine.output();
    EXPECT_EQ(engine.readFile("Resources/clearNotificationTime.kif"), clearTime);
    EXPECT_THAT(engine.output(), testing::Not(HasSubstr("Exception in WebSocket Connection")));

    // Once the receiver has given its time, the notifications are cleared at that time, which the file keeps.
    receiver.sendEpochs(600, 100ms);
    std::optional<std::string> answer;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline && answer != R"({"ClearNotifications":true})") {
        client.sendText(R"({"ClearNotifications":true})");
        answer = client.receiveText(patience);
        if (!answer) break;
        std::this_thread::sleep_for(100ms);
    }
    ASSERT_EQ(answer, std::optional<std::string>(R"({"ClearNotifications":true})")) << engine.output();
    const auto cleared = ConfigurationManager::readClearNotificationTime(engine.path("Resources"));
    ASSERT_TRUE(cleared);
    EXPECT_GT(*cleared, Halvorn::Core::DateTime::parseDMY(clearTime.substr(0, clearTime.size() - 1)));

    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait(), std::optional<int>(0)) << engine.errors();
}

// Each command of a frame is answered as it would be alone: a Stop (or StopConfiguration) beside a Start stops what
// runs, is answered, and the Start follows with its own answer.
TEST(CommandAnswersEndToEnd, AStopBesideAStartInOneFrameIsAnsweredAndTheStartFollows) {
    FakeKR3 receiver{harbourAddress};
    EngineProcess engine;
    const std::unique_ptr<ClientConnection> connection = startHarbour(engine);
    ASSERT_TRUE(connection);
    ClientConnection& client = *connection;

    struct Case {
        std::string frame;
        std::string stopped;  // the stop's answer
    };
    const std::vector<Case> cases = {
        {R"({"Start":["Harbour",""],"Stop":true})", R"("Mode":"Configuration")"},
        {R"({"Start":["Harbour",""],"StopConfiguration":true})", R"({"StopConfiguration":true})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        const std::size_t served = receiver.clientsServed("ICOM7");
        client.sendText(c.frame);
        const auto stopped = client.receiveText(patience);
        ASSERT_TRUE(stopped);
        EXPECT_THAT(*stopped, HasSubstr(c.stopped));
        const auto started = EngineTest::nextStateMessage(client, patience);
        ASSERT_TRUE(started) << "the Start was not answered\n" << engine.output();
        EXPECT_FALSE(started->contains("Errors")) << started->toString();
        EXPECT_EQ(started->at("Mode").get<std::string>(), "Tessaryn");
        EXPECT_EQ(started->at("State").at("Name").get<std::string>(), "Harbour");
        EXPECT_EQ(engine.readFile("Resources/autostart.kif"), "Harbour");
        EXPECT_GT(receiver.clientsServed("ICOM7"), served) << "the receiver was not linked again";
        EXPECT_TRUE(receiver.hasClient("ICOM7"));
    }

    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait(), std::optional<int>(0)) << engine.errors();
}

// --- Every command in every state ---------------------------------------------------------------------------------

// What the engine is doing when a command comes, in the order one engine passes through them.
enum State : std::size_t { Idle, BeforeTime, Running, StartWaits, StartConfigures, StartUp, stateCount };
constexpr const char* stateNames[stateCount] = {
    "nothing runs",
    "Harbour runs, its receiver has given no time yet",
    "Harbour runs",
    "a Start waits for its receiver, which is away, while Harbour runs",
    "a Start configures its receiver, which answers no command, Harbour taken down",
    "the start-up waits for its receiver, which is away",
};

// What a command is answered with: a reply (a message with its member, no state message), the state message, or an
// Errors message that gives the reason. The message's text holds `holds`. A command that ends its state (a stop, the
// start of what ran nothing, a cancel) is carried out after the others of the state.
struct Answer {
    enum Kind { Reply, StateMessage, Refusal };
    Kind kind = Reply;
    std::string member;
    std::string holds;
    bool ends = false;

    bool matches(const JSON& message) const {
        if (message.toString().find(holds) == std::string::npos) return false;
        const bool refusal = message.contains("Errors");
        switch (kind) {
            case Reply:
                return message.contains(member) && !message.contains("Mode") && !refusal;
            case StateMessage:
                return message.contains("Mode") && !refusal;
            case Refusal:
                return refusal;
        }
        return false;
    }
    std::string describe() const {
        switch (kind) {
            case Reply:
                return "a reply with \"" + member + "\" holding '" + holds + "'";
            case StateMessage:
                return "the state message holding '" + holds + "'";
            case Refusal:
                return "a refusal holding '" + holds + "'";
        }
        return {};
    }
};

Answer answer(Answer::Kind kind, std::string member, std::string holds) {
    Answer made;
    made.kind = kind;
    made.member = std::move(member);
    made.holds = std::move(holds);
    return made;
}
Answer reply(std::string member, std::string holds = {}) {
    return answer(Answer::Reply, std::move(member), std::move(holds));
}
Answer stateMessage(std::string holds = {}) { return answer(Answer::StateMessage, {}, std::move(holds)); }
Answer refused(std::string reason) { return answer(Answer::Refusal, {}, std::move(reason)); }
Answer ending(Answer answer) {
    answer.ends = true;
    return answer;
}

// The reasons of the refusals.
const std::string whileStarting = "please wait until it has started, or cancel it with CancelAutoStart";
std::string withoutOne(std::string_view command) {
    return std::string(command) + " needs a running configuration - please start one first";
}
const std::string beforeTime = "Notifications cannot be cleared until the receiver has given the time";
const std::string nameTaken = "A configuration with that name already exists";

struct Row {
    std::string command;
    std::string frame;
    std::array<Answer, stateCount> answers;
};

constexpr const char* wreckAddress = "127.0.0.224";
constexpr const char* hangingAddress = "127.0.0.6";
const std::string spare = document("Spare", "10.0.0.1");

// Each command as a client sends it, with values that leave the state as it is where the command allows: the Save
// stores Spare's slot again as it was, the Import of a name that is taken is refused, the Delete names no slot.
const std::vector<Row>& rows() {
    const Answer refusedWhileStarting = refused(whileStarting);
    const Answer runs = stateMessage(R"("Mode":"Tessaryn")");
    JSON save = JSON::parse(spare);
    save["OldName"] = JSON("Spare");
    const JSON import(JSON::Array{JSON("Spare.kjc"), JSON(spare)});
    // Columns: nothing runs, before the receiver's time, running, a Start waits, a Start configures, the start-up.
    static const std::vector<Row> table = {
        {"Get", R"({"Get":"Harbour"})",
         {reply("Get"), reply("Get"), reply("Get"), reply("Get"), reply("Get"), reply("Get")}},
        {"Query", R"({"Query":"Harbour"})",
         {stateMessage(R"("LBand":)"), stateMessage(R"("LBand":)"), stateMessage(R"("LBand":)"), refusedWhileStarting,
          refusedWhileStarting, refusedWhileStarting}},
        {"Save", JSON(JSON::Object{{"Save", save}}).toString(),
         {stateMessage(), stateMessage(), stateMessage(), stateMessage(), stateMessage(), stateMessage()}},
        {"Stop", R"({"Stop":true})",
         {stateMessage(R"("Mode":"Configuration")"), ending(stateMessage(R"("Mode":"Configuration")")),
          ending(stateMessage(R"("Mode":"Configuration")")), refusedWhileStarting, refusedWhileStarting,
          refusedWhileStarting}},
        {"StopConfiguration", R"({"StopConfiguration":true})",
         {reply("StopConfiguration", "true"), ending(reply("StopConfiguration", "true")),
          ending(reply("StopConfiguration", "true")), refusedWhileStarting, refusedWhileStarting,
          refusedWhileStarting}},
        {"Start", R"({"Start":["Harbour",""]})",
         {ending(runs), runs, runs, refusedWhileStarting, refusedWhileStarting, refusedWhileStarting}},
        {"Delete", R"({"Delete":"Nobody"})",
         {stateMessage(), stateMessage(), stateMessage(), refusedWhileStarting, refusedWhileStarting,
          refusedWhileStarting}},
        {"Import", JSON(JSON::Object{{"Import", import}}).toString(),
         {refused(nameTaken), refused(nameTaken), refused(nameTaken), refused(nameTaken), refused(nameTaken),
          refused(nameTaken)}},
        {"Export", R"({"Export":"Harbour"})",
         {reply("Export"), reply("Export"), reply("Export"), reply("Export"), reply("Export"), reply("Export")}},
        {"CancelAutoStart", R"({"CancelAutoStart":true})",
         {reply("CancelAutoStart", "false"), reply("CancelAutoStart", "false"), reply("CancelAutoStart", "false"),
          ending(reply("CancelAutoStart", "true")), ending(reply("CancelAutoStart", "true")),
          ending(reply("CancelAutoStart", "true"))}},
        {"AlertAck", R"({"AlertAck":true})",
         {stateMessage(R"("Mode":"Configuration")"), ending(stateMessage(R"("Mode":"Configuration")")),
          ending(stateMessage(R"("Mode":"Configuration")")), refusedWhileStarting, refusedWhileStarting,
          refusedWhileStarting}},
        {"TidesReset", R"({"TidesReset":true})",
         {refused(withoutOne("TidesReset")), reply("TidesReset"), reply("TidesReset"), reply("TidesReset"),
          refusedWhileStarting, refusedWhileStarting}},
        {"ClearNotifications", R"({"ClearNotifications":true})",
         {refused(withoutOne("ClearNotifications")), refused(beforeTime), reply("ClearNotifications", "true"),
          reply("ClearNotifications", "true"), refusedWhileStarting, refusedWhileStarting}},
        {"SilenceNotification", R"({"SilenceNotification":301})",
         {refused(withoutOne("SilenceNotification")), reply("SilenceNotification"), reply("SilenceNotification"),
          reply("SilenceNotification"), refusedWhileStarting, refusedWhileStarting}},
        {"Autostart", R"({"Autostart":true})",
         {refused(withoutOne("Autostart")), reply("State", R"("AutoStart":true)"),
          reply("State", R"("AutoStart":true)"), reply("State", R"("AutoStart":true)"), refusedWhileStarting,
          refusedWhileStarting}},
        {"AdminPIN", R"({"AdminPIN":"1234"})",
         {refused(withoutOne("AdminPIN")), reply("AdminPIN", "true"), reply("AdminPIN", "true"),
          reply("AdminPIN", "true"), refusedWhileStarting, refusedWhileStarting}},
        {"ValidatePIN", R"({"ValidatePIN":"1234"})",
         {refused(withoutOne("ValidatePIN")), reply("ValidatePIN"), reply("ValidatePIN"), reply("ValidatePIN"),
          refusedWhileStarting, refusedWhileStarting}},
        {"Action", R"({"Action":["CardReboot","GNSS2"]})",
         {refused(withoutOne("Action")), reply("CardReboot"), reply("CardReboot"), refusedWhileStarting,
          refusedWhileStarting, refusedWhileStarting}},
        {"Update", R"({"Update":{"Pelidor":{"Targets":[]}}})",
         {refused(withoutOne("Update")), reply("Configuration"), reply("Configuration"), refusedWhileStarting,
          refusedWhileStarting, refusedWhileStarting}},
    };
    return table;
}

// One engine and a client of it, walked through states: in each, every command of the table is sent, followed by a
// Get of Spare; the command's answer must come before the Get's, which shows that the connection serves on.
class Walk {
public:
    explicit Walk(EngineProcess& engine) : engine(engine) {}

    // Connects and reads the greeting; false, with the failure recorded, when the engine took no client.
    bool connect() {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            // A connection that comes before the engine has seen the last one go is sent the summary and closed.
            client = std::make_unique<ClientConnection>();
            if (const auto greeting = client->receiveText(5s); greeting && greeting->find(R"("List":)") != npos) {
                if (settle()) return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "no connection was served\n" << engine.output();
        return false;
    }
    ClientConnection& connection() { return *client; }
    // Leaves the channel and takes it again with a new connection.
    bool reconnect() {
        client->close();
        client.reset();
        return connect();
    }

    // Which of a state's commands a walk sends: those that leave the state as it is, those that end it, or both.
    enum class Part { Staying, Ending, All };

    // Sends the commands of the table in the state that enter has brought about, those that end it last, each ending
    // one followed by enter again while others are left. False when the channel stopped serving.
    bool walk(State state, const std::function<bool()>& enter, Part part = Part::All) {
        SCOPED_TRACE(stateNames[state]);
        if (!enter()) {
            ADD_FAILURE() << "the state '" << stateNames[state] << "' was not brought about\n" << engine.output();
            return false;
        }
        std::vector<const Row*> order;
        for (const Row& row : rows()) {
            if (!row.answers[state].ends && part != Part::Ending) order.push_back(&row);
        }
        const std::size_t staying = order.size();
        for (const Row& row : rows()) {
            if (row.answers[state].ends && part != Part::Staying) order.push_back(&row);
        }
        for (std::size_t at = 0; at < order.size(); ++at) {
            const Row& row = *order[at];
            const Answer& expected = row.answers[state];
            if (at > staying && !enter()) {
                ADD_FAILURE() << "the state '" << stateNames[state] << "' was not brought about again\n"
                              << engine.output();
                return false;
            }
            const Exchange exchanged = exchange(row.frame);
            const bool answered = std::ranges::any_of(exchanged.messages, [&](const JSON& m) { return expected.matches(m); });
            std::cout << stateNames[state] << " | " << row.command << " | "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(exchanged.took).count() << " ms | "
                      << (answered && exchanged.served ? "answered" : "NOT ANSWERED") << "\n";
            EXPECT_TRUE(answered) << row.command << " in the state '" << stateNames[state] << "': expected "
                                  << expected.describe() << ", got " << texts(exchanged.messages);
            if (!exchanged.served) {
                ADD_FAILURE() << row.command << " in the state '" << stateNames[state]
                              << "': the Get after it was not answered (the connection ended or stalled)";
                // A connection that ended is replaced; one that stalls stops the walk.
                client.reset();
                if (!connect()) return false;
            }
        }
        return true;
    }

    // Whether Harbour runs, started when it does not.
    bool harbourRuns() {
        client->sendText(R"({"Delete":"Nobody"})");
        const auto state = EngineTest::nextStateMessage(*client, patience);
        if (state && state->at("Mode").get<std::string>() == "Tessaryn") return true;
        client->sendText(R"({"Start":["Harbour",""]})");
        const auto started = EngineTest::nextStateMessage(*client, patience);
        if (started && started->at("Mode").get<std::string>() == "Tessaryn") return settle();
        ADD_FAILURE() << "Harbour did not start\n" << engine.output();
        return false;
    }

    // Reads everything up to the answer of a Get sent now, so that nothing of what went before is taken for the
    // answer of what follows; false when it never came.
    bool settle() { return exchange("{}").served; }

private:
    static constexpr std::size_t npos = std::string::npos;

    struct Exchange {
        std::vector<JSON> messages;  // before the Get's answer
        bool served = false;         // the Get's answer came
        std::chrono::steady_clock::duration took{};
    };

    Exchange exchange(const std::string& frame) {
        Exchange exchanged;
        const auto sent = std::chrono::steady_clock::now();
        client->sendText(frame);
        client->sendText(R"({"Get":"Spare"})");
        const auto deadline = sent + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto text = client->receiveText(
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
            if (!text) break;
            JSON message = JSON::parse(*text);
            if (message.contains("Get/Configuration/Pelidor") &&
                message.at("Get").at("Configuration").at("Pelidor").valueOr("Name", "") == "Spare") {
                exchanged.served = true;
                break;
            }
            exchanged.messages.push_back(std::move(message));
        }
        exchanged.took = std::chrono::steady_clock::now() - sent;
        return exchanged;
    }

    static std::string texts(const std::vector<JSON>& messages) {
        std::string joined = messages.empty() ? "nothing" : "";
        // Their beginnings: a state message runs to many kilobytes.
        for (const JSON& message : messages) joined += "\n  " + message.toString().substr(0, 400);
        return joined;
    }

    EngineProcess& engine;
    std::unique_ptr<ClientConnection> client;
};

// Whether a start window is open: a Delete is refused in its name. Then the rest up to a Get's answer.
bool startWindowOpen(Walk& walk) {
    walk.connection().sendText(R"({"Delete":"Nobody"})");
    const auto refusal = nextMessageWith(walk.connection(), "Errors", patience);
    return refusal && refusal->toString().find(whileStarting) != std::string::npos && walk.settle();
}

// Harbour's engine: nothing runs, then Harbour before its receiver's time, then Harbour running, then a Start of Wreck
// that waits for its receiver; a second engine whose start-up waits for Wreck.
TEST(CommandAnswersEndToEnd, EveryCommandIsAnsweredOrRefusedWithItsReasonInEveryState) {
    FakeKR3 harbour{harbourAddress};
    {
        EngineProcess engine;
        engine.writeFile("Configurations/0.kjc", document("Harbour", harbourAddress));
        engine.writeFile("Configurations/1.kjc", spare);
        engine.writeFile("Configurations/2.kjc", document("Wreck", wreckAddress));
        engine.start();
        ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
        Walk walk(engine);
        ASSERT_TRUE(walk.connect());
        ASSERT_TRUE(walk.walk(Idle, [] { return true; }));
        ASSERT_TRUE(walk.walk(BeforeTime, [&] { return walk.harbourRuns(); }));
        bool timed = false;
        const auto running = [&] {
            if (!walk.harbourRuns()) return false;
            if (timed) return walk.settle();
            // Epochs give the time; a silence, which needs it, tells that it has come.
            harbour.sendEpochs(100000, 200ms);
            const auto deadline = std::chrono::steady_clock::now() + patience;
            while (!timed && std::chrono::steady_clock::now() < deadline) {
                walk.connection().sendText(R"({"SilenceNotification":301})");
                const auto silenced = nextMessageWith(walk.connection(), "SilenceNotification", patience);
                timed = silenced && silenced->at("SilenceNotification").get<bool>();
                if (!timed) std::this_thread::sleep_for(100ms);
            }
            EXPECT_TRUE(timed) << "the engine never had the receiver's time";
            return timed && walk.settle();
        };
        // A cancelled start leaves Harbour running: the stops of the running state come after the wait's commands, so
        // that Harbour need not be started once more for the wait.
        ASSERT_TRUE(walk.walk(Running, running, Walk::Part::Staying));
        ASSERT_TRUE(walk.walk(StartWaits, [&] {
            if (!walk.harbourRuns()) return false;
            walk.connection().sendText(R"({"Start":["Wreck",""]})");
            return startWindowOpen(walk);
        }));
        ASSERT_TRUE(walk.walk(Running, running, Walk::Part::Ending));
        engine.signal(SIGTERM);
        EXPECT_EQ(engine.wait(), std::optional<int>(0)) << engine.errors();
    }
    {
        EngineProcess engine;
        engine.writeFile("Configurations/0.kjc", document("Harbour", harbourAddress));
        engine.writeFile("Configurations/1.kjc", spare);
        engine.writeFile("Configurations/2.kjc", document("Wreck", wreckAddress));
        engine.writeFile("Resources/autostart.kif", "Wreck");
        engine.start();
        ASSERT_TRUE(engine.waitForPort()) << engine.output() << engine.errors();
        Walk walk(engine);
        ASSERT_TRUE(walk.connect());
        ASSERT_TRUE(walk.walk(StartUp, [&] { return startWindowOpen(walk); }));
        engine.signal(SIGTERM);
        EXPECT_EQ(engine.wait(), std::optional<int>(0)) << engine.errors();
    }
}

// Harbour runs, and a Start of Hanging has checked its receiver, which then answers none of the configuration's
// commands. The starting client, whose answers now wait for the start's reply, leaves; the next client takes the
// channel and walks.
TEST(CommandAnswersEndToEnd, EveryCommandIsAnsweredOrRefusedWithItsReasonWhileAStartConfiguresItsReceiver) {
    FakeKR3 harbour{harbourAddress};
    Halvorn::TestPeers::KR3Scenario hangs;
    hangs.commandAnswers.mode = Halvorn::TestPeers::KR3CommandAnswers::Mode::Never;
    FakeKR3 hanging{hangingAddress, hangs};
    EngineProcess engine;
    engine.writeFile("Configurations/1.kjc", spare);
    engine.writeFile("Configurations/3.kjc", document("Hanging", hangingAddress));
    const std::unique_ptr<ClientConnection> first = startHarbour(engine);
    ASSERT_TRUE(first);
    first->close();
    Walk walk(engine);
    ASSERT_TRUE(walk.connect());
    EXPECT_TRUE(walk.walk(StartConfigures, [&] {
        walk.connection().sendText(R"({"Start":["Hanging",""]})");
        // The unit check's two requests are answered; the configuration's first command is not.
        if (!hanging.waitForCommands(3, patience)) {
            ADD_FAILURE() << "the start never configured its receiver\n" << engine.output();
            return false;
        }
        return walk.reconnect();
    }));
}

}  // namespace

}  // namespace CommandAnswersEndToEndTestFile
