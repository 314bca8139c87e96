// The configuration port against hostile, broken and vanished peers: slow and silent peers cannot keep the
// configuration program out, a vanished client gives its place back, text that is not UTF-8 is neither
// stored nor sent, and the first client after start-up already finds the saved configurations.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "../../tools/ws-client/RawWebSocketClient.h"
#include "app/ConfigurationManager.h"
#include "app/EngineProcess.h"
#include "app/RuntimeDirectory.h"
#include "core/JSON.h"
#include "socketcomms/ServerTestSupport.h"
#include "socketcomms/SocketServer.h"
#include "support/NetworkNamespace.h"

namespace ConfigurationPortTestFile {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using EngineTest::configurationPort;
using EngineTest::EngineProcess;
using Halvorn::SocketComms::SocketServer;
using Halvorn::SocketComms::SocketServerSettings;
using Halvorn::SocketComms::Testing::ChildProcess;
using Halvorn::String::JSON;
using testing::HasSubstr;
using TestSupport::NetworkNamespace;
using Trelmar::Configuration::ConfigurationManager;
using TrelmarTools::RawFrame;
using TrelmarTools::RawWebSocketClient;

constexpr std::string_view switching = "HTTP/1.1 101 Switching Protocols";
// The hostile host of the siege, and the configuration program's computer beside it.
const std::string siegeAddress = "127.0.0.250";
const std::string programAddress = "127.0.0.251";
// The configuration program's computer beside a flood from many hosts, whose addresses are 127.10.0.0 and up.
const std::string crowdedProgramAddress = "127.0.0.15";
constexpr std::uint32_t firstFloodHost = 0x7F0A0000;

std::string document(std::string_view name) {
    return R"({"Configuration":{"Pelidor":{"Name":")" + std::string(name) + R"(","IP":"10.0.0.1","Receiver":"KR3"}}})";
}

// The names in a state message's list of saved configurations.
std::vector<std::string> listedNames(const JSON& message) {
    std::vector<std::string> names;
    for (const JSON& entry : message.at("List").asArray()) names.push_back(entry.asArray()[0].get<std::string>());
    return names;
}

// The first message a client is sent, as the configuration program sees it: a peer that is refused (every
// worker busy, or another client being current) tries again until the time is up.
std::optional<JSON> greetingOfTheCurrentClient(std::uint16_t port, std::chrono::steady_clock::time_point giveUp,
                                               std::unique_ptr<RawWebSocketClient>* keep = nullptr) {
    while (std::chrono::steady_clock::now() < giveUp) {
        try {
            auto client = std::make_unique<RawWebSocketClient>(port);
            if (client->handshake() == switching) {
                std::optional<RawFrame> first = client->readFrame();
                if (first && first->opcode == 0x1) {
                    JSON greeting = JSON::parse(first->payload);
                    // A client that is not the current one is sent a summary without the list, then closed.
                    if (greeting.contains("List")) {
                        if (keep != nullptr) *keep = std::move(client);
                        return greeting;
                    }
                }
            }
        } catch (const std::runtime_error&) {
            // Refused before or during the upgrade.
        }
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

TEST(ConfigurationPort, SilentAndTricklingPeersCannotKeepTheConfigurationProgramOut) {
    EngineProcess engine;
    engine.writeFile("Configurations/0.kjc", document("Alpha"));
    engine.start();
    ASSERT_TRUE(engine.waitForPort());

    // Twenty peers that say nothing and twenty that send one byte of a request (and the next only 20 s later):
    // none of them takes a worker, and each is closed when the upgrade deadline passes.
    const auto attack = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<RawWebSocketClient>> hostile;
    for (int i = 0; i < 40; ++i) {
        hostile.push_back(std::make_unique<RawWebSocketClient>(configurationPort));
        if (i >= 20) hostile.back()->sendRaw("G");
    }
    const auto limit = Halvorn::SocketComms::upgradeRequestDeadline + 1s;
    std::optional<JSON> greeting = greetingOfTheCurrentClient(configurationPort, attack + limit + 30s);
    const auto waited = std::chrono::steady_clock::now() - attack;
    ASSERT_TRUE(greeting) << "the configuration program never got in";
    EXPECT_LE(waited, limit) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    EXPECT_EQ(listedNames(*greeting), std::vector<std::string>{"Alpha"});
    // Every hostile peer has been closed, refused or cut off at its deadline.
    for (auto& peer : hostile) EXPECT_TRUE(peer->readsToEnd());
}

// Makes sure this process may hold `needed` descriptors, raising its soft limit towards the hard one.
bool allowDescriptors(rlim_t needed) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= needed) return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) return false;
    limit.rlim_cur = needed;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// The strict client of the configuration program's computer, trying `count` times `seconds` apart; one line per
// try: "greeted <i> <ms>", "other <i> <ms>" or "failed <i> <error>".
std::vector<std::string> greetingTries(int count, int seconds, const std::string& source = programAddress) {
    return ChildProcess::webSocketClient(
        {"tries", std::to_string(configurationPort), source, std::to_string(count), std::to_string(seconds)});
}

// One try of the strict client as it reported it.
struct GreetingTry {
    std::string outcome;
    int index = -1;
    long milliseconds = -1;
};

GreetingTry greetingTry(const std::string& line) {
    GreetingTry attempt;
    std::istringstream words(line);
    words >> attempt.outcome >> attempt.index >> attempt.milliseconds;
    return attempt;
}

// The descriptors the engine holds now.
long openDescriptorCount(const EngineProcess& engine) {
    std::error_code gone;
    return std::ranges::distance(fs::directory_iterator("/proc/" + std::to_string(engine.processId()) + "/fd", gone),
                                 fs::directory_iterator{});
}

// A socket from the local address `source` whose connect to the configuration port is under way; -1 when the
// system gives none.
int startConnectFrom(in_addr source) {
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = source;
    sockaddr_in engine{};
    engine.sin_family = AF_INET;
    engine.sin_port = htons(configurationPort);
    engine.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        (::connect(descriptor, reinterpret_cast<sockaddr*>(&engine), sizeof engine) != 0 && errno != EINPROGRESS)) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
}

// Starts the engine with one saved configuration and serves one client: start-up is complete, and the engine
// idles between clients.
void startAndServeOneClient(EngineProcess& engine) {
    engine.writeFile("Configurations/0.kjc", document("Alpha"));
    engine.start();
    ASSERT_TRUE(engine.waitForPort());
    ChildProcess first(greetingTries(1, 0));
    const std::optional<std::string> line = first.readLine();
    ASSERT_TRUE(line && line->starts_with("greeted ")) << line.value_or("<nothing>");
    // The port serves before the start-up has ended; what the engine holds is counted once it has.
    ASSERT_TRUE(engine.waitForStartUp()) << engine.output();
}

// A host that keeps sockets open on the configuration port without ever completing an upgrade: `silent` ones
// that send nothing and `trickling` ones that send one byte of an upgrade request a second. Every socket the
// engine closes is opened again, up to `renewalsPerRound` each round of `round`: a siege, not a flood.
class Siege {
public:
    static constexpr int renewalsPerRound = 50;
    static constexpr auto round = 100ms;

    Siege(std::string source, int silent, int trickling) : source(std::move(source)) {
        for (int i = 0; i < silent + trickling; ++i) peers.push_back({-1, i >= silent, 0, false});
        thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    Siege(const Siege&) = delete;
    Siege& operator=(const Siege&) = delete;
    ~Siege() {
        thread.request_stop();
        thread.join();
        for (const Peer& peer : peers) {
            if (peer.descriptor >= 0) ::close(peer.descriptor);
        }
    }

    // Whether every socket has been opened at least once.
    bool complete() const { return everyOneOpened.load(); }
    // Sockets the engine closed that the siege opened again.
    int renewals() const { return renewed.load(); }

private:
    struct Peer {
        int descriptor;
        bool trickles;
        std::size_t sent;
        bool openedBefore;
    };

    int open() const {
        in_addr address{};
        ::inet_pton(AF_INET, source.c_str(), &address);
        return startConnectFrom(address);
    }

    // Closes the sockets the engine has closed (or answered: an answer is followed by the close).
    void dropClosed() {
        for (Peer& peer : peers) {
            if (peer.descriptor < 0) continue;
            pollfd watch{peer.descriptor, POLLIN, 0};
            if (::poll(&watch, 1, 0) != 1) continue;
            char scratch[512];
            const ssize_t received = ::recv(peer.descriptor, scratch, sizeof scratch, MSG_DONTWAIT);
            if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            ::close(peer.descriptor);
            peer.descriptor = -1;
        }
    }

    void run(std::stop_token stop) {
        const std::string request = RawWebSocketClient::handshakeRequest();
        auto nextByte = std::chrono::steady_clock::now();
        std::size_t next = 0;
        std::mutex mutex;
        std::condition_variable_any never;
        while (!stop.stop_requested()) {
            dropClosed();
            // Round robin from where the last round stopped, so that every socket gets its turn.
            int budget = renewalsPerRound;
            for (std::size_t looked = 0; looked < peers.size() && budget > 0; ++looked) {
                Peer& peer = peers[next];
                next = (next + 1) % peers.size();
                if (peer.descriptor >= 0) continue;
                --budget;
                peer.descriptor = open();
                peer.sent = 0;
                if (peer.descriptor >= 0 && peer.openedBefore) ++renewed;
                peer.openedBefore = peer.openedBefore || peer.descriptor >= 0;
            }
            everyOneOpened = std::ranges::all_of(peers, &Peer::openedBefore);
            if (std::chrono::steady_clock::now() >= nextByte) {
                nextByte += 1s;
                for (Peer& peer : peers) {
                    if (!peer.trickles || peer.descriptor < 0 || peer.sent + 1 >= request.size()) continue;
                    if (::send(peer.descriptor, request.data() + peer.sent, 1, MSG_DONTWAIT | MSG_NOSIGNAL) == 1) {
                        ++peer.sent;
                    }
                }
            }
            std::unique_lock lock(mutex);
            never.wait_for(lock, stop, round, [] { return false; });
        }
    }

    const std::string source;
    std::vector<Peer> peers;
    std::atomic<bool> everyOneOpened{false};
    std::atomic<int> renewed{0};
    // Last: it stops before the members it uses go.
    std::jthread thread;
};

// The issue's siege: one host holds 200 silent and 100 trickling sockets on the port and renews each one the
// engine closes, while the configuration program connects every 2 s from another computer.
TEST(ConfigurationPort, SiegeFromOneHostKeepsNoClientOutAndCostsTheEngineNoThreads) {
    ASSERT_TRUE(allowDescriptors(1024)) << "this test holds some 300 sockets at once";
    EngineProcess engine;
    ASSERT_NO_FATAL_FAILURE(startAndServeOneClient(engine));
    const int idle = engine.threadCount();

    Siege siege(siegeAddress, 200, 100);
    ASSERT_TRUE(engine.waitFor([&] { return siege.complete(); }));
    constexpr int tries = 8;
    ChildProcess program(greetingTries(tries, 2));
    int most = idle;
    for (int i = 0; i < tries; ++i) {
        const std::optional<std::string> line = program.readLine();
        ASSERT_TRUE(line) << "try " << i;
        most = std::max(most, engine.threadCount());
        const GreetingTry attempt = greetingTry(*line);
        EXPECT_EQ(attempt.outcome, "greeted") << *line;
        EXPECT_LE(attempt.milliseconds, 2000) << *line;
    }
    EXPECT_LE(most, idle + 3) << "idle " << idle << " threads";
    EXPECT_GT(siege.renewals(), 0) << "the engine closed none of the siege's sockets";
}

// Hosts that each open one socket on the configuration port and never send a byte on it, each from a loopback
// address of its own: a new one every `1 / rate` seconds, from the next of `hosts` addresses in turn (127.10.0.0
// and up), so that no address holds more than the engine lets it and the bound in all decides which peer goes.
// Every socket the engine closes is closed here too; at most `mostHeld` are open at once.
class Flood {
public:
    static constexpr int mostHeld = 8192;

    Flood(int hosts, int rate) : hosts(hosts), rate(rate) {
        poller = ::epoll_create1(EPOLL_CLOEXEC);
        if (poller < 0) throw std::runtime_error("epoll_create1 failed");
        thread = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    Flood(const Flood&) = delete;
    Flood& operator=(const Flood&) = delete;
    ~Flood() {
        thread.request_stop();
        thread.join();
        for (const int descriptor : held) ::close(descriptor);
        ::close(poller);
    }

    // Sockets opened so far, and of those the ones the engine has closed.
    long opened() const { return openedCount.load(); }
    long closedByTheEngine() const { return closedCount.load(); }

private:
    void open(long index) {
        in_addr source{};
        source.s_addr = htonl(firstFloodHost + static_cast<std::uint32_t>(index % hosts));
        const int descriptor = startConnectFrom(source);
        if (descriptor < 0) return;
        epoll_event interest{};
        interest.events = EPOLLIN | EPOLLRDHUP;
        interest.data.fd = descriptor;
        ::epoll_ctl(poller, EPOLL_CTL_ADD, descriptor, &interest);
        held.insert(descriptor);
        ++openedCount;
    }

    void run(std::stop_token stop) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point began = Clock::now();
        long next = 0;
        std::array<epoll_event, 256> events{};
        while (!stop.stop_requested()) {
            // Paced by the clock: a round that came late opens what it owes, a few hundred at a time so that the
            // closes are seen in between.
            const auto elapsed = std::chrono::duration<double>(Clock::now() - began).count();
            const auto due = static_cast<long>(elapsed * rate);
            for (int burst = 0; next < due && burst < 256 && held.size() < mostHeld; ++burst) open(next++);
            const int count = ::epoll_wait(poller, events.data(), static_cast<int>(events.size()), 1);
            for (int i = 0; i < count; ++i) {
                ::close(events[i].data.fd);
                held.erase(events[i].data.fd);
                ++closedCount;
            }
        }
    }

    const int hosts;
    const int rate;
    int poller = -1;
    std::unordered_set<int> held;
    std::atomic<long> openedCount{0};
    std::atomic<long> closedCount{0};
    // Last: it stops before the members it uses go.
    std::jthread thread;
};

// The issue's flood: one silent socket from each of thousands of hosts, renewed at a few thousand a second, so
// that the bound in all is reached and every arrival crowds out a pending peer, while the configuration program
// connects once a second from another computer.
TEST(ConfigurationPort, FloodFromManyHostsKeepsNoClientOutAndCostsTheEngineNoThreads) {
    constexpr int hosts = 4096;
    constexpr int rate = 5000;
    constexpr int tries = 20;
    ASSERT_TRUE(allowDescriptors(Flood::mostHeld + 1024)) << "the flood holds thousands of sockets at once";
    EngineProcess engine;
    ASSERT_NO_FATAL_FAILURE(startAndServeOneClient(engine));
    const int idle = engine.threadCount();
    const long idleDescriptors = openDescriptorCount(engine);
    const auto bound = static_cast<long>(Halvorn::SocketComms::pendingPeersInAll);

    Flood flood(hosts, rate);
    ASSERT_TRUE(engine.waitFor([&] { return openDescriptorCount(engine) >= idleDescriptors + bound; }))
        << "the flood never filled the bound in all";
    const auto began = std::chrono::steady_clock::now();
    const long openedBefore = flood.opened();
    const long closedBefore = flood.closedByTheEngine();
    ChildProcess program(greetingTries(tries, 1, crowdedProgramAddress));
    int most = idle;
    long fewestPending = bound;
    int served = 0;
    std::vector<std::string> lines;
    for (int i = 0; i < tries; ++i) {
        const std::optional<std::string> line = program.readLine();
        ASSERT_TRUE(line) << "try " << i;
        lines.push_back(*line);
        most = std::max(most, engine.threadCount());
        fewestPending = std::min(fewestPending, openDescriptorCount(engine) - idleDescriptors);
        const GreetingTry attempt = greetingTry(*line);
        if (attempt.outcome == "greeted" && attempt.milliseconds <= 2000) ++served;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const long opened = flood.opened() - openedBefore;
    const long closed = flood.closedByTheEngine() - closedBefore;
    std::cout << "Flood from " << hosts << " hosts: " << std::lround(opened / seconds)
              << " connections a second opened, " << std::lround(closed / seconds)
              << " a second closed by the engine; the configuration program greeted "
              << "within 2 s " << served << " times of " << tries << std::endl;
    EXPECT_EQ(served, tries) << testing::PrintToString(lines);
    EXPECT_LE(most, idle + 3) << "idle " << idle << " threads";
    // The engine held a full bound of pending peers throughout, and crowded them out as fast as they came.
    EXPECT_GE(fewestPending, bound - 16);
    EXPECT_GE(closed, opened * 9 / 10);
}

// A service manager starts a program with a soft limit of 1024 descriptors, and the peers the port lets wait for
// their request come on top of all else the engine holds.
TEST(ConfigurationPort, EngineTakesEveryDescriptorTheSystemGrantsIt) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max <= 1024) GTEST_SKIP() << "hard limit " << own.rlim_max;
    EngineProcess engine;
    const rlimit service{1024, own.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &service), 0);
    engine.start();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    ASSERT_TRUE(engine.waitForPort());
    rlimit granted{};
    ASSERT_EQ(::prlimit(engine.processId(), RLIMIT_NOFILE, nullptr, &granted), 0);
    EXPECT_EQ(granted.rlim_cur, own.rlim_max);
}

// Where the system grants few descriptors, a newcomer is still let in when every one is taken: a peer that has
// not sent its request gives way.
TEST(ConfigurationPort, EngineOutOfDescriptorsStillLetsTheConfigurationProgramIn) {
    EngineProcess engine;
    ASSERT_NO_FATAL_FAILURE(startAndServeOneClient(engine));
    const auto open = static_cast<rlim_t>(openDescriptorCount(engine));
    const rlimit tight{open + 12, open + 12};
    ASSERT_EQ(::prlimit(engine.processId(), RLIMIT_NOFILE, &tight, nullptr), 0);

    // Far more silent peers at once than there are descriptors left.
    std::vector<std::unique_ptr<RawWebSocketClient>> hostile;
    for (int i = 0; i < 40; ++i) {
        hostile.push_back(std::make_unique<RawWebSocketClient>(
            RawWebSocketClient::Adopt{}, TrelmarTools::connectTo("127.0.0.1", configurationPort, {}, siegeAddress)));
    }
    constexpr int tries = 3;
    ChildProcess program(greetingTries(tries, 1));
    for (int i = 0; i < tries; ++i) {
        const std::optional<std::string> line = program.readLine();
        ASSERT_TRUE(line) << "try " << i;
        EXPECT_TRUE(line->starts_with("greeted ")) << *line;
    }
}

// Where the system grants the engine few descriptors, the last ones it keeps for the rest of the process decide
// which pending peer goes before the bound in all does: by the same rule, so that the newest peer of a flood
// from many hosts (the configuration program's, say) has the time of all the others to send its request.
TEST(ConfigurationPort, FloodFromManyHostsAtTheDescriptorLimitKeepsNoClientOut) {
    ASSERT_TRUE(allowDescriptors(Flood::mostHeld + 1024)) << "the flood holds thousands of sockets at once";
    EngineProcess engine;
    ASSERT_NO_FATAL_FAILURE(startAndServeOneClient(engine));
    // Room for some 200 pending peers beside the 64 descriptors the engine keeps back.
    constexpr long room = 200;
    const auto limit = static_cast<rlim_t>(openDescriptorCount(engine) + 64 + room);
    const rlimit tight{limit, limit};
    ASSERT_EQ(::prlimit(engine.processId(), RLIMIT_NOFILE, &tight, nullptr), 0);

    Flood flood(4096, 1000);
    ASSERT_TRUE(engine.waitFor([&] { return flood.closedByTheEngine() >= room; }))
        << "the engine crowded out no pending peer";
    constexpr int tries = 5;
    ChildProcess program(greetingTries(tries, 1, crowdedProgramAddress));
    for (int i = 0; i < tries; ++i) {
        const std::optional<std::string> line = program.readLine();
        ASSERT_TRUE(line) << "try " << i;
        const GreetingTry attempt = greetingTry(*line);
        EXPECT_EQ(attempt.outcome, "greeted") << *line;
        EXPECT_LE(attempt.milliseconds, 2000) << *line;
    }
}

class ConfigurationPortEngine : public testing::Test {
protected:
    void startEngine() {
        engine.start();
        ASSERT_TRUE(engine.waitForPort());
    }
    std::string greetWithStrictClient() {
        ChildProcess client(ChildProcess::webSocketClient({"greet", std::to_string(configurationPort)}));
        std::optional<std::string> line = client.readLine();
        EXPECT_EQ(client.exitCode(), 0);
        return line.value_or("<nothing>");
    }

    EngineProcess engine;
};

TEST_F(ConfigurationPortEngine, TextFrameThatIsNotUTF8ClosesWith1007AndChangesNoSlot) {
    engine.writeFile("Configurations/0.kjc", document("Alpha"));
    startEngine();
    const std::string alpha = engine.readFile("Configurations/0.kjc");

    RawWebSocketClient raw(configurationPort);
    ASSERT_EQ(raw.handshake(), switching);
    ASSERT_TRUE(raw.readFrame());
    raw.sendFrame(0x1, "{\"Save\":" + document("Evil\xFF") + "}");
    // The start-up state may still reach a client that connected as the port opened; the close follows it.
    std::optional<RawFrame> closing = raw.readFrame();
    while (closing && closing->opcode == 0x1) closing = raw.readFrame();
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->opcode, 0x8);
    EXPECT_EQ(closing->payload, std::string("\x03\xEF", 2));
    EXPECT_TRUE(raw.readsToEnd());
    EXPECT_EQ(engine.readFile("Configurations/0.kjc"), alpha);
    EXPECT_EQ(engine.readFile("Configurations/1.kjc"), "");

    // A name with a line feed is well-formed text, and refused as an invalid configuration. The client comes after the
    // start-up has ended, so that the frame past its greeting is the reply.
    ASSERT_TRUE(engine.waitForStartUp()) << engine.output();
    std::unique_ptr<RawWebSocketClient> client;
    ASSERT_TRUE(greetingOfTheCurrentClient(configurationPort, std::chrono::steady_clock::now() + 20s, &client));
    client->sendFrame(0x1, R"({"Save":)" + document(R"(Evil\nForged line)") + "}");
    std::optional<RawFrame> reply = client->readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(JSON::parse(reply->payload).at("Errors").toString(), R"(["Invalid configuration file"])");
    EXPECT_EQ(engine.readFile("Configurations/1.kjc"), "");
    client.reset();

    EXPECT_EQ(greetWithStrictClient(), R"(list [["Alpha", "Tessaryn", false]])");
}

// A document of a receiver model the engine does not know is refused as an invalid configuration file, and the
// client's connection serves on.
TEST_F(ConfigurationPortEngine, ADocumentOfAnUnknownReceiverModelIsRefusedAndTheConnectionServesOn) {
    engine.writeFile("Configurations/0.kjc", document("Alpha"));
    startEngine();
    const std::string alpha = engine.readFile("Configurations/0.kjc");
    std::unique_ptr<RawWebSocketClient> client;
    ASSERT_TRUE(greetingOfTheCurrentClient(configurationPort, std::chrono::steady_clock::now() + 20s, &client));
    // The reply that holds the member, read past the state message the end of the start-up may send; none when the
    // connection ends first.
    const auto replyHolding = [&client](std::string_view key) -> std::optional<JSON> {
        for (std::optional<RawFrame> frame = client->readFrame(); frame && frame->opcode == 0x1;
             frame = client->readFrame()) {
            JSON reply = JSON::parse(frame->payload);
            if (reply.contains(key)) return reply;
        }
        return std::nullopt;
    };
    const std::string omega =
        R"({"Configuration":{"Pelidor":{"Name":"Omega","IP":"10.0.0.1","Receiver":"KR9","Outputs":[]}}})";
    const std::vector<std::string> frames = {
        R"({"Save":)" + omega + "}",
        JSON(JSON::Object{{"Import", JSON(JSON::Array{JSON("Omega.kjc"), JSON(omega)})}}).toString()};
    for (const std::string& frame : frames) {
        SCOPED_TRACE(frame);
        client->sendFrame(0x1, frame);
        const std::optional<JSON> refused = replyHolding("Errors");
        ASSERT_TRUE(refused) << engine.output();
        EXPECT_EQ(refused->at("Errors").toString(), R"(["Invalid configuration file"])");
        client->sendFrame(0x1, R"({"Get":"Alpha"})");
        const std::optional<JSON> got = replyHolding("Get");
        ASSERT_TRUE(got);
        EXPECT_EQ(got->at("Get").at("Configuration").at("Pelidor").at("Name").get<std::string>(), "Alpha");
    }
    EXPECT_EQ(engine.readFile("Configurations/0.kjc"), alpha);
    EXPECT_EQ(engine.readFile("Configurations/1.kjc"), "");
}

TEST_F(ConfigurationPortEngine, SlotsWithNamesThatAreNotPrintableUTF8NeverLockOutStrictClients) {
    // As an older build could have stored them from raw frames.
    engine.writeFile("Configurations/0.kjc", document("Evil\xFF"));
    const std::string forged = document(R"(Line\nFeed)");
    engine.writeFile("Configurations/1.kjc", forged);
    startEngine();
    EXPECT_EQ(greetWithStrictClient(), "list [[\"Evil\xEF\xBF\xBD\", \"Tessaryn\", false]]");
    // The slot holding a control character is left as it is on disk; it is simply not a configuration.
    EXPECT_EQ(engine.readFile("Configurations/1.kjc"), forged);
}

TEST(ConfigurationPort, ClientAtTheFirstMomentOfThePortFindsTheSavedConfigurations) {
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        EngineProcess engine;
        const std::vector<std::string> names = {"Alpha", "Bravo", "Charlie", "Delta"};
        for (int slot = 0; slot < 4; ++slot) {
            engine.writeFile("Configurations/" + std::to_string(slot) + ".kjc", document(names[slot]));
        }
        // What a save killed half-way leaves behind.
        engine.writeFile("Configurations/.2.kjc.Ab12Cd", "{\"Configuration\":");
        engine.start();
        std::unique_ptr<RawWebSocketClient> client;
        while (!client) {
            try {
                client = std::make_unique<RawWebSocketClient>(configurationPort);
            } catch (const std::runtime_error&) {
                ASSERT_TRUE(engine.running()) << engine.output();
            }
        }
        ASSERT_EQ(client->handshake(), switching);
        std::optional<RawFrame> greeting = client->readFrame();
        ASSERT_TRUE(greeting);
        EXPECT_EQ(listedNames(JSON::parse(greeting->payload)), names);
        client->sendFrame(0x1, R"({"Get":"Charlie"})");
        // A client of the first moment may also be sent the start-up's status and the state it ends in, before or
        // after the reply: the reply is the message that answers the Get.
        std::optional<RawFrame> reply = client->readFrame();
        while (reply && !JSON::parse(reply->payload).contains("Get")) reply = client->readFrame();
        ASSERT_TRUE(reply);
        EXPECT_THAT(reply->payload, HasSubstr(R"("Name":"Charlie")"));
        EXPECT_FALSE(fs::exists(engine.path("Configurations/.2.kjc.Ab12Cd")));
    }
}

// The configuration server as the engine builds it, in this process, with the shortest keep-alive the system
// offers: a vanished client is found out about two seconds after it fell silent.
TEST(ConfigurationPortKeepAlive, VanishedClientGivesBackTheCurrentClientsPlaceWhileALiveIdleOneStaysServed) {
    std::string whyNot;
    std::unique_ptr<NetworkNamespace> space = NetworkNamespace::create(whyNot);
    if (!space) GTEST_SKIP() << whyNot;
    SocketServerSettings settings;
    settings.keepAliveIdle = 1s;
    settings.keepAliveInterval = 1s;
    settings.keepAliveProbes = 1;
    const auto span = settings.keepAliveIdle + settings.keepAliveProbes * settings.keepAliveInterval;

    RuntimeDirectory runtime;
    runtime.writeFile("Configurations/0.kjc", document("Alpha"));
    ConfigurationManager manager(runtime.settings);
    manager.loadSavedConfigurations();
    SocketServer server(manager, 0, settings);
    server.startWebSocket();
    ASSERT_TRUE(manager.start());
    manager.completeStartup();

    // A laptop on the network takes the channel, then drops off without closing.
    RawWebSocketClient laptop(RawWebSocketClient::Adopt{}, space->connect(server.getPort()));
    ASSERT_EQ(laptop.handshake(), switching);
    std::optional<RawFrame> first = laptop.readFrame();
    ASSERT_TRUE(first);
    ASSERT_TRUE(JSON::parse(first->payload).contains("List"));
    const auto vanished = std::chrono::steady_clock::now();
    space->cutOff();

    // Until keep-alive finds it gone, others are told the channel is taken; then the next one gets it.
    std::unique_ptr<RawWebSocketClient> next;
    std::optional<JSON> greeting = greetingOfTheCurrentClient(server.getPort(), vanished + 3 * span, &next);
    ASSERT_TRUE(greeting) << "the vanished client still holds the channel";
    EXPECT_EQ(listedNames(*greeting), std::vector<std::string>{"Alpha"});

    // Idle through three times the span that found the vanished one out, through the probes, and still served.
    std::this_thread::sleep_for(3 * span);
    next->sendFrame(0x1, R"({"Export":"Nobody"})");
    std::optional<RawFrame> reply = next->readFrame();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, R"({"Export":["Nobody.kjc",""]})");
}

}  // namespace

}  // namespace ConfigurationPortTestFile
