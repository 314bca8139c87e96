#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/DateTime.h"
#include "core/Timer.h"
#include "events/ActiveEvent.h"
#include "events/Event.h"

namespace Halvorn::Events {

class EventDatabase;

// The process-wide store of numbered events. Reports come from any thread: ignored and silenced events are
// dropped, latching events are debounced (they clear after 15 consecutive "not active" reports unless the
// reporter asks for an immediate clear), every occurrence goes to the event database, and one listener hears
// of raises and clears. Its clock is the time the owner passes in with setTime, with the system clock as a
// fallback when none arrives.
//
// The listener is called after the logger's lock is released, so it may call back into the logger and may
// take locks that are held around logger calls elsewhere. Deliveries keep the order in which the reports
// were made; while one thread is delivering, reports made by other threads are delivered by that thread, so
// a report may return before its own delivery.
class EventLogger {
public:
    using EventListener = std::function<void(const Event&)>;

    // The severity argument that stands for the catalogue's severity.
    static constexpr std::int32_t catalogueSeverity = 99;
    // How long raises are dropped while no time has been set, before the system clock is taken instead.
    static constexpr std::chrono::seconds timeWaitLimit{10};
    // How long a silence lasts.
    static constexpr std::int32_t silenceHours = 24;

    // Constructed on first use, safely from any thread; destroyed at process exit (which shuts it down).
    static EventLogger& getInstance();

    EventLogger();
    // Shuts down, then stops the maintenance.
    ~EventLogger();
    EventLogger(const EventLogger&) = delete;
    EventLogger& operator=(const EventLogger&) = delete;

    // Opens or creates the database, closes the rows a previous run left active (Resolved "UNKNOWN"), prepares
    // the statements and, when the period and the maximum age are not 0, starts the maintenance (at once, then
    // every period). A maximum row count of 0 never trims by count. Throws std::runtime_error when the file
    // cannot be opened and passes the database library's errors; the logger is then without a database. Must
    // not be called while the database is open (ends the process).
    void open(const std::filesystem::path& path, std::int64_t periodMs, std::int32_t maximumAgeHours,
              std::int32_t maximumRows);
    // Closes the active rows with the present time (OnShutdown "true") and the database, removes the listener
    // and stops the maintenance. A second call only removes the listener again.
    void shutdown();

    // Reports the state of an event. A raise of a latching event that is active only counts as a report of
    // "active"; a "not active" report counts towards its clear (all at once with resolveAll).
    void setEventState(std::int32_t eventId, bool active, bool resolveAll = false,
                       std::int32_t severity = catalogueSeverity);
    // A "not active" report for an active latching event; clears it when due and tells the listener.
    void resolveEvent(std::int32_t eventId, bool resolveAll, bool silenced);
    // Clears every active event at once.
    void clearAllEvents();
    // The active events that are not silenced and, unless activeOnly, resolved history rows of severity 0 or
    // 1 (after the clear time when one is set) up to maximumCount in all; sorted by raise time.
    std::vector<Event> getEvents(std::uint64_t maximumCount, bool activeOnly);
    // Silences the event for 24 hours and clears it at once when active (the listener hears the clear with
    // state "Silenced"). False when there is no time yet or no database.
    bool silenceEvent(std::int32_t eventId);

    void setTime(const Core::DateTime& time);
    // An empty argument changes nothing.
    void setClearTime(const std::optional<Core::DateTime>& time);
    // The clear time becomes the present time; false, with the clear time as it was, while there is no time yet.
    bool clearNotifications();
    // std::bad_optional_access when no clear time is set.
    Core::DateTime getClearTime();

    void setListener(EventListener listener);
    // Returns only when no delivery is in flight (except when called from the listener itself).
    void clearListener();

    // The maintenance run: keeps the database within its maximum row count and age. No effect until a time is
    // known or without a database.
    void runMaintenance();

private:
    // All with the mutex held.
    bool databaseOpen() const;
    bool takeFallbackTime();
    void raise(std::int32_t eventId, bool latching, std::int32_t severity);
    bool isSilenced(std::int32_t eventId);
    void loadSilencedEvents();
    void removeExpiredSilences();
    std::optional<Event> makeEvent(const std::string& uniqueId, bool silenced);
    std::string nowText() const;

    // Listener deliveries: queued with the mutex held (so they keep the order of the reports), delivered
    // after it is released.
    bool hasListener();
    void queueDelivery(Event event);
    void deliverPending();

    std::unique_ptr<EventDatabase> database;
    std::int32_t maximumAge = 744;

    std::mutex mutex;
    std::map<std::int32_t, ActiveEvent> activeEvents;
    std::map<std::int32_t, std::string> silencedEvents;
    std::optional<Core::DateTime> currentTime;
    std::optional<Core::DateTime> clearTime;
    Core::Timestamp timeWait;
    bool timeWaitStarted = false;

    // Taken after the mutex, never before it, and never held while the listener runs.
    std::mutex deliveryMutex;
    std::condition_variable deliveryIdle;
    std::shared_ptr<const EventListener> listener;
    std::deque<Event> pendingDeliveries;
    std::optional<std::thread::id> deliveringThread;

    // Last, so it stops before the members its callback uses.
    Core::TimerCancellable maintenanceTimer;
};

}  // namespace Halvorn::Events
