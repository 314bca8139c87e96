#pragma once

// A real output manager as the peer of a receiver-side test: its own event logger on a temporary Events.db and
// its own almanac store, one TCP monitoring output on a free port, and tools/monitor-client linked
// to that output and past its first heartbeat, so that whatever the receiver side sends from then on reaches it.
//
// Usage:
//   MonitoredOutputManager output;                              // started; the client reads
//   auto client = makeClient(output.manager(), address);        // the receiver side under test
//   ASSERT_TRUE(output.monitor().waitForMessage(R"({"Alert":"..."})"));
//   output.activeEvents();                                      // {801, ...}
//   output.withEngineStatus([](auto& status) { ... });          // under the manager's lock
//   output.startSection(); ...; output.drain();                // everything sent meanwhile has been read
//   output.sectionMessages(R"({"UINotification")");              // the texts read since startSection
//   output.messages(R"({"Alert":"..."})");                      // how often the client read it so far

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/DateTime.h"
#include "encoders/EngineStatus.h"
#include "events/Event.h"
#include "output/OutputManager.h"
#include "output/OutputTestSupport.h"
#include "support/MonitorClientProcess.h"

namespace RestClientTest {

class MonitoredOutputManager : public OutputTesting::OutputManagerFixture {
public:
    using Report = TrelmarTesting::MonitorClientProcess::Report;

    // GPS, GLONASS, BeiDou and Galileo; the unit beam and the two beams of a KR760.
    MonitoredOutputManager() : port(OutputTesting::freePort()) {
        // The time the epochs would give the logger: without one it logs nothing for its first minute.
        logger.setTime(Halvorn::Core::DateTime::now());
        output.setConfiguration({1, 2, 3, 4}, {0, 1, 2});
        if (!output.addEncoder(monitoring(), OutputTesting::tcp(port))) {
            throw std::runtime_error("the monitoring output was refused");
        }
        output.start();
        client.emplace(TrelmarTesting::MonitorClientProcess::Transport::TCP, port);
        if (!client->waitFor(isHeartbeat)) throw std::runtime_error("the monitoring client got no heartbeat");
    }
    ~MonitoredOutputManager() {
        client.reset();
        output.stop();
    }
    MonitoredOutputManager(const MonitoredOutputManager&) = delete;
    MonitoredOutputManager& operator=(const MonitoredOutputManager&) = delete;

    static bool isHeartbeat(const Report& report) {
        return report.kind == "message" && report.text.starts_with("{\"HB\":true,");
    }

    Trelmar::Output::OutputManager& manager() { return output; }
    TrelmarTesting::MonitorClientProcess& monitor() { return *client; }
    std::uint16_t monitoringPort() const { return port; }

    // Returns once every message the manager sent before the call has been read into monitor().seen: an alert
    // of its own follows them on the one connection (its texts start with drainPrefix).
    bool drain() {
        const std::string text = std::string(drainPrefix) + std::to_string(++drains);
        output.sendAlert(text);
        return client->waitForMessage(R"({"Alert":")" + text + R"("})").has_value();
    }
    static constexpr std::string_view drainPrefix = "monitoring drained ";

    // Starts a section of what the client reads: sectionMessages lists the messages read after it.
    void startSection() { sectionStart = client->seen.size(); }
    // The messages read since startSection that start with the prefix, drain's own left out.
    std::vector<std::string> sectionMessages(std::string_view prefix = "") const {
        std::vector<std::string> found;
        for (std::size_t i = sectionStart; i < client->seen.size(); ++i) {
            const Report& report = client->seen[i];
            if (report.kind != "message" || !report.text.starts_with(prefix)) continue;
            if (report.text.starts_with(R"({"Alert":")" + std::string(drainPrefix))) continue;
            found.push_back(report.text);
        }
        return found;
    }

    // How many of the messages read so far are exactly this text.
    std::size_t messages(std::string_view text) const {
        return static_cast<std::size_t>(std::count_if(client->seen.begin(), client->seen.end(), [&](const Report& r) {
            return r.kind == "message" && r.text == text;
        }));
    }
    // How many of the messages read so far start with this text.
    std::size_t messagesStartingWith(std::string_view prefix) const {
        return static_cast<std::size_t>(std::count_if(client->seen.begin(), client->seen.end(), [&](const Report& r) {
            return r.kind == "message" && r.text.starts_with(prefix);
        }));
    }

    // The ids of the events the logger holds active.
    std::set<std::int32_t> activeEvents() {
        std::set<std::int32_t> ids;
        for (const Halvorn::Events::Event& event : logger.getEvents(0, true)) ids.insert(event.getEventID());
        return ids;
    }

    void withEngineStatus(const std::function<void(Halvorn::Encoders::EngineStatus&)>& reading) {
        std::lock_guard lock(output.getMutex());
        reading(output.getEngineStatus());
    }

private:
    const std::uint16_t port;
    Trelmar::Output::OutputManager output{logger, almanacs};
    std::optional<TrelmarTesting::MonitorClientProcess> client;
    std::size_t sectionStart = 0;
    std::uint64_t drains = 0;
};

}  // namespace RestClientTest
