/*
 * Turns a stream of position solutions into tide values. Each epoch goes through update(), which
 * checks the solution's quality and gives a usable one to two averagers, one with the configured
 * interval and one with whole hours. A closed hour feeds the Doodson filter and the Doodson table;
 * a closed interval fills the published information and the history rows. An epoch beyond the
 * expected interval end throws the running state away, and the next one starts afresh. One mutex
 * covers the state, and storage faults are traced rather than passed on, so tides go on without a
 * database.
 */
#include "tides/TidesProcessor.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "core/TraceLogger.h"

namespace Trelmar::Tides {
namespace {

using Halvorn::Core::DateTime;
using Halvorn::Core::GPSTime;
using Halvorn::Encoders::TideInformation;
using Halvorn::Encoders::TidesInitialInformation;

constexpr double secondsPerDay = 86400.0;
constexpr double secondsPerWeek = 604800.0;
constexpr std::int64_t ticksPerSecond = 10'000'000;
constexpr auto storageFaultInterval = std::chrono::minutes(1);
constexpr GNSSData::SolutionType vrelType = 1;
constexpr GNSSData::SolutionType kastoType = 2;
constexpr std::int32_t egm96Model = 0;
constexpr std::int32_t egm08Model = 1;
constexpr const char* rowDateFormat = "%d/%m/%Y";
// Two-digit hour, minute and second separated by colons.
constexpr int rowTimeStyle = 2;

void trace(const std::string& message) {
    try {
        Halvorn::Logging::TraceLogger::instance().write(TidesProcessor::traceChannel, message);
    } catch (const std::exception&) {
        // A trace that cannot be archived must not stop the epoch that reported it.
    }
}

// POCO's what() is the exception's name alone; its display text carries the message.
std::string describe(const std::exception& error) {
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&error)) return poco->displayText();
    return error.what();
}

DateTime rowKey(const TidesInitialInformation& row) { return DateTime::parseDMY(row.date + " " + row.time); }

}  // namespace

TidesProcessor::TidesProcessor(const std::filesystem::path& databasePath, Halvorn::Events::EventLogger& eventLogger,
                               const Halvorn::GeophysicalModel::GeoidManager& geoids, std::size_t loginTimeoutSeconds)
    : eventLogger(eventLogger), geoids(geoids), doodsonFilter(eventLogger), logger(loginTimeoutSeconds) {
    // The hourly averager keeps whole hours from the start; stored means are appended later.
    hourlyAverager.loadHourlyMeans(hourSeconds, {});
    try {
        if (!logger.open(databasePath, databasePeriodMs, databaseRetentionHours)) {
            trace("Could not open the tides database " + databasePath.string() + ": tides are not stored");
        }
    } catch (const std::exception& error) {
        // Without storage the processor still computes and publishes tides.
        trace("Could not open the tides database " + databasePath.string() + ": " + describe(error) +
              "; tides are not stored");
    }
}

TidesProcessor::~TidesProcessor() = default;

// Runs one storage step and turns whatever it throws into a trace and a false result. The insert
// and clear callers ignore the result; the load callers stop there or go on with empty lists.
template <typename Step>
bool TidesProcessor::guarded(const char* what, Step step) {
    try {
        step();
        return true;
    } catch (const std::exception& error) {
        reportStorageFault(what, &error);
    } catch (...) {
        reportStorageFault(what, nullptr);
    }
    return false;
}

void TidesProcessor::reportStorageFault(const char* what, const std::exception* error) {
    const auto now = Halvorn::Core::Clock::steadyNow();
    // At most one trace a minute, whatever the operation. A dropped fault does not move the mark:
    // with faults at 0, 30 and 60 seconds the first and third are traced. The steady clock keeps
    // the spacing true when the system time is set.
    if (lastStorageFaultTrace && now - *lastStorageFaultTrace < storageFaultInterval) return;
    lastStorageFaultTrace = now;
    trace(std::string("Tides database ") + what + " failed: " + (error ? describe(*error) : "unknown error"));
}

void TidesProcessor::configure(std::int32_t model, const std::string& point, double height, std::int64_t interval,
                               std::optional<double> separation) {
    // intervalEndTime divides by the interval and the tides encoder divides the hour by it.
    if (interval <= 0 || interval > std::numeric_limits<std::uint32_t>::max()) {
        throw std::invalid_argument("Invalid averaging interval: " + std::to_string(interval));
    }
    std::lock_guard lock(mutex);
    if (!separation && (model == egm96Model || model == egm08Model) && !geoids.hasModel(model)) {
        traceGeoidNotLoaded(model);
    }
    geoidModel = model;
    const auto length = static_cast<std::uint32_t>(interval);
    // Repeating the same settings must not disturb the running interval. The geoid model is left
    // out of the comparison: a new one takes effect from the next epoch without touching the
    // averagers.
    if (configured && point == referencePoint && height == referenceHeight && length == averagingInterval &&
        separation == configuredGeoidSeparation) {
        return;
    }
    referencePoint = point;
    referenceHeight = height;
    averagingInterval = length;
    // Fewest samples for a valid interval, counted as if one came each second: 600 gives 300, and
    // 15 gives 7 by integer division.
    halfInterval = length / 2;
    configuredGeoidSeparation = separation;
    configured = true;

    // A new length applies after the running interval: a change from 600 to 300 seconds with an
    // end at 12:10 keeps that end, and the next is 12:15.
    configuredAverager.configureInterval(averagingInterval);
    // The running interval keeps its end.
    if (!firstUpdatePending) configuredAverager.setIntervalEnd(intervalEnd);
    // Appending the stored hours again to the hours held would give the filter duplicate blocks.
    loadStoredHourlyMeans();
}

void TidesProcessor::traceGeoidNotLoaded(std::int32_t model) {
    trace("Geoid model " + geoidModelName(model) +
          " is not loaded: tide heights stay ellipsoidal until its grid file is installed with its checksum listed "
          "in Resources/geoid.crc, or a geoid separation is configured");
}

bool TidesProcessor::isConfigured() {
    std::lock_guard lock(mutex);
    return configured;
}

void TidesProcessor::reset() {
    std::lock_guard lock(mutex);
    resetState();
    guarded("clear", [this] { logger.clearAll(); });
}

void TidesProcessor::updateTime(const DateTime& time) {
    std::lock_guard lock(mutex);
    latestEpochTime = time;
}

bool TidesProcessor::hasNewHistory() {
    std::lock_guard lock(mutex);
    return newHeightsRow;
}

std::size_t TidesProcessor::hourlyMeanCount() {
    std::lock_guard lock(mutex);
    return hourlyAverager.getEntryCount();
}

// Loads only into an empty hourly averager, so configure() and firstUpdate() can both call it
// without doubling hours. If the load fails or finds nothing, the averager stays as it is.
void TidesProcessor::loadStoredHourlyMeans() {
    if (hourlyAverager.getEntryCount() != 0) return;
    std::vector<IntervalAverager::HourlyMean> rows;
    if (!guarded("load", [&] { rows = logger.loadDoodson(); })) return;
    if (!rows.empty()) hourlyAverager.loadHourlyMeans(hourSeconds, rows);
}

void TidesProcessor::firstUpdate(const GNSSData::SolutionInformation& solution) {
    if (!neverUpdated) {
        eventLogger.setEventState(notConvergedEvent, true);
        eventLogger.resolveEvent(tidesResetEvent, false, false);
    }
    information.reset();
    firstUpdatePending = false;

    const GPSTime& time = solution.getSolutionTime();
    const double offset = solution.getUTCOffset();
    const bool leap = solution.getUTCOffsetFlag() != 0;
    intervalEnd = intervalEndTime(time, averagingInterval, offset, leap);
    hourEnd = intervalEndTime(time, hourSeconds, offset, leap);
    configuredAverager.setIntervalEnd(intervalEnd);
    hourlyAverager.setIntervalEnd(hourEnd);

    loadStoredHourlyMeans();

    std::vector<IntervalAverager::HourlyMean> stored;
    if (!guarded("load", [&] { stored = logger.loadDoodson(); }) || stored.empty()) return;
    const DateTime& newest = stored.back().first;
    if (!latestEpochTime.valid || !newest.valid) return;
    // Stored hours older than staleHistorySeconds are dropped, in memory and in the database.
    // latestEpochTime still holds an earlier epoch or the value from updateTime() here, since
    // update() sets it only after this call.
    if (latestEpochTime.toTicks() - newest.toTicks() > staleHistorySeconds * ticksPerSecond) {
        resetState();
        guarded("clear", [this] { logger.clearAll(); });
    }
}

TideInformation TidesProcessor::update(const GNSSData::SolutionInformation& solution) {
    std::lock_guard lock(mutex);
    const DateTime& time = solution.getUTCTime();
    // Such a time cannot be placed in an interval; the averagers would throw on it.
    if (!time.valid) return information;

    if (firstUpdatePending) firstUpdate(solution);

    const double modelSeparation = geoids.getSeparation(solution.getPosition(), geoidModel);
    geoidSeparation = configuredGeoidSeparation.value_or(modelSeparation);

    // Ends are met by an exact time match, so the epoch on the end must arrive. With an end at
    // 12:10:00, a step from 12:09:59 to 12:10:01 discards the interval; firstUpdate() sets new
    // ends at the next epoch.
    if (time > intervalEnd) {
        // The end epoch was missed: start over.
        resetState();
        return information;
    }

    logger.setCurrentTime(time);
    latestEpochTime = time;
    refreshInformation(solution);

    const bool atEnd = time == intervalEnd;
    information.setAtIntervalEnd(atEnd);

    bool closedConfigured = false;
    bool closedHour = false;
    if (checkStatus(solution)) {
        closedConfigured = configuredAverager.addSample(solution, referenceHeight, geoidSeparation);
        closedHour = hourlyAverager.addSample(solution, referenceHeight, geoidSeparation);
        information.setSampleCount(configuredAverager.getSampleCount());
        information.setDoodsonHours(hourlyAverager.validHours(latestEpochTime));

        bool doodsonDone = false;
        // The filter runs when an hour closes. While doodsonPending is set it may also run at the
        // close of a configured interval, so hours loaded from storage can give a first result
        // early: started at 12:03 with 600-second intervals, at 12:10 instead of 13:00.
        if (closedHour || (doodsonPending && closedConfigured && hourlyAverager.hasFilterInput())) {
            doodsonDone = doodsonFilter.compute(hourlyAverager, updateCounter);
            // Stays pending when the interval has too few samples, because
            // closeConfiguredInterval() would not publish the result.
            if (doodsonDone && configuredAverager.getSampleCount() >= halfInterval) doodsonPending = false;
        }
        if (closedHour) storeHourlyMean();
        if (closedConfigured) closeConfiguredInterval(doodsonDone);
    }

    if (isHoldOffActive(solution)) {
        const double elapsed = GPSTime::secondsSince(solution.getSolutionTime(), holdOffStart);
        information.setHoldOffRemaining(static_cast<std::int32_t>(std::trunc(holdOffSeconds - elapsed)));
    }

    if (atEnd) {
        // Rows carry the newest closed interval: without a sample at this end it is an earlier one, whose
        // statistics must not appear under this time. The missed interval is not written at all.
        if (closedConfigured && !isHoldOffActive(solution)) writeRows(time);

        information.setIntervalValid(closedConfigured && configuredAverager.getSampleCount() >= halfInterval);
        information.updateSampleCountPercent();
        updateCounter = nextUpdateCounter(updateCounter);

        // The rows and the sample count above are read before this reset. The next end is counted
        // from the old one, so the ends keep their grid: 12:10 is followed by 12:20 for 600
        // seconds.
        configuredAverager.resetAccumulators();
        intervalEnd.addSeconds(averagingInterval);
        configuredAverager.setIntervalEnd(intervalEnd);

        if (time == hourEnd) {
            if (!closedHour) {
                // Only an hour closed here is stored: without samples the newest hour is an old one, already stored.
                const auto newestEnd = [this] {
                    const auto& hours = hourlyAverager.getEntries();
                    return hours.empty() ? std::optional<DateTime>() : hours.back().endTime;
                };
                const std::optional<DateTime> before = newestEnd();
                hourlyAverager.forceClose();
                if (newestEnd() != before) storeHourlyMean();
            }
            hourEnd.addSeconds(hourSeconds);
            hourlyAverager.resetAccumulators();
            hourlyAverager.setIntervalEnd(hourEnd);
        }
    }

    information.setNextIntervalEnd(intervalEnd);
    neverUpdated = false;
    return information;
}

void TidesProcessor::closeConfiguredInterval(bool doodsonDone) {
    // For 600 seconds, 299 samples are too few and 300 are enough. A short interval leaves the
    // statistics published before in place and only marks the interval as not valid.
    if (configuredAverager.getSampleCount() < halfInterval) {
        eventLogger.setEventState(tooFewSamplesEvent, true);
        information.setIntervalValid(false);
        return;
    }
    eventLogger.resolveEvent(tooFewSamplesEvent, false, false);
    information.setIntervalStatistics(configuredAverager.getIntervalPosition(), configuredAverager.getMeanHeight(),
                                      configuredAverager.getMeanSolutionHeightSD(), configuredAverager.getHeightSD95(),
                                      configuredAverager.getMinHeight(), configuredAverager.getMaxHeight(),
                                      configuredAverager.getMeanHeight() - referenceHeight, referenceHeight,
                                      geoidSeparation);
    information.setIntervalTime(configuredAverager.getLastEndTime());
    if (doodsonFilter.hasResults()) {
        information.setDoodsonMean(doodsonFilter.getMeanValue(), doodsonFilter.getMeanDraft());
    }
    if (doodsonDone) {
        information.setDoodsonHeight(doodsonFilter.getValue(), doodsonFilter.getDraft());
        eventLogger.resolveEvent(DoodsonFilter::notEnoughInputEvent, false, false);
    }
}

// True when the solution may be averaged. A gap of more than gapSeconds since the last good
// solution starts a hold-off, and samples count again only once it has run out. A good solution
// with too large a height SD is kept out as well but does not restart the hold-off.
bool TidesProcessor::checkStatus(const GNSSData::SolutionInformation& solution) {
    const GNSSData::SolutionType type = solution.getSolutionType();
    const bool good = (type == vrelType || type == kastoType) && solution.isGood();
    if (good) {
        eventLogger.resolveEvent(notConvergedEvent, false, false);
    } else {
        eventLogger.setEventState(notConvergedEvent, true);
    }
    information.setGoodSolution(good);

    const GPSTime& time = solution.getSolutionTime();
    if (lastGoodTime.valid && GPSTime::secondsSince(time, lastGoodTime) <= gapSeconds) {
        // Only good solutions move the mark, so a run of bad ones uses up gapSeconds and then
        // falls through to the restart below.
        if (good) lastGoodTime = time;
        if (isHoldOffActive(solution)) return false;
        holdOffStart = GPSTime();
        eventLogger.resolveEvent(holdOffEvent, false, false);
        information.setStatus(completeStatus);
        information.setHoldOffRemaining(0);
        if (!good) return false;
        const bool high = solution.getHeightSD(0) > heightSDLimit;
        eventLogger.setEventState(heightSDEvent, high);
        information.setHeightSDTooHigh(high);
        return !high;
    }

    eventLogger.setEventState(holdOffEvent, true);
    information.setStatus(countdownStatus);
    // Until a good solution arrives each epoch moves the start forward, so the countdown begins in
    // effect with the first good one. The waiting status set further down replaces the countdown
    // status for the epochs before it.
    holdOffStart = time;
    if (good) {
        lastGoodTime = time;
        return false;
    }
    information.setStatus(TideInformation::waitingStatus);
    return false;
}

bool TidesProcessor::isHoldOffActive(const GNSSData::SolutionInformation& solution) const {
    // An invalid start means that no hold-off runs. The comparison is strict, so the hold-off is
    // over when exactly holdOffSeconds have passed.
    return holdOffStart.valid && GPSTime::secondsSince(solution.getSolutionTime(), holdOffStart) < holdOffSeconds;
}

void TidesProcessor::refreshInformation(const GNSSData::SolutionInformation& solution) {
    information.setSolutionType(static_cast<std::uint32_t>(solution.getSolutionType()));
    information.setSolutionTime(solution.getSolutionTime());
    information.setUTCTime(solution.getUTCTime());
    information.setUpdateCounter(updateCounter);
    information.setAveragingInterval(averagingInterval);
    information.setGeoidModelName(geoidModelName(geoidModel));
    information.setReferenceHeight(referenceHeight);
    information.setGeoidSeparation(geoidSeparation);
}

std::string TidesProcessor::geoidModelName(std::int32_t model) {
    switch (model) {
        case 0:
            return "EGM96";
        case 1:
            return "EGM08";
        case 2:
            return "NATO";
        case 3:
            return "None";
        case 4:
            return "USER";
        default:
            throw std::invalid_argument("Could not identify geoid model: " + std::to_string(model));
    }
}

void TidesProcessor::writeRows(const DateTime& time) {
    TidesInitialInformation row;
    row.date = time.format(rowDateFormat);
    row.time = time.toString(rowTimeStyle);
    row.avgInterval = averagingInterval;
    row.minHeight = configuredAverager.getMinHeight();
    row.maxHeight = configuredAverager.getMaxHeight();
    row.meanHeight = configuredAverager.getMeanHeight();
    row.geoidTide = configuredAverager.getMeanHeight() - referenceHeight;
    // With too few valid hours the MSS tide stays empty and is stored as NULL. Otherwise a mean of
    // 12.35 and a filter value of 12.05 give 0.30 metres.
    if (doodsonFilter.hasResults() && hourlyAverager.validHours(latestEpochTime) >= hourlyMeansNeeded) {
        row.mssTide = row.meanHeight - doodsonFilter.getValue();
    }
    writeHeights(time, row);
    writeTides(time, row);
}

// Asking has effects: a due row moves the spacing mark and raises the flag at once, before
// anything is stored. Heights and Tides keep their own marks. A row exactly writeSpacingMinutes
// after the last one is due; one second earlier it is not.
bool TidesProcessor::isWriteDue(const DateTime& time, std::optional<DateTime>& lastWrite, bool& newRow) {
    if (lastWrite) {
        DateTime earliest = *lastWrite;
        earliest.addMinutes(writeSpacingMinutes);
        if (time < earliest) return false;
    }
    lastWrite = time;
    newRow = true;
    return true;
}

void TidesProcessor::writeHeights(const DateTime& time, const TidesInitialInformation& row) {
    // A row of mean 0 counts as written without being stored.
    if (isWriteDue(time, lastHeightsWrite, newHeightsRow) && row.meanHeight != 0.0) {
        guarded("insert", [&] { logger.insertHeights(row); });
    }
}

void TidesProcessor::writeTides(const DateTime& time, const TidesInitialInformation& row) {
    // isWriteDue() must stand first in the condition, or a row of mean 0 would skip its effects on
    // the mark and the flag.
    if (isWriteDue(time, lastTidesWrite, newTidesRow) && row.meanHeight != 0.0) {
        guarded("insert", [&] { logger.insertTides(row); });
    }
}

void TidesProcessor::storeHourlyMean() {
    const auto [end, mean] = hourlyAverager.getLastHourlyMean();
    if (mean != 0.0) guarded("insert", [&] { logger.insertDoodson(end, mean); });
}

// Leaves the settings, latestEpochTime and the write marks alone. The raised firstUpdatePending
// makes the next valid epoch compute new ends in place of the current time set here.
void TidesProcessor::resetState() {
    firstUpdatePending = true;
    doodsonPending = true;
    configuredAverager.clear();
    hourlyAverager.clear();
    doodsonFilter.clear();
    information.reset();
    intervalEnd = DateTime::now();
    hourEnd = DateTime::now();
    updateCounter = 1;
    lastGoodTime = GPSTime();
    holdOffStart = GPSTime();
}

std::vector<TidesInitialInformation> TidesProcessor::getTidesHistory() {
    std::lock_guard lock(mutex);
    std::vector<TidesInitialInformation> heights;
    std::vector<TidesInitialInformation> tides;
    // Cleared with the lock held, so a row written later raises the flag again and hasNewHistory()
    // reports it. A failed load leaves its list empty, and the rows of the other table are still
    // returned.
    newHeightsRow = false;
    guarded("load", [&] { heights = logger.loadHeights(); });
    newTidesRow = false;
    guarded("load", [&] { tides = logger.loadTides(); });

    // Each key parsed once: the lists hold up to 432 rows each.
    const auto keysOf = [](const std::vector<TidesInitialInformation>& rows) {
        std::vector<DateTime> keys;
        keys.reserve(rows.size());
        for (const TidesInitialInformation& row : rows) keys.push_back(rowKey(row));
        return keys;
    };
    const std::vector<DateTime> heightKeys = keysOf(heights);
    const std::vector<DateTime> tideKeys = keysOf(tides);

    std::vector<TidesInitialInformation> merged;
    merged.reserve(heights.size() + tides.size());
    std::size_t height = 0;
    std::size_t tide = 0;
    // Both lists come oldest first, which this merge relies on. Heights at 12:00 and 12:10 with
    // tides at 12:10 and 12:20 give three rows, the one at 12:10 carrying both.
    while (height < heights.size() && tide < tides.size()) {
        if (heightKeys[height] < tideKeys[tide]) {
            merged.push_back(std::move(heights[height++]));
        } else if (tideKeys[tide] < heightKeys[height]) {
            merged.push_back(std::move(tides[tide++]));
        } else {
            TidesInitialInformation row = std::move(heights[height++]);
            row.avgInterval = std::max(row.avgInterval, tides[tide].avgInterval);
            row.geoidTide = tides[tide].geoidTide;
            if (tides[tide].mssTide) row.mssTide = tides[tide].mssTide;
            ++tide;
            merged.push_back(std::move(row));
        }
    }
    std::move(heights.begin() + static_cast<std::ptrdiff_t>(height), heights.end(), std::back_inserter(merged));
    std::move(tides.begin() + static_cast<std::ptrdiff_t>(tide), tides.end(), std::back_inserter(merged));
    return merged;
}

// Gives the first interval end at or after the time, on a grid counted from UTC midnight. For
// 100018 seconds of the week, an offset of 18 and 600-second intervals, the UTC second of day is
// 13600; it rounds up to 13800, so the end is 200 seconds later, at 03:50:00 UTC. A time on the
// grid is its own end. The interval must be above 0.
DateTime TidesProcessor::intervalEndTime(const GPSTime& time, std::uint32_t interval, double utcOffset, bool leapFlag) {
    const double length = interval;
    double secondsOfDay = std::fmod(time.seconds - utcOffset, secondsPerDay);
    // fmod keeps the sign: second 5 of the week less an offset of 18 gives -13, which stands for
    // second 86387 of the day before.
    if (secondsOfDay < 0.0) secondsOfDay += secondsPerDay;
    double fromWeek = std::ceil(secondsOfDay / length) * length - secondsOfDay + time.seconds;
    std::int64_t week = time.week;
    if (time.valid) {
        while (fromWeek >= secondsPerWeek) {
            fromWeek -= secondsPerWeek;
            ++week;
        }
        while (fromWeek < 0.0 && week > 0) {
            fromWeek += secondsPerWeek;
            --week;
        }
    }
    // The origin of GPS time. The week number is multiplied out as it is, so it must count from
    // this origin without rollover.
    DateTime end(1980, 1, 6, 0, 0, 0);
    end.addSeconds(week * static_cast<std::int64_t>(secondsPerWeek));
    end.addSeconds(-static_cast<std::int64_t>(std::trunc(utcOffset)));
    end.addMicroseconds(static_cast<std::int64_t>(std::trunc(fromWeek * 1'000'000.0)));
    // While the leap flag is set, an end at midnight becomes 23:59:60 of the day before: one
    // second back gives 23:59:59, then the second is set to 60.
    if (leapFlag && end.hour == 0 && end.minute == 0 && end.second == 0) {
        end.subtractSeconds(1);
        end.second = 60;
    }
    return end;
}

}  // namespace Trelmar::Tides
