// The main road end to end: the real engine in a runtime directory, the configuration program starting a KR3
// configuration, a fake KR3 in this process feeding it epochs when the test releases them, and monitoring clients
// following the engine's status over WebSocket; then a restart from the auto-start file, a stop, and the replay of
// the first run's recording. The times from "Start" to its reply and from an epoch leaving the receiver to its
// status message are printed.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/EngineProcess.h"
#include "app/EpochLogs.h"
#include "core/JSON.h"
#include "core/TemporaryDirectory.h"
#include "fake-kr3/FakeKR3.h"
#include "support/MonitorClientProcess.h"

namespace MainRoadTestFile {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using EngineTest::EngineProcess;
using Halvorn::String::JSON;
using Halvorn::TestPeers::Bytes;
using Halvorn::TestPeers::FakeKR3;
using TrelmarTesting::MonitorClientProcess;

// A loopback address of its own for the fake receiver. The fake listens on it and the
// configuration's "IP" member points the engine at it, so both come from this constant.
constexpr std::string_view receiverAddress = "127.0.0.45";
// The JSON texts of the test spell this port out as 9950, in the "Outputs" member and in the
// expected "Data" reply, so a change here has to be made there as well.
constexpr std::uint16_t monitoringPort = 9950;
constexpr std::string_view configurationName = "E2E KR3";
constexpr std::uint16_t gpsWeek = 2350;
// GPS second of the week of epoch 0. Epoch k is one second later per step and its status must
// carry firstTimestamp + 1000 * k, so epoch 10 is 302410 here and 1737547192000 there, which is
// 11:59:52 UTC.
constexpr std::uint32_t firstSecond = 302400;
// Week 2350, 302400 s is 2025-01-22 12:00:00 GPS, 11:59:42 UTC.
constexpr std::int64_t firstTimestamp = 1737547182000;
// The only epoch with five satellites used instead of nine. Event 1502 is expected to be raised at
// its time, so moving it shifts the expected event texts, the database row and the moment at which
// the second client has to join.
constexpr int fewSatellitesEpoch = 10;
// Upper limit of each single wait, not of the whole test. A wait ends as soon as its condition
// holds, so a generous value costs time only on failure.
constexpr std::chrono::seconds patience{20};

// ---- the receiver ----------------------------------------------------------------------------------------------

Halvorn::TestPeers::KR3Scenario receiverScenario() {
    Halvorn::TestPeers::KR3Scenario scenario;
    // These strings come back in the monitoring greeting: "5.3.7" as the receiver version and the
    // second component's fields as the card, serial, firmware and model. Change them together with
    // the expected greeting.
    scenario.version.components = {
        {0x3A7A000A, "KR3", "KR3004242", "", "5.3.7", "", "2024/Jan/15", "09:00:00"},
        {1, "FFNRNNCNNS1", "BMHR15470120X", "OEM729-1.01", "OM7MR0810RN0000", "OM7BR0001RBG000", "2023/Oct/05",
         "14:21:42"},
    };
    // Expected twice later: as "LBand" in the reply to Start and as "Serial" in the greeting.
    scenario.halvornInfo.serialNumber = 4242;
    return scenario;
}

// Epoch k: nine GPS satellites at 45 degrees, then an uncorrected primary solution that used them all, except
// epoch 10, which used five.
std::vector<Bytes> epochFrames(int epoch) {
    auto solution = EngineTest::solutionAtSea(1, 5.1234F, 0.5F, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Replaces only the list of used satellites. Position and header stay as in every other epoch,
    // so expectStatusOfEpoch can check epoch 10 like the rest.
    if (epoch == fewSatellitesEpoch) solution.systems = {Halvorn::TestPeers::usedPRNs(0, {1, 2, 3, 4, 5})};
    return EngineTest::epochLogs(EngineTest::epochHeader(gpsWeek, firstSecond + static_cast<std::uint32_t>(epoch)),
                                 solution);
}

// Releases epochs on the fake's data port one at a time and tells when the last log of each left it.
class EpochFeed {
public:
    explicit EpochFeed(FakeKR3& receiver) : receiver(receiver) {}

    // Queues the epoch and waits until both its logs are written; the time the last one left.
    std::optional<std::chrono::system_clock::time_point> release(int epoch) {
        const std::vector<Bytes> frames = epochFrames(epoch);
        const Bytes last = frames.back();
        // A running total over all epochs, because the wait below is given the number of frames
        // since the receiver was created, not those of this epoch. With two logs per epoch it
        // waits for 2 after the first release and 22 after the eleventh. Frames queued past this
        // class would upset the count.
        released += frames.size();
        receiver.queueFrames(frames);
        if (!receiver.waitUntilFramesSent(released, patience)) return std::nullopt;
        const auto sent = receiver.sentFrames("ICOM6");
        const auto times = receiver.sentTimes("ICOM6");
        // Searches backwards for the epoch's last log by its bytes, so the latest matching frame
        // wins. The decrement inside the condition lets the unsigned index reach 0 without
        // wrapping. The index found in the frames is then used to look up the matching send time.
        for (std::size_t i = sent.size(); i-- > 0;) {
            if (sent[i] == last) return times.at(i);
        }
        return std::nullopt;
    }

private:
    // Not owned: the receiver has to outlive the feed, which the test ensures by declaring it
    // first.
    FakeKR3& receiver;
    std::size_t released = 0;
};

// ---- monitoring clients ----------------------------------------------------------------------------------------

// One message of a monitoring client, picked by its kind: "Initial" for the greeting, the first member's key
// otherwise ("GNSS" a status message, "HB", "Event", "UINotification").
struct MonitorMessage {
    std::string kind;
    double arrival = 0.0;  // seconds since 1970
    std::string text;
    JSON json;
};

// "Initial" is looked up anywhere in the object, while other messages go by their first member, so
// the order of members matters: {"HB":true,"Timestamp":0} gives "HB". Anything but a non-empty
// object gives an empty kind.
std::string kindOf(const JSON& message) {
    if (!message.isType(JSON::Type::Object) || message.asObject().empty()) return "";
    if (message.find("Initial") != nullptr) return "Initial";
    return message.asObject().front().first;
}

// Collects what one client receives. Nothing is read in the background: messages, invalid and
// closeCode change only inside waitUntil, so a check that something did not arrive means little
// until a later message has been waited for.
class MonitorFeed {
public:
    // A client of the monitoring port, retried until the port accepts it; null when it never does.
    static std::unique_ptr<MonitorFeed> connect() {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            // Each attempt gets a new client, and a failed one is destroyed at the end of the
            // pass. The "connected" report is consumed here, so the first entry of messages is the
            // first thing the engine sent.
            auto feed = std::make_unique<MonitorFeed>();
            auto first = feed->process.next();
            if (first && first->kind == "connected") return feed;
            std::this_thread::sleep_for(20ms);
        }
        return nullptr;
    }

    MonitorFeed() : process(MonitorClientProcess::Transport::WebSocket, monitoringPort) {}

    // Reads reports until the condition holds on what was read; false when it never does.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = patience) {
        // The limit covers the whole wait, not each report, so a steady flow of heartbeats cannot
        // prolong it; the time left is computed anew for every read. The condition is tested
        // before the first read, so one already met by earlier messages returns at once.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            // After a close nothing more can arrive, so the wait ends early instead of using up
            // its limit. Less than a whole millisecond left truncates to 0 and counts as expired.
            if (left.count() <= 0 || closeCode) return condition();
            auto report = process.next(left);
            if (!report) return condition();
            take(*report);
        }
        return true;
    }
    // Counts every message of the kind read so far, not just new ones. To wait for a fresh one,
    // pass the present count plus one.
    bool waitForCount(std::string_view kind, std::size_t count) {
        return waitUntil([&] { return ofKind(kind).size() >= count; });
    }
    bool waitForClose() {
        return waitUntil([&] { return closeCode.has_value(); });
    }

    // The pointers lead into messages, so they hold only until the next wait, which may append to
    // the vector and move its elements. Fetch the list again after every wait.
    std::vector<const MonitorMessage*> ofKind(std::string_view kind) const {
        std::vector<const MonitorMessage*> found;
        for (const MonitorMessage& message : messages) {
            if (message.kind == kind) found.push_back(&message);
        }
        return found;
    }
    // Where the n-th message of the kind stands among all messages; messages.size() when there is none.
    std::size_t positionOf(std::string_view kind, std::size_t n) const {
        // Here n counts from 0. It is decremented only when the kind matches, since && stops
        // before it otherwise; positionOf("GNSS", 9) skips nine status messages and returns the
        // index of the tenth, which is that of epoch 9 in the first client.
        for (std::size_t i = 0; i < messages.size(); ++i) {
            if (messages[i].kind == kind && n-- == 0) return i;
        }
        return messages.size();
    }

    std::vector<MonitorMessage> messages;
    // Reports that are neither a message, a connect nor a close. The test expects none for any
    // client.
    std::vector<std::string> invalid;
    // Empty while the connection is open. A close reported without a code is stored as 0, so it
    // still ends the waits.
    std::optional<int> closeCode;

private:
    void take(const MonitorClientProcess::Report& report) {
        if (report.kind == "message") {
            JSON json = JSON::parse(report.text);
            // The kind is taken in a statement of its own because the parsed JSON is moved into
            // the new entry just below.
            std::string kind = kindOf(json);
            messages.push_back({std::move(kind), std::stod(report.time), report.text, std::move(json)});
        } else if (report.kind == "closed") {
            closeCode = report.text.empty() ? 0 : std::stoi(report.text);
        } else if (report.kind != "connected") {
            invalid.push_back(report.kind + " " + report.text);
        }
    }

    MonitorClientProcess process;
};

// Integers of the messages (none here is negative).
std::int64_t integerOf(const JSON& value) { return static_cast<std::int64_t>(value.get<std::uint64_t>()); }

std::int64_t timestampOf(const MonitorMessage& message) { return integerOf(message.json.at("Timestamp")); }

// The event messages of one event id.
std::vector<const MonitorMessage*> eventsOf(const MonitorFeed& feed, std::int64_t id) {
    std::vector<const MonitorMessage*> found;
    for (const MonitorMessage* message : feed.ofKind("Event")) {
        const JSON::Array& values = message->json.at("Event").asArray();
        // Element 1 of the array is the event id. Raising and clearing are separate messages with
        // the same id, so an event that has come and gone while a client was connected yields two
        // entries, in order of arrival.
        if (values.size() > 1 && integerOf(values[1]) == id) found.push_back(message);
    }
    return found;
}

// ---- the configuration program ---------------------------------------------------------------------------------

// The next message of the configuration channel that is a state message ("Mode"); the others are kept.
std::optional<JSON> nextStateMessage(EngineTest::ClientConnection& pelidor, std::vector<std::string>& others) {
    // One deadline for the whole search, however many other messages come in between. No text
    // within the time left gives nullopt, which callers must check before use.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < deadline) {
        auto text = pelidor.receiveText(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
        if (!text) return std::nullopt;
        JSON message = JSON::parse(*text);
        if (message.find("Mode") != nullptr) return message;
        others.push_back(*text);
    }
    return std::nullopt;
}

// Sends an expected text through the same parser and printer as the actual value, so that spacing
// and the way numbers are written cannot make equal values differ.
std::string compact(std::string_view text) { return JSON::parse(text).toString(); }

// The status lines of a monitoring file: their "Timestamp" and "Trelmar" members, in order.
std::vector<std::string> statusLines(const fs::path& file) {
    // Reduces each status to the two members that the live and the replayed file are compared by.
    // A file that cannot be opened gives an empty list, which the caller catches by requiring at
    // least 30 lines.
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        // getline removes only the line feed, so a carriage return before it is taken off here,
        // and a line holding nothing else counts as empty.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const JSON message = JSON::parse(line);
        if (kindOf(message) != "GNSS") continue;
        lines.push_back(message.at("Timestamp").toString() + " " + message.at("Trelmar").toString());
    }
    return lines;
}

std::vector<std::vector<std::string>> eventRows(const fs::path& database) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a handle even when opening fails, and it has to be closed in
        // that case too.
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT * FROM Events ORDER BY Raised", -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            std::vector<std::string> row;
            for (int column = 0; column < sqlite3_column_count(statement); ++column) {
                const unsigned char* value = sqlite3_column_text(statement, column);
                // A NULL column becomes an empty string, since a std::string must not be built
                // from a null pointer. The two cannot be told apart in the result.
                row.emplace_back(value != nullptr ? reinterpret_cast<const char*>(value) : "");
            }
            rows.push_back(std::move(row));
        }
    }
    // The statement has to be finalized before the connection is closed. If preparing failed, it
    // is still null and finalizing it does nothing.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

struct Spread {
    double median = 0.0;
    double worst = 0.0;
};

Spread spreadOf(std::vector<double> values) {
    // Without values there is no middle or last element to read, so both figures stay 0.
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    // With an even count the two middle values are averaged: 1, 2, 3 and 10 give a median of 2.5
    // and a worst of 10.
    const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    return {median, values.back()};
}

// Same unit and origin as MonitorMessage::arrival, so that the two can be subtracted.
double secondsOf(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// The thresholds every monitoring configuration gets.
constexpr std::string_view defaultThresholds =
    R"({"GNSS":{"Constellations":[{"Name":"GPS","SNR":35.0},{"Name":"GLONASS","SNR":35.0},)"
    R"({"Name":"BeiDou","SNR":35.0},{"Name":"Galileo","SNR":35.0},{"Name":"QZSS","SNR":35.0}]},)"
    R"("LBand":{"SNR":36.5,"Services":[{"Name":"Vrel","Age":180.0},{"Name":"Kasto","Age":180.0},)"
    R"({"Name":"Tolvaret","Age":80.0}]},"Trelmar":{"HDOP":2.0,"PDOP":2.0,"VDOP":2.0},)"
    R"("ThirdParty":{"Services":[{"Name":"Vrel","Age":90.0},{"Name":"Kasto","Age":90.0},)"
    R"({"Name":"Tolvaret","Age":80.0},{"Name":"3rd Party","Age":80.0}]}})";

// A std::string rather than a view, because the expected greeting is put together around it with
// +.
const std::string expectedPermissions =
    R"({"Heading":false,"INS":false,"MF":false,"UHF":false,"InterferenceMitigation":true,"SecondaryPositioning":false})";

// Every member at any depth is null.
void expectAllNull(const JSON& value, const std::string& where) {
    // Only objects are descended into. An array is reported as a failure even when empty, and an
    // object without members passes.
    if (!value.isType(JSON::Type::Object)) {
        EXPECT_TRUE(value.isType(JSON::Type::Null)) << where << " is " << value.toString();
        return;
    }
    for (const auto& [key, member] : value.asObject()) expectAllNull(member, where + "/" + key);
}

// Checks one status message of epoch k.
void expectStatusOfEpoch(const MonitorMessage& status, int epoch) {
    SCOPED_TRACE("status of epoch " + std::to_string(epoch));
    const JSON& message = status.json;
    // ElementsAre compares the order as well as the names, so an added, missing or moved member of
    // the status message fails here.
    std::vector<std::string> keys;
    for (const auto& [key, value] : message.asObject()) keys.push_back(key);
    EXPECT_THAT(keys, testing::ElementsAre("GNSS", "LBand", "Trelmar", "Tide", "MF", "UHF", "PTP", "SBAS", "NTRIP",
                                           "INS", "Targets", "Prediction", "3rdParty", "Spoofing", "RFSpectrum",
                                           "Interference", "System", "Timestamp"));
    EXPECT_EQ(timestampOf(status), firstTimestamp + 1000 * epoch);
    // Compared with the raw text, not the parsed message, because the number of decimals is part
    // of the expectation: 0.9800000 and 0.98 would be the same number once parsed.
    EXPECT_THAT(status.text,
                testing::HasSubstr(
                    R"("Position":{"SlnID":0,"Lat":51.5,"Lon":-1.25,"Alt":45.1234,"VerticalSD":0.9800000,"HDG":null,)"
                    R"("HDGSD":null,"Surge":null,"Sway":null,"COG":null,"SOG":null,"ExternalHDG":null})"));
    EXPECT_THAT(
        status.text,
        testing::HasSubstr(R"("Solutions":[{"Order":0,"Name":"Uncorrected","ConstUsed":["GPS"],"Status":"Good"}])"));
    std::vector<std::string> constellations;
    // A missing "GNSS" or "ConInfo" leaves the list empty, so it shows up as a failed comparison
    // below.
    if (const JSON* info = message.find("GNSS")) {
        if (const JSON* list = info->find("ConInfo"); list != nullptr && list->isType(JSON::Type::Array)) {
            for (const JSON& entry : list->asArray()) constellations.push_back(entry.at("Name").get<std::string>());
        }
    }
    EXPECT_THAT(constellations, testing::ElementsAre("GPS", "GLONASS", "BeiDou", "Galileo"));
    EXPECT_EQ(message.at("System").at("Health").toString(), "100");
    // expectAllNull would also accept a plain null, so the object is required first. A failure
    // leaves only this function; the caller goes on to the next epoch.
    ASSERT_TRUE(message.at("Tide").isType(JSON::Type::Object));
    expectAllNull(message.at("Tide"), "Tide");
    for (const char* key : {"MF", "UHF", "INS", "Targets"})
        EXPECT_TRUE(message.at(key).isType(JSON::Type::Null)) << key;
    EXPECT_EQ(message.at("Prediction").toString(), compact(R"({"DOP":null})"));
    EXPECT_EQ(message.at("3rdParty").toString(), "[]");
    EXPECT_EQ(message.at("SBAS").toString(), compact(R"({"Tracked":false,"PRN":null,"SignalStrength":null})"));
    EXPECT_EQ(message.at("Interference").toString(), compact(R"({"Instances":[],"Jamming":{"L1":false,"L2":false}})"));
}

// Every heartbeat carries 0 or the timestamp of the status message just before or just after it.
void expectHeartbeatTimestamps(const MonitorFeed& feed) {
    const auto& messages = feed.messages;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].kind != "HB") continue;
        // A status and a heartbeat may pass each other, so both neighbours are accepted. Between
        // the statuses of epochs 4 and 5, a beat may carry 1737547186000 or 1737547187000.
        const std::int64_t beat = timestampOf(messages[i]);
        if (beat == 0) continue;
        std::optional<std::int64_t> before;
        std::optional<std::int64_t> after;
        for (std::size_t j = i; j-- > 0;) {
            if (messages[j].kind == "GNSS") {
                before = timestampOf(messages[j]);
                break;
            }
        }
        for (std::size_t j = i + 1; j < messages.size(); ++j) {
            if (messages[j].kind == "GNSS") {
                after = timestampOf(messages[j]);
                break;
            }
        }
        // Comparing with an empty optional gives false, so a beat with a non-zero timestamp and no
        // status on either side fails.
        EXPECT_TRUE(beat == before || beat == after) << "heartbeat " << messages[i].text;
    }
}

TEST(MainRoad, PelidorStartsAKR3ConfigurationThatMonitoringFollowsThroughARestartAStopAndAReplay) {
    EngineProcess engine;
    TemporaryDirectory folders;
    const fs::path alf = folders.path() / "ALF";
    const fs::path vms = folders.path() / "VMS";
    fs::create_directories(alf);
    fs::create_directories(vms);
    // The 18 seconds are what turns 12:00:00 GPS into the 11:59:42 UTC of firstTimestamp. Written
    // before the engine starts.
    engine.writeFile("Resources/LeapSeconds.lsf", "2099-01-01 00:00:00\n57754,18\n");

    // The folders go through JSON's own printer so that they are quoted and escaped correctly. Two
    // outputs are set up: the WebSocket the clients follow, and the status file that the replay is
    // compared with at the end.
    const JSON pelidorSection =
        JSON::parse(R"({"Name":"E2E KR3","IP":")" + std::string(receiverAddress) +
                    R"(","Receiver":"KR3","Logging":{"Directory":)" + JSON(alf.string()).toString() +
                    R"(,"Age":3},"Outputs":[{"Type":"VMS","OutputMethod":"WebSocket","Port":9950},)"
                    R"({"Type":"VMS","OutputMethod":"File","FileName":)" +
                    JSON((vms / "status.txt").string()).toString() + "}]}");
    const JSON document(JSON::Object{{"Configuration", JSON(JSON::Object{{"Pelidor", pelidorSection}})}});

    // Created before the engine starts and kept to the end of the test, so the same receiver, and
    // the same frame count in the feed, serves both live runs.
    FakeKR3 receiver{std::string(receiverAddress), receiverScenario()};
    EpochFeed feed(receiver);
    std::vector<double> epochLatencies;

    // 1. Start.
    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.errors();
    // Held by pointer so that the connection can be dropped before the restart and opened anew for
    // the stop.
    auto pelidor = std::make_unique<EngineTest::ClientConnection>();
    std::vector<std::string> otherReplies;
    // Takes the state message sent on connecting, so the next one read below is the reply to Save.
    ASSERT_TRUE(EngineTest::greet(engine, *pelidor)) << "no state message on connecting";

    const auto startSent = std::chrono::steady_clock::now();
    // Save and Start travel in one message but are answered by two state messages, Save's first.
    // Reading only one would take the reply to Save for that to Start.
    pelidor->sendText(
        JSON(JSON::Object{{"Save", document}, {"Start", JSON(JSON::Array{JSON(configurationName), JSON("")})}})
            .toString());
    auto saved = nextStateMessage(*pelidor, otherReplies);
    ASSERT_TRUE(saved) << "no state message after Save";
    auto started = nextStateMessage(*pelidor, otherReplies);
    const auto startReplied = std::chrono::steady_clock::now();
    ASSERT_TRUE(started) << "no state message after Start";
    ASSERT_EQ(started->at("Mode").toString(), JSON("Tessaryn").toString()) << started->toString();
    EXPECT_EQ(started->at("Data").toString(), "9950");
    EXPECT_EQ(started->at("State").toString(),
              compact(R"({"AutoStart":true,"Name":"E2E KR3","LBand":4242,"ReceiverIP":")" +
                      std::string(receiverAddress) + R"(","AdminPinSet":false})"));
    ASSERT_NE(started->find("Permissions"), nullptr) << started->toString();
    EXPECT_EQ(started->at("Permissions").toString(), compact(expectedPermissions));
    const double startMilliseconds = std::chrono::duration<double, std::milli>(startReplied - startSent).count();

    // 2. Greeting.
    auto first = MonitorFeed::connect();
    ASSERT_TRUE(first) << "nothing accepts monitoring clients on " << monitoringPort;
    // The heartbeat marks the end of what is sent on connecting: WebSocket keeps the order, so an
    // event replayed ahead of it would already be in messages when the check for none is made.
    ASSERT_TRUE(first->waitForCount("HB", 1)) << "no heartbeat";
    ASSERT_FALSE(first->messages.empty());
    {
        const MonitorMessage& greeting = first->messages.front();
        ASSERT_EQ(greeting.kind, "Initial") << greeting.text;
        EXPECT_EQ(greeting.json.at("Initial").toString(),
                  compact(R"({"Version":"10.0.0.24","Source":"Trelmar Engine","Serial":4242,)"
                          R"("GNSSCard":"NovAtel OEM729-1.01","GNSSSerial":"BMHR15470120X",)"
                          R"("GNSSFirmware":"OM7MR0810RN0000","GNSSModel":"FFNRNNCNNS1","Permissions":)" +
                          expectedPermissions + R"(,"ReceiverVersion":"5.3.7"})"));
        const JSON* sent = greeting.json.find("Configuration");
        ASSERT_NE(sent, nullptr);
        const JSON& section = sent->at("Pelidor");
        // Only the members that were sent are compared; the engine may add others to the section.
        for (const auto& [key, value] : pelidorSection.asObject()) {
            ASSERT_NE(section.find(key), nullptr) << key;
            EXPECT_EQ(section.at(key).toString(), value.toString()) << key;
        }
        const JSON::Array& rows = greeting.json.at("EventList").asArray();
        EXPECT_EQ(rows.size(), 118U);
        std::vector<std::int64_t> ids;
        for (const JSON& row : rows) ids.push_back(integerOf(row.asArray().at(0)));
        EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
        EXPECT_NE(std::find(ids.begin(), ids.end(), 105), ids.end());
        // No epoch has been released yet, so there is no receiver time to report here or in the
        // first heartbeat.
        EXPECT_EQ(greeting.json.at("Timestamp").toString(), "0");
        EXPECT_EQ(greeting.json.at("Thresholds").toString(), compact(defaultThresholds));
        EXPECT_EQ(greeting.json.at("State").toString(), "{}");
        EXPECT_TRUE(first->ofKind("Event").empty()) << "an event replayed from a fresh database";
        EXPECT_EQ(first->ofKind("HB").front()->text, R"({"HB":true,"Timestamp":0})");
    }

    // 3. and 4. Status and events: epochs 0-12, a second client, epochs 13-29.
    const auto releaseEpoch = [&](MonitorFeed& client, int epoch) {
        // A failed ASSERT in this lambda leaves only the lambda, which is why each loop calling it
        // is followed by a check of HasFatalFailure.
        const auto sent = feed.release(epoch);
        ASSERT_TRUE(sent) << "epoch " << epoch << " did not leave the receiver";
        // The next epoch is not released until this one's status is there, so the latencies do not
        // include queueing behind earlier epochs. The list is fetched again in each pass because
        // reading may move the messages.
        ASSERT_TRUE(client.waitUntil([&] {
            const auto statuses = client.ofKind("GNSS");
            return !statuses.empty() && timestampOf(*statuses.back()) >= firstTimestamp + 1000 * epoch;
        })) << "no status message for epoch "
            << epoch;
        // Epochs from 30 on belong to the restarted engine and stay out of the figures, which
        // leaves the 30 of the first run.
        if (epoch >= 30) return;
        for (const MonitorMessage* status : client.ofKind("GNSS")) {
            if (timestampOf(*status) == firstTimestamp + 1000 * epoch) {
                epochLatencies.push_back((status->arrival - secondsOf(*sent)) * 1000.0);
            }
        }
    };
    for (int epoch = 0; epoch <= 12; ++epoch) releaseEpoch(*first, epoch);
    if (HasFatalFailure()) return;

    // The second client has to join while event 1502 is open, that is after epoch 10 raised it and
    // before epoch 25 clears it. Epoch 12 has been handled at this point.
    auto second = MonitorFeed::connect();
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->waitForCount("HB", 1));
    {
        const auto replayed = eventsOf(*second, 1502);
        ASSERT_EQ(replayed.size(), 1U) << "the open 1502 is not in the second client's replay";
        // Element 5 is the time of clearing, null while the event is open.
        EXPECT_TRUE(replayed.front()->json.at("Event").asArray().at(5).isType(JSON::Type::Null))
            << replayed.front()->text;
    }

    for (int epoch = 13; epoch <= 29; ++epoch) releaseEpoch(*first, epoch);
    if (HasFatalFailure()) return;
    // A heartbeat after the last status closes the window in which a 31st status could still come.
    const std::size_t beatsBefore = first->ofKind("HB").size();
    ASSERT_TRUE(first->waitForCount("HB", beatsBefore + 1));

    const auto statuses = first->ofKind("GNSS");
    // Exactly 30, so that the index into the list below is also the epoch number.
    ASSERT_EQ(statuses.size(), 30U);
    for (int epoch = 0; epoch < 30; ++epoch) expectStatusOfEpoch(*statuses[epoch], epoch);
    expectHeartbeatTimestamps(*first);
    EXPECT_THAT(first->invalid, testing::IsEmpty());
    EXPECT_THAT(second->invalid, testing::IsEmpty());

    {
        // One message for raising and one for clearing. Epoch 10 is 11:59:42 + 10 s = 11:59:52,
        // and clearing at 12:00:07 is epoch 25, 15 seconds later. The key in element 0 keeps the
        // time of raising in both.
        const auto events = eventsOf(*first, 1502);
        ASSERT_EQ(events.size(), 2U);
        EXPECT_EQ(events[0]->text,
                  R"({"Event":["1502#2025-01-22 11:59:52",1502,0,"11:59:52.000","22/01/2025",null,null,""]})");
        const auto indexOf = [&](const MonitorMessage* message) {
            // The position follows from the address, which works because the events point into
            // first's messages and nothing has been read since they were fetched.
            return static_cast<std::size_t>(message - first->messages.data());
        };
        // The event has to arrive between the statuses of epochs 9 and 10, so ahead of the status
        // of the epoch that caused it. The clearing is checked likewise against epochs 24 and 25.
        EXPECT_GT(indexOf(events[0]), first->positionOf("GNSS", 9));
        EXPECT_LT(indexOf(events[0]), first->positionOf("GNSS", 10));
        const JSON::Array& cleared = events[1]->json.at("Event").asArray();
        EXPECT_EQ(cleared.at(0).get<std::string>(), "1502#2025-01-22 11:59:52");
        EXPECT_EQ(cleared.at(5).toString(), JSON("12:00:07.000").toString());
        EXPECT_EQ(cleared.at(6).toString(), JSON("22/01/2025").toString());
        EXPECT_GT(indexOf(events[1]), first->positionOf("GNSS", 24));
        EXPECT_LT(indexOf(events[1]), first->positionOf("GNSS", 25));
    }
    EXPECT_THAT(eventRows(engine.path("Log/Events.db")),
                testing::Contains(testing::ElementsAre("1502#2025-01-22 11:59:52", "1502", "0", "2025-01-22 11:59:52",
                                                       "2025-01-22 12:00:07", "false")));

    // 5. Restart.
    engine.signal(SIGTERM);
    ASSERT_EQ(engine.wait(), std::optional<int>(0)) << engine.errors();
    // Collected after the first run has ended and before the second starts, so that no recording
    // of the second run can be among them.
    std::vector<fs::path> firstRunRecordings;
    for (const auto& entry : fs::directory_iterator(alf)) {
        if (entry.path().extension() == ".alf") firstRunRecordings.push_back(entry.path());
    }
    ASSERT_FALSE(firstRunRecordings.empty()) << "the first run recorded nothing in " << alf;
    // Should there be several recordings, the one whose last write is the earliest is replayed,
    // because the comparison at the end begins with the first epoch.
    const fs::path oldestRecording = *std::min_element(
        firstRunRecordings.begin(), firstRunRecordings.end(),
        [](const fs::path& a, const fs::path& b) { return fs::last_write_time(a) < fs::last_write_time(b); });
    // From here on, the pointers taken from these two feeds, such as those in statuses, must not
    // be used.
    first.reset();
    second.reset();
    pelidor.reset();

    engine.start();
    ASSERT_TRUE(engine.waitForPort()) << engine.errors();
    auto third = MonitorFeed::connect();
    ASSERT_TRUE(third) << "the configuration did not start again from the auto-start file";
    ASSERT_TRUE(third->waitForCount("HB", 1));
    {
        // Raised and cleared before the restart, the event now comes as a single message with its
        // clearing time, which shows that it was kept from one run to the next.
        const auto replayed = eventsOf(*third, 1502);
        ASSERT_EQ(replayed.size(), 1U);
        EXPECT_EQ(replayed.front()->json.at("Event").asArray().at(5).toString(), JSON("12:00:07.000").toString());
    }
    for (int epoch = 30; epoch <= 39; ++epoch) releaseEpoch(*third, epoch);
    if (HasFatalFailure()) return;
    {
        std::vector<std::int64_t> stamps;
        // The whole list is compared, so a status left over from the first run or a repeated one
        // fails as well as a missing one.
        for (const MonitorMessage* status : third->ofKind("GNSS")) stamps.push_back(timestampOf(*status));
        std::vector<std::int64_t> expected;
        for (int epoch = 30; epoch <= 39; ++epoch) expected.push_back(firstTimestamp + 1000 * epoch);
        EXPECT_EQ(stamps, expected);
    }

    // 6. Stop.
    // A client that comes during the auto-start follows it; its commands count once the start-up has ended.
    pelidor = std::make_unique<EngineTest::ClientConnection>();
    const std::optional<JSON> running = EngineTest::greet(engine, *pelidor);
    ASSERT_TRUE(running && running->at("Mode").toString() == JSON("Tessaryn").toString())
        << "the auto-started configuration never reported itself running";
    otherReplies.clear();
    pelidor->sendText(R"({"Stop":true})");
    auto stopped = nextStateMessage(*pelidor, otherReplies);
    // The receiver's connections are given one second from this moment to go away.
    const auto stopReplied = std::chrono::steady_clock::now();
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->at("Mode").toString(), JSON("Configuration").toString()) << stopped->toString();
    EXPECT_EQ(stopped->at("Data").toString(), "0");
    // Waiting for the close means that everything the engine sent has been read, so the absence of
    // event 202 below covers the whole connection. 1000 is WebSocket's code for a normal closure.
    ASSERT_TRUE(third->waitForClose());
    EXPECT_EQ(third->closeCode, std::optional<int>(1000));
    EXPECT_THAT(third->invalid, testing::IsEmpty());
    EXPECT_TRUE(eventsOf(*third, 202).empty()) << "the stop raised the data link event";
    EXPECT_FALSE(EngineTest::portAccepts(monitoringPort));
    EXPECT_EQ(engine.readFile("Resources/autostart.kif"), "");
    // The reply to Stop may arrive before the receiver notices that its ports were left, so both
    // are polled until the second is up and only then checked.
    while ((receiver.hasClient("ICOM6") || receiver.hasClient("ICOM7")) &&
           std::chrono::steady_clock::now() < stopReplied + 1s) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(receiver.hasClient("ICOM6"));
    EXPECT_FALSE(receiver.hasClient("ICOM7"));
    pelidor.reset();
    engine.signal(SIGTERM);
    ASSERT_EQ(engine.wait(), std::optional<int>(0)) << engine.errors();
    ASSERT_TRUE(engine.waitFor([] { return !EngineTest::portAccepts(EngineTest::configurationPort); }));

    // 7. Replay of the first run's recording.
    const fs::path dated = vms / "status_20250122.txt";
    const fs::path live = vms / "status_20250122.live";
    ASSERT_TRUE(fs::exists(dated)) << "no dated monitoring file in " << vms;
    // The file is named after the date of the epochs, not of the test run, so the replay writes to
    // the same name. Moving the live file away keeps the two sets of lines apart.
    fs::rename(dated, live);
    engine.start({"--config", std::string(configurationName), "--replay", oldestRecording.string(), "--blast"});
    bool monitoringListened = false;
    const auto ended = [&] {
        // The flag stays set once the port has accepted a connection, and the condition never
        // becomes true, so that waitFor goes on polling instead of stopping at a first hit.
        monitoringListened = monitoringListened || EngineTest::portAccepts(monitoringPort);
        return false;
    };
    engine.waitFor(ended);
    EXPECT_FALSE(monitoringListened) << "a blast replay served monitoring clients";
    ASSERT_EQ(engine.wait(), std::optional<int>(0)) << engine.errors();
    const std::vector<std::string> liveLines = statusLines(live);
    const std::vector<std::string> replayedLines = statusLines(dated);
    // At least 30 rather than exactly 30, since the live file may also hold the epochs after the
    // restart. The checks also keep the loop below within both lists.
    ASSERT_GE(liveLines.size(), 30U);
    ASSERT_GE(replayedLines.size(), 30U);
    for (std::size_t line = 0; line < 30; ++line) EXPECT_EQ(replayedLines[line], liveLines[line]) << "line " << line;

    // 8. The figures.
    const Spread epochs = spreadOf(epochLatencies);
    std::cout << std::fixed << std::setprecision(1) << "Start to its state reply: " << startMilliseconds
              << " ms\nLast log of an epoch leaving the receiver to its status message (" << epochLatencies.size()
              << " epochs): median " << epochs.median << " ms, worst " << epochs.worst << " ms\n";
}

}  // namespace

}  // namespace MainRoadTestFile
