/*
 * Turns reports about numbered events into database rows, entries in a map of active events and
 * calls to one listener. A report is judged under the mutex; a raise inserts a row, and for a
 * latching event the map entry keeps that row's id until a clear resolves the row. Events for the
 * listener are queued under the mutex and handed out by deliverPending after its release, guarded
 * by a second lock. Recording needs an open database and a known time, so open and setTime belong
 * before the first reports.
 */
#include "events/EventLogger.h"

#include <Poco/Data/SQLite/SQLiteException.h>

#include <algorithm>
#include <exception>
#include <gsl/assert>
#include <gsl/util>
#include <stdexcept>
#include <utility>

#include "core/TraceLogger.h"
#include "events/EventCatalogue.h"
#include "events/EventDatabase.h"

namespace Halvorn::Events {
namespace {

constexpr const char* traceChannel = "EventLogger";
constexpr const char* unknownResolution = "UNKNOWN";

// A row read back for a listener or the active list.
Event eventFromRow(const EventRow& row, bool silenced) {
    // A row raised at 10:00 and closed as "UNKNOWN" has no closing time to parse, so it comes back
    // as resolved at 10:00, its raise time.
    const auto raised = Core::DateTime::parseISO(row.raised);
    Core::DateTime resolved;
    if (row.resolved.empty()) {
        resolved = unresolvedTime();
    } else if (row.resolved == unknownResolution) {
        resolved = raised;
    } else {
        resolved = Core::DateTime::parseISO(row.resolved);
    }
    return Event(row.uniqueId, toReportableEventId(row.eventId), toEventSeverity(row.severity), raised, resolved,
                 silenced);
}

// Filters raises only; resolveEvent and clearAllEvents queue their clears whatever the severity.
bool reachesListenerWhenRaised(std::int32_t severity) { return severity == 0 || severity == 1; }

}  // namespace

EventLogger& EventLogger::getInstance() {
    static EventLogger instance;
    return instance;
}

EventLogger::EventLogger() : maintenanceTimer([this] { runMaintenance(); }, 0, 0) {}

EventLogger::~EventLogger() {
    try {
        shutdown();
    } catch (const std::exception& error) {
        Logging::TraceLogger::instance().write(traceChannel, std::string("Shutdown failed: ") + error.what());
    }
    // Repeated here because shutdown can throw before it reaches its own cancel.
    maintenanceTimer.cancel();
}

void EventLogger::open(const std::filesystem::path& path, std::int64_t periodMs, std::int32_t maximumAgeHours,
                       std::int32_t maximumRows) {
    std::lock_guard lock(mutex);
    Expects(!databaseOpen());
    database.reset();
    // Held in a local until it has opened, so a failure leaves the logger with no database instead
    // of an unopened one.
    auto opened = std::make_unique<EventDatabase>(path);
    if (!opened->open(maximumRows)) throw std::runtime_error("Unable to open the event database " + path.string());
    database = std::move(opened);
    // With either value 0 the timer is not started; a direct runMaintenance call then uses the age
    // already held, 744 hours by default.
    if (periodMs != 0 && maximumAgeHours != 0) {
        maximumAge = maximumAgeHours;
        maintenanceTimer.setPeriod(periodMs);
        maintenanceTimer.start();
    }
}

void EventLogger::shutdown() {
    {
        std::lock_guard lock(mutex);
        if (database) {
            // The database is closed even when the last update fails.
            const auto closeDatabase = gsl::finally([this] { database.reset(); });
            if (currentTime && database->isOpen()) database->closeActiveRows(nowText());
        }
        // Their rows are closed now.
        activeEvents.clear();
    }
    // Both calls need the mutex released: a listener call or maintenance run still in progress may
    // have to take it to finish.
    clearListener();
    maintenanceTimer.cancel();
}

void EventLogger::setEventState(std::int32_t eventId, bool active, bool resolveAll, std::int32_t severity) {
    {
        std::lock_guard lock(mutex);
        if (isIgnoredEvent(eventId) || isSilenced(eventId)) return;
        const bool latching = isLatchingEvent(eventId);
        const auto entry = activeEvents.find(eventId);
        const bool found = entry != activeEvents.end();
        // A latching event goes on only when the report changes its state: a raise while inactive
        // or "not active" while active. Other events have no lasting state, so each raise is a new
        // occurrence and "not active" is dropped.
        const bool goesOn = latching ? found != active : active;
        if (!goesOn) {
            // A repeated raise of an active event keeps its debounce history at "active".
            if (latching && found && active) entry->second.addState(true);
            return;
        }
        if (!currentTime && !takeFallbackTime()) return;
        if (active) raise(eventId, latching, severity);
    }
    // Only a latching event that is active gets here with a "not active" report.
    if (!active) {
        // Called with the mutex released because resolveEvent locks it again. Another thread may
        // clear the event in between, so resolveEvent repeats the lookup.
        resolveEvent(eventId, resolveAll, false);
        return;
    }
    deliverPending();
}

bool EventLogger::takeFallbackTime() {
    if (!timeWaitStarted) {
        timeWait.start();
        timeWaitStarted = true;
    }
    // The wait starts with the first report that needs a time, not at start-up. If that comes at 0
    // s, reports at 0 s and 4 s are dropped and one at 10 s takes the system clock; a later
    // setTime replaces that value.
    if (timeWait.elapsed() < timeWaitLimit) return false;
    currentTime = Core::DateTime::now();
    return true;
}

void EventLogger::raise(std::int32_t eventId, bool latching, std::int32_t severity) {
    if (!databaseOpen()) return;
    if (severity == catalogueSeverity) severity = getEventSeverity(eventId);
    const std::string now = nowText();
    // A latching event starts unresolved. Any other is complete at once: raised at 12:00, it is
    // stored as resolved at 12:00 and never enters activeEvents.
    Event event(eventId, severity, *currentTime, latching ? unresolvedTime() : *currentTime);
    EventRow row{std::string(event.getUniqueID()), eventId, severity, now, latching ? "" : now,
                 latching ? "" : "false"};
    // The row first: when it cannot be written the event stays inactive and the next raise tries again.
    database->insert(row);
    if (latching) activeEvents.try_emplace(eventId, row.uniqueId).first->second.addState(true);
    if (reachesListenerWhenRaised(severity)) queueDelivery(std::move(event));
}

void EventLogger::resolveEvent(std::int32_t eventId, bool resolveAll, bool silenced) {
    {
        std::lock_guard lock(mutex);
        if (!currentTime || !databaseOpen()) return;
        const auto entry = activeEvents.find(eventId);
        if (entry == activeEvents.end()) return;
        ActiveEvent& state = entry->second;
        // Without resolveAll each call adds one "not active" state, so fourteen in a row return
        // below and the fifteenth clears. A raise in between breaks the run.
        state.addState(false);
        while (resolveAll && !state.isCleared()) state.addState(false);
        if (!state.isCleared()) return;

        // The row is resolved before makeEvent reads it back, so the listener sees the closing
        // time. The entry goes last: state refers to it, and if the update throws the event is
        // still active.
        database->resolve(state.getUniqueID(), nowText());
        if (hasListener()) {
            if (auto event = makeEvent(state.getUniqueID(), silenced)) queueDelivery(std::move(*event));
        }
        activeEvents.erase(entry);
    }
    deliverPending();
}

void EventLogger::clearAllEvents() {
    {
        std::lock_guard lock(mutex);
        if (!currentTime || !databaseOpen()) return;
        const std::string now = nowText();
        for (const auto& [eventId, state] : activeEvents) {
            database->resolve(state.getUniqueID(), now);
            if (hasListener()) {
                if (auto event = makeEvent(state.getUniqueID(), false)) queueDelivery(std::move(*event));
            }
        }
        // Emptied only after the loop, which is still walking the map; if an update throws, all
        // entries remain.
        activeEvents.clear();
    }
    deliverPending();
}

std::vector<Event> EventLogger::getEvents(std::uint64_t maximumCount, bool activeOnly) {
    std::lock_guard lock(mutex);
    std::vector<Event> events;
    if (!databaseOpen()) return events;
    loadSilencedEvents();
    for (const auto& [eventId, state] : activeEvents) {
        if (isSilenced(eventId)) continue;
        if (auto event = makeEvent(state.getUniqueID(), false)) events.push_back(std::move(*event));
    }
    // The count limits history only. With a maximum of 10 and 3 active events, up to 7 rows are
    // asked for; with 12 active, all 12 are returned, and this test keeps the unsigned subtraction
    // from wrapping. Silenced rows are skipped after the query, so the result can fall short of
    // the maximum.
    if (!activeOnly && events.size() < maximumCount) {
        std::optional<std::string> after;
        if (clearTime) after = toEventTimeText(*clearTime);
        try {
            for (const auto& row : database->history(maximumCount - events.size(), after)) {
                const auto eventId = toReportableEventId(row.eventId);
                if (isSilenced(eventId)) continue;
                events.emplace_back(row.uniqueId, eventId, toEventSeverity(row.severity),
                                    Core::DateTime::parseISO(row.raised), Core::DateTime::parseISO(row.resolved),
                                    false);
            }
        } catch (const Poco::Data::SQLite::InvalidSQLStatementException& error) {
            // The active alarms gathered so far are still worth showing.
            Logging::TraceLogger::instance().write(traceChannel, "Event history query failed: " + error.displayText());
        }
    }
    // Stable, so among equal raise times the active events stay ahead of history rows.
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b) { return a.getRaised() < b.getRaised(); });
    return events;
}

bool EventLogger::silenceEvent(std::int32_t eventId) {
    {
        std::lock_guard lock(mutex);
        if (!currentTime || !databaseOpen()) return false;
        auto expiry = *currentTime;
        const std::string expiryText = toEventTimeText(expiry.addHours(silenceHours));
        // Stored before the map changes, so a failed write leaves the silences in memory as they
        // were.
        database->addSilence(eventId, expiryText);
        silencedEvents[eventId] = expiryText;
    }
    resolveEvent(eventId, true, true);
    return true;
}

bool EventLogger::isSilenced(std::int32_t eventId) {
    if (!currentTime) return false;
    const auto entry = silencedEvents.find(eventId);
    if (entry == silencedEvents.end()) return false;
    const std::string now = nowText();
    // Compares text, which relies on toEventTimeText giving texts that sort in time order. An
    // expiry equal to now has passed, the same rule as in removeExpiredSilences.
    if (entry->second > now) return true;
    silencedEvents.erase(entry);
    if (databaseOpen()) database->deleteExpiredSilences(now);
    return false;
}

void EventLogger::loadSilencedEvents() {
    silencedEvents.clear();
    if (!databaseOpen()) return;
    for (auto& row : database->silences()) silencedEvents[row.eventId] = std::move(row.expiryTime);
    removeExpiredSilences();
}

void EventLogger::removeExpiredSilences() {
    if (!currentTime || !databaseOpen()) return;
    const std::string now = nowText();
    database->deleteExpiredSilences(now);
    std::erase_if(silencedEvents, [&now](const auto& entry) { return entry.second <= now; });
}

std::optional<Event> EventLogger::makeEvent(const std::string& uniqueId, bool silenced) {
    const auto row = database->select(uniqueId);
    // Callers leave the event out when no row has this id.
    if (!row) return std::nullopt;
    return eventFromRow(*row, silenced);
}

void EventLogger::runMaintenance() {
    std::lock_guard lock(mutex);
    if (!currentTime || !databaseOpen()) return;
    database->trim();
    // A copy is moved back, not the clock itself. With 744 hours the cutoff lies 31 days before
    // the current time.
    auto cutoff = *currentTime;
    database->deleteRaisedBefore(toEventTimeText(cutoff.subtractHours(maximumAge)));
}

void EventLogger::setTime(const Core::DateTime& time) {
    std::lock_guard lock(mutex);
    // The stored moment does not advance by itself; rows and expiries written before the next call
    // are based on it.
    currentTime = time;
}

void EventLogger::setClearTime(const std::optional<Core::DateTime>& time) {
    std::lock_guard lock(mutex);
    if (time) clearTime = time;
}

bool EventLogger::clearNotifications() {
    std::lock_guard lock(mutex);
    // Without a time there is no moment to clear at, and the time read back at start-up must not be lost.
    if (!currentTime) return false;
    // Nothing is deleted: getEvents hands this moment to the history query, and active events are
    // still listed.
    clearTime = currentTime;
    return true;
}

Core::DateTime EventLogger::getClearTime() {
    std::lock_guard lock(mutex);
    return clearTime.value();
}

void EventLogger::setListener(EventListener newListener) {
    std::lock_guard lock(deliveryMutex);
    // Does not wait for a delivery in flight, so the previous listener may still be running on
    // return. Events already queued go to the new one.
    listener = newListener ? std::make_shared<const EventListener>(std::move(newListener)) : nullptr;
}

void EventLogger::clearListener() {
    std::unique_lock lock(deliveryMutex);
    // With the listener gone and the queue empty, the delivering thread stops after its present
    // call, which ends the wait below.
    listener.reset();
    pendingDeliveries.clear();
    // The listener itself may clear the listener; it must not wait for its own delivery to end.
    deliveryIdle.wait(lock, [this] { return !deliveringThread || *deliveringThread == std::this_thread::get_id(); });
}

bool EventLogger::databaseOpen() const { return database && database->isOpen(); }

// Needs currentTime to be set; callers check that first.
std::string EventLogger::nowText() const { return toEventTimeText(*currentTime); }

bool EventLogger::hasListener() {
    std::lock_guard lock(deliveryMutex);
    // Spares callers a database read when nobody listens. The answer can be outdated at once, so
    // queueDelivery checks again.
    return listener != nullptr;
}

void EventLogger::queueDelivery(Event event) {
    std::lock_guard lock(deliveryMutex);
    if (listener) pendingDeliveries.push_back(std::move(event));
}

void EventLogger::deliverPending() {
    std::unique_lock lock(deliveryMutex);
    // The thread already delivering takes the new reports too, in order; this includes a report the listener
    // itself makes.
    if (deliveringThread) return;
    deliveringThread = std::this_thread::get_id();
    const auto finish = [this] {
        deliveringThread.reset();
        deliveryIdle.notify_all();
    };
    while (!pendingDeliveries.empty()) {
        const Event event = std::move(pendingDeliveries.front());
        pendingDeliveries.pop_front();
        // This copy keeps the function alive if the listener is replaced or cleared during its own
        // call.
        const auto target = listener;
        lock.unlock();
        try {
            if (target) (*target)(event);
        } catch (...) {
            // The delivering role must be given up before the exception leaves, or later events
            // would never be delivered and clearListener could wait forever. Events still queued
            // wait for the next deliverPending.
            lock.lock();
            finish();
            throw;
        }
        lock.lock();
    }
    // The lock is held from the last look at the queue to here, so an event queued afterwards
    // finds no delivering thread and its reporter delivers it.
    finish();
}

}  // namespace Halvorn::Events
