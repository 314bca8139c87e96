/*
 * Gathers tracking epochs into a window of fixed length and reduces each full window to one
 * scintillation value with a class. addEpoch drives this: computeStatistics derives ranges,
 * deviations and normalised values, then evaluate forms an index per signal, averages them, stores
 * the mean, votes on the class and publishes. A timer purges old rows over the same database
 * connection. One mutex guards the window, tables, statements and connection; computeStatistics,
 * evaluate, vote, insertRow and readHistory rely on the caller holding it. Faults in storing or
 * reading history are traced while publishing goes on.
 */
#include "gnssdata/ScintillationMonitor.h"

#include <Poco/Exception.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <gsl/assert>
#include <utility>

#include "core/TraceLogger.h"

namespace Trelmar::GNSSData {
namespace {

using Halvorn::Constellations::SVIdentifier;
using Halvorn::Encoders::ScintillationInitialInformation;
using Poco::Data::Keywords::into;
using Poco::Data::Keywords::use;

constexpr std::int32_t databaseOptions = Halvorn::Core::SynchronousOff | Halvorn::Core::JournalTruncate;
const std::vector<std::string> columns{"CentreTime TEXT", "Z4 DOUBLE"};
// The values are positional, so the column order above and the order of the binds in prepareInsert
// must agree.
constexpr const char* insertSql = "INSERT INTO ScintillationZ4 VALUES(?, ?)";
// The comparison is strict: a row exactly at the cutoff stays.
constexpr const char* purgeSql = "DELETE FROM ScintillationZ4 WHERE (datetime(CentreTime) < datetime(?)) ";
// The newest rows, handed over oldest first: the history must end with the batch just stored, however many
// rows the purge has left standing. Rows of equal time keep the order they were stored in.
constexpr const char* historySql =
    "SELECT CentreTime, Z4 FROM (SELECT rowid AS Position, CentreTime, Z4 FROM ScintillationZ4 "
    "ORDER BY CentreTime DESC, Position DESC LIMIT ?) ORDER BY CentreTime ASC, Position ASC";

constexpr auto faultReportInterval = std::chrono::minutes(1);

const std::string good = "Good";
const std::string warning = "Warning";
const std::string bad = "Bad";

std::string classOf(double z4) {
    if (z4 >= 0.0 && z4 <= 0.99) return good;
    if (z4 >= 1.0 && z4 <= 5.0) return warning;
    if (z4 > 5.0) return bad;
    return {};
}

// POCO's what() is the exception's name alone; its display text carries the message.
std::string describe(const std::exception& error) {
    if (const auto* poco = dynamic_cast<const Poco::Exception*>(&error)) return poco->displayText();
    return error.what();
}

void trace(const std::string& message) {
    Halvorn::Logging::TraceLogger::instance().write(ScintillationMonitor::traceChannel, message);
}

}  // namespace

ScintillationMonitor::ScintillationMonitor(std::filesystem::path databasePath, IScintillationOutput* outputManager,
                                           std::size_t loginTimeoutSeconds)
    : outputManager(outputManager), purgeTimer([this] { onTimer(); }, 0, 0) {
    // Evaluation and reset call the output without a null test, so a null pointer is refused here.
    Expects(outputManager != nullptr);
    rawWindow.reserve(windowLength);
    normalisedWindow.reserve(windowLength);
    openDatabase(databasePath, purgePeriodMs, defaultRetentionHours, loginTimeoutSeconds);
}

ScintillationMonitor::~ScintillationMonitor() {
    // The purge must not run on a connection that is going away.
    purgeTimer.cancel();
    // Taken only after the cancel, because the cancel waits for a purge in progress and that purge
    // needs this lock.
    std::lock_guard lock(mutex);
    closeDatabase();
}

void ScintillationMonitor::openDatabase(const std::filesystem::path& path, std::int64_t periodMs,
                                        std::int32_t retention, std::size_t loginTimeoutSeconds) {
    {
        std::lock_guard lock(mutex);
        // An open connection is kept as it is, and the arguments of this call, period and
        // retention included, then have no effect.
        if (database && database->isOpen()) return;
        // Drops statements left over from a connection that has since closed, before the new one
        // replaces it.
        closeDatabase();
        try {
            database = std::make_unique<Halvorn::Core::SQLiteDatabase>(path, databaseOptions, loginTimeoutSeconds);
            if (!database->open()) {
                trace("Could not open the scintillation database " + path.string());
                closeDatabase();
                return;
            }
            // The table has to exist before the statements that name it can be used.
            database->createTable(tableName, columns);
            preparePurge();
            prepareInsert();
        } catch (const std::exception& error) {
            // Without storage the monitor still evaluates and publishes.
            trace("Could not open the scintillation database " + path.string() + ": " + describe(error));
            closeDatabase();
            return;
        }
        // A zero period or retention leaves the database open for storing but does not start the
        // purge.
        if (periodMs == 0 || retention == 0) return;
        retentionHours = retention;
        purgeTimer.setPeriod(periodMs);
    }
    purgeTimer.start();
}

void ScintillationMonitor::prepareInsert() {
    // The binds refer to the member strings rather than to copies, so insertRow only assigns new
    // text to them and executes again. The members must therefore outlive the statement.
    insertStatement.emplace(database->statement(insertSql));
    *insertStatement, use(centreTimeText), use(z4BoundText);
}

void ScintillationMonitor::preparePurge() {
    // Bound by reference like the insert; onTimer rewrites cutoffText before each execution.
    purgeStatement.emplace(database->statement(purgeSql));
    *purgeStatement, use(cutoffText);
}

void ScintillationMonitor::closeDatabase() {
    // Statements go before the connection they run on.
    insertStatement.reset();
    purgeStatement.reset();
    database.reset();
}

// Only the call that fills the window evaluates it; the earlier ones just store their epoch and
// note the satellites and solution time. An exception from the evaluation reaches the caller, with
// the window already emptied.
void ScintillationMonitor::addEpoch(const SatelliteList& satellites, const SignalTable& levels) {
    std::lock_guard lock(mutex);
    while (rawWindow.size() >= windowLength) rawWindow.erase(rawWindow.begin());
    rawWindow.push_back(levels);
    latestSatellites = satellites;
    epochReceived = true;
    latestSolutionTime = outputManager->getCalendarTime();
    // reset stopped the purge; the first epoch after it starts the timer again.
    if (purgeStopped) {
        purgeStopped = false;
        purgeTimer.start();
    }
    if (rawWindow.size() != windowLength) return;
    try {
        computeStatistics();
        evaluate();
    } catch (...) {
        // Batches never overlap, however the evaluation ended.
        rawWindow.clear();
        throw;
    }
    rawWindow.clear();
}

void ScintillationMonitor::computeStatistics() {
    rangeTable.clear();
    deviationTable.clear();
    std::map<SVIdentifier, std::map<std::string, std::vector<double>>> valuesByKey;
    for (const SignalTable& epoch : rawWindow) {
        for (const auto& [satellite, signals] : epoch) {
            for (const auto& [signal, value] : signals) {
                valuesByKey[satellite][signal].push_back(value);
                // try_emplace leaves an existing range untouched and reports through `added`
                // whether this is the signal's first value.
                auto [range, added] = rangeTable[satellite].try_emplace(signal, value, value);
                auto& [minimum, maximum] = range->second;
                if (added || (minimum == 0.0 && maximum == 0.0)) {
                    minimum = value;
                    maximum = value;
                } else {
                    minimum = std::min(minimum, value);
                    maximum = std::max(maximum, value);
                }
            }
        }
    }

    for (const auto& [satellite, signals] : valuesByKey) {
        for (const auto& [signal, values] : signals) {
            if (values.empty()) continue;
            const auto n = static_cast<double>(values.size());
            double sum = 0.0;
            for (const double value : values) sum += value;
            const double mean = sum / n;
            double squares = 0.0;
            for (const double value : values) squares += (value - mean) * (value - mean);
            // The population spread: divided by n, not n - 1.
            deviationTable[satellite][signal] = std::sqrt(squares / n);
        }
    }

    normalisedWindow.clear();
    for (const SignalTable& epoch : rawWindow) {
        SignalTable normalised;
        for (const auto& [satellite, signals] : epoch) {
            for (const auto& [signal, value] : signals) {
                // Both lookups succeed, since the first pass made a range for every signal in the
                // window.
                const auto& [minimum, maximum] = rangeTable.at(satellite).at(signal);
                const double range = maximum - minimum;
                // A signal that never changed has range 0 and would divide by zero. It is left out
                // here and so gets no index in evaluate.
                if (range != 0.0) normalised[satellite][signal] = (value - minimum) / range;
            }
        }
        normalisedWindow.push_back(std::move(normalised));
    }
}

bool ScintillationMonitor::evaluate() {
    if (rawWindow.empty()) return false;
    indexTable.clear();

    std::map<SVIdentifier, std::map<std::string, std::pair<double, std::size_t>>> sums;
    for (const SignalTable& epoch : normalisedWindow) {
        for (const auto& [satellite, signals] : epoch) {
            for (const auto& [signal, value] : signals) {
                auto& [sum, count] = sums[satellite][signal];
                // The count is kept per signal because a signal may be absent from some epochs;
                // the mean covers only those where it appeared.
                sum += value;
                ++count;
            }
        }
    }
    for (const auto& [satellite, signals] : sums) {
        for (const auto& [signal, total] : signals) {
            const double mean = total.first / static_cast<double>(total.second);
            // For raw values 40, 42 and 44 the deviation is about 1.633, the normalised values 0,
            // 0.5 and 1 average 0.5, and the index is about 3.27.
            if (mean != 0.0) indexTable[satellite][signal] = deviationTable.at(satellite).at(signal) / mean;
        }
    }
    // With no index at all, nothing is published or stored and the previous outputs stand. Past
    // this point the count below is at least 1.
    if (indexTable.empty()) return false;

    outputManager->setSignalValues(latestSatellites, indexTable);

    double sum = 0.0;
    std::uint32_t count = 0;
    for (const auto& [satellite, signals] : indexTable) {
        for (const auto& [signal, value] : signals) {
            sum += value;
            ++count;
        }
    }
    // Each signal weighs the same, so a satellite with three signals counts three times as much as
    // one with a single signal.
    const double z4 = sum / count;
    lastZ4 = z4;

    // A storage failure (disk full, file locked) must not stop the class and values from being published.
    try {
        insertRow(z4);
    } catch (const std::exception& error) {
        reportStorageFault("store", error);
    }

    const std::string current = vote(z4);
    outputManager->setScintillationStatus(current);
    outputManager->setScintillation(z4, current);

    // Empty optional means the read failed and the published history is left alone; an empty
    // vector is a real result and is published. The read follows the insert so that a row just
    // stored is included.
    std::optional<std::vector<ScintillationInitialInformation>> history;
    try {
        history = readHistory();
    } catch (const std::exception& error) {
        reportStorageFault("history read", error);
    }
    if (history) outputManager->setScintillationHistory(std::move(*history));
    return true;
}

// Not a pure query: the value enters the recent classes and so influences the votes of later
// batches.
std::string ScintillationMonitor::classify(double z4) {
    std::lock_guard lock(mutex);
    return vote(z4);
}

// Smooths the class over the last three batches. Bad, Bad, Warning gives Warning, as no Good is
// among them; Good, Bad, Good leaves the status at the Bad set by the second batch.
std::string ScintillationMonitor::vote(double z4) {
    const std::string batchClass = classOf(z4);
    recentClasses.push_back(batchClass);
    if (recentClasses.size() > 3) recentClasses.pop_front();

    // Until three classes are held there is nothing to vote on, so the newest one is taken
    // directly.
    if (recentClasses.size() < 3) {
        status = batchClass;
        return status;
    }
    const auto goods = std::count(recentClasses.begin(), recentClasses.end(), good);
    const auto bads = std::count(recentClasses.begin(), recentClasses.end(), bad);
    if (goods == 3) {
        status = good;
    } else if (bads == 3) {
        status = bad;
    } else if (goods == 0) {
        status = warning;
    }
    // A mix with at least one "Good" keeps the status as it was.
    return status;
}

void ScintillationMonitor::reset() {
    SatelliteList satellites;
    {
        std::lock_guard lock(mutex);
        rawWindow.clear();
        rangeTable.clear();
        deviationTable.clear();
        indexTable.clear();
        normalisedWindow.clear();
        recentClasses.clear();
        // Copied under the lock so that the cleared values can be published for these satellites
        // after it is released.
        satellites = latestSatellites;
    }
    outputManager->setSignalValues(satellites, {});
    outputManager->setScintillationStatus("");
    outputManager->setScintillation(0.0, "");

    // Not under the monitor's lock: cancelling waits for a purge in progress, which takes that lock.
    const bool wasPurging = purgeTimer.isRunning();
    purgeTimer.cancel();
    std::lock_guard lock(mutex);
    // The earlier flag is kept because a second reset finds the timer already stopped and would
    // otherwise lose the request to restart it.
    purgeStopped = purgeStopped || wasPurging;
}

bool ScintillationMonitor::isPurging() const { return purgeTimer.isRunning(); }

void ScintillationMonitor::insertRow(double z4) {
    // Without a usable database the row is skipped silently, and the caller goes on to publish.
    if (!database || !database->isOpen() || !insertStatement) return;
    // One row per solution time.
    if (latestSolutionTime == lastStoredTime) return;
    centreTimeText = latestSolutionTime.toString(0);
    z4BoundText = z4Text(z4);
    lastStoredTime = latestSolutionTime;
    try {
        insertStatement->execute();
    } catch (...) {
        // A statement whose execution failed answers every later one with "Statement still executing".
        prepareInsert();
        // Rethrown so that evaluate can trace the fault; the rebuilt statement serves the next
        // batch.
        throw;
    }
}

void ScintillationMonitor::onTimer() {
    std::lock_guard lock(mutex);
    // Before the first epoch there is no solution time to reckon a cutoff from.
    if (!epochReceived || !database || !database->isOpen() || !purgeStatement) return;
    // By solution time, not the computer's clock: a replay of old data removes nothing newer than its own times.
    Halvorn::Core::DateTime cutoff = latestSolutionTime;
    // With a retention of 24 hours and a solution time of 2024-03-02 12:00:00, rows older than
    // 2024-03-01 12:00:00 go.
    cutoff.subtractHours(retentionHours);
    cutoffText = cutoff.toString(0);
    try {
        purgeStatement->execute();
    } catch (...) {
        preparePurge();
        throw;
    }
}

std::vector<ScintillationInitialInformation> ScintillationMonitor::getZ4History() {
    std::lock_guard lock(mutex);
    return readHistory();
}

std::vector<ScintillationInitialInformation> ScintillationMonitor::readHistory() {
    if (!database || !database->isOpen()) return {};
    std::vector<std::string> times;
    std::vector<double> values;
    // A named variable because the query binds it by reference; it must live until execute has
    // run.
    std::int32_t limit = retentionHours * historyRowsPerHour;
    auto query = database->statement(historySql);
    query, use(limit), into(times), into(values);
    query.execute();
    if (times.size() != values.size()) return {};

    std::vector<ScintillationInitialInformation> history;
    history.reserve(times.size());
    for (std::size_t i = 0; i < times.size(); ++i) history.push_back({std::move(times[i]), values[i]});
    return history;
}

// One interval is shared by all steps, so a failed store also silences a failed history read in
// the same batch. The first fault is reported at once.
void ScintillationMonitor::reportStorageFault(const char* step, const std::exception& error) {
    const auto now = Halvorn::Core::Clock::steadyNow();
    if (lastFaultReport && now - *lastFaultReport < faultReportInterval) return;
    lastFaultReport = now;
    trace(std::string("Scintillation database ") + step + " failed: " + describe(error));
}

std::string ScintillationMonitor::z4Text(double z4) {
    // Large enough for any double in fixed notation with six decimals.
    char text[400];
    // to_chars ignores the locale, so the decimal separator is always a point: 1.5 becomes
    // "1.500000". It writes no terminating null, hence the explicit end pointer below.
    const auto result = std::to_chars(text, text + sizeof text, z4, std::chars_format::fixed, 6);
    return {text, result.ptr};
}

}  // namespace Trelmar::GNSSData
